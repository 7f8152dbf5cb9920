// Types of the UDP module (plugins/dgram.js) and the "Dgram" service.
/// <reference path="../nerovo.d.ts" />

declare namespace nerovo {
  /** Bytes, or the same as hexadecimal text. */
  type DgramPayload = Uint8Array | ArrayBuffer | number[] | string;
  interface DgramMessage {
    socketId: number;
    data: Uint8Array;
    /** The payload as hexadecimal text. */
    hex: string;
    host: string;
    port: number;
  }
  interface DgramOptions {
    /** 0 (the default) for any free port. */
    port?: number;
    multicast?: boolean;
    broadcast?: boolean;
  }
  interface Services {
    Dgram: {
      create: Action<[socketId: number, multicast: boolean, broadcast: boolean, port: number], null>;
      bind: Action<[socketId: number], null>;
      joinGroup: Action<[socketId: number, group: string], null>;
      leaveGroup: Action<[socketId: number, group: string], null>;
      /** payload: hexadecimal text; answers it. */
      send: Action<[socketId: number, payload: string, host: string, port: number], string>;
      close: Action<[socketId: number], null>;
    };
  }
  interface Modules {
    'nerovo/plugins/dgram': DgramModule;
    /** Where the host delivers datagrams. */
    'nerovo-plugin-dgram.dgram': { _onMessage(socketId: number, hex: string, host: string, port: number): void };
  }
  /** UDP sockets, by identifiers the page chooses. */
  interface DgramModule {
    create(socketId: number, options?: DgramOptions): Promise<null>;
    bind(socketId: number): Promise<null>;
    joinGroup(socketId: number, group: string): Promise<null>;
    leaveGroup(socketId: number, group: string): Promise<null>;
    /** Resolves with the payload sent, as hexadecimal text. */
    send(socketId: number, payload: DgramPayload, host: string, port: number): Promise<string>;
    close(socketId: number): Promise<null>;
    addMessageListener(socketId: number, listener: (message: DgramMessage) => void): void;
    removeMessageListener(socketId: number, listener: (message: DgramMessage) => void): void;
    toHex(bytes: DgramPayload): string;
    fromHex(text: string): Uint8Array;
  }
}
