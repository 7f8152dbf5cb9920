// Types of the network interface module (plugins/networkinterface.js) and the
// "NetworkInterface" service.
/// <reference path="../nerovo.d.ts" />

declare namespace nerovo {
  interface InterfaceAddress {
    ip: string;
    subnet: string;
  }
  interface ProxyInformation {
    /** "DIRECT", "HTTP", "HTTPS", "SOCKS", ... */
    type: string;
    host: string;
    port: string | number;
  }
  interface Services {
    NetworkInterface: {
      getWiFiIPAddress: Action<[], InterfaceAddress>;
      getCarrierIPAddress: Action<[], InterfaceAddress>;
      getHttpProxyInformation: Action<[url: string], ProxyInformation[]>;
    };
  }
  interface Modules {
    'nerovo/plugins/networkinterface': NetworkInterfaceModule;
  }
  interface NetworkInterfaceModule {
    /** Rejects when the interface has no address. */
    getWiFiIPAddress(): Promise<InterfaceAddress>;
    getCarrierIPAddress(): Promise<InterfaceAddress>;
    /** The proxies for the URL, in order of preference. */
    getHttpProxyInformation(url: string): Promise<ProxyInformation[]>;
  }
}
