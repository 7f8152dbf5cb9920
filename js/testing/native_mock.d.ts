// Types of the stand-in for Nerovo's native side in Node unit tests (native_mock.js).

/** The statuses a host answers with. */
export declare const Status: Readonly<{ NO_RESULT: 0; OK: 1; ERROR: 9 }>;

/** One exec or call the page made, as native would have received it. */
export declare class NativeCall {
  readonly callbackId: string;
  readonly service: string;
  readonly action: string;
  readonly args: unknown[];
  /** Whether the page still waits for an answer. */
  readonly pending: boolean;
  /** Answers with success; keep leaves the callback for more answers. */
  succeed(message?: unknown, options?: { keep?: boolean }): void;
  /** Answers with an error (status 9 unless given). */
  fail(message?: unknown, options?: { keep?: boolean; status?: number }): void;
  answer(status: number, message?: unknown, options?: { keep?: boolean }): void;
  toJSON(): [string, string, unknown[]];
}

export type Responder = (action: string, args: unknown[], call: NativeCall) => unknown | Promise<unknown>;

export interface NativeMock {
  /** The page's window, with window.nerovo once the runtime has run. */
  readonly window: EventTarget & { nerovo: any; [key: string]: any };
  readonly document: EventTarget & { readyState: string; [key: string]: any };
  /** Every call the page made, in order. */
  readonly calls: NativeCall[];
  readonly Status: typeof Status;
  /** Runs a script as the page would. */
  run(source: string): void;
  /** Runs a file of the runtime folder ("plugins/md5.js") or an absolute path. */
  load(file: string): void;
  /** The next call not yet taken, of the service (and action) when given. */
  nextCall(service?: string, action?: string): Promise<NativeCall>;
  /** Answers every later call of the service. */
  respond(service: string, responder: Responder): NativeMock;
  /** Ends the page's loading; resolves once deviceready has fired. */
  ready(): Promise<void>;
}

export declare function mockNative(options?: { runtime?: string; origin?: string }): NativeMock;
