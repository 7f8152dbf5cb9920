// The app's name, identifier and versions from its Info.plist ("AppVersion" service).
(function (nerovo) {
  nerovo.define('nerovo/plugins/appversion', function (require, exports) {
    exports.getAppName = function () {
      return nerovo.call('AppVersion', 'getAppName', []);
    };
    exports.getPackageName = function () {
      return nerovo.call('AppVersion', 'getPackageName', []);
    };
    exports.getVersionNumber = function () {
      return nerovo.call('AppVersion', 'getVersionNumber', []);
    };
    exports.getVersionCode = function () {
      return nerovo.call('AppVersion', 'getVersionCode', []);
    };
  });
})(window.nerovo);
