/*
 * Implements the test clients: NROTestHTTPFetch sends one Beast request over a fresh loopback
 * socket and parses the whole reply, while NROTestRawConnection works on a bare socket with send,
 * poll and recv so tests control every byte and every wait. Each failure in NROTestHTTPFetch
 * returns the response as built so far, which keeps status 0 since the status is only set after a
 * full parse.
 */
#include "platform/http/testing/http_test_client.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>

#include "platform/ascii.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

std::optional<std::string> NROTestHTTPResponse::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    // Case-insensitive; with duplicate names the first one wins.
    if (NROASCIIEqualsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

NROTestHTTPResponse NROTestHTTPFetch(int port, const std::string& method, const std::string& target,
                                     const NROTestHeaders& headers) {
  NROTestHTTPResponse result;
  asio::io_context io;
  tcp::socket socket(io);
  beast::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)), ec);
  if (ec) return result;

  http::request<http::string_body> request;
  request.method_string(method);
  request.target(target);
  request.version(11);
  // The check is case-sensitive, so a header named "host" in other case still gets a second Host
  // added.
  bool hasHost = std::any_of(headers.begin(), headers.end(), [](const auto& h) { return h.first == "Host"; });
  if (!hasHost) request.set(http::field::host, "localhost:" + std::to_string(port));
  for (const auto& [name, value] : headers) request.insert(name, value);
  // POST and PUT get a small body, and prepare_payload then sets Content-Length for it.
  if (method == "POST" || method == "PUT") request.body() = "payload";
  request.prepare_payload();
  http::write(socket, request, ec);
  if (ec) return result;

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // A 64 MiB limit, above the largest test file, so big bodies are not cut short by the parser.
  parser.body_limit(64 * 1024 * 1024);
  // An answer to HEAD carries Content-Length but no body, so the parser is told not to wait for
  // one.
  if (method == "HEAD") parser.skip(true);
  http::read(socket, buffer, parser, ec);
  if (ec) return result;
  const auto& message = parser.get();
  result.status = static_cast<int>(message.result_int());
  for (const auto& field : message) {
    result.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  result.body = message.body();
  beast::error_code ignored;
  // Errors from shutdown are ignored: the response is complete by now.
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  return result;
}

bool NROTestCanConnect(int port) {
  asio::io_context io;
  tcp::socket socket(io);
  beast::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)), ec);
  return !ec;
}

NROTestIdleConnection::NROTestIdleConnection(int port) {
  asio::io_context io;
  tcp::socket socket(io);
  beast::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)), ec);
  // release() takes the descriptor out of the Asio socket so that neither its destructor nor the
  // io_context's end closes it; on failure fd_ stays -1.
  if (!ec) fd_ = socket.release();
}

NROTestIdleConnection::~NROTestIdleConnection() { close(); }

void NROTestIdleConnection::close() {
  // fd_ is set to -1 afterwards, so a second close(), including the destructor's, does nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

NROTestRawConnection::NROTestRawConnection(int port) {
  // A plain socket: the connection takes exactly one descriptor.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On failure the socket is closed and fd_ stays -1, so connected() reports false.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

NROTestRawConnection::~NROTestRawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool NROTestRawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE;
    // partial sends are continued from where they stopped.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool NROTestRawConnection::readSome(std::string& into, std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  // A timeout or poll error returns false without marking the connection closed.
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char buffer[16384];
  ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
  // recv returning 0, an orderly close, or an error both count as closed.
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  into.append(buffer, static_cast<size_t>(n));
  return true;
}

std::string NROTestRawConnection::readUntilClosed(std::chrono::milliseconds timeout) {
  std::string out;
  // Each read waits up to the timeout afresh, so the total time can be far longer while data keeps
  // coming.
  while (readSome(out, timeout)) {
  }
  return out;
}

std::string NROTestRawConnection::readResponse(std::chrono::milliseconds timeout) {
  std::string out;
  while (true) {
    size_t headEnd = out.find("\r\n\r\n");
    if (headEnd != std::string::npos) {
      size_t length = 0;
      std::string head = NROASCIILowercase(std::string_view(out).substr(0, headEnd));
      if (size_t at = head.find("content-length:"); at != std::string::npos) {
        // The header name is 15 characters and stoul skips the space after it; with no
        // Content-Length the body is taken as empty.
        length = std::stoul(head.substr(at + 15));
      }
      // Complete once the head, its four-byte CRLFCRLF and the body are in; bytes past that which
      // came in the same recv are returned as well.
      if (out.size() >= headEnd + 4 + length) return out;
    }
    // On a timeout or close, the partial text read so far is returned.
    if (!readSome(out, timeout)) return out;
  }
}
