// Types of the clipboard module (plugins/clipboard.js) and the "Clipboard" service.
/// <reference path="../nerovo.d.ts" />

declare namespace nerovo {
  interface Services {
    Clipboard: {
      copy: Action<[text: string], string>;
      paste: Action<[], string | null>;
      clear: Action<[], boolean>;
    };
  }
  interface Modules {
    'nerovo/plugins/clipboard': ClipboardModule;
  }
  /** The clipboard's text; the host runs the actions in the order they were called. */
  interface ClipboardModule {
    /** Resolves with the text copied. */
    copy(text: string): Promise<string>;
    /** Resolves with the clipboard's text, null when it holds none. */
    paste(): Promise<string | null>;
    /** Resolves with true. */
    clear(): Promise<boolean>;
  }
}
