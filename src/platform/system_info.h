// Facts about the machine the host runs on: hardware vendor and product (DMI, or the
// machine architecture where DMI is absent), the OS name and version (/etc/os-release) and
// the current locale. Tests and the headless backend may fix them. Any thread.
#pragma once

#include <optional>
#include <string>

struct NROSystemFacts {
  std::string manufacturer;
  std::string model;
  std::string platform;          // "Linux"
  std::string systemVersion;     // VERSION_ID of os-release, else the kernel release
  std::string localeIdentifier;  // "en_US" from the locale environment, "en_US_POSIX" for C
};

class NROSystemInfo {
 public:
  // The facts, read once (or the fixed ones when set).
  static NROSystemFacts facts();
  // Fixes the facts (nothing: read the machine again).
  static void setFixedFacts(std::optional<NROSystemFacts> facts);
  // Reads the machine, ignoring fixed facts. Exposed for tests of the readers.
  static NROSystemFacts readMachine();
  // The identifier of a locale name such as "de_DE.UTF-8@euro" ("de_DE").
  static std::string localeIdentifierFromName(const std::string& name);
};
