/*
 * Tests the older web view engine against a headless view and a fake host, watching it through the
 * Recorder plug-in's journal, page notifications, captured log lines and the host's counters. Each
 * test builds its engine with start(), which repeats the host's wiring order before pointing the
 * view at the app page. Navigations go through the view's navigate, which returns the delegate's
 * decision. Page loads are replayed step by step with startLoad, finishLoad and failLoad. Table
 * tests build a fresh engine per case, so no decision, load state or setting carries over from one
 * case to the next.
 */
#include "engines/uiwebview/ui_web_view_engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "bridge/testing/fake_host.h"
#include "bridge/testing/opinion_plugin.h"
#include "bridge/testing/recorder_plugin.h"
#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/page_runtime_files.h"
#include "platform/testsupport/test_environment.h"

using nlohmann::json;

namespace {

// The page every engine starts on; the file URLs used below sit beside it, and as file URLs they
// pass the default policy when no plug-in objects.
constexpr const char* kPage = "file:///app/www/index.html";
// The script the command queue evaluates to pull the page's queued commands; the gap test's
// responder answers only this text, so any other evaluation gets an empty string.
constexpr const char* kFetch = "nerovo.require('nerovo/exec').nativeFetchMessages()";

// Counts the page notifications and keeps the open-URL ones.
struct Notifications {
  int resets = 0;
  int loaded = 0;
  std::vector<std::string> openURLs;
  std::vector<NROObserverToken> tokens;
  Notifications() {
    auto& center = NRONotificationCenter::defaultCenter();
    tokens.push_back(center.addObserver(kNROPluginResetNotification, [this](const NRONotification&) { ++resets; }));
    tokens.push_back(center.addObserver(kNROPageDidLoadNotification, [this](const NRONotification&) { ++loaded; }));
    tokens.push_back(center.addObserver(kNROPluginHandleOpenURLNotification, [this](const NRONotification& n) {
      // The open-URL notification carries the URL as a std::string object; any other type would
      // make any_cast throw and fail the test.
      openURLs.push_back(std::any_cast<std::string>(n.object));
    }));
  }
};

class UIWebViewEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The journal is shared across instances, so it is cleared here or entries from an earlier
    // test would break the exact journal comparisons.
    NRORecorderPlugin::registerAs("Recorder");
    NRORecorderPlugin::journal().clear();
  }

  // Preferences go into the host settings before the engine exists, and the host gets its engine
  // before pluginInitialize, which applies those preferences and wires the state machine.
  std::shared_ptr<NROUIWebViewEngine> start(std::map<std::string, json> prefs = {}) {
    host = NROFakeHost::make({{"Rec", "Recorder"}});
    for (const auto& [k, v] : prefs) host->settings()->setNerovoSetting(v, k);
    auto engine = std::make_shared<NROUIWebViewEngine>();
    engine->initWithFrame({0, 0, 320, 480});
    engine->setViewController(host);
    engine->setCommandDelegate(host->delegate());
    host->setEngine(engine);
    engine->pluginInitialize();
    // Gives the headless view a current URL, which the delegate reads through view.URL() for log
    // lines and as the fallback failing URL.
    view(engine).setURL(kPage);
    return engine;
  }
  static NROHeadlessWebView& view(const std::shared_ptr<NROUIWebViewEngine>& e) {
    // The cast holds only because the test environment's backend makes NROHeadlessWebView; another
    // backend would make it undefined.
    return static_cast<NROHeadlessWebView&>(*e->engineWebView());
  }
  static std::optional<bool> navigate(const std::shared_ptr<NROUIWebViewEngine>& e, const std::string& url,
                                      NRONavigationType type = NRONavigationType::LinkActivated) {
    NRONavigationAction action;
    action.request.url = url;
    action.navigationType = type;
    // Returns the delegate chain's answer for this action: true loads, false refuses, as the tests
    // read it.
    return view(e).navigate(action);
  }

  NROTestSandbox sandbox;
  std::shared_ptr<NROFakeHost> host;
};

}  // namespace

// The log line and frame come from initWithFrame; the view's navigation delegate must be the state
// machine, which in turn wraps the navigation delegate.
TEST_F(UIWebViewEngineTest, MakesItsViewWiresTheStateMachineAndInstallsNoMessageHandler) {
  NROLogCapture log(false);
  auto engine = start();
  EXPECT_TRUE(log.contains("Using UIWebView"));
  auto& v = view(engine);
  EXPECT_EQ(v.frame(), (NRORect{0, 0, 320, 480}));
  EXPECT_EQ(v.navigationDelegate(), engine->uiWebViewDelegate());
  EXPECT_EQ(engine->uiWebViewDelegate()->delegate(), engine->navWebViewDelegate());
  // With no script message handler installed, the view has nobody to take the message, so
  // postMessage reports false.
  EXPECT_FALSE(v.postMessage("nerovo", json::array({"cb", "Rec", "record", json::array()})))
      << "commands come by polling only";
  // Only the canonical bundle path is an app origin, so pages elsewhere on disk get no scripts
  // evaluated.
  EXPECT_EQ(v.settings().appOrigins,
            std::vector<std::string>{"file://" + std::filesystem::weakly_canonical(sandbox.bundlePath()).string()})
      << "only the bundle's own pages drive the bridge, not any file";
  EXPECT_EQ(v.customUserAgent(), "FakeAgent");
  EXPECT_TRUE(engine->canLoadRequest(NROURLRequest{"https://anything/"}));
}

// The first fetch returns two commands as one JSON string; the second returns an empty string,
// which means nothing is waiting.
TEST_F(UIWebViewEngineTest, AGapNavigationNeverLoadsAndRunsThePagesCommands) {
  auto engine = start();
  auto& v = view(engine);
  std::vector<std::string> batches = {R"([["cb1","Rec","record",["a"]],["cb2","Rec","record",["b"]]])", ""};
  v.setResponder([&](const std::string& script) -> json {
    if (script != kFetch || batches.empty()) return "";
    auto next = batches.front();
    // Each fetch consumes one entry, and once the list is empty every further call gets an empty
    // string.
    batches.erase(batches.begin());
    return next;
  });
  Notifications notes;
  // Evaluation on the headless view finishes before returning, so both commands have run by the
  // time navigate gives its refusal.
  EXPECT_EQ(navigate(engine, "gap://ready"), false);
  EXPECT_EQ(NRORecorderPlugin::journal(), (std::vector<std::string>{"record:\"a\"", "record:\"b\""}));
  EXPECT_TRUE(v.loadedRequests().empty());
  EXPECT_TRUE(notes.openURLs.empty()) << "the gap URL is the bridge's, not one to open";
  // Nothing queued: nothing runs, still refused.
  EXPECT_EQ(navigate(engine, "gap://ready"), false);
  EXPECT_EQ(NRORecorderPlugin::journal().size(), 2u);
  // Refusing the gap URL starts no load, so the state machine stays Idle.
  EXPECT_EQ(engine->uiWebViewDelegate()->state(), NROUIWebViewDelegate::Idle) << "no page load began";
}

TEST_F(UIWebViewEngineTest, EvaluationCompletesBeforeReturningOnTheHeadlessView) {
  auto engine = start();
  view(engine).setResponder([](const std::string&) -> json { return "42"; });
  bool called = false;
  // The completion must run before evaluateJavaScript returns; on the real view it would come on a
  // later turn of the main loop.
  engine->evaluateJavaScript("6*7", [&](const json& value, const std::optional<std::string>& error) {
    called = true;
    EXPECT_EQ(value, "42");
    EXPECT_FALSE(error);
  });
  EXPECT_TRUE(called);
}

// The decision order is gap URL, then plug-ins, then the file policy; only a navigation nobody
// decided and the file policy refuses is announced as an open URL.
TEST_F(UIWebViewEngineTest, NavigationDecisions) {
  struct Case {
    const char* name;
    const char* url;
    // An empty optional is a plug-in with no opinion; true allows, false refuses.
    std::vector<std::optional<bool>> plugins;  // one plug-in per entry
    bool allowed;
    bool announced;
  };
  const Case cases[] = {
      {"a file URL without plug-ins", "file:///app/www/page2.html", {}, true, false},
      {"a web URL without plug-ins is refused and announced", "https://example.com/", {}, false, true},
      {"plug-ins without an opinion", "https://example.com/", {std::nullopt}, false, true},
      {"a plug-in allows a web URL", "https://example.com/", {true}, true, false},
      {"one allows, one refuses", "https://example.com/", {true, false}, false, false},
      {"a plug-in refuses a file URL", "file:///app/www/page2.html", {false}, false, false},
      {"a custom scheme nobody takes", "tel:123", {}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = start();
    std::vector<std::shared_ptr<NROOpinionPlugin>> plugins;
    for (size_t i = 0; i < c.plugins.size(); ++i) {
      auto plugin = std::make_shared<NROOpinionPlugin>();
      plugin->answer = c.plugins[i];
      // Each plug-in needs its own name, so they are numbered "opinion0", "opinion1", and so on.
      host->addPlugin("opinion" + std::to_string(i), plugin);
      plugins.push_back(plugin);
    }
    Notifications notes;
    // FormResubmitted is used so the test can see the type reach the plug-ins unchanged rather
    // than as a default.
    EXPECT_EQ(navigate(engine, c.url, NRONavigationType::FormResubmitted), c.allowed);
    EXPECT_EQ(notes.openURLs, c.announced ? std::vector<std::string>{c.url} : std::vector<std::string>{});
    if (!plugins.empty()) {
      EXPECT_EQ(plugins[0]->seen, std::vector<NRONavigationType>{NRONavigationType::FormResubmitted})
          << "the navigation type reaches plug-ins unchanged";
    }
  }
}

// Three subframe starts after the main start must not reset again, and subframe finishes must not
// count as the page finishing.
TEST_F(UIWebViewEngineTest, OnePageLoadResetsThePluginsOnceAndAnnouncesTheLoadOnce) {
  auto engine = start();
  auto& v = view(engine);
  NROLogCapture log(false);
  Notifications notes;
  // The navigation has to be allowed first so the state machine expects the load that follows.
  ASSERT_EQ(navigate(engine, "file:///app/www/page2.html"), true);
  v.setURL("file:///app/www/page2.html");
  v.startLoad({true, "file:///app/www/page2.html"});
  for (int i = 0; i < 3; ++i) v.startLoad({false, "file:///app/www/frame.html"});
  EXPECT_EQ(notes.resets, 1);
  // The host's user-agent lock is released only when the main document finishes, never on start.
  EXPECT_EQ(host->userAgentLockReleases(), 0);
  for (int i = 0; i < 3; ++i) v.finishLoad({false, "file:///app/www/frame.html"});
  EXPECT_EQ(notes.loaded, 0) << "the page is not loaded before its main document";
  v.finishLoad({true, "file:///app/www/page2.html"});
  EXPECT_EQ(notes.resets, 1);
  EXPECT_EQ(notes.loaded, 1);
  EXPECT_EQ(host->userAgentLockReleases(), 1);
  EXPECT_EQ(log.count("Resetting plugins due to page load."), 1u);
  EXPECT_TRUE(log.contains("Finished load of: file:///app/www/page2.html"));
}

// The cancelled case uses the code the delegate treats as cancelled, and the replaced case uses
// the state machine's own error domain and code. The last case shows that a query on the failing
// URL still identifies the error page.
TEST_F(UIWebViewEngineTest, FailuresShowTheErrorPageOnlyForARealFailureOfAnotherPage) {
  const std::string errorPage = "file:///app/www/error.html";
  struct Case {
    const char* name;
    NROLoadError error;
    bool showsErrorPage;
  };
  const Case cases[] = {
      {"a page that cannot be loaded", {"WebKitNetworkError", 303, "gone", "file:///app/www/page2.html"}, true},
      {"a cancelled load", {"WebKitNetworkError", -999, "cancelled", "file:///app/www/page2.html"}, false},
      {"the state machine's own failure", {"NROUIWebViewDelegate", 1, "replaced", ""}, false},
      {"the error page itself fails", {"WebKitNetworkError", 303, "gone", errorPage + "?error=x"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = start();
    host->setErrorURL(NROURL::URLWithString(errorPage));
    auto& v = view(engine);
    NROLogCapture log(false);
    // Calls the navigation delegate directly, bypassing the state machine, so each error reaches
    // the failure handling as given.
    engine->navWebViewDelegate()->didFailLoadWithError(v, c.error);
    // The lock is released in every case, before any of the early returns.
    EXPECT_EQ(host->userAgentLockReleases(), 1);
    std::string message = "Failed to load webpage with error: " + c.error.localizedDescription;
    EXPECT_TRUE(log.contains(message));
    if (c.showsErrorPage) {
      ASSERT_EQ(v.loadedRequests().size(), 1u);
      std::string target = errorPage + "?error=" + NROURL::percentEscape(message);
      EXPECT_EQ(v.loadedRequests()[0].url, target);
      EXPECT_TRUE(log.contains(target));
    } else {
      EXPECT_TRUE(v.loadedRequests().empty());
    }
  }
}

// The failures carry no failing URL, so the delegate compares the view's current URL against the
// error page; the test expects one request only.
TEST_F(UIWebViewEngineTest, AFailingErrorPageDoesNotReloadItselfThroughTheView) {
  const std::string errorPage = "file:///app/www/error.html";
  auto engine = start();
  host->setErrorURL(NROURL::URLWithString(errorPage));
  auto& v = view(engine);
  NROLogCapture log(false);
  ASSERT_EQ(navigate(engine, "file:///app/www/missing.html"), true);
  v.startLoad({true, "file:///app/www/missing.html"});
  v.failLoad({true, "file:///app/www/missing.html"}, {"WebKitNetworkError", 303, "gone", ""});
  ASSERT_EQ(v.loadedRequests().size(), 1u);
  // The error page the view now loads fails as well: no second attempt.
  ASSERT_EQ(navigate(engine, v.loadedRequests()[0].url), true);
  v.startLoad({true, v.loadedRequests()[0].url});
  v.failLoad({true, v.loadedRequests()[0].url}, {"WebKitNetworkError", 303, "gone", ""});
  EXPECT_EQ(v.loadedRequests().size(), 1u);
}

// Settings with no view counterpart are checked in webViewSettings(); media, rendering and
// overscroll are checked on the view itself.
TEST_F(UIWebViewEngineTest, SettingsAreRecordedAndTheOnesTheViewHasAreApplied) {
  struct Case {
    const char* name;
    std::map<std::string, json> prefs;
    std::function<void(const NROUIWebViewSettings&, const NROHeadlessWebView&)> check;
  };
  const Case cases[] = {
      {"defaults",
       {},
       [](const NROUIWebViewSettings& s, const NROHeadlessWebView& v) {
         EXPECT_FALSE(s.scalesPageToFit);
         EXPECT_FALSE(s.allowsInlineMediaPlayback);
         EXPECT_TRUE(s.mediaPlaybackRequiresUserAction);
         EXPECT_TRUE(s.mediaPlaybackAllowsAirPlay);
         EXPECT_TRUE(s.keyboardDisplayRequiresUserAction);
         // "UIWebViewDecelerationSpeed" is unset here, and only an exact "fast" would turn the
         // normal rate off.
         EXPECT_TRUE(s.normalDecelerationRate);
         EXPECT_EQ(s.paginationMode, 0);
         EXPECT_EQ(s.paginationBreakingMode, 0);
         EXPECT_TRUE(v.scrollView()->bounces);
         EXPECT_TRUE(v.settings().mediaPlaybackRequiresUserAction);
         EXPECT_FALSE(v.settings().allowsInlineMediaPlayback);
       }},
      {"pagination in mixed case",
       {{"PaginationMode", "TopToBottom"}, {"PaginationBreakingMode", "COLUMN"}},
       [](const NROUIWebViewSettings& s, const NROHeadlessWebView&) {
         EXPECT_EQ(s.paginationMode, 2);
         EXPECT_EQ(s.paginationBreakingMode, 1);
       }},
      {"pagination not in the list",
       {{"PaginationMode", "sideways"}, {"PaginationBreakingMode", "word"}},
       [](const NROUIWebViewSettings& s, const NROHeadlessWebView&) {
         EXPECT_EQ(s.paginationMode, 0);
         EXPECT_EQ(s.paginationBreakingMode, 0);
       }},
      {"page geometry, AirPlay, keyboard and deceleration",
       {{"GapBetweenPages", "12.5"},
        {"PageLength", "800"},
        {"MediaPlaybackAllowsAirPlay", "false"},
        {"KeyboardDisplayRequiresUserAction", "false"},
        {"UIWebViewDecelerationSpeed", "fast"},
        {"EnableViewportScale", "true"}},
       [](const NROUIWebViewSettings& s, const NROHeadlessWebView& v) {
         EXPECT_EQ(s.gapBetweenPages, 12.5);
         EXPECT_EQ(s.pageLength, 800);
         EXPECT_FALSE(s.mediaPlaybackAllowsAirPlay);
         EXPECT_FALSE(v.settings().allowsAirPlayForMediaPlayback);
         EXPECT_FALSE(s.keyboardDisplayRequiresUserAction);
         EXPECT_FALSE(s.normalDecelerationRate);
         EXPECT_TRUE(s.scalesPageToFit);
       }},
      {"a deceleration other than fast is the normal rate",
       {{"UIWebViewDecelerationSpeed", "Fast"}},
       [](const NROUIWebViewSettings& s, const NROHeadlessWebView&) { EXPECT_TRUE(s.normalDecelerationRate); }},
      {"media and rendering reach the view",
       {{"AllowInlineMediaPlayback", "true"},
        {"MediaPlaybackRequiresUserAction", "false"},
        {"SuppressesIncrementalRendering", "true"},
        {"DisallowOverscroll", "true"}},
       [](const NROUIWebViewSettings&, const NROHeadlessWebView& v) {
         EXPECT_TRUE(v.settings().allowsInlineMediaPlayback);
         EXPECT_FALSE(v.settings().mediaPlaybackRequiresUserAction);
         EXPECT_TRUE(v.settings().suppressesIncrementalRendering);
         EXPECT_FALSE(v.scrollView()->bounces);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = start(c.prefs);
    c.check(engine->webViewSettings(), view(engine));
  }
}

TEST_F(UIWebViewEngineTest, UpdateWithInfoWrapsANewDelegateAndAppliesPreferences) {
  auto engine = start();
  struct Mine : NROUIWebViewDelegateProtocol {
    int starts = 0;
    void webViewDidStartLoad(NROWebView&) override { ++starts; }
  };
  // The state machine holds a delegate from updateWithInfo only weakly, so the test keeps its own
  // reference alive.
  auto mine = std::make_shared<Mine>();
  NROPreferences prefs;
  prefs.setNerovoSetting("lefttoright", "PaginationMode");
  NROEngineInfo info;
  info.webViewPreferences = prefs;
  info.uiWebViewDelegate = mine;
  engine->updateWithInfo(info);
  EXPECT_EQ(engine->webViewSettings().paginationMode, 1);
  auto& v = view(engine);
  // The view's delegate is still the engine's current state machine, which now wraps Mine instead
  // of the navigation delegate.
  EXPECT_EQ(v.navigationDelegate(), engine->uiWebViewDelegate());
  // Mine overrides no load decision, so a web URL is allowed, where the navigation delegate's
  // file-only policy would have refused it.
  ASSERT_EQ(navigate(engine, "https://example.com/"), true) << "this delegate has no opinion";
  v.startLoad({});
  EXPECT_EQ(mine->starts, 1);
}

// File pages cannot be answered from memory: a bundle without its own nerovo.js gets the
// installed runtime, and the modules it lacks, as a script for its own file pages only.
TEST_F(UIWebViewEngineTest, ABundleWithoutItsRuntimeGetsTheInstalledOneAsAScriptForItsOwnPages) {
  // Writes an installed runtime and two plug-in modules, then makes them the shared runtime files
  // that pluginInitialize reads.
  std::string js = sandbox.writeFile("installed/nerovo.js", "/*runtime*/");
  sandbox.writeFile("installed/plugins/md5.js", "/*installed md5*/");
  sandbox.writeFile("installed/plugins/file.js", "/*installed file*/");
  NROPageRuntimeFiles::setShared(NROPageRuntimeFiles::load(std::filesystem::path(js).parent_path().string()));
  struct Restore {
    // Clears the shared runtime even when an assertion ends the test early, so later tests see no
    // installed runtime.
    ~Restore() { NROPageRuntimeFiles::setShared(nullptr); }
  } restore;
  struct Case {
    const char* name;
    std::vector<std::string> bundleFiles;
    std::vector<std::string> injected;  // empty: no script
    std::vector<std::string> notInjected;
  } cases[] = {
      {"no runtime in the bundle", {}, {"/*runtime*/", "/*installed md5*/", "/*installed file*/"}, {}},
      {"its own md5 module", {"www/plugins/md5.js"}, {"/*runtime*/", "/*installed file*/"}, {"/*installed md5*/"}},
      {"its own runtime", {"www/nerovo.js"}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The www folder is rebuilt for each case so files from an earlier case cannot change this
    // case's result.
    std::filesystem::remove_all(sandbox.bundlePath() + "/www");
    sandbox.writeBundleFile("www/index.html", "<html></html>");
    for (const auto& file : c.bundleFiles) sandbox.writeBundleFile(file, "/*own*/");
    // The bundle is reloaded after its files change, so the next engine sees the current contents.
    sandbox.reloadBundle();
    auto engine = start();
    const auto& scripts = view(engine).userScripts();
    if (c.injected.empty()) {
      EXPECT_TRUE(scripts.empty());
      continue;
    }
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_TRUE(scripts[0].atDocumentStart && scripts[0].forMainFrameOnly);
    // Canonical path with a trailing slash, so a sibling folder whose name merely begins with
    // "www" does not match the prefix test.
    std::string folder = std::filesystem::weakly_canonical(sandbox.bundlePath() + "/www").string() + "/";
    // The script checks the protocol and the www folder prefix, so it runs only in the bundle's
    // own file pages.
    EXPECT_NE(scripts[0].source.find("location.protocol === 'file:'"), std::string::npos);
    EXPECT_NE(scripts[0].source.find("indexOf(\"" + folder + "\")"), std::string::npos) << scripts[0].source;
    for (const auto& text : c.injected) EXPECT_NE(scripts[0].source.find(text), std::string::npos) << text;
    for (const auto& text : c.notInjected) EXPECT_EQ(scripts[0].source.find(text), std::string::npos) << text;
  }
}
