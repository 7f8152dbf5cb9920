'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { mockNative } = require('../testing/native_mock');

test('the mock records each call and the test answers success, error or a kept callback', async () => {
  const native = mockNative();
  native.load('plugins/md5.js');
  native.load('plugins/statusbar.js');
  const md5 = native.window.nerovo.require('nerovo/plugins/md5');
  const statusBar = native.window.nerovo.require('nerovo/plugins/statusbar');
  const good = md5.file('nrofile://localhost/persistent/a');
  const bad = md5.file('nrofile://localhost/persistent/missing');
  const visible = [];
  statusBar.on('visibility', (v) => visible.push(v));

  const first = await native.nextCall('md5chksum');
  const second = await native.nextCall('md5chksum', 'file');
  const channel = await native.nextCall('StatusBar', '_ready');
  assert.deepEqual(first.toJSON(), ['md5chksum', 'file', ['nrofile://localhost/persistent/a']]);
  assert.deepEqual(second.args, ['nrofile://localhost/persistent/missing']);
  first.succeed('d41d8cd98f00b204e9800998ecf8427e');
  second.fail('no such file');
  assert.equal(await good, 'd41d8cd98f00b204e9800998ecf8427e');
  await assert.rejects(bad, (e) => e instanceof Error && e.message === 'no such file' && e.answer === 'no such file');
  assert.equal(first.pending, false);
  assert.throws(() => first.succeed('again'), /not waiting/);

  channel.succeed(true, { keep: true });
  channel.succeed(false, { keep: true });
  assert.deepEqual(visible, [true, false]);
  assert.equal(channel.pending, true);
  assert.deepEqual(
    native.calls.map((c) => c.service),
    ['md5chksum', 'md5chksum', 'StatusBar'],
  );
});

test('a responder answers a service as native would, later, and a throw becomes the error', async () => {
  const native = mockNative();
  const seen = [];
  native.respond('Echo', (action, args) => {
    seen.push(action);
    if (action === 'fail') throw new Error('refused');
    if (action === 'later') return Promise.resolve(args[0] + '-later');
    if (action === 'leave') return undefined;
    return args[0];
  });
  const call = (action, args) => native.window.nerovo.call('Echo', action, args);
  let settledEarly = false;
  const echoed = call('echo', ['a']).then((v) => {
    settledEarly = true;
    return v;
  });
  assert.equal(settledEarly, false);
  assert.equal(await echoed, 'a');
  assert.equal(await call('later', ['b']), 'b-later');
  await assert.rejects(call('fail', []), (e) => e instanceof Error && e.message === 'refused' && e.code === 'ERROR');
  call('leave', []);
  const left = await native.nextCall('Echo', 'leave');
  assert.equal(left.pending, true);
  assert.deepEqual(seen, ['echo', 'later', 'fail', 'leave']);
});

test('deviceready fires once the mock page is ready, and exec without callbacks needs no answer', async () => {
  const native = mockNative();
  let fired = 0;
  native.document.addEventListener('deviceready', () => fired++);
  await native.ready();
  assert.equal(fired, 1);
  native.window.nerovo.exec(null, null, 'Device', 'ping', []);
  const call = await native.nextCall();
  assert.equal(call.pending, false);
  assert.throws(() => call.succeed(1), /not waiting/);
});
