// Each panel exercises one native service once the device is ready and shows what it got.
// A panel is an async function of its <section>; it resolves when its service answered and
// throws (or rejects) with what went wrong, which the panel then shows instead.
/**
 * @typedef {{ row: (name: string, value: unknown) => void, element: HTMLElement }} Panel
 */
var showcase = (function () {
  var panels = [];
  var pending = 0;

  function row(section, name, value) {
    var list = section.querySelector('dl');
    var dt = document.createElement('dt');
    dt.textContent = name;
    var dd = document.createElement('dd');
    dd.textContent = typeof value === 'string' ? value : JSON.stringify(value);
    list.append(dt, dd);
  }

  function run(title, body) {
    var section = document.createElement('section');
    section.dataset.state = 'running';
    var heading = document.createElement('h2');
    heading.textContent = title;
    section.append(heading, document.createElement('dl'));
    document.getElementById('panels').append(section);
    pending++;
    Promise.resolve()
      .then(function () {
        return body({ row: row.bind(null, section), element: section });
      })
      .then(
        function () {
          section.dataset.state = 'ok';
        },
        function (error) {
          section.dataset.state = 'failed';
          row(section, 'error', error && error.message ? error.message : error);
        })
      .then(function () {
        if (--pending === 0) {
          document.getElementById('status').textContent = 'Every panel has answered.';
          document.body.dataset.done = 'true';
        }
      });
  }

  document.addEventListener('deviceready', function () {
    document.getElementById('status').textContent = 'Ready; asking the services…';
    panels.forEach(function (p) {
      run(p[0], p[1]);
    });
  });
  return {
    /**
     * @param {string} title
     * @param {(panel: Panel) => Promise<void>} body
     */
    panel: function (title, body) {
      panels.push([title, body]);
    },
  };
})();

// A link of the app's own scheme (showcase://...), whether it started the app or was opened
// while the app runs, reaches the page here: shown under the title, and on the console.
window.handleOpenURL = function (url) {
  document.getElementById('opened').textContent = 'Opened ' + url;
  console.log('opened ' + url);
};
