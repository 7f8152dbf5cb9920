// An asynchronous IPv4 UDP socket on Boost.Asio. Configuration (broadcast, address reuse,
// bind, group membership) is done at once on the caller's thread and answers an error text;
// receiving and sending run on one I/O thread shared by every socket, and everything they
// report reaches the delegate on the main queue, never inside the call that caused it.
//
// Receiving: every datagram (up to 65,535 bytes, so the largest IPv4 datagram arrives
// whole) becomes one report. While the main thread has not taken earlier reports, at most
// kNROUdpMaxPendingReports of them wait per socket; beyond that the oldest are dropped,
// with one log line per burst, so a flood cannot grow the main queue without bound.
// Sending: datagrams leave in the order given; a host name is resolved on the I/O thread
// (IPv4 only); each send reports sent or not sent, with its tag.
//
// Threads: every member function is main-thread only. The delegate is held weakly and
// called on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr size_t kNROUdpMaxPendingReports = 4096;
inline constexpr size_t kNROUdpMaxDatagram = 65535;

class NROUdpSocket;

class NROUdpSocketDelegate {
 public:
  virtual ~NROUdpSocketDelegate() = default;
  // One received datagram; host is numeric IPv4 text.
  virtual void udpSocketDidReceiveData(NROUdpSocket& socket, const std::vector<uint8_t>& data, const std::string& host,
                                       uint16_t port) = 0;
  virtual void udpSocketDidSendDataWithTag(NROUdpSocket& socket, int64_t tag) = 0;
  virtual void udpSocketDidNotSendDataWithTag(NROUdpSocket& socket, int64_t tag, const std::string& error) = 0;
};

class NROUdpSocket {
 public:
  // A new unbound socket, or null when the system gives none (out of descriptors).
  static std::unique_ptr<NROUdpSocket> make(std::weak_ptr<NROUdpSocketDelegate> delegate);
  // Closes the socket at once; reports not yet delivered are dropped.
  ~NROUdpSocket();
  NROUdpSocket(const NROUdpSocket&) = delete;
  NROUdpSocket& operator=(const NROUdpSocket&) = delete;

  // Each answers an empty text on success, else the system's description of the failure.
  std::string enableBroadcast(bool enable);
  // Lets other sockets bind the same port; takes effect for a later bind.
  std::string enableReuseAddress(bool enable);
  // On all local IPv4 addresses.
  std::string bindToPort(uint16_t port);
  // From now on every datagram is reported. Calling it again while receiving does nothing.
  std::string beginReceiving();
  // The group (IPv4 text) on the default interface.
  std::string joinMulticastGroup(const std::string& group);
  std::string leaveMulticastGroup(const std::string& group);
  // Queues the datagram; its report (with the tag) arrives later. A send still waiting
  // (for a name, or behind earlier sends) after the time-out is reported not sent.
  void sendData(std::vector<uint8_t> data, const std::string& host, uint16_t port, double timeoutSeconds, int64_t tag);
  // Stops receiving and closes once the queued datagrams have gone; later calls fail.
  void closeAfterSending();

  // The bound local port, 0 when unbound or closed.
  uint16_t localPort() const;
  bool isClosed() const;
  // Datagrams dropped so far because reports were not taken in time.
  uint64_t droppedReports() const;
  // Reports received and not yet handed to the delegate. Any thread; for tests.
  size_t pendingReports() const;

  struct State;

 private:
  explicit NROUdpSocket(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};
