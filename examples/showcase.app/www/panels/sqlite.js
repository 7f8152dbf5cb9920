showcase.panel('SQLite', async function (panel) {
  var sqlite = nerovo.require('nerovo/plugins/sqlite');
  var db = await sqlite.open('showcase.db');
  try {
    await db.executeSql('CREATE TABLE IF NOT EXISTS visits (at TEXT)');
    await db.transaction([
      ['INSERT INTO visits VALUES (?)', [new Date().toISOString()]],
      'DELETE FROM visits WHERE rowid NOT IN (SELECT rowid FROM visits ORDER BY at DESC LIMIT 100)',
    ]);
    var count = await db.executeSql('SELECT count(*) AS n FROM visits');
    panel.row('visits stored', count.rows[0].n);
    panel.row('sqlite version', (await db.executeSql('SELECT sqlite_version() AS v')).rows[0].v);
    // A failing statement rejects with the engine's code and message.
    var refused = await db.executeSql('SELECT * FROM no_such_table').catch(function (error) {
      return error.code === sqlite.codes.SYNTAX_ERR ? error.message : 'unexpected: ' + error;
    });
    panel.row('a wrong query', refused);
  } finally {
    await db.close();
  }
});
