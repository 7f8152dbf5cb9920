// Types of the WebKit engine's page helpers (wk-plugin.js).

/** The engine's origin, set right after wk-plugin.js. */
declare var WEBVIEW_SERVER_URL: string | undefined;
declare var VelyxStopScroll: {
  /** Stops a running scroll; the callback runs once it has. */
  stop(callback?: () => void): void;
  fire(): void;
};
declare var Velyx: {
  /** A native absolute path (or its file:// URL) as a URL the page can load. */
  convertFileSrc(url: string): string;
  normalizeURL(url: string): string;
};
