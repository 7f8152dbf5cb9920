// A blocking HTTP/1.1 client on Boost.Beast for the server tests: one request per
// connection, the raw target sent exactly as given. Any thread.
#pragma once

#include "platform/testsupport/test_environment.h"  // NROTestFreePort

#include <optional>
#include <string>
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
