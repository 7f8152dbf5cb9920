// A small embedded HTTP/1.1 server on Boost.Beast that listens on 127.0.0.1 only and
// answers each connection's single request through a list of routes, newest first. It
// serves the web application to its own web view, so it knows about the application's
// background state: when asked to, it stops listening in the background once idle and
// listens again on return to the foreground.
//
// Threads: start(), stop(), addHandler(), removeAllHandlers() and the background and
// foreground calls are main-thread calls. The server accepts and answers on a thread of
// its own; match and process blocks run there, so they may only read values fixed when
// they were made (or guard what they share). The socket notifications are posted on the
// main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/notification_center.h"

// Posted (no object) when the port cannot be bound because it is taken.
inline constexpr std::string_view kNROSocketInUseErrorNotification = "socketInUseError";
// Posted (no object) when listening fails for any other reason, or a listening socket's
// failure cannot be read on return to the foreground.
inline constexpr std::string_view kNROSocketUnknownErrorNotification = "socketUnknownError";

// One request as the routes see it. A HEAD request is presented with method "GET" and
// headOnly set, so every GET route answers it and the server leaves the body out.
struct NROHTTPRequest {
  std::string method;
  bool headOnly = false;
  std::string target;  // as sent: "/a%20b/c?x=1"
  std::string path;    // the target's path, percent escapes decoded ("" when unparsable)
  std::string query;   // the target's query, still encoded, without "?"
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (case-insensitive), or nothing.
  std::optional<std::string> header(std::string_view name) const;
};

// One answer. Status-only answers have no body. File answers are streamed from disk.
struct NROHTTPResponse {
  int status = 200;
  std::string contentType;  // empty: no Content-Type header
  std::vector<std::pair<std::string, std::string>> headers;
  // Seconds a 2xx answer may be cached; 0 sends "Cache-Control: no-cache".
  int cacheControlMaxAge = 0;

  std::string body;  // in-memory body, used when filePath is empty
  std::string filePath;
  uint64_t fileOffset = 0;
  uint64_t fileLength = 0;

  void setValueForAdditionalHeader(std::string value, std::string name);

  static NROHTTPResponse withStatus(int status);
  static NROHTTPResponse data(std::string body, std::string contentType);
  // The whole regular file at the path, with the content type of its extension; nothing
  // when it cannot be opened.
  static std::optional<NROHTTPResponse> file(const std::string& path);
  // The file for the request's Range header (one byte range, as HTTP defines: 206 with
  // Content-Range, 416 when it cannot be satisfied, the whole file when there is no or no
  // usable Range header), with "Accept-Ranges: bytes"; nothing when it cannot be opened.
  static std::optional<NROHTTPResponse> fileForRange(const std::string& path, const NROHTTPRequest& request);
};

// The Content-Type of a file extension as the server sends it: "css" is "text/css", other
// extensions (compared lower-cased) the registered MIME type, else
// "application/octet-stream". Any thread.
std::string NROHTTPContentTypeForExtension(std::string_view extension);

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
  };

  static std::shared_ptr<NROLocalWebServer> make();
  ~NROLocalWebServer();
  NROLocalWebServer(const NROLocalWebServer&) = delete;
  NROLocalWebServer& operator=(const NROLocalWebServer&) = delete;

  // Puts the route in front of every existing one. Main thread; change routes only while
  // stopped so that no request sees a half-changed list.
  void addHandler(MatchBlock match, ProcessBlock process);
  // Drops all but the newest count routes (the older ones could never answer again).
  void keepNewestHandlers(size_t count);
  void removeAllHandlers();

  // Binds 127.0.0.1:port and starts answering. On failure posts "socketInUseError" (port
  // taken) or "socketUnknownError" (anything else), stays stopped and returns false. A
  // running server is stopped first. Main thread.
  bool start(const Options& options);
  // Closes the listening socket and every connection, and joins the server thread.
  // Main thread; harmless when stopped.
  void stop();
  // True from a successful start until stop() or a failed resume, also while suspended.
  bool isRunning() const { return running_.load(); }
  // True while the listening socket is open (false while suspended). Any thread.
  bool isListening() const { return listening_.load(); }
  // The bound port (0 before the first successful start). Any thread.
  int port() const { return port_.load(); }

  // The application went to the background / is coming back. The server calls these
  // itself on the application notifications while it runs; tests call them directly.
  // Main thread.
  void applicationDidEnterBackground();
  void applicationWillEnterForeground();

  // Answers one request through the routes (501 when no route takes it). Any thread.
  NROHTTPResponse answer(const NROHTTPRequest& request) const;

  struct Engine;  // the server thread's state

 private:
  NROLocalWebServer() = default;

  struct Route {
    MatchBlock match;
    ProcessBlock process;
  };

  mutable std::mutex routesMutex_;
  std::shared_ptr<const std::vector<Route>> routes_ = std::make_shared<const std::vector<Route>>();
  std::shared_ptr<Engine> engine_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> listening_{false};
  std::atomic<int> port_{0};
  NROObserverToken backgroundObserver_;
  NROObserverToken foregroundObserver_;
};
