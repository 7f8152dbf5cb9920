#include "plugins/networkinterface/network_interface.h"

#include <sys/socket.h>

#include "bridge/command_delegate.h"
#include "platform/main_queue.h"
#include "platform/network_interfaces.h"

std::pair<std::string, std::string> NRONetworkInterface::getInterfaceiIP(const std::string& name) {
  std::pair<std::string, std::string> result{"error", "error"};
  std::string system = NRONetworkInterfaces::resolveName(name);
  if (system.empty()) return result;
  auto list = NRONetworkInterfaces::list();
  if (!list) return result;
  for (const auto& entry : *list) {
    if (entry.address.empty() || entry.family != AF_INET || entry.name != system) continue;
    result.first = entry.address;
    result.second = entry.netmask.empty() ? "error" : entry.netmask;
  }
  return result;
}

void NRONetworkInterface::respondWithIPAddress(const NROInvokedUrlCommand& command,
                                               const std::pair<std::string, std::string>& ipinfo) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  if (ipinfo.first.empty() || ipinfo.first == "error") {
    return delegate->sendPluginResult(
        NROPluginResult::resultWithStatus(NROResultStatus::ERROR, "No valid IP address identified"),
        command.callbackId());
  }
  delegate->sendPluginResult(NROPluginResult::resultWithStatusAsDictionary(
                                 NROResultStatus::OK, {{"ip", ipinfo.first}, {"subnet", ipinfo.second}}),
                             command.callbackId());
}

void NRONetworkInterface::getWiFiIPAddress(const NROInvokedUrlCommand& command) {
  NRO_ASSERT_MAIN_THREAD();
  respondWithIPAddress(command, getInterfaceiIP("en0"));
}

void NRONetworkInterface::getCarrierIPAddress(const NROInvokedUrlCommand& command) {
  NRO_ASSERT_MAIN_THREAD();
  respondWithIPAddress(command, getInterfaceiIP("pdp_ip0"));
}

std::string NRONetworkInterface::getProxyType(const std::string& scheme) {
  if (scheme == "http" || scheme == "https") return "HTTP";
  if (scheme == "socks" || scheme == "socks4" || scheme == "socks4a" || scheme == "socks5") return "SOCKS";
  if (scheme == "ftp") return "FTP";
  return "DIRECT";
}

nlohmann::json NRONetworkInterface::createProxyInformation(const NROProxyEntry& entry) {
  std::string type = getProxyType(entry.scheme);
  nlohmann::json host = "none";
  nlohmann::json port = "none";
  if (type != "DIRECT") {
    if (!entry.host.empty()) host = entry.host;
    if (entry.port >= 0) port = entry.port;
  }
  return {{"type", type}, {"host", host}, {"port", port}};
}

nlohmann::json NRONetworkInterface::createProxiesArray(const std::vector<NROProxyEntry>& proxies) {
  if (proxies.empty()) return nlohmann::json::array({{{"type", "DIRECT"}, {"host", "none"}, {"port", "none"}}});
  return nlohmann::json::array({createProxyInformation(proxies.front())});
}

void NRONetworkInterface::getHttpProxyInformation(const NROInvokedUrlCommand& command) {
  NRO_ASSERT_MAIN_THREAD();
  if (command.arguments().empty()) {
    if (auto delegate = commandDelegate()) {
      delegate->sendPluginResult(NROPluginResult::resultWithStatus(NROResultStatus::ERROR, "No URL Specified"),
                                 command.callbackId());
    }
    return;
  }
  auto argument = command.argumentAtIndex(0);
  std::string url = argument.is_string() ? argument.get<std::string>() : std::string();
  std::weak_ptr<NROCommandDelegate> weakDelegate = commandDelegate();
  NROProxyResolver::lookup(url, [weakDelegate, callbackId = command.callbackId()](std::vector<NROProxyEntry> proxies) {
    if (auto delegate = weakDelegate.lock()) {
      delegate->sendPluginResult(
          NROPluginResult::resultWithStatusAsArray(NROResultStatus::OK, createProxiesArray(proxies)), callbackId);
    }
  });
}
