// Types of the LAN file server module (plugins/httpd.js) and the "Httpd" service.
/// <reference path="../nerovo.d.ts" />

declare namespace nerovo {
  interface HttpdOptions {
    /** The folder served: absolute, or relative to the bundle's www/; inside the app's container or bundle. */
    www_root?: string;
    /** 0 for any free port. */
    port?: number;
    /** Only 127.0.0.1 instead of every address. */
    localhost_only?: boolean;
  }
  interface Services {
    Httpd: {
      startServer: Action<[options: HttpdOptions], string>;
      stopServer: Action<[], null>;
      getURL: Action<[], string>;
      getLocalPath: Action<[], string>;
    };
  }
  interface Modules {
    'nerovo/plugins/httpd': HttpdModule;
  }
  interface HttpdModule {
    /** Starts serving; resolves with the server's URL. Options left out keep those of the previous start. */
    startServer(options?: HttpdOptions): Promise<string>;
    stopServer(): Promise<null>;
    /** The URL while serving, else "". */
    getURL(): Promise<string>;
    getLocalPath(): Promise<string>;
  }
}
