// The LAN file server ("Httpd" service): nerovo.require('nerovo/plugins/httpd').
//
//   var httpd = nerovo.require('nerovo/plugins/httpd');
//   var url = await httpd.startServer({ www_root: 'shared', port: 8888, localhost_only: false });
//
// Options left out keep the values of the previous start.
(function () {
  'use strict';
  var nerovo = window.nerovo;
  nerovo.define('nerovo/plugins/httpd', function (require, exports) {
    exports.startServer = function (options) {
      return nerovo.call('Httpd', 'startServer', [options || {}]);
    };
    exports.stopServer = function () {
      return nerovo.call('Httpd', 'stopServer', []);
    };
    exports.getURL = function () {
      return nerovo.call('Httpd', 'getURL', []);
    };
    exports.getLocalPath = function () {
      return nerovo.call('Httpd', 'getLocalPath', []);
    };
  });
})();
