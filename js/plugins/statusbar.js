// The status bar: promise actions and events. on('tap' | 'visibility', listener) hears
// taps on the status bar and its visibility (a boolean); the channel opens with the first
// listener and again after each page load.
(function (nerovo) {
  nerovo.define('nerovo/plugins/statusbar', function (require, exports) {
    var listeners = { tap: [], visibility: [] };
    var opened = false;
    var visible = null;

    function dispatch(message) {
      if (message && typeof message === 'object' && message.type === 'tap') {
        listeners.tap.slice().forEach(function (l) { l(); });
      } else if (typeof message === 'boolean') {
        visible = message;
        listeners.visibility.slice().forEach(function (l) { l(message); });
      }
    }
    function open() {
      if (opened) return;
      opened = true;
      require('nerovo/exec')(dispatch, null, 'StatusBar', '_ready', []);
    }
    /** @param {nerovo.ActionName<'StatusBar'>} name */
    function action(name) {
      return function () {
        // the page's arguments pass through as they are; the module's declaration checks them
        return nerovo.call('StatusBar', name, /** @type {any} */ (Array.prototype.slice.call(arguments)));
      };
    }

    exports.on = function (type, listener) {
      if (!listeners[type]) throw new Error('unknown status bar event ' + type);
      listeners[type].push(listener);
      open();
    };
    exports.off = function (type, listener) {
      var list = listeners[type] || [];
      var at = list.indexOf(listener);
      if (at >= 0) list.splice(at, 1);
    };
    // The visibility last reported (null before the channel has answered).
    exports.isVisible = function () { return visible; };
    exports.ready = open;
    // No answers come for these: each resolves once sent.
    /** @type {Array<nerovo.ActionName<'StatusBar'>>} */
    var unanswered = ['overlaysWebView', 'styleDefault', 'styleLightContent', 'styleBlackTranslucent',
      'styleBlackOpaque', 'backgroundColorByName', 'backgroundColorByHexString', 'hide', 'show'];
    unanswered.forEach(function (name) {
      var send = action(name);
      exports[name] = function () {
        send.apply(null, arguments);
        return Promise.resolve();
      };
    });
  });
})(window.nerovo);
