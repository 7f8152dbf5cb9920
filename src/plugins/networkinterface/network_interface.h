// NRONetworkInterface: the machine's IPv4 address and mask on the Wi-Fi ("en0") and the
// cellular ("pdp_ip0") interface (logical names, resolved as platform/network_interfaces.h
// says), and the proxy the system would use for a URL.
//
// IPv6 entries of an interface contribute nothing to its IPv4 answer. The proxy answer is
// one entry {"type", "host", "port"} for the first proxy GIO lists; GIO evaluates automatic
// configuration itself, so the types seen are HTTP, SOCKS, FTP and DIRECT. A proxy URI's
// user name and password are never reported.
//
// Threads: main thread. The interface actions answer at once; the proxy action answers
// when GIO's asynchronous lookup completes, on the main thread.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "bridge/plugin.h"
#include "platform/proxy_resolver.h"

class NRONetworkInterface : public NROPlugin {
 public:
  void getWiFiIPAddress(const NROInvokedUrlCommand& command);
  void getCarrierIPAddress(const NROInvokedUrlCommand& command);
  void getHttpProxyInformation(const NROInvokedUrlCommand& command);

  // (address, mask) of the interface's last IPv4 entry; "error" for what was not found.
  static std::pair<std::string, std::string> getInterfaceiIP(const std::string& name);
  // The reported type of a proxy scheme.
  static std::string getProxyType(const std::string& scheme);
  static nlohmann::json createProxyInformation(const NROProxyEntry& entry);
  static nlohmann::json createProxiesArray(const std::vector<NROProxyEntry>& proxies);

  NRO_PLUGIN_ACTIONS(NRONetworkInterface, {"getWiFiIPAddress", &NRONetworkInterface::getWiFiIPAddress},
                     {"getCarrierIPAddress", &NRONetworkInterface::getCarrierIPAddress},
                     {"getHttpProxyInformation", &NRONetworkInterface::getHttpProxyInformation})

 private:
  void respondWithIPAddress(const NROInvokedUrlCommand& command, const std::pair<std::string, std::string>& ipinfo);
};
