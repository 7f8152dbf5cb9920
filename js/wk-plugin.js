// Page helpers of the WebKit engine: stopping a running scroll, and turning a native file
// path into the URL under which the engine serves it. The engine appends the line that sets
// window.WEBVIEW_SERVER_URL (its origin) right after this script.
(function () {
  'use strict';

  var pendingStops = [];

  window.VelyxStopScroll = {
    // Asks native to stop any scroll in progress; callback runs once it has.
    stop: function (callback) {
      if (typeof callback === 'function') pendingStops.push(callback);
      window.webkit.messageHandlers.stopScroll.postMessage(true);
    },
    // Called by native after stopping.
    fire: function () {
      var callbacks = pendingStops;
      pendingStops = [];
      callbacks.forEach(function (callback) {
        callback();
      });
    },
  };

  function serverURL() {
    return window.WEBVIEW_SERVER_URL || window.location.origin;
  }

  // A native absolute path (or a file:// URL of one) as a URL the page can load: below
  // "/_file_" of the local server, or, when the app is served by the custom scheme, as a
  // "velyx-asset" URL, which that scheme's handler serves by absolute path. Anything else
  // comes back unchanged.
  function convertFileSrc(url) {
    if (typeof url !== 'string') return url;
    var path = url;
    if (/^file:\/\//i.test(path)) path = path.replace(/^file:\/\/[^/]*/i, '');
    if (path.charAt(0) !== '/') return url;
    var origin = serverURL();
    if (/^velyx:/i.test(origin)) return origin.replace(/^velyx:/i, 'velyx-asset:') + path;
    return origin + '/_file_' + path;
  }

  window.Velyx = window.Velyx || {};
  window.Velyx.convertFileSrc = convertFileSrc;
  window.Velyx.normalizeURL = convertFileSrc;
})();
