showcase.panel('Keyboard', async function (panel) {
  var keyboard = nerovo.require('nerovo/plugins/keyboard');
  panel.row('accessory bar hidden', await keyboard.hideFormAccessoryBar());
  panel.row('flag script', JSON.stringify(window.Velyx || null));
  panel.row('on-screen keyboard', 'none on the desktop');
});
