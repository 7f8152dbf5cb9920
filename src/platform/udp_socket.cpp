#include "platform/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/log.h"
#include "platform/main_queue.h"

namespace asio = boost::asio;
using udp = boost::asio::ip::udp;

namespace {

// One I/O thread for every socket of the process, made on first use and kept until exit:
// a socket's last handler may finish on it, so it must never have to join itself.
struct IOThread {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread thread{[this] { io.run(); }};
};

IOThread& ioThread() {
  static IOThread* shared = new IOThread;
  return *shared;
}

std::string errnoText(int error) { return std::system_category().message(error); }

// The address as its family writes it: an IPv4 peer reaching a dual-stack socket as a
// mapped address is plain IPv4 text, and an IPv6 text carries no zone (an interface name
// there could hold any character, and the page quotes the text as it is).
std::string hostText(const asio::ip::address& address) {
  if (address.is_v4()) return address.to_v4().to_string();
  auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
  return asio::ip::address_v6(v6.to_bytes()).to_string();
}

// Reports handed to the main thread in one turn; the rest wait for the next turn so that a
// busy socket does not starve the page's own commands.
constexpr size_t kReportsPerTurn = 64;

struct Report {
  std::vector<uint8_t> data;
  std::string host;
  uint16_t port = 0;
};

struct Send {
  std::vector<uint8_t> data;
  std::string host;
  uint16_t port = 0;
  std::chrono::steady_clock::time_point deadline;
  int64_t tag = 0;
};

}  // namespace

struct NROUdpSocket::State : std::enable_shared_from_this<State> {
  explicit State(std::weak_ptr<NROUdpSocketDelegate> d)
      : delegate(std::move(d)), socket(ioThread().io), resolver(ioThread().io), sendTimer(ioThread().io) {}

  // Main thread.
  std::weak_ptr<NROUdpSocketDelegate> delegate;
  NROUdpSocket* owner = nullptr;
  int fd = -1;                  // for configuration calls; never touched once closeRequested
  bool ipv6 = false;            // a dual-stack socket; else IPv4 only (a system without IPv6)
  bool closeRequested = false;  // closeAfterSending() or destruction
  bool receiveRequested = false;

  // I/O thread (and the main thread before the socket is handed over).
  udp::socket socket;
  udp::resolver resolver;
  asio::steady_timer sendTimer;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kNROUdpMaxDatagram);
  udp::endpoint sender;
  std::deque<Send> sends;
  bool sending = false;
  bool closing = false;

  // Between the I/O thread and the main thread.
  std::mutex mutex;
  std::deque<Report> pending;
  size_t pendingBytes = 0;
  bool deliveryPosted = false;  // from the first report waiting until the delegate caught up
  uint64_t droppedInBurst = 0;
  std::atomic<uint64_t> dropped{0};

  // I/O thread.
  void receive();
  void onDatagram(size_t length);
  void queueSend(Send send);
  void sendNext();
  void sendTo(const udp::endpoint& endpoint);
  // Where a datagram for the address goes on this socket; nothing when its family cannot.
  std::optional<udp::endpoint> destination(const asio::ip::address& address, uint16_t port) const;
  void finishSend(const std::string& error);
  void closeNow();
  // Any thread: runs the call on the main thread if the socket still exists then.
  template <class F>
  void report(F call);
  // Main thread.
  void deliver();
  void deliverMore();
};

template <class F>
void NROUdpSocket::State::report(F call) {
  NROMainQueue::main().post([self = shared_from_this(), call = std::move(call)] {
    auto d = self->delegate.lock();
    if (self->owner && d) call(*self->owner, *d);
  });
}

void NROUdpSocket::State::receive() {
  if (closing || !socket.is_open()) return;
  socket.async_receive_from(asio::buffer(buffer), sender,
                            [self = shared_from_this()](const boost::system::error_code& ec, size_t length) {
                              if (ec == asio::error::operation_aborted || !self->socket.is_open()) return;
                              if (!ec) {
                                self->onDatagram(length);
                              } else if (ec != asio::error::connection_refused && ec != asio::error::interrupted &&
                                         ec != asio::error::try_again && ec != asio::error::no_buffer_space) {
                                // Nothing but closing can come of another attempt.
                                NROLog("NROUdpSocket: receiving stopped: {}", ec.message());
                                return;
                              }
                              self->receive();
                            });
}

void NROUdpSocket::State::onDatagram(size_t length) {
  Report r;
  r.data.assign(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(length));
  r.host = hostText(sender.address());
  r.port = sender.port();
  bool post = false;
  {
    std::lock_guard lock(mutex);
    pendingBytes += r.data.size();
    pending.push_back(std::move(r));
    while (pending.size() > kNROUdpMaxPendingReports || pendingBytes > kNROUdpMaxPendingBytes) {
      pendingBytes -= pending.front().data.size();
      pending.pop_front();
      ++dropped;
      if (droppedInBurst++ == 0) {
        NROLog(
            "NROUdpSocket: datagrams arrive faster than they are taken; dropping the oldest beyond {} waiting or {} "
            "bytes",
            kNROUdpMaxPendingReports, kNROUdpMaxPendingBytes);
      }
    }
    if (!deliveryPosted) post = deliveryPosted = true;
  }
  if (post) NROMainQueue::main().post([self = shared_from_this()] { self->deliver(); });
}

void NROUdpSocket::State::deliver() {
  std::deque<Report> batch;
  {
    std::lock_guard lock(mutex);
    size_t take = std::min(kReportsPerTurn, pending.size());
    for (size_t i = 0; i < take; ++i) {
      pendingBytes -= pending.front().data.size();
      batch.push_back(std::move(pending.front()));
      pending.pop_front();
    }
  }
  for (const auto& r : batch) {
    auto d = delegate.lock();
    if (!owner || !d) return;
    d->udpSocketDidReceiveData(*owner, r.data, r.host, r.port);
  }
  auto d = delegate.lock();
  if (!owner || !d) return;
  // Held weakly: a delegate keeping `next` must not keep a closed socket's state alive.
  d->udpSocketDidDeliver(*owner, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->deliverMore();
  });
}

void NROUdpSocket::State::deliverMore() {
  uint64_t droppedNow = 0;
  bool more = false;
  {
    std::lock_guard lock(mutex);
    more = !pending.empty();
    if (!more) {
      deliveryPosted = false;
      droppedNow = std::exchange(droppedInBurst, 0);
    }
  }
  if (droppedNow > 0) {
    NROLog("NROUdpSocket: {} datagrams dropped: they arrived faster than they were taken", droppedNow);
  }
  if (more) deliver();
}

void NROUdpSocket::State::queueSend(Send send) {
  if (closing || !socket.is_open()) {
    report([tag = send.tag](NROUdpSocket& s, NROUdpSocketDelegate& d) {
      d.udpSocketDidNotSendDataWithTag(s, tag, "Socket is closed");
    });
    return;
  }
  sends.push_back(std::move(send));
  if (!sending) sendNext();
}

void NROUdpSocket::State::sendNext() {
  if (sends.empty()) {
    sending = false;
    if (closing) closeNow();
    return;
  }
  sending = true;
  const Send& next = sends.front();
  if (std::chrono::steady_clock::now() >= next.deadline) return finishSend("Send operation timed out");
  boost::system::error_code ec;
  auto address = asio::ip::make_address(next.host, ec);
  if (!ec) {
    auto endpoint = destination(address, next.port);
    if (!endpoint) return finishSend(errnoText(EAFNOSUPPORT));
    return sendTo(*endpoint);
  }
  sendTimer.expires_at(next.deadline);
  sendTimer.async_wait([self = shared_from_this()](const boost::system::error_code& e) {
    if (!e) self->resolver.cancel();
  });
  resolver.async_resolve(
      next.host, std::to_string(next.port),
      [self = shared_from_this()](const boost::system::error_code& e, const udp::resolver::results_type& results) {
        self->sendTimer.cancel();
        if (self->sends.empty()) return;  // closed meanwhile
        if (e == asio::error::operation_aborted) return self->finishSend("Send operation timed out");
        // IPv4 first: a name with both kinds of address keeps reaching what it reached
        // before the socket spoke IPv6.
        std::optional<udp::endpoint> chosen;
        for (int pass = 0; pass < 2 && !chosen; ++pass) {
          for (const auto& result : results) {
            if (result.endpoint().address().is_v4() != (pass == 0)) continue;
            if ((chosen = self->destination(result.endpoint().address(), result.endpoint().port()))) break;
          }
        }
        if (e || !chosen) return self->finishSend(e ? e.message() : std::string("Host not found"));
        self->sendTo(*chosen);
      });
}

std::optional<udp::endpoint> NROUdpSocket::State::destination(const asio::ip::address& address, uint16_t port) const {
  if (!ipv6) {
    if (!address.is_v4()) return std::nullopt;
    return udp::endpoint(address, port);
  }
  if (address.is_v4()) return udp::endpoint(asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4()), port);
  return udp::endpoint(address, port);
}

void NROUdpSocket::State::sendTo(const udp::endpoint& endpoint) {
  const Send& next = sends.front();
  socket.async_send_to(asio::buffer(next.data), endpoint,
                       [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
                         if (self->sends.empty()) return;
                         self->finishSend(ec ? ec.message() : std::string());
                       });
}

void NROUdpSocket::State::finishSend(const std::string& error) {
  int64_t tag = sends.front().tag;
  sends.pop_front();
  if (error.empty()) {
    report([tag](NROUdpSocket& s, NROUdpSocketDelegate& d) { d.udpSocketDidSendDataWithTag(s, tag); });
  } else {
    report([tag, error](NROUdpSocket& s, NROUdpSocketDelegate& d) { d.udpSocketDidNotSendDataWithTag(s, tag, error); });
  }
  sendNext();
}

void NROUdpSocket::State::closeNow() {
  closing = true;
  sends.clear();
  sending = false;
  resolver.cancel();
  sendTimer.cancel();
  boost::system::error_code ignored;
  socket.close(ignored);
}

// ---------------------------------------------------------------------------------------

void NROUdpSocketDelegate::udpSocketDidDeliver(NROUdpSocket&, std::function<void()> next) {
  NROMainQueue::main().post(std::move(next));
}

std::unique_ptr<NROUdpSocket> NROUdpSocket::make(std::weak_ptr<NROUdpSocketDelegate> delegate) {
  NRO_ASSERT_MAIN_THREAD();
  // Dual-stack, so that one socket speaks to IPv4 and IPv6 peers alike; IPv4 alone where the
  // system has no IPv6.
  bool ipv6 = true;
  int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int off = 0;
  if (fd >= 0 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off)) != 0) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0 && errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM) {
    ipv6 = false;
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  }
  if (fd < 0) return nullptr;
  std::shared_ptr<State> state;
  boost::system::error_code ec;
  try {
    state = std::make_shared<State>(std::move(delegate));
    state->socket.assign(ipv6 ? udp::v6() : udp::v4(), fd, ec);
  } catch (const std::exception&) {
    ec = asio::error::no_descriptors;  // the shared I/O thread's own handles could not be made
  }
  if (ec) {
    ::close(fd);
    return nullptr;
  }
  state->fd = fd;
  state->ipv6 = ipv6;
  std::unique_ptr<NROUdpSocket> socket(new NROUdpSocket(state));
  state->owner = socket.get();
  return socket;
}

NROUdpSocket::~NROUdpSocket() {
  state_->owner = nullptr;
  state_->closeRequested = true;
  asio::post(ioThread().io, [state = state_] { state->closeNow(); });
}

namespace {

std::string setFlag(int fd, bool closed, int level, int option, bool enable) {
  if (closed) return "Socket is closed";
  int value = enable ? 1 : 0;
  if (::setsockopt(fd, level, option, &value, sizeof(value)) != 0) return errnoText(errno);
  return {};
}

// An IPv4 group goes through the socket's IPv4 side, which a dual-stack socket has too.
std::string changeMembership(int fd, bool closed, bool ipv6, const std::string& group, bool join) {
  if (closed) return "Socket is closed";
  ip_mreq request{};
  if (::inet_pton(AF_INET, group.c_str(), &request.imr_multiaddr) == 1) {
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    if (::setsockopt(fd, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &request, sizeof(request)) != 0) {
      return errnoText(errno);
    }
    return {};
  }
  ipv6_mreq request6{};
  if (::inet_pton(AF_INET6, group.c_str(), &request6.ipv6mr_multiaddr) != 1) return "Invalid multicast group address";
  if (!ipv6) return errnoText(EAFNOSUPPORT);
  request6.ipv6mr_interface = 0;  // the interface the route to the group names
  if (::setsockopt(fd, IPPROTO_IPV6, join ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP, &request6, sizeof(request6)) != 0) {
    return errnoText(errno);
  }
  return {};
}

}  // namespace

std::string NROUdpSocket::enableBroadcast(bool enable) {
  NRO_ASSERT_MAIN_THREAD();
  return setFlag(state_->fd, state_->closeRequested, SOL_SOCKET, SO_BROADCAST, enable);
}

std::string NROUdpSocket::enableReuseAddress(bool enable) {
  NRO_ASSERT_MAIN_THREAD();
  return setFlag(state_->fd, state_->closeRequested, SOL_SOCKET, SO_REUSEADDR, enable);
}

std::string NROUdpSocket::bindToPort(uint16_t port) {
  NRO_ASSERT_MAIN_THREAD();
  if (state_->closeRequested) return "Socket is closed";
  int result = 0;
  if (state_->ipv6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_any;
    result = ::bind(state_->fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    result = ::bind(state_->fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  }
  if (result != 0) return errnoText(errno);
  return {};
}

std::string NROUdpSocket::beginReceiving() {
  NRO_ASSERT_MAIN_THREAD();
  if (state_->closeRequested) return "Socket is closed";
  if (state_->receiveRequested) return {};
  // Receiving on an unbound socket would wait on no port at all.
  if (localPort() == 0) return "Socket is not bound";
  state_->receiveRequested = true;
  asio::post(ioThread().io, [state = state_] { state->receive(); });
  return {};
}

std::string NROUdpSocket::joinMulticastGroup(const std::string& group) {
  NRO_ASSERT_MAIN_THREAD();
  return changeMembership(state_->fd, state_->closeRequested, state_->ipv6, group, true);
}

std::string NROUdpSocket::leaveMulticastGroup(const std::string& group) {
  NRO_ASSERT_MAIN_THREAD();
  return changeMembership(state_->fd, state_->closeRequested, state_->ipv6, group, false);
}

void NROUdpSocket::sendData(std::vector<uint8_t> data, const std::string& host, uint16_t port, double timeoutSeconds,
                            int64_t tag) {
  NRO_ASSERT_MAIN_THREAD();
  Send send{std::move(data), host, port,
            std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                   std::chrono::duration<double>(std::max(0.0, timeoutSeconds))),
            tag};
  if (state_->closeRequested) {
    state_->report([tag](NROUdpSocket& s, NROUdpSocketDelegate& d) {
      d.udpSocketDidNotSendDataWithTag(s, tag, "Socket is closed");
    });
    return;
  }
  asio::post(ioThread().io, [state = state_, send = std::move(send)]() mutable { state->queueSend(std::move(send)); });
}

void NROUdpSocket::closeAfterSending() {
  NRO_ASSERT_MAIN_THREAD();
  if (state_->closeRequested) return;
  state_->closeRequested = true;
  asio::post(ioThread().io, [state = state_] {
    state->closing = true;
    if (!state->sending) state->closeNow();
  });
}

uint16_t NROUdpSocket::localPort() const {
  NRO_ASSERT_MAIN_THREAD();
  if (state_->closeRequested) return 0;
  sockaddr_storage address{};
  socklen_t size = sizeof(address);
  if (::getsockname(state_->fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  // Both forms keep the port at the same place.
  return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

bool NROUdpSocket::isClosed() const { return state_->closeRequested; }

uint64_t NROUdpSocket::droppedReports() const { return state_->dropped.load(); }

size_t NROUdpSocket::pendingReports() const {
  std::lock_guard lock(state_->mutex);
  return state_->pending.size();
}
