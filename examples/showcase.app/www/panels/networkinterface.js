showcase.panel('Network interfaces', async function (panel) {
  var net = nerovo.require('nerovo/plugins/networkinterface');
  var answer = function (promise) {
    return promise.then(
      function (value) {
        return value;
      },
      function (error) {
        return error.message;
      });
  };
  var shown = function (address) {
    return address.ip ? address.ip + ' / ' + address.subnet : address;
  };
  panel.row('Wi-Fi', shown(await answer(net.getWiFiIPAddress())));
  panel.row('cellular', shown(await answer(net.getCarrierIPAddress())));
  var proxy = (await net.getHttpProxyInformation('http://example.com/'))[0];
  panel.row('proxy for example.com', proxy.type === 'DIRECT' ? 'direct' : proxy.type + ' ' + proxy.host + ':' + proxy.port);
});
