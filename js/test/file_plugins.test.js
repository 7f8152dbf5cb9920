'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { makePage, tick } = require('./fake_page');

function withFileModules() {
  const page = makePage();
  page.load('nerovo.js');
  page.load('plugins/file.js');
  page.load('plugins/md5.js');
  page.exec = page.window.nerovo.require('nerovo/exec');
  return page;
}

test('file and md5 modules post their actions with the argument positions the plug-ins read', async () => {
  const page = withFileModules();
  const file = page.window.nerovo.require('nerovo/plugins/file');
  const md5 = page.window.nerovo.require('nerovo/plugins/md5');
  const url = file.url('persistent', '/a b.txt');
  assert.equal(url, 'nrofile://localhost/persistent/a%20b.txt');
  file.readAsText(url);
  file.readAsArrayBuffer(url, 2, 5);
  file.write(url, new Uint8Array([1, 2]).buffer, 3);
  file.moveTo(url, file.url('temporary', '/'));
  file.copyTo(url, file.url('temporary', '/'), 'b.txt');
  md5.file(url);
  await tick();
  const sent = page.commands.map((c) => c.slice(1));
  assert.deepEqual(sent[0], ['File', 'readAsText', [url, 'UTF-8', 0, -1]]);
  assert.deepEqual(sent[1], ['File', 'readAsArrayBuffer', [url, 2, 5]]);
  assert.deepEqual(sent[2], ['File', 'write', [url, { NROType: 'ArrayBuffer', data: 'AQI=' }, 3]]);
  assert.equal(sent[3][2].length, 2, 'moveTo without a name keeps the source name');
  assert.deepEqual(sent[4][2], [url, 'nrofile://localhost/temporary/', 'b.txt']);
  assert.deepEqual(sent[5], ['md5chksum', 'file', [url]]);
});

test('answers resolve and a file error code rejects as an Error named by the code', async () => {
  const page = withFileModules();
  const file = page.window.nerovo.require('nerovo/plugins/file');
  const got = file.readAsText('nrofile://localhost/persistent/a');
  const missing = file.getFile('nrofile://localhost/persistent/', 'x', null);
  const rejected = assert.rejects(missing, { code: 1, message: 'NOT_FOUND_ERR', answer: 1, service: 'File', action: 'getFile' });
  await tick();
  const [ok, failed] = page.commands.map((c) => c[0]);
  page.exec.nativeCallback(ok, 1, 'text', 0, 0);
  page.exec.nativeCallback(failed, 6, file.codes.NOT_FOUND_ERR, 0, 0);
  await tick();
  assert.equal(await got, 'text');
  await rejected;
});
