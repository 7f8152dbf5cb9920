// A note kept in the app's Documents folder: read at start, saved on demand with its MD5,
// copied to the clipboard. Each native service has a promise module
// (nerovo.require('nerovo/plugins/<name>'), loaded by <script src="plugins/<name>.js">); a
// failure rejects with an Error whose code and message are the service's.
function setText(id, text) {
  document.getElementById(id).textContent = text;
}

function failure(error) {
  return 'Failed: ' + error.message + (error.code !== undefined ? ' (' + error.code + ')' : '');
}

document.addEventListener('deviceready', async function () {
  var file = nerovo.require('nerovo/plugins/file');
  var md5 = nerovo.require('nerovo/plugins/md5');
  var clipboard = nerovo.require('nerovo/plugins/clipboard');
  var note = /** @type {HTMLTextAreaElement} */ (document.getElementById('note'));
  try {
    var device = await nerovo.require('nerovo/plugins/device').getDeviceInfo();
    setText('device', 'On ' + device.manufacturer + ' ' + device.model + ', ' + device.platform + ' ' + device.version);
    var documents = await file.requestFileSystem(1, 0);  // 1: persistent, the Documents folder
    var entry = await file.getFile(file.url(documents.name, '/'), 'note.txt', { create: true });
    var url = file.url(documents.name, entry.fullPath);
    note.value = await file.readAsText(url);
    var save = /** @type {HTMLButtonElement} */ (document.getElementById('save'));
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
    var copy = /** @type {HTMLButtonElement} */ (document.getElementById('copy'));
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
