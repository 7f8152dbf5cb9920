// The page's half of the end-to-end tests: every step reports to the E2E plug-in, and the
// native test checks the reports.
document.addEventListener('deviceready', function () {
  var exec = nerovo.require('nerovo/exec');
  function report(name, value) { exec(null, null, 'E2E', 'report', [name, value]); }

  document.getElementById('state').textContent = 'ready';
  report('origin', location.origin);
  report('cookieHidden', document.cookie.indexOf('nerovo_site') < 0);

  exec(function (message) {
    report('echo', message);
    // Queued while native is evaluating this callback: it must come back as the
    // evaluation's value.
    exec(function (m) { report('queuedInCallback', m); }, null, 'E2E', 'echo', ['from-callback']);
  }, function (e) { report('echoFailed', e); }, 'E2E', 'echo', ['ping']);

  exec(function (message) { report('echoLater', message); }, null, 'E2E', 'echoLater', ['bg']);

  document.addEventListener('pause', function () { report('pause', true); });
  document.addEventListener('resume', function () { report('resume', true); });

  window.runAlert = function () {
    alert('hello');
    report('alertDone', true);
  };
  report('ready', location.pathname);
});
