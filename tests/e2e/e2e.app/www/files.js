// The file services from a real page: write a file, read it back through the bridge,
// digest it, and load it through its nrofile: URL.
window.runFiles = async function () {
  var exec = nerovo.require('nerovo/exec');
  function report(name, value) { exec(null, null, 'E2E', 'report', [name, value]); }
  var file = nerovo.require('nerovo/plugins/file');
  var md5 = nerovo.require('nerovo/plugins/md5');
  function load(url) {
    return new Promise(function (resolve) {
      var img = new Image();
      img.onload = function () { resolve(img.naturalWidth + 'x' + img.naturalHeight); };
      img.onerror = function () { resolve('error'); };
      img.src = url;
    });
  }
  try {
    var svg = '<svg xmlns="http://www.w3.org/2000/svg" width="7" height="5"><rect width="7" height="5"/></svg>';
    var fileSystem = await file.requestFileSystem(1, 0);
    var dir = await file.getDirectory(file.url('persistent', '/'), 'e2e', { create: true });
    var url = file.url('persistent', dir.fullPath + 'pic.svg');
    var written = await file.write(url, svg, 0);
    var back = await file.readAsText(url);
    var head = await file.readAsArrayBuffer(url, 0, 4);
    var missing = await file.readAsText(file.url('persistent', '/nope.txt')).catch(function (e) {
      return { error: e instanceof Error, code: e.code, message: e.message, answer: e.answer };
    });
    report('files', {
      name: fileSystem.name,
      written: written,
      readBack: back === svg,
      head: String.fromCharCode.apply(null, new Uint8Array(head)),
      missing: missing,
      digest: await md5.file(url),
      loaded: await load(url),
      loadedMissing: await load(file.url('persistent', '/nope.svg')),
      loadedOutside: await load('nrofile://localhost/persistent/%2e%2e/%2e%2e/outside.svg'),
    });
  } catch (e) {
    report('files', { error: String(e) });
  }
};
