// Types of the keyboard module (plugins/keyboard.js) and the "Keyboard" service.
/// <reference path="../nerovo.d.ts" />

declare namespace nerovo {
  interface KeyboardResize {
    /** What the keyboard takes of the height (0 when it is gone). */
    room: number;
    height: number;
    element: HTMLElement | null;
  }
  /** "native" shrinks the web view, "body" the body, "velyx" the app element; "none" nothing. */
  type KeyboardResizeMode = 'native' | 'body' | 'velyx' | 'none';
  interface Services {
    Keyboard: {
      hide: Action<[], void>;
      /** Without an argument, asks only. */
      hideFormAccessoryBar: Action<[hide?: number | boolean], boolean>;
      setResizeMode: Action<[mode: KeyboardResizeMode], void>;
    };
  }
  interface Modules {
    'nerovo/plugins/keyboard': KeyboardModule;
  }
  interface KeyboardModule {
    /** showing and show get the keyboard's height. */
    on(type: 'showing' | 'show', listener: (height: number) => void): void;
    on(type: 'hiding' | 'hide', listener: () => void): void;
    /** With a resize listener the page sizes the element itself. */
    on(type: 'resize', listener: (resize: KeyboardResize) => void): void;
    /** Resolves once sent. */
    hide(): Promise<void>;
    /** Resolves with whether the bar is hidden; without an argument, asks only. */
    hideFormAccessoryBar(hide?: boolean): Promise<boolean>;
    /** Resolves once sent. */
    setResizeMode(mode: KeyboardResizeMode): Promise<void>;
  }
}

interface Window {
  /** What the host calls at each phase of the keyboard (plugins/keyboard.js sets it). */
  Keyboard?: {
    fireOnShowing(height: number): void;
    fireOnShow(height: number): void;
    fireOnHiding(): void;
    fireOnHide(): void;
    fireOnResize(room: number, height: number, element: HTMLElement | null): void;
  };
}
