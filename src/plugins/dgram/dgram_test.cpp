/*
 * Exercises the datagram plug-in on the loopback interface through a fake host. Actions are called
 * as the page would call them, replies are checked for status and text, and received datagrams are
 * read back from the _onMessage scripts that the fake web view records. Test peers send and
 * receive real datagrams, and freePort supplies ports to bind. The tests cover hex conversion,
 * delivery, argument and state errors, port range checks, replacing and closing sockets, page
 * reloads, and the bounded queue of pending reports under a flood.
 */
#include "plugins/dgram/dgram.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "bridge/testing/fake_host.h"
#include "bridge/testing/plugin_replies.h"
#include "platform/log.h"
#include "platform/testsupport/test_environment.h"
#include "plugins/dgram/testing/udp_test_peer.h"
#include "plugins/testing/plugin_call.h"

namespace {

class DgramTest : public ::testing::Test {
 protected:
  // A new host per test starts each test with a fresh plug-in instance.
  void SetUp() override {
    NROPluginRegistry::shared().registerClass<Dgram>("Dgram");
    host = NROFakeHost::make({{"Dgram", "Dgram"}});
  }

  NROPluginReply call(const std::string& action, nlohmann::json args) {
    // Each call gets a unique callback id, so replies cannot be confused.
    return NROTestCallPlugin(*host, "Dgram" + std::to_string(++calls), "Dgram", action, std::move(args));
  }
  void expectOK(const std::string& action, nlohmann::json args) {
    auto reply = call(action, args);
    EXPECT_EQ(reply.status, NROResultStatus::OK) << action << " " << args.dump() << ": " << reply.message.dump();
  }
  void expectError(const std::string& action, nlohmann::json args, const std::string& message) {
    auto reply = call(action, args);
    EXPECT_EQ(reply.status, NROResultStatus::ERROR) << action << " " << args.dump();
    EXPECT_EQ(reply.message, message) << action << " " << args.dump();
  }
  // The _onMessage scripts evaluated so far, as their argument text.
  std::vector<std::string> messages() const {
    std::vector<std::string> found;
    const std::string prefix = "nerovo.require('nerovo-plugin-dgram.dgram')._onMessage(";
    for (const auto& script : host->view().evaluatedScripts()) {
      size_t at = script.find(prefix);
      if (at == std::string::npos) continue;
      // Searches for ')' after the prefix, so the end is the call's own closing parenthesis.
      size_t end = script.find(')', at + prefix.size());
      found.push_back(script.substr(at + prefix.size(), end - at - prefix.size()));
    }
    return found;
  }
  bool waitForMessages(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    // True once at least count reports have been evaluated, false when the timeout passes first.
    return NROTestRunUntil([&] { return messages().size() >= count; }, timeout);
  }
  // Reaches the plug-in instance the host made, so records can be read through socketFor.
  Dgram& plugin() { return static_cast<Dgram&>(*host->getCommandInstance("Dgram")); }

  NROTestSandbox sandbox;
  std::shared_ptr<NROFakeHost> host;
  int calls = 0;
};

}  // namespace

TEST(DgramHexTest, PayloadTextIsReadTwoCharactersAtATime) {
  struct Case {
    std::string text;
    std::vector<uint8_t> bytes;
  };
  // Traces: "abc" reads "ab" then "c" alone as 0x0C; "zz" has no digits and gives 0; "1z" stops at
  // z and gives 1; "" gives no bytes.
  const Case cases[] = {
      {"48656c6c6f", {'H', 'e', 'l', 'l', 'o'}},
      {"abc", {0xAB, 0x0C}},
      {"zz", {0x00}},
      {"0A0b", {0x0A, 0x0B}},
      {"", {}},
      {"1z", {0x01}},
      {" f", {0x0F}},  // leading blanks are skipped
      {"-1", {0xFF}},  // strtoul negates, the low 8 bits stay
      {"FF00", {0xFF, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Dgram::hexDecode(c.text), c.bytes);
  }
  EXPECT_EQ(Dgram::hexEncode({0x01, 0xFF, 0x00, 0xAB}), "01ff00ab");
  EXPECT_EQ(Dgram::hexEncode({}), "");
}

TEST_F(DgramTest, ABoundSocketReportsEveryDatagramToThePage) {
  uint16_t port = NROTestUdpPeer::freePort();
  expectOK("create", {5, false, false, port});
  expectOK("bind", {5});
  NROTestUdpPeer peer;
  ASSERT_TRUE(peer.sendTo({0x01, 0xFF}, "127.0.0.1", port));
  // An empty datagram is still reported, with '' as its payload.
  ASSERT_TRUE(peer.sendTo({}, "127.0.0.1", port));
  ASSERT_TRUE(waitForMessages(2));
  EXPECT_EQ(messages()[0], fmt::format("5,'01ff','127.0.0.1',{}", peer.port()));
  EXPECT_EQ(messages()[1], fmt::format("5,'','127.0.0.1',{}", peer.port()));
}

TEST_F(DgramTest, TheLargestIPv4DatagramArrivesWhole) {
  uint16_t port = NROTestUdpPeer::freePort();
  expectOK("create", {1, false, false, port});
  expectOK("bind", {1});
  // 65507 is the IPv4 maximum: 65535 less the 20-byte IP header and the 8-byte UDP header.
  // Encoded, it arrives as 131014 hex characters in a single script.
  std::vector<uint8_t> big(65507);
  // i * 7 keeps only its low 8 bits, giving varied bytes, so a misplaced or lost byte anywhere
  // would change the text.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  NROTestUdpPeer peer;
  ASSERT_TRUE(peer.sendTo(big, "127.0.0.1", port));
  ASSERT_TRUE(waitForMessages(1));
  EXPECT_EQ(messages()[0], fmt::format("1,'{}','127.0.0.1',{}", Dgram::hexEncode(big), peer.port()));
}

TEST_F(DgramTest, SendAnswersThePayloadTextAndSendsItsBytes) {
  NROTestUdpPeer peer;
  // The socket is created on port 0 and never bound; send works without bind.
  expectOK("create", {2, false, false, 0});
  struct Case {
    std::string text;
    std::vector<uint8_t> bytes;
    std::string host;
  };
  // "abc" shows the echoed text differing from the bytes sent; "localhost" checks that a host name
  // is resolved.
  const Case cases[] = {{"0A0b", {0x0A, 0x0B}, "127.0.0.1"}, {"", {}, "127.0.0.1"}, {"abc", {0xAB, 0x0C}, "localhost"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " to " + c.host);
    auto reply = call("send", {2, c.text, c.host, peer.port()});
    EXPECT_EQ(reply.status, NROResultStatus::OK);
    EXPECT_EQ(reply.message, c.text);
    auto got = peer.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, c.bytes);
  }
}

// A port is not cut to its low 16 bits: 70000 would be 4464, a port the page never named.
TEST_F(DgramTest, PortsOutsideSixteenBitsAreRefused) {
  NROTestUdpPeer peer;
  struct Case {
    int64_t port;
    std::string bindError;
  };
  // 65536 + peer.port() would land on the peer if it were cut to 16 bits; the empty receive after
  // the loop shows that it was not.
  const Case cases[] = {{70000, "Cannot bind to socket - Port out of range (0 to 65535)"},
                        {65536 + peer.port(), "Cannot bind to socket - Port out of range (0 to 65535)"},
                        {-1, "Cannot bind to socket - Port out of range (0 to 65535)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    // Each case re-creates identifier 3, replacing the previous case's socket.
    expectOK("create", {3, false, false, c.port});
    expectError("bind", {3}, c.bindError);
    // The refused bind leaves the socket unbound, at local port 0.
    EXPECT_EQ(plugin().socketFor(3)->socketHandle->localPort(), 0);
    expectError("send", {3, "07", "127.0.0.1", c.port},
                fmt::format("Cannot send to port {} - Port out of range (0 to 65535)", c.port));
  }
  EXPECT_FALSE(peer.receive(300));
  // The edges of the range are ports.
  expectOK("create", {4, false, false, 65535});
  expectOK("send", {4, "08", "127.0.0.1", peer.port()});
  EXPECT_TRUE(peer.receive());
}

TEST_F(DgramTest, ActionsOnUnknownSocketsAndWrongStatesAnswerTheirTexts) {
  uint16_t port = NROTestUdpPeer::freePort();
  // Socket 2 asks for the port socket 1 already holds, without address reuse; create does not
  // bind, so it succeeds.
  expectOK("create", {1, false, false, port});
  expectOK("bind", {1});
  expectOK("create", {2, false, false, port});  // the same port, without address reuse
  expectOK("create", {3, true, false, 0});
  struct Case {
    std::string action;
    nlohmann::json args;
    std::string message;
  };
  const Case cases[] = {
      {"bind", {6}, "Socket is not open"},
      {"bind", {}, "Socket is not open"},
      {"joinGroup", {6, "239.1.2.3"}, "Socket is not open"},
      {"leaveGroup", {6, "239.1.2.3"}, "Socket is not open"},
      {"send", {6, "00", "127.0.0.1", port}, "Socket is not open"},
      {"close", {6}, "Socket is not open"},
      {"bind", {1}, "Cannot bind to socket - Invalid argument"},
      {"bind", {2}, "Cannot bind to socket - Address already in use"},
      {"joinGroup", {1, "239.1.2.3"}, "Cannot join group on non-multicast socket"},
      {"joinGroup",
       {3, "not an address"},
       "Cannot join and listen to multicast group - Invalid multicast group address"},
      {"joinGroup", {3, "10.0.0.1"}, "Cannot join and listen to multicast group - Invalid argument"},
      {"leaveGroup", {3, "239.1.2.3"}, "Cannot leave multicast group - Cannot assign requested address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + " " + c.args.dump());
    expectError(c.action, c.args, c.message);
  }
}

TEST_F(DgramTest, AMulticastSocketDoesNotReceiveAtBind) {
  uint16_t port = NROTestUdpPeer::freePort();
  expectOK("create", {4, true, false, port});
  expectOK("bind", {4});
  NROTestUdpPeer peer;
  ASSERT_TRUE(peer.sendTo({0x01}, "127.0.0.1", port));
  // The wait gives the datagram time to arrive; nothing is reported, because receiving starts only
  // at joinGroup.
  NROTestSpin(std::chrono::milliseconds(300));
  EXPECT_TRUE(messages().empty());
}

TEST_F(DgramTest, CreatingAnIdentifierAgainClosesTheFirstSocket) {
  uint16_t port = NROTestUdpPeer::freePort();
  expectOK("create", {7, false, false, port});
  expectOK("bind", {7});
  const NROUdpSocket* first = plugin().socketFor(7)->socketHandle.get();
  // Re-creating the identifier replaces the record and destroys the first socket.
  expectOK("create", {7, false, true, port});
  EXPECT_NE(plugin().socketFor(7)->socketHandle.get(), first);
  EXPECT_TRUE(plugin().socketFor(7)->isBroadcast);
  // The port is free again: the new socket binds it, as nothing else holds it.
  NROTestRunUntil([&] { return NROTestUdpPeer("127.0.0.1", port).port() == port; }, std::chrono::seconds(2));
  expectOK("bind", {7});
}

TEST_F(DgramTest, CloseAnswersNoResultAndLeavesTheRecordWithAClosedSocket) {
  NROTestUdpPeer peer;
  expectOK("create", {8, false, false, 0});
  expectOK("send", {8, "01", "127.0.0.1", peer.port()});
  auto reply = call("close", {8});
  // close answers NO_RESULT with a null message.
  EXPECT_EQ(reply.status, NROResultStatus::NO_RESULT);
  EXPECT_TRUE(reply.message.is_null());
  EXPECT_TRUE(peer.receive());  // the queued datagram still went out
  ASSERT_NE(plugin().socketFor(8), nullptr);

  NROLogCapture log;
  // The record survives close: bind reaches the closed socket and answers its error, while send
  // answers OK and fails only in the log.
  expectError("bind", {8}, "Cannot bind to socket - Socket is closed");
  auto sent = call("send", {8, "02", "127.0.0.1", peer.port()});
  EXPECT_EQ(sent.status, NROResultStatus::OK);
  EXPECT_TRUE(NROTestRunUntil([&] { return log.contains("Failed to send message due to error: Socket is closed"); }));
}

TEST_F(DgramTest, SendFailuresAfterTheAnswerAreOnlyLogged) {
  expectOK("create", {9, false, false, 0});
  NROLogCapture log;
  // Port 0 passes the range check, so the failure comes only after the answer. 2 × 65508
  // characters decode to 65508 bytes, one more than the IPv4 maximum.
  expectOK("send", {9, "01", "127.0.0.1", 0});                         // no datagram goes to port 0
  expectOK("send", {9, std::string(2 * 65508, 'a'), "127.0.0.1", 9});  // larger than any datagram
  EXPECT_TRUE(NROTestRunUntil([&] { return log.count("Failed to send message due to error: ") == 2; }));
}

TEST_F(DgramTest, ADatagramOfASocketWithoutARecordIsLoggedAndDropped) {
  NROLogCapture log;
  // The socket is made directly with the plug-in as delegate but is stored in no record.
  auto stray = NROUdpSocket::make(std::static_pointer_cast<Dgram>(plugin().shared_from_this()));
  plugin().udpSocketDidReceiveData(*stray, {0x01}, "192.168.1.5", 5000);
  EXPECT_TRUE(log.contains("Failed to get message from host: 192.168.1.5"));
  EXPECT_TRUE(messages().empty());
}

TEST_F(DgramTest, SocketsKeepReportingAcrossAPageReload) {
  uint16_t port = NROTestUdpPeer::freePort();
  expectOK("create", {10, false, false, port});
  expectOK("bind", {10});
  // The reset notification for this view leaves the sockets in place, and the report below still
  // arrives.
  NRONotificationCenter::defaultCenter().post(kNROPluginResetNotification, &host->view());
  NROTestUdpPeer peer;
  ASSERT_TRUE(peer.sendTo({0x2A}, "127.0.0.1", port));
  ASSERT_TRUE(waitForMessages(1));
  EXPECT_EQ(messages()[0], fmt::format("10,'2a','127.0.0.1',{}", peer.port()));
}

// While the main thread does not take reports, a socket keeps only the newest ones, bounded
// in number and in bytes; the losses are counted once the page has caught up.
TEST_F(DgramTest, AFloodKeepsOnlyTheNewestPendingReports) {
  struct Case {
    size_t size;   // of each datagram
    size_t total;  // datagrams sent
    size_t kept;
  };
  // Two-byte datagrams hit the count limit. 60000-byte datagrams hit the byte limit first, keeping
  // kNROUdpMaxPendingBytes / 60000 of them by integer division.
  const Case cases[] = {
      {2, kNROUdpMaxPendingReports + 900, kNROUdpMaxPendingReports},
      {60000, 100, kNROUdpMaxPendingBytes / 60000},
  };
  int id = 11;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    uint16_t port = NROTestUdpPeer::freePort();
    expectOK("create", {id, false, false, port});
    expectOK("bind", {id});
    const NROUdpSocket& socket = *plugin().socketFor(id)->socketHandle;
    NROLogCapture log(false);
    NROTestUdpPeer peer;
    host->view().clearEvaluatedScripts();
    // Paced so that the kernel's receive buffer never overflows: each batch is taken off the
    // wire by the I/O thread before the next goes (the main loop is not turned meanwhile).
    const size_t batch = c.size > 1000 ? 1 : 100;
    for (size_t sent = 0; sent < c.total;) {
      for (size_t i = 0; i < batch && sent < c.total; ++i, ++sent) {
        std::vector<uint8_t> datagram(c.size, 0);
        // The first two bytes carry the sequence number, high byte first, so the kept reports show
        // which datagrams were dropped.
        datagram[0] = static_cast<uint8_t>(sent >> 8);
        datagram[1] = static_cast<uint8_t>(sent);
        ASSERT_TRUE(peer.sendTo(datagram, "127.0.0.1", port));
      }
      // Until the limit is reached every datagram is pending; after that the pending count stays
      // at the limit.
      size_t expected = std::min(sent, c.kept);
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // Waits until the I/O thread has counted every datagram sent as pending or dropped; the main
      // loop is not run, so none are delivered meanwhile.
      while (socket.pendingReports() + socket.droppedReports() < sent && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_EQ(socket.pendingReports(), expected);
    }
    EXPECT_EQ(socket.droppedReports(), c.total - c.kept);
    // Dropping is logged once per flood, not once per datagram.
    EXPECT_EQ(log.count("dropping the oldest"), 1u);
    ASSERT_TRUE(waitForMessages(c.kept));
    // The total count of lost datagrams is logged only after the page has caught up.
    ASSERT_TRUE(NROTestRunUntil([&] { return log.contains("datagrams dropped"); }));
    EXPECT_TRUE(log.contains(fmt::format("{} datagrams dropped", c.total - c.kept)));
    auto got = messages();
    ASSERT_EQ(got.size(), c.kept);
    auto hexOf = [&](size_t sequence) {
      std::vector<uint8_t> datagram(c.size, 0);
      datagram[0] = static_cast<uint8_t>(sequence >> 8);
      datagram[1] = static_cast<uint8_t>(sequence);
      return Dgram::hexEncode(datagram);
    };
    // The newest reports survive: the first kept report is number total − kept, and the last is
    // total − 1. In the first case, that means numbers 900 to kNROUdpMaxPendingReports + 899.
    EXPECT_EQ(got.front(), fmt::format("{},'{}','127.0.0.1',{}", id, hexOf(c.total - c.kept), peer.port()));
    EXPECT_EQ(got.back(), fmt::format("{},'{}','127.0.0.1',{}", id, hexOf(c.total - 1), peer.port()));
    ++id;
  }
}
