// Types of the status bar module (plugins/statusbar.js) and the "StatusBar" service.
/// <reference path="../nerovo.d.ts" />

declare namespace nerovo {
  interface Services {
    StatusBar: {
      /** The event channel: answers the visibility, then {type: "tap"} per tap, keeping the callback. */
      _ready: Action<[], boolean | { type: 'tap' }>;
      overlaysWebView: Action<[overlay: boolean], void>;
      styleDefault: Action<[], void>;
      styleLightContent: Action<[], void>;
      styleBlackTranslucent: Action<[], void>;
      styleBlackOpaque: Action<[], void>;
      /** A colour name: "black", "white", "red", ... */
      backgroundColorByName: Action<[name: string], void>;
      /** "#RGB" or "#RRGGBB". */
      backgroundColorByHexString: Action<[hex: string], void>;
      hide: Action<[], void>;
      show: Action<[], void>;
    };
  }
  interface Modules {
    'nerovo/plugins/statusbar': StatusBarModule;
  }
  /** The actions resolve once sent (the host answers none). */
  interface StatusBarModule {
    /** Taps on the strip, and its visibility; the channel opens with the first listener. */
    on(type: 'tap', listener: () => void): void;
    on(type: 'visibility', listener: (visible: boolean) => void): void;
    off(type: 'tap' | 'visibility', listener: (...args: any[]) => void): void;
    /** The visibility last reported; null before the channel has answered. */
    isVisible(): boolean | null;
    /** Opens the channel without a listener. */
    ready(): void;
    overlaysWebView(overlay: boolean): Promise<void>;
    styleDefault(): Promise<void>;
    styleLightContent(): Promise<void>;
    styleBlackTranslucent(): Promise<void>;
    styleBlackOpaque(): Promise<void>;
    backgroundColorByName(name: string): Promise<void>;
    backgroundColorByHexString(hex: string): Promise<void>;
    hide(): Promise<void>;
    show(): Promise<void>;
  }
}
