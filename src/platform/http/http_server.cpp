#include "platform/http/http_server.h"

#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <list>
#include <optional>
#include <sstream>
#include <system_error>

#include "platform/http/http_date.h"
#include "platform/http/http_target.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/weak_call.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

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

// Streams pieces of text and ranges of a shared open file, reading with pread so that
// copies of one response never fight over a file position.
struct FilePiecesBody {
  struct value_type {
    std::shared_ptr<const NROHTTPFile> file;
    std::vector<NROHTTPBodyPiece> pieces;
    uint64_t length = 0;
  };

  static uint64_t size(const value_type& body) { return body.length; }

  class writer {
   public:
    using const_buffers_type = asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(beast::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      while (index_ < body_.pieces.size()) {
        const auto& piece = body_.pieces[index_];
        if (!textSent_) {
          textSent_ = true;
          if (!piece.text.empty()) return {{const_buffers_type(piece.text.data(), piece.text.size()), true}};
        }
        uint64_t remain = piece.fileLength - sentOfPiece_;
        if (remain == 0) {
          ++index_;
          textSent_ = false;
          sentOfPiece_ = 0;
          continue;
        }
        size_t amount = static_cast<size_t>(std::min<uint64_t>(remain, buffer_.size()));
        ssize_t got =
            ::pread(body_.file->fd(), buffer_.data(), amount, static_cast<off_t>(piece.fileOffset + sentOfPiece_));
        if (got <= 0) {
          // Unreadable, or the file shrank under us: the promised length can no longer be kept.
          ec = http::error::short_read;
          return boost::none;
        }
        sentOfPiece_ += static_cast<uint64_t>(got);
        return {{const_buffers_type(buffer_.data(), static_cast<size_t>(got)), true}};
      }
      return boost::none;
    }

   private:
    value_type& body_;
    size_t index_ = 0;
    bool textSent_ = false;
    uint64_t sentOfPiece_ = 0;
    std::array<char, 16384> buffer_;  // filled by pread before use: not cleared per response
  };
};

// File bodies this long go from the page cache to the socket with sendfile instead of
// through a buffer; shorter ones leave with their head in one write.
constexpr uint64_t kSendfileFrom = 64 * 1024;

// A response head as the wire carries it, ending with its blank line.
template <class Fields>
std::string headText(const http::response_header<Fields>& head) {
  std::ostringstream text;
  text << head;
  return std::move(text).str();
}

// Takes the SIGPIPE a failed sendfile left pending on this thread (where it is blocked), so
// that none is delivered if the thread ever unblocks it.
void discardPendingSIGPIPE() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  timespec none{};
  int saved = errno;
  while (sigtimedwait(&pipe, nullptr, &none) == SIGPIPE) {
  }
  errno = saved;
}

// A response sent piece by piece with send and sendfile; the head is the first piece's text.
struct FileTransfer {
  std::shared_ptr<const NROHTTPFile> file;
  std::vector<NROHTTPBodyPiece> pieces;
  size_t index = 0;
  size_t textSent = 0;
  uint64_t fileSent = 0;
  bool keepAlive = false;
  bool copy = false;  // the file system cannot sendfile: read and send through a buffer
};

// What one connection sends before the other connections get their turn.
constexpr size_t kSendTurnBytes = 4u << 20;

constexpr std::chrono::milliseconds kFirstBackoff{50};
constexpr std::chrono::milliseconds kLongestBackoff{1000};
// How long and how much a closing session still reads, so that a client whose request we
// did not read to the end gets our answer instead of a reset.
constexpr std::chrono::milliseconds kLingerTime{2000};
constexpr size_t kLingerBytes = 64 * 1024;

}  // namespace

namespace {
class Session;
}  // namespace

// ---------------------------------------------------------------------------------------
// The server thread's state. Everything below runs on that thread, except construction and
// the first listen(), which happen on the main thread before the thread starts.

struct NROHTTPServer::Loop {
  Loop(NROHTTPServer* s, Options o) : server(s), options(std::move(o)) {}
  ~Loop() { shuttingDown = true; }

  bool shuttingDown = false;  // declared first: sessions closing during teardown read it
  NROHTTPServer* server;      // outlives the thread: stop() joins it before the server dies
  Options options;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  tcp::acceptor acceptor{io};
  asio::steady_timer idleTimer{io};
  asio::steady_timer backoffTimer{io};
  std::chrono::milliseconds backoff{0};
  int port = 0;
  size_t sessions = 0;
  size_t evicted = 0;  // sessions closed to make room whose last handler has not ended yet
  // Sessions that hold their place without work for it (waiting for a request head, or
  // reading away what follows their last answer), oldest first: at the cap the oldest
  // gives way to a new connection.
  std::list<std::weak_ptr<Session>> idle;
  bool accepting = false;  // an accept is pending or backing off
  bool connected = false;  // a connection is open or closed less than the interval ago
  bool background = false;
  bool suspended = false;

  beast::error_code listen(int wantedPort);
  void closeAcceptor();
  void accept();
  void acceptOne();
  void backOff(int error);
  void suspend();
  void resume();
  void checkListeningSocket();
  void reportListenFailure(const beast::error_code& ec);
  void sessionOpened();
  void sessionClosed(bool wasEvicted);
  bool full() const { return sessions - evicted >= options.maxSessions; }
  // Closes the oldest idle session; false when there is none.
  bool evictOldestIdle();
};

beast::error_code NROHTTPServer::Loop::listen(int wantedPort) {
  beast::error_code ec;
  if (wantedPort < 0 || wantedPort > 65535) return asio::error::invalid_argument;
  auto address = asio::ip::make_address(options.bindAddress, ec);
  if (ec) return ec;
  tcp::endpoint endpoint(address, static_cast<unsigned short>(wantedPort));
  // Made close-on-exec at birth: a web process or helper started meanwhile must not
  // inherit the listening socket.
  int fd = ::socket(address.is_v6() ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {errno, boost::system::system_category()};
  acceptor.assign(endpoint.protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return ec;
  }
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) acceptor.non_blocking(true, ec);
  if (ec) {
    closeAcceptor();
    return ec;
  }
  port = acceptor.local_endpoint().port();
  server->port_ = port;
  server->listening_ = true;
  return ec;
}

void NROHTTPServer::Loop::closeAcceptor() {
  beast::error_code ignored;
  acceptor.close(ignored);
  backoffTimer.cancel();
  accepting = false;
  server->listening_ = false;
}

void NROHTTPServer::Loop::reportListenFailure(const beast::error_code& ec) {
  NROLog("NROHTTPServer: cannot listen on port {}: {}", port, ec.message());
  if (!options.postsFailureNotifications) return;
  postNotification(ec == asio::error::address_in_use ? kNROSocketInUseErrorNotification
                                                     : kNROSocketUnknownErrorNotification);
}

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(NROHTTPServer::Loop* loop, tcp::socket socket, const NROHTTPServer::Handler& handler);
  ~Session();
  void run() { readHead(); }

 private:
  void waitForNextRequest();
  void readHead();
  void onHead(beast::error_code ec);
  void reject(int status);
  bool namesAnotherVersion() const;
  void respond(NROHTTPResponse response, bool headOnly, bool keepAlive, unsigned version);
  template <class Body>
  void fillHeaders(http::response<Body>& out, const NROHTTPResponse& in, uint64_t bodyLength, bool keepAlive,
                   unsigned version);
  template <class Body>
  void write(std::shared_ptr<http::response<Body>> response, bool keepAlive);
  void send(std::shared_ptr<FileTransfer> transfer);
  void finishResponse(bool keepAlive);
  template <class Body>
  void writeSome(std::shared_ptr<http::response<Body>> response,
                 std::shared_ptr<http::response_serializer<Body>> serializer, bool keepAlive);
  void close();
  void linger(size_t readSoFar);
  // Idle: the session may give its place to a new connection from now on, keeping its
  // place in the line of idle sessions if it already is one.
  void becomeIdle();
  void becomeBusy();

 public:
  // Closes the connection for a newer one. Server thread.
  void evict();

 private:
  std::optional<std::list<std::weak_ptr<Session>>::iterator> idleAt_;
  bool evicted_ = false;
  // The client sent more than was read (a body, a rejected or pipelined request): closing
  // at once would reset the connection and could take our answer with it.
  bool unreadInput_ = true;
  NROHTTPServer::Loop* loop_;
  const NROHTTPServer::Handler& handler_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  std::array<char, 4096> discard_{};
  asio::steady_timer sendTimer_;
};

Session::Session(NROHTTPServer::Loop* loop, tcp::socket socket, const NROHTTPServer::Handler& handler)
    : loop_(loop), handler_(handler), stream_(std::move(socket)), sendTimer_(loop->io) {
  loop_->sessionOpened();
}

Session::~Session() {
  if (loop_->shuttingDown) return;
  becomeBusy();
  loop_->sessionClosed(evicted_);
}

void Session::becomeIdle() {
  if (idleAt_) return;
  idleAt_ = loop_->idle.insert(loop_->idle.end(), weak_from_this());
  // A connection held back at the cap may take this place now.
  loop_->accept();
}

void Session::becomeBusy() {
  if (!idleAt_) return;
  loop_->idle.erase(*idleAt_);
  idleAt_.reset();
}

void Session::evict() {
  becomeBusy();
  evicted_ = true;
  ++loop_->evicted;
  close();
}

void Session::waitForNextRequest() {
  if (buffer_.size() > 0) return readHead();
  // Between requests only the idle timeout runs; the head's deadline starts with its
  // first byte.
  stream_.expires_after(loop_->options.idleTimeout);
  becomeIdle();
  stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, size_t n) {
    if (ec) return self->close();
    self->buffer_.commit(n);
    self->readHead();
  });
}

void Session::readHead() {
  parser_.emplace();
  parser_->header_limit(static_cast<uint32_t>(loop_->options.maxHeaderBytes));
  // Bodies are never read, so their announced size is no reason to refuse the request.
  parser_->body_limit(boost::none);
  stream_.expires_after(loop_->options.headerTimeout);
  becomeIdle();
  http::async_read_header(stream_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code ec, size_t) { self->onHead(ec); });
}

void Session::onHead(beast::error_code ec) {
  becomeBusy();
  if (ec) {
    // A vanished or too slow client gets nothing; a request that cannot be parsed gets 400.
    if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
        ec == asio::error::connection_reset || ec == asio::error::eof || ec == http::error::partial_message) {
      return close();
    }
    if (ec == http::error::header_limit && loop_->options.closeOnOversizedHead) return close();
    return reject(ec == http::error::bad_version && namesAnotherVersion() ? 505 : 400);
  }
  const auto& message = parser_->get();
  if (message.version() != 10 && message.version() != 11) return reject(505);
  const auto& options = loop_->options;
  size_t count = 0;
  bool oversized = options.closeOnOversizedHead &&
                   message.method_string().size() + message.target().size() + 12 > options.maxHeaderLineBytes;
  for (const auto& field : message) {
    if (oversized) break;
    oversized = ++count > options.maxHeaderCount ||
                field.name_string().size() + field.value().size() + 4 > options.maxHeaderLineBytes;
  }
  if (oversized) return options.closeOnOversizedHead ? close() : reject(400);
  auto target = NROHTTPParseTarget(message.target());
  if (!target) return reject(400);

  NROHTTPRequest request;
  request.method = std::string(message.method_string());
  if (message.method() == http::verb::head) {
    request.method = "GET";
    request.headOnly = true;
  }
  request.target = std::move(target->target);
  request.path = std::move(target->path);
  request.query = std::move(target->query);
  for (const auto& field : message) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  // The body is never read, so the connection cannot carry another request after it.
  bool hasBody = parser_->chunked() || parser_->content_length().value_or(0) > 0;
  bool keepAlive = loop_->options.keepAlive && message.keep_alive() && !hasBody;
  unreadInput_ = hasBody || buffer_.size() > 0;

  NROHTTPResponse response;
  try {
    response = handler_(request);
  } catch (const std::exception& e) {
    NROLog("NROHTTPServer: a request failed: {}", e.what());
    response = NROHTTPResponse::withStatus(500);
  }
  if (response.closeConnection) keepAlive = false;
  respond(std::move(response), request.headOnly, keepAlive, message.version());
}

// Whether the request line is well-formed but for a version other than HTTP/1.x; any other
// malformed line is a bad request.
bool Session::namesAnotherVersion() const {
  auto data = buffer_.cdata();
  std::string_view text(static_cast<const char*>(data.data()), data.size());
  text = text.substr(0, text.find("\r\n"));
  size_t first = text.find(' '), last = text.rfind(' ');
  if (first == std::string_view::npos || first == last ||
      text.substr(first + 1, last - first - 1).find(' ') != std::string_view::npos) {
    return false;
  }
  std::string_view version = text.substr(last + 1);
  return version.size() == 8 && version.starts_with("HTTP/") && std::isdigit(static_cast<unsigned char>(version[5])) &&
         version[6] == '.' && std::isdigit(static_cast<unsigned char>(version[7]));
}

void Session::reject(int status) {
  auto out = std::make_shared<http::response<http::empty_body>>();
  fillHeaders(*out, NROHTTPResponse::withStatus(status), 0, false, 11);
  write(out, false);
}

template <class Body>
void Session::fillHeaders(http::response<Body>& out, const NROHTTPResponse& in, uint64_t bodyLength, bool keepAlive,
                          unsigned version) {
  const auto& options = loop_->options;
  out.result(static_cast<unsigned>(in.status));
  out.version(11);
  if (!options.serverName.empty()) out.set(http::field::server, options.serverName);
  out.set(http::field::date, NROHTTPDate(std::time(nullptr)));
  if (!keepAlive) {
    out.set(http::field::connection, options.closeToken);
  } else if (version == 10) {
    out.set(http::field::connection, "keep-alive");
  }
  if (!in.contentType.empty()) out.set(http::field::content_type, in.contentType);
  for (const auto& [name, value] : options.headersOnEveryResponse) {
    if (!in.hasHeader(name)) out.insert(name, value);
  }
  for (const auto& [name, value] : in.headers) out.insert(name, value);
  out.content_length(bodyLength);
}

void Session::respond(NROHTTPResponse response, bool headOnly, bool keepAlive, unsigned version) {
  uint64_t length = response.bodyLength();
  if (headOnly || length == 0) {
    auto out = std::make_shared<http::response<http::empty_body>>();
    fillHeaders(*out, response, length, keepAlive, version);
    return write(out, keepAlive);
  }
  if (response.openFile && length >= kSendfileFrom) {
    http::response<http::empty_body> head;
    fillHeaders(head, response, length, keepAlive, version);
    auto transfer = std::make_shared<FileTransfer>();
    transfer->file = std::move(response.openFile);
    transfer->pieces = response.pieces.empty()
                           ? std::vector<NROHTTPBodyPiece>{{"", response.fileOffset, response.fileLength}}
                           : std::move(response.pieces);
    transfer->pieces.front().text.insert(0, headText(head.base()));
    transfer->keepAlive = keepAlive;
    return send(std::move(transfer));
  }
  if (response.openFile) {
    auto out = std::make_shared<http::response<FilePiecesBody>>();
    out->body().file = std::move(response.openFile);
    out->body().length = length;
    out->body().pieces = response.pieces.empty()
                             ? std::vector<NROHTTPBodyPiece>{{"", response.fileOffset, response.fileLength}}
                             : std::move(response.pieces);
    fillHeaders(*out, response, length, keepAlive, version);
    return write(out, keepAlive);
  }
  auto out = std::make_shared<http::response<http::string_body>>();
  out->body() = std::move(response.body);
  fillHeaders(*out, response, length, keepAlive, version);
  write(out, keepAlive);
}

template <class Body>
void Session::write(std::shared_ptr<http::response<Body>> response, bool keepAlive) {
  auto serializer = std::make_shared<http::response_serializer<Body>>(*response);
  writeSome(std::move(response), std::move(serializer), keepAlive);
}

template <class Body>
void Session::writeSome(std::shared_ptr<http::response<Body>> response,
                        std::shared_ptr<http::response_serializer<Body>> serializer, bool keepAlive) {
  // The idle timeout runs per piece: a slow client is fine, one that stops reading is not.
  stream_.expires_after(loop_->options.idleTimeout);
  http::async_write_some(stream_, *serializer,
                         [self = shared_from_this(), response, serializer, keepAlive](beast::error_code ec, size_t) {
                           if (ec) return self->close();
                           if (!serializer->is_done()) return self->writeSome(response, serializer, keepAlive);
                           self->finishResponse(keepAlive);
                         });
}

void Session::send(std::shared_ptr<FileTransfer> transfer) {
  int socket = stream_.socket().native_handle();
  auto& pieces = transfer->pieces;
  size_t turn = 0;
  while (transfer->index < pieces.size()) {
    if (turn >= kSendTurnBytes) {
      asio::post(loop_->io, [self = shared_from_this(), transfer = std::move(transfer)] { self->send(transfer); });
      return;
    }
    const auto& piece = pieces[transfer->index];
    ssize_t sent = 0;
    if (transfer->textSent < piece.text.size()) {
      // MSG_MORE: the head and the file's first bytes share packets.
      sent = ::send(socket, piece.text.data() + transfer->textSent, piece.text.size() - transfer->textSent,
                    MSG_NOSIGNAL | (piece.fileLength > 0 ? MSG_MORE : 0));
      if (sent > 0) transfer->textSent += static_cast<size_t>(sent);
    } else if (transfer->fileSent < piece.fileLength) {
      uint64_t remain = piece.fileLength - transfer->fileSent;
      off_t offset = static_cast<off_t>(piece.fileOffset + transfer->fileSent);
      if (!transfer->copy) {
        sent = ::sendfile(socket, transfer->file->fd(), &offset,
                          static_cast<size_t>(std::min<uint64_t>(remain, 1u << 30)));
        if (sent < 0 && (errno == EINVAL || errno == ENOSYS)) {
          transfer->copy = true;
          continue;
        }
      } else {
        std::array<char, 65536> buffer;
        ssize_t got = ::pread(transfer->file->fd(), buffer.data(), std::min<uint64_t>(remain, buffer.size()), offset);
        sent = got > 0 ? ::send(socket, buffer.data(), static_cast<size_t>(got), MSG_NOSIGNAL) : got;
      }
      if (sent < 0 && errno == EPIPE) discardPendingSIGPIPE();
      // Unreadable, or the file shrank under us: the promised length can no longer be kept.
      if (sent == 0 || (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return close();
      if (sent > 0) transfer->fileSent += static_cast<uint64_t>(sent);
    } else {
      ++transfer->index;
      transfer->textSent = 0;
      transfer->fileSent = 0;
      continue;
    }
    if (sent >= 0) {
      turn += static_cast<size_t>(sent);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return close();
    // The idle timeout runs per wait: a slow client is fine, one that stops reading is not.
    sendTimer_.expires_after(loop_->options.idleTimeout);
    sendTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->close();
    });
    stream_.socket().async_wait(tcp::socket::wait_write,
                                [self = shared_from_this(), transfer = std::move(transfer)](beast::error_code ec) {
                                  self->sendTimer_.cancel();
                                  if (ec) return self->close();
                                  self->send(transfer);
                                });
    return;
  }
  finishResponse(transfer->keepAlive);
}

void Session::finishResponse(bool keepAlive) {
  if (keepAlive) return waitForNextRequest();
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  if (!unreadInput_) return close();
  linger(0);
}

void Session::linger(size_t readSoFar) {
  if (readSoFar >= kLingerBytes) return close();
  becomeIdle();
  stream_.expires_after(std::min<std::chrono::milliseconds>(kLingerTime, loop_->options.idleTimeout));
  stream_.async_read_some(asio::buffer(discard_),
                          [self = shared_from_this(), readSoFar](beast::error_code ec, size_t n) {
                            if (ec) return self->close();
                            self->linger(readSoFar + n);
                          });
}

void Session::close() {
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_.socket().close(ignored);
}

}  // namespace

void NROHTTPServer::Loop::accept() {
  // Full of sessions at work, the connection waits in the backlog until one ends or idles.
  if (accepting || !acceptor.is_open() || (full() && idle.empty())) return;
  accepting = true;
  acceptor.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
    accepting = false;
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (ec) return backOff(ec.value());
    acceptOne();
  });
}

void NROHTTPServer::Loop::acceptOne() {
  // Every session got to work meanwhile: the connection waits for a place in the backlog.
  if (full() && idle.empty()) return;
  // accept4 gives the connection close-on-exec atomically, which Asio's accept does not.
  int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED || error == EPROTO) {
      return accept();
    }
    return backOff(error);
  }
  backoff = std::chrono::milliseconds(0);
  // A place held by a connection that is not asking for anything goes to the new one, so
  // that connections which say nothing (or stop halfway) cannot lock the server's own
  // clients out until their time runs out.
  if (full()) evictOldestIdle();
  tcp::socket socket(io);
  beast::error_code ec;
  socket.assign(acceptor.local_endpoint().protocol(), fd, ec);
  if (ec) {
    ::close(fd);
  } else {
    std::make_shared<Session>(this, std::move(socket), server->handler_)->run();
  }
  accept();
}

void NROHTTPServer::Loop::backOff(int error) {
  // Out of file handles (or memory) the pending connection stays readable, so trying again
  // at once would spin a core while nothing gets better.
  ++server->failedAccepts_;
  if (backoff.count() == 0) NROLog("NROHTTPServer: accepting a connection failed ({}); pausing", strerror(error));
  backoff = backoff.count() == 0 ? kFirstBackoff : std::min(backoff * 2, kLongestBackoff);
  accepting = true;
  backoffTimer.expires_after(backoff);
  backoffTimer.async_wait([this](beast::error_code ec) {
    if (ec) return;
    accepting = false;
    accept();
  });
}

void NROHTTPServer::Loop::suspend() {
  if (suspended || !acceptor.is_open()) return;
  closeAcceptor();
  suspended = true;
}

void NROHTTPServer::Loop::resume() {
  if (!suspended) return;
  suspended = false;
  if (auto ec = listen(port)) {
    server->running_ = false;
    return reportListenFailure(ec);
  }
  accept();
}

void NROHTTPServer::Loop::checkListeningSocket() {
  if (!acceptor.is_open()) return;
  int error = 0;
  socklen_t size = sizeof(error);
  if (getsockopt(acceptor.native_handle(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
    NROLog("NROHTTPServer: the listening socket's state cannot be read");
    postNotification(kNROSocketUnknownErrorNotification);
    return;
  }
  if (error == 0) return;
  NROLog("NROHTTPServer: the listening socket failed ({}); restarting", error);
  closeAcceptor();
  if (auto ec = listen(port)) {
    server->running_ = false;
    return reportListenFailure(ec);
  }
  accept();
}

void NROHTTPServer::Loop::sessionOpened() {
  ++sessions;
  server->openSessions_ = sessions;
  connected = true;
  idleTimer.cancel();
}

bool NROHTTPServer::Loop::evictOldestIdle() {
  while (!idle.empty()) {
    if (auto session = idle.front().lock()) {
      session->evict();
      return true;
    }
    idle.pop_front();
  }
  return false;
}

void NROHTTPServer::Loop::sessionClosed(bool wasEvicted) {
  if (wasEvicted) --evicted;
  --sessions;
  server->openSessions_ = sessions;
  // A capped server stopped accepting; a freed place lets the next waiting connection in.
  accept();
  if (sessions > 0) return;
  idleTimer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(options.connectedStateCoalescingInterval)));
  idleTimer.async_wait([this](beast::error_code ec) {
    if (ec || sessions > 0) return;
    connected = false;
    if (background && options.automaticallySuspendInBackground) suspend();
  });
}

// ---------------------------------------------------------------------------------------

std::shared_ptr<NROHTTPServer> NROHTTPServer::make(Handler handler) {
  return std::shared_ptr<NROHTTPServer>(new NROHTTPServer(std::move(handler)));
}

NROHTTPServer::~NROHTTPServer() { stop(); }

bool NROHTTPServer::start(const Options& options) {
  NRO_ASSERT_MAIN_THREAD();
  stop();
  failedAccepts_ = 0;
  startError_.clear();
  std::shared_ptr<Loop> loop;
  // The loop's own handles (its event queue) and its thread can fail to be made, out of
  // descriptors or threads: that is a failed start like any other, not an exception.
  auto failed = [&](const beast::error_code& ec) {
    startError_ = ec.message();
    if (loop) {
      loop->reportListenFailure(ec);
    } else {
      NROLog("NROHTTPServer: cannot listen on port {}: {}", options.port, startError_);
      if (options.postsFailureNotifications) postNotification(kNROSocketUnknownErrorNotification);
    }
    return false;
  };
  try {
    loop = std::make_shared<Loop>(this, options);
  } catch (const boost::system::system_error& e) {
    return failed(e.code());
  }
  loop->port = options.port;
  if (auto ec = loop->listen(options.port)) return failed(ec);
  loop->accept();
  try {
    thread_ = std::thread([loop] {
      // sendfile has no MSG_NOSIGNAL: a client that went away would raise SIGPIPE, which
      // ends the process unless the application ignores it. Blocked here, the signal stays
      // pending on this thread only and the call answers EPIPE.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      loop->io.run();
    });
  } catch (const std::system_error& e) {
    loop->closeAcceptor();
    return failed(beast::error_code(e.code().value(), boost::system::system_category()));
  }
  loop_ = loop;
  running_ = true;

  auto& center = NRONotificationCenter::defaultCenter();
  backgroundObserver_ =
      center.addObserver(kNROApplicationDidEnterBackgroundNotification,
                         NROWeakCall(weak_from_this(), &NROHTTPServer::applicationDidEnterBackground));
  foregroundObserver_ =
      center.addObserver(kNROApplicationWillEnterForegroundNotification,
                         NROWeakCall(weak_from_this(), &NROHTTPServer::applicationWillEnterForeground));
  return true;
}

void NROHTTPServer::stop() {
  backgroundObserver_.reset();
  foregroundObserver_.reset();
  if (!loop_) return;
  auto loop = std::move(loop_);
  asio::post(loop->io, [l = loop.get()] {
    l->closeAcceptor();
    l->idleTimer.cancel();
    l->io.stop();
  });
  if (thread_.joinable()) thread_.join();
  loop.reset();  // closes every connection still open
  running_ = false;
  listening_ = false;
  openSessions_ = 0;
}

void NROHTTPServer::applicationDidEnterBackground() {
  if (!loop_) return;
  asio::post(loop_->io, [l = loop_.get()] {
    l->background = true;
    if (l->options.automaticallySuspendInBackground && !l->connected) l->suspend();
  });
}

void NROHTTPServer::applicationWillEnterForeground() {
  if (!loop_) return;
  asio::post(loop_->io, [l = loop_.get()] {
    l->background = false;
    if (l->suspended) {
      l->resume();
    } else {
      l->checkListeningSocket();
    }
  });
}
