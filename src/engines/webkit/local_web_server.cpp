#include "engines/webkit/local_web_server.h"

#include "platform/main_queue.h"

NROLocalWebServer::NROLocalWebServer() {
  // The routes outlive no server: the handler reaches them through this object, which
  // stops the server (joining its thread) before it goes.
  http_ = NROHTTPServer::make([this](const NROHTTPRequest& request) { return answer(request); });
}

std::shared_ptr<NROLocalWebServer> NROLocalWebServer::make() {
  return std::shared_ptr<NROLocalWebServer>(new NROLocalWebServer());
}

NROLocalWebServer::~NROLocalWebServer() { http_->stop(); }

void NROLocalWebServer::addHandler(MatchBlock match, ProcessBlock process) {
  std::lock_guard lock(routesMutex_);
  // A fresh vector rather than an edit, because answer() may still be walking the old one; the new
  // route goes first, so adding C to [B, A] gives [C, B, A].
  auto routes = std::make_shared<std::vector<Route>>();
  routes->reserve(routes_->size() + 1);
  routes->push_back(Route{std::move(match), std::move(process)});
  routes->insert(routes->end(), routes_->begin(), routes_->end());
  routes_ = std::move(routes);
}

void NROLocalWebServer::keepNewestHandlers(size_t count) {
  std::lock_guard lock(routesMutex_);
  if (routes_->size() <= count) return;
  // The newest routes sit at the front, so keeping the first count keeps the newest; a count of 0
  // empties the list.
  routes_ = std::make_shared<const std::vector<Route>>(routes_->begin(), routes_->begin() + count);
}

void NROLocalWebServer::removeAllHandlers() {
  std::lock_guard lock(routesMutex_);
  routes_ = std::make_shared<const std::vector<Route>>();
}

NROHTTPResponse NROLocalWebServer::answer(const NROHTTPRequest& request) const {
  std::shared_ptr<const std::vector<Route>> routes;
  {
    std::lock_guard lock(routesMutex_);
    // The lock covers only this pointer copy, so a slow process block never holds up route
    // changes.
    routes = routes_;
  }
  for (const auto& route : *routes) {
    // The first matching route answers even when it returns an error status; later routes are not
    // tried.
    if (!route.match(request)) continue;
    NROHTTPResponse response = route.process(request);
    // Any 2xx gets the header, 206 range answers included; 404 and 501 never do.
    if (response.status >= 200 && response.status < 300 && !response.hasHeader("Cache-Control")) {
      response.setValueForAdditionalHeader("no-cache", "Cache-Control");
    }
    return response;
  }
  return NROHTTPResponse::withStatus(501);
}

bool NROLocalWebServer::start(const Options& options) {
  NRO_ASSERT_MAIN_THREAD();
  NROHTTPServer::Options http;
  http.bindAddress = "127.0.0.1";
  http.port = options.port;
  http.serverName = options.serverName;
  // One request per connection, answered with "Connection: Close", as the tests check.
  http.keepAlive = false;
  http.closeToken = "Close";
  http.headerTimeout = options.headerTimeout;
  http.idleTimeout = options.idleTimeout;
  http.maxSessions = options.maxSessions;
  http.automaticallySuspendInBackground = options.automaticallySuspendInBackground;
  http.connectedStateCoalescingInterval = options.connectedStateCoalescingInterval;
  return http_->start(http);
}
