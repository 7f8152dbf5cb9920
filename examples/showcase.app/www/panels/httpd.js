showcase.panel('LAN file server', async function (panel) {
  var httpd = nerovo.require('nerovo/plugins/httpd');
  var url = await httpd.startServer({ port: 0, localhost_only: true });
  panel.row('serving', await httpd.getLocalPath());
  panel.row('URL', url);
  panel.row('URL again', await httpd.getURL());
  await httpd.stopServer();
  panel.row('after stop', (await httpd.getURL()) || '(no URL)');
});
