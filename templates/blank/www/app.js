// The app's code. Native services answer promises: nerovo.call(service, action, args), or
// the service's own module (nerovo.require('nerovo/plugins/<name>')).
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
  var clipboard = nerovo.require('nerovo/plugins/clipboard');
  try {
    var device = await nerovo.call('Device', 'getDeviceInfo', []);
    show('device', device.manufacturer + ' ' + device.model);
    show('system', device.platform + ' ' + device.version);
    show('app version', await nerovo.call('AppVersion', 'getVersionNumber', []));
    var copy = document.getElementById('copy');
    copy.disabled = false;
    copy.addEventListener('click', async function () {
      await clipboard.copy(device.model);
      setStatus('Copied "' + device.model + '".');
    });
    setStatus('Ready.');
  } catch (error) {
    setStatus('Failed: ' + (error && error.message ? error.message : error));
  }
});
