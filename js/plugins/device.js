// What the app runs on ("Device" service): getDeviceInfo() resolves with
// {manufacturer, model, platform, version, uuid, nerovo, isVirtual}.
(function (nerovo) {
  nerovo.define('nerovo/plugins/device', function (require, exports) {
    exports.getDeviceInfo = function () {
      return nerovo.call('Device', 'getDeviceInfo', []);
    };
  });
})(window.nerovo);
