// A stand-in for Nerovo's native side, for unit tests of page code under Node: a small page
// (window, document) running the real page runtime, whose commands reach this mock instead
// of a host. Each exec/call is recorded as a NativeCall, which the test answers with
// success, an error, or a result that keeps the callback for more (an event channel); or a
// responder answers a service's calls as they arrive, as native would, a moment later.
//
//   const { mockNative } = require('<nerovo>/testing/native_mock.js');
//   const native = mockNative();
//   native.load('plugins/md5.js');
//   const digest = native.window.nerovo.require('nerovo/plugins/md5').file('cdvfile://x');
//   const call = await native.nextCall();          // { service: 'md5chksum', action: 'file', args: [...] }
//   call.succeed('9e107d9d372bb6826bd81d3542a419d6');
//   assert.equal(await digest, '9e107d9d372bb6826bd81d3542a419d6');
'use strict';
const fs = require('node:fs');
const path = require('node:path');

// The statuses a host answers with: 1 is success, 9 a plain error.
const Status = Object.freeze({ NO_RESULT: 0, OK: 1, ERROR: 9 });

class NativeCall {
  constructor(mock, command) {
    this.callbackId = command[0];
    this.service = command[1];
    this.action = command[2];
    this.args = command[3];
    this._mock = mock;
  }
  // Whether the page still waits for an answer (false for exec without callbacks, and once
  // answered without keeping the callback).
  get pending() {
    return this._mock.exec().hasCallback(this.callbackId);
  }
  // Answers as the host would: the runtime decodes the message and calls the page back.
  succeed(message, { keep = false } = {}) {
    return this.answer(Status.OK, message, { keep });
  }
  fail(message, { keep = false, status = Status.ERROR } = {}) {
    return this.answer(status, message, { keep });
  }
  answer(status, message, { keep = false } = {}) {
    if (!this.pending) throw new Error(`${this.service}.${this.action} (${this.callbackId}) is not waiting for an answer`);
    this._mock.exec().nativeCallback(this.callbackId, status, message === undefined ? null : message, keep ? 1 : 0);
  }
  toJSON() {
    return [this.service, this.action, this.args];
  }
}

class Element {
  constructor(tag) {
    this.tagName = tag.toUpperCase();
    this.style = {};
    this.children = [];
    this.dataset = {};
  }
  appendChild(child) {
    this.children.push(child);
    return child;
  }
}

class Document extends EventTarget {
  constructor(runtimeURL) {
    super();
    this.readyState = 'loading';
    this.scripts = [Object.assign(new Element('script'), { src: runtimeURL })];
    this.documentElement = new Element('html');
    this.body = this.documentElement.appendChild(new Element('body'));
  }
  getElementsByTagName(tag) {
    return tag === 'script' ? this.scripts : [];
  }
  createElement(tag) {
    return new Element(tag);
  }
}

// Options: runtime, the folder of nerovo.js and plugins/ (this module's parent folder by
// default, as installed); origin, the page's origin. The page is still loading: ready()
// ends it and resolves once deviceready has fired.
function mockNative({ runtime = path.join(__dirname, '..'), origin = 'http://localhost:8080' } = {}) {
  const window = new EventTarget();
  const document = new Document(origin + '/nerovo.js');
  const calls = [];
  const waiting = [];
  const responders = new Map();
  window.location = { origin };
  window.document = document;

  function arrived(command) {
    const call = new NativeCall(mock, command);
    calls.push(call);
    const responder = responders.get(call.service);
    if (responder) respondWith(responder, call);
    const index = waiting.findIndex((w) => w.matches(call));
    if (index >= 0) waiting.splice(index, 1)[0].resolve(call);
  }

  // The responder hears the call as it arrives; its answer reaches the page on a later
  // turn, as native's would, never inside exec.
  function respondWith(responder, call) {
    let outcome;
    try {
      outcome = Promise.resolve(responder(call.action, call.args, call));
    } catch (error) {
      outcome = Promise.reject(error);
    }
    outcome.then(
      (value) =>
        setTimeout(() => {
          if (value !== undefined && call.pending) call.succeed(value);
        }, 0),
      (error) =>
        setTimeout(() => {
          if (call.pending) call.fail(error instanceof Error ? error.message : error);
        }, 0),
    );
  }

  // Like WebKit, native gets a structured copy, not the page's objects.
  window.webkit = {
    messageHandlers: {
      nerovo: { postMessage: (command) => arrived(structuredClone(command)) },
      nerovoBatch: {
        postMessage: (text) => {
          for (const command of JSON.parse(text)) arrived(command);
        },
      },
    },
  };

  const mock = {
    window,
    document,
    // Every call the page made, in order.
    calls,
    Status,
    // Runs a script as the page would, with window and document as its globals.
    run(source) {
      new Function('window', 'document', source)(window, document);
    },
    // Runs a file of the runtime folder (as 'plugins/md5.js') or an absolute path.
    load(file) {
      mock.run(fs.readFileSync(path.isAbsolute(file) ? file : path.join(runtime, file), 'utf8'));
    },
    exec() {
      return window.nerovo.require('nerovo/exec');
    },
    // The next call not yet taken by an earlier nextCall, of the service (and action) when
    // given; resolves as soon as it arrives (commands leave when the page's task ends).
    nextCall(service, action) {
      const matches = (call) => (!service || call.service === service) && (!action || call.action === action);
      const taken = mock._taken || (mock._taken = new Set());
      const found = calls.find((call) => !taken.has(call) && matches(call));
      const take = (call) => {
        taken.add(call);
        return call;
      };
      if (found) return Promise.resolve(take(found));
      return new Promise((resolve) => waiting.push({ matches: (call) => !taken.has(call) && matches(call), resolve: (call) => resolve(take(call)) }));
    },
    // Answers every later call of the service: the responder gets (action, args, call) and
    // returns the success message (or a promise of it); a throw or rejection answers with an
    // error of its message; undefined leaves the call for the test.
    respond(service, responder) {
      responders.set(service, responder);
      return mock;
    },
    // Ends the page's loading; resolves once the runtime has fired deviceready.
    ready() {
      return new Promise((resolve) => {
        document.addEventListener('deviceready', () => resolve(), { once: true });
        document.readyState = 'interactive';
        document.dispatchEvent(new Event('DOMContentLoaded'));
      });
    },
  };
  mock.load('nerovo.js');
  return mock;
}

module.exports = { mockNative, NativeCall, Status };
