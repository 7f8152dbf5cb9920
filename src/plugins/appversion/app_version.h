// The "AppVersion" service: the application's name, identifier and versions from the
// bundle's Info.plist. A missing key answers OK with null. Main thread.
#pragma once

#include "bridge/plugin.h"

class AppVersion : public NROPlugin {
 public:
  void getAppName(const NROInvokedUrlCommand& command);
  void getPackageName(const NROInvokedUrlCommand& command);
  // CFBundleShortVersionString, else CFBundleVersion.
  void getVersionNumber(const NROInvokedUrlCommand& command);
  void getVersionCode(const NROInvokedUrlCommand& command);

  NRO_PLUGIN_ACTIONS(AppVersion, {"getAppName", &AppVersion::getAppName},
                     {"getPackageName", &AppVersion::getPackageName},
                     {"getVersionNumber", &AppVersion::getVersionNumber},
                     {"getVersionCode", &AppVersion::getVersionCode})

 private:
  void answer(const NROInvokedUrlCommand& command, const std::optional<nlohmann::json>& value);
};
