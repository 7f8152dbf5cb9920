// A plain blocking UDP socket for the tests: the far end of what the page's sockets send
// and receive. IPv4 or IPv6 after the address it is bound to; it sends to addresses of
// that family. Any thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class NROTestUdpPeer {
 public:
  // Bound to the address and port (0: the system picks one).
  explicit NROTestUdpPeer(const std::string& address = "127.0.0.1", uint16_t port = 0)
      : family_(address.find(':') == std::string::npos ? AF_INET : AF_INET6) {
    fd_ = ::socket(family_, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one));
    socklen_t size = 0;
    sockaddr_storage a = make(address, port, size);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), size);
  }
  ~NROTestUdpPeer() { ::close(fd_); }
  NROTestUdpPeer(const NROTestUdpPeer&) = delete;
  NROTestUdpPeer& operator=(const NROTestUdpPeer&) = delete;

  uint16_t port() const {
    sockaddr_storage a{};
    socklen_t size = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    return portOf(a);
  }
  bool sendTo(const std::vector<uint8_t>& bytes, const std::string& address, uint16_t port) {
    socklen_t size = 0;
    sockaddr_storage a = make(address, port, size);
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), size) ==
           static_cast<ssize_t>(bytes.size());
  }
  struct Datagram {
    std::vector<uint8_t> bytes;
    std::string host;
    uint16_t port = 0;
  };
  // The next datagram, or nothing when none comes within the time.
  std::optional<Datagram> receive(int timeoutMs = 5000) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return std::nullopt;
    Datagram d;
    d.bytes.resize(65536);
    sockaddr_storage from{};
    socklen_t size = sizeof(from);
    ssize_t n = ::recvfrom(fd_, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
    if (n < 0) return std::nullopt;
    d.bytes.resize(static_cast<size_t>(n));
    char text[INET6_ADDRSTRLEN] = {};
    if (from.ss_family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&from)->sin6_addr, text, sizeof(text));
    } else {
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&from)->sin_addr, text, sizeof(text));
    }
    d.host = text;
    d.port = portOf(from);
    return d;
  }

  // A UDP port on 127.0.0.1 that was free a moment ago.
  static uint16_t freePort() {
    NROTestUdpPeer probe;
    return probe.port();
  }

 private:
  sockaddr_storage make(const std::string& address, uint16_t port, socklen_t& size) const {
    sockaddr_storage storage{};
    if (family_ == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(port);
      ::inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
      size = sizeof(sockaddr_in6);
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&storage);
      a->sin_family = AF_INET;
      a->sin_port = htons(port);
      ::inet_pton(AF_INET, address.c_str(), &a->sin_addr);
      size = sizeof(sockaddr_in);
    }
    return storage;
  }
  static uint16_t portOf(const sockaddr_storage& a) {
    return a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(&a)->sin6_port)
                                   : ntohs(reinterpret_cast<const sockaddr_in*>(&a)->sin_port);
  }
  int family_;
  int fd_ = -1;
};
