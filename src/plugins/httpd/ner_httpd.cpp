/*
 * Carries the page's startServer, stopServer, getURL and getLocalPath commands on the main thread.
 * startServer merges the options into fields that outlive each start, builds the document root,
 * makes a file handler confined to the app's reach and starts the server on loopback or on every
 * address. When that wide bind fails for any reason but a taken port, it retries on IPv4 alone.
 * The URL it answers names the bound port and an address picked from the interface table, and
 * stays stored for getURL until stopServer or pluginInitialize clears it.
 */
#include "plugins/httpd/ner_httpd.h"

#include <sys/socket.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "bridge/command_delegate.h"
#include "platform/bundle.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/network_interfaces.h"
#include "platform/path_reach.h"
#include "plugins/httpd/httpd_file_handler.h"

namespace {

// Coerces a JSON option to int32_t: booleans give 0 or 1, floats are truncated toward zero and
// clamped, so 8080.9 gives 8080 and 1e12 the int32_t maximum, and strings are read by strtol, so
// "80abc" gives 80 and "abc" 0. NaN, infinities, null, arrays and objects give 0.
int32_t integerValue(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) return static_cast<int32_t>(value.get<int64_t>());
  if (value.is_number_unsigned()) return static_cast<int32_t>(value.get<uint64_t>());
  if (value.is_number_float() && std::isfinite(value.get<double>())) {
    double d = std::trunc(value.get<double>());
    if (d >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (d <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(d);
  }
  if (value.is_string())
    return static_cast<int32_t>(std::strtol(value.get_ref<const std::string&>().c_str(), nullptr, 10));
  return 0;
}

// Only true and non-zero numbers count as true; a string such as "true" is false.
bool boolValue(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  return false;
}

}  // namespace

void NerHttpd::pluginInitialize() {
  // Drops any server held and restores the defaults, among them port 8888.
  httpServer.reset();
  localPath.clear();
  url.clear();
  www_root.clear();
  port = 8888;
  localhost_only = false;
}

void NerHttpd::answer(const NROInvokedUrlCommand& command, NROResultStatus status, const std::string& message) {
  // Without a delegate the result is dropped.
  if (auto delegate = commandDelegate()) {
    delegate->sendPluginResult(NROPluginResult::resultWithStatus(status, message), command.callbackId());
  }
}

std::optional<std::map<std::string, std::string>> NerHttpd::getIPAddresses() {
  std::map<std::string, std::string> table;
  auto list = NRONetworkInterfaces::list();
  if (!list) return std::nullopt;
  // The interfaces the logical names en0 and pdp_ip0 stand for, or empty when there is none, in
  // which case no alias is added.
  std::string wifi = NRONetworkInterfaces::resolveName("en0");
  std::string cellular = NRONetworkInterfaces::resolveName("pdp_ip0");
  for (const auto& entry : *list) {
    if (!entry.up || entry.address.empty()) continue;
    // Only IPv4 and IPv6 addresses of interfaces that are up; a later entry overwrites an earlier
    // one under the same key.
    if (entry.family != AF_INET && entry.family != AF_INET6) continue;
    std::string kind = entry.family == AF_INET ? "ipv4" : "ipv6";
    table[entry.name + "/" + kind] = entry.address;
    if (!wifi.empty() && entry.name == wifi) table["en0/" + kind] = entry.address;
    if (!cellular.empty() && entry.name == cellular) table["pdp_ip0/" + kind] = entry.address;
  }
  // An empty table becomes nothing, so callers need test only for that.
  if (table.empty()) return std::nullopt;
  return table;
}

std::string NerHttpd::getIPAddress(bool preferIPv4) {
  // Wi-Fi before cellular, the preferred family first within each.
  static const char* const kIPv4First[] = {"en0/ipv4", "en0/ipv6", "pdp_ip0/ipv4", "pdp_ip0/ipv6"};
  static const char* const kIPv6First[] = {"en0/ipv6", "en0/ipv4", "pdp_ip0/ipv6", "pdp_ip0/ipv4"};
  auto table = getIPAddresses();
  NROLog("addresses: {}", table ? nlohmann::json(*table).dump() : std::string("(null)"));
  if (!table) return "0.0.0.0";
  for (const char* key : preferIPv4 ? kIPv4First : kIPv6First) {
    auto it = table->find(key);
    if (it != table->end()) return it->second;
  }
  return "0.0.0.0";
}

std::string NerHttpd::urlFor(const std::string& host, int port) {
  if (host.find(':') == std::string::npos) return fmt::format("http://{}:{}/", host, port);
  // A zone only means something on this machine, and "%" would have to be escaped.
  return fmt::format("http://[{}]:{}/", host.substr(0, host.find('%')), port);
}

void NerHttpd::startServer(const NROInvokedUrlCommand& command) {
  NRO_ASSERT_MAIN_THREAD();
  auto options = command.argumentAtIndex(0);
  // Options that are present are stored even when the server is already up, so they take effect on
  // the next start; a www_root that is not a string is ignored.
  if (options.is_object()) {
    if (options.contains("www_root") && options["www_root"].is_string()) www_root = options["www_root"];
    if (options.contains("port")) port = integerValue(options["port"]);
    if (options.contains("localhost_only")) localhost_only = boolValue(options["localhost_only"]);
  }
  if (httpServer && httpServer->isRunning()) return answer(command, NROResultStatus::ERROR, "server is already up");

  // The log goes to the console already; there is no logger to attach.
  if (!www_root.empty() && www_root.front() == '/') {
    // An absolute root is used as given; otherwise it goes under the bundle's www folder, or
    // "./www" without a bundle, and an empty www_root names that folder itself.
    localPath = www_root;
  } else {
    auto bundle = NROBundle::main();
    localPath = fmt::format("{}/{}", (bundle ? bundle->bundlePath() : std::string(".")) + "/www", www_root);
  }
  NROLog("Setting document root: {}", localPath);
  // The folder lies within the app's container or bundle, or nothing is served.
  httpServer = NROHTTPServer::make(NROHttpdFileHandler::make(localPath, NROPathReach::ofApp()));
  // Converted modulo 65536: 70000 becomes 4464 and -1 becomes 65535. The URL uses the port read
  // back from the server, not this value.
  auto listenPort = static_cast<uint16_t>(port);
  bool started = false;
  if (localhost_only) {
    started = httpServer->start(NROHttpdFileHandler::serverOptions("127.0.0.1", listenPort));
  } else {
    // Every address, both families; a system without IPv6 gets every IPv4 address.
    started = httpServer->start(NROHttpdFileHandler::serverOptions("::", listenPort));
    if (!started && httpServer->startError() != std::system_category().message(EADDRINUSE)) {
      started = httpServer->start(NROHttpdFileHandler::serverOptions("0.0.0.0", listenPort));
    }
  }
  if (!started) {
    NROLog("Error starting httpd: {}", httpServer->startError());
    return answer(command, NROResultStatus::ERROR, httpServer->startError());
  }
  int listening = httpServer->port();
  std::string host = localhost_only ? "127.0.0.1" : getIPAddress(true);
  NROLog("Started httpd on port {}", listening);
  url = urlFor(host, listening);
  answer(command, NROResultStatus::OK, url);
}

void NerHttpd::stopServer(const NROInvokedUrlCommand& command) {
  NRO_ASSERT_MAIN_THREAD();
  // www_root, port and localhost_only survive a stop, so the next start reuses them.
  if (httpServer) {
    httpServer->stop();
    httpServer.reset();
    localPath.clear();
    url.clear();
    NROLog("httpd stopped");
  }
  // Answers OK whether or not a server was running.
  if (auto delegate = commandDelegate()) {
    delegate->sendPluginResult(NROPluginResult::resultWithStatus(NROResultStatus::OK), command.callbackId());
  }
}

// Empty until a start succeeds after initialisation or a stop.
void NerHttpd::getURL(const NROInvokedUrlCommand& command) { answer(command, NROResultStatus::OK, url); }

// Set by each start that gets past the running check, even one that then fails to bind.
void NerHttpd::getLocalPath(const NROInvokedUrlCommand& command) { answer(command, NROResultStatus::OK, localPath); }
