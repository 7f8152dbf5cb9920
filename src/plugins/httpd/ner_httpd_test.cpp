/*
 * Tests the Httpd plug-in through a fake host. Each test calls actions by name (startServer,
 * stopServer, getURL, getLocalPath) and checks three things: the replies, the log lines, and what
 * a real HTTP client fetches from the bound port. The fixture writes a small web folder into the
 * bundle, registers the class and builds the host before each test. It stops the server after each
 * test, so a failing test leaves no listener behind. Options given to startServer persist across
 * stops, which several tests rely on by starting again with no arguments.
 */
#include "plugins/httpd/ner_httpd.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "bridge/testing/fake_host.h"
#include "bridge/testing/plugin_replies.h"
#include "platform/http/testing/http_test_client.h"
#include "platform/log.h"
#include "platform/network_interfaces.h"
#include "platform/testsupport/test_environment.h"
#include "plugins/testing/plugin_call.h"

namespace {

class NerHttpdTest : public ::testing::Test {
 protected:
  // The files are written before reloadBundle so the reloaded bundle contains them. The class is
  // registered before the host is made, so the host's "Httpd" service can be mapped to the
  // registered "NerHttpd" name.
  void SetUp() override {
    sandbox.writeBundleFile("www/index.html", "bundle index");
    sandbox.writeBundleFile("www/docs/readme.txt", "readme");
    sandbox.reloadBundle();
    NROPluginRegistry::shared().registerClass<NerHttpd>("NerHttpd");
    host = NROFakeHost::make({{"Httpd", "NerHttpd"}});
  }
  // stopServer answers OK even with no server running, as the first test checks, so every test can
  // end this way whatever state it left.
  void TearDown() override { call("stopServer", nlohmann::json::array()); }

  // Each call gets a fresh callback id ("Httpd1", "Httpd2", ...) from the counter, so no two calls
  // in a test share an id.
  NROPluginReply call(const std::string& action, nlohmann::json args) {
    return NROTestCallPlugin(*host, "Httpd" + std::to_string(++calls), "Httpd", action, std::move(args));
  }
  // Expects an OK reply and returns its message; a non-string message yields "" instead of
  // throwing from get.
  std::string text(const std::string& action) {
    auto reply = call(action, nlohmann::json::array());
    EXPECT_EQ(reply.status, NROResultStatus::OK);
    return reply.message.is_string() ? reply.message.get<std::string>() : "";
  }
  // The instance the host created for the "Httpd" service, cast so tests can reach server(); only
  // valid while host is alive.
  NerHttpd& plugin() { return static_cast<NerHttpd&>(*host->getCommandInstance("Httpd")); }
  // Has no trailing slash; the default local path ends with "/", so tests append it where needed.
  std::string www() const { return sandbox.bundlePath() + "/www"; }

  NROTestSandbox sandbox;
  std::shared_ptr<NROFakeHost> host;
  int calls = 0;
};

// Builds one interface record for the address tests; the interface is up unless told otherwise,
// and the last field is left empty.
NROInterfaceAddress entry(std::string name, int family, std::string address, bool up = true) {
  return {std::move(name), up, family, std::move(address), ""};
}

}  // namespace

TEST_F(NerHttpdTest, ALocalServerAnswersItsURLAndServesTheBundlesWebFolder) {
  NROLogCapture log;
  // The triple braces make a JSON array holding one options object. Port 0 lets the system pick a
  // free port, read back through server()->port().
  auto reply = call("startServer", {{{"localhost_only", true}, {"port", 0}}});
  ASSERT_EQ(reply.status, NROResultStatus::OK) << reply.message;
  int port = plugin().server()->port();
  // With localhost_only the URL names the loopback address and the chosen port.
  EXPECT_EQ(reply.message, fmt::format("http://127.0.0.1:{}/", port));
  EXPECT_EQ(text("getURL"), reply.message);
  EXPECT_EQ(text("getLocalPath"), www() + "/");
  EXPECT_TRUE(log.contains("Setting document root: " + www() + "/"));
  EXPECT_TRUE(log.contains(fmt::format("Started httpd on port {}", port)));
  EXPECT_EQ(NROTestHTTPFetch(port, "GET", "/").body, "bundle index");
  EXPECT_EQ(NROTestHTTPFetch(port, "GET", "/docs/readme.txt").body, "readme");

  // A start while running is refused, yet its www_root is still kept, as the restart below shows.
  auto again = call("startServer", {{{"www_root", "docs"}}});
  EXPECT_EQ(again.status, NROResultStatus::ERROR);
  EXPECT_EQ(again.message, "server is already up");

  EXPECT_EQ(call("stopServer", nlohmann::json::array()).status, NROResultStatus::OK);
  EXPECT_TRUE(log.contains("httpd stopped"));
  // After a stop both the URL and the local path read as empty strings.
  EXPECT_EQ(text("getURL"), "");
  EXPECT_EQ(text("getLocalPath"), "");
  EXPECT_FALSE(NROTestCanConnect(port));
  EXPECT_EQ(call("stopServer", nlohmann::json::array()).status, NROResultStatus::OK);  // never fails

  // The options given while running stuck: the folder is now docs inside www.
  reply = call("startServer", nlohmann::json::array());
  // No arguments: the stored options apply, so the root is docs and the server is again local with
  // a system-chosen port.
  ASSERT_EQ(reply.status, NROResultStatus::OK);
  EXPECT_EQ(text("getLocalPath"), www() + "/docs");
  // The root moved into docs, so /readme.txt now maps to www/docs/readme.txt.
  EXPECT_EQ(NROTestHTTPFetch(plugin().server()->port(), "GET", "/readme.txt").body, "readme");
}

TEST_F(NerHttpdTest, RootsArePathsOrNamesInsideTheWebFolder) {
  std::string absolute = sandbox.writeFile("elsewhere/f.txt", "elsewhere");
  struct Case {
    std::string root;
    std::string localPath;
  };
  // An absolute path is used as given; anything else is joined under www, even a URL-looking
  // string, which is taken as a plain folder name.
  const Case cases[] = {
      {sandbox.root() + "/elsewhere", sandbox.root() + "/elsewhere"},
      {"docs", www() + "/docs"},
      {"file:///etc", www() + "/file:///etc"},
  };
  // Each case stops the server so the next start is not refused with "server is already up".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    ASSERT_EQ(call("startServer", {{{"www_root", c.root}, {"localhost_only", true}, {"port", 0}}}).status,
              NROResultStatus::OK);
    EXPECT_EQ(text("getLocalPath"), c.localPath);
    call("stopServer", nlohmann::json::array());
  }
}

// The LAN sees the app's own folders only: a root outside the container and the bundle
// (by "..", by absolute path, or through a link) serves nothing, as an empty folder would.
TEST_F(NerHttpdTest, RootsOutsideTheAppServeNothing) {
  sandbox.writeFile("elsewhere/index.html", "elsewhere");
  sandbox.writeFile("data/Documents/site/index.html", "documents");
  // The link lives inside www but points outside the container, testing that a root reached
  // through a link is refused too.
  std::filesystem::create_directory_symlink(sandbox.root() + "/elsewhere", www() + "/link-out");
  struct Case {
    std::string root;
    std::string body;  // "": 404
  } const cases[] = {
      {"../../../../../../", ""},
      {"../../elsewhere", ""},
      {sandbox.root() + "/elsewhere", ""},
      {"/", ""},
      {"link-out", ""},
      {sandbox.dataPath() + "/Documents/site", "documents"},
      {"", "bundle index"},
  };
  // An escaping root still lets the start succeed; it is the fetch that answers 404.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    ASSERT_EQ(call("startServer", {{{"www_root", c.root}, {"localhost_only", true}, {"port", 0}}}).status,
              NROResultStatus::OK);
    auto response = NROTestHTTPFetch(plugin().server()->port(), "GET", "/");
    EXPECT_EQ(response.status, c.body.empty() ? 404 : 200);
    if (!c.body.empty()) {
      EXPECT_EQ(response.body, c.body);
    }
    // Asking for index.html by name also gives 404, so the empty answer covers explicit files, not
    // only the folder index.
    EXPECT_EQ(NROTestHTTPFetch(plugin().server()->port(), "GET", "/index.html").status, c.body.empty() ? 404 : 200);
    call("stopServer", nlohmann::json::array());
  }
}

TEST_F(NerHttpdTest, PortsAreStickyAndAStartFailureIsAnswered) {
  int free = NROTestFreePort();
  ASSERT_EQ(call("startServer", {{{"port", free}, {"localhost_only", true}}}).status, NROResultStatus::OK);
  call("stopServer", nlohmann::json::array());
  // No port given: the stored port from the previous start is reused.
  auto reply = call("startServer", nlohmann::json::array());
  ASSERT_EQ(reply.status, NROResultStatus::OK);
  EXPECT_EQ(reply.message, fmt::format("http://127.0.0.1:{}/", free));
  call("stopServer", nlohmann::json::array());

  // Above 16 bits the port wraps.
  NROTestPortHolder holder(free);
  ASSERT_TRUE(holder.holding());
  NROLogCapture log;
  // Only the low 16 bits of the port reach the socket: with free = 40000, 65536 + 40000 = 105536
  // wraps back to 40000, which the holder occupies.
  auto failed = call("startServer", {{{"port", 65536 + free}}});
  EXPECT_EQ(failed.status, NROResultStatus::ERROR);
  // The reply carries the system's error text for the failed bind.
  EXPECT_EQ(failed.message, "Address already in use");
  EXPECT_TRUE(log.contains("Error starting httpd: Address already in use"));
  // The folder of the failed start stays, the URL of none.
  EXPECT_EQ(text("getLocalPath"), www() + "/");
  EXPECT_EQ(text("getURL"), "");
}

TEST_F(NerHttpdTest, TheDefaultPortIs8888) {
  NROTestPortHolder holder(8888);  // whoever holds it, the start must fail on it
  // A fresh fixture has no stored port, so the start tries 8888 and collides with the holder.
  auto reply = call("startServer", {{{"localhost_only", true}}});
  EXPECT_EQ(reply.status, NROResultStatus::ERROR);
  EXPECT_EQ(reply.message, "Address already in use");
}

TEST_F(NerHttpdTest, TheURLNamesTheWiFiThenTheCellularAddress) {
  struct Case {
    std::string what;
    std::vector<NROInterfaceAddress> list;
    std::string ipv4First;
    std::string ipv6First;
  };
  // Wi-Fi (en0) wins over cellular (pdp_ip0) in both families, and within Wi-Fi the other family
  // beats cellular. With IPv4 preferred and en0 carrying only IPv6, the answer is 2001:db8::9, not
  // 10.1.2.3. Loopback, link-local fe80 addresses, down interfaces and non-IP entries are skipped.
  // With nothing left the answer is 0.0.0.0.
  const Case cases[] = {
      {"Wi-Fi with both families",
       {entry("lo", AF_INET, "127.0.0.1"), entry("en0", AF_INET6, "fe80::1"), entry("en0", AF_INET6, "2001:db8::9"),
        entry("en0", AF_INET, "192.168.1.9"), entry("pdp_ip0", AF_INET, "10.1.2.3")},
       "192.168.1.9",
       "2001:db8::9"},
      {"Wi-Fi with IPv6 only",
       {entry("en0", AF_INET6, "2001:db8::9"), entry("pdp_ip0", AF_INET, "10.1.2.3")},
       "2001:db8::9",
       "2001:db8::9"},
      {"cellular only",
       {entry("pdp_ip0", AF_INET, "10.1.2.3"), entry("pdp_ip0", AF_INET6, "2001:db8::3")},
       "10.1.2.3",
       "2001:db8::3"},
      {"Wi-Fi down", {entry("en0", AF_INET, "192.168.1.9", false)}, "0.0.0.0", "0.0.0.0"},
      {"nothing usable", {entry("lo", AF_INET, "127.0.0.1"), entry("en0", AF_PACKET, "")}, "0.0.0.0", "0.0.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy the lambda can own, since the loop variable is const.
    auto list = c.list;
    // The source replaces the interface list for this scope. The other two paths point under the
    // sandbox at entries the test never creates.
    NRONetworkInterfaces::ScopedSource source(
        {[list] { return std::optional(list); }, sandbox.root() + "/no-sysfs", sandbox.root() + "/no-routes"});
    NROLogCapture log;
    // true asks for IPv4 first, false for IPv6 first.
    EXPECT_EQ(NerHttpd::getIPAddress(true), c.ipv4First);
    EXPECT_EQ(NerHttpd::getIPAddress(false), c.ipv6First);
    // Every lookup logs the addresses it saw.
    EXPECT_TRUE(log.contains("addresses: "));
  }
}

TEST_F(NerHttpdTest, IPv6HostsAreBracketedWithoutTheirZone) {
  EXPECT_EQ(NerHttpd::urlFor("192.168.1.9", 8888), "http://192.168.1.9:8888/");
  EXPECT_EQ(NerHttpd::urlFor("2001:db8::9", 80), "http://[2001:db8::9]:80/");
  // The zone after % is dropped before bracketing.
  EXPECT_EQ(NerHttpd::urlFor("fe80::1%wlan0", 8888), "http://[fe80::1]:8888/");
}

TEST_F(NerHttpdTest, ALanServerListensOnEveryAddress) {
  // Without localhost_only the server listens on every address.
  auto reply = call("startServer", {{{"port", 0}}});
  ASSERT_EQ(reply.status, NROResultStatus::OK) << reply.message;
  int port = plugin().server()->port();
  // The host part depends on this machine's interfaces, so only the port suffix is checked.
  EXPECT_TRUE(reply.message.get<std::string>().ends_with(fmt::format(":{}/", port)));
  // Reaching it through loopback shows it is bound beyond a single external address.
  EXPECT_EQ(NROTestHTTPFetch(port, "GET", "/").body, "bundle index");
}

TEST_F(NerHttpdTest, AStartWithoutFileDescriptorsIsAnsweredWithTheError) {
#if defined(__SANITIZE_ADDRESS__)
  // UBSan's type check probes memory through a pipe; with no descriptors left it takes a
  // sound object for a broken one.
  GTEST_SKIP() << "needs descriptors the sanitizer's own checks take";
#endif
  // Every descriptor under a lowered limit is taken, as in a process that leaked them all.
  rlimit saved{};
  // The saved limit is restored afterwards.
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  int highest = 0;
  // The highest descriptor now open, read from the process's fd folder.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  }
  rlimit lowered = saved;
  // Example: highest 9 gives a soft limit of 25.
  lowered.rlim_cur = static_cast<rlim_t>(highest + 16);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> taken;
  // dup takes the lowest free slot each time, so this fills every slot below the limit until dup
  // fails.
  for (int fd; (fd = ::dup(0)) >= 0;) taken.push_back(fd);

  NROLogCapture log;
  auto reply = call("startServer", {{{"localhost_only", true}, {"port", 0}}});

  // Descriptors are freed and the limit restored before any expectation, so the checks, their
  // output and the later start have descriptors to work with.
  for (int fd : taken) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(reply.status, NROResultStatus::ERROR);
  // The reply carries the system text for running out of descriptors.
  EXPECT_EQ(reply.message, "Too many open files");
  EXPECT_TRUE(log.contains("Error starting httpd: Too many open files"));
  // With descriptors again, the next start works.
  EXPECT_EQ(call("startServer", {{{"localhost_only", true}, {"port", 0}}}).status, NROResultStatus::OK);
}
