showcase.panel('Status bar', async function (panel) {
  var statusBar = nerovo.require('nerovo/plugins/statusbar');
  var visible = await new Promise(function (resolve) {
    statusBar.on('visibility', resolve);
  });
  panel.row('visible', visible);
  statusBar.on('tap', function () {
    panel.row('tap', new Date().toLocaleTimeString());
  });
  await statusBar.overlaysWebView(false);
  await statusBar.backgroundColorByHexString('#3366CC');
  await statusBar.styleLightContent();
  panel.row('strip', '#3366CC, web view below it (click the strip to tap)');
});
