// Types of the splash screen module (plugins/splashscreen.js) and the "SplashScreen" service.
/// <reference path="../nerovo.d.ts" />

declare namespace nerovo {
  interface Services {
    SplashScreen: {
      show: Action<[], void>;
      hide: Action<[], void>;
    };
  }
  interface Modules {
    'nerovo/plugins/splashscreen': SplashScreenModule;
  }
  /** The host answers neither action: each resolves once sent. */
  interface SplashScreenModule {
    show(): Promise<void>;
    hide(): Promise<void>;
  }
}
