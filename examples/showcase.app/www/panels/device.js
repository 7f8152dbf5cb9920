showcase.panel('Device and app', async function (panel) {
  var info = await nerovo.call('Device', 'getDeviceInfo', []);
  ['manufacturer', 'model', 'platform', 'version', 'isVirtual'].forEach(function (key) {
    panel.row(key, info[key]);
  });
  panel.row('app version', await nerovo.call('AppVersion', 'getVersionNumber', []));
  panel.row('app name', await nerovo.call('AppVersion', 'getAppName', []));
});
