showcase.panel('Files', async function (panel) {
  var file = nerovo.require('nerovo/plugins/file');
  var md5 = nerovo.require('nerovo/plugins/md5');
  var svg =
    '<svg xmlns="http://www.w3.org/2000/svg" width="48" height="24">' +
    '<rect width="48" height="24" rx="4" fill="#2a7"/><text x="6" y="17" fill="#fff" font-size="13">file</text></svg>';
  var fileSystem = await file.requestFileSystem(1, 0);
  var url = file.url(fileSystem.name, '/showcase.svg');
  panel.row('bytes written', await file.write(url, svg, 0));
  panel.row('read back', (await file.readAsText(url)) === svg ? 'same text' : 'different');
  panel.row('md5', await md5.file(url));
  var names = (await file.readEntries(file.url(fileSystem.name, '/'))).map(function (e) { return e.name; });
  panel.row(fileSystem.name + ' holds', names.join(', '));
  panel.row('file systems', (await file.requestAllFileSystems()).map(function (r) { return r.filesystemName; }).join(', '));
  var img = new Image();
  await new Promise(function (resolve, reject) {
    img.onload = resolve;
    img.onerror = function () { reject(new Error('the nrofile: URL did not load')); };
    img.src = url;
  });
  panel.row('loaded from', url);
  panel.element.append(img);
});
