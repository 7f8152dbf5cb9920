showcase.panel('UDP sockets', async function (panel) {
  var dgram = nerovo.require('nerovo/plugins/dgram');
  var port = 47000 + Math.floor(Math.random() * 1000);
  var heard = new Promise(function (resolve, reject) {
    dgram.addMessageListener(1, resolve);
    setTimeout(function () {
      reject(new Error('no datagram came back'));
    }, 5000);
  });
  await dgram.create(1, { port: port });
  await dgram.bind(1);
  panel.row('bound to port', port);
  await dgram.send(1, new TextEncoder().encode('hello, socket'), '127.0.0.1', port);
  var message = await heard;
  panel.row('received', new TextDecoder().decode(message.data));
  panel.row('from', message.host + ':' + message.port);
  await dgram.close(1);
});
