// The keyboard: the host calls the page's global Keyboard.fireOn*(...) at each phase;
// pages listen with on('showing' | 'show' | 'hiding' | 'hide' | 'resize', listener).
// showing and show get the keyboard height; resize gets {room, height, element} and, with
// no listener, sets the element's height to what the keyboard leaves.
(function (nerovo, window) {
  nerovo.define('nerovo/plugins/keyboard', function (require, exports) {
    var listeners = { showing: [], show: [], hiding: [], hide: [], resize: [] };
    function fire(type, value) {
      listeners[type].slice().forEach(function (l) { l(value); });
    }
    exports.on = function (type, listener) {
      if (!listeners[type]) throw new Error('unknown keyboard event ' + type);
      listeners[type].push(listener);
    };
    exports.hide = function () {
      return nerovo.send('Keyboard', 'hide', []);
    };
    exports.hideFormAccessoryBar = function (hide) {
      return nerovo.call('Keyboard', 'hideFormAccessoryBar', hide === undefined ? [] : [hide ? 1 : 0]);
    };
    exports.setResizeMode = function (mode) {
      return nerovo.send('Keyboard', 'setResizeMode', [mode]);
    };
    window.Keyboard = {
      fireOnShowing: function (height) { fire('showing', height); },
      fireOnShow: function (height) { fire('show', height); },
      fireOnHiding: function () { fire('hiding'); },
      fireOnHide: function () { fire('hide'); },
      fireOnResize: function (room, height, element) {
        if (listeners.resize.length) {
          fire('resize', { room: room, height: height, element: element });
        } else if (element && element.style) {
          element.style.height = room > 0 ? (height - room) + 'px' : '';
        }
      },
    };
  });
  // The host may call Keyboard before the page asks for the module.
  nerovo.require('nerovo/plugins/keyboard');
})(window.nerovo, window);
