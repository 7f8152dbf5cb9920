/*
 * Builds the Device record from the machine's system facts, the build's own version constant, a
 * fixed isVirtual of false and a per-installation identifier. The identifier is read from the
 * standard user defaults; only when it is absent is a random UUID made, upper-cased, stored, and
 * flushed to disk before it is returned. getDeviceInfo sends the record as one OK result.
 */
#include "plugins/device/device.h"

#include <fmt/format.h>

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <cctype>

#include "bridge/command_delegate.h"
#include "platform/nerovo_version.h"
#include "platform/system_info.h"
#include "platform/user_defaults.h"

namespace {
constexpr const char* kUUIDKey = "NROUUID";
}

std::string NRODevice::nerovoVersion() { return std::string(kNerovoVersion); }

std::string NRODevice::uniqueAppInstanceIdentifier() {
  auto defaults = NROUserDefaults::standard();
  // A stored value is returned unchanged, whatever its form.
  if (auto stored = defaults->stringForKey(kUUIDKey)) return *stored;
  // No per-vendor device identifier exists on this platform, so a random one stands in.
  boost::uuids::random_generator generate;
  std::string text = boost::uuids::to_string(generate());
  // The cast to unsigned char keeps std::toupper defined for any byte. Only the hex letters
  // change, so the 36-character hyphenated form stays as it was.
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  defaults->setObject(kUUIDKey, text);
  // The flush puts the identifier on disk before it is answered, so a later launch reads the same
  // value back.
  defaults->synchronize();
  return text;
}

nlohmann::json NRODevice::deviceProperties() const {
  NROSystemFacts facts = NROSystemInfo::facts();
  return {
      {"manufacturer", facts.manufacturer},
      {"model", facts.model},
      {"platform", facts.platform},
      {"version", facts.systemVersion},
      {"uuid", uniqueAppInstanceIdentifier()},
      {"nerovo", nerovoVersion()},
      {"isVirtual", isVirtual()},
  };
}

void NRODevice::getDeviceInfo(const NROInvokedUrlCommand& command) {
  auto result = NROPluginResult::resultWithStatusAsDictionary(NROResultStatus::OK, deviceProperties());
  if (auto delegate = commandDelegate()) delegate->sendPluginResult(result, command.callbackId());
}
