/*
 * Gathers machine facts from DMI files, uname, os-release and the locale variables. The first read
 * is cached under one mutex; fixed facts win over the cache, and setting or clearing them drops
 * the cache, so a later facts() reads the machine again.
 */
#include "platform/system_info.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

namespace {

std::mutex gMutex;
std::optional<NROSystemFacts> gFixed;
std::optional<NROSystemFacts> gRead;

// Only the first line is kept, with trailing spaces, CR and LF removed; a file that cannot be
// opened yields an empty string.
std::string readTrimmed(const char* path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string osReleaseValue(const std::string& key) {
  // A key found in /etc/os-release wins; the second file is read only when the first lacks the
  // key.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      // This is a prefix test that includes "=": "VERSION_ID=\"12\"" matches and yields "12" once
      // the matching quotes are stripped, while "VERSION_ID_X=" does not match.
      if (line.rfind(key + "=", 0) != 0) continue;
      std::string v = line.substr(key.size() + 1);
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
      return v;
    }
  }
  return {};
}

}  // namespace

std::string NROSystemInfo::localeIdentifierFromName(const std::string& name) {
  if (name.empty() || name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0) return "en_US_POSIX";
  // "de_DE.UTF-8@euro" is cut at the first '.' or '@', giving "de_DE"; a name with neither comes
  // back whole.
  auto end = name.find_first_of(".@");
  return name.substr(0, end);
}

NROSystemFacts NROSystemInfo::readMachine() {
  NROSystemFacts f;
  struct utsname u {};
  uname(&u);
  f.manufacturer = readTrimmed("/sys/class/dmi/id/sys_vendor");
  f.model = readTrimmed("/sys/class/dmi/id/product_name");
  if (f.model.empty()) f.model = u.machine;
  if (f.manufacturer.empty()) f.manufacturer = u.machine;
  f.platform = "Linux";
  f.systemVersion = osReleaseValue("VERSION_ID");
  if (f.systemVersion.empty()) f.systemVersion = u.release;
  std::string locale;
  // The first non-empty variable wins; when none is set, the empty name maps to "en_US_POSIX".
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* v = std::getenv(var); v && *v) {
      locale = v;
      break;
    }
  }
  f.localeIdentifier = localeIdentifierFromName(locale);
  return f;
}

NROSystemFacts NROSystemInfo::facts() {
  std::lock_guard lock(gMutex);
  if (gFixed) return *gFixed;
  if (!gRead) gRead = readMachine();
  return *gRead;
}

void NROSystemInfo::setFixedFacts(std::optional<NROSystemFacts> facts) {
  std::lock_guard lock(gMutex);
  gFixed = std::move(facts);
  gRead.reset();
}
