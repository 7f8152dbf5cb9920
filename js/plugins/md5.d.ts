// Types of the MD5 module (plugins/md5.js) and the "md5chksum" service.
/// <reference path="../nerovo.d.ts" />

declare namespace nerovo {
  interface Services {
    md5chksum: {
      file: Action<[url: string], string>;
    };
  }
  interface Modules {
    'nerovo/plugins/md5': Md5Module;
  }
  interface Md5Module {
    /**
     * The MD5 digest of a file (an nrofile: URL, or a file: URL inside the app's container or
     * bundle) as 32 lower-case hex digits; rejects with a message naming the URL and why.
     */
    file(url: string): Promise<string>;
  }
}
