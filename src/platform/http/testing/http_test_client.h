// A blocking HTTP/1.1 client on Boost.Beast for the server tests: one request per
// connection, the raw target sent exactly as given; and a raw connection for malformed
// and half-sent requests. Any thread.
#pragma once

#include "platform/testsupport/test_environment.h"  // NROTestFreePort

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct NROTestHTTPResponse {
  int status = 0;  // 0: no answer (connection refused or closed without one)
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(const std::string& name) const;
  bool hasHeader(const std::string& name) const { return header(name).has_value(); }
};

using NROTestHeaders = std::vector<std::pair<std::string, std::string>>;

// Sends one request to 127.0.0.1:port. The Host header is "localhost:<port>" unless given.
NROTestHTTPResponse NROTestHTTPFetch(int port, const std::string& method, const std::string& target,
                                     const NROTestHeaders& headers = {});
// Whether something accepts connections on 127.0.0.1:port.
bool NROTestCanConnect(int port);

// A connection that sends raw bytes and reads what comes back, for requests no well-behaved
// client would send.
class NROTestRawConnection {
 public:
  explicit NROTestRawConnection(int port);
  ~NROTestRawConnection();
  NROTestRawConnection(const NROTestRawConnection&) = delete;
  NROTestRawConnection& operator=(const NROTestRawConnection&) = delete;
  bool connected() const { return fd_ >= 0; }
  bool send(std::string_view bytes);
  // Reads until the server closes the connection or nothing arrives for the timeout;
  // closed() then says which.
  std::string readUntilClosed(std::chrono::milliseconds timeout);
  // Reads until the text holds one complete response head and its Content-Length body.
  std::string readResponse(std::chrono::milliseconds timeout);
  bool closed() const { return closed_; }
  int fd() const { return fd_; }

 private:
  bool readSome(std::string& into, std::chrono::milliseconds timeout);
  int fd_ = -1;
  bool closed_ = false;
};

// Holds a connection open without sending anything until closed or destroyed.
class NROTestIdleConnection {
 public:
  explicit NROTestIdleConnection(int port);
  ~NROTestIdleConnection();
  bool connected() const { return fd_ >= 0; }
  void close();

 private:
  int fd_ = -1;
};
