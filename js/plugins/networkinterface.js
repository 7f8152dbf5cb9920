// Addresses and proxies ("NetworkInterface" service):
// nerovo.require('nerovo/plugins/networkinterface').
//
//   var net = nerovo.require('nerovo/plugins/networkinterface');
//   var wifi = await net.getWiFiIPAddress();            // { ip, subnet }
//   var proxy = (await net.getHttpProxyInformation('http://example.com/'))[0];  // { type, host, port }
(function () {
  'use strict';
  var nerovo = window.nerovo;
  nerovo.define('nerovo/plugins/networkinterface', function (require, exports) {
    exports.getWiFiIPAddress = function () {
      return nerovo.call('NetworkInterface', 'getWiFiIPAddress', []);
    };
    exports.getCarrierIPAddress = function () {
      return nerovo.call('NetworkInterface', 'getCarrierIPAddress', []);
    };
    exports.getHttpProxyInformation = function (url) {
      return nerovo.call('NetworkInterface', 'getHttpProxyInformation', [url]);
    };
  });
})();
