// End to end: real pages in the real web view, served by the local content server, talking
// to real plug-ins through the whole bridge. The page's scenario reports to the E2E
// plug-in; these tests drive the application and check the reports.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "app/app_delegate.h"
#include "app/host_environment_builder.h"
#include "bridge/command_delegate.h"
#include "bridge/plugin_registry.h"
#include "e2e_support.h"
#include "engines/webkit/engine/wk_web_view_engine.h"
#include "engines/webkit/local_content_server.h"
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
#include "platform/path_reach.h"
#include "platform/testsupport/test_environment.h"
#include "plugins/dgram/testing/udp_test_peer.h"
#include "plugins/md5/md5chksum.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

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

class E2ETest : public NROE2EFixture {
 protected:
  void SetUp() override {
    NROE2EProbe::reports().clear();
    port = NROTestFreePort();
  }

  // Copies the test bundle with its runtime and configuration (plus the extra elements),
  // then launches the app.
  void launch(bool useScheme = false, const std::string& extraConfig = "") {
    fs::path src = fs::path(NRO_SOURCE_DIR) / "tests/e2e/e2e.app";
    bundleDir = fs::path(sandbox.root()) / "e2e.app";
    fs::copy(src, bundleDir, fs::copy_options::recursive);
    NROE2ECopyPageRuntime(bundleDir / "www", true);
    std::string config = readText(bundleDir / "config.xml.in");
    if (!navigationFilter) {
      config = std::regex_replace(
          config,
          std::regex(R"(\s*<feature name="IntentAndNavigationFilter">[\s\S]*?</feature>|\s*<allow-[a-z]+ [^>]*/>)"),
          "");
    }
    config = std::regex_replace(config, std::regex("@PORT@"), std::to_string(port));
    config = std::regex_replace(config, std::regex("@SCHEME@"), useScheme ? "true" : "false");
    config.insert(config.rfind("</widget>"), extraConfig);
    writeText(bundleDir / "config.xml", config);
    std::string other = readText(bundleDir / "other/index.html");
    writeText(bundleDir / "other/index.html",
              std::regex_replace(other, std::regex("@RUNTIME@"), (bundleDir / "www/nerovo.js").string()));
    presenter = std::make_shared<AutoPresenter>();
    NROE2ELaunch options;
    options.bundlePath = bundleDir.string();
    options.dataDirectory = sandbox.dataPath();
    options.alertPresenter = presenter;
    options.beforeLaunch = [] { NROPluginRegistry::shared().registerClass<NROE2EProbe>("NROE2EPlugin"); };
    launchApp(options);
  }

  bool waitForReport(const std::string& name, size_t count = 1, int seconds = 20) {
    return NROTestRunUntil([&] { return NROE2EProbe::reports().count(name) >= count; }, std::chrono::seconds(seconds));
  }
  json report(const std::string& name) {
    auto it = NROE2EProbe::reports().find(name);
    return it == NROE2EProbe::reports().end() ? json() : it->second;
  }
  std::string origin() const { return "http://localhost:" + std::to_string(port); }

  NROTestSandbox sandbox;
  int port = 0;
  // false: the bundle configures no navigation filter and no allow-list entries.
  bool navigationFilter = true;
  fs::path bundleDir;
  std::shared_ptr<AutoPresenter> presenter;
};

}  // namespace

TEST_F(E2ETest, ThePageRunsOverTheBridgeFromTheLocalServer) {
  launch();
  ASSERT_TRUE(waitForReport("ready")) << view->URL();
  EXPECT_EQ(report("origin"), origin());
  EXPECT_EQ(report("cookieHidden"), true);  // HttpOnly: the site cookie is not visible to scripts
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

TEST_F(E2ETest, CallsToWhatTheHostLacksRejectAtOnce) {
  launch();
  ASSERT_TRUE(waitForReport("ready"));
  EXPECT_EQ(awaitPage(NROE2ECallsToMissingServices("E2E")), NROE2ECallsToMissingServicesSettle("E2E"));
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
  NROLogCapture log(false);
  launch();
  ASSERT_TRUE(waitForReport("ready"));
  std::string start = view->URL();
  evaluate("location.href = 'https://refused.example/'; 1");
  ASSERT_TRUE(NROTestRunUntil([&] {
    return log.contains(
        "ERROR Internal navigation rejected - <allow-navigation> not set for url='https://refused.example/'");
  }));
  EXPECT_EQ(view->URL(), start);

  evaluate("location.href = 'tel:123'; 1");
  ASSERT_TRUE(NROTestRunUntil([&] { return !app->openedURLs().empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(app->openedURLs().back(), "tel:123");

  evaluate("location.href = '/page2.html'; 1");
  ASSERT_TRUE(waitForReport("page2"));
  EXPECT_EQ(report("page2"), "/page2.html");
}

// A frame's navigation to an intent stays inside the page; the page's own is handed over.
// Each case ends with a top-level navigation to a marker intent, handed over after anything
// the case made, so the test waits for the marker instead of sleeping.
TEST_F(E2ETest, OnlyTheTopLevelPageHandsIntentsToTheSystem) {
  launch(false, R"(<allow-intent href="mailto:*" /><allow-intent href="https://intent-only.example/*" />)");
  ASSERT_TRUE(waitForReport("ready"));
  auto appendFrame = [](const std::string& src) {
    return "var f = document.createElement('iframe'); f.src = '" + src + "'; document.body.appendChild(f); 1";
  };
  struct Case {
    const char* name;
    std::string script;
    std::string loaded;  // true in the page once what the script loads has loaded, if it loads anything
    std::vector<std::string> handedOver;
  };
  const std::vector<Case> cases = {
      {"a frame made by script", appendFrame("mailto:script@example.com"), "", {}},
      {"a frame to a site allowed only as an intent", appendFrame("https://intent-only.example/frame"), "", {}},
      // A navigation of the top page stops the frames' loads: the marker waits for this one.
      {"a frame inside a same-origin frame",
       appendFrame("/nested.html"),
       "Array.prototype.some.call(document.querySelectorAll('iframe'), function (f) {"
       "  var d = f.contentDocument; return !!d && /nested/.test(d.URL) && d.readyState === 'complete'; })",
       {}},
      {"a frame in the page's HTML",
       "location.href = '/framed.html'; 1",
       "location.pathname === '/framed.html' && document.readyState === 'complete'",
       {}},
      {"the page itself", "location.href = 'mailto:top@example.com'; 1", "", {"mailto:top@example.com"}},
  };
  int step = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = app->openedURLs().size();
    auto handedOver = [&] {
      const auto& opened = app->openedURLs();
      return std::vector<std::string>(opened.begin() + static_cast<long>(before), opened.end());
    };
    auto waitForHandOver = [&](const std::string& url) {
      return NROTestRunUntil(
          [&] {
            auto now = handedOver();
            return std::find(now.begin(), now.end(), url) != now.end();
          },
          std::chrono::seconds(20));
    };
    ASSERT_EQ(evaluate(c.script), 1);
    if (!c.loaded.empty()) {
      ASSERT_TRUE(NROTestRunUntil([&] { return evaluate(c.loaded) == true; }, std::chrono::seconds(20)));
    }
    // A top-level navigation scheduled before the marker's could be replaced by it.
    for (const auto& url : c.handedOver) ASSERT_TRUE(waitForHandOver(url)) << url;
    std::string marker = "tel:" + std::to_string(++step);
    evaluate("location.href = '" + marker + "'; 1");
    ASSERT_TRUE(waitForHandOver(marker));
    std::vector<std::string> expected = c.handedOver;
    expected.push_back(marker);
    EXPECT_EQ(handedOver(), expected);
  }
}

TEST_F(E2ETest, AKilledWebProcessReloadsThePage) {
  launch();
  ASSERT_TRUE(waitForReport("ready"));
  webkit_web_view_terminate_web_process(view->webKitView());
  ASSERT_TRUE(waitForReport("ready", 2));
}

TEST_F(E2ETest, ALivePageWithoutATitleIsNotReloadedOnReturn) {
  launch();
  ASSERT_TRUE(waitForReport("ready"));
  size_t loads = 0;
  for (const char* page : {"/notitle.html", "/emptytitle.html"}) {
    SCOPED_TRACE(page);
    evaluate(std::string("location.href = '") + page + "'; 1");
    ASSERT_TRUE(waitForReport("titleless", ++loads));
    evaluate("window.keptState = 42; 1");
    std::string url = view->URL();
    NROLogCapture log(false);
    // The engine decides while the notification is delivered: a reload or an error page
    // would be asked for by the time this returns.
    app->didEnterBackground();
    app->willEnterForeground();
    NROMainQueue::main().drain();
    EXPECT_FALSE(log.contains("NROWKWebViewEngine reloading!"));
    EXPECT_EQ(view->URL(), url);
    EXPECT_EQ(evaluate("window.keptState"), 42);
    EXPECT_EQ(NROE2EProbe::reports().count("titleless"), loads) << "the page was loaded again";
  }
}

namespace {
// Hands the toolkit an event of the pointer over the view, as if the mouse had made it; fill
// sets the fields of its kind.
void sendPointerEvent(GtkWidget* widget, GdkEventType type, const std::function<void(GdkEvent*)>& fill) {
  GdkEvent* event = gdk_event_new(type);
  event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
  event->any.send_event = TRUE;
  fill(event);
  gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget))));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

void wheelDown(GtkWidget* widget, double x, double y) {
  sendPointerEvent(widget, GDK_SCROLL, [&](GdkEvent* event) {
    event->scroll.time = GDK_CURRENT_TIME;
    event->scroll.x = x;
    event->scroll.y = y;
    event->scroll.direction = GDK_SCROLL_DOWN;
  });
}

// Turns the wheel over the point a notch at a time until the page shows that it moved (a
// busy web process may let a notch go by, so each waits for the effect a while before the
// next); false when it never does.
bool wheelUntil(GtkWidget* widget, double x, double y, const std::function<bool()>& moved) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    wheelDown(widget, x, y);
    if (NROTestRunUntil(moved, std::chrono::milliseconds(500))) return true;
  }
  return false;
}

// Presses the left button over a point of the view, holds it, and releases it.
void pressAndHold(GtkWidget* widget, double x, double y, std::chrono::milliseconds hold) {
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    sendPointerEvent(widget, type, [&](GdkEvent* event) {
      event->button.time = GDK_CURRENT_TIME;
      event->button.x = x;
      event->button.y = y;
      event->button.button = 1;
      if (type == GDK_BUTTON_RELEASE) event->button.state = GDK_BUTTON1_MASK;
    });
    if (type == GDK_BUTTON_PRESS) NROTestSpin(hold);
  }
}
}  // namespace

struct ScrollCase {
  const char* name;
  const char* config;
  bool rootScrolls;
};

void PrintTo(const ScrollCase& c, std::ostream* os) { *os << c.name; }

class ScrollE2ETest : public E2ETest, public testing::WithParamInterface<ScrollCase> {};

TEST_P(ScrollE2ETest, TheRootScrollsOnlyWhenTheAppAllowsItAndInnerAreasAlways) {
  launch(false, GetParam().config);
  ASSERT_TRUE(waitForReport("ready"));
  evaluate("location.href = '/scroll.html'; 1");
  ASSERT_TRUE(waitForReport("scroll"));  // reported once the page has been painted
  GtkWidget* widget = view->widget();
  auto innerMoved = [&] { return evaluate("document.getElementById('inner').scrollTop > window.innerWas") == true; };
  auto rootMoved = [&] { return evaluate("window.scrollY > 0") == true; };
  evaluate("window.innerWas = 0; 1");
  ASSERT_TRUE(wheelUntil(widget, 100, 100, innerMoved)) << "the inner area did not scroll";
  if (GetParam().rootScrolls) {
    EXPECT_TRUE(wheelUntil(widget, 300, 300, rootMoved)) << "the root did not scroll";
    return;
  }
  for (int notch = 0; notch < 5; ++notch) wheelDown(widget, 300, 300);
  // The page handles the wheel in order: once a later notch over the inner area has moved
  // it, the notches over the root have had their effect.
  evaluate("window.innerWas = document.getElementById('inner').scrollTop; 1");
  ASSERT_TRUE(wheelUntil(widget, 100, 100, innerMoved));
  EXPECT_FALSE(NROTestRunUntil(rootMoved, std::chrono::seconds(1))) << evaluate("window.scrollY");
}

INSTANTIATE_TEST_SUITE_P(Preferences, ScrollE2ETest,
                         testing::Values(ScrollCase{"ScrollEnabledAbsent", "", false},
                                         ScrollCase{"ScrollOffNoOverscroll",
                                                    R"(<preference name="ScrollEnabled" value="false" />
                                  <preference name="DisallowOverscroll" value="true" />)",
                                                    false},
                                         ScrollCase{"ScrollEnabled",
                                                    R"(<preference name="ScrollEnabled" value="true" />)", true}),
                         [](const testing::TestParamInfo<ScrollCase>& info) { return std::string(info.param.name); });

TEST_F(E2ETest, LongPressesAreAbsorbedOnTheRealView) {
  NROLogCapture log(false);
  launch(false, R"(<preference name="SuppressesLongPressGesture" value="true" />
      <feature name="GestureHandler"><param name="ios-package" value="NROGestureHandler" />
      <param name="onload" value="true" /></feature>)");
  ASSERT_TRUE(waitForReport("ready"));
  EXPECT_FALSE(log.contains("No webview subviews found"));
  ASSERT_TRUE(NROTestRunUntil([&] { return gtk_widget_get_mapped(view->widget()) == TRUE; }));
  pressAndHold(view->widget(), 50, 50, std::chrono::milliseconds(100));
  EXPECT_EQ(log.count("Ignoring a longpress in order to suppress the magnifying glass."), 0u)
      << "a click is no long press";
  pressAndHold(view->widget(), 50, 50, std::chrono::milliseconds(900));
  EXPECT_EQ(log.count("Ignoring a longpress in order to suppress the magnifying glass."), 1u);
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

  // The LAN server serves folders of the app's own container.
  std::string folder = sandbox.dataPath() + "/Documents/shared";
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

// A peer floods a bound socket faster than the page takes its datagrams: the web view is
// handed one datagram script at a time, what the page gets arrives in the order sent, and
// what it could not take is dropped and counted instead of piling up in either process.
TEST_F(E2ETest, ADatagramFloodIsPacedByThePageAndTheExcessDropped) {
  launch();
  ASSERT_TRUE(waitForReport("ready")) << view->URL();
  evaluate(R"(
    window.report = function (name, value) { nerovo.exec(null, null, 'E2E', 'report', [name, value]); };
    var script = document.createElement('script');
    script.src = 'plugins/dgram.js';
    script.onload = function () { report('module', true); };
    document.body.appendChild(script);
    1)");
  ASSERT_TRUE(waitForReport("module"));
  uint16_t udpPort = NROTestUdpPeer::freePort();
  // A slow listener: a few milliseconds a datagram, which a flood easily outruns.
  evaluate(fmt::format(R"(
    window.flood = {{ got: 0, last: -1, outOfOrder: 0 }};
    var dgram = nerovo.require('nerovo/plugins/dgram');
    dgram.addMessageListener(12, function (m) {{
      var sequence = parseInt(m.hex.slice(0, 8), 16);
      if (sequence <= window.flood.last) window.flood.outOfOrder++;
      window.flood.last = sequence;
      window.flood.got++;
      var until = performance.now() + 3;
      while (performance.now() < until) {{}}
    }});
    dgram.create(12, {{ port: {} }}).then(function () {{ return dgram.bind(12); }})
      .then(function () {{ report('bound', true); }}, function (e) {{ report('bound', e); }});
    1)",
                       udpPort));
  ASSERT_TRUE(waitForReport("bound"));
  ASSERT_EQ(report("bound"), true);

  NROLogCapture log(false);
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    NROTestUdpPeer peer;
    std::vector<uint8_t> datagram(32 * 1024, 0x5A);
    for (uint32_t sequence = 0; !stop; ++sequence) {
      for (int shift = 0; shift < 4; ++shift) datagram[shift] = static_cast<uint8_t>(sequence >> (24 - 8 * shift));
      peer.sendTo(datagram, "127.0.0.1", udpPort);
      // Bursts, so that the sender does not take the core the page and the host run on.
      if (sequence % 16 == 15) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  size_t mostInFlight = 0;
  auto watchInFlight = [&] { mostInFlight = std::max(mostInFlight, view->evaluationsInFlight()); };
  auto received = [&] {
    auto flood = evaluate("window.flood");
    return flood.is_object() ? flood.value("got", 0) : 0;
  };
  bool flooded = NROTestRunUntil(
      [&] {
        watchInFlight();
        return log.contains("dropping the oldest") && received() >= 400;
      },
      std::chrono::seconds(90));
  stop = true;
  sender.join();
  ASSERT_TRUE(flooded) << "the page got " << received();
  // Once the peer stops, the page catches up and the burst's losses are counted.
  ASSERT_TRUE(NROTestRunUntil(
      [&] {
        watchInFlight();
        return log.contains("datagrams dropped: they arrived faster than they were taken");
      },
      std::chrono::seconds(60)));
  auto flood = evaluate("window.flood");
  EXPECT_EQ(flood["outOfOrder"], 0);
  // The test's own probes of the page ride beside the one datagram script.
  EXPECT_LE(mostInFlight, 3u);
}

TEST_F(E2ETest, ThePortTakenShowsTheErrorPage) {
  NROTestPortHolder taken(port);
  ASSERT_TRUE(taken.holding());
  launch();
  ASSERT_TRUE(NROTestRunUntil([&] { return evaluate("document.title") == "Error"; }, std::chrono::seconds(20)));
  EXPECT_EQ(evaluate("document.body.innerText.indexOf('Unable to load app.') >= 0"), true);
}

// A new author's bundle: no navigation filter, no allow-list. The error page loads in place
// of the start page all the same.
TEST_F(E2ETest, ThePortTakenShowsTheErrorPageWithoutANavigationFilter) {
  NROTestPortHolder taken(port);
  ASSERT_TRUE(taken.holding());
  navigationFilter = false;
  launch();
  ASSERT_TRUE(NROTestRunUntil([&] { return evaluate("document.title") == "Error"; }, std::chrono::seconds(20)))
      << view->URL();
  EXPECT_EQ(view->URL(), origin() + "/");
}

// "WKPort" 0: the server listens on a port the system picks, and the page is served from it.
TEST_F(E2ETest, APortPickedByTheSystemServesTheApp) {
  port = 0;
  launch();
  ASSERT_TRUE(waitForReport("ready")) << view->URL();
  auto engine = std::dynamic_pointer_cast<NROWKWebViewEngine>(controller->webViewEngine());
  ASSERT_TRUE(engine);
  int picked = engine->contentServer()->webServer()->port();
  ASSERT_NE(picked, 0);
  EXPECT_EQ(report("origin"), "http://localhost:" + std::to_string(picked));
  // The credential cookie reaches the picked port: the page's own fetch is answered.
  json status = awaitPage("return (await fetch('/index.html')).status;");
  EXPECT_EQ(status, 200);
}

// Without a navigation filter the app's own origin still loads; anything else is refused as
// before, with one line that says what the configuration lacks.
TEST_F(E2ETest, ABundleWithoutTheNavigationFilterShowsItsOwnPages) {
  NROLogCapture log;
  navigationFilter = false;
  launch();
  ASSERT_TRUE(waitForReport("ready")) << view->URL();
  EXPECT_EQ(report("origin"), origin());
  evaluate("location.href = '/page2.html'; 1");
  ASSERT_TRUE(waitForReport("page2"));

  std::string shown = view->URL();
  evaluate("location.href = 'https://refused.example/'; 1");
  ASSERT_TRUE(NROTestRunUntil(
      [&] {
        return log.contains(
            "NROWKWebViewEngine: navigation to https://refused.example/ refused: no plug-in decides "
            "navigations (config.xml needs the IntentAndNavigationFilter feature");
      },
      std::chrono::seconds(20)));
  EXPECT_EQ(view->URL(), shown);
  EXPECT_EQ(evaluate("location.pathname"), "/page2.html");
}

TEST_F(E2ETest, SchemeModeServesTheAppAndItsRoutes) {
  launch(true);
  ASSERT_TRUE(waitForReport("ready"));
  EXPECT_EQ(view->URL().rfind("velyx://app", 0), 0u) << view->URL();
  evaluate("location.href = 'velyx://app/home'; 1");
  ASSERT_TRUE(waitForReport("ready", 2));
  EXPECT_EQ(evaluate("document.title"), "E2E");
}

// `nerovo run` itself, with the open-URL bundle: the run ends well only when the page's
// handleOpenURL was called with the expected URL before the deadline.
TEST(OpenURLRunTest, TheRunningAppHandsAnOpenedURLToThePage) {
  NROTestSandbox sandbox;
  fs::path bundle = fs::path(sandbox.root()) / "openurl.app";
  fs::copy(fs::path(NRO_SOURCE_DIR) / "tests/e2e/openurl.app", bundle, fs::copy_options::recursive);
  fs::copy_file(fs::path(NRO_SOURCE_DIR) / "js/nerovo.js", bundle / "www/nerovo.js");
  const std::string expected = "nerovo-e2e://open/item?id=7&q=\"x\"";
  struct Case {
    const char* name;
    std::vector<std::string> urls;
    int status;
  } cases[] = {
      {"the URL reaches handleOpenURL", {expected}, 0},
      {"without a URL the page never hears of one", {}, 1},
      {"another URL is not the expected one", {"nerovo-e2e://other"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{NRO_NEROVO_BINARY,         "run",    bundle.string(), "--data-dir",
                                  sandbox.dataPath(),        "--size", "400x300",       "--exit-after-load",
                                  c.status == 0 ? "30" : "4"};
    for (const auto& url : c.urls) {
      args.push_back("--open-url");
      args.push_back(url);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int wait = 0;
    GError* error = nullptr;
    ASSERT_TRUE(
        g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr, &wait, &error))
        << (error ? error->message : "");
    ASSERT_TRUE(WIFEXITED(wait));
    EXPECT_EQ(WEXITSTATUS(wait), c.status);
  }
}

// `nerovo run` with the content server's port taken says which port, and what changes it.
TEST(PortTakenRunTest, TheRunNamesTheTakenPortAndThePreference) {
  NROTestSandbox sandbox;
  fs::path bundle = fs::path(sandbox.root()) / "openurl.app";
  fs::copy(fs::path(NRO_SOURCE_DIR) / "tests/e2e/openurl.app", bundle, fs::copy_options::recursive);
  fs::copy_file(fs::path(NRO_SOURCE_DIR) / "js/nerovo.js", bundle / "www/nerovo.js");
  int port = NROTestFreePort();
  NROTestPortHolder taken(port);
  ASSERT_TRUE(taken.holding());
  std::string config = readText(bundle / "config.xml");
  config = std::regex_replace(
      config, std::regex(R"(name="UseScheme" value="true")"),
      "name=\"UseScheme\" value=\"false\" /><preference name=\"WKPort\" value=\"" + std::to_string(port) + "\"");
  writeText(bundle / "config.xml", config);
  std::vector<std::string> args{NRO_NEROVO_BINARY, "run",     bundle.string(),     "--data-dir", sandbox.dataPath(),
                                "--size",          "400x300", "--exit-after-load", "2"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int wait = 0;
  char* errors = nullptr;
  GError* error = nullptr;
  ASSERT_TRUE(
      g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &errors, &wait, &error))
      << (error ? error->message : "");
  std::string text = errors ? errors : "";
  g_free(errors);
  std::string expected = "nerovo run: the app's content server cannot listen on port " + std::to_string(port) +
                         ": another program uses it; set the preference \"WKPort\" in config.xml";
  EXPECT_NE(text.find(expected), std::string::npos) << text;
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!NROGtkEnvironment::initialize()) return 77;
  return RUN_ALL_TESTS();
}

TEST_F(E2ETest, AFileWrittenFromThePageLoadsThroughItsURL) {
  launch();
  ASSERT_TRUE(waitForReport("ready"));
  std::string outsideSvg = sandbox.dataPath() + "/outside.svg";
  writeText(outsideSvg, "<svg xmlns='http://www.w3.org/2000/svg' width='3' height='3'/>");
  evaluate("runFiles(); 1");
  ASSERT_TRUE(waitForReport("files"));
  json r = report("files");
  ASSERT_FALSE(r.contains("error")) << r.dump();
  fs::path written = fs::path(sandbox.dataPath()) / "Documents/e2e/pic.svg";
  std::string content = readText(written);
  EXPECT_EQ(r["name"], "persistent");
  EXPECT_EQ(r["written"], content.size());
  EXPECT_EQ(r["readBack"], true);
  EXPECT_EQ(r["head"], "<svg");
  // A file error code rejects as an Error named by the code, the code kept as it came.
  EXPECT_EQ(r["missing"], (json{{"error", true}, {"code", 1}, {"message", "NOT_FOUND_ERR"}, {"answer", 1}}));
  std::string digest;
  ASSERT_TRUE(md5chksum::digestFile(NROPathReach({sandbox.dataPath()}), written.string(), &digest));
  EXPECT_EQ(r["digest"], digest);
  EXPECT_EQ(r["loaded"], "7x5");
  EXPECT_EQ(r["loadedMissing"], "error");
  EXPECT_EQ(r["loadedOutside"], "error");
}

// The SQLite module against the real plug-in: its requests are the ones the plug-in reads, a
// transaction is kept or undone as a whole, and every failure rejects as an Error of the
// engine's code and message, or the plug-in's text.
TEST_F(E2ETest, TheSQLiteModuleDrivesTheRealPlugin) {
  launch();
  ASSERT_TRUE(waitForReport("ready"));
  evaluate("runSQLite(); 1");
  ASSERT_TRUE(waitForReport("sqlite"));
  json r = report("sqlite");
  ASSERT_FALSE(r.contains("failed")) << r.dump();
  EXPECT_TRUE(fs::is_regular_file(fs::path(sandbox.dataPath()) / "Documents/e2e.db"));
  EXPECT_EQ(r["kept"], (json{{1, 1}, {1, 2}}));
  auto failure = [](json code, const std::string& message, json index = nullptr) {
    return json{{"error", true}, {"code", code}, {"message", message}, {"index", index}};
  };
  EXPECT_EQ(r["undone"], failure(6, "UNIQUE constraint failed: notes.id", 1));
  EXPECT_EQ(r["batch"], failure(5, "near \"SELEC\": syntax error", 1));
  EXPECT_EQ(r["syntax"], failure(5, "no such table: nowhere"));
  EXPECT_EQ(r["rows"], (json{"one", "two"}));  // "three" went with the undone transaction
  EXPECT_EQ(r["twice"], failure("ERROR", "INTERNAL PLUGIN ERROR: database already open"));
  EXPECT_EQ(r["closed"], "DB closed");
  EXPECT_EQ(r["afterClose"], failure("ERROR", "INTERNAL PLUGIN ERROR: No such database, you must open it first"));
}
