// Types of the page runtime (nerovo.js): the global `nerovo`, its bridge and its modules.
// A page script, not a module: list it (and plugins/<name>.d.ts of the modules a page
// loads) in a jsconfig.json or tsconfig.json "files", or reference it with
// /// <reference path="…/nerovo.d.ts" />.
//
// Each plug-in module's file adds its service's actions to nerovo.Services (argument list
// and answer) and its module to nerovo.Modules, so that nerovo.call and nerovo.require are
// checked against what the host's plug-ins read.

declare namespace nerovo {
  /** The statuses a host answers with: 0 no result and 1 OK are successes, the rest failures. */
  type Status = 0 | 1 | 2 | 3 | 4 | 5 | 6 | 7 | 8 | 9;

  /**
   * How every promise of the runtime and of the plug-in modules rejects, whatever form the
   * service answered in.
   */
  interface ServiceError extends Error {
    /**
     * The service's code: the number it answered (a bare code such as a file error, or the
     * "code" of a {code, message} answer), else a name: "ERROR" for a text or an empty
     * answer, "SERVICE_NOT_FOUND" or "ACTION_NOT_FOUND" when the host has no such service
     * or action (the call never left the page).
     */
    code: number | string;
    /** The service's message, or the name of its bare code. */
    message: string;
    service: string;
    action: string;
    /** The service's own answer, as it came (undefined when the call never left the page). */
    answer?: unknown;
  }

  /** One action: the argument list the plug-in reads and the answer it resolves with. */
  interface Action<Args extends unknown[], Answer> {
    args: Args;
    answer: Answer;
  }

  /**
   * Services by the name config.xml maps, each a table of its actions. Plug-in modules'
   * declarations add theirs; a page's own plug-in may too.
   */
  interface Services {}

  /** The modules nerovo.require knows, by id; plug-in modules' declarations add theirs. */
  interface Modules {
    'nerovo/exec': Exec;
    'nerovo/base64': Base64;
    'nerovo/error': ErrorModule;
  }

  type ServiceName = keyof Services & string;
  /** The actions of a known service, or any text for a service this file does not know. */
  type ActionName<S extends string> = S extends ServiceName ? keyof Services[S] & string : string;
  type ActionOf<S extends string, A extends string> = S extends ServiceName
    ? A extends keyof Services[S]
      ? Services[S][A]
      : never
    : never;
  /** The argument list of service.action (any list for an unknown service). */
  type Args<S extends string, A extends string> = S extends ServiceName
    ? ActionOf<S, A> extends Action<infer L, unknown>
      ? L
      : never
    : unknown[];
  /** What service.action resolves with (any for an unknown service). */
  type Answer<S extends string, A extends string> = S extends ServiceName
    ? ActionOf<S, A> extends Action<unknown[], infer R>
      ? R
      : never
    : any;
  /** The arguments after service and action: optional when the action takes none. */
  type ArgsParameter<S extends string, A extends string> = [] extends Args<S, A>
    ? [args?: Args<S, A> | null]
    : [args: Args<S, A>];

  type SuccessCallback = (...message: any[]) => void;
  type FailureCallback = (message: any) => void;

  /** exec(success, fail, service, action, args): the callback form of the bridge. */
  interface ExecFunction {
    <S extends string, A extends ActionName<S>>(
      success: SuccessCallback | null | undefined,
      fail: FailureCallback | null | undefined,
      service: S,
      action: A,
      ...args: ArgsParameter<S, A> | [args: IArguments]
    ): void;
  }

  /** The module "nerovo/exec": exec and the entry points the host calls. */
  interface Exec extends ExecFunction {
    /** The host's answer to a callback; returns the commands the page queued meanwhile. */
    nativeCallback(callbackId: string, status: number, message: unknown, keepCallback: number | boolean): string;
    nativeEvalAndFetch(fn: () => void): string;
    /** The JSON text of the commands waiting to be fetched, or "". */
    nativeFetchMessages(): string;
    /** Off, every command is posted at once instead of with the others of its task. */
    setBatching(on: boolean): void;
    hasCallback(callbackId: string): boolean;
  }

  interface Base64 {
    fromBytes(bytes: Uint8Array): string;
    toArrayBuffer(text: string): ArrayBuffer;
  }

  /** The module "nerovo/error": the one conversion of failure answers into ServiceErrors. */
  interface ErrorModule {
    fromAnswer(answer: unknown, service: string, action: string): ServiceError;
    /** Names of a service's bare codes, used as the message of such a failure. */
    setCodeNames(service: string, names: object): void;
  }

  type Require = {
    <K extends keyof Modules>(id: K): Modules[K];
    (id: string): unknown;
  };

  interface ModuleRecord<T> {
    id: string;
    exports: T;
  }

  interface Runtime {
    readonly version: string;
    readonly platformId: 'linux';
    /** The folder nerovo.js was loaded from, as the page named it ("" beside the page). */
    readonly pathPrefix: string | null;
    /** exec(success, fail, service, action, args): the callback form. */
    exec: ExecFunction;
    /**
     * The action as a promise: resolves with the answer; rejects with a ServiceError, at once
     * when the host has no such service or action.
     */
    call<S extends string, A extends ActionName<S>>(
      service: S,
      action: A,
      ...args: ArgsParameter<S, A>
    ): Promise<Answer<S, A>>;
    /** For actions the host never answers: resolves once sent, rejects like call. */
    send<S extends string, A extends ActionName<S>>(service: S, action: A, ...args: ArgsParameter<S, A>): Promise<void>;
    require: Require;
    /** Defines a module; a known id's factory gets exports of that module's type. */
    define<K extends keyof Modules>(
      id: K,
      factory: (require: Require, exports: Modules[K], module: ModuleRecord<Modules[K]>) => void,
    ): void;
    define(id: string, factory: (require: Require, exports: any, module: ModuleRecord<any>) => void): void;
    fireDocumentEvent(type: string, data?: object | null, bNoDetach?: boolean): void;
    fireWindowEvent(type: string, data?: object | null): void;
  }
}

/** The page runtime. */
declare var nerovo: nerovo.Runtime;

/** The document events the host fires. deviceready is sticky: a later listener is called at once. */
interface DocumentEventMap {
  deviceready: Event;
  pause: Event;
  resume: Event;
  resign: Event;
  active: Event;
}

interface Window {
  /** Called with a URL handed to the app (nerovo run --open-url, a URL scheme) when the page defines it. */
  handleOpenURL?: (url: string) => void;
}
