// The splash screen: show() and hide() resolve once sent (the host answers neither).
(function (nerovo) {
  nerovo.define('nerovo/plugins/splashscreen', function (require, exports) {
    function send(action) {
      return function () {
        return nerovo.send('SplashScreen', action, []);
      };
    }
    exports.show = send('show');
    exports.hide = send('hide');
  });
})(window.nerovo);
