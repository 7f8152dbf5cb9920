// The local content server's HTTP server: the platform HTTP server answering through a
// list of routes, newest first, on 127.0.0.1 only. It serves the web application to its
// own web view, so it knows about the application's background state: when asked to, it
// stops listening in the background once idle and listens again on return to the
// foreground. Every answer says "Connection: Close"; a 2xx answer without its own
// Cache-Control says "no-cache".
//
// Threads: start(), stop(), addHandler(), keepNewestHandlers(), removeAllHandlers() and
// the background and foreground calls are main-thread calls. Match and process blocks run
// on the server's thread, so they may only read values fixed when they were made (or
// guard what they share). The socket notifications are posted on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/http/http_server.h"

class NROLocalWebServer : public std::enable_shared_from_this<NROLocalWebServer> {
 public:
  using MatchBlock = std::function<bool(const NROHTTPRequest&)>;
  using ProcessBlock = std::function<NROHTTPResponse(const NROHTTPRequest&)>;

  struct Options {
    int port = 8080;  // 0 picks a free port (see port())
    std::string serverName;
    bool automaticallySuspendInBackground = true;
    // Seconds after the last connection closed before the server counts as idle.
    double connectedStateCoalescingInterval = 10;
    // Its own web view sends a request head as soon as it connects: a connection that has
    // not within this time is not the app's.
    std::chrono::milliseconds headerTimeout{10000};
    std::chrono::milliseconds idleTimeout{30000};
    size_t maxSessions = 64;
  };

  static std::shared_ptr<NROLocalWebServer> make();
  ~NROLocalWebServer();
  NROLocalWebServer(const NROLocalWebServer&) = delete;
  NROLocalWebServer& operator=(const NROLocalWebServer&) = delete;

  // Puts the route in front of every existing one. Main thread.
  void addHandler(MatchBlock match, ProcessBlock process);
  // Drops all but the newest count routes (the older ones could never answer again).
  void keepNewestHandlers(size_t count);
  void removeAllHandlers();

  // Binds 127.0.0.1:port and starts answering; see NROHTTPServer::start().
  bool start(const Options& options);
  void stop() { http_->stop(); }
  bool isRunning() const { return http_->isRunning(); }
  bool isListening() const { return http_->isListening(); }
  int port() const { return http_->port(); }
  void applicationDidEnterBackground() { http_->applicationDidEnterBackground(); }
  void applicationWillEnterForeground() { http_->applicationWillEnterForeground(); }
  // The transport underneath (tests read its session and accept figures).
  const NROHTTPServer& http() const { return *http_; }

  // Answers one request through the routes (501 when no route takes it). Any thread.
  NROHTTPResponse answer(const NROHTTPRequest& request) const;

 private:
  NROLocalWebServer();

  struct Route {
    MatchBlock match;
    ProcessBlock process;
  };

  mutable std::mutex routesMutex_;
  std::shared_ptr<const std::vector<Route>> routes_ = std::make_shared<const std::vector<Route>>();
  std::shared_ptr<NROHTTPServer> http_;
};
