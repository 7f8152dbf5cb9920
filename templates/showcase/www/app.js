// A note kept in the app's Documents folder: read at start, saved on demand with its MD5,
// copied to the clipboard. Native services answer promises: nerovo.call(service, action,
// args), or the service's own module (nerovo.require('nerovo/plugins/<name>')).
function setText(id, text) {
  document.getElementById(id).textContent = text;
}

function failure(error) {
  return 'Failed: ' + (error && error.message ? error.message : JSON.stringify(error));
}

document.addEventListener('deviceready', async function () {
  var file = nerovo.require('nerovo/plugins/file');
  var md5 = nerovo.require('nerovo/plugins/md5');
  var clipboard = nerovo.require('nerovo/plugins/clipboard');
  var note = document.getElementById('note');
  try {
    var device = await nerovo.call('Device', 'getDeviceInfo', []);
    setText('device', 'On ' + device.manufacturer + ' ' + device.model + ', ' + device.platform + ' ' + device.version);
    var documents = await file.requestFileSystem(1, 0);  // 1: persistent, the Documents folder
    var entry = await file.getFile(file.url(documents.name, '/'), 'note.txt', { create: true });
    var url = file.url(documents.name, entry.fullPath);
    note.value = await file.readAsText(url);
    var save = document.getElementById('save');
    save.disabled = false;
    save.addEventListener('click', async function () {
      try {
        await file.write(url, note.value, 0);
        setText('status', 'Saved.');
        setText('checksum', 'MD5 ' + (await md5.file(url)));
      } catch (error) {
        setText('status', failure(error));
      }
    });
    var copy = document.getElementById('copy');
    copy.disabled = false;
    copy.addEventListener('click', async function () {
      await clipboard.copy(note.value);
      setText('status', 'Copied.');
    });
    setText('status', 'Ready.');
  } catch (error) {
    setText('status', failure(error));
  }
  document.body.dataset.done = 'true';
});
