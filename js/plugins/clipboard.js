// The clipboard as promises: copy(text) resolves with the text, paste() with the text on
// the clipboard (null when it holds none), clear() with true. The host runs them in the
// order they were called.
(function (nerovo) {
  nerovo.define('nerovo/plugins/clipboard', function (require, exports) {
    exports.copy = function (text) {
      return nerovo.call('Clipboard', 'copy', [text]);
    };
    exports.paste = function () {
      return nerovo.call('Clipboard', 'paste', []);
    };
    exports.clear = function () {
      return nerovo.call('Clipboard', 'clear', []);
    };
  });
})(window.nerovo);
