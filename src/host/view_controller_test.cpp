/*
 * Exercises the host view controller against a headless platform. Most tests write a config.xml
 * into a sandbox bundle and build a host through the fixture's load helper. They then inspect the
 * headless web view, the shared plugin registry, captured log lines, the main queue and the
 * headless application to see what the host did. The fixture registers the engine and recorder
 * classes in the shared registry and resets the user-agent lock around every test, so lock tokens
 * count from 1 in each one. A host holds that lock after loading until its page finishes, it
 * releases it, unloads or is destroyed, so loops that build several hosts release it after each.
 */
#include "host/view_controller.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "bridge/plugin_registry.h"
#include "bridge/testing/recorder_plugin.h"
#include "engines/headless/headless_web_view_engine.h"
#include "engines/uiwebview/ui_web_view_engine.h"
#include "host/user_agent_util.h"
#include "platform/headless/headless_application.h"
#include "platform/headless/headless_pasteboard.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/nerovo_version.h"
#include "platform/system_info.h"
#include "platform/testsupport/test_environment.h"

namespace {
// Preference that names the headless engine as default; load prepends it unless told not to, so a
// failed engine choice falls back to a view the test can inspect.
constexpr const char* kHeadlessDefault =
    R"(<preference name="NerovoDefaultWebViewEngine" value="NROHeadlessWebViewEngine"/>)";

// Headless engine that declines every request, so the host must treat it like a missing engine and
// fall back.
class RefusingEngine : public NROHeadlessWebViewEngine {
 public:
  bool canLoadRequest(const NROURLRequest&) const override { return false; }
};

class ViewControllerTest : public ::testing::Test {
 protected:
  // Resets the user-agent lock first so the first host of each test gets token 1, as several tests
  // assert.
  void SetUp() override {
    NROUserAgentUtil::resetForTesting();
    auto& registry = NROPluginRegistry::shared();
    registry.registerClass<NROHeadlessWebViewEngine>("NROHeadlessWebViewEngine");
    registry.registerClass<RefusingEngine>("RefusingEngine");
    registry.registerClass<NROUIWebViewEngine>("NROUIWebViewEngine");
    // Registers the recorder plugin class under "Recorder", the package name the config.xml bodies
    // below use.
    NRORecorderPlugin::registerAs("Recorder");
    // Hands the fixture's headless application to the environment, so calls on app drive the
    // host's application events.
    sandbox.environment().setApplication(app);
    // "Base/1" is the base text the user-agent cases below build on.
    sandbox.webViewFactory()->setDefaultUserAgent("Base/1");
  }
  // Resets the lock again so a host still holding it cannot block the next test.
  void TearDown() override { NROUserAgentUtil::resetForTesting(); }

  // A host over a config.xml with the given body (and the headless engine as default),
  // its view loaded.
  std::shared_ptr<NROViewController> load(const std::string& body, bool headlessDefault = true) {
    // With headlessDefault the body follows the default-engine preference, e.g. load("") yields
    // "<widget>" + kHeadlessDefault + "</widget>".
    sandbox.writeBundleFile("config.xml",
                            fmt::format("<widget>{}{}</widget>", headlessDefault ? kHeadlessDefault : "", body));
    auto host = NROViewController::make();
    // The 320 by 480 frame given here is the one the engine tests later expect on the web view.
    host->loadView({0, 0, 320, 480});
    host->viewDidLoad();
    return host;
  }
  static NROHeadlessWebView& view(const std::shared_ptr<NROViewController>& host) {
    // Only for hosts whose engine is the headless one; it exposes the recorded requests, HTML and
    // scripts.
    return std::dynamic_pointer_cast<NROHeadlessWebViewEngine>(host->webViewEngine())->headlessWebView();
  }
  std::string www(const std::string& file) const { return "file://" + sandbox.bundlePath() + "/www/" + file; }

  // Each test gets its own sandbox bundle, root and container.
  NROTestSandbox sandbox;
  std::shared_ptr<NROHeadlessApplication> app = std::make_shared<NROHeadlessApplication>();
};
}  // namespace

// Each case sets up its own www folder and checks whether the host loaded a request, and which
// URL, or fell back to inline HTML.
TEST_F(ViewControllerTest, LoadsTheStartPageOrTheErrorPage) {
  struct Case {
    const char* name;
    std::string config;
    std::vector<std::string> files;
    std::optional<std::string> request;  // else inline HTML
  };
  // The start-page error text with spaces percent-encoded as %20; it is the value of the error
  // query parameter the error cases expect.
  const std::string missing = "ERROR:%20Start%20Page%20at%20'www/index.html'%20was%20not%20found.";
  const Case cases[] = {
      {"query and fragment are kept",
       R"(<content src="index.html?x=1#top"/>)",
       {"www/index.html"},
       www("index.html?x=1#top")},
      {"a page in a subfolder", R"(<content src="app/main.html"/>)", {"www/app/main.html"}, www("app/main.html")},
      {"a full URL is loaded without lookup",
       R"(<content src="https://example.com/app"/>)",
       {},
       "https://example.com/app"},
      {"missing page with an error page",
       R"(<preference name="ErrorUrl" value="error.html"/>)",
       {"www/error.html"},
       www("error.html?error=" + missing)},
      {"missing page with an error URL",
       R"(<preference name="errorurl" value="https://e.com/err?old=1"/>)",
       {},
       "https://e.com/err?error=" + missing},
      {"missing page, missing error page", R"(<preference name="ErrorUrl" value="nothere.html"/>)", {}, std::nullopt},
      {"missing page, no error page", "", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the www folder so only this case's files exist, since all cases share one bundle.
    std::filesystem::remove_all(sandbox.bundlePath() + "/www");
    for (const auto& f : c.files) sandbox.writeBundleFile(f, "<html></html>");
    NROLogCapture log(false);
    auto host = load(c.config);
    auto& v = view(host);
    if (c.request) {
      // Exactly one request: the host must not also load inline HTML or a second URL.
      ASSERT_EQ(v.loadedRequests().size(), 1u);
      EXPECT_EQ(v.loadedRequests()[0].url, *c.request);
      EXPECT_TRUE(v.loadedHTML().empty());
    } else {
      EXPECT_TRUE(v.loadedRequests().empty());
      // Without a usable error page the message is loaded as inline HTML instead of a request.
      EXPECT_EQ(
          v.loadedHTML(),
          std::vector<std::string>{"<html><body> ERROR: Start Page at 'www/index.html' was not found. </body></html>"});
    }
    // Only cases whose names start with "missing" log the start-page error; a full URL or a found
    // page logs nothing.
    EXPECT_EQ(log.contains("ERROR: Start Page at"), std::string(c.name).starts_with("missing"));
    // Releases the lock so the next case's host is not left waiting to load.
    host->releaseUserAgentLock();
  }
}

// Checks the start page request carries a timeout of 20.
TEST_F(ViewControllerTest, TheStartPageLoadsWithTheTwentySecondTimeout) {
  sandbox.writeBundleFile("www/index.html", "x");
  auto host = load("");
  ASSERT_EQ(view(host).loadedRequests().size(), 1u);
  EXPECT_EQ(view(host).loadedRequests()[0].timeoutInterval, 20);
}

// Cases: the headless engine is kept, while an unknown class, an engine that refuses the request
// and a registered non-engine plugin all fall back to the default headless engine.
TEST_F(ViewControllerTest, ChoosesTheEngineByClassNameAndFallsBackToTheDefault) {
  struct Case {
    const char* wanted;
    bool keepsWanted;
  };
  const Case cases[] = {
      {"NROHeadlessWebViewEngine", true}, {"NoSuchEngine", false}, {"RefusingEngine", false}, {"Recorder", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted);
    auto host = load(fmt::format(R"(<preference name="NerovoWebViewEngine" value="{}"/>)", c.wanted));
    auto engine = host->webViewEngine();
    ASSERT_TRUE(engine);
    // The refusing engine must never end up as the host's engine, even when it was the one asked
    // for.
    EXPECT_EQ(std::dynamic_pointer_cast<RefusingEngine>(engine) != nullptr, false);
    auto plugin = std::dynamic_pointer_cast<NROPlugin>(engine);
    EXPECT_EQ(plugin->className(), c.keepsWanted ? c.wanted : "NROHeadlessWebViewEngine");
    // Registered under the wanted name whatever was made, with its links set.
    ASSERT_TRUE(host->pluginObjects().contains(c.wanted));
    EXPECT_EQ(host->pluginObjects().at(c.wanted), plugin);
    EXPECT_EQ(plugin->viewController(), host);
    // The host's web view is the engine's own view, sized to the frame given to loadView.
    EXPECT_EQ(host->webView(), engine->engineWebView());
    EXPECT_EQ(host->webView()->frame(), (NRORect{0, 0, 320, 480}));
    host->releaseUserAgentLock();
  }
}

// With no default-engine preference (load with false), every failed choice ends in the UIWebView
// engine, which logs "Using UIWebView".
TEST_F(ViewControllerTest, WithoutAnEnginePreferenceOrWithAMissingOneTheOlderEngineRuns) {
  sandbox.writeBundleFile("www/index.html", "x");
  struct Case {
    const char* name;
    std::string config;
    const char* registeredAs;
  };
  const Case cases[] = {
      {"no preference", "", "NROUIWebViewEngine"},
      {"a missing engine", R"(<preference name="NerovoWebViewEngine" value="NoSuchEngine"/>)", "NoSuchEngine"},
      {"an engine that refuses the start page", R"(<preference name="NerovoWebViewEngine" value="RefusingEngine"/>)",
       "RefusingEngine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NROLogCapture log(false);
    auto host = load(c.config, false);
    auto engine = std::dynamic_pointer_cast<NROUIWebViewEngine>(host->webViewEngine());
    ASSERT_TRUE(engine);
    // The fallback engine is registered under the name that was asked for, or under its own class
    // name when nothing was asked for.
    EXPECT_EQ(host->pluginObjects().at(c.registeredAs), engine);
    EXPECT_TRUE(log.contains("Using UIWebView"));
    // The engine's view is read as a headless view so its recorded requests can be checked.
    auto& v = static_cast<NROHeadlessWebView&>(*engine->engineWebView());
    ASSERT_EQ(v.loadedRequests().size(), 1u);
    EXPECT_EQ(v.loadedRequests()[0].url, www("index.html")) << "the start page loads from its file URL";
    host->releaseUserAgentLock();
  }
}

TEST_F(ViewControllerTest, AMissingConfiguredDefaultEngineIsFatalAndNamesTheClass) {
  // The death message must contain the missing class name from the preference.
  EXPECT_DEATH(load(R"(<preference name="NerovoDefaultWebViewEngine" value="NoDefault"/>)", false), "NoDefault");
}

TEST_F(ViewControllerTest, AMissingConfigurationFileIsFatal) {
  // Built without load, so no config.xml exists in the bundle yet.
  auto host = NROViewController::make();
  EXPECT_DEATH(host->viewDidLoad(), "ERROR: config.xml not found in the main bundle!");
  // A config file set explicitly gives a different fatal message that names the full path.
  host->setConfigFile(sandbox.root() + "/absent.xml");
  EXPECT_DEATH(host->viewDidLoad(), "ERROR: " + sandbox.root() +
                                        "/absent.xml does not exist. Please run "
                                        "nerovo-ios/bin/nerovo_plist_to_config_xml path/to/project.");
}

// Startup plugins are created and timed during load; other features are created only when first
// asked for.
TEST_F(ViewControllerTest, CreatesStartupPluginsTimedAndOthersOnFirstUse) {
  NROLogCapture log(false);
  // Rec is an onload feature, Alias reuses Rec's class, Lazy's class is registered only after
  // load, Broken names a class that does not exist and Ghost is onload without a package.
  auto host = load(R"(
    <feature name="Rec"><param name="ios-package" value="Recorder"/><param name="onload" value="true"/></feature>
    <feature name="Alias"><param name="ios-package" value="Recorder"/></feature>
    <feature name="Lazy"><param name="ios-package" value="Lazy"/></feature>
    <feature name="Broken"><param name="ios-package" value="NoSuchClass"/></feature>
    <feature name="Ghost"><param name="onload" value="true"/></feature>)");
  // Registered after load, so creating Lazy later shows the class is looked up at first use, not
  // at load.
  NROPluginRegistry::shared().registerClass<NRORecorderPlugin>("Lazy");
  // Startup names are lowercased feature names in config order; Ghost is listed even though it has
  // no package.
  EXPECT_EQ(host->startupPluginNames(), (std::vector<std::string>{"rec", "ghost"}));
  // Plugin objects are keyed by class name, so Rec appears as "Recorder".
  EXPECT_TRUE(host->pluginObjects().contains("Recorder"));
  EXPECT_FALSE(host->pluginObjects().contains("Lazy"));
  EXPECT_TRUE(log.contains("[NROTimer][TotalPluginStartup]"));
  EXPECT_TRUE(log.contains("[NROTimer][rec]"));
  EXPECT_TRUE(log.contains("[NROTimer][ghost]"));

  // Service lookups ignore case: "REC", "alias" and "extraservice" all match their features.
  auto rec = host->getCommandInstance("REC");
  EXPECT_EQ(host->getCommandInstance("alias"), rec);  // one instance per class
  EXPECT_EQ(rec->viewController(), host);
  // A created plugin is wired to the host, its command delegate and its web view engine.
  EXPECT_EQ(rec->commandDelegate(), host->commandDelegate());
  EXPECT_EQ(rec->webViewEngine(), host->webViewEngine());
  auto lazy = host->getCommandInstance("Lazy");
  ASSERT_TRUE(lazy);
  EXPECT_TRUE(host->pluginObjects().contains("Lazy"));
  // An unknown service returns nothing and logs nothing, unlike a feature whose class is missing.
  EXPECT_FALSE(host->getCommandInstance("unknown"));
  EXPECT_FALSE(log.contains("unknown"));
  EXPECT_FALSE(host->getCommandInstance("Broken"));
  EXPECT_TRUE(log.contains("NROPlugin class NoSuchClass (pluginName: Broken) does not exist."));

  auto extra = std::make_shared<NRORecorderPlugin>();
  extra->setClassName("Extra");
  // Registering an instance directly makes it reachable under the lowercased service name.
  host->registerPluginWithPluginName(extra, "ExtraService");
  EXPECT_EQ(host->getCommandInstance("extraservice"), extra);
  // The registry is shared across tests, so the late registration is removed again.
  NROPluginRegistry::shared().unregisterClass("Lazy");
}

// The page is told each service's actions through a document-start user script, and later
// registrations are announced to the current page and later pages.
TEST_F(ViewControllerTest, TellsThePageWhichServicesAndActionsExist) {
  // Lazy's class exists only while the host loads, which is when the announcement reads its
  // actions.
  NROPluginRegistry::shared().registerClass<NRORecorderPlugin>("Lazy");
  auto host = load(R"(
    <feature name="Rec"><param name="ios-package" value="Recorder"/><param name="onload" value="true"/></feature>
    <feature name="Lazy"><param name="ios-package" value="Lazy"/></feature>
    <feature name="Broken"><param name="ios-package" value="NoSuchClass"/></feature>)");
  NROPluginRegistry::shared().unregisterClass("Lazy");
  // Reading Lazy's actions for the announcement must not create the plug-in.
  EXPECT_FALSE(host->pluginObjects().contains("Lazy")) << "reading a class's actions starts no plug-in";
  const nlohmann::json actions = {{"actions", {"fail", "hook", "ok", "record"}}};
  struct Case {
    const char* service;
    nlohmann::json entry;
  } cases[] = {
      {"rec", actions},
      {"lazy", actions},
      {"broken", {{"missingClass", "NoSuchClass"}}},
  };
  const auto& scripts = view(host).userScripts();
  // Finds the announcement script by the global name it sets.
  auto announcement = std::find_if(scripts.begin(), scripts.end(), [](const NROUserScript& s) {
    return s.source.find("__nerovoServices") != std::string::npos;
  });
  ASSERT_NE(announcement, scripts.end());
  EXPECT_TRUE(announcement->atDocumentStart && announcement->forMainFrameOnly);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    // Dumping {"rec": entry} and dropping the outer braces gives "rec":{"actions":[...]} to search
    // for inside the larger announced object.
    std::string expected = nlohmann::json{{c.service, c.entry}}.dump();
    // the entry as it stands in the announced object
    EXPECT_NE(announcement->source.find(expected.substr(1, expected.size() - 2)), std::string::npos)
        << announcement->source;
  }

  // A service registered later is told to the page now and to every later page.
  view(host).clearEvaluatedScripts();
  auto extra = std::make_shared<NRORecorderPlugin>();
  extra->setClassName("Extra");
  host->registerPluginWithPluginName(extra, "ExtraService");
  // Drains the main queue before checking so any work queued by the registration has run.
  NROMainQueue::main().drain();
  const std::string entry = R"("extraservice":{"actions":["fail","hook","ok","record"]})";
  // Appended as a new user script for later pages, and also evaluated in the page already loaded.
  EXPECT_NE(view(host).userScripts().back().source.find(entry), std::string::npos);
  ASSERT_FALSE(view(host).evaluatedScripts().empty());
  EXPECT_NE(view(host).evaluatedScripts().back().find(entry), std::string::npos);
}

// The default cloud mode starts nothing extra; the local mode makes the LocalStorage feature a
// startup plugin.
TEST_F(ViewControllerTest, BackupModeDefaultsToCloudAndLocalStartsTheLocalStoragePlugin) {
  // The storage fix-up runs with the mode at every start.
  std::vector<std::string> fixups;
  // Records the mode passed to the storage fix-up operation at each host start.
  NROPluginRegistry::shared().registerClassOperation("NROLocalStorage", "fixupDatabaseLocationsWithBackupType",
                                                     [&](const std::string& mode) { fixups.push_back(mode); });
  auto cloud = load(R"(<feature name="LocalStorage"><param name="ios-package" value="Recorder"/></feature>)");
  EXPECT_EQ(cloud->settings()->nerovoSettingForKey("BackupWebStorage"), "cloud");
  EXPECT_TRUE(cloud->startupPluginNames().empty());
  // Releases the lock before the second host loads.
  cloud->releaseUserAgentLock();
  auto local = load(R"(<preference name="BackupWebStorage" value="local"/>
    <feature name="LocalStorage"><param name="ios-package" value="Recorder"/></feature>)");
  EXPECT_EQ(local->startupPluginNames(), std::vector<std::string>{"localstorage"});
  EXPECT_TRUE(local->pluginObjects().contains("Recorder"));
  // One fix-up per host, in start order, each with that host's mode.
  EXPECT_EQ(fixups, (std::vector<std::string>{"cloud", "local"}));
}

// The instance number appears only when nothing is appended; an override replaces the base text.
TEST_F(ViewControllerTest, ComputesTheUserAgent) {
  struct Case {
    std::string config;
    std::string expected;  // "#" stands for the instance number
  };
  const Case cases[] = {
      {"", "Base/1 (#)"},
      {R"(<preference name="AppendUserAgent" value="MyApp/2"/>)", "Base/1 MyApp/2"},
      {R"(<preference name="OverrideUserAgent" value="Mine/3"/>)", "Mine/3 (#)"},
      {R"(<preference name="OverrideUserAgent" value="Mine/3"/><preference name="AppendUserAgent" value="X"/>)",
       "Mine/3 X"},
  };
  std::set<std::string> numbers;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    auto host = load(c.config);
    std::string expected = c.expected;
    std::string agent = host->userAgent();
    // Only cases with "#" carry a number; e.g. "Base/1 (#)" becomes "Base/1 (" + digits + ")".
    if (auto at = expected.find('#'); at != std::string::npos) {
      // The instance number: decimal digits where the "#" stands, ")" after them.
      size_t end = agent.find(')', at);
      ASSERT_NE(end, std::string::npos) << agent;
      std::string number = agent.substr(at, end - at);
      ASSERT_FALSE(number.empty());
      EXPECT_TRUE(std::all_of(number.begin(), number.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) << number;
      // Random, not where the host lies in memory: the text goes to every server.
      EXPECT_NE(number, std::to_string(reinterpret_cast<intptr_t>(host.get())));
      numbers.insert(number);
      expected.replace(at, 1, number);
    }
    EXPECT_EQ(agent, expected);
    // The computed agent is also stored in the standard user defaults under "UserAgent".
    EXPECT_EQ(NROUserDefaults::standard()->stringForKey("UserAgent"), expected);
    host->releaseUserAgentLock();
  }
  // Two cases carry a number, so two distinct numbers show that each host draws its own.
  EXPECT_EQ(numbers.size(), 2u) << "each host has a number of its own";
}

// The user-agent lock lets one host load at a time; the next host's load waits until the holder
// releases it.
TEST_F(ViewControllerTest, TheSecondHostLoadsOnlyOnceTheFirstPageHasLoaded) {
  sandbox.writeBundleFile("www/index.html", "x");
  auto first = load("");
  auto second = load("");
  EXPECT_EQ(first->userAgentLockToken(), 1);
  EXPECT_EQ(view(first).loadedRequests().size(), 1u);
  EXPECT_TRUE(view(second).loadedRequests().empty());
  // Finishing the first page releases its token (0) and hands the lock to the waiting second host
  // (2), which then loads.
  std::dynamic_pointer_cast<NROHeadlessWebViewEngine>(first->webViewEngine())->pageDidFinish();
  EXPECT_EQ(first->userAgentLockToken(), 0);
  EXPECT_EQ(second->userAgentLockToken(), 2);
  EXPECT_EQ(view(second).loadedRequests().size(), 1u);
  // A host destroyed while waiting for the lock does not keep it from the next one.
  auto third = load("");
  auto fourth = load("");
  // Destroying the waiting third host and the holding second host leaves the fourth holding token
  // 4 and loading.
  third.reset();
  second.reset();
  EXPECT_EQ(fourth->userAgentLockToken(), 4);
  EXPECT_EQ(view(fourth).loadedRequests().size(), 1u);
}

// Null or empty lists give {1}; unknown names such as "Sideways" are dropped and list order is
// kept.
TEST_F(ViewControllerTest, ParsesOrientations) {
  struct Case {
    nlohmann::json list;
    std::vector<int> orientations;
    uint32_t mask;
  };
  // The expected masks are the sum of 1 shifted left by each orientation, e.g. {4, 3} gives 16 + 8
  // = 24 and {1, 2} gives 2 + 4 = 6.
  const Case cases[] = {
      {nullptr, {1}, 2},
      {nlohmann::json::array(), {1}, 2},
      {{"UIInterfaceOrientationLandscapeLeft", "Sideways", "UIInterfaceOrientationLandscapeRight"}, {4, 3}, 24},
      {{"UIInterfaceOrientationPortrait", "UIInterfaceOrientationPortraitUpsideDown"}, {1, 2}, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list.dump());
    auto parsed = NROViewController::parseInterfaceOrientations(
        c.list.is_null() ? std::nullopt : std::optional<nlohmann::json>(c.list));
    EXPECT_EQ(parsed, c.orientations);
  }
  // A sandbox whose info dictionary holds the landscape list, so a host made now reads those
  // orientations.
  NROTestSandbox landscape(nlohmann::json{{"UISupportedInterfaceOrientations", cases[2].list}});
  auto host = NROViewController::make();
  EXPECT_EQ(host->supportedInterfaceOrientations(), 24u);
  // With mask 24, orientation 3 is supported and 1 is not.
  EXPECT_TRUE(host->supportsOrientation(3));
  EXPECT_FALSE(host->supportsOrientation(1));
  EXPECT_TRUE(host->shouldAutorotate());
}

// The status bar and splash services reach the host's answers only through its chrome, so
// what they set there must be what the host tells the platform.
TEST_F(ViewControllerTest, TheScreenChromeCarriesTheAnswersTheHostGives) {
  // The chrome is how the status bar and splash services reach the host.
  auto host = load("");
  auto chrome = host->screenChrome();
  ASSERT_TRUE(chrome);
  EXPECT_EQ(chrome->rootView(), host->rootView());
  EXPECT_EQ(chrome->webViewPlace(), host->webViewPlace());
  // No status bar answers are set until a service sets them.
  EXPECT_EQ(chrome->sb_hideStatusBar(), std::nullopt);
  EXPECT_EQ(chrome->sb_statusBarStyle(), std::nullopt);

  app->setStatusBarHidden(false);
  chrome->setSb_hideStatusBar(true);
  chrome->setSb_statusBarStyle(1);
  EXPECT_FALSE(app->isStatusBarHidden()) << "the answers reach the platform only on request";
  // Only this request pushes the stored hidden flag and style to the application.
  chrome->setNeedsStatusBarAppearanceUpdate();
  EXPECT_TRUE(app->isStatusBarHidden());
  EXPECT_EQ(app->statusBarStyle(), 1);

  EXPECT_TRUE(host->shouldAutorotate());
  chrome->setEnabledAutorotation(false);
  EXPECT_FALSE(host->shouldAutorotate());
  // Restoring the chrome's default value turns autorotation back on.
  chrome->setEnabledAutorotation(chrome->shouldAutorotateDefaultValue());
  EXPECT_TRUE(host->shouldAutorotate());
}

TEST_F(ViewControllerTest, LogsTheStartBanners) {
  NROLogCapture log(false);
  // A sandbox whose info dictionary sets exits-on-suspend, so the banner reports App: NO.
  NROTestSandbox exits(nlohmann::json{{"UIApplicationExitsOnSuspend", true}});
  // Fixed system facts make the logged version text predictable.
  NROSystemInfo::setFixedFacts(NROSystemFacts{"Maker", "Model", "Linux", "7.1", "en_US"});
  auto host = NROViewController::make();
  EXPECT_TRUE(host->initialized());
  EXPECT_TRUE(log.contains(fmt::format("Nerovo native platform version {} is starting.", kNerovoVersion)));
  EXPECT_TRUE(log.contains("Your current version of iOS is 7.1."));
  EXPECT_TRUE(log.contains("Multi-tasking -> Device: YES, App: NO"));
  log.clear();
  // With the application's multitasking support unset, the banner reports Device: NO.
  app->setMultitaskingSupported(std::nullopt);
  NROSystemInfo::setFixedFacts(NROSystemFacts{"Maker", "Model", "Linux", "12", "en_US"});
  // A sandbox without exits-on-suspend, so the second banner reports App: YES.
  NROTestSandbox stays;
  auto other = NROViewController::make();
  // The second start, on version 12, logs nothing marked CRITICAL.
  EXPECT_FALSE(log.contains("CRITICAL"));
  EXPECT_TRUE(log.contains("Multi-tasking -> Device: NO, App: YES"));
}

TEST_F(ViewControllerTest, ApplicationEventsBecomeDocumentEvents) {
  auto host = load("");
  auto& v = view(host);
  v.clearEvaluatedScripts();
  // Collects each fireDocumentEvent call from the evaluated scripts, cut at its first ";"
  // inclusive.
  auto scripts = [&] {
    std::vector<std::string> events;
    for (const auto& s : v.evaluatedScripts()) {
      auto at = s.find("nerovo.fireDocumentEvent(");
      if (at != std::string::npos) events.push_back(s.substr(at, s.find(";", at) - at + 1));
    }
    return events;
  };
  app->willResignActive();
  app->didEnterBackground();
  // These two run at once, before the event returns.
  EXPECT_EQ(scripts(), (std::vector<std::string>{"nerovo.fireDocumentEvent('resign');",
                                                 "nerovo.fireDocumentEvent('pause', null, true);"}));
  app->willEnterForeground();
  app->didBecomeActive();
  EXPECT_EQ(scripts().size(), 2u);  // scheduled for a later turn
  // Resume and active arrive only after the main queue runs, in that order.
  EXPECT_TRUE(NROTestRunUntil([&] { return scripts().size() == 4; }));
  EXPECT_EQ(scripts()[2], "nerovo.fireDocumentEvent('resume');");
  EXPECT_EQ(scripts()[3], "nerovo.fireDocumentEvent('active');");
}

// On resume, UTF-8 plain text on the pasteboard is rewritten as plain text; other contents are
// left as they are.
TEST_F(ViewControllerTest, ResumeWritesPasteboardTextBackAsPlainText) {
  struct Case {
    const char* name;
    std::optional<std::string> type;  // what the board holds before the resume
    std::string value;
    std::string typeAfter;
    int writesAfter;
  };
  // writesAfter counts the test's own setValue: 2 means the resume wrote once more, 1 means it
  // wrote nothing, and 0 means the board was never written.
  const Case cases[] = {
      {"text", std::string(kNROPasteboardTypeUTF8PlainText), "copied", std::string(kNROPasteboardTypeText), 2},
      {"no text", std::string(kNROPasteboardNameGeneral), "", std::string(kNROPasteboardNameGeneral), 1},
      {"empty board", std::nullopt, "", "", 0},
  };
  auto host = load("");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto board = std::make_shared<NROHeadlessPasteboard>();
    // A fresh pasteboard per case so its write count starts at zero.
    sandbox.environment().setPasteboard(board);
    if (c.type) board->setValue(c.value, *c.type);
    app->willEnterForeground();
    // The pasteboard check is queued, so the main queue is drained before asserting.
    NROMainQueue::main().drain();
    EXPECT_EQ(board->type().value_or(""), c.typeAfter);
    EXPECT_EQ(board->value().value_or(""), c.value);
    EXPECT_EQ(board->writeCount(), c.writesAfter);
  }
}

TEST_F(ViewControllerTest, ViewEventsPostTheirNotifications) {
  auto host = load("");
  std::vector<std::string> seen;
  std::optional<NROSize> size;
  // Holds the observer tokens until the end of the test.
  std::vector<NROObserverToken> tokens;
  for (auto name : {kNROViewWillAppearNotification, kNROViewDidAppearNotification, kNROViewWillDisappearNotification,
                    kNROViewDidDisappearNotification, kNROViewWillLayoutSubviewsNotification,
                    kNROViewDidLayoutSubviewsNotification, kNROViewWillTransitionToSizeNotification}) {
    tokens.push_back(NRONotificationCenter::defaultCenter().addObserver(name, [&](const NRONotification& n) {
      seen.push_back(n.name);
      // Only the size-transition notification carries a size; any_cast on a pointer yields null
      // for other objects.
      if (const auto* s = std::any_cast<NROSize>(&n.object)) size = *s;
    }));
  }
  host->viewWillAppear(false);
  host->viewDidAppear(false);
  host->viewWillTransitionToSize({640, 360});
  host->viewWillLayoutSubviews();
  host->viewDidLayoutSubviews();
  host->viewWillDisappear(false);
  host->viewDidDisappear(false);
  // Each view event posts its own notification, in the order the calls were made.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"NROViewWillAppearNotification", "NROViewDidAppearNotification",
                                      "NROViewWillTransitionToSizeNotification",
                                      "NROViewWillLayoutSubviewsNotification", "NROViewDidLayoutSubviewsNotification",
                                      "NROViewWillDisappearNotification", "NROViewDidDisappearNotification"}));
  EXPECT_EQ(size, (NROSize{640, 360}));
  EXPECT_EQ(host->webView()->frame(), (NRORect{0, 0, 640, 360}));  // the web view follows the host's view
}

// Termination empties the temporary folder, including subfolders, but keeps the folder and leaves
// documents untouched.
TEST_F(ViewControllerTest, TerminationEmptiesTheTemporaryFolder) {
  auto host = load("");
  std::string tmp = sandbox.container()->tmpPath();
  sandbox.writeFile(tmp + "/a.txt", "a");
  sandbox.writeFile(tmp + "/sub/b.txt", "b");
  sandbox.writeFile(sandbox.container()->documentsPath() + "/keep.txt", "k");
  app->willTerminate();
  EXPECT_TRUE(std::filesystem::exists(tmp));
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
  EXPECT_TRUE(std::filesystem::exists(sandbox.container()->documentsPath() + "/keep.txt"));
}

// A memory warning logs each plugin with a pending operation, named by class ("Recorder"), not by
// feature ("Rec").
TEST_F(ViewControllerTest, MemoryWarningsNamePluginsWithPendingOperations) {
  auto host = load(R"(<feature name="Rec"><param name="ios-package" value="Recorder"/></feature>)");
  auto rec = host->getCommandInstance("Rec");
  NROLogCapture log(false);
  host->didReceiveMemoryWarning();
  EXPECT_FALSE(log.contains("pending operation"));
  rec->setHasPendingOperation(true);
  host->didReceiveMemoryWarning();
  EXPECT_TRUE(
      log.contains("Plugin 'Recorder' has a pending operation, memory purge is delayed for didReceiveMemoryWarning."));
}

TEST_F(ViewControllerTest, DestructionReleasesTheLockAndDisposesQueueAndPlugins) {
  auto host = load(R"(<feature name="Rec"><param name="ios-package" value="Recorder"/></feature>)");
  auto rec = host->getCommandInstance("Rec");
  auto engine = std::dynamic_pointer_cast<NROPlugin>(host->webViewEngine());
  // Held weakly so the test itself does not keep the queue alive.
  std::weak_ptr<NROCommandQueue> queue = host->commandQueue();
  EXPECT_EQ(NROUserAgentUtil::currentToken(), 1);
  // Unloading the view releases the user-agent lock before the host is destroyed.
  host->viewDidUnload();
  EXPECT_EQ(NROUserAgentUtil::currentToken(), 0);
  // Destroying the host clears the plugins' and the engine's links back to it and frees the
  // command queue.
  host.reset();
  EXPECT_FALSE(rec->commandDelegate());
  EXPECT_FALSE(rec->viewController());
  EXPECT_FALSE(engine->viewController());
  EXPECT_TRUE(queue.expired());
}
