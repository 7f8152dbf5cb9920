// NerHttpd: publishes one local folder over HTTP to the local network (the LAN file
// server) and answers the URL other devices reach it under. At most one server runs; it
// keeps running across page reloads until stopServer or the plug-in's end. What clients
// see is httpd_file_handler.h's.
//
// The options "www_root", "port" and "localhost_only" are sticky between starts. A relative
// (or empty) root is taken inside the bundle's www folder. The folder is served only when
// it lies within the app's container or bundle (platform/path_reach.h); any other, however
// it is spelt, serves nothing (every request 404). Without localhost_only the server
// listens on every address (IPv6 and IPv4 where the system has both) and the URL names the
// Wi-Fi, else the cellular address (logical names, see platform/network_interfaces.h), else
// 0.0.0.0; an IPv6 address is put in brackets, without its zone.
//
// Threads: main thread; the server answers on a thread of its own.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "bridge/plugin.h"
#include "bridge/plugin_result.h"
#include "platform/http/http_server.h"

class NerHttpd : public NROPlugin {
 public:
  void pluginInitialize() override;

  void startServer(const NROInvokedUrlCommand& command);
  void stopServer(const NROInvokedUrlCommand& command);
  void getURL(const NROInvokedUrlCommand& command);
  void getLocalPath(const NROInvokedUrlCommand& command);

  // "<interface>/ipv4" and "/ipv6" to the address of every interface that is up (the last
  // of a kind wins); the interfaces "en0" and "pdp_ip0" stand for also appear under those
  // names. Nothing when empty.
  static std::optional<std::map<std::string, std::string>> getIPAddresses();
  static std::string getIPAddress(bool preferIPv4);
  // "http://<host>:<port>/", with an IPv6 host in brackets and without its zone.
  static std::string urlFor(const std::string& host, int port);

  // The running server, or null. For tests.
  std::shared_ptr<NROHTTPServer> server() const { return httpServer; }

  NRO_PLUGIN_ACTIONS(NerHttpd, {"startServer", &NerHttpd::startServer}, {"stopServer", &NerHttpd::stopServer},
                     {"getURL", &NerHttpd::getURL}, {"getLocalPath", &NerHttpd::getLocalPath})

 private:
  void answer(const NROInvokedUrlCommand& command, NROResultStatus status, const std::string& message);

  std::shared_ptr<NROHTTPServer> httpServer;
  std::string localPath;
  std::string url;
  std::string www_root;
  int32_t port = 8888;
  bool localhost_only = false;
};
