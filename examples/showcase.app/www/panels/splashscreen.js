showcase.panel('Splash screen', async function (panel) {
  var splash = nerovo.require('nerovo/plugins/splashscreen');
  var pause = function (ms) {
    return new Promise(function (resolve) {
      setTimeout(resolve, ms);
    });
  };
  panel.row('at launch', 'Default.png until the page loaded');
  await splash.show();
  await pause(500);
  await splash.hide();
  await pause(700);  // the fade (300 ms) is over well before the panel reports
  panel.row('show, then hide', 'shown again for 0.5 s, then faded out');
});
