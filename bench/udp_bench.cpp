// 100,000 datagrams of 64 bytes from a sender on loopback, received (a) by the UDP plug-in,
// which turns each into a receive script evaluated by the headless engine, and (b) by a
// plain Asio receiver that only counts them: the floor. The sender keeps at most a window
// of datagrams in flight (128: well inside the default receive buffer, where a 64-byte
// datagram takes about a kilobyte), so that the kernel never drops one and what
// is lost is lost by the receiver. Prints datagrams/s of both, their ratio, and the loss
// (the plug-in's own drops reported apart). Never fails on a time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bridge/plugin_registry.h"
#include "bridge/testing/fake_host.h"
#include "platform/host_environment.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "plugins/dgram/dgram.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kDatagrams = 100000;
constexpr size_t kSize = 64;
constexpr size_t kWindow = 128;

// Sends the datagrams to the port, never more than the window ahead of what was received.
void send(uint16_t port, const std::atomic<size_t>& received, const std::atomic<bool>& stop) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<uint8_t> payload(kSize, 0x5A);
  for (size_t i = 0; i < kDatagrams && !stop; ++i) {
    while (i >= received.load() + kWindow && !stop) std::this_thread::yield();
    ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  }
  ::close(fd);
}

struct Result {
  size_t received = 0;
  double seconds = 0;
  double rate() const { return seconds > 0 ? static_cast<double>(received) / seconds : 0; }
};

Result plainReceiver() {
  boost::asio::io_context io;
  boost::asio::ip::udp::socket socket(io, {boost::asio::ip::address_v4::loopback(), 0});
  std::atomic<size_t> received{0};
  std::atomic<bool> stop{false};
  std::vector<uint8_t> buffer(65535);
  boost::asio::ip::udp::endpoint from;
  std::function<void()> receive = [&] {
    socket.async_receive_from(boost::asio::buffer(buffer), from, [&](const boost::system::error_code& ec, size_t) {
      if (ec) return;
      if (++received < kDatagrams) receive();
    });
  };
  receive();
  auto start = Clock::now();
  std::thread sender(send, socket.local_endpoint().port(), std::cref(received), std::cref(stop));
  // A lost datagram would stall the window: give up after a quiet second.
  while (received < kDatagrams) {
    size_t before = received;
    io.run_for(std::chrono::seconds(1));
    if (received == before) break;
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  stop = true;
  sender.join();
  return {received.load(), seconds};
}

Result pluginReceiver(uint64_t& dropped) {
  NROPluginRegistry::shared().registerClass<Dgram>("Dgram");
  auto host = NROFakeHost::make({{"Dgram", "Dgram"}});
  auto plugin = std::static_pointer_cast<Dgram>(host->getCommandInstance("Dgram"));
  uint16_t port = 0;
  {
    int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t size = sizeof(a);
    ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &size);
    port = ntohs(a.sin_port);
    ::close(probe);
  }
  host->queue()->execute(*NROInvokedUrlCommand::commandFromJson(
      nlohmann::json::array({"c1", "Dgram", "create", nlohmann::json::array({1, false, false, port})})));
  host->queue()->execute(*NROInvokedUrlCommand::commandFromJson(
      nlohmann::json::array({"c2", "Dgram", "bind", nlohmann::json::array({1})})));
  NROMainQueue::main().drain();
  host->view().clearEvaluatedScripts();
  auto count = [&] {
    size_t n = 0;
    for (const auto& script : host->view().evaluatedScripts()) n += script.find("_onMessage(") != std::string::npos;
    return n;
  };
  std::atomic<size_t> received{0};
  std::atomic<bool> stop{false};
  auto start = Clock::now();
  std::thread sender(send, port, std::cref(received), std::cref(stop));
  size_t seen = 0;
  // The main loop sleeps until the plug-in has work; a quiet second ends the run.
  while (seen < kDatagrams && NROMainQueue::main().runUntil([&] { return count() > 0; }, std::chrono::seconds(1))) {
    // The scripts are only recorded: the record is cleared as it is read.
    seen += count();
    received = seen;
    host->view().clearEvaluatedScripts();
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  stop = true;
  sender.join();
  dropped = plugin->socketFor(1)->socketHandle->droppedReports();
  return {seen, seconds};
}

}  // namespace

int main() {
  NROMainQueue::main();
  NROLogSetQuiet(true);
  NROScopedHostEnvironment environment;
  uint64_t dropped = 0;
  Result plugin = pluginReceiver(dropped);
  Result plain = plainReceiver();
  std::printf("%zu datagrams of %zu bytes on loopback, at most %zu in flight\n", kDatagrams, kSize, kWindow);
  std::printf("plug-in to receive scripts: %9.0f datagrams/s, lost %zu (dropped by the pending-report bound: %llu)\n",
              plugin.rate(), kDatagrams - plugin.received, static_cast<unsigned long long>(dropped));
  std::printf("plain Asio receiver:        %9.0f datagrams/s, lost %zu\n", plain.rate(), kDatagrams - plain.received);
  std::printf("ratio %.2f (target at least 0.50)\n", plain.rate() > 0 ? plugin.rate() / plain.rate() : 0);
  return 0;
}
