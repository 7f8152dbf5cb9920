showcase.panel('Device and app', async function (panel) {
  var info = await nerovo.call('Device', 'getDeviceInfo', []);
  ['manufacturer', 'model', 'platform', 'version', 'isVirtual'].forEach(function (key) {
    panel.row(key, info[key]);
  });
  panel.row('app version', await nerovo.call('AppVersion', 'getVersionNumber', []));
  panel.row('app name', await nerovo.call('AppVersion', 'getAppName', []));
  // Asks the service again on a click (the WebDriver test clicks it).
  var again = document.createElement('button');
  again.id = 'device-again';
  again.textContent = 'Ask again';
  var answer = document.createElement('output');
  answer.id = 'device-answer';
  again.addEventListener('click', async function () {
    var fresh = await nerovo.call('Device', 'getDeviceInfo', []);
    answer.textContent = fresh.platform + ' ' + fresh.model;
  });
  panel.element.append(again, answer);
});
