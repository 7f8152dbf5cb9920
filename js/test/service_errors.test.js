'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { mockNative } = require('../testing/native_mock');

// Each service fails in its own form; every promise rejects with an Error of the service's
// code and message, the answer kept as it came. Exec's callbacks still get the answer itself.
const cases = [
  {
    name: 'a file error code',
    module: 'file',
    use: (m) => m.getFile('nrofile://localhost/persistent/', 'x.txt', null),
    status: 6,
    answer: 1,
    expected: { code: 1, message: 'NOT_FOUND_ERR', service: 'File', action: 'getFile' },
  },
  {
    name: 'a file error code with status ERROR',
    module: 'file',
    use: (m) => m.resolve('nrofile://localhost/nowhere/a'),
    status: 9,
    answer: 5,
    expected: { code: 5, message: 'ENCODING_ERR', service: 'File', action: 'resolveLocalFileSystemURI' },
  },
  {
    name: 'no answer at all',
    module: 'file',
    use: (m) => m.setMetadata('nrofile://localhost/persistent/a', { 'com.apple.MobileBackup': 1 }),
    status: 9,
    answer: null,
    expected: { code: 'ERROR', message: 'File.setMetadata failed', service: 'File', action: 'setMetadata' },
  },
  {
    name: 'an engine error {code, message}',
    module: 'sqlite',
    use: (m) => m.open('a.db').then((db) => db.executeSql('SELEC 1')),
    status: 9,
    answer: { code: 5, message: 'near "SELEC": syntax error' },
    expected: { code: 5, message: 'near "SELEC": syntax error', service: 'SQLitePlugin', action: 'executeSql' },
  },
  {
    name: 'a code without a message',
    module: 'sqlite',
    use: (m) => m.open('a.db').then((db) => db.executeSql('INSERT INTO t VALUES (1)')),
    status: 9,
    answer: { code: 6 },
    expected: { code: 6, message: 'CONSTRAINT_ERR', service: 'SQLitePlugin', action: 'executeSql' },
  },
  {
    name: 'a plug-in text',
    module: 'sqlite',
    use: (m) => m.open('a.db'),
    status: 9,
    answer: 'INTERNAL PLUGIN ERROR: database already open',
    expected: { code: 'ERROR', message: 'INTERNAL PLUGIN ERROR: database already open', action: 'open' },
  },
  {
    name: 'a text naming the file',
    module: 'md5',
    use: (m) => m.file('nrofile://localhost/persistent/missing'),
    status: 9,
    answer: 'nrofile://localhost/persistent/missing: no such file',
    expected: { code: 'ERROR', message: 'nrofile://localhost/persistent/missing: no such file', service: 'md5chksum' },
  },
  {
    name: 'a socket error text',
    module: 'dgram',
    use: (m) => m.bind(3),
    status: 9,
    answer: 'Socket is not open',
    expected: { code: 'ERROR', message: 'Socket is not open', service: 'Dgram', action: 'bind' },
  },
  {
    name: 'a dictionary with a text code',
    module: 'httpd',
    use: (m) => m.startServer({ port: 1 }),
    status: 9,
    answer: { code: 'EACCES', detail: 'x' },
    expected: { code: 'EACCES', message: '{"code":"EACCES","detail":"x"}', service: 'Httpd' },
  },
  {
    name: 'a list',
    module: 'networkinterface',
    use: (m) => m.getWiFiIPAddress(),
    status: 9,
    answer: ['a', 'b'],
    expected: { code: 'ERROR', message: '["a","b"]', service: 'NetworkInterface' },
  },
];

test('every promise module rejects with one Error shape, whatever form the service fails in', async () => {
  for (const c of cases) {
    const native = mockNative();
    native.load(`plugins/${c.module}.js`);
    // Calls before the failing one (opening a database) succeed.
    native.respond('SQLitePlugin', (action) => (action === 'open' && c.expected.action !== 'open' ? 'Database opened' : undefined));
    const settled = c.use(native.window.nerovo.require(`nerovo/plugins/${c.module}`)).then(
      () => assert.fail(`${c.name}: resolved`),
      (error) => error,
    );
    const failing = await native.nextCall(c.expected.service, c.expected.action);
    failing.answer(c.status, c.answer);
    const error = await settled;
    assert.ok(error instanceof Error, c.name);
    assert.deepEqual(
      { code: error.code, message: error.message, service: error.service, action: error.action },
      { service: failing.service, action: failing.action, ...c.expected },
      c.name,
    );
    assert.deepEqual(error.answer, c.answer, c.name + ': the answer is kept as it came');
  }
});

test('exec callbacks still get the answer itself, and nerovo.call the same Error as the modules', async () => {
  const native = mockNative();
  const seen = [];
  native.window.nerovo.exec(null, (answer) => seen.push(answer), 'File', 'getFile', ['u', 'p', null]);
  const called = native.window.nerovo.call('File', 'getFile', ['u', 'p', null]).catch((e) => e);
  (await native.nextCall('File')).fail({ code: 1, message: 'gone' }, { status: 6 });
  (await native.nextCall('File')).fail({ code: 1, message: 'gone' }, { status: 6 });
  assert.deepEqual(seen, [{ code: 1, message: 'gone' }]);
  const error = await called;
  assert.ok(error instanceof Error);
  assert.deepEqual([error.code, error.message, error.answer], [1, 'gone', { code: 1, message: 'gone' }]);
});
