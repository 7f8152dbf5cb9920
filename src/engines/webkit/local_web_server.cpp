#include "engines/webkit/local_web_server.h"

#include <sys/socket.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/file.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <ctime>
#include <filesystem>

#include "engines/webkit/mime_type.h"
#include "platform/log.h"
#include "platform/main_queue.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Day and month names are fixed by HTTP, so they must not come from the process locale.
std::string httpDate() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon],
                     tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void postNotification(std::string_view name) {
  std::string n(name);
  auto post = [n] { NRONotificationCenter::defaultCenter().post(n); };
  // Posted at once on the main thread so that a failed start is reported before start()
  // returns; from the server thread it waits for the main loop.
  if (NROMainQueue::isMainThread()) {
    post();
  } else {
    NROMainQueue::main().post(post);
  }
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<uint64_t> parseNumber(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

struct ByteRange {
  bool satisfiable = true;
  uint64_t first = 0;
  uint64_t last = 0;
};

// One range of a "bytes=" Range header against a file of the size; nothing when the header
// is unusable (HTTP says such a header is ignored).
std::optional<ByteRange> parseRange(std::string_view header, uint64_t size) {
  header = trim(header);
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() < kUnit.size() || !equalsIgnoringCase(header.substr(0, kUnit.size()), kUnit)) return std::nullopt;
  std::string_view rangeSet = trim(header.substr(kUnit.size()));
  if (rangeSet.find(',') != std::string_view::npos) return std::nullopt;
  size_t dash = rangeSet.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view firstText = trim(rangeSet.substr(0, dash));
  std::string_view lastText = trim(rangeSet.substr(dash + 1));
  if (firstText.empty()) {
    auto suffix = parseNumber(lastText);
    if (!suffix) return std::nullopt;
    if (*suffix == 0 || size == 0) return ByteRange{false};
    uint64_t length = std::min(*suffix, size);
    return ByteRange{true, size - length, size - 1};
  }
  auto first = parseNumber(firstText);
  if (!first) return std::nullopt;
  uint64_t last = size == 0 ? 0 : size - 1;
  if (!lastText.empty()) {
    auto given = parseNumber(lastText);
    if (!given || *given < *first) return std::nullopt;
    last = std::min(*given, last);
  }
  if (*first >= size) return ByteRange{false};
  return ByteRange{true, *first, last};
}

// Streams a part of a file; Beast's own file body can only send whole files.
struct FileRangeBody {
  struct value_type {
    beast::file file;
    uint64_t offset = 0;
    uint64_t length = 0;
  };

  static uint64_t size(const value_type& body) { return body.length; }

  class writer {
   public:
    using const_buffers_type = asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(http::header<isRequest, Fields>&, value_type& body) : body_(body), remain_(body.length) {}

    void init(beast::error_code& ec) { body_.file.seek(body_.offset, ec); }

    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      size_t amount = static_cast<size_t>(std::min<uint64_t>(remain_, sizeof(buffer_)));
      if (amount == 0) {
        ec = {};
        return boost::none;
      }
      size_t read = body_.file.read(buffer_, amount, ec);
      if (ec) return boost::none;
      if (read == 0) {
        // The file shrank under us; the promised length can no longer be kept.
        ec = http::error::short_read;
        return boost::none;
      }
      remain_ -= read;
      ec = {};
      return {{const_buffers_type(buffer_, read), remain_ > 0}};
    }

   private:
    value_type& body_;
    uint64_t remain_;
    char buffer_[16384];
  };
};

std::string extensionOf(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  return ext;
}

}  // namespace

std::optional<std::string> NROHTTPRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

void NROHTTPResponse::setValueForAdditionalHeader(std::string value, std::string name) {
  headers.emplace_back(std::move(name), std::move(value));
}

NROHTTPResponse NROHTTPResponse::withStatus(int status) {
  NROHTTPResponse r;
  r.status = status;
  return r;
}

NROHTTPResponse NROHTTPResponse::data(std::string body, std::string contentType) {
  NROHTTPResponse r;
  r.body = std::move(body);
  r.contentType = std::move(contentType);
  return r;
}

std::optional<NROHTTPResponse> NROHTTPResponse::file(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  NROHTTPResponse r;
  r.filePath = path;
  r.fileLength = size;
  r.contentType = NROHTTPContentTypeForExtension(extensionOf(path));
  return r;
}

std::optional<NROHTTPResponse> NROHTTPResponse::fileForRange(const std::string& path, const NROHTTPRequest& request) {
  auto r = file(path);
  if (!r) return std::nullopt;
  r->setValueForAdditionalHeader("bytes", "Accept-Ranges");
  auto rangeHeader = request.header("Range");
  if (!rangeHeader) return r;
  auto range = parseRange(*rangeHeader, r->fileLength);
  if (!range) return r;
  uint64_t size = r->fileLength;
  if (!range->satisfiable) {
    NROHTTPResponse unsatisfiable = withStatus(416);
    unsatisfiable.setValueForAdditionalHeader("bytes", "Accept-Ranges");
    unsatisfiable.setValueForAdditionalHeader(fmt::format("bytes */{}", size), "Content-Range");
    return unsatisfiable;
  }
  r->status = 206;
  r->fileOffset = range->first;
  r->fileLength = range->last - range->first + 1;
  r->setValueForAdditionalHeader(fmt::format("bytes {}-{}/{}", range->first, range->last, size), "Content-Range");
  return r;
}

std::string NROHTTPContentTypeForExtension(std::string_view extension) {
  std::string lower(extension);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "css") return "text/css";
  std::string type = NROMimeType::registeredTypeForExtension(lower);
  return type.empty() ? "application/octet-stream" : type;
}

// ---------------------------------------------------------------------------------------
// The server thread's state. Everything below runs on that thread, except construction and
// the first listen(), which happen on the main thread before the thread starts.

struct NROLocalWebServer::Engine {
  explicit Engine(NROLocalWebServer* s, Options o) : server(s), options(std::move(o)) {}
  ~Engine() { shuttingDown = true; }

  bool shuttingDown = false;  // declared first: connections closing during teardown read it
  NROLocalWebServer* server;  // outlives the thread: stop() joins it before the server dies
  Options options;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  tcp::acceptor acceptor{io};
  asio::steady_timer idleTimer{io};
  int port = 0;
  int connections = 0;
  bool connected = false;  // a connection is open or closed less than the interval ago
  bool background = false;
  bool suspended = false;

  beast::error_code listen(int wantedPort);
  void accept();
  void suspend();
  void resume();
  void checkListeningSocket();
  void reportListenFailure(const beast::error_code& ec);
  void connectionOpened();
  void connectionClosed();
};

beast::error_code NROLocalWebServer::Engine::listen(int wantedPort) {
  beast::error_code ec;
  if (wantedPort < 0 || wantedPort > 65535) return asio::error::invalid_argument;
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(wantedPort));
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    acceptor.close(ignored);
    return ec;
  }
  port = acceptor.local_endpoint().port();
  server->port_ = port;
  server->listening_ = true;
  return ec;
}

void NROLocalWebServer::Engine::reportListenFailure(const beast::error_code& ec) {
  NROLog("NROLocalWebServer: cannot listen on port {}: {}", port, ec.message());
  postNotification(ec == asio::error::address_in_use ? kNROSocketInUseErrorNotification
                                                     : kNROSocketUnknownErrorNotification);
}

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(NROLocalWebServer::Engine* engine, tcp::socket socket);
  ~Session();
  void run();

 private:
  void onRead(beast::error_code ec);
  NROHTTPRequest makeRequest() const;
  template <class Body>
  void send(std::shared_ptr<http::response<Body>> response);
  template <class Body>
  void fillHeaders(http::response<Body>& out, const NROHTTPResponse& in, uint64_t bodyLength);
  void finish();

  NROLocalWebServer::Engine* engine_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
  http::request_parser<http::string_body> parser_;
};

Session::Session(NROLocalWebServer::Engine* engine, tcp::socket socket) : engine_(engine), socket_(std::move(socket)) {
  parser_.body_limit(1024 * 1024);
  engine_->connectionOpened();
}

Session::~Session() {
  if (!engine_->shuttingDown) engine_->connectionClosed();
}

void Session::run() {
  http::async_read(socket_, buffer_, parser_,
                   [self = shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
}

NROHTTPRequest Session::makeRequest() const {
  const auto& message = parser_.get();
  NROHTTPRequest request;
  request.method = std::string(message.method_string());
  if (message.method() == http::verb::head) {
    request.method = "GET";
    request.headOnly = true;
  }
  request.target = std::string(message.target());
  auto origin = boost::urls::parse_origin_form(request.target);
  if (origin) {
    request.path = origin->path();
    request.query = std::string(origin->encoded_query());
  } else if (auto absolute = boost::urls::parse_absolute_uri(request.target)) {
    request.path = absolute->path();
    request.query = std::string(absolute->encoded_query());
  }
  for (const auto& field : message) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return request;
}

template <class Body>
void Session::fillHeaders(http::response<Body>& out, const NROHTTPResponse& in, uint64_t bodyLength) {
  out.result(static_cast<unsigned>(in.status));
  out.version(11);
  out.set(http::field::server, engine_->options.serverName);
  out.set(http::field::date, httpDate());
  out.set(http::field::connection, "Close");
  if (!in.contentType.empty()) out.set(http::field::content_type, in.contentType);
  if (in.status >= 200 && in.status < 300) {
    out.set(http::field::cache_control, in.cacheControlMaxAge > 0
                                            ? fmt::format("max-age={}, public", in.cacheControlMaxAge)
                                            : std::string("no-cache"));
  }
  for (const auto& [name, value] : in.headers) out.insert(name, value);
  out.content_length(bodyLength);
}

template <class Body>
void Session::send(std::shared_ptr<http::response<Body>> response) {
  http::async_write(socket_, *response,
                    [self = shared_from_this(), response](beast::error_code, size_t) { self->finish(); });
}

void Session::finish() {
  beast::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  socket_.close(ignored);
}

void Session::onRead(beast::error_code ec) {
  if (ec) {
    // A request that cannot be parsed gets a plain 400; a vanished client gets nothing.
    if (ec == http::error::end_of_stream || ec == asio::error::operation_aborted ||
        ec == asio::error::connection_reset || ec == asio::error::eof) {
      return finish();
    }
    auto out = std::make_shared<http::response<http::empty_body>>();
    fillHeaders(*out, NROHTTPResponse::withStatus(400), 0);
    return send(out);
  }
  NROHTTPRequest request = makeRequest();
  NROHTTPResponse response;
  try {
    response = engine_->server->answer(request);
  } catch (const std::exception& e) {
    NROLog("NROLocalWebServer: route failed: {}", e.what());
    response = NROHTTPResponse::withStatus(500);
  }

  bool fromFile = !response.filePath.empty();
  uint64_t length = fromFile ? response.fileLength : response.body.size();
  if (request.headOnly || (fromFile && length == 0)) {
    auto out = std::make_shared<http::response<http::empty_body>>();
    fillHeaders(*out, response, length);
    return send(out);
  }
  if (fromFile) {
    auto out = std::make_shared<http::response<FileRangeBody>>();
    beast::error_code openError;
    out->body().file.open(response.filePath.c_str(), beast::file_mode::scan, openError);
    if (openError) {
      auto missing = std::make_shared<http::response<http::empty_body>>();
      fillHeaders(*missing, NROHTTPResponse::withStatus(404), 0);
      return send(missing);
    }
    out->body().offset = response.fileOffset;
    out->body().length = response.fileLength;
    fillHeaders(*out, response, length);
    return send(out);
  }
  auto out = std::make_shared<http::response<http::string_body>>();
  out->body() = std::move(response.body);
  fillHeaders(*out, response, length);
  send(out);
}

}  // namespace

void NROLocalWebServer::Engine::accept() {
  acceptor.async_accept(io, [this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (!ec) std::make_shared<Session>(this, std::move(socket))->run();
    accept();
  });
}

void NROLocalWebServer::Engine::suspend() {
  if (suspended || !acceptor.is_open()) return;
  beast::error_code ignored;
  acceptor.close(ignored);
  suspended = true;
  server->listening_ = false;
}

void NROLocalWebServer::Engine::resume() {
  if (!suspended) return;
  suspended = false;
  if (auto ec = listen(port)) {
    server->running_ = false;
    return reportListenFailure(ec);
  }
  accept();
}

void NROLocalWebServer::Engine::checkListeningSocket() {
  if (!acceptor.is_open()) return;
  int error = 0;
  socklen_t size = sizeof(error);
  if (getsockopt(acceptor.native_handle(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
    NROLog("NROLocalWebServer: the listening socket's state cannot be read");
    postNotification(kNROSocketUnknownErrorNotification);
    return;
  }
  if (error == 0) return;
  NROLog("NROLocalWebServer: the listening socket failed ({}); restarting", error);
  beast::error_code ignored;
  acceptor.close(ignored);
  server->listening_ = false;
  if (auto ec = listen(port)) {
    server->running_ = false;
    return reportListenFailure(ec);
  }
  accept();
}

void NROLocalWebServer::Engine::connectionOpened() {
  ++connections;
  connected = true;
  idleTimer.cancel();
}

void NROLocalWebServer::Engine::connectionClosed() {
  if (--connections > 0) return;
  idleTimer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(options.connectedStateCoalescingInterval)));
  idleTimer.async_wait([this](beast::error_code ec) {
    if (ec || connections > 0) return;
    connected = false;
    if (background && options.automaticallySuspendInBackground) suspend();
  });
}

// ---------------------------------------------------------------------------------------

std::shared_ptr<NROLocalWebServer> NROLocalWebServer::make() {
  return std::shared_ptr<NROLocalWebServer>(new NROLocalWebServer());
}

NROLocalWebServer::~NROLocalWebServer() { stop(); }

void NROLocalWebServer::addHandler(MatchBlock match, ProcessBlock process) {
  std::lock_guard lock(routesMutex_);
  auto routes = std::make_shared<std::vector<Route>>();
  routes->reserve(routes_->size() + 1);
  routes->push_back(Route{std::move(match), std::move(process)});
  routes->insert(routes->end(), routes_->begin(), routes_->end());
  routes_ = std::move(routes);
}

void NROLocalWebServer::keepNewestHandlers(size_t count) {
  std::lock_guard lock(routesMutex_);
  if (routes_->size() <= count) return;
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
    routes = routes_;
  }
  for (const auto& route : *routes) {
    if (route.match(request)) return route.process(request);
  }
  return NROHTTPResponse::withStatus(501);
}

bool NROLocalWebServer::start(const Options& options) {
  NRO_ASSERT_MAIN_THREAD();
  stop();
  auto engine = std::make_shared<Engine>(this, options);
  engine->port = options.port;
  if (auto ec = engine->listen(options.port)) {
    engine->reportListenFailure(ec);
    return false;
  }
  engine->accept();
  engine_ = engine;
  running_ = true;
  thread_ = std::thread([engine] { engine->io.run(); });

  std::weak_ptr<NROLocalWebServer> weak = weak_from_this();
  auto& center = NRONotificationCenter::defaultCenter();
  backgroundObserver_ = center.addObserver(kNROApplicationDidEnterBackgroundNotification, [weak](const auto&) {
    if (auto self = weak.lock()) self->applicationDidEnterBackground();
  });
  foregroundObserver_ = center.addObserver(kNROApplicationWillEnterForegroundNotification, [weak](const auto&) {
    if (auto self = weak.lock()) self->applicationWillEnterForeground();
  });
  return true;
}

void NROLocalWebServer::stop() {
  backgroundObserver_.reset();
  foregroundObserver_.reset();
  if (!engine_) return;
  auto engine = std::move(engine_);
  asio::post(engine->io, [e = engine.get()] {
    beast::error_code ignored;
    e->acceptor.close(ignored);
    e->idleTimer.cancel();
    e->io.stop();
  });
  if (thread_.joinable()) thread_.join();
  engine.reset();  // closes every connection still open
  running_ = false;
  listening_ = false;
}

void NROLocalWebServer::applicationDidEnterBackground() {
  if (!engine_) return;
  asio::post(engine_->io, [e = engine_.get()] {
    e->background = true;
    if (e->options.automaticallySuspendInBackground && !e->connected) e->suspend();
  });
}

void NROLocalWebServer::applicationWillEnterForeground() {
  if (!engine_) return;
  asio::post(engine_->io, [e = engine_.get()] {
    e->background = false;
    if (e->suspended) {
      e->resume();
    } else {
      e->checkListeningSocket();
    }
  });
}
