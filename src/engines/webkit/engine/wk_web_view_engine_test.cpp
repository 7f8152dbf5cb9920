/*
 * Tests the WebKit engine against a headless web view and a fake host, checking what it sets up
 * and how it reacts to page events. Each test builds a sandbox bundle, starts an engine through
 * start() with Nerovo settings, then drives the engine or its view directly. It then reads what
 * the headless view recorded: loaded requests and HTML, user scripts, cookies, origin credentials,
 * evaluated scripts and reloads. Plug-in effects are read from the recorder plug-in's shared
 * journal, and notifications are posted or observed on the default notification center.
 */
#include "engines/webkit/engine/wk_web_view_engine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "bridge/command_queue.h"
#include "bridge/testing/fake_host.h"
#include "bridge/testing/opinion_plugin.h"
#include "bridge/testing/recorder_plugin.h"
#include "engines/webkit/local_content_server.h"
#include "engines/webkit/vlx_asset_handler.h"
#include "platform/headless/headless_application.h"
#include "platform/log.h"
#include "platform/page_runtime_files.h"
#include "platform/testsupport/test_environment.h"

using nlohmann::json;

namespace {

// SetUp prepares the bundle, application and port, and start() then builds an engine the way a
// host would, so SetUp's work must be in place before start() runs.
class WKEngineTest : public ::testing::Test {
 protected:
  // The recorder's journal is a shared static list, so it is cleared here or entries from an
  // earlier test would be counted. The bundle gets an index page and both page scripts, nerovo.js
  // holding the findNerovoPath() call the engine replaces, and reloadBundle() makes the bundle see
  // the files just written.
  void SetUp() override {
    NRORecorderPlugin::registerAs("Recorder");
    NRORecorderPlugin::journal().clear();
    sandbox.writeBundleFile("www/index.html", "<html><title>t</title></html>");
    sandbox.writeBundleFile("www/wk-plugin.js", "/*wk*/");
    sandbox.writeBundleFile("www/nerovo.js", "a();var pathPrefix = findNerovoPath();b();");
    sandbox.reloadBundle();
    app = std::make_shared<NROHeadlessApplication>();
    sandbox.environment().setApplication(app);
    // A fresh free port per test lets the loopback server bind; start() passes it as WKPort unless
    // a test supplies its own.
    port = NROTestFreePort();
  }

  // Hosts one service, "Rec", backed by the recorder plug-in, and writes every preference into the
  // host settings. It then wires frame, view controller, command delegate and host before
  // pluginInitialize(), which builds the view, scripts and server, so it is called last, once the
  // engine can reach the host and its settings.
  std::shared_ptr<NROWKWebViewEngine> start(std::map<std::string, json> prefs = {}) {
    host = NROFakeHost::make({{"Rec", "Recorder"}});
    if (!prefs.count("WKPort")) prefs["WKPort"] = std::to_string(port);
    for (const auto& [k, v] : prefs) host->settings()->setNerovoSetting(v, k);
    auto engine = std::make_shared<NROWKWebViewEngine>();
    engine->initWithFrame({0, 0, 320, 480});
    engine->setViewController(host);
    engine->setCommandDelegate(host->delegate());
    host->setEngine(engine);
    engine->pluginInitialize();
    return engine;
  }
  // Tests read what the view recorded through the headless type; the cast assumes the engine's
  // view is a headless one.
  NROHeadlessWebView& view(const std::shared_ptr<NROWKWebViewEngine>& e) {
    return static_cast<NROHeadlessWebView&>(*e->engineWebView());
  }
  // The served folder; it appears in rewritten URLs and in the injected path prefix.
  std::string www() const { return sandbox.bundle()->bundlePath() + "/www"; }

  NROTestSandbox sandbox;
  std::shared_ptr<NROHeadlessApplication> app;
  std::shared_ptr<NROFakeHost> host;
  int port = 0;
};

}  // namespace

// Loopback mode: the origin is localhost at the fixture port and is the view's only app origin.
// Two scripts are installed, the first at document start in the main frame only. In the second,
// findNerovoPath() is replaced by the quoted origin followed by the www path and a trailing slash.
TEST_F(WKEngineTest, ServesOverLoopbackWithScriptsAndACredentialCookieOutsideTheUserAgent) {
  NROLogCapture log(false);
  auto engine = start({{"AutoInjectNerovo", "true"}});
  std::string origin = fmt::format("http://localhost:{}", port);
  EXPECT_EQ(engine->localServer(), origin);
  EXPECT_TRUE(engine->isSafeToReload());
  auto& v = view(engine);
  EXPECT_EQ(v.settings().appOrigins, std::vector<std::string>{origin}) << "only its own pages speak for the app";
  ASSERT_EQ(v.userScripts().size(), 2u);
  EXPECT_EQ(v.userScripts()[0].source, "/*wk*/window.WEBVIEW_SERVER_URL = '" + origin + "';");
  EXPECT_EQ(v.userScripts()[1].source, "a();var pathPrefix = '" + origin + www() + "/';b();");
  EXPECT_TRUE(v.userScripts()[0].atDocumentStart && v.userScripts()[0].forMainFrameOnly);
  EXPECT_EQ(log.count("NROWKWebViewEngine: trying to inject XHR polyfill"), 2u);
  EXPECT_TRUE(log.contains("NROWKWebViewEngine: auto injecting nerovo"));
  EXPECT_TRUE(log.contains("Using Velyx WKWebView"));

  // Exactly one cookie is added, the server's site cookie: HttpOnly, SameSite=Strict, with a
  // 32-character value.
  ASSERT_EQ(v.addedCookies().size(), 1u);
  const auto& cookie = v.addedCookies()[0];
  EXPECT_EQ(cookie.name, kNROLocalServerSiteCookieName);
  EXPECT_EQ(cookie.value.size(), 32u);
  EXPECT_TRUE(cookie.httpOnly);
  EXPECT_EQ(cookie.sameSite, "Strict");
  // The credential itself goes to the server's own origin only, and is not the cookie.
  const std::map<std::string, std::string> credentials{{origin, engine->contentServer()->credential()}};
  // The credential is set for the exact origin only and differs from the cookie value, while the
  // User-Agent stays the host's own.
  EXPECT_EQ(v.originCredentials(), credentials);
  EXPECT_EQ(engine->contentServer()->credential().size(), 32u);
  EXPECT_NE(cookie.value, engine->contentServer()->credential());
  EXPECT_EQ(v.customUserAgent(), "FakeAgent");
  // Neither secret may appear in any captured log line.
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find(cookie.value), std::string::npos) << line;
    EXPECT_EQ(line.find(engine->contentServer()->credential()), std::string::npos) << line;
  }
}

// With both scripts missing from the bundle and no installed runtime, nothing is installed, each
// absence is logged, and the engine still starts.
TEST_F(WKEngineTest, MissingScriptResourcesAreLoggedAndSkipped) {
  std::filesystem::remove(www() + "/wk-plugin.js");
  std::filesystem::remove(www() + "/nerovo.js");
  sandbox.reloadBundle();
  NROLogCapture log(false);
  auto engine = start({{"AutoInjectNerovo", "true"}});
  EXPECT_TRUE(view(engine).userScripts().empty());
  EXPECT_TRUE(log.contains("NROWKWebViewEngine: WK plugin was not found"));
  EXPECT_TRUE(log.contains("NROWKWebViewEngine: nerovo.js WAS NOT FOUND"));
}

// Scripts missing from the bundle come from the shared page runtime files, loaded from the folder
// the two files were written to. The Restore guard clears that shared state when the test returns,
// even after a failed assertion, so later tests use the bundle scripts again.
TEST_F(WKEngineTest, ScriptsTheBundleLacksComeFromTheInstalledRuntime) {
  std::filesystem::remove(www() + "/wk-plugin.js");
  std::filesystem::remove(www() + "/nerovo.js");
  sandbox.reloadBundle();
  std::string js = sandbox.writeFile("installed/nerovo.js", "c();var pathPrefix = findNerovoPath();d();");
  sandbox.writeFile("installed/wk-plugin.js", "/*installed wk*/");
  NROPageRuntimeFiles::setShared(NROPageRuntimeFiles::load(std::filesystem::path(js).parent_path().string()));
  struct Restore {
    ~Restore() { NROPageRuntimeFiles::setShared(nullptr); }
  } restore;
  auto engine = start({{"AutoInjectNerovo", "true"}});
  std::string origin = fmt::format("http://localhost:{}", port);
  auto& v = view(engine);
  ASSERT_EQ(v.userScripts().size(), 2u);
  EXPECT_EQ(v.userScripts()[0].source, "/*installed wk*/window.WEBVIEW_SERVER_URL = '" + origin + "';");
  // The installed script gets the same substitution as a bundle script: findNerovoPath() becomes
  // the origin plus the served folder.
  EXPECT_EQ(v.userScripts()[1].source, "c();var pathPrefix = '" + origin + www() + "/';d();");
}

TEST_F(WKEngineTest, FileURLsAreRewrittenIntoTheServedSpace) {
  auto engine = start();
  std::string origin = engine->localServer();
  struct Case {
    std::string url;
    std::string loaded;
  } cases[] = {
      {"file://" + www() + "/index.html?a=1#top", origin + "?a=1#top"},
      {"file://" + www() + "/index.html", origin},
      {"file:///etc/hosts", origin + "/etc/hosts"},
      {"file://" + www() + "/page.html#x", origin + www() + "/page.html#x"},
      {"https://example.com/a?b", "https://example.com/a?b"},
  };
  for (const auto& c : cases) {
    engine->loadRequest({c.url});
    // ASSERT ends the loop when nothing was loaded, rather than reading back() of an empty list.
    ASSERT_FALSE(view(engine).loadedRequests().empty());
    EXPECT_EQ(view(engine).loadedRequests().back().url, c.loaded) << c.url;
  }
}

// A stopped server makes the engine unservable, so a request is replaced by the error page HTML
// with the request's URL as base. A terminated content process then shows the error page again,
// based on the origin because no request is given.
TEST_F(WKEngineTest, WithoutTheServerTheErrorPageIsShownInstead) {
  auto engine = start();
  engine->contentServer()->webServer()->stop();
  EXPECT_FALSE(engine->isSafeToReload());
  engine->loadRequest({"https://example.com/x"});
  EXPECT_TRUE(view(engine).loadedRequests().empty());
  ASSERT_EQ(view(engine).loadedHTML().size(), 1u);
  EXPECT_EQ(view(engine).loadedHTML()[0], NROWKWebViewEngine::kErrorPageHTML);
  EXPECT_EQ(view(engine).URL(), "https://example.com/x");

  engine->webContentProcessDidTerminate(view(engine));  // not servable: the error page again
  EXPECT_EQ(view(engine).loadedHTML().size(), 2u);
  EXPECT_EQ(view(engine).URL(), engine->localServer());
}

// Holding the port before start() keeps the server from binding, so isSafeToReload() is false and
// a load shows the error page; the socketInUseError notification loads it once more.
TEST_F(WKEngineTest, APortInUseShowsTheErrorPage) {
  NROTestPortHolder taken(port);
  ASSERT_TRUE(taken.holding());
  auto engine = start();
  EXPECT_FALSE(engine->isSafeToReload());
  engine->loadRequest({"file://" + www() + "/index.html"});
  EXPECT_EQ(view(engine).loadedHTML().size(), 1u);
  NRONotificationCenter::defaultCenter().post("socketInUseError");
  EXPECT_EQ(view(engine).loadedHTML().size(), 2u);
}

// Each case sets the plug-in's answer, then checks the decision, whether the open-URL notification
// went out and whether the application opened the URL. With no answer, tel: and https are refused
// and announced while file URLs load. With a yes, tel: and mailto: open outside and are refused in
// the view, while "TEL:1" loads.
TEST_F(WKEngineTest, NavigationDecisions) {
  auto engine = start();
  auto plugin = std::make_shared<NROOpinionPlugin>();
  struct Case {
    std::optional<bool> pluginAnswer;  // nothing: the plug-in takes no part
    std::string url;
    bool allowed;
    bool announced;  // open-URL notification
    bool openedOutside;
  } cases[] = {
      {std::nullopt, "tel:123", false, true, false},
      {std::nullopt, "https://example.com", false, true, false},
      {std::nullopt, "file:///x.html", true, false, false},
      {std::nullopt, "file:///x.html", true, false, false},
      {true, "tel:123", false, false, true},
      {true, "mailto:a@b.c", false, false, true},
      {true, "https://example.com", true, false, false},
      {true, "TEL:1", true, false, false},
      {false, "https://example.com", false, false, false},
      // The app's own origin loads whatever plug-ins are configured; a look-alike does not.
      {std::nullopt, engine->localServer(), true, false, false},
      {std::nullopt, engine->localServer() + "/page2.html?a=1", true, false, false},
      {false, engine->localServer() + "/", true, false, false},
      {std::nullopt, engine->localServer() + "1/", false, true, false},
      {std::nullopt, engine->localServer() + "@elsewhere.example/", false, true, false},
  };
  host->addPlugin("opinion", plugin);
  for (const auto& c : cases) {
    plugin->answer = c.pluginAnswer;
    std::vector<std::string> announced;
    // Each case gets its own list and observer, so only that case's announcements are counted.
    auto token = NRONotificationCenter::defaultCenter().addObserver(
        kNROPluginHandleOpenURLNotification,
        [&](const NRONotification& n) { announced.push_back(std::any_cast<std::string>(n.object)); });
    size_t openedBefore = app->openedURLs().size();
    std::optional<bool> decision;
    NRONavigationAction action;
    action.request.url = c.url;
    // The decision is read right after the call, so decide must have run before decidePolicy
    // returns.
    engine->decidePolicy(view(engine), action, [&](bool d) { decision = d; });
    ASSERT_TRUE(decision) << c.url;
    EXPECT_EQ(*decision, c.allowed) << c.url;
    EXPECT_EQ(!announced.empty(), c.announced) << c.url;
    EXPECT_EQ(app->openedURLs().size() > openedBefore, c.openedOutside) << c.url;
  }
  EXPECT_EQ(NROEngineNavigationTypeNumber(plugin->seen.back()), 5);
}

// Without any plug-in deciding navigations, a refused top-level one says what is missing,
// and a frame's refusal says nothing.
TEST_F(WKEngineTest, ARefusedTopLevelNavigationNamesTheMissingConfiguration) {
  auto engine = start();
  NROLogCapture log(false);
  // An empty main document URL gets the log line naming the missing feature; a main document on
  // the served origin is refused without it.
  struct Case {
    std::string mainDocumentURL;
    bool logged;
  } cases[] = {{"", true}, {engine->localServer() + "/", false}};
  for (const auto& c : cases) {
    // Clearing per case means each check sees only the lines of its own decision.
    log.clear();
    NRONavigationAction action;
    action.request.url = "https://example.com/next";
    action.request.mainDocumentURL = c.mainDocumentURL;
    std::optional<bool> decision;
    engine->decidePolicy(view(engine), action, [&](bool d) { decision = d; });
    EXPECT_EQ(decision, false);
    EXPECT_EQ(log.contains("NROWKWebViewEngine: navigation to https://example.com/next refused: no plug-in decides "
                           "navigations (config.xml needs the IntentAndNavigationFilter feature"),
              c.logged)
        << c.mainDocumentURL;
  }
}

// Starting a navigation posts the reset notification for the view and leaves the host's user-agent
// lock alone; finishing posts page-did-load and releases the lock once. Both observers listen for
// the view object as sender.
TEST_F(WKEngineTest, PageEventsPostNotificationsAndReleaseTheLock) {
  auto engine = start();
  int resets = 0, loads = 0;
  auto& center = NRONotificationCenter::defaultCenter();
  auto t1 = center.addObserver(
      kNROPluginResetNotification, [&](const NRONotification&) { ++resets; }, engine->engineWebView().get());
  auto t2 = center.addObserver(
      kNROPageDidLoadNotification, [&](const NRONotification&) { ++loads; }, engine->engineWebView().get());
  int releases = host->userAgentLockReleases();
  engine->didStartProvisionalNavigation(view(engine));
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(host->userAgentLockReleases(), releases);
  engine->didFinishNavigation(view(engine));
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(host->userAgentLockReleases(), releases + 1);

  // A failed load gives the lock back too, and shows the host's error page with the reason.
  NROLogCapture log(false);
  engine->didFailNavigation(view(engine), "boom");
  EXPECT_TRUE(log.contains("Failed to load webpage with error: boom"));
  EXPECT_EQ(host->userAgentLockReleases(), releases + 2);
  EXPECT_EQ(loads, 1);
  // With an error URL set on the host, a failure loads that URL with the reason percent-escaped in
  // its error query parameter.
  size_t loaded = view(engine).loadedRequests().size();
  host->setErrorURL(NROURL::URLWithString("http://localhost/error.html"));
  engine->didFailNavigation(view(engine), "boom");
  ASSERT_EQ(view(engine).loadedRequests().size(), loaded + 1);
  EXPECT_EQ(view(engine).loadedRequests().back().url,
            "http://localhost/error.html?error=" + NROURL::percentEscape("Failed to load webpage with error: boom"));

  // The error page fails too: it is not loaded again, or a broken error page would
  // reload forever; a later failure of another page shows it again.
  engine->didStartProvisionalNavigation(view(engine));
  engine->didFailNavigation(view(engine), "no error page either");
  EXPECT_EQ(view(engine).loadedRequests().size(), loaded + 1);
  engine->didStartProvisionalNavigation(view(engine));
  engine->didFailNavigation(view(engine), "boom");
  EXPECT_EQ(view(engine).loadedRequests().size(), loaded + 2);
}

// The foreground notification reloads when the title is absent or the URL is about:blank. An empty
// but present title on a normal URL does not reload. A terminated content process reloads here
// because the server is running.
TEST_F(WKEngineTest, ForegroundReloadsOnlyABlankOrUntitledPage) {
  auto engine = start();
  auto& v = view(engine);
  struct Case {
    std::optional<std::string> title;
    std::string url;
    bool reloads;
  } cases[] = {
      {std::nullopt, "http://localhost/x", true},
      {"", "http://localhost/x", false},
      {"App", "about:blank", true},
      {"App", "http://localhost/x", false},
  };
  for (const auto& c : cases) {
    if (c.title) {
      v.setTitle(*c.title);
    } else {
      v.clearTitle();
    }
    v.setURL(c.url);
    int before = v.reloadCount();
    NRONotificationCenter::defaultCenter().post(kNROApplicationWillEnterForegroundNotification);
    EXPECT_EQ(v.reloadCount() > before, c.reloads) << c.url;
  }
  int before = v.reloadCount();
  engine->webContentProcessDidTerminate(v);
  EXPECT_EQ(v.reloadCount(), before + 1);
}

// A "nerovo" body that is a command array runs the command, journaled as record:"x". Text, an
// object, null and a number are each dropped with one log line and run nothing.
TEST_F(WKEngineTest, BridgeMessagesRunCommandsAndOtherBodiesAreDropped) {
  auto engine = start();
  auto& v = view(engine);
  NROLogCapture log(false);
  EXPECT_TRUE(v.postMessage("nerovo", json::parse(R"(["id1","Rec","record",["x"]])")));
  EXPECT_EQ(NRORecorderPlugin::journal(), std::vector<std::string>{"record:\"x\""});
  for (const auto& body : {json("text"), json::object({{"a", 1}}), json(nullptr), json(3)}) {
    v.postMessage("nerovo", body);
  }
  EXPECT_EQ(log.count("NROWKWebViewEngine: dropped a bridge message that is not a command array"), 4u);
  EXPECT_EQ(NRORecorderPlugin::journal().size(), 1u);

  // A well-formed command from a frame or a page from elsewhere is not run either.
  engine->userContentController(NROScriptMessage{"nerovo", json::parse(R"(["id2","Rec","record",["y"]])"), false});
  EXPECT_EQ(log.count("NROWKWebViewEngine: dropped a bridge message that did not come from the app's page"), 1u);
  EXPECT_EQ(NRORecorderPlugin::journal().size(), 1u);
}

// A batch is JSON text whose commands run in array order. An already-parsed array, null and a
// number are not text, so each of the three is dropped.
TEST_F(WKEngineTest, BatchMessagesRunTheirCommandsInOrderAndOtherBodiesAreDropped) {
  auto engine = start();
  auto& v = view(engine);
  NROLogCapture log(false);
  EXPECT_TRUE(v.postMessage("nerovoBatch", R"([["i1","Rec","record",["a"]],["i2","Rec","record",["b"]]])"));
  EXPECT_EQ(NRORecorderPlugin::journal(), (std::vector<std::string>{"record:\"a\"", "record:\"b\""}));

  for (const auto& body : {json::parse(R"([["i3","Rec","record",["c"]]])"), json(nullptr), json(3)}) {
    v.postMessage("nerovoBatch", body);
  }
  EXPECT_EQ(log.count("NROWKWebViewEngine: dropped a command batch that is not text"), 3u);
  engine->userContentController(NROScriptMessage{"nerovoBatch", R"([["i4","Rec","record",["d"]]])", false});
  EXPECT_EQ(log.count("NROWKWebViewEngine: dropped a command batch that did not come from the app's page"), 1u);
  EXPECT_EQ(NRORecorderPlugin::journal().size(), 2u);

  // A batch long enough to be parsed in the background keeps its place: the single command
  // the page sent after it runs after it.
  NRORecorderPlugin::journal().clear();
  // 200 commands push the text to at least the background parse length. The single command posted
  // after it must still run last: 201 entries, record:0 first. NROTestRunUntil waits up to ten
  // seconds because the batch completes later.
  json batch = json::array();
  for (int i = 0; i < 200; ++i) batch.push_back(json::array({"id", "Rec", "record", json::array({i})}));
  ASSERT_GE(batch.dump().size(), NROCommandQueue::kBackgroundParseLength);
  v.postMessage("nerovoBatch", batch.dump());
  v.postMessage("nerovo", json::parse(R"(["id","Rec","record",["last"]])"));
  ASSERT_TRUE(NROTestRunUntil([] { return NRORecorderPlugin::journal().size() == 201; }, std::chrono::seconds(10)));
  EXPECT_EQ(NRORecorderPlugin::journal().front(), "record:0");
  EXPECT_EQ(NRORecorderPlugin::journal().back(), "record:\"last\"");
}

TEST_F(WKEngineTest, StopScrollTogglesVisibleScrollViewsAndTellsThePage) {
  auto engine = start({{"ScrollEnabled", "true"}});
  auto& v = view(engine);
  // Clears scripts evaluated during start, so only the two fire calls are compared.
  v.clearEvaluatedScripts();
  NROLogCapture log(false);
  // Each message logs once and fires the page's stop-scroll hook; after two toggles scrolling is
  // on, as it started.
  v.postMessage("stopScroll", nullptr);
  v.postMessage("stopScroll", nullptr);
  EXPECT_EQ(log.count("NROWKWebViewEngine: handleStopScroll"), 2u);
  EXPECT_EQ(v.evaluatedScripts(),
            (std::vector<std::string>{"window.VelyxStopScroll.fire()", "window.VelyxStopScroll.fire()"}));
  EXPECT_TRUE(v.scrollView()->scrollEnabled);
}

// Start turns bounces off, enables link preview and sets a minimum font size of 12, with scrolling
// off because ScrollEnabled is absent. An empty preference set sent through updateWithInfo resets
// link preview to off and font size to 0, but bounces stay off.
TEST_F(WKEngineTest, SettingsFollowPreferencesAndResetWhenAbsent) {
  auto engine = start({{"DisallowOverscroll", "true"}, {"AllowLinkPreview", "true"}, {"MinimumFontSize", "12"}});
  auto& v = view(engine);
  EXPECT_FALSE(v.scrollView()->bounces);
  EXPECT_FALSE(v.scrollView()->scrollEnabled);  // off unless asked for
  EXPECT_TRUE(v.settings().allowsLinkPreview);
  EXPECT_EQ(v.settings().minimumFontSize, 12);
  NROEngineInfo info;
  info.webViewPreferences = NROPreferences();
  engine->updateWithInfo(info);
  EXPECT_FALSE(v.settings().allowsLinkPreview);
  EXPECT_EQ(v.settings().minimumFontSize, 0);
  EXPECT_FALSE(v.scrollView()->bounces);  // never turned back on
}

// A hide schedules a timer that zeroes the scroll offset, and a show right after it cancels the
// timer, so after 20 ms the offset is still 120. A second hide with no show leaves the timer
// pending until the offset reaches 0.
TEST_F(WKEngineTest, KeyboardHideResetsTheOffsetUnlessTheKeyboardShowsAgain) {
  auto engine = start();
  auto scroll = view(engine).scrollView();
  auto& center = NRONotificationCenter::defaultCenter();
  scroll->contentOffsetY = 120;
  center.post(kNROKeyboardWillHideNotification);
  center.post(kNROKeyboardWillShowNotification);
  EXPECT_FALSE(NROWKWebViewEngine::keyboardTimerPending());
  NROTestSpin(std::chrono::milliseconds(20));
  EXPECT_EQ(scroll->contentOffsetY, 120);
  center.post(kNROKeyboardWillHideNotification);
  EXPECT_TRUE(NROWKWebViewEngine::keyboardTimerPending());
  ASSERT_TRUE(NROTestRunUntil([&] { return scroll->contentOffsetY == 0; }));
}

TEST_F(WKEngineTest, SchemeModeServesThroughBothSchemes) {
  auto engine = start({{"UseScheme", "true"}, {"HostName", "hello"}});
  EXPECT_EQ(engine->localServer(), "velyx://hello");
  EXPECT_EQ(view(engine).settings().appOrigins, std::vector<std::string>{"velyx://hello"});
  EXPECT_FALSE(engine->contentServer());
  EXPECT_TRUE(engine->isSafeToReload());
  EXPECT_TRUE(view(engine).schemeHandler("velyx"));
  EXPECT_TRUE(view(engine).schemeHandler("velyx-asset"));
  EXPECT_EQ(engine->assetHandler()->basePath(), www());
  EXPECT_TRUE(view(engine).addedCookies().empty() || engine->internalConnectionsOnly());
}

// Actions are invoked straight from the action table with a command whose callback id is "cb", and
// draining the main queue runs whatever they posted. getServerBasePath answers by evaluating a
// script that contains the folder path. setServerBasePath switches both engine and server to the
// new folder and reloads the origin.
TEST_F(WKEngineTest, ServerBasePathActions) {
  auto engine = start();
  auto& v = view(engine);
  host->addPlugin("engine", engine);
  host->mapService("Engine", "unused");
  auto run = [&](const std::string& action, json args) {
    engine->actionTable().find(action)->operator()(*engine, NROInvokedUrlCommand(args, "cb", "Engine", action));
    NROMainQueue::main().drain();
  };
  v.clearEvaluatedScripts();
  run("getServerBasePath", json::array());
  ASSERT_EQ(v.evaluatedScripts().size(), 1u);
  EXPECT_NE(v.evaluatedScripts()[0].find(www()), std::string::npos);
  std::string other = sandbox.root() + "/other";
  std::filesystem::create_directories(other);
  run("setServerBasePath", json::array({other}));
  EXPECT_EQ(engine->basePath(), other);
  EXPECT_EQ(engine->contentServer()->basePath(), other);
  EXPECT_EQ(v.loadedRequests().back().url, engine->localServer());
}

// The view holds its delegates weakly, so the engine keeps the one it installs. The check confirms
// the view has a delegate and that it is not the engine itself.
TEST_F(WKEngineTest, DelegatesInstalledThroughUpdateWithInfoStayAlive) {
  class Refuser : public NROWebViewNavigationDelegate {
   public:
    void decidePolicy(NROWebView&, const NRONavigationAction&, std::function<void(bool)> decide) override {
      decide(false);
    }
  };
  auto engine = start();
  NROEngineInfo info;
  info.navigationDelegate = std::make_shared<Refuser>();
  engine->updateWithInfo(info);
  auto installed = view(engine).navigationDelegate();
  ASSERT_TRUE(installed);
  EXPECT_FALSE(std::dynamic_pointer_cast<NROWKWebViewEngine>(installed));
}

// Named handlers from the info are added to the view, while an empty handler is skipped, so
// posting to it fails. After the test drops its own reference to the UI delegate, the view still
// has one because the engine keeps it.
TEST_F(WKEngineTest, UpdateWithInfoAddsScriptMessageHandlersAndAUIDelegate) {
  auto engine = start();
  auto& v = view(engine);
  std::vector<nlohmann::json> heard;
  struct Quiet : NROWebViewUIDelegate {
    void runAlert(NROWebView&, const std::string&, std::function<void()> done) override { done(); }
    void runConfirm(NROWebView&, const std::string&, std::function<void(bool)> done) override { done(false); }
    void runPrompt(NROWebView&, const std::string&, const std::string&,
                   std::function<void(std::optional<std::string>)> done) override {
      done(std::nullopt);
    }
  };
  auto ui = std::make_shared<Quiet>();
  NROEngineInfo info;
  info.scriptMessageHandlers = {{"mine", [&](const NROScriptMessage& m) { heard.push_back(m.body); }},
                                {"empty", nullptr}};
  info.uiDelegate = ui;
  engine->updateWithInfo(info);
  EXPECT_TRUE(v.postMessage("mine", {{"a", 1}}));
  EXPECT_FALSE(v.postMessage("empty", 1)) << "an empty handler is skipped, not installed";
  EXPECT_EQ(heard, (std::vector<nlohmann::json>{{{"a", 1}}}));
  ui.reset();
  EXPECT_TRUE(v.uiDelegate()) << "the engine keeps the delegate its view holds weakly";
}
