'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { makePage, tick } = require('./fake_page');

function loaded(options) {
  const page = makePage(options);
  page.load('nerovo.js');
  page.exec = page.window.nerovo.require('nerovo/exec');
  return page;
}

test('modules are defined once, made once on first require, and missing ones throw', () => {
  const { window } = loaded();
  let made = 0;
  window.nerovo.define('my/mod', (require, exports, module) => {
    made++;
    module.exports = { exec: require('nerovo/exec') };
  });
  assert.equal(made, 0);
  const first = window.nerovo.require('my/mod');
  assert.equal(window.nerovo.require('my/mod'), first);
  assert.equal(made, 1);
  assert.equal(typeof first.exec, 'function');
  assert.throws(() => window.nerovo.define('my/mod', () => {}), /already defined/);
  assert.throws(() => window.nerovo.require('no/such'), /not found/);
});

test('exec posts the command with a safe, unique callback id', async () => {
  const page = loaded();
  const noop = () => {};
  page.exec(noop, noop, 'File', 'readAsText', ['a', 1]);
  page.exec(noop, null, 'File', 'readAsText');
  page.exec(null, noop, 'odd service/ name\'"', 'x', []);
  page.exec(null, null, 'Device', 'getDeviceInfo', []);
  page.exec(noop, noop, 'S'.repeat(300), 'x', []);
  await tick();
  const sent = page.commands;
  assert.equal(sent.length, 5);
  assert.deepEqual(sent[0].slice(1), ['File', 'readAsText', ['a', 1]]);
  assert.deepEqual(sent[1][3], []);
  assert.equal(sent[2][1], 'odd service/ name\'"');
  assert.equal(sent[3][0], 'INVALID', 'no callbacks: native drops the results');
  const ids = sent.filter((c) => c[0] !== 'INVALID').map((c) => c[0]);
  for (const id of ids) {
    assert.match(id, /^[A-Za-z0-9._-]+$/);
    assert.ok(id.length <= 100, id);
  }
  assert.equal(new Set(ids).size, ids.length);
  assert.ok(ids[0].startsWith('File'));
});

test('byte buffers travel as base64 ArrayBuffer records, views by their own bytes', async () => {
  const page = loaded();
  const buffer = new Uint8Array([0, 1, 2, 253, 254, 255]).buffer;
  const big = new Uint8Array(100000).map((_, i) => i % 251);
  const list = [buffer, new Uint8Array(buffer, 1, 2), new DataView(buffer, 3), big, [buffer], 'x'];
  page.exec(null, null, 'S', 'a', list);
  await tick();
  const args = page.commands[0][3];
  assert.equal(list[0], buffer, "the caller's list is left as it was");
  assert.deepEqual(args[0], { NROType: 'ArrayBuffer', data: 'AAEC/f7/' });
  assert.deepEqual(args[1], { NROType: 'ArrayBuffer', data: 'AQI=' });
  assert.deepEqual(args[2], { NROType: 'ArrayBuffer', data: '/f7/' });
  assert.equal(args[3].data, Buffer.from(big).toString('base64'));
  assert.ok(args[4][0] instanceof ArrayBuffer, 'only top-level arguments are encoded');
  assert.equal(args[5], 'x');
});

test('an arguments object is posted as its list, encoded like an array', async () => {
  const page = loaded();
  const buffer = new Uint8Array([1, 2]).buffer;
  (function () {
    page.exec(null, null, 'S', 'a', arguments);
  })('x', buffer, 3);
  await tick();
  assert.deepEqual(page.commands[0][3], ['x', { NROType: 'ArrayBuffer', data: 'AQI=' }, 3]);
});

test('args that are not a list are refused through the failure callback, never by a throw', async () => {
  const cases = [
    { args: 'abc', kind: 'string' },
    { args: 5, kind: 'number' },
    { args: 0, kind: 'number' },
    { args: false, kind: 'boolean' },
    { args: { 0: 'a', length: 1 }, kind: 'Object' },
    { args: new Uint8Array(2), kind: 'Uint8Array' },
    { args: () => {}, kind: 'function' },
  ];
  for (const c of cases) {
    const page = loaded();
    const seen = [];
    assert.doesNotThrow(() => page.exec((m) => seen.push(['success', m]), (m) => seen.push(['fail', m]), 'Svc', 'act', c.args));
    assert.doesNotThrow(() => page.exec(null, null, 'Svc', 'act', c.args), c.kind);
    assert.deepEqual(seen, [], 'answered later, like any native answer');
    await tick();
    assert.deepEqual(seen, [['fail', 'exec Svc.act: args must be an array, not ' + c.kind]], c.kind);
    assert.deepEqual(page.commands, [], c.kind + ': nothing reaches native');
    await assert.rejects(page.window.nerovo.call('Svc', 'act', c.args), /args must be an array/);
  }
});

test('nativeCallback: statuses, keepCallback, and decoded messages', async () => {
  const cases = [
    { status: 0, message: null, keep: 0, calls: 'success', args: [null] },
    { status: 1, message: 'ok', keep: 0, calls: 'success', args: ['ok'] },
    { status: 2, message: 'x', keep: 0, calls: 'fail', args: ['x'] },
    { status: 6, message: 5, keep: 0, calls: 'fail', args: [5] },
    { status: 9, message: { code: 1 }, keep: 0, calls: 'fail', args: [{ code: 1 }] },
    { status: 1, message: 7, keep: 1, calls: 'success', args: [7] },
  ];
  for (const c of cases) {
    const page = loaded();
    const seen = [];
    page.exec((...a) => seen.push(['success', a]), (...a) => seen.push(['fail', a]), 'Svc', 'act', []);
    await tick();
    const id = page.commands[0][0];
    page.exec.nativeCallback(id, c.status, c.message, c.keep, 0);
    page.exec.nativeCallback(id, c.status, c.message, c.keep, 0);
    const expected = [[c.calls, c.args]];
    if (c.keep) expected.push([c.calls, c.args]);
    assert.deepEqual(seen, expected, JSON.stringify(c));
  }

  const page = loaded();
  const seen = [];
  page.exec((...a) => seen.push(a), null, 'Svc', 'act', []);
  await tick();
  const id = page.commands[0][0];
  page.exec.nativeCallback('unknown-id', 1, 'x', 0, 0);
  const multi = {
    NROType: 'MultiPart',
    messages: [{ NROType: 'ArrayBuffer', data: 'AP8=' }, 'text', { NROType: 'Other', data: 'AP8=' }],
  };
  page.exec.nativeCallback(id, 1, multi, 1, 0);
  page.exec.nativeCallback(id, 1, { NROType: 'ArrayBuffer', data: 'AAEC' }, 0, 0);
  assert.equal(seen.length, 2);
  assert.deepEqual([...new Uint8Array(seen[0][0])], [0, 255]);
  assert.deepEqual(seen[0].slice(1), ['text', { NROType: 'Other', data: 'AP8=' }]);
  assert.deepEqual([...new Uint8Array(seen[1][0])], [0, 1, 2]);
});

test('call is exec as a promise: success resolves, failure rejects, args default to none', async () => {
  const page = loaded();
  const nerovo = page.window.nerovo;
  const ok = nerovo.call('Svc', 'good', [1]);
  const bad = nerovo.call('Svc', 'bad');
  await tick();
  const [okId, service, action, args] = page.commands[0];
  assert.deepEqual([service, action, args], ['Svc', 'good', [1]]);
  assert.deepEqual(page.commands[1].slice(1), ['Svc', 'bad', []]);
  page.exec.nativeCallback(okId, 1, { n: 1 }, 0, 0);
  page.exec.nativeCallback(page.commands[1][0], 9, 'no', 0, 0);
  assert.deepEqual(await ok, { n: 1 });
  await assert.rejects(bad, (e) => e instanceof Error && e.message === 'no' && e.answer === 'no');
});

test('a throwing callback is logged and the bridge goes on', async () => {
  const page = loaded();
  const errors = [];
  const original = console.error;
  console.error = (text) => errors.push(text);
  try {
    page.exec(() => {
      page.exec(null, null, 'Next', 'go', []);
      throw new Error('page bug');
    }, null, 'Svc', 'act', []);
    await tick();
    const batch = page.exec.nativeCallback(page.commands[0][0], 1, null, 0, 0);
    assert.deepEqual(JSON.parse(batch), [['INVALID', 'Next', 'go', []]]);
  } finally {
    console.error = original;
  }
  assert.equal(errors.length, 1);
  assert.match(errors[0], /page bug/);
});

test('commands made during a native evaluation come back as its value, not as posts', async () => {
  const page = loaded();
  assert.equal(page.exec.nativeEvalAndFetch(() => {}), '');
  const batch = page.exec.nativeEvalAndFetch(() => {
    page.exec(null, null, 'A', 'one', [1]);
    // a nested evaluation leaves its commands to the outer one
    assert.equal(page.exec.nativeEvalAndFetch(() => page.exec(null, null, 'B', 'two', [])), '');
  });
  assert.deepEqual(JSON.parse(batch), [['INVALID', 'A', 'one', [1]], ['INVALID', 'B', 'two', []]]);
  assert.equal(page.commands.length, 0);
  assert.equal(page.exec.nativeFetchMessages(), '', 'the queue was handed over');

  // Commands a callback makes are the value of the callback script.
  let id;
  page.exec(() => page.exec(null, null, 'C', 'three', []), null, 'Svc', 'act', []);
  await tick();
  id = page.commands[0][0];
  assert.deepEqual(JSON.parse(page.exec.nativeCallback(id, 1, null, 0, 0)), [['INVALID', 'C', 'three', []]]);

  // An evaluation that throws still delivers what it queued.
  assert.throws(() =>
    page.exec.nativeEvalAndFetch(() => {
      page.exec(null, null, 'D', 'four', []);
      throw new Error('boom');
    }));
  await tick();
  assert.deepEqual(page.commands.slice(1), [['INVALID', 'D', 'four', []]]);
  page.exec(null, null, 'E', 'five', []);
  await tick();
  assert.equal(page.commands.length, 3, 'posting resumes after the evaluation');
});

test('without the message handler commands wait for nativeFetchMessages and native is signalled once', () => {
  const page = loaded({ handlers: [] });
  page.exec(null, null, 'A', 'one', []);
  page.exec(null, null, 'B', 'two', []);
  const frames = page.document.body.children.filter((c) => c.tagName === 'IFRAME');
  assert.equal(frames.length, 1);
  assert.equal(frames[0].src, 'gap://ready');
  assert.deepEqual(JSON.parse(page.exec.nativeFetchMessages()), [['INVALID', 'A', 'one', []], ['INVALID', 'B', 'two', []]]);
  assert.equal(page.exec.nativeFetchMessages(), '');
  page.exec(null, null, 'C', 'three', []);
  assert.equal(page.document.body.children.filter((c) => c.tagName === 'IFRAME').length, 2, 'signalled again');
});

test('document and window events carry their data', () => {
  const { window, document } = loaded();
  const seen = [];
  document.addEventListener('resume', (e) => seen.push(['doc', e.type, e.extra]));
  window.addEventListener('batterystatus', (e) => seen.push(['win', e.type, e.level]));
  window.nerovo.fireDocumentEvent('resume', { extra: 42 });
  window.nerovo.fireDocumentEvent('pause', null, true);
  window.nerovo.fireWindowEvent('batterystatus', { level: 80 });
  assert.deepEqual(seen, [['doc', 'resume', 42], ['win', 'batterystatus', 80]]);
});

test('deviceready fires once after the DOM is ready and reaches late listeners', async () => {
  const { window, document } = loaded();
  let early = 0;
  document.addEventListener('deviceready', () => early++);
  await tick();
  assert.equal(early, 0, 'not before the DOM is ready');
  document.finishParsing();
  await tick();
  assert.equal(early, 1);
  let late = 0;
  document.addEventListener('deviceready', (e) => {
    assert.equal(e.type, 'deviceready');
    late++;
  });
  document.addEventListener('deviceready', { handleEvent: () => late++ });
  assert.equal(late, 2);
  await tick();
  assert.equal(early, 1);
  // other events still go through the DOM
  let clicks = 0;
  document.addEventListener('click', () => clicks++);
  document.dispatchEvent(new Event('click'));
  assert.equal(clicks, 1);
  void window;
});

test('the runtime finds its folder, and the engine can pin it by rewriting one line', () => {
  const source = fs.readFileSync(path.join(__dirname, '..', 'nerovo.js'), 'utf8');
  const line = 'var pathPrefix = findNerovoPath();';
  assert.equal(source.split(line).length, 2, 'exactly one line for the engine to rewrite');

  const cases = [
    [['http://localhost:8080/a.js', 'http://localhost:8080/www/nerovo.js?v=2'], 'http://localhost:8080/www/'],
    [['nerovo.js'], ''],
    [['http://localhost:8080/other.js'], null],
  ];
  for (const [scripts, expected] of cases) {
    const page = makePage({ scripts });
    page.load('nerovo.js');
    assert.equal(page.window.nerovo.pathPrefix, expected, scripts.join(' '));
  }
  const page = makePage({ scripts: [] });
  page.load('nerovo.js', (text) => text.split(line).join("var pathPrefix = 'http://localhost:8080/X/App/www/';"));
  assert.equal(page.window.nerovo.pathPrefix, 'http://localhost:8080/X/App/www/');
});

test('loading the runtime a second time keeps the first and its callbacks', async () => {
  const page = loaded();
  let calls = 0;
  page.exec(() => calls++, null, 'Svc', 'act', []);
  await tick();
  const id = page.commands[0][0];
  const first = page.window.nerovo;
  page.load('nerovo.js');
  assert.equal(page.window.nerovo, first);
  page.window.nerovo.require('nerovo/exec').nativeCallback(id, 1, null, 0, 0);
  assert.equal(calls, 1);
});

test('a host page key is taken once at start-up and carries every command, the failure path too', async () => {
  const page = makePage();
  const keyed = [];
  page.window.__nerovoPagePost = (name, body) => keyed.push([name, structuredClone(body)]);
  Object.defineProperty(page.window, '__nerovoPagePost', { configurable: true, enumerable: false });
  page.load('nerovo.js');
  assert.equal('__nerovoPagePost' in page.window, false, 'the page cannot pick it up after the runtime');
  page.load('nerovo.js');  // a second copy finds nothing to take, and keeps the first runtime
  const exec = page.window.nerovo.require('nerovo/exec');
  exec(null, null, 'A', 'one', [1]);
  assert.throws(() =>
    exec.nativeEvalAndFetch(() => {
      exec(null, null, 'B', 'two', []);
      throw new Error('boom');
    }));
  exec(null, null, 'C', 'three', []);
  await tick();
  exec(null, null, 'D', 'four', []);
  await tick();
  assert.deepEqual(keyed, [
    ['nerovoBatch', JSON.stringify([['INVALID', 'A', 'one', [1]], ['INVALID', 'B', 'two', []], ['INVALID', 'C', 'three', []]])],
    ['nerovo', ['INVALID', 'D', 'four', []]],
  ]);
  assert.deepEqual(page.commands, [], 'nothing goes around the key');
});

test('the commands of one task leave together when it ends: one on "nerovo", more as one batch', async () => {
  const cases = [
    { name: 'one command', counts: [1], messages: [['nerovo', 1]] },
    { name: 'a burst', counts: [1000], messages: [['nerovoBatch', 1000]] },
    { name: 'two tasks', counts: [3, 1], messages: [['nerovoBatch', 3], ['nerovo', 1]] },
    { name: 'no batch handler', handlers: ['nerovo'], counts: [3], messages: [['nerovo', 1], ['nerovo', 1], ['nerovo', 1]] },
    { name: 'batching off', off: true, counts: [3], messages: [['nerovo', 1], ['nerovo', 1], ['nerovo', 1]] },
  ];
  for (const c of cases) {
    const page = loaded(c.handlers ? { handlers: c.handlers } : undefined);
    if (c.off) page.exec.setBatching(false);
    const seen = [];
    const order = [];
    const original = page.window.webkit.messageHandlers;
    for (const name of Object.keys(original)) {
      const handler = original[name];
      original[name] = {
        postMessage: (body) => {
          order.push([name, typeof body === 'string' ? JSON.parse(body).length : 1]);
          handler.postMessage(body);
        },
      };
    }
    let n = 0;
    for (const count of c.counts) {
      const before = order.length;
      for (let i = 0; i < count; i++, n++) page.exec((m) => seen.push(m), null, 'Svc', 'act', [n]);
      assert.equal(order.length, c.off ? before + count : before, c.name + ': leaves at once only when off');
      await Promise.resolve();  // still the same task, at its end: the commands have left
      assert.ok(order.length > before, c.name + ': left within the task');
      await tick();
    }
    assert.deepEqual(order, c.messages, c.name);
    assert.deepEqual(page.commands.map((cmd) => cmd[3][0]), [...Array(n).keys()], c.name + ': in order');
    // Answered in the order sent, each callback gets its own result.
    for (const cmd of page.commands) page.exec.nativeCallback(cmd[0], 1, cmd[3][0], 0, 0);
    assert.deepEqual(seen, [...Array(n).keys()], c.name);
  }
});

test('arguments posting cannot copy are refused in exec, as posting refused them; the task goes on', async () => {
  const cyclic = { name: 'c' };
  cyclic.self = cyclic;
  const cases = [
    { name: 'a function', args: [() => {}], throws: true },
    { name: 'a function deep in a plain object', args: [{ a: [1, { f() {} }] }], throws: true },
    { name: 'a symbol', args: [Symbol('s')], throws: true },
    { name: 'a cycle', args: [cyclic], throws: false },
    { name: 'a date', args: [new Date(0)], throws: false },
  ];
  for (const c of cases) {
    const page = loaded();
    page.exec(null, null, 'A', 'before', []);
    if (c.throws) {
      assert.throws(() => page.exec(null, null, 'S', 'bad', c.args), { name: 'DataCloneError' }, c.name);
    } else {
      page.exec(null, null, 'S', 'odd', c.args);
    }
    page.exec(null, null, 'B', 'after', []);
    await tick();
    const actions = page.commands.map((cmd) => cmd[2]);
    assert.deepEqual(actions, c.throws ? ['before', 'after'] : ['before', 'odd', 'after'], c.name);
  }
});

// A page whose host announced its services at document start, as hosts do.
function announced(services) {
  const page = makePage();
  page.window.__nerovoServices = services;
  page.load('nerovo.js');
  page.exec = page.window.nerovo.require('nerovo/exec');
  return page;
}

test('calls to a service or action the host does not have reject at once and name it', async () => {
  const services = {
    echo: { actions: ['echo', 'later'] },
    broken: { missingClass: 'NoSuchClass' },
    bare: { missingClass: '' },
  };
  const cases = [
    { service: 'Clipboard', action: 'copy', code: 'SERVICE_NOT_FOUND', message: /'Clipboard'.*config\.xml has no feature named 'Clipboard'/ },
    { service: 'Broken', action: 'go', code: 'SERVICE_NOT_FOUND', message: /'Broken'.*class 'NoSuchClass'/ },
    { service: 'Bare', action: 'go', code: 'SERVICE_NOT_FOUND', message: /'Bare'.*names no class/ },
    { service: 'Echo', action: 'shout', code: 'ACTION_NOT_FOUND', message: /'Echo' has no action 'shout'/ },
    { service: 'Echo', action: 'Echo', code: 'ACTION_NOT_FOUND', message: /no action 'Echo'/ },  // actions match exactly
    { service: 'Echo', action: 'toString', code: 'ACTION_NOT_FOUND', message: /no action 'toString'/ },
    { service: 'constructor', action: 'x', code: 'SERVICE_NOT_FOUND', message: /'constructor'/ },
  ];
  for (const c of cases) {
    const page = announced(services);
    let settled = null;
    const call = page.window.nerovo.call(c.service, c.action, []);
    call.then(() => (settled = 'resolved'), (e) => (settled = e));
    const sent = page.window.nerovo.send(c.service, c.action, []);
    await Promise.resolve();
    await Promise.resolve();
    assert.ok(settled instanceof Error, c.service + '.' + c.action + ' settles in the same task');
    assert.match(settled.message, c.message);
    assert.equal(settled.code, c.code);
    assert.deepEqual([settled.service, settled.action], [c.service, c.action]);
    await assert.rejects(sent, c.message);
    await tick();
    assert.deepEqual(page.commands, [], 'nothing reaches native');
  }
});

test('announced services still reach native, any case of the service name; exec itself is left as it was', async () => {
  const page = announced({ echo: { actions: ['echo'] } });
  const nerovo = page.window.nerovo;
  const answered = nerovo.call('ECHO', 'echo', ['a']);
  const sent = nerovo.send('Echo', 'echo', ['b']);
  page.exec(null, null, 'Nowhere', 'go', ['c']);
  await sent;
  await tick();
  assert.deepEqual(page.commands.map((c) => c.slice(1)), [
    ['ECHO', 'echo', ['a']],
    ['Echo', 'echo', ['b']],
    ['Nowhere', 'go', ['c']],
  ]);
  page.exec.nativeCallback(page.commands[0][0], 1, 'ok', 0, 0);
  assert.equal(await answered, 'ok');

  // Without an announcement (a frame, a host that makes none) every call goes out.
  const plain = loaded();
  plain.window.nerovo.call('Anything', 'at-all', []);
  await tick();
  assert.deepEqual(plain.commands.map((c) => c.slice(1, 3)), [['Anything', 'at-all']]);
});
