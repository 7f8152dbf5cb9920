showcase.panel('Device and app', async function (panel) {
  var device = nerovo.require('nerovo/plugins/device');
  var appVersion = nerovo.require('nerovo/plugins/appversion');
  var info = await device.getDeviceInfo();
  ['manufacturer', 'model', 'platform', 'version', 'isVirtual'].forEach(function (key) {
    panel.row(key, info[key]);
  });
  panel.row('app version', await appVersion.getVersionNumber());
  panel.row('app name', await appVersion.getAppName());
  // Asks the service again on a click (the WebDriver test clicks it).
  var again = document.createElement('button');
  again.id = 'device-again';
  again.textContent = 'Ask again';
  var answer = document.createElement('output');
  answer.id = 'device-answer';
  again.addEventListener('click', async function () {
    var fresh = await device.getDeviceInfo();
    answer.textContent = fresh.platform + ' ' + fresh.model;
  });
  panel.element.append(again, answer);
});
