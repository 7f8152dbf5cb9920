#include "engines/webkit/testing/http_test_client.h"

#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

std::optional<std::string> NROTestHTTPResponse::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    // The size check comes first because this three-iterator std::equal reads as many characters
    // of name as key has. The unsigned char cast keeps tolower defined for bytes above 127.
    if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return value;
    }
  }
  return std::nullopt;
}

NROTestHTTPResponse NROTestHTTPFetch(int port, const std::string& method, const std::string& target,
                                     const NROTestHeaders& headers) {
  NROTestHTTPResponse result;
  asio::io_context io;
  tcp::socket socket(io);
  beast::error_code ec;
  // The error_code overload reports a refused connection through ec instead of throwing, so the
  // caller gets status 0.
  socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)), ec);
  if (ec) return result;

  http::request<http::string_body> request;
  request.method_string(method);
  request.target(target);
  request.version(11);
  // The Host check is case-sensitive; only a header named exactly "Host" suppresses the default.
  bool hasHost = std::any_of(headers.begin(), headers.end(), [](const auto& h) { return h.first == "Host"; });
  if (!hasHost) request.set(http::field::host, "localhost:" + std::to_string(port));
  for (const auto& [name, value] : headers) request.insert(name, value);
  // POST and PUT carry the fixed body "payload". prepare_payload then sets Content-Length from the
  // body, or leaves it out for an empty one.
  if (method == "POST" || method == "PUT") request.body() = "payload";
  request.prepare_payload();
  http::write(socket, request, ec);
  if (ec) return result;

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Raises the parser's body limit to 64 MiB so that large files served in tests parse without an
  // error.
  parser.body_limit(64 * 1024 * 1024);
  // A HEAD response may announce a Content-Length without sending a body; skip stops the parser
  // from waiting for those bytes.
  if (method == "HEAD") parser.skip(true);
  http::read(socket, buffer, parser, ec);
  if (ec) return result;
  const auto& message = parser.get();
  result.status = static_cast<int>(message.result_int());
  for (const auto& field : message) {
    result.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  result.body = message.body();
  // Shutdown errors are ignored because the response is already complete.
  beast::error_code ignored;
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
  // release() hands the descriptor to this object, so destroying the local socket and io_context
  // leaves the connection open. On failure fd_ stays -1.
  if (!ec) fd_ = socket.release();
}

NROTestIdleConnection::~NROTestIdleConnection() { close(); }

void NROTestIdleConnection::close() {
  // Resetting to -1 makes a second close, or the destructor after close, do nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}
