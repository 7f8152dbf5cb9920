showcase.panel('Network interfaces', async function (panel) {
  var net = nerovo.require('nerovo/plugins/networkinterface');
  var answer = function (promise) {
    return promise.then(
      function (value) {
        return value;
      },
      function (error) {
        return error;
      });
  };
  panel.row('Wi-Fi', await answer(net.getWiFiIPAddress()));
  panel.row('cellular', await answer(net.getCarrierIPAddress()));
  panel.row('proxy for example.com', (await net.getHttpProxyInformation('http://example.com/'))[0]);
});
