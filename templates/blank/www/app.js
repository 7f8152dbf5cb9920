// The app's code. Each native service has a promise module (nerovo.require('nerovo/plugins/<name>'),
// loaded by <script src="plugins/<name>.js">); a failure rejects with an Error whose code
// and message are the service's.
function setStatus(text) {
  document.getElementById('status').textContent = text;
}

function show(name, value) {
  var dt = document.createElement('dt');
  dt.textContent = name;
  var dd = document.createElement('dd');
  dd.textContent = String(value);
  document.getElementById('facts').append(dt, dd);
}

document.addEventListener('deviceready', async function () {
  var device = nerovo.require('nerovo/plugins/device');
  var appVersion = nerovo.require('nerovo/plugins/appversion');
  var clipboard = nerovo.require('nerovo/plugins/clipboard');
  try {
    var info = await device.getDeviceInfo();
    show('device', info.manufacturer + ' ' + info.model);
    show('system', info.platform + ' ' + info.version);
    show('app version', await appVersion.getVersionNumber());
    var copy = /** @type {HTMLButtonElement} */ (document.getElementById('copy'));
    copy.disabled = false;
    copy.addEventListener('click', async function () {
      await clipboard.copy(info.model);
      setStatus('Copied "' + info.model + '".');
    });
    setStatus('Ready.');
  } catch (error) {
    setStatus('Failed: ' + error.message);
  }
});
