#include "plugins/networkinterface/network_interface.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>

#include "bridge/testing/fake_host.h"
#include "bridge/testing/plugin_replies.h"
#include "platform/network_interfaces.h"
#include "platform/testsupport/test_environment.h"
#include "plugins/testing/plugin_call.h"

namespace {

NROInterfaceAddress v4(std::string name, std::string address, std::string mask = "255.255.255.0") {
  return {std::move(name), true, AF_INET, std::move(address), std::move(mask)};
}
NROInterfaceAddress v6(std::string name, std::string address) {
  return {std::move(name), true, AF_INET6, std::move(address), "ffff:ffff:ffff:ffff::"};
}

// A machine: its address list, the interfaces sysfs shows (name -> DEVTYPE, "wireless" for
// a wireless folder) and the interface of its default route.
struct Machine {
  Machine(std::optional<std::vector<NROInterfaceAddress>> l, std::vector<std::pair<std::string, std::string>> s = {},
          std::string route = {})
      : list(std::move(l)), sysfs(std::move(s)), defaultRoute(std::move(route)) {}
  std::optional<std::vector<NROInterfaceAddress>> list;
  std::vector<std::pair<std::string, std::string>> sysfs;
  std::string defaultRoute;
};

class FakeMachine {
 public:
  FakeMachine(const NROTestSandbox& sandbox, const Machine& machine) {
    std::string folder = sandbox.root() + "/sys-class-net";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (const auto& [name, type] : machine.sysfs) {
      std::filesystem::create_directories(folder + "/" + name);
      if (type == "wireless") {
        std::filesystem::create_directories(folder + "/" + name + "/wireless");
      } else {
        std::ofstream(folder + "/" + name + "/uevent") << "INTERFACE=" << name << "\nDEVTYPE=" << type << "\n";
      }
    }
    std::string routes = sandbox.root() + "/route";
    std::ofstream out(routes);
    out << "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n";
    out << "lo\t0000007F\t00000000\t0001\t0\t0\t0\t000000FF\n";
    if (!machine.defaultRoute.empty())
      out << machine.defaultRoute << "\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\n";
    out.close();
    auto list = machine.list;
    scope_.emplace(NRONetworkInterfaces::Source{[list] { return list; }, folder, routes});
  }

 private:
  std::optional<NRONetworkInterfaces::ScopedSource> scope_;
};

class NetworkInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NROPluginRegistry::shared().registerClass<NRONetworkInterface>("NRONetworkInterface");
    host = NROFakeHost::make({{"NetworkInterface", "NRONetworkInterface"}});
  }
  NROPluginReply call(const std::string& action, nlohmann::json args) {
    return NROTestCallPlugin(*host, "NetworkInterface" + std::to_string(++calls), "NetworkInterface", action,
                             std::move(args));
  }
  NROTestSandbox sandbox;
  std::shared_ptr<NROFakeHost> host;
  int calls = 0;
};

}  // namespace

TEST_F(NetworkInterfaceTest, LogicalNamesFindTheirInterfaceAndItsLastIPv4Entry) {
  struct Case {
    std::string what;
    Machine machine;
    std::string name;
    std::pair<std::string, std::string> expected;
  };
  const std::pair<std::string, std::string> none{"error", "error"};
  const Case cases[] = {
      {"exact name; IPv6 entries after it change nothing",
       {std::vector{v4("en0", "10.0.0.5"), v6("en0", "fe80::1"), v6("en0", "2001:db8::5")}, {{"wlan0", "wireless"}}},
       "en0",
       {"10.0.0.5", "255.255.255.0"}},
      {"a later IPv4 entry wins",
       {std::vector{v4("en0", "10.0.0.5"), v4("en0", "10.0.1.6", "255.255.0.0")}},
       "en0",
       {"10.0.1.6", "255.255.0.0"}},
      {"an entry without a mask", {std::vector{v4("en0", "10.0.0.5", "")}}, "en0", {"10.0.0.5", "error"}},
      {"only IPv6", {std::vector{v6("en0", "2001:db8::5")}}, "en0", none},
      {"the first wireless interface stands for en0",
       {std::vector{v4("eth0", "192.168.1.2"), v4("wlp3s0", "192.168.1.9"), v4("wlx1", "192.168.7.9")},
        {{"eth0", ""}, {"wlp3s0", "wireless"}, {"wlx1", "wlan"}},
        "eth0"},
       "en0",
       {"192.168.1.9", "255.255.255.0"}},
      {"without one, the default route's interface",
       {std::vector{v4("lo", "127.0.0.1", "255.0.0.0"), v4("eth0", "192.168.1.2")}, {{"lo", ""}, {"eth0", ""}}, "eth0"},
       "en0",
       {"192.168.1.2", "255.255.255.0"}},
      {"no wireless interface and no route", {std::vector{v4("eth0", "192.168.1.2")}, {{"eth0", ""}}}, "en0", none},
      {"the first WWAN interface stands for pdp_ip0",
       {std::vector{v4("wlan0", "192.168.1.9"), v4("wwan0", "100.64.3.4", "255.255.255.252")},
        {{"wlan0", "wlan"}, {"wwan0", "wwan"}},
        "wlan0"},
       "pdp_ip0",
       {"100.64.3.4", "255.255.255.252"}},
      {"the default route never stands for pdp_ip0",
       {std::vector{v4("eth0", "192.168.1.2")}, {{"eth0", ""}}, "eth0"},
       "pdp_ip0",
       none},
      {"an unreadable list", {std::nullopt, {{"wlan0", "wireless"}}}, "en0", none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeMachine machine(sandbox, c.machine);
    EXPECT_EQ(NRONetworkInterface::getInterfaceiIP(c.name), c.expected);
  }
}

TEST_F(NetworkInterfaceTest, AddressActionsAnswerTheRecordOrTheirError) {
  FakeMachine machine(sandbox, {std::vector{v4("wlan0", "192.168.1.9")}, {{"wlan0", "wlan"}}});
  auto wifi = call("getWiFiIPAddress", nlohmann::json::array());
  EXPECT_EQ(wifi.status, NROResultStatus::OK);
  EXPECT_EQ(wifi.message, (nlohmann::json{{"ip", "192.168.1.9"}, {"subnet", "255.255.255.0"}}));
  auto carrier = call("getCarrierIPAddress", nlohmann::json::array());
  EXPECT_EQ(carrier.status, NROResultStatus::ERROR);
  EXPECT_EQ(carrier.message, "No valid IP address identified");
}

TEST_F(NetworkInterfaceTest, TheRealMachineAnswersOneWayOrTheOther) {
  auto reply = call("getWiFiIPAddress", nlohmann::json::array());
  if (reply.status == NROResultStatus::OK) {
    EXPECT_TRUE(reply.message["ip"].is_string());
  } else {
    EXPECT_EQ(reply.message, "No valid IP address identified");
  }
}

TEST_F(NetworkInterfaceTest, TheProxyAnswerIsTheFirstProxyWithoutCredentials) {
  GProxyResolver* resolver = g_simple_proxy_resolver_new("http://user:secret@proxy.example:3128", nullptr);
  const char* ignored[] = {"localhost", nullptr};
  g_simple_proxy_resolver_set_ignore_hosts(G_SIMPLE_PROXY_RESOLVER(resolver), const_cast<char**>(ignored));
  g_simple_proxy_resolver_set_uri_proxy(G_SIMPLE_PROXY_RESOLVER(resolver), "https", "socks5://socks.example:1080");
  g_simple_proxy_resolver_set_uri_proxy(G_SIMPLE_PROXY_RESOLVER(resolver), "ftp", "http://noport.example");
  NROProxyResolver::ScopedResolver scope(resolver);
  g_object_unref(resolver);
  struct Case {
    nlohmann::json args;
    nlohmann::json expected;
  };
  const Case cases[] = {
      {{"http://a.example/x"}, {{{"type", "HTTP"}, {"host", "proxy.example"}, {"port", 3128}}}},
      {{"https://a.example/"}, {{{"type", "SOCKS"}, {"host", "socks.example"}, {"port", 1080}}}},
      {{"ftp://a.example/"}, {{{"type", "HTTP"}, {"host", "noport.example"}, {"port", "none"}}}},
      {{"http://localhost/"}, {{{"type", "DIRECT"}, {"host", "none"}, {"port", "none"}}}},
      {{"not a url"}, {{{"type", "DIRECT"}, {"host", "none"}, {"port", "none"}}}},
      {{42}, {{{"type", "DIRECT"}, {"host", "none"}, {"port", "none"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto reply = call("getHttpProxyInformation", c.args);
    EXPECT_EQ(reply.status, NROResultStatus::OK);
    EXPECT_EQ(reply.message, c.expected);
    EXPECT_EQ(reply.message.dump().find("secret"), std::string::npos);
  }
  auto none = call("getHttpProxyInformation", nlohmann::json::array());
  EXPECT_EQ(none.status, NROResultStatus::ERROR);
  EXPECT_EQ(none.message, "No URL Specified");
}

TEST(NetworkInterfaceProxyTest, OnlyTheFirstProxyIsReported) {
  EXPECT_EQ(NRONetworkInterface::createProxiesArray(
                {NROProxyResolver::entryFromURI("ftp://f.example:21"), NROProxyResolver::entryFromURI("direct://")}),
            (nlohmann::json{{{"type", "FTP"}, {"host", "f.example"}, {"port", 21}}}));
  EXPECT_EQ(NRONetworkInterface::createProxiesArray({}),
            (nlohmann::json{{{"type", "DIRECT"}, {"host", "none"}, {"port", "none"}}}));
  EXPECT_EQ(NRONetworkInterface::getProxyType("gopher"), "DIRECT");
}
