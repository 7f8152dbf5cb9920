// End to end: real pages in the real web view, served by the local content server, talking
// to real plug-ins through the whole bridge. The page's scenario reports to the E2E
// plug-in; these tests drive the application and check the reports.
#include <gtest/gtest.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "app/app_delegate.h"
#include "app/host_environment_builder.h"
#include "bridge/command_delegate.h"
#include "bridge/plugin_registry.h"
#include "engines/webkit/engine/wk_web_view_engine.h"
#include "host/view_controller.h"
#include "platform/alert_presenter.h"
#include "platform/gtk/gtk_environment.h"
#include "platform/gtk/gtk_web_view.h"
#include "platform/gtk/gtk_web_view_factory.h"
#include "platform/gtk/gtk_window.h"
#include "platform/headless/headless_application.h"
#include "platform/http/testing/http_test_client.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/testsupport/test_environment.h"
#include "plugins/dgram/udp_test_peer.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Records the page's reports; echoes now or from a background job.
class NROE2EPlugin : public NROPlugin {
 public:
  static std::multimap<std::string, json>& reports() {
    static std::multimap<std::string, json> r;
    return r;
  }
  void report(const NROInvokedUrlCommand& c) {
    reports().emplace(c.argumentAtIndex(0, "").get<std::string>(), c.argumentAtIndex(1));
  }
  void echo(const NROInvokedUrlCommand& c) {
    commandDelegate()->sendPluginResult(
        NROPluginResult::resultWithStatus(NROResultStatus::OK, c.argumentAtIndex(0, "").get<std::string>()),
        c.callbackId());
  }
  void echoLater(const NROInvokedUrlCommand& c) {
    auto delegate = commandDelegate();
    std::string text = c.argumentAtIndex(0, "").get<std::string>();
    auto id = c.callbackId();
    delegate->runInBackground([delegate, text, id] {
      delegate->sendPluginResult(NROPluginResult::resultWithStatus(NROResultStatus::OK, text + "-later"), id);
    });
  }
  NRO_PLUGIN_ACTIONS(NROE2EPlugin, {"report", &NROE2EPlugin::report}, {"echo", &NROE2EPlugin::echo},
                     {"echoLater", &NROE2EPlugin::echoLater})
};

// Answers every dialog with its first button.
class AutoPresenter : public NROAlertPresenter {
 public:
  std::vector<NROAlertRequest> shown;
  void present(const NROAlertRequest& request, std::function<void(const NROAlertResult&)> done) override {
    shown.push_back(request);
    NROMainQueue::main().post([done] { done(NROAlertResult{0, ""}); });
  }
};

std::string readText(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeText(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

class E2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    NROE2EPlugin::reports().clear();
    port = NROTestFreePort();
  }

  // Copies the test bundle with its runtime and configuration, then launches the app.
  void launch(bool useScheme = false) {
    fs::path src = fs::path(NRO_SOURCE_DIR) / "tests/e2e/e2e.app";
    bundleDir = fs::path(sandbox.root()) / "e2e.app";
    fs::copy(src, bundleDir, fs::copy_options::recursive);
    for (const char* script : {"nerovo.js", "wk-plugin.js"})
      fs::copy_file(fs::path(NRO_SOURCE_DIR) / "js" / script, bundleDir / "www" / script);
    fs::copy(fs::path(NRO_SOURCE_DIR) / "js/plugins", bundleDir / "www/plugins", fs::copy_options::recursive);
    std::string config = readText(bundleDir / "config.xml.in");
    config = std::regex_replace(config, std::regex("@PORT@"), std::to_string(port));
    config = std::regex_replace(config, std::regex("@SCHEME@"), useScheme ? "true" : "false");
    writeText(bundleDir / "config.xml", config);
    std::string other = readText(bundleDir / "other/index.html");
    writeText(bundleDir / "other/index.html",
              std::regex_replace(other, std::regex("@RUNTIME@"), (bundleDir / "www/nerovo.js").string()));
    presenter = std::make_shared<AutoPresenter>();
    app = std::make_shared<NROHeadlessApplication>();
    NROHostEnvironmentOptions options;
    options.bundlePath = bundleDir.string();
    options.dataDirectory = sandbox.dataPath();
    options.backend = NROHostBackend::Gtk;
    options.application = app;
    options.alertPresenter = presenter;
    environment = std::make_unique<NROScopedHostEnvironment>(NROMakeHostEnvironment(options));
    NROPluginRegistry::shared().registerClass<NROE2EPlugin>("NROE2EPlugin");
    delegate = std::make_shared<AppDelegate>();
    app->setDelegate(delegate);
    ASSERT_TRUE(app->finishLaunching());
    controller = delegate->viewController();
    view = std::dynamic_pointer_cast<NROGtkWebView>(controller->webView());
    ASSERT_TRUE(view);
    window = std::make_unique<NROGtkWindow>(NROGtkWindowOptions{});
    window->setWebView(view);
    window->show();
  }

  void TearDown() override {
    if (app) app->setDelegate(nullptr);
    controller.reset();
    delegate.reset();
    view.reset();
    window.reset();
    NROMainQueue::main().drain();
    environment.reset();
  }

  bool waitForReport(const std::string& name, size_t count = 1, int seconds = 20) {
    return NROTestRunUntil([&] { return NROE2EPlugin::reports().count(name) >= count; }, std::chrono::seconds(seconds));
  }
  json report(const std::string& name) {
    auto it = NROE2EPlugin::reports().find(name);
    return it == NROE2EPlugin::reports().end() ? json() : it->second;
  }
  json evaluate(const std::string& script) {
    json result;
    bool done = false;
    view->evaluateJavaScript(script, [&](const json& value, const std::optional<std::string>&) {
      result = value;
      done = true;
    });
    NROTestRunUntil([&] { return done; }, std::chrono::seconds(10));
    return result;
  }
  std::string origin() const { return "http://localhost:" + std::to_string(port); }

  NROTestSandbox sandbox;
  int port = 0;
  fs::path bundleDir;
  std::shared_ptr<AutoPresenter> presenter;
  std::shared_ptr<NROHeadlessApplication> app;
  std::unique_ptr<NROScopedHostEnvironment> environment;
  std::shared_ptr<AppDelegate> delegate;
  std::shared_ptr<NROViewController> controller;
  std::shared_ptr<NROGtkWebView> view;
  std::unique_ptr<NROGtkWindow> window;
};

}  // namespace

TEST_F(E2ETest, ThePageRunsOverTheBridgeFromTheLocalServer) {
  launch();
  ASSERT_TRUE(waitForReport("ready")) << view->URL();
  EXPECT_EQ(report("origin"), origin());
  EXPECT_EQ(report("cookieHidden"), true);  // HttpOnly: the credential is not visible to scripts
  ASSERT_TRUE(waitForReport("echo"));
  EXPECT_EQ(report("echo"), "ping");
  ASSERT_TRUE(waitForReport("queuedInCallback"));
  EXPECT_EQ(report("queuedInCallback"), "from-callback");
  ASSERT_TRUE(waitForReport("echoLater"));
  EXPECT_EQ(report("echoLater"), "bg-later");

  // Lifecycle events reach the page as document events.
  app->willResignActive();
  app->didEnterBackground();
  ASSERT_TRUE(waitForReport("pause"));

  // An alert is shown natively, titled with the display name, and answered.
  evaluate("setTimeout(runAlert, 0); 1");
  ASSERT_TRUE(waitForReport("alertDone"));
  ASSERT_FALSE(presenter->shown.empty());
  EXPECT_EQ(presenter->shown[0].title, "E2E");
  EXPECT_EQ(presenter->shown[0].message, "hello");
}

TEST_F(E2ETest, OnlyTheCredentialOpensTheServer) {
  launch();
  ASSERT_TRUE(waitForReport("ready"));
  // The page's own fetch carries the cookie; a fetch that omits credentials does not.
  evaluate(
      "fetch('/index.html').then(r => nerovo.require('nerovo/exec')(null,null,'E2E','report',['withCookie',"
      "r.status]));fetch('/index.html',{credentials:'omit'}).then(r => nerovo.require('nerovo/exec')(null,null,"
      "'E2E','report',['withoutCookie',r.status])); 1");
  ASSERT_TRUE(waitForReport("withCookie"));
  ASSERT_TRUE(waitForReport("withoutCookie"));
  EXPECT_EQ(report("withCookie"), 200);
  EXPECT_EQ(report("withoutCookie"), 401);
}

TEST_F(E2ETest, NavigationsAreDecidedByTheAllowLists) {
  launch();
  ASSERT_TRUE(waitForReport("ready"));
  std::string start = view->URL();
  evaluate("location.href = 'https://refused.example/'; 1");
  NROTestSpin(std::chrono::milliseconds(500));
  EXPECT_EQ(view->URL(), start);

  evaluate("location.href = 'tel:123'; 1");
  ASSERT_TRUE(NROTestRunUntil([&] { return !app->openedURLs().empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(app->openedURLs().back(), "tel:123");

  evaluate("location.href = '/page2.html'; 1");
  ASSERT_TRUE(waitForReport("page2"));
  EXPECT_EQ(report("page2"), "/page2.html");
}

TEST_F(E2ETest, AKilledWebProcessReloadsThePage) {
  launch();
  ASSERT_TRUE(waitForReport("ready"));
  webkit_web_view_terminate_web_process(view->webKitView());
  ASSERT_TRUE(waitForReport("ready", 2));
}

TEST_F(E2ETest, TheServedFolderCanBeSwitchedFromThePage) {
  launch();
  ASSERT_TRUE(waitForReport("ready"));
  std::string other = (bundleDir / "other").string();
  evaluate("nerovo.require('nerovo/exec')(null,null,'WebViewEngine','setServerBasePath',['" + other + "']); 1");
  ASSERT_TRUE(waitForReport("switched"));
}

// The page echoes a datagram the test sends it, and publishes a folder the test fetches from.
TEST_F(E2ETest, ThePageUsesUDPSocketsAndTheLANFileServer) {
  launch();
  ASSERT_TRUE(waitForReport("ready")) << view->URL();
  evaluate(R"(
    window.report = function (name, value) { nerovo.exec(null, null, 'E2E', 'report', [name, value]); };
    var loaded = 0;
    ['plugins/dgram.js', 'plugins/httpd.js'].forEach(function (src) {
      var script = document.createElement('script');
      script.src = src;
      script.onload = function () { if (++loaded === 2) report('modules', true); };
      document.body.appendChild(script);
    });
    1)");
  ASSERT_TRUE(waitForReport("modules"));

  uint16_t udpPort = NROTestUdpPeer::freePort();
  evaluate(fmt::format(R"(
    var dgram = nerovo.require('nerovo/plugins/dgram');
    dgram.addMessageListener(9, function (m) {{
      dgram.send(9, m.data, m.host, m.port).then(function () {{ report('echoed', m.hex); }});
    }});
    dgram.create(9, {{ port: {} }}).then(function () {{ return dgram.bind(9); }})
      .then(function () {{ report('bound', true); }}, function (e) {{ report('bound', e); }});
    1)",
                       udpPort));
  ASSERT_TRUE(waitForReport("bound"));
  ASSERT_EQ(report("bound"), true);
  NROTestUdpPeer peer;
  ASSERT_TRUE(peer.sendTo({0x68, 0x69, 0x00, 0xFF}, "127.0.0.1", udpPort));
  ASSERT_TRUE(waitForReport("echoed"));
  EXPECT_EQ(report("echoed"), "686900ff");
  auto echoed = peer.receive();
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->bytes, (std::vector<uint8_t>{0x68, 0x69, 0x00, 0xFF}));
  EXPECT_EQ(echoed->port, udpPort);

  std::string folder = sandbox.root() + "/shared";
  sandbox.writeFile(folder + "/hello.txt", "hello from the page's server");
  evaluate(fmt::format(R"(
    nerovo.require('nerovo/plugins/httpd').startServer({{ www_root: '{}', port: 0, localhost_only: true }})
      .then(function (url) {{ report('url', url); }}, function (e) {{ report('url', 'failed: ' + e); }});
    1)",
                       folder));
  ASSERT_TRUE(waitForReport("url"));
  std::smatch match;
  std::string url = report("url").get<std::string>();
  ASSERT_TRUE(std::regex_match(url, match, std::regex("http://127\\.0\\.0\\.1:([0-9]+)/"))) << url;
  auto fetched = NROTestHTTPFetch(std::stoi(match[1]), "GET", "/hello.txt");
  EXPECT_EQ(fetched.status, 200);
  EXPECT_EQ(fetched.body, "hello from the page's server");
}

TEST_F(E2ETest, ThePortTakenShowsTheErrorPage) {
  NROTestPortHolder taken(port);
  ASSERT_TRUE(taken.holding());
  launch();
  ASSERT_TRUE(NROTestRunUntil([&] { return evaluate("document.title") == "Error"; }, std::chrono::seconds(20)));
  EXPECT_EQ(evaluate("document.body.innerText.indexOf('Unable to load app.') >= 0"), true);
}

TEST_F(E2ETest, SchemeModeServesTheAppAndItsRoutes) {
  launch(true);
  ASSERT_TRUE(waitForReport("ready"));
  EXPECT_EQ(view->URL().rfind("velyx://app", 0), 0u) << view->URL();
  evaluate("location.href = 'velyx://app/home'; 1");
  ASSERT_TRUE(waitForReport("ready", 2));
  EXPECT_EQ(evaluate("document.title"), "E2E");
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!NROGtkEnvironment::initialize()) return 77;
  return RUN_ALL_TESTS();
}
