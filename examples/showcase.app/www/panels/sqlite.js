showcase.panel('SQLite', async function (panel) {
  var db = { dbname: 'showcase.db' };
  await nerovo.call('SQLitePlugin', 'open', [{ name: db.dbname }]);
  var sql = function (text, params) {
    return nerovo.call('SQLitePlugin', 'executeSql', [{ dbargs: db, ex: { sql: text, params: params || [] } }]);
  };
  await sql('CREATE TABLE IF NOT EXISTS visits (at TEXT)');
  await sql('INSERT INTO visits VALUES (?)', [new Date().toISOString()]);
  var count = await sql('SELECT count(*) AS n FROM visits');
  panel.row('visits stored', count.rows[0].n);
  panel.row('sqlite version', (await sql('SELECT sqlite_version() AS v')).rows[0].v);
});
