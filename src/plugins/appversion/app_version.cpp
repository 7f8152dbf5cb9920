/*
 * Answers each AppVersion action by reading one Info.plist key from the main bundle and sending it
 * back as an OK result. A key that is absent, or a missing main bundle, is sent as JSON null
 * rather than as an error.
 */
#include "plugins/appversion/app_version.h"

#include "bridge/command_delegate.h"
#include "platform/bundle.h"
#include "platform/log.h"

namespace {
std::optional<nlohmann::json> infoValue(const char* key) {
  auto bundle = NROBundle::main();
  // No main bundle is treated the same as a missing key.
  return bundle ? bundle->objectForInfoDictionaryKey(key) : std::nullopt;
}
}  // namespace

void AppVersion::answer(const NROInvokedUrlCommand& command, const std::optional<nlohmann::json>& value) {
  auto result = std::make_shared<NROPluginResult>(static_cast<int32_t>(NROResultStatus::OK),
                                                  value ? *value : nlohmann::json(nullptr));
  if (auto delegate = commandDelegate()) delegate->sendPluginResult(result, command.callbackId());
}

void AppVersion::getAppName(const NROInvokedUrlCommand& command) { answer(command, infoValue("CFBundleDisplayName")); }

void AppVersion::getPackageName(const NROInvokedUrlCommand& command) {
  answer(command, infoValue("CFBundleIdentifier"));
}

void AppVersion::getVersionNumber(const NROInvokedUrlCommand& command) {
  // Example: with only CFBundleVersion "57" in the plist, this lookup is empty, the fallback finds
  // "57", and only the first log line is written.
  auto version = infoValue("CFBundleShortVersionString");
  if (!version) {
    NROLog("CFBundleShortVersionString was nil, attempting CFBundleVersion");
    version = infoValue("CFBundleVersion");
    if (!version) NROLog("CFBundleVersion was also nil, giving up");
  }
  answer(command, version);
}

void AppVersion::getVersionCode(const NROInvokedUrlCommand& command) { answer(command, infoValue("CFBundleVersion")); }
