// The preference dictionary: keys compared without regard to case (stored lower-cased),
// values as read from config.xml (strings) or set by code. Not synchronised: the host
// fills it on the main thread before plug-ins read it.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ascii.h"

class NROPreferences {
 public:
  // The value stored under the lower-cased key, or nothing.
  std::optional<nlohmann::json> nerovoSettingForKey(std::string_view key) const;
  // The default when absent; otherwise a string reads true when, after leading white space,
  // an optional sign and leading zeros, the next character is Y, y, T, t or 1-9; a number
  // reads true when non-zero; a boolean as itself.
  bool nerovoBoolSettingForKey(std::string_view key, bool defaultValue) const;
  // The default when absent; otherwise the value as a single-precision number (a string's
  // leading decimal number after white space, or 0), widened to double. A number beyond
  // single precision reads 0, so the result is always finite.
  double nerovoFloatSettingForKey(std::string_view key, double defaultValue) const;
  void setNerovoSetting(nlohmann::json value, std::string_view key);

  // The stored pairs, keys lower-cased.
  const std::map<std::string, nlohmann::json>& all() const { return values_; }
  size_t size() const { return values_.size(); }

  // The boolean and number readings on their own, for values read elsewhere.
  static bool boolValue(const nlohmann::json& value);
  static float floatValue(const nlohmann::json& value);

 private:
  std::map<std::string, nlohmann::json> values_;
};
