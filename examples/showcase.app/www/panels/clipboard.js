showcase.panel('Clipboard', async function (panel) {
  var clipboard = nerovo.require('nerovo/plugins/clipboard');
  var text = 'Nerovo ' + new Date().toISOString().slice(0, 10);
  panel.row('copy', await clipboard.copy(text));
  panel.row('paste', await clipboard.paste());
  panel.row('clear', await clipboard.clear());
  panel.row('paste after clear', String(await clipboard.paste()));
});
