// Types of the device module (plugins/device.js) and the "Device" service.
/// <reference path="../nerovo.d.ts" />

declare namespace nerovo {
  interface DeviceInfo {
    manufacturer: string;
    model: string;
    /** "Linux". */
    platform: string;
    /** The system's version. */
    version: string;
    /** An identifier kept for this installation of the app. */
    uuid: string;
    /** Nerovo's version. */
    nerovo: string;
    isVirtual: boolean;
  }
  interface Services {
    Device: {
      getDeviceInfo: Action<[], DeviceInfo>;
    };
  }
  interface Modules {
    'nerovo/plugins/device': DeviceModule;
  }
  interface DeviceModule {
    getDeviceInfo(): Promise<DeviceInfo>;
  }
}
