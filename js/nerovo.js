// Nerovo page runtime: the page side of the native bridge.
//
// Commands go to native as [callbackId, service, action, args] through the script message
// handler "nerovo"; results come back as calls of nativeCallback from scripts the host
// evaluates. The commands of one JavaScript task leave together when the task ends: one alone
// as a command on "nerovo", several as the JSON text of their list on "nerovoBatch", so a
// burst costs one message instead of one each. While a native evaluation runs, new commands
// are queued instead of posted and handed back as the evaluation's value, so native picks
// them up in the same turn.
// Pages without the message handler (polling engines) queue every command, signal with a
// "gap://ready" navigation and are drained by nativeFetchMessages.
//
// A host that tells its own page from frames and pages from elsewhere leaves a one-shot
// window.__nerovoPagePost(name, body) in its page; the runtime takes it at start-up, so that
// only the runtime posts through it, and posts every command that way.
(function () {
  'use strict';

  // Auto-injected at document start and then also loaded by the page's own <script>: keep
  // the first runtime, which may already hold callbacks.
  if (window.nerovo && window.nerovo.require) return;

  var pagePost = null;
  if (typeof window.__nerovoPagePost === 'function') {
    pagePost = window.__nerovoPagePost;
    delete window.__nerovoPagePost;
  }

  function findNerovoPath() {
    var scripts = document.getElementsByTagName('script');
    for (var i = scripts.length - 1; i >= 0; i--) {
      var src = String(scripts[i].src || '').replace(/[?#].*$/, '');
      var match = /^(.*\/)?nerovo\.js$/.exec(src);
      if (match) return match[1] || '';
    }
    return null;
  }
  var pathPrefix = findNerovoPath();

  // Modules ------------------------------------------------------------------------------
  var factories = {};
  var instances = {};

  function define(id, factory) {
    if (Object.prototype.hasOwnProperty.call(factories, id)) throw new Error('module ' + id + ' already defined');
    factories[id] = factory;
  }

  function require(id) {
    if (Object.prototype.hasOwnProperty.call(instances, id)) return instances[id].exports;
    if (!Object.prototype.hasOwnProperty.call(factories, id)) throw new Error('module ' + id + ' not found');
    var module = { id: id, exports: {} };
    instances[id] = module;  // before the factory runs, so cycles see the partial exports
    try {
      factories[id](require, module.exports, module);
    } catch (e) {
      delete instances[id];
      throw e;
    }
    return module.exports;
  }

  // Byte buffers ------------------------------------------------------------------------
  define('nerovo/base64', function (require, exports) {
    var CHUNK = 0x8000;
    exports.fromBytes = function (bytes) {
      var parts = [];
      for (var i = 0; i < bytes.length; i += CHUNK) {
        parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + CHUNK)));
      }
      return btoa(parts.join(''));
    };
    exports.toArrayBuffer = function (text) {
      var binary = atob(text);
      var bytes = new Uint8Array(binary.length);
      for (var i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
      return bytes.buffer;
    };
  });

  // The bridge -------------------------------------------------------------------------
  define('nerovo/exec', function (require, exports, module) {
    var base64 = require('nerovo/base64');
    var callbacks = {};
    var nextCallback = Math.floor(Math.random() * 1000000000);
    var queue = [];
    var evaluationDepth = 0;
    var signalled = false;

    // Tested by tag rather than instanceof, so buffers from other frames count too.
    function isArrayBuffer(value) {
      return Object.prototype.toString.call(value) === '[object ArrayBuffer]';
    }

    function encodeArgument(value) {
      if (isArrayBuffer(value)) return { NROType: 'ArrayBuffer', data: base64.fromBytes(new Uint8Array(value)) };
      if (ArrayBuffer.isView(value)) {
        var bytes = new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
        return { NROType: 'ArrayBuffer', data: base64.fromBytes(bytes) };
      }
      return value;
    }

    function decodeMessage(message) {
      if (message && message.NROType === 'ArrayBuffer' && typeof message.data === 'string') {
        return base64.toArrayBuffer(message.data);
      }
      return message;
    }

    // The arguments a callback is called with: one, or one per part of a multi-part message.
    function callbackArguments(message) {
      if (message && message.NROType === 'MultiPart' && Array.isArray(message.messages)) {
        return message.messages.map(decodeMessage);
      }
      return [decodeMessage(message)];
    }

    function messageHandler(name) {
      var handlers = window.webkit && window.webkit.messageHandlers;
      return handlers && handlers[name || 'nerovo'];
    }

    function post(handler, command, name) {
      if (pagePost) {
        pagePost(name || 'nerovo', command);
      } else {
        handler.postMessage(command);
      }
    }

    var later =
      typeof queueMicrotask === 'function'
        ? queueMicrotask
        : function (fn) {
            Promise.resolve().then(fn);
          };

    // Posting copies the arguments and refuses what cannot be copied with an exception in
    // exec's caller. Gathered commands are written as JSON at the end of the task instead,
    // which would let such a value through, so it is refused here, by the same copy.
    function refuseUncloneable(value, depth, path) {
      var kind = typeof value;
      if (kind === 'function' || kind === 'symbol') return true;
      if (value === null || kind !== 'object' || depth > 64) return false;
      // only the path down to here is kept: enough to stop at a cycle, linear in the size
      if (path.indexOf(value) >= 0) return false;
      var proto = Object.getPrototypeOf(value);
      if (!Array.isArray(value) && proto !== Object.prototype && proto !== null) return false;
      path.push(value);
      var refused = false;
      for (var key in value) {
        if (Object.prototype.hasOwnProperty.call(value, key) && refuseUncloneable(value[key], depth + 1, path)) {
          refused = true;
          break;
        }
      }
      path.pop();
      return refused;
    }

    function checkCloneable(args) {
      for (var i = 0; i < args.length; i++) {
        var value = args[i];
        if (value === null || (typeof value !== 'object' && typeof value !== 'function' && typeof value !== 'symbol')) {
          continue;
        }
        if (!refuseUncloneable(value, 0, [])) continue;
        if (typeof structuredClone === 'function') structuredClone(args);  // throws the engine's own error
        throw new DOMException('The object can not be cloned.', 'DataCloneError');
      }
    }

    var gathered = [];
    var flushPending = false;
    var batching = true;

    function postGathered() {
      flushPending = false;
      var commands = gathered;
      gathered = [];
      var handler = messageHandler();
      if (!handler) {
        // The handler went away with the task's commands in hand: they wait to be fetched.
        queue = queue.concat(commands);
        if (queue.length && evaluationDepth === 0) signalNative();
        return;
      }
      var batchHandler = commands.length > 1 && messageHandler('nerovoBatch');
      var text = null;
      if (batchHandler) {
        try {
          text = JSON.stringify(commands);
        } catch (e) {
          // a cycle or a BigInt: each goes as posted before, and native decides
        }
      }
      if (text !== null) {
        post(batchHandler, text, 'nerovoBatch');
        return;
      }
      // One command that cannot be posted must not take the others of its task with it; its
      // exception goes to the page's error handling as an uncaught one would.
      commands.forEach(function (command) {
        try {
          post(handler, command);
        } catch (e) {
          if (typeof reportError === 'function') {
            reportError(e);
          } else {
            setTimeout(function () {
              throw e;
            }, 0);
          }
        }
      });
    }

    // Tells a polling engine that commands wait: it sees the navigation and fetches them.
    function signalNative() {
      if (signalled) return;
      signalled = true;
      var frame = document.createElement('iframe');
      frame.style.display = 'none';
      frame.src = 'gap://ready';
      (document.body || document.documentElement).appendChild(frame);
      setTimeout(function () {
        if (frame.parentNode) frame.parentNode.removeChild(frame);
      }, 0);
    }

    function takeQueued() {
      signalled = false;
      if (queue.length === 0) return '';
      var batch = JSON.stringify(queue);
      queue = [];
      return batch;
    }

    function send(command) {
      var handler = messageHandler();
      if (evaluationDepth > 0 || !handler) {
        queue.push(command);
        if (evaluationDepth === 0) signalNative();
        return;
      }
      if (!batching) {
        post(handler, command);
        return;
      }
      checkCloneable(command[3]);
      gathered.push(command);
      if (!flushPending) {
        flushPending = true;
        later(postGathered);
      }
    }

    function gather(commands) {
      for (var i = 0; i < commands.length; i++) gathered.push(commands[i]);
      if (!flushPending) {
        flushPending = true;
        later(postGathered);
      }
    }

    // Commands queued by an evaluation that threw would wait for the next evaluation, which
    // may never come; they leave with the task's other commands instead, after them.
    function flushAfterFailure() {
      var handler = messageHandler();
      if (!handler) {
        if (queue.length) signalNative();
        return;
      }
      var pending = queue;
      queue = [];
      if (pending.length) gather(pending);
    }

    // Runs fn(a, b, c, d) as one native evaluation; the outermost one returns the queued
    // commands. The arguments are passed through so that the callback path needs no closure.
    function evaluation(fn, a, b, c, d) {
      evaluationDepth++;
      var ok = false;
      try {
        fn(a, b, c, d);
        ok = true;
      } finally {
        evaluationDepth--;
        if (!ok && evaluationDepth === 0) flushAfterFailure();
      }
      return evaluationDepth === 0 ? takeQueued() : '';
    }

    function isArgumentsObject(value) {
      return Object.prototype.toString.call(value) === '[object Arguments]';
    }

    // The arguments as posted: a copy when a byte buffer had to be encoded or an arguments
    // object was given, else the list itself (posting copies it anyway). Missing arguments are
    // an empty list; anything else that is not a list gives null, and exec answers the failure.
    function encodeArguments(args) {
      if (args === undefined || args === null) return [];
      if (isArgumentsObject(args)) args = Array.prototype.slice.call(args);
      if (!Array.isArray(args)) return null;
      var encoded = args;
      for (var i = 0; i < args.length; i++) {
        var value = args[i];
        if (value === null || typeof value !== 'object') continue;
        var replacement = encodeArgument(value);
        if (replacement === value) continue;
        if (encoded === args) encoded = Array.prototype.slice.call(args);
        encoded[i] = replacement;
      }
      return encoded;
    }

    // Callback ids carry the service name, cut down to what native accepts in an id.
    var idPrefixes = Object.create(null);
    function idPrefix(service) {
      var prefix = idPrefixes[service];
      if (prefix === undefined) {
        prefix = String(service).replace(/[^A-Za-z0-9._-]/g, '').slice(0, 80);
        idPrefixes[service] = prefix;
      }
      return prefix;
    }

    function describe(value) {
      if (typeof value !== 'object') return typeof value;
      return Object.prototype.toString.call(value).slice(8, -1);
    }

    function exec(success, fail, service, action, args) {
      var encoded = encodeArguments(args);
      if (encoded === null) {
        // Answered like native would: later, through the failure callback, never by a throw.
        var message = 'exec ' + service + '.' + action + ': args must be an array, not ' + describe(args);
        if (fail) setTimeout(runCallback, 0, fail, false, 'INVALID', message);
        return;
      }
      args = encoded;
      var callbackId = 'INVALID';
      if (success || fail) {
        callbackId = idPrefix(service) + nextCallback++;
        callbacks[callbackId] = { success: success, fail: fail };
      }
      send([callbackId, service, action, args]);
    }

    // Status 0 (no result) and 1 (OK) are successes, every other status a failure.
    function deliver(callbackId, status, message, keepCallback) {
      var callback = callbacks[callbackId];
      if (!callback) return;
      if (!keepCallback) delete callbacks[callbackId];
      var fn = status === 0 || status === 1 ? callback.success : callback.fail;
      if (fn) runCallback(fn, fn === callback.success, callbackId, message);
    }

    exec.nativeCallback = function (callbackId, status, message, keepCallback) {
      return evaluation(deliver, callbackId, status, message, keepCallback);
    };

    function runCallback(fn, success, callbackId, message) {
      try {
        if (message !== null && typeof message === 'object' && message.NROType === 'MultiPart') {
          fn.apply(null, callbackArguments(message));
        } else {
          fn.call(null, decodeMessage(message));
        }
      } catch (e) {
        // A failing page callback must not take the bridge down with it.
        console.error('Error in ' + (success ? 'success' : 'error') + ' callback: ' + callbackId + ' = ' + e);
      }
    }

    exec.nativeEvalAndFetch = function (fn) {
      return evaluation(fn);
    };

    exec.nativeFetchMessages = function () {
      return takeQueued();
    };

    // Off, every command is posted the moment exec is called: for measuring what gathering
    // the commands of a task saves.
    exec.setBatching = function (on) {
      batching = !!on;
    };

    exec.hasCallback = function (callbackId) {
      return Object.prototype.hasOwnProperty.call(callbacks, callbackId);
    };

    module.exports = exec;
  });

  // Failures ----------------------------------------------------------------------------
  // Services fail in several forms: a bare code (the file errors), a {code, message}
  // dictionary (SQLite), a text, or nothing at all. Every promise of the runtime and of the
  // plug-in modules rejects with one shape instead: an Error whose code and message are the
  // service's, with the service's own answer kept as error.answer.
  define('nerovo/error', function (require, exports) {
    var codeNames = Object.create(null);

    // Names for the bare codes of a service, used as the message of such a failure.
    exports.setCodeNames = function (service, names) {
      codeNames[String(service).toLowerCase()] = names;
    };

    function nameOf(service, code) {
      var names = codeNames[String(service).toLowerCase()];
      return names && Object.prototype.hasOwnProperty.call(names, code) ? names[code] : null;
    }

    function text(value) {
      try {
        var json = JSON.stringify(value);
        if (typeof json === 'string') return json;
      } catch (e) {
        // a cycle or a BigInt: the plain conversion below
      }
      return String(value);
    }

    // The Error for a failure answer of service.action. A code is a number when the service
    // gave one, else a text: the dictionary's own, or "ERROR".
    exports.fromAnswer = function (answer, service, action) {
      var code = 'ERROR';
      var message = null;
      if (typeof answer === 'number') {
        code = answer;
        message = nameOf(service, answer) || service + ' error ' + answer;
      } else if (typeof answer === 'string') {
        message = answer;
      } else if (answer !== null && typeof answer === 'object' && !Array.isArray(answer)) {
        if (typeof answer.code === 'number' || (typeof answer.code === 'string' && answer.code !== '')) {
          code = answer.code;
        }
        if (typeof answer.message === 'string') {
          message = answer.message;
        } else if (typeof code === 'number') {
          message = nameOf(service, code) || service + ' error ' + code;
        } else {
          message = text(answer);
        }
      } else if (answer === null || answer === undefined) {
        message = service + '.' + action + ' failed';
      } else {
        message = text(answer);
      }
      var error = new Error(message);
      error.code = code;
      error.service = service;
      error.action = action;
      error.answer = answer;
      return error;
    };
  });

  // Events -------------------------------------------------------------------------------
  function makeEvent(type, data) {
    var event;
    if (typeof Event === 'function') {
      event = new Event(type, { bubbles: false, cancelable: false });
    } else {
      event = document.createEvent('Events');
      event.initEvent(type, false, false);
    }
    if (data) {
      for (var key in data) {
        if (Object.prototype.hasOwnProperty.call(data, key)) {
          try {
            event[key] = data[key];
          } catch (e) {
            // a read-only property of Event keeps its own value
          }
        }
      }
    }
    return event;
  }

  var deviceReadyEvent = null;
  var addDocumentListener = document.addEventListener;

  // deviceready is sticky: a listener added after it fired is called at once.
  document.addEventListener = function (type, listener, options) {
    if (type === 'deviceready' && deviceReadyEvent) {
      if (typeof listener === 'function') {
        listener.call(document, deviceReadyEvent);
      } else if (listener && typeof listener.handleEvent === 'function') {
        listener.handleEvent(deviceReadyEvent);
      }
      return;
    }
    return addDocumentListener.call(document, type, listener, options);
  };

  var nerovo = {
    version: '4.3.1',
    platformId: 'linux',
    pathPrefix: pathPrefix,
    define: define,
    require: require,
    fireDocumentEvent: function (type, data, bNoDetach) {
      var event = makeEvent(type, data);
      if (type === 'deviceready') deviceReadyEvent = event;
      document.dispatchEvent(event);
    },
    fireWindowEvent: function (type, data) {
      window.dispatchEvent(makeEvent(type, data));
    },
  };
  // The usual entry point for pages: nerovo.exec(success, fail, service, action, args).
  nerovo.exec = function () {
    return require('nerovo/exec').apply(null, arguments);
  };
  // The host answers nothing for a service or action it does not have, so a promise on one
  // would never settle. The host announces what it has at document start, as
  // window.__nerovoServices: lower-cased service name -> {actions: [names]}, or
  // {missingClass: name} for a configured service whose class the host lacks. Without an
  // announcement (a frame, a host that does not make one) every call goes out.
  function unavailable(service, action) {
    var services = window.__nerovoServices;
    if (!services || typeof services !== 'object') return null;
    var key = String(service).toLowerCase();
    var entry = Object.prototype.hasOwnProperty.call(services, key) ? services[key] : null;
    var error;
    if (!entry) {
      error = new Error(
        "Service '" + service + "' is not available: config.xml has no feature named '" + service + "'"
      );
      error.code = 'SERVICE_NOT_FOUND';
    } else if (typeof entry.missingClass === 'string') {
      error = new Error(
        "Service '" + service + "' is not available: " +
          (entry.missingClass
            ? "its class '" + entry.missingClass + "' is not in this host"
            : 'its feature in config.xml names no class')
      );
      error.code = 'SERVICE_NOT_FOUND';
    } else if (!Array.isArray(entry.actions) || entry.actions.indexOf(String(action)) < 0) {
      error = new Error("Service '" + service + "' has no action '" + action + "'");
      error.code = 'ACTION_NOT_FOUND';
    } else {
      return null;
    }
    error.service = service;
    error.action = action;
    return error;
  }

  // The same call as a promise: resolves with the success message, rejects with the failure
  // as an Error of the service's code and message (nerovo/error), or at once when the host
  // has no such service or action. Plug-in modules under plugins/ are written on it.
  nerovo.call = function (service, action, args) {
    var error = unavailable(service, action);
    if (error) return Promise.reject(error);
    return new Promise(function (resolve, reject) {
      var fail = function (answer) {
        reject(require('nerovo/error').fromAnswer(answer, service, action));
      };
      require('nerovo/exec')(resolve, fail, service, action, args);
    });
  };
  // For actions the host never answers: resolves once the command is sent, and rejects like
  // call when there is no such service or action.
  nerovo.send = function (service, action, args) {
    var error = unavailable(service, action);
    if (error) return Promise.reject(error);
    require('nerovo/exec')(null, null, service, action, args);
    return Promise.resolve();
  };
  window.nerovo = nerovo;

  function fireDeviceReady() {
    if (!deviceReadyEvent) nerovo.fireDocumentEvent('deviceready');
  }
  // After the page's own scripts of the same turn have had their chance to listen.
  function onDOMReady() {
    setTimeout(fireDeviceReady, 0);
  }
  if (document.readyState === 'loading') {
    addDocumentListener.call(document, 'DOMContentLoaded', onDOMReady, { once: true });
  } else {
    onDOMReady();
  }
})();
