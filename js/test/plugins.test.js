'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { tick } = require('./fake_page');
const { mockNative } = require('../testing/native_mock');

// A page with the runtime and one plug-in module over the stand-in native side;
// answer(i, status, message, keep) plays the host's reply to the i-th command sent.
function pageWith(module) {
  const page = mockNative();
  page.load('plugins/' + module + '.js');
  page.sent = () => page.calls.map((c) => c.toJSON());
  page.answer = (i, status, message, keep) => page.calls[i].answer(status, message, { keep });
  return page;
}

test('clipboard module sends its three actions and resolves with the answers', async () => {
  const page = pageWith('clipboard');
  const clipboard = page.window.nerovo.require('nerovo/plugins/clipboard');
  const copied = clipboard.copy('abc');
  const pasted = clipboard.paste();
  const cleared = clipboard.clear();
  await tick();  // the commands of a task leave when it ends
  assert.deepEqual(page.sent(), [
    ['Clipboard', 'copy', ['abc']],
    ['Clipboard', 'paste', []],
    ['Clipboard', 'clear', []],
  ]);
  page.answer(0, 1, 'abc');
  page.answer(1, 1, null);
  page.answer(2, 1, true);
  assert.equal(await copied, 'abc');
  assert.equal(await pasted, null);
  assert.equal(await cleared, true);
});

test('device and app version modules send their actions and resolve with the answers', async () => {
  const cases = [
    { module: 'device', use: (m) => m.getDeviceInfo(), sent: ['Device', 'getDeviceInfo', []], answer: { platform: 'Linux' } },
    { module: 'appversion', use: (m) => m.getAppName(), sent: ['AppVersion', 'getAppName', []], answer: 'Notes' },
    { module: 'appversion', use: (m) => m.getPackageName(), sent: ['AppVersion', 'getPackageName', []], answer: 'org.example.notes' },
    { module: 'appversion', use: (m) => m.getVersionNumber(), sent: ['AppVersion', 'getVersionNumber', []], answer: '1.0.0' },
    { module: 'appversion', use: (m) => m.getVersionCode(), sent: ['AppVersion', 'getVersionCode', []], answer: null },
  ];
  for (const c of cases) {
    const page = pageWith(c.module);
    const answered = c.use(page.window.nerovo.require('nerovo/plugins/' + c.module));
    await tick();
    assert.deepEqual(page.sent(), [c.sent], c.sent.join('.'));
    page.answer(0, 1, c.answer);
    assert.deepEqual(await answered, c.answer, c.sent.join('.'));
  }
});

test('status bar module opens one event channel and dispatches taps and visibility', async () => {
  const page = pageWith('statusbar');
  const statusBar = page.window.nerovo.require('nerovo/plugins/statusbar');
  const taps = [];
  const seen = [];
  statusBar.on('tap', () => taps.push(1));
  statusBar.on('visibility', (v) => seen.push(v));
  statusBar.overlaysWebView(false);
  statusBar.backgroundColorByHexString('#FF0000');
  await tick();  // the commands of a task leave when it ends
  assert.deepEqual(page.sent(), [
    ['StatusBar', '_ready', []],
    ['StatusBar', 'overlaysWebView', [false]],
    ['StatusBar', 'backgroundColorByHexString', ['#FF0000']],
  ]);
  page.answer(0, 1, true, true);
  page.answer(0, 1, { type: 'tap' }, true);
  page.answer(0, 1, false, true);
  assert.deepEqual(seen, [true, false]);
  assert.equal(taps.length, 1);
  assert.equal(statusBar.isVisible(), false);
  assert.throws(() => statusBar.on('nope', () => {}), /unknown/);
});

test('splash screen module sends show and hide', async () => {
  const page = pageWith('splashscreen');
  const splash = page.window.nerovo.require('nerovo/plugins/splashscreen');
  await splash.hide();
  await splash.show();
  await tick();  // the commands of a task leave when it ends
  assert.deepEqual(page.sent(), [
    ['SplashScreen', 'hide', []],
    ['SplashScreen', 'show', []],
  ]);
});

test('keyboard module answers the host calls as events and sizes the element itself by default', async () => {
  const page = pageWith('keyboard');
  const keyboard = page.window.nerovo.require('nerovo/plugins/keyboard');
  const element = { style: {} };
  page.window.Keyboard.fireOnResize(291, 480, element);
  assert.equal(element.style.height, '189px');
  page.window.Keyboard.fireOnResize(0, 480, element);
  assert.equal(element.style.height, '');
  const seen = [];
  ['showing', 'show', 'hiding', 'hide', 'resize'].forEach((t) => keyboard.on(t, (v) => seen.push([t, v])));
  page.window.Keyboard.fireOnShowing(291);
  page.window.Keyboard.fireOnShow(291);
  page.window.Keyboard.fireOnResize(291, 480, element);
  page.window.Keyboard.fireOnHiding();
  page.window.Keyboard.fireOnHide();
  assert.deepEqual(seen.map((s) => s[0]), ['showing', 'show', 'resize', 'hiding', 'hide']);
  assert.equal(seen[2][1].room, 291);
  const answer = keyboard.hideFormAccessoryBar(true);
  keyboard.setResizeMode('body');
  await tick();  // the commands of a task leave when it ends
  assert.deepEqual(page.sent(), [
    ['Keyboard', 'hideFormAccessoryBar', [1]],
    ['Keyboard', 'setResizeMode', ['body']],
  ]);
  page.answer(0, 1, true);
  assert.equal(await answer, true);
});

test('modules reject at once when the host lacks their service, also those whose actions get no answer', async () => {
  const modules = [
    { name: 'clipboard', use: (m) => m.copy('x'), service: 'Clipboard' },
    { name: 'splashscreen', use: (m) => m.hide(), service: 'SplashScreen' },
    { name: 'keyboard', use: (m) => m.setResizeMode('body'), service: 'Keyboard' },
    { name: 'keyboard', use: (m) => m.hide(), service: 'Keyboard' },
    { name: 'md5', use: (m) => m.file('nrofile://localhost/persistent/a'), service: 'md5chksum' },
    { name: 'sqlite', use: (m) => m.open('a.db'), service: 'SQLitePlugin' },
    { name: 'device', use: (m) => m.getDeviceInfo(), service: 'Device' },
    { name: 'appversion', use: (m) => m.getVersionNumber(), service: 'AppVersion' },
  ];
  for (const c of modules) {
    const page = pageWith(c.name);
    page.window.__nerovoServices = { other: { actions: ['x'] } };
    const module = page.window.nerovo.require('nerovo/plugins/' + c.name);
    await assert.rejects(c.use(module), new RegExp("'" + c.service + "'.*config\\.xml"), c.name);
    await tick();
    assert.deepEqual(page.sent(), [], c.name);
  }
});
