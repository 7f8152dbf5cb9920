// Two network namespaces joined by a veth pair, for tests that need multicast and
// broadcast, which a plain loopback does not carry: "a" holds 10.77.0.1/24 and fd77::1/64,
// "b" 10.77.0.2/24 and fd77::2/64, both with the IPv4 multicast range routed over the link
// (IPv6 routes its multicast over every link by itself). Made with iproute2
// (root, or a user namespace with the capability); removed when the object goes.
// Main thread; inside() and runInB() change only the calling thread's namespace.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>

class NROTestNetworkNamespacePair {
 public:
  static constexpr const char* kAddressA = "10.77.0.1";
  static constexpr const char* kAddressB = "10.77.0.2";
  static constexpr const char* kBroadcast = "10.77.0.255";
  static constexpr const char* kAddress6A = "fd77::1";
  static constexpr const char* kAddress6B = "fd77::2";

  NROTestNetworkNamespacePair() {
    static int counter = 0;
    std::string tag = fmt::format("{}x{}", getpid(), ++counter);
    a_ = "nro-a-" + tag;
    b_ = "nro-b-" + tag;
    std::string linkA = "nroa" + tag.substr(0, 10), linkB = "nrob" + tag.substr(0, 10);
    const std::string commands[] = {
        "ip netns add " + a_,
        "ip netns add " + b_,
        fmt::format("ip link add {} netns {} type veth peer name {} netns {}", linkA, a_, linkB, b_),
        fmt::format("ip -n {} addr add {}/24 broadcast {} dev {}", a_, kAddressA, kBroadcast, linkA),
        fmt::format("ip -n {} addr add {}/24 broadcast {} dev {}", b_, kAddressB, kBroadcast, linkB),
        fmt::format("ip -n {} link set lo up", a_),
        fmt::format("ip -n {} link set lo up", b_),
        fmt::format("ip -n {} link set {} up", a_, linkA),
        fmt::format("ip -n {} link set {} up", b_, linkB),
        fmt::format("ip -n {} route add 224.0.0.0/4 dev {}", a_, linkA),
        fmt::format("ip -n {} route add 224.0.0.0/4 dev {}", b_, linkB),
        // No duplicate detection: the addresses are usable at once, not a second later.
        fmt::format("ip -n {} addr add {}/64 dev {} nodad", a_, kAddress6A, linkA),
        fmt::format("ip -n {} addr add {}/64 dev {} nodad", b_, kAddress6B, linkB),
    };
    for (const auto& command : commands) {
      std::string output;
      if (!run(command, output)) {
        error_ = fmt::format("cannot make a network namespace pair (needs root and iproute2): `{}` failed: {}", command,
                             output);
        return;
      }
    }
  }
  ~NROTestNetworkNamespacePair() {
    std::string ignored;
    run("ip netns del " + a_, ignored);
    run("ip netns del " + b_, ignored);
  }
  NROTestNetworkNamespacePair(const NROTestNetworkNamespacePair&) = delete;
  NROTestNetworkNamespacePair& operator=(const NROTestNetworkNamespacePair&) = delete;

  // Empty when the pair stands; else why it could not be made.
  const std::string& error() const { return error_; }

  // The calling thread is in namespace "a" while the object lives.
  class Inside {
   public:
    explicit Inside(const std::string& name) {
      saved_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
      int target = ::open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
      ok_ = saved_ >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
      if (target >= 0) ::close(target);
    }
    ~Inside() {
      if (saved_ >= 0) {
        ::setns(saved_, CLONE_NEWNET);
        ::close(saved_);
      }
    }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;
    bool ok() const { return ok_; }

   private:
    int saved_ = -1;
    bool ok_ = false;
  };
  Inside insideA() const { return Inside(a_); }

  // Runs the job on a thread of its own inside namespace "b" and waits for it.
  void runInB(const std::function<void()>& job) const {
    std::thread worker([&] {
      Inside inside(b_);
      if (inside.ok()) job();
    });
    worker.join();
  }

 private:
  static bool run(const std::string& command, std::string& output) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return false;
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof(buffer), pipe)) output.append(buffer, n);
    return ::pclose(pipe) == 0;
  }

  std::string a_, b_;
  std::string error_;
};
