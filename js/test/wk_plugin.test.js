'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { makePage } = require('./fake_page');

// As the engine installs it: the file followed directly by the server URL line.
function installed(origin) {
  const page = makePage();
  page.load('wk-plugin.js', (text) => text + "window.WEBVIEW_SERVER_URL = '" + origin + "';");
  return page;
}

test('VelyxStopScroll asks native and runs each waiting callback once', () => {
  const page = installed('http://localhost:8080');
  let stops = 0;
  page.window.VelyxStopScroll.stop(() => stops++);
  page.window.VelyxStopScroll.stop();
  assert.equal(page.posted.stopScroll.length, 2);
  page.window.VelyxStopScroll.fire();
  page.window.VelyxStopScroll.fire();
  assert.equal(stops, 1);
});

test('native paths become served URLs', () => {
  const cases = [
    ['http://localhost:8080', '/p/q.jpg', 'http://localhost:8080/_file_/p/q.jpg'],
    ['http://localhost:8080', 'file:///p/q.jpg', 'http://localhost:8080/_file_/p/q.jpg'],
    ['http://localhost:8080', 'file://localhost/p/q%20r.jpg', 'http://localhost:8080/_file_/p/q%20r.jpg'],
    ['http://127.0.0.1:9000', '/tmp/a.txt?x=1', 'http://127.0.0.1:9000/_file_/tmp/a.txt?x=1'],
    ['velyx://app', '/p/q.jpg', 'velyx-asset://app/p/q.jpg'],
    ['http://localhost:8080', 'https://example.com/a.png', 'https://example.com/a.png'],
    ['http://localhost:8080', 'img/a.png', 'img/a.png'],
  ];
  for (const [origin, input, expected] of cases) {
    const page = installed(origin);
    assert.equal(page.window.Velyx.convertFileSrc(input), expected, input);
    assert.equal(page.window.Velyx.normalizeURL(input), expected, input);
  }
});

test('without the server URL the page origin is used', () => {
  const page = makePage();
  page.load('wk-plugin.js');
  assert.equal(page.window.Velyx.convertFileSrc('/a'), 'http://localhost:8080/_file_/a');
  assert.ok(fs.readFileSync(path.join(__dirname, '..', 'wk-plugin.js'), 'utf8').trimEnd().endsWith(';'));
});
