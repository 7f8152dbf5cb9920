// An embedded HTTP/1.1 server on Boost.Beast/Asio: an accept loop and one session per
// connection, answering each request through one handler. It does the transport and the
// rules every server here shares; what a request means is the handler's business.
//
// Every response carries "Server", "Date" and the option's extra headers. A request the
// server cannot take (malformed, too many or too long header lines, a target that does not
// parse) gets 400, an HTTP version other than 1.0 and 1.1 gets 505, both with
// "Connection: close" and "Content-Length: 0". Request bodies are never read: a request
// that announces one is answered and its connection closed. Connections are kept alive by
// HTTP/1.1 rules when the options allow it. Each session has a deadline for its request
// head and an idle timeout while it waits for the next request or for the client to take
// bytes. Open sessions are capped: at the cap a new connection takes the place of the
// oldest session that holds one without work for it (no complete request head yet, or
// reading away what follows its last answer), and waits in the backlog only while every
// session is answering. A failed accept (for example out of file handles) backs off
// instead of spinning. Every socket and
// file is opened close-on-exec. It can stop listening in the background once idle.
//
// Threads: start(), stop() and the background and foreground calls are main-thread calls.
// The server accepts and answers on a thread of its own; the handler runs there. The
// socket notifications are posted on the main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/http/http_message.h"
#include "platform/notification_center.h"

// Posted (no object) when the port cannot be bound because it is taken.
inline constexpr std::string_view kNROSocketInUseErrorNotification = "socketInUseError";
// Posted (no object) when listening fails for any other reason, or a listening socket's
// failure cannot be read on return to the foreground.
inline constexpr std::string_view kNROSocketUnknownErrorNotification = "socketUnknownError";

class NROHTTPServer : public std::enable_shared_from_this<NROHTTPServer> {
 public:
  // Runs on the server thread; may only read what it was made with or guards itself. An
  // exception it throws is answered 500.
  using Handler = std::function<NROHTTPResponse(const NROHTTPRequest&)>;

  struct Options {
    std::string bindAddress = "127.0.0.1";  // an IPv4 or IPv6 address literal
    int port = 0;                           // 0 picks a free port (see port())
    std::string serverName;                 // "Server" header
    NROHTTPHeaders headersOnEveryResponse;  // e.g. "Accept-Ranges: bytes"
    // false: one request per connection, every response says "Connection: <closeToken>".
    bool keepAlive = false;
    std::string closeToken = "close";
    std::chrono::milliseconds headerTimeout{30000};  // from the first byte to the end of the head
    std::chrono::milliseconds idleTimeout{30000};    // waiting for a request or for the client to read
    size_t maxSessions = 64;
    size_t maxHeaderBytes = 16 * 1024;  // the whole request head
    size_t maxHeaderLineBytes = 8 * 1024;
    size_t maxHeaderCount = 100;
    // true: a head with too many or too long lines (or too large in all) is dropped with
    // its connection and gets no answer, instead of 400.
    bool closeOnOversizedHead = false;
    // false: a failed start only logs and sets startError(); "socketInUseError" and
    // "socketUnknownError" belong to the server whose failure they announce.
    bool postsFailureNotifications = true;
    bool automaticallySuspendInBackground = false;
    // Seconds after the last connection closed before the server counts as idle.
    double connectedStateCoalescingInterval = 10;
  };

  static std::shared_ptr<NROHTTPServer> make(Handler handler);
  ~NROHTTPServer();
  NROHTTPServer(const NROHTTPServer&) = delete;
  NROHTTPServer& operator=(const NROHTTPServer&) = delete;

  // Binds and starts answering. On failure (also when the system has no descriptor or
  // thread to give) posts "socketInUseError" (port taken) or "socketUnknownError"
  // (anything else), stays stopped and returns false. A running
  // server is stopped first. Main thread.
  bool start(const Options& options);
  // Closes the listening socket and every connection, and joins the server thread.
  // Main thread; harmless when stopped.
  void stop();
  // True from a successful start until stop() or a failed resume, also while suspended.
  bool isRunning() const { return running_.load(); }
  // True while the listening socket is open (false while suspended). Any thread.
  bool isListening() const { return listening_.load(); }
  // Why the last start failed (the system's description), empty after a successful one.
  // Main thread.
  const std::string& startError() const { return startError_; }
  // The bound port (0 before the first successful start). Any thread.
  int port() const { return port_.load(); }
  // Sessions open now, and accepts that failed since the start. Any thread.
  size_t openSessions() const { return openSessions_.load(); }
  size_t failedAccepts() const { return failedAccepts_.load(); }

  // The application went to the background / is coming back. The server calls these
  // itself on the application notifications while it runs; tests call them directly.
  // Main thread.
  void applicationDidEnterBackground();
  void applicationWillEnterForeground();

  struct Loop;  // the server thread's state

 private:
  explicit NROHTTPServer(Handler handler) : handler_(std::move(handler)) {}

  Handler handler_;
  std::shared_ptr<Loop> loop_;
  std::thread thread_;
  std::string startError_;
  std::atomic<bool> running_{false};
  std::atomic<bool> listening_{false};
  std::atomic<int> port_{0};
  std::atomic<size_t> openSessions_{0};
  std::atomic<size_t> failedAccepts_{0};
  NROObserverToken backgroundObserver_;
  NROObserverToken foregroundObserver_;
};
