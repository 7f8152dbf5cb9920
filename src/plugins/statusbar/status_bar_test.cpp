/*
 * Drives the status bar plug-in as a page would, through a fake host's command queue on a headless
 * 320 by 480 application, and checks what the screen and the page get: the web view's frame, the
 * strip, colours, styles and events. start() rebuilds the sandbox, application, host and plug-in
 * for each case, so no state crosses cases. events() collects the replies that reached the page
 * since the last call, and strip() reports the strip only as it would be seen.
 */
#include "plugins/statusbar/status_bar.h"

#include <gtest/gtest.h>

#include "bridge/testing/fake_host.h"
#include "bridge/testing/plugin_replies.h"
#include "platform/headless/headless_application.h"
#include "platform/main_queue.h"
#include "platform/testsupport/test_environment.h"

namespace {
// Gives the headless application a window of a fixed frame; launching succeeds and every URL open
// is refused.
class WindowDelegate : public NROApplicationDelegate {
 public:
  explicit WindowDelegate(NRORect frame) : window_(std::make_shared<NROWindow>(frame)) {}
  bool didFinishLaunching(NROApplication&) override { return true; }
  bool openURL(const std::optional<std::string>&) override { return false; }
  std::shared_ptr<NROWindow> window() const override { return window_; }

 private:
  std::shared_ptr<NROWindow> window_;
};

class StatusBarTest : public ::testing::Test {
 protected:
  // prefs: config.xml preferences; info: Info.plist keys.
  void start(std::map<std::string, std::string> prefs = {}, nlohmann::json info = nlohmann::json::object()) {
    // Released in the reverse order of creation, so the plug-in goes before the host and
    // application it works on.
    plugin.reset();
    host.reset();
    app.reset();
    sandbox.reset();  // scopes end before the next begins
    sandbox = std::make_unique<NROTestSandbox>(info);
    app = std::make_shared<NROHeadlessApplication>(NRORect{0, 0, 320, 480});
    app->setDelegate(std::make_shared<WindowDelegate>(NRORect{0, 0, 320, 480}));
    sandbox->environment().setApplication(app);
    // Registered before the host is made, so that the host's map of "StatusBar" to "NROStatusBar"
    // finds a class.
    NROPluginRegistry::shared().registerClass<NROStatusBar>("NROStatusBar");
    host = NROFakeHost::make({{"StatusBar", "NROStatusBar"}});
    // Keys are stored lowercased, so "StatusBarOverlaysWebView" is looked up as
    // "statusbaroverlayswebview".
    for (const auto& [key, value] : prefs) host->settings()->setNerovoSetting(value, NROLowercase(key));
    plugin = std::static_pointer_cast<NROStatusBar>(host->getCommandInstance("StatusBar"));
    ASSERT_TRUE(plugin);
  }
  void send(const std::string& action, nlohmann::json args = nlohmann::json::array(), std::string id = "sb") {
    host->queue()->execute(NROInvokedUrlCommand(std::move(args), id, "StatusBar", action));
  }
  std::vector<nlohmann::json> events() {
    // Events can be posted to the main queue rather than sent at once; draining first lets them
    // reach the view before it is read.
    NROMainQueue::main().drain();
    std::vector<nlohmann::json> messages;
    for (const auto& r : NROPluginReplies(host->view())) {
      // Each event reply must be OK and keep its callback, or the page's channel would close after
      // one event.
      EXPECT_TRUE(r.keepCallback);
      EXPECT_EQ(r.status, NROResultStatus::OK);
      messages.push_back(r.message);
    }
    // Cleared so that the next call returns only what arrived after this one.
    host->view().clearEvaluatedScripts();
    return messages;
  }
  NRORect place() { return host->webViewPlace()->frame(); }
  // The strip as the screen shows it: in the host view and not hidden.
  std::optional<NRORect> strip() {
    auto view = plugin->statusBarBackgroundView();
    // A strip that is absent, hidden or not in the root view counts as no strip at all.
    if (!view || view->hidden() || view->superview() != host->rootView()) return std::nullopt;
    return view->frame();
  }

  std::unique_ptr<NROTestSandbox> sandbox;
  std::shared_ptr<NROHeadlessApplication> app;
  std::shared_ptr<NROFakeHost> host;
  std::shared_ptr<NROStatusBar> plugin;

  void TearDown() override {
    plugin.reset();
    host.reset();
    app.reset();
    sandbox.reset();
  }
};
}  // namespace

TEST_F(StatusBarTest, WebViewAndStripFramesInEachState) {
  struct Step {
    const char* action;
    nlohmann::json args;
  };
  struct Case {
    const char* name;
    std::map<std::string, std::string> prefs;
    double barHeight;
    std::vector<Step> steps;
    NRORect place;
    std::optional<NRORect> strip;
  };
  // Worked example: not overlaying with a 20-point bar puts the web view at y 20 with height 480 -
  // 20 = 460 and the strip at 0,0,320,20; a 40-point bar gives y 40 and height 440. The preference
  // alone changes nothing until _ready, while overlaysWebView acts at once.
  const Case cases[] = {
      {"overlay at start", {}, 20, {{"_ready", {}}}, {0, 0, 320, 480}, std::nullopt},
      {"not overlaying from the preference",
       {{"StatusBarOverlaysWebView", "false"}},
       20,
       {{"_ready", {}}},
       {0, 20, 320, 460},
       NRORect{0, 0, 320, 20}},
      {"preference waits for _ready", {{"StatusBarOverlaysWebView", "false"}}, 20, {}, {0, 0, 320, 480}, std::nullopt},
      {"double-height bar, overlaying",
       {},
       40,
       {{"overlaysWebView", {true}}, {"_ready", {}}},
       {0, 0, 320, 480},
       std::nullopt},
      {"double-height bar, not overlaying",
       {},
       40,
       {{"overlaysWebView", {false}}},
       {0, 40, 320, 440},
       NRORect{0, 0, 320, 40}},
      {"overlay off then on",
       {},
       20,
       {{"overlaysWebView", {false}}, {"overlaysWebView", {true}}},
       {0, 0, 320, 480},
       std::nullopt},
      {"zero reads as false", {}, 20, {{"overlaysWebView", {0}}}, {0, 20, 320, 460}, NRORect{0, 0, 320, 20}},
      {"a text reads as true",
       {},
       20,
       {{"overlaysWebView", {false}}, {"overlaysWebView", {"no"}}},
       {0, 0, 320, 480},
       std::nullopt},
      {"hidden, not overlaying", {}, 20, {{"overlaysWebView", {false}}, {"hide", {}}}, {0, 0, 320, 480}, std::nullopt},
      {"hidden and shown again",
       {},
       20,
       {{"overlaysWebView", {false}}, {"hide", {}}, {"show", {}}},
       {0, 20, 320, 460},
       NRORect{0, 0, 320, 20}},
      {"shown while overlaying", {}, 20, {{"hide", {}}, {"show", {}}}, {0, 0, 320, 480}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.prefs);
    // Set after start and before the steps, so only the resizes the steps cause see this height.
    app->setStatusBarHeight(c.barHeight);
    for (const auto& s : c.steps) send(s.action, s.args);
    EXPECT_EQ(place(), c.place);
    EXPECT_EQ(strip(), c.strip);
  }
}

TEST_F(StatusBarTest, EventsGoToTheReadyChannelUntilTheNextPage) {
  start();
  // A tap and a hide before any _ready go nowhere, because there is no channel yet.
  plugin->tapDetector()->statusBarTapped();
  send("hide");
  EXPECT_TRUE(events().empty());  // no channel yet

  send("show");
  // The channel's first event is true: the visibility after the show, with no event from the
  // earlier hide or show.
  send("_ready", nlohmann::json::array(), "events");
  EXPECT_EQ(events(), (std::vector<nlohmann::json>{true}));
  send("hide");
  // Two hides in a row produce a single false event.
  send("hide");  // already hidden: only records it
  send("show");
  EXPECT_EQ(events(), (std::vector<nlohmann::json>{false, true}));
  // A second _ready reports the current visibility again. A platform change to the bar is reported
  // to the page, but the plug-in's own record keeps the false that hide left.
  send("_ready", nlohmann::json::array(), "events");
  send("hide");
  app->setStatusBarHidden(false);  // the platform changed it
  EXPECT_EQ(events(), (std::vector<nlohmann::json>{true, false, true}));
  EXPECT_TRUE(plugin->statusBarVisible() == false);

  // A tap reports, and nothing scrolls: the detector answers no.
  plugin->tapDetector()->statusBarTapped();
  EXPECT_EQ(events(), (std::vector<nlohmann::json>{{{"type", "tap"}}}));
  // The tap is reported while the web view's scroll offset stays at 0, because scrolling to top is
  // off by default.
  EXPECT_EQ(plugin->tapDetector()->contentOffsetY, 480);
  EXPECT_EQ(host->view().scrollView()->contentOffsetY, 0);

  // A new page closes the channel, so later taps and platform changes produce no reply.
  plugin->onReset();
  plugin->tapDetector()->statusBarTapped();
  app->setStatusBarHidden(true);
  EXPECT_TRUE(events().empty());
}

TEST_F(StatusBarTest, TapScrollsTheWebViewToTopOnlyWhenConfigured) {
  // With "true" the tap takes the web view's offset from 300 to 0; with "false" it stays at 300.
  for (const char* value : {"false", "true"}) {
    SCOPED_TRACE(value);
    start({{"StatusBarDefaultScrollToTop", value}});
    host->view().scrollView()->contentOffsetY = 300;
    // The desktop's click on the strip is the tap.
    send("overlaysWebView", {false});
    plugin->statusBarBackgroundView()->onClick();
    EXPECT_EQ(host->view().scrollView()->contentOffsetY, std::string(value) == "true" ? 0 : 300);
  }
}

TEST_F(StatusBarTest, StripColours) {
  const NROColor red{1, 0, 0, 1};
  struct Case {
    const char* name;
    const char* action;
    nlohmann::json arg;
    std::optional<NROColor> color;  // nothing: unchanged (the strip keeps no colour)
  };
  // Worked examples: "#11223344" reads 0x11223344, and its low 24 bits 0x223344 give red 0x22/255.
  // "#0000FFzz" stops at the first z and reads 0x0000FF, blue. "#123456789" is 36 bits and reads
  // as all ones, white. "#F00" is too short and "FF00000" has no hash, so both leave the strip
  // uncoloured.
  const Case cases[] = {
      {"hex red", "backgroundColorByHexString", "#FF0000", red},
      {"short hex ignored", "backgroundColorByHexString", "#F00", std::nullopt},
      {"no hash ignored", "backgroundColorByHexString", "FF00000", std::nullopt},
      {"eight digits keep the low 24 bits", "backgroundColorByHexString", "#11223344",
       NROColor{0x22 / 255.0, 0x33 / 255.0, 0x44 / 255.0, 1}},
      {"0x prefix", "backgroundColorByHexString", "#0x00FF00", NROColor{0, 1, 0, 1}},
      {"stops at a non-hex character", "backgroundColorByHexString", "#0000FFzz", NROColor{0, 0, 1, 1}},
      {"more than 32 bits is all ones", "backgroundColorByHexString", "#123456789", NROColor{1, 1, 1, 1}},
      {"not a text is black", "backgroundColorByHexString", 42, NROColor{0, 0, 0, 1}},
      {"name", "backgroundColorByName", "red", red},
      {"name is case-sensitive", "backgroundColorByName", "Red", std::nullopt},
      {"unknown name", "backgroundColorByName", "fooBar", std::nullopt},
      {"no name of code", "backgroundColorByName", "performSelector:", std::nullopt},
      {"not a text is black", "backgroundColorByName", nullptr, NROColor{0, 0, 0, 1}},
      {"clear", "backgroundColorByName", "clear", NROColor{0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    // Overlay is switched off first so that the strip exists to take a colour.
    send("overlaysWebView", {false});
    send(c.action, {c.arg});
    EXPECT_EQ(plugin->statusBarBackgroundView()->backgroundColor(), c.color);
  }
}

// The preference colour applies to every new strip. A named colour applies only to the current
// strip, so after overlay goes on and off again the new strip is blue again.
TEST_F(StatusBarTest, NamedColourIsNotKeptForALaterStrip) {
  start({{"StatusBarBackgroundColor", "#0000FF"}});
  send("overlaysWebView", {false});
  EXPECT_EQ(plugin->statusBarBackgroundView()->backgroundColor(), (NROColor{0, 0, 1, 1}));
  send("backgroundColorByName", {"red"});
  EXPECT_EQ(plugin->statusBarBackgroundView()->backgroundColor(), (NROColor{1, 0, 0, 1}));
  send("overlaysWebView", {true});
  send("overlaysWebView", {false});
  EXPECT_EQ(plugin->statusBarBackgroundView()->backgroundColor(), (NROColor{0, 0, 1, 1}));
}

TEST_F(StatusBarTest, StylesAndHidingGoThroughTheHostOrTheApplication) {
  struct Case {
    const char* name;
    nlohmann::json info;
    std::map<std::string, std::string> prefs;
    const char* action;
    int appStyle;
    std::optional<int> hostStyle;
  };
  // With this Info.plist key false, appearance is application-based and the host is never asked
  // for a style.
  const nlohmann::json appBased = {{"UIViewControllerBasedStatusBarAppearance", false}};
  // Style preference names are matched in any case; "LightContent", "blackopaque" and
  // "blacktranslucent" all give style 1. An unknown name leaves the application at 0 and gives the
  // host no style.
  const Case cases[] = {
      {"preference, any case", nlohmann::json::object(), {{"StatusBarStyle", "LightContent"}}, nullptr, 1, 1},
      {"blackopaque", nlohmann::json::object(), {{"StatusBarStyle", "blackopaque"}}, nullptr, 1, 1},
      {"blacktranslucent", nlohmann::json::object(), {{"StatusBarStyle", "BLACKTRANSLUCENT"}}, nullptr, 1, 1},
      {"unknown text changes nothing",
       nlohmann::json::object(),
       {{"StatusBarStyle", "dark"}},
       nullptr,
       0,
       std::nullopt},
      {"action", nlohmann::json::object(), {}, "styleLightContent", 1, 1},
      {"default again", nlohmann::json::object(), {{"StatusBarStyle", "lightcontent"}}, "styleDefault", 0, 0},
      {"application-based", appBased, {}, "styleBlackOpaque", 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.prefs, c.info);
    if (c.action) send(c.action);
    EXPECT_EQ(app->statusBarStyle(), c.appStyle);
    EXPECT_EQ(host->sb_statusBarStyle(), c.hostStyle);
    send("hide");
    EXPECT_TRUE(app->isStatusBarHidden());
    // The host is told of the hide when it has a style or the Info.plist key is absent. Only the
    // application-based case leaves the host untold, even where the unknown style gave the host
    // nothing.
    EXPECT_EQ(host->sb_hideStatusBar(), c.hostStyle || !c.info.contains("UIViewControllerBasedStatusBarAppearance")
                                            ? std::optional<bool>(true)
                                            : std::nullopt);
  }
}

TEST_F(StatusBarTest, SecondOverlayOfTheSameValueDoesNotResize) {
  start();
  int changes = 0;
  // Counts each frame change of the web view's place.
  auto token = host->webViewPlace()->observe(kNROViewFrameKey, [&] { ++changes; });
  send("overlaysWebView", {false});
  int afterFirst = changes;
  send("overlaysWebView", {false});
  EXPECT_GT(afterFirst, 0);
  // Setting the same overlay value a second time must not move the frame again.
  EXPECT_EQ(changes, afterFirst);
}

TEST_F(StatusBarTest, FrameChangeResizesATenthOfASecondLaterWhileThePluginLives) {
  // Manual timers, so that the 100 ms delay of the resize is stepped by hand.
  NROManualMainTimers timers;
  start();
  send("overlaysWebView", {false});
  app->setStatusBarHeight(40);
  // At 99 ms the frame still shows the 20-point bar; at 100 ms it moves to 40 and the strip grows
  // with it.
  timers.advance(std::chrono::milliseconds(99));
  EXPECT_EQ(place(), (NRORect{0, 20, 320, 460}));
  timers.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(place(), (NRORect{0, 40, 320, 440}));
  EXPECT_EQ(strip(), (NRORect{0, 0, 320, 40}));

  // The height change schedules a resize, and then the plug-in is destroyed. Running the timers
  // past the delay must find nothing to act on, and the test passes if this does not crash.
  app->setStatusBarHeight(20);
  std::weak_ptr<NROStatusBar> weak = plugin;
  plugin.reset();
  host.reset();
  EXPECT_TRUE(weak.expired());
  timers.advance(std::chrono::milliseconds(200));  // nothing left to run it on
}
