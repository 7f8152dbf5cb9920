// UDP sockets for the page ("Dgram" service): nerovo.require('nerovo/plugins/dgram').
//
//   var dgram = nerovo.require('nerovo/plugins/dgram');
//   await dgram.create(7, { port: 4000, broadcast: true });
//   dgram.addMessageListener(7, function (m) { m.data (Uint8Array), m.host, m.port });
//   await dgram.bind(7);
//   await dgram.send(7, new Uint8Array([1, 2]), '192.168.1.20', 4000);
//
// Identifiers are numbers the page chooses. Payloads travel as hexadecimal text; send takes
// bytes (Uint8Array, ArrayBuffer, array of numbers) or such text. The host reports each
// datagram through the module 'nerovo-plugin-dgram.dgram', which hands it to the listeners
// of its socket.
(function () {
  'use strict';
  var nerovo = window.nerovo;
  var listeners = {};

  function toHex(bytes) {
    if (typeof bytes === 'string') return bytes;
    var view = bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : bytes;
    var text = '';
    for (var i = 0; i < view.length; i++) text += ((view[i] & 0xff) | 0x100).toString(16).slice(1);
    return text;
  }

  function fromHex(text) {
    var bytes = new Uint8Array(Math.floor(text.length / 2));
    for (var i = 0; i < bytes.length; i++) bytes[i] = parseInt(text.substr(i * 2, 2), 16);
    return bytes;
  }

  nerovo.define('nerovo-plugin-dgram.dgram', function (require, exports) {
    exports._onMessage = function (socketId, hex, host, port) {
      var message = { socketId: socketId, data: fromHex(hex), hex: hex, host: host, port: port };
      (listeners[socketId] || []).slice().forEach(function (listener) {
        try {
          listener(message);
        } catch (e) {
          setTimeout(function () {
            throw e;
          }, 0);
        }
      });
    };
  });

  nerovo.define('nerovo/plugins/dgram', function (require, exports) {
    /**
     * @template {nerovo.ActionName<'Dgram'>} A
     * @param {A} action
     * @param {nerovo.Args<'Dgram', A>} args
     * @returns {Promise<nerovo.Answer<'Dgram', A>>}
     */
    var call = function (action, args) {
      return nerovo.call('Dgram', action, args);
    };
    exports.create = function (socketId, options) {
      options = options || {};
      return call('create', [socketId, !!options.multicast, !!options.broadcast, options.port || 0]);
    };
    exports.bind = function (socketId) {
      return call('bind', [socketId]);
    };
    exports.joinGroup = function (socketId, group) {
      return call('joinGroup', [socketId, group]);
    };
    exports.leaveGroup = function (socketId, group) {
      return call('leaveGroup', [socketId, group]);
    };
    exports.send = function (socketId, payload, host, port) {
      return call('send', [socketId, toHex(payload), host, port]);
    };
    exports.close = function (socketId) {
      return call('close', [socketId]);
    };
    exports.addMessageListener = function (socketId, listener) {
      (listeners[socketId] = listeners[socketId] || []).push(listener);
    };
    exports.removeMessageListener = function (socketId, listener) {
      listeners[socketId] = (listeners[socketId] || []).filter(function (l) {
        return l !== listener;
      });
    };
    exports.toHex = toHex;
    exports.fromHex = fromHex;
  });
})();
