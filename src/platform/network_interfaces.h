// The machine's interface addresses (getifaddrs) and the logical interface names the page's
// services ask for. "en0" (Wi-Fi) and "pdp_ip0" (cellular) stand for the interface of that
// exact name if there is one, else for the first wireless, resp. WWAN, interface sysfs
// reports; with no wireless interface, "en0" falls back to the interface of the default
// route, so that a wired machine still has an address to offer.
//
// Tests install their own list, sysfs folder and route table with a scoped source.
// Threads: any thread; the source is fixed while a scoped source lives.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct NROInterfaceAddress {
  std::string name;
  bool up = false;
  int family = 0;       // AF_INET, AF_INET6, or another family (0 when there is no address)
  std::string address;  // numeric text; empty when the entry has no address of these families
  std::string netmask;  // numeric text; empty when the entry has none
};

class NRONetworkInterfaces {
 public:
  struct Source {
    // The address list in system order; nothing when it cannot be read.
    std::function<std::optional<std::vector<NROInterfaceAddress>>()> list;
    std::string sysfsNetFolder = "/sys/class/net";
    std::string routeTable = "/proc/net/route";
  };

  // The list from getifaddrs; nothing when getifaddrs fails.
  static std::optional<std::vector<NROInterfaceAddress>> systemList();
  // The list of the current source.
  static std::optional<std::vector<NROInterfaceAddress>> list();
  // The system interface a logical name stands for (see above): any other name is itself;
  // empty when "en0" or "pdp_ip0" stand for nothing.
  static std::string resolveName(std::string_view logicalName);

  // Makes the source current while it lives, then restores the previous one.
  class ScopedSource {
   public:
    explicit ScopedSource(Source source);
    ~ScopedSource();
    ScopedSource(const ScopedSource&) = delete;
    ScopedSource& operator=(const ScopedSource&) = delete;

   private:
    Source previous_;
  };

 private:
  static Source current();
};
