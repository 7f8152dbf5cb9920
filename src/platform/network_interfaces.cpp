/*
 * Lists the machine's interface addresses through getifaddrs and maps the logical names en0 and
 * pdp_ip0 to a real interface. Reading goes through a Source: a list function plus a sysfs net
 * folder and a route table path, installed process-wide under a mutex. ScopedSource swaps one in
 * for its lifetime and restores the previous one afterwards, so tests can supply fake interfaces
 * and folders. resolveName keeps a name that exists in the folder or the list. Otherwise it picks
 * the first wwan device for pdp_ip0; for en0 it picks the first wireless device, else the
 * interface of the IPv4 default route.
 */
#include "platform/network_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

namespace {

std::mutex& sourceMutex() {
  static std::mutex m;
  return m;
}

NRONetworkInterfaces::Source& installed() {
  // Only the list function is given here; it reads the live system.
  static NRONetworkInterfaces::Source source{[] { return NRONetworkInterfaces::systemList(); }};
  return source;
}

std::string numericText(const sockaddr* address) {
  if (!address) return {};
  // INET6_ADDRSTRLEN fits the longest text of either family. Any other address family gives empty
  // text.
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    if (!inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof(text))) return {};
  } else if (address->sa_family == AF_INET6) {
    if (!inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof(text))) {
      return {};
    }
  } else {
    return {};
  }
  return text;
}

// The DEVTYPE line of an interface's uevent file ("wlan", "wwan"), or empty.
std::string deviceType(const std::filesystem::path& interface) {
  std::ifstream in(interface / "uevent");
  std::string line;
  while (std::getline(in, line)) {
    // "DEVTYPE=wlan" gives "wlan"; the first such line wins.
    if (line.starts_with("DEVTYPE=")) return line.substr(8);
  }
  return {};
}

std::vector<std::string> sysfsInterfaces(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // A missing folder yields no names instead of throwing. Sorting makes "first of type" pick the
  // same interface on every call.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string firstOfType(const std::string& folder, std::string_view type) {
  for (const auto& name : sysfsInterfaces(folder)) {
    std::filesystem::path path = std::filesystem::path(folder) / name;
    std::error_code ec;
    // A wireless or phy80211 entry marks a wireless device even without a DEVTYPE line. For wlan
    // either sign counts; other types need DEVTYPE to match exactly.
    bool wireless = std::filesystem::exists(path / "wireless", ec) || std::filesystem::exists(path / "phy80211", ec);
    std::string devtype = deviceType(path);
    if (type == "wlan" ? (wireless || devtype == "wlan") : devtype == type) return name;
  }
  return {};
}

// The interface of the first default route that is up, from the kernel's IPv4 route table.
std::string defaultRouteInterface(const std::string& routeTable) {
  std::ifstream in(routeTable);
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway, flags;
    if (!(fields >> name >> destination >> gateway >> flags)) continue;
    // Flags are hexadecimal: "0003" has the RTF_UP bit set. Destination "00000000" is the default
    // route.
    unsigned long value = std::strtoul(flags.c_str(), nullptr, 16);
    if (destination == "00000000" && (value & RTF_UP)) return name;
  }
  return {};
}

}  // namespace

std::optional<std::vector<NROInterfaceAddress>> NRONetworkInterfaces::systemList() {
  ifaddrs* head = nullptr;
  // A failed call gives nullopt, which callers can tell apart from an empty list.
  if (getifaddrs(&head) != 0) return std::nullopt;
  std::vector<NROInterfaceAddress> list;
  // An interface appears once per address it has. Entries without an address carry only the name
  // and up state.
  for (ifaddrs* entry = head; entry; entry = entry->ifa_next) {
    NROInterfaceAddress a;
    a.name = entry->ifa_name ? entry->ifa_name : "";
    a.up = (entry->ifa_flags & IFF_UP) != 0;
    if (entry->ifa_addr) {
      a.family = entry->ifa_addr->sa_family;
      a.address = numericText(entry->ifa_addr);
      a.netmask = numericText(entry->ifa_netmask);
    }
    list.push_back(std::move(a));
  }
  freeifaddrs(head);
  return list;
}

NRONetworkInterfaces::Source NRONetworkInterfaces::current() {
  std::lock_guard lock(sourceMutex());
  // Returns a copy, so callers use it without the lock, and a later ScopedSource swap does not
  // change it while in use.
  return installed();
}

std::optional<std::vector<NROInterfaceAddress>> NRONetworkInterfaces::list() { return current().list(); }

std::string NRONetworkInterfaces::resolveName(std::string_view logicalName) {
  // Only these two logical names are mapped; any other name comes back unchanged.
  if (logicalName != "en0" && logicalName != "pdp_ip0") return std::string(logicalName);
  Source source = current();
  auto names = sysfsInterfaces(source.sysfsNetFolder);
  if (std::find(names.begin(), names.end(), logicalName) != names.end()) return std::string(logicalName);
  if (auto entries = source.list()) {
    for (const auto& entry : *entries) {
      if (entry.name == logicalName) return std::string(logicalName);
    }
  }
  // Empty when no wwan device exists; there is no fallback for pdp_ip0.
  if (logicalName == "pdp_ip0") return firstOfType(source.sysfsNetFolder, "wwan");
  std::string wireless = firstOfType(source.sysfsNetFolder, "wlan");
  return wireless.empty() ? defaultRouteInterface(source.routeTable) : wireless;
}

NRONetworkInterfaces::ScopedSource::ScopedSource(Source source) {
  std::lock_guard lock(sourceMutex());
  // The displaced source is kept for the destructor. With nested scopes, each restores the one it
  // replaced, so they must end in reverse order.
  previous_ = std::exchange(installed(), std::move(source));
}

NRONetworkInterfaces::ScopedSource::~ScopedSource() {
  std::lock_guard lock(sourceMutex());
  installed() = std::move(previous_);
}
