// Types of the app version module (plugins/appversion.js) and the "AppVersion" service.
/// <reference path="../nerovo.d.ts" />

declare namespace nerovo {
  /** A value of Info.plist: text as a rule, null when the key is missing. */
  type InfoValue = string | number | boolean | null;
  interface Services {
    AppVersion: {
      getAppName: Action<[], InfoValue>;
      getPackageName: Action<[], InfoValue>;
      getVersionNumber: Action<[], InfoValue>;
      getVersionCode: Action<[], InfoValue>;
    };
  }
  interface Modules {
    'nerovo/plugins/appversion': AppVersionModule;
  }
  interface AppVersionModule {
    /** CFBundleDisplayName. */
    getAppName(): Promise<InfoValue>;
    /** CFBundleIdentifier. */
    getPackageName(): Promise<InfoValue>;
    /** CFBundleShortVersionString, else CFBundleVersion. */
    getVersionNumber(): Promise<InfoValue>;
    /** CFBundleVersion. */
    getVersionCode(): Promise<InfoValue>;
  }
}
