// Multicast and broadcast between two network namespaces: the page's sockets live in "a",
// the far end in "b".
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include <memory>

#include "bridge/testing/fake_host.h"
#include "platform/log.h"
#include "platform/testsupport/test_environment.h"
#include "plugins/dgram/dgram.h"
#include "plugins/dgram/testing/network_namespace_pair.h"
#include "plugins/dgram/testing/udp_test_peer.h"
#include "plugins/testing/plugin_call.h"

namespace {

using Pair = NROTestNetworkNamespacePair;

// Members are built in declaration order: the pair first, then inside, which enters namespace "a"
// for the fixture's lifetime, so the sockets the plug-in makes on this thread belong to "a".
class DgramNamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A non-empty error means the namespaces were not set up; an ASSERT failing in SetUp skips the
    // test body.
    ASSERT_EQ(pair.error(), "");
    ASSERT_TRUE(inside.ok()) << "cannot enter the namespace";
    NROPluginRegistry::shared().registerClass<Dgram>("Dgram");
    host = NROFakeHost::make({{"Dgram", "Dgram"}});
    // The far peer is built on namespace "b"'s side, bound to every address on a port the system
    // picks.
    pair.runInB([&] { peerB = std::make_unique<NROTestUdpPeer>("0.0.0.0", 0); });
    ASSERT_TRUE(peerB);
  }
  // Releases the host first, ahead of the other members' reverse-order destruction.
  void TearDown() override { host.reset(); }

  NROPluginReply call(const std::string& action, nlohmann::json args) {
    // Each call gets a fresh callback id (Dgram1, Dgram2, ...) so replies cannot be confused.
    return NROTestCallPlugin(*host, "Dgram" + std::to_string(++calls), "Dgram", action, std::move(args));
  }
  void expectOK(const std::string& action, nlohmann::json args) {
    auto reply = call(action, args);
    EXPECT_EQ(reply.status, NROResultStatus::OK) << action << " " << args.dump() << ": " << reply.message.dump();
  }
  // Cuts each report's arguments at the first ')' after the match; hex text, addresses and numbers
  // contain none.
  std::vector<std::string> messages() const {
    std::vector<std::string> found;
    const std::string prefix = "._onMessage(";
    for (const auto& script : host->view().evaluatedScripts()) {
      size_t at = script.find(prefix);
      if (at != std::string::npos) {
        found.push_back(script.substr(at + prefix.size(), script.find(')', at) - at - prefix.size()));
      }
    }
    return found;
  }
  // Sends from "b" and waits a moment for what the page gets.
  std::vector<std::string> deliver(const std::vector<uint8_t>& bytes, const std::string& to, uint16_t port,
                                   size_t expected) {
    // Clearing first makes only this send's reports count.
    host->view().clearEvaluatedScripts();
    EXPECT_TRUE(peerB->sendTo(bytes, to, port));
    // RunUntil's result is not checked; the caller's comparison of the returned list does the
    // checking.
    NROTestRunUntil([&] { return messages().size() >= expected; }, std::chrono::seconds(5));
    // The extra spin catches late arrivals. It is longer when nothing is expected, so that a stray
    // report has time to appear, and shorter otherwise, to catch duplicates.
    NROTestSpin(std::chrono::milliseconds(expected == 0 ? 300 : 100));
    return messages();
  }

  Pair pair;
  Pair::Inside inside = pair.insideA();
  NROTestSandbox sandbox;
  std::shared_ptr<NROFakeHost> host;
  std::unique_ptr<NROTestUdpPeer> peerB;
  int calls = 0;
};

}  // namespace

TEST_F(DgramNamespaceTest, AMulticastSocketReceivesTheGroupsItBelongsTo) {
  uint16_t port = NROTestUdpPeer::freePort();
  expectOK("create", {1, true, false, port});
  expectOK("bind", {1});
  // Bound but not yet a member of any group, the multicast socket reports nothing.
  EXPECT_TRUE(deliver({0x01}, "239.255.77.1", port, 0).empty());

  expectOK("joinGroup", {1, "239.255.77.1"});
  // The sender part of each expected report: b's address and the far peer's port.
  std::string from = fmt::format("'{}',{}", Pair::kAddressB, peerB->port());
  EXPECT_EQ(deliver({0x02}, "239.255.77.1", port, 1), std::vector<std::string>{"1,'02'," + from});
  // A second group does not start a second receive: each datagram comes once.
  expectOK("joinGroup", {1, "239.255.77.2"});
  EXPECT_EQ(deliver({0x03}, "239.255.77.2", port, 1), std::vector<std::string>{"1,'03'," + from});
  EXPECT_EQ(deliver({0x04}, "239.255.77.1", port, 1), std::vector<std::string>{"1,'04'," + from});

  expectOK("leaveGroup", {1, "239.255.77.1"});
  // After leaving the first group, its datagrams stop while the second group's still arrive.
  EXPECT_TRUE(deliver({0x05}, "239.255.77.1", port, 0).empty());
  EXPECT_EQ(deliver({0x06}, "239.255.77.2", port, 1), std::vector<std::string>{"1,'06'," + from});
  // Leaving a group the socket no longer belongs to answers the operating system's error text.
  auto again = call("leaveGroup", {1, "239.255.77.1"});
  EXPECT_EQ(again.status, NROResultStatus::ERROR);
  EXPECT_EQ(again.message, "Cannot leave multicast group - Cannot assign requested address");
}

TEST_F(DgramNamespaceTest, AGroupPortAnotherProgramListensOnCanBeJoined) {
  uint16_t port = NROTestUdpPeer::freePort();
  // A separate socket in "a" takes the port first with SO_REUSEADDR. The plug-in's bind succeeds
  // only because create turned on address reuse for multicast.
  int other = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(port);
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&any), sizeof(any)), 0);
  expectOK("create", {2, true, false, port});
  expectOK("bind", {2});
  expectOK("joinGroup", {2, "239.255.77.3"});
  EXPECT_EQ(deliver({0x07}, "239.255.77.3", port, 1).size(), 1u);
  ::close(other);
}

TEST_F(DgramNamespaceTest, BroadcastGoesOutOnlyFromSocketsThatAllowIt) {
  // Socket 3 is never bound; a send needs no bind.
  expectOK("create", {3, false, true, 0});
  expectOK("send", {3, "0b", Pair::kBroadcast, peerB->port()});
  auto got = peerB->receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bytes, std::vector<uint8_t>{0x0B});
  // The datagram arrives from a's address, showing it left through the namespace link.
  EXPECT_EQ(got->host, Pair::kAddressA);

  NROLogCapture log;
  // Without broadcast, send still answers OK; the kernel's refusal shows only in the log.
  expectOK("create", {4, false, false, 0});
  expectOK("send", {4, "0c", Pair::kBroadcast, peerB->port()});
  EXPECT_TRUE(NROTestRunUntil([&] { return log.contains("Failed to send message due to error: Permission denied"); }));
  EXPECT_FALSE(peerB->receive(300));
}

TEST_F(DgramNamespaceTest, ABoundSocketHearsBroadcasts) {
  uint16_t port = NROTestUdpPeer::freePort();
  // This socket does not allow broadcast, yet it still hears one, because the flag governs sending
  // only.
  expectOK("create", {5, false, false, port});
  expectOK("bind", {5});
  EXPECT_EQ(deliver({0x0D}, Pair::kBroadcast, port, 1),
            std::vector<std::string>{fmt::format("5,'0d','{}',{}", Pair::kAddressB, peerB->port())});
}

// One socket speaks both families: it sends to and hears from IPv4 and IPv6 peers, far and
// local, and names each sender as its family writes the address.
TEST_F(DgramNamespaceTest, ASocketSendsToAndHearsFromPeersOfBothFamilies) {
  uint16_t port = NROTestUdpPeer::freePort();
  expectOK("create", {6, false, false, port});
  expectOK("bind", {6});
  struct Case {
    std::string peerAddress;  // where the peer is bound
    bool inB;                 // the peer lives in the other namespace
    std::string pageAddress;  // the page's socket as the peer reaches it
  };
  // The cases are IPv6 across the namespaces, IPv6 loopback inside "a", and IPv4 across the
  // namespaces.
  const Case cases[] = {
      {Pair::kAddress6B, true, Pair::kAddress6A},
      {"::1", false, "::1"},
      {Pair::kAddressB, true, Pair::kAddressA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peerAddress);
    std::unique_ptr<NROTestUdpPeer> peer;
    auto make = [&] { peer = std::make_unique<NROTestUdpPeer>(c.peerAddress, 0); };
    // Peers in "b" are built on b's side; the loopback peer is built here in "a".
    c.inB ? pair.runInB(make) : make();
    ASSERT_NE(peer->port(), 0);

    host->view().clearEvaluatedScripts();
    ASSERT_TRUE(peer->sendTo({0x61, 0x36}, c.pageAddress, port));
    // Exactly one report is awaited, so a duplicate would fail the check.
    ASSERT_TRUE(NROTestRunUntil([&] { return messages().size() == 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(messages()[0], fmt::format("6,'6136','{}',{}", c.peerAddress, peer->port()));

    expectOK("send", {6, "0102", c.peerAddress, peer->port()});
    auto got = peer->receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, (std::vector<uint8_t>{0x01, 0x02}));
    // The reply comes from the bound port of the page's socket, not from a new one.
    EXPECT_EQ(got->host, c.pageAddress);
    EXPECT_EQ(got->port, port);
  }
}

TEST_F(DgramNamespaceTest, AMulticastSocketJoinsIPv6Groups) {
  uint16_t port = NROTestUdpPeer::freePort();
  std::unique_ptr<NROTestUdpPeer> peer;
  pair.runInB([&] { peer = std::make_unique<NROTestUdpPeer>("::", 0); });
  const std::string group = "ff15::77:1";
  expectOK("create", {7, true, false, port});
  expectOK("bind", {7});
  // Same as deliver in the fixture, but sent from an IPv6 peer in "b" to the group.
  auto deliver6 = [&](uint8_t byte, size_t expected) {
    host->view().clearEvaluatedScripts();
    EXPECT_TRUE(peer->sendTo({byte}, group, port));
    NROTestRunUntil([&] { return messages().size() >= expected; }, std::chrono::seconds(5));
    NROTestSpin(std::chrono::milliseconds(expected == 0 ? 300 : 100));
    return messages();
  };
  // Bound but not joined, the socket hears nothing from the group.
  EXPECT_TRUE(deliver6(0x01, 0).empty());
  expectOK("joinGroup", {7, group});
  EXPECT_EQ(deliver6(0x02, 1), std::vector<std::string>{fmt::format("7,'02','{}',{}", Pair::kAddress6B, peer->port())});
  expectOK("leaveGroup", {7, group});
  EXPECT_TRUE(deliver6(0x03, 0).empty());
}
