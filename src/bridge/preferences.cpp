/*
 * Keeps preference values in a map under the lower-cased key, so every lookup and write through
 * NROLowercase matches whatever the caller's case, and reads stored values as booleans or numbers.
 * The typed getters look the key up and return the caller's default only when nothing is stored;
 * otherwise they hand the JSON value to boolValue or floatValue. Those accept booleans, numbers
 * and strings and give false or 0 for any other kind. A string is read from its front: white
 * space, an optional sign, then digits, with any trailing text ignored.
 */
#include "bridge/preferences.h"

#include <charconv>
#include <cmath>
#include <limits>

using nlohmann::json;

std::optional<json> NROPreferences::nerovoSettingForKey(std::string_view key) const {
  // The key is lower-cased before the search, so "Flag", "FLAG" and "flag" reach one entry.
  auto it = values_.find(NROLowercase(key));
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void NROPreferences::setNerovoSetting(json value, std::string_view key) {
  // A later write under any spelling of the key replaces the earlier value.
  values_[NROLowercase(key)] = std::move(value);
}

namespace {
// The same six characters std::isspace accepts in the C locale, without depending on the current
// locale.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
}  // namespace

bool NROPreferences::boolValue(const json& v) {
  if (v.is_boolean()) return v.get<bool>();
  // Any non-zero number is true, so 0.5 reads true.
  if (v.is_number()) return v.get<double>() != 0;
  // Null, arrays and objects read false.
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  size_t i = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  // The sign is skipped and so are leading zeros, so "-0" and "000" run off the end and read
  // false, while "01" stops at '1'.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && s[i] == '0') ++i;
  if (i >= s.size()) return false;
  char c = s[i];
  // Only the first significant character decides: "yes", "True" and "7" read true; "no", "false"
  // and "0x1" (stopped at 'x') read false.
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

float NROPreferences::floatValue(const json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0f : 0.0f;
  if (v.is_number()) {
    // Beyond single precision is no number at all: 0, never an infinity that a later
    // conversion to an integer (a port, a size) could not survive.
    double d = v.get<double>();
    // For example 1e39 exceeds the float maximum and yields 0, while -3.4e38 is kept.
    return std::isfinite(d) && std::fabs(d) <= std::numeric_limits<float>::max() ? static_cast<float>(d) : 0.0f;
  }
  if (!v.is_string()) return 0;
  const std::string& s = v.get_ref<const std::string&>();
  size_t i = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  bool negative = false;
  // Parsing resumes after the sign, so from_chars, which rejects a leading '+', only sees digits;
  // the sign is applied at the end.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // Only a plain decimal number counts: no hexadecimal, infinity or NaN spellings.
  size_t start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  size_t intDigits = i - start;
  size_t fracDigits = 0;
  if (i < s.size() && s[i] == '.') {
    size_t f = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    fracDigits = i - f;
  }
  // At least one digit is needed on either side of the point: ".5" and "5." pass, "." and "+" read
  // 0.
  if (intDigits + fracDigits == 0) return 0;
  size_t end = i;
  // The exponent joins the number only when digits follow it: "1e2" reads 100, while "1e" stops
  // before the 'e' and reads 1.
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t e = i + 1;
    if (e < s.size() && (s[e] == '+' || s[e] == '-')) ++e;
    size_t d = e;
    while (e < s.size() && s[e] >= '0' && s[e] <= '9') ++e;
    if (e > d) end = e;
  }
  float value = 0;
  // The range [start, end) already holds a validated decimal, so trailing text such as "px" never
  // reaches from_chars.
  auto parsed = std::from_chars(s.data() + start, s.data() + end, value, std::chars_format::general);
  // Out-of-range text such as "1e39" or "1e-50" makes from_chars fail, and that reads 0 as well.
  if (parsed.ec != std::errc() || !std::isfinite(value)) return 0;
  return negative ? -value : value;
}

bool NROPreferences::nerovoBoolSettingForKey(std::string_view key, bool defaultValue) const {
  auto v = nerovoSettingForKey(key);
  // Any stored value wins over the default, even one that reads false.
  return v ? boolValue(*v) : defaultValue;
}

double NROPreferences::nerovoFloatSettingForKey(std::string_view key, double defaultValue) const {
  auto v = nerovoSettingForKey(key);
  // The float reading is widened, so "0.1" gives the double nearest to 0.1f, not 0.1.
  return v ? static_cast<double>(floatValue(*v)) : defaultValue;
}
