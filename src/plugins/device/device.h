// The "Device" service: what the application runs on. getDeviceInfo answers the record
// {manufacturer, model, platform, version, uuid, nerovo, isVirtual} from the machine's
// facts and a per-installation identifier kept in the user defaults under "NROUUID".
// Main thread.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "bridge/plugin.h"

class NRODevice : public NROPlugin {
 public:
  void getDeviceInfo(const NROInvokedUrlCommand& command);

  nlohmann::json deviceProperties() const;
  // The stored identifier, or a new random upper-case UUID that is stored and written
  // out before it is answered.
  static std::string uniqueAppInstanceIdentifier();
  // A simulator is fixed at build time; this build never is one.
  static bool isVirtual() { return false; }
  static std::string nerovoVersion();

  NRO_PLUGIN_ACTIONS(NRODevice, {"getDeviceInfo", &NRODevice::getDeviceInfo})
};
