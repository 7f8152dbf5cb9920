// A plain blocking IPv4 UDP socket for the tests: the far end of what the page's sockets
// send and receive. Any thread.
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
  explicit NROTestUdpPeer(const std::string& address = "127.0.0.1", uint16_t port = 0) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one));
    sockaddr_in a = make(address, port);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  }
  ~NROTestUdpPeer() { ::close(fd_); }
  NROTestUdpPeer(const NROTestUdpPeer&) = delete;
  NROTestUdpPeer& operator=(const NROTestUdpPeer&) = delete;

  uint16_t port() const {
    sockaddr_in a{};
    socklen_t size = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    return ntohs(a.sin_port);
  }
  bool sendTo(const std::vector<uint8_t>& bytes, const std::string& address, uint16_t port) {
    sockaddr_in a = make(address, port);
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a)) ==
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
    sockaddr_in from{};
    socklen_t size = sizeof(from);
    ssize_t n = ::recvfrom(fd_, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
    if (n < 0) return std::nullopt;
    d.bytes.resize(static_cast<size_t>(n));
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
    d.host = text;
    d.port = ntohs(from.sin_port);
    return d;
  }

  // A UDP port on 127.0.0.1 that was free a moment ago.
  static uint16_t freePort() {
    NROTestUdpPeer probe;
    return probe.port();
  }

 private:
  static sockaddr_in make(const std::string& address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    return a;
  }
  int fd_ = -1;
};
