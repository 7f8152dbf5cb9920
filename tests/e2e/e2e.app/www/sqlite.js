// The SQLite module from a real page against the real plug-in: a table filled in a
// transaction, a transaction undone by a failing statement, and how failures reject.
window.runSQLite = async function () {
  var exec = nerovo.require('nerovo/exec');
  function report(name, value) { exec(null, null, 'E2E', 'report', [name, value]); }
  function shape(e) {
    return { error: e instanceof Error, code: e.code, message: e.message, index: e.index === undefined ? null : e.index };
  }
  var sqlite = nerovo.require('nerovo/plugins/sqlite');
  try {
    var db = await sqlite.open('e2e.db');
    await db.executeSql('CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT NOT NULL)');
    var kept = await db.transaction([
      ['INSERT INTO notes (text) VALUES (?)', ['one']],
      { sql: 'INSERT INTO notes (text) VALUES (?)', params: ['two'] },
    ]);
    var undone = await db.transaction([
      ['INSERT INTO notes (text) VALUES (?)', ['three']],
      ['INSERT INTO notes (id, text) VALUES (?, ?)', [1, 'taken']],
    ]).catch(shape);
    var batch = await db.batch(['SELECT 1 AS a', 'SELEC 2', 'SELECT 3 AS c']).catch(shape);
    var syntax = await db.executeSql('SELECT * FROM nowhere').catch(shape);
    var rows = (await db.executeSql('SELECT text FROM notes ORDER BY id')).rows;
    var twice = await sqlite.open('e2e.db').catch(shape);
    var closed = await db.close();
    var afterClose = await db.executeSql('SELECT 1').catch(shape);
    report('sqlite', {
      kept: kept.map(function (r) { return [r.rowsAffected, r.insertId]; }),
      undone: undone,
      batch: batch,
      syntax: syntax,
      rows: rows.map(function (r) { return r.text; }),
      twice: twice,
      closed: closed,
      afterClose: afterClose,
    });
  } catch (e) {
    report('sqlite', { failed: String(e) });
  }
};
