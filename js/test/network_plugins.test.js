'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { makePage, tick } = require('./fake_page');

function loaded() {
  const page = makePage();
  page.load('nerovo.js');
  for (const name of ['dgram', 'httpd', 'networkinterface']) page.load(`plugins/${name}.js`);
  page.exec = page.window.nerovo.require('nerovo/exec');
  return page;
}

test('dgram actions post their commands with hex payloads', async () => {
  const page = loaded();
  const dgram = page.window.nerovo.require('nerovo/plugins/dgram');
  dgram.create(7, { port: 4000, broadcast: true });
  dgram.create(8, { multicast: true });
  dgram.send(7, new Uint8Array([1, 255, 16]), '10.0.0.2', 4001);
  dgram.send(7, new Uint8Array([0x0a]).buffer, 'h', 1);
  dgram.send(7, '0A0b', 'h', 1);
  dgram.joinGroup(8, '239.1.2.3');
  await tick();
  const sent = page.commands.map((c) => c.slice(1));
  assert.deepEqual(sent, [
    ['Dgram', 'create', [7, false, true, 4000]],
    ['Dgram', 'create', [8, true, false, 0]],
    ['Dgram', 'send', [7, '01ff10', '10.0.0.2', 4001]],
    ['Dgram', 'send', [7, '0a', 'h', 1]],
    ['Dgram', 'send', [7, '0A0b', 'h', 1]],
    ['Dgram', 'joinGroup', [8, '239.1.2.3']],
  ]);
});

test('the host report reaches the listeners of its socket only', () => {
  const page = loaded();
  const dgram = page.window.nerovo.require('nerovo/plugins/dgram');
  const heard = [];
  const listener = (m) => heard.push([m.socketId, Array.from(m.data), m.host, m.port]);
  dgram.addMessageListener(3, listener);
  dgram.addMessageListener(4, () => heard.push('wrong socket'));
  page.window.nerovo.require('nerovo-plugin-dgram.dgram')._onMessage(3, '01ff', '192.168.1.5', 5000);
  page.window.nerovo.require('nerovo-plugin-dgram.dgram')._onMessage(3, '', '192.168.1.5', 5000);
  dgram.removeMessageListener(3, listener);
  page.window.nerovo.require('nerovo-plugin-dgram.dgram')._onMessage(3, '02', '192.168.1.5', 5000);
  assert.deepEqual(heard, [
    [3, [1, 255], '192.168.1.5', 5000],
    [3, [], '192.168.1.5', 5000],
  ]);
});

test('httpd and network interface calls resolve with the answers', async () => {
  const page = loaded();
  const httpd = page.window.nerovo.require('nerovo/plugins/httpd');
  const net = page.window.nerovo.require('nerovo/plugins/networkinterface');
  const started = httpd.startServer({ localhost_only: true });
  const proxy = net.getHttpProxyInformation('http://example.com/');
  const wifi = net.getWiFiIPAddress();
  await tick();
  const [start, proxies, wifiCall] = page.commands;
  assert.deepEqual(start.slice(1), ['Httpd', 'startServer', [{ localhost_only: true }]]);
  assert.deepEqual(proxies.slice(1), ['NetworkInterface', 'getHttpProxyInformation', ['http://example.com/']]);
  page.exec.nativeCallback(start[0], 1, 'http://127.0.0.1:8888/', 0, 0);
  page.exec.nativeCallback(proxies[0], 1, [{ type: 'DIRECT', host: 'none', port: 'none' }], 0, 0);
  page.exec.nativeCallback(wifiCall[0], 9, 'No valid IP address identified', 0, 0);
  assert.equal(await started, 'http://127.0.0.1:8888/');
  assert.deepEqual(await proxy, [{ type: 'DIRECT', host: 'none', port: 'none' }]);
  await assert.rejects(wifi, { code: 'ERROR', message: 'No valid IP address identified' });
});
