// An asynchronous UDP socket on Boost.Asio, dual-stack: one socket sends to and receives
// from IPv4 and IPv6 peers (IPv4 alone on a system without IPv6). Configuration (broadcast, address reuse,
// bind, group membership) is done at once on the caller's thread and answers an error text;
// receiving and sending run on one I/O thread shared by every socket, and everything they
// report reaches the delegate on the main queue, never inside the call that caused it.
//
// Receiving: every datagram (up to 65,535 bytes, so the largest IPv4 datagram arrives
// whole) becomes one report. Reports reach the delegate a turn's worth at a time, the next
// turn's once the delegate says it has caught up (udpSocketDidDeliver); meanwhile at most
// kNROUdpMaxPendingReports reports of kNROUdpMaxPendingBytes in all wait per socket, and
// beyond that the oldest are dropped, with a log line when dropping starts and one with
// the count when the burst is over, so a flood cannot grow memory without bound.
// Sending: datagrams leave in the order given; a host name is resolved on the I/O thread
// (its IPv4 address first, else its IPv6 one); each send reports sent or not sent, with
// its tag. Broadcast is IPv4's: IPv6 has none.
//
// Threads: every member function is main-thread only. The delegate is held weakly and
// called on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

inline constexpr size_t kNROUdpMaxPendingReports = 4096;
inline constexpr size_t kNROUdpMaxPendingBytes = 4u << 20;
inline constexpr size_t kNROUdpMaxDatagram = 65535;

class NROUdpSocket;

class NROUdpSocketDelegate {
 public:
  virtual ~NROUdpSocketDelegate() = default;
  // One received datagram; host is numeric text as its family writes it ("10.0.0.2",
  // "fd00::2"; an IPv4 peer is never shown in its IPv6-mapped form, an IPv6 one without zone).
  virtual void udpSocketDidReceiveData(NROUdpSocket& socket, const std::vector<uint8_t>& data, const std::string& host,
                                       uint16_t port) = 0;
  // After a turn's reports: the next ones come once `next` is called (main thread, at most
  // once; dropping it unanswered stops this socket's reports). The default calls it on the
  // next turn of the main loop.
  virtual void udpSocketDidDeliver(NROUdpSocket& socket, std::function<void()> next);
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
  // On all local addresses of both families.
  std::string bindToPort(uint16_t port);
  // From now on every datagram is reported. Calling it again while receiving does nothing.
  std::string beginReceiving();
  // The group (IPv4 or IPv6 text) on the default interface.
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
