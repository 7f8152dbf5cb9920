'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { mockNative } = require('../testing/native_mock');

// A page with the SQLite module; the test plays SQLitePlugin by answering each call.
async function opened(name = 'notes.db', options) {
  const native = mockNative();
  native.load('plugins/sqlite.js');
  const sqlite = native.window.nerovo.require('nerovo/plugins/sqlite');
  const db = sqlite.open(name, options);
  const open = await native.nextCall('SQLitePlugin', 'open');
  open.succeed('Database opened');
  return { native, sqlite, db: await db, open };
}

const ok = (rowsAffected = 0, rows = []) => ({ type: 'success', result: { rows, rowsAffected } });
const failed = (error) => ({ type: 'error', error, result: error });
const sqlOf = (call) => call.args[0].executes.map((e) => [e.sql, e.params]);

test('open, executeSql, close and delete send the requests the plug-in reads', async () => {
  const { native, sqlite, db, open } = await opened('notes.db');
  assert.deepEqual(open.args, [{ name: 'notes.db', dblocation: 'docs' }]);
  assert.deepEqual([db.name, db.location], ['notes.db', 'docs']);

  const selected = db.executeSql('SELECT * FROM t WHERE a = ? AND b = ?', [1, 'x']);
  const select = await native.nextCall('SQLitePlugin', 'executeSql');
  assert.deepEqual(select.args, [{ dbargs: { dbname: 'notes.db' }, ex: { sql: 'SELECT * FROM t WHERE a = ? AND b = ?', params: [1, 'x'] } }]);
  select.succeed({ rows: [{ a: 1, b: 'x' }], rowsAffected: 0 });
  assert.deepEqual(await selected, { rows: [{ a: 1, b: 'x' }], rowsAffected: 0 });

  const closed = db.close();
  const close = await native.nextCall('SQLitePlugin', 'close');
  assert.deepEqual(close.args, [{ path: 'notes.db' }]);
  close.succeed('DB closed');
  assert.equal(await closed, 'DB closed');

  sqlite.deleteDatabase('old.db', { location: 'nosync' });
  assert.deepEqual((await native.nextCall('SQLitePlugin', 'delete')).args, [{ path: 'old.db', dblocation: 'nosync' }]);
  sqlite.open('lib.db', { location: 'libs' });
  assert.deepEqual((await native.nextCall('SQLitePlugin', 'open')).args, [{ name: 'lib.db', dblocation: 'libs' }]);
});

test('a failed open gives no database, and the name can be opened again', async () => {
  const native = mockNative();
  native.load('plugins/sqlite.js');
  const sqlite = native.window.nerovo.require('nerovo/plugins/sqlite');
  const first = sqlite.open('bad.db');
  (await native.nextCall('SQLitePlugin', 'open')).fail('Unable to open DB with key');
  await assert.rejects(first, { code: 'ERROR', message: 'Unable to open DB with key', action: 'open' });
  const second = sqlite.open('bad.db');
  (await native.nextCall('SQLitePlugin', 'open')).succeed('Database opened');
  assert.equal((await second).name, 'bad.db');
});

test('a batch sends every statement form as a statement record and resolves with the results', async () => {
  const { native, db } = await opened();
  const done = db.batch(['CREATE TABLE t (a)', ['INSERT INTO t VALUES (?)', [1]], { sql: 'INSERT INTO t VALUES (?)', params: [2.5] }, { sql: 'SELECT 1' }]);
  const batch = await native.nextCall('SQLitePlugin', 'backgroundExecuteSqlBatch');
  assert.deepEqual(batch.args[0].dbargs, { dbname: 'notes.db' });
  assert.deepEqual(sqlOf(batch), [
    ['CREATE TABLE t (a)', []],
    ['INSERT INTO t VALUES (?)', [1]],
    ['INSERT INTO t VALUES (?)', [2.5]],
    ['SELECT 1', []],
  ]);
  batch.succeed([ok(), ok(1), ok(1), ok(0, [{ 1: 1 }])]);
  assert.deepEqual(
    (await done).map((r) => r.rowsAffected),
    [0, 1, 1, 0],
  );
  await assert.rejects(db.batch([42]), TypeError);
});

test('a batch with a failed statement rejects with its error, its position and every outcome', async () => {
  const { native, db } = await opened();
  const done = db.batch(['SELECT 1', 'SELEC 2', 'SELECT 3']);
  const syntax = { code: 5, message: 'near "SELEC": syntax error' };
  (await native.nextCall('SQLitePlugin', 'backgroundExecuteSqlBatch')).succeed([ok(), failed(syntax), ok()]);
  const error = await done.catch((e) => e);
  assert.ok(error instanceof Error);
  assert.deepEqual([error.code, error.message, error.index, error.answer], [5, syntax.message, 1, syntax]);
  assert.equal(error.results.length, 3);
  assert.deepEqual(error.results[0], ok().result);
  assert.equal(error.results[1], error);
});

// Each case: the answers to the transaction's batches in turn; what the module sent; how it
// settles.
test('a transaction is kept or undone as a whole, and nests as a savepoint', async () => {
  const statements = [['INSERT INTO t VALUES (?)', [1]], 'UPDATE t SET a = 2'];
  const inside = [['SAVEPOINT nerovo_transaction', []], ['INSERT INTO t VALUES (?)', [1]], ['UPDATE t SET a = 2', []]];
  const constraint = { code: 6, message: 'UNIQUE constraint failed: t.a' };
  const cases = [
    {
      name: 'every statement succeeds: released',
      answers: [[ok(), ok(1), ok(1)], [ok()]],
      sent: [inside, [['RELEASE nerovo_transaction', []]]],
      resolves: [ok(1).result, ok(1).result],
    },
    {
      name: 'a statement fails: rolled back, then released',
      answers: [[ok(), failed(constraint), ok(1)], [ok(), ok()]],
      sent: [inside, [['ROLLBACK TO nerovo_transaction', []], ['RELEASE nerovo_transaction', []]]],
      rejects: { code: 6, index: 0, message: constraint.message },
    },
    {
      name: 'the savepoint fails: nothing to undo',
      answers: [[failed('INTERNAL PLUGIN ERROR: No such database, you must open it first'), failed('x'), failed('x')]],
      sent: [inside],
      rejects: { code: 'ERROR', index: 0, message: 'INTERNAL PLUGIN ERROR: No such database, you must open it first' },
    },
    {
      name: 'the release fails',
      answers: [[ok(), ok(1), ok(1)], [failed({ code: 0, message: 'cannot commit' })]],
      sent: [inside, [['RELEASE nerovo_transaction', []]]],
      rejects: { code: 0, index: 0, message: 'cannot commit' },
    },
  ];
  for (const c of cases) {
    const { native, db } = await opened();
    const settled = db.transaction(statements).then(
      (value) => ({ value }),
      (error) => ({ error }),
    );
    const sent = [];
    for (const answer of c.answers) {
      const batch = await native.nextCall('SQLitePlugin', 'backgroundExecuteSqlBatch');
      sent.push(sqlOf(batch));
      batch.succeed(answer);
    }
    const outcome = await settled;
    assert.deepEqual(sent, c.sent, c.name);
    await new Promise((resolve) => setTimeout(resolve, 0));
    assert.equal(native.calls.length, 1 + c.answers.length, c.name + ': nothing more was sent');
    if (c.resolves) {
      assert.deepEqual(outcome.value, c.resolves, c.name);
    } else {
      assert.ok(outcome.error instanceof Error, c.name);
      const { code, index, message } = outcome.error;
      assert.deepEqual({ code, index, message }, c.rejects, c.name);
    }
  }
});

test("a database's requests run one after the other, in the order made, also after a failure", async () => {
  const { native, db } = await opened();
  const first = db.transaction(['DELETE FROM t']);
  const second = db.executeSql('SELECT count(*) AS n FROM t');
  const third = db.close();
  const begin = await native.nextCall('SQLitePlugin');
  await new Promise((resolve) => setTimeout(resolve, 0));
  assert.deepEqual(native.calls.slice(1).map((c) => c.action), ['backgroundExecuteSqlBatch'], 'the rest wait');
  begin.succeed([ok(), failed({ code: 5, message: 'no such table: t' })]);
  (await native.nextCall('SQLitePlugin')).succeed([ok(), ok()]);  // rolled back
  await assert.rejects(first, { code: 5 });
  const count = await native.nextCall('SQLitePlugin');
  assert.equal(count.action, 'executeSql');
  count.succeed({ rows: [{ n: 0 }], rowsAffected: 0 });
  assert.deepEqual((await second).rows, [{ n: 0 }]);
  const close = await native.nextCall('SQLitePlugin');
  assert.equal(close.action, 'close');
  close.succeed('DB closed');
  assert.equal(await third, 'DB closed');
});
