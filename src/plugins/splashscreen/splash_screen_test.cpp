/*
 * Drives the splash plug-in through a fake host, a headless application and manually advanced main
 * timers. Each test builds a fresh environment with start, triggers page loads or actions, moves
 * time, and reads back what the root view shows. The cases cover fade timing, input and rotation
 * locking, teardown with a step pending, image naming, PNG loading and sizing, and spinner
 * settings.
 */
#include "plugins/splashscreen/splash_screen.h"

#include <gtest/gtest.h>

#include "bridge/testing/fake_host.h"
#include "platform/headless/headless_application.h"
#include "platform/log.h"
#include "platform/testsupport/test_environment.h"

namespace {
class SplashScreenTest : public ::testing::Test {
 protected:
  // Tears down plug-in, host and sandbox in that order before rebuilding, so every case starts
  // from a splash just shown. Preference keys are stored lowercased.
  void start(std::map<std::string, std::string> prefs = {}, nlohmann::json info = nlohmann::json::object(),
             NRORect screen = {0, 0, 320, 480}) {
    plugin.reset();
    host.reset();
    sandbox.reset();
    sandbox = std::make_unique<NROTestSandbox>(info);
    app = std::make_shared<NROHeadlessApplication>(screen);
    sandbox->environment().setApplication(app);
    NROPluginRegistry::shared().registerClass<NROSplashScreen>("NROSplashScreen");
    host = NROFakeHost::make({{"SplashScreen", "NROSplashScreen"}});
    for (const auto& [key, value] : prefs) host->settings()->setNerovoSetting(value, NROLowercase(key));
    plugin = std::static_pointer_cast<NROSplashScreen>(host->getCommandInstance("SplashScreen"));
  }
  void TearDown() override {
    plugin.reset();
    host.reset();
    sandbox.reset();
  }
  void send(const std::string& action) {
    // Runs the action as the page would, through the host's command queue, with no arguments.
    host->queue()->execute(NROInvokedUrlCommand(nlohmann::json::array(), "s", "SplashScreen", action));
  }
  // What the screen shows: nothing, or the image view's alpha.
  std::optional<double> shown() {
    auto image = plugin->imageView();
    // Nothing counts as shown unless the image view sits in the host's root view.
    if (!image || image->superview() != host->rootView()) return std::nullopt;
    return image->alpha();
  }

  NROManualMainTimers timers;
  std::unique_ptr<NROTestSandbox> sandbox;
  std::shared_ptr<NROHeadlessApplication> app;
  std::shared_ptr<NROFakeHost> host;
  std::shared_ptr<NROSplashScreen> plugin;
};

using ms = std::chrono::milliseconds;
}  // namespace

TEST_F(SplashScreenTest, ShowHideAndFadeTiming) {
  // A step: an event ("load", "hide", "show") or time passing, then what the screen shows.
  struct Step {
    const char* event;
    int advance;
    std::optional<double> shown;
  };
  struct Case {
    const char* name;
    std::map<std::string, std::string> prefs;
    std::vector<Step> steps;
  };
  const auto gone = std::nullopt;
  // Defaults: 3000 − 500 truncates to 2 s, so alpha holds 1 until 2000 ms and the views go at
  // 2500. A fade of 29 is seconds, 30 is milliseconds, and −5 becomes 0, so the views go at 3000.
  const Case cases[] = {
      {"defaults: 2 s after the load, then a half-second fade",
       {},
       {{nullptr, 0, 1}, {"load", 1999, 1}, {nullptr, 1, 0}, {nullptr, 499, 0}, {nullptr, 1, gone}}},
      {"no fade, no delay: gone at the load",
       {{"FadeSplashScreen", "false"}, {"SplashScreenDelay", "0"}},
       {{"load", 0, gone}}},
      {"no auto-hide: the load changes nothing; hide fades at once",
       {{"AutoHideSplashScreen", "false"}},
       {{"load", 10000, 1}, {"hide", 0, 0}, {nullptr, 499, 0}, {nullptr, 1, gone}}},
      {"hide before the load skips the delay", {}, {{"hide", 0, 0}, {nullptr, 500, gone}}},
      {"fade 2 means seconds",
       {{"FadeSplashScreenDuration", "2"}},
       {{"hide", 1999, 1}, {nullptr, 1, 0}, {nullptr, 1999, 0}, {nullptr, 1, gone}}},
      {"fade 29 means seconds", {{"FadeSplashScreenDuration", "29"}}, {{"hide", 28999, 1}, {nullptr, 1, 0}}},
      {"fade 30 means milliseconds", {{"FadeSplashScreenDuration", "30"}}, {{"hide", 0, 0}, {nullptr, 30, gone}}},
      {"a negative fade counts as none", {{"FadeSplashScreenDuration", "-5"}}, {{"load", 2999, 1}, {nullptr, 1, gone}}},
      {"show during the fade cancels it",
       {},
       {{"load", 2000, 0}, {"show", 0, 1}, {nullptr, 5000, 1}, {"hide", 0, 0}, {nullptr, 500, gone}}},
      {"a stale delayed fade leaves a newer splash alone",
       {},
       {{"load", 1000, 1}, {"hide", 500, gone}, {"show", 0, 1}, {nullptr, 5000, 1}}},
      {"shown again after removal", {}, {{"hide", 500, gone}, {"show", 0, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.prefs);
    int at = 0;
    for (const auto& s : c.steps) {
      // load posts the notification the plug-in observes. Other events go through the command
      // queue.
      if (s.event && std::string(s.event) == "load") {
        NRONotificationCenter::defaultCenter().post(kNROPageDidLoadNotification);
      } else if (s.event) {
        send(s.event);
      }
      // Each check sees the state after the step's advance, at the running total in ms.
      timers.advance(ms(s.advance));
      at += s.advance;
      EXPECT_EQ(shown(), s.shown) << "at " << at << " ms after " << (s.event ? s.event : "time");
    }
  }
}

TEST_F(SplashScreenTest, BlocksInputAndLocksRotationWhileShown) {
  start();
  // A 320 x 480 phone is neither a pad nor a 736 or 812 screen, so rotation is locked.
  EXPECT_FALSE(host->rootView()->userInteractionEnabled());
  EXPECT_FALSE(host->enabledAutorotation());
  ASSERT_TRUE(plugin->activityView());
  EXPECT_EQ(plugin->activityView()->style(), 2);
  EXPECT_TRUE(plugin->activityView()->isAnimating());
  // Centred on 160, 240, half of the 320 x 480 view.
  EXPECT_EQ(plugin->activityView()->frame(), (NRORect{150, 230, 20, 20}));  // centred
  send("hide");
  // A forced hide waits 0 whole seconds and fades for 500 ms. After that both locks lift and both
  // views are removed.
  timers.advance(ms(500));
  EXPECT_TRUE(host->rootView()->userInteractionEnabled());
  EXPECT_TRUE(host->enabledAutorotation());
  EXPECT_TRUE(host->rootView()->subviews().size() == 1);  // the web view's place alone
}

TEST_F(SplashScreenTest, ADestroyedPluginRunsNoDelayedStep) {
  start();
  send("hide");
  // With a hide pending, advancing past its time must not reach the destroyed plug-in.
  std::weak_ptr<NROSplashScreen> weak = plugin;
  plugin.reset();
  host.reset();
  EXPECT_TRUE(weak.expired());
  timers.advance(ms(5000));
}

TEST_F(SplashScreenTest, ImageNames) {
  struct Case {
    const char* name;
    NROUserInterfaceIdiom idiom;
    NRORect screen;
    int orientation;
    uint32_t mask;
    const char* launchImageFile;  // null: key absent
    std::string expected;
  };
  // 6 sets bits 1 and 2 (portrait), 24 bits 3 and 4 (landscape), and 30 all four.
  const uint32_t both = 30, portrait = 6, landscape = 24;
  const auto phone = NROUserInterfaceIdiom::Phone;
  const auto pad = NROUserInterfaceIdiom::Pad;
  const Case cases[] = {
      {"480 phone", phone, {0, 0, 320, 480}, 1, portrait, nullptr, "Default"},
      {"480 phone, launch images", phone, {0, 0, 320, 480}, 1, portrait, "LaunchImage.png", "LaunchImage-700"},
      {"568 phone", phone, {0, 0, 320, 568}, 1, portrait, nullptr, "Default-568h"},
      {"667 phone, launch images", phone, {0, 0, 375, 667}, 1, portrait, "LaunchImage", "LaunchImage-800-667h"},
      {"736 portrait", phone, {0, 0, 414, 736}, 1, both, nullptr, "Default-736h"},
      {"736 landscape", phone, {0, 0, 736, 414}, 3, both, nullptr, "Default-Landscape-736h"},
      {"736 portrait, launch images", phone, {0, 0, 414, 736}, 1, both, "LaunchImage", "LaunchImage-800-Portrait-736h"},
      {"812 landscape only", phone, {0, 0, 812, 375}, 1, landscape, nullptr, "Default-Landscape-2436h"},
      {"812 landscape, launch images",
       phone,
       {0, 0, 812, 375},
       4,
       both,
       "LaunchImage",
       "LaunchImage-1100-Landscape-2436h"},
      {"pad portrait", pad, {0, 0, 768, 1024}, 1, both, nullptr, "Default-Portrait"},
      {"pad landscape, launch images", pad, {0, 0, 1024, 768}, 3, both, "LaunchImage", "LaunchImage-700-Landscape"},
      {"pad landscape only", pad, {0, 0, 1024, 768}, 1, landscape, nullptr, "Default-Landscape"},
      {"other size", phone, {0, 0, 1280, 800}, 3, both, "Splash.jpg", "Splash"},
      {"unknown idiom counts as phone",
       NROUserInterfaceIdiom::Unspecified,
       {0, 0, 320, 568},
       1,
       portrait,
       nullptr,
       "Default-568h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json info = nlohmann::json::object();
    if (c.launchImageFile) info["UILaunchImageFile"] = c.launchImageFile;
    start({}, info, c.screen);
    // Set after start but read when getCurrentDevice runs, so it takes effect.
    app->setUserInterfaceIdiom(c.idiom);
    EXPECT_EQ(NROSplashScreen::getImageName(c.orientation, c.mask, NROSplashScreen::getCurrentDevice()), c.expected);
  }
  start({}, {{"UILaunchStoryboardName", "NROLaunchScreen"}});
  EXPECT_EQ(NROSplashScreen::getImageName(1, 6, NROSplashScreen::getCurrentDevice()), "LaunchStoryboard");
}

TEST_F(SplashScreenTest, LaunchImageFromTheBundle) {
  // A PNG header is all the splash reads of the file here: its size in pixels.
  auto png = [](uint32_t w, uint32_t h) {
    std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (uint32_t v : {w, h}) {
      for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((v >> shift) & 0xFF);
    }
    return bytes + std::string(20, '\0');
  };
  {
    // No bundle file exists yet, so the name resolves but no image loads, leaving the warning and
    // the spinner.
    NROLogCapture log(false);
    start();
    EXPECT_EQ(plugin->currentImageName(), "Default");
    EXPECT_FALSE(plugin->imageView()->hasImage());
    EXPECT_TRUE(log.contains("WARNING: The splashscreen image named Default was not found"));
    EXPECT_TRUE(plugin->activityView()->superview());  // the spinner still shows
  }
  start();
  // Written after start, so a hide and show cycle is needed before createViews reloads the image.
  sandbox->writeBundleFile("Default.png", png(160, 240));
  sandbox->writeBundleFile("Default@2x.png", png(640, 960));
  // Scale 2 loads the @2x file: 640 x 960 / 2 equals the screen. Scale 1 loads 160 x 240, and
  // 320/480 is not greater than 160/240, so the ratio 480/240 = 2 also gives 320 x 480.
  for (double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    app->setScreenScale(scale);
    send("hide");
    timers.advance(ms(500));
    send("show");
    EXPECT_EQ(plugin->imageView()->imagePath(),
              sandbox->bundlePath() + (scale == 2 ? "/Default@2x.png" : "/Default.png"));
    // Scaled to cover the 320 x 480 host view, from the top-left corner.
    EXPECT_EQ(plugin->imageView()->frame(), (NRORect{0, 0, 320, 480}));
  }
  // An image of the screen's own size stays as it is; another follows the host view's size,
  // keeping its aspect.
  host->rootView()->setFrame({0, 0, 480, 480});
  // The frame change reruns updateImage. The loaded @2x image equals the screen, so it keeps its
  // size.
  EXPECT_EQ(plugin->imageView()->frame(), (NRORect{0, 0, 320, 480}));
  app->setScreenScale(1);
  send("hide");
  timers.advance(ms(500));
  send("show");
  EXPECT_EQ(plugin->imageView()->frame(), (NRORect{0, 0, 480, 720}));

  start({}, {{"UILaunchStoryboardName", "NROLaunchScreen"}});
  sandbox->writeBundleFile("LaunchStoryboard.png", png(10, 10));
  send("hide");
  timers.advance(ms(500));
  send("show");
  // A storyboard image fills the window with aspect fill.
  EXPECT_EQ(plugin->imageView()->contentMode(), NROImageView::ContentMode::AspectFill);
}

TEST_F(SplashScreenTest, NoSpinnerWhenTurnedOffAndStyles) {
  start({{"ShowSplashScreenSpinner", "false"}, {"TopActivityIndicator", "whiteLarge"}});
  // With the spinner turned off the view stays unattached, but its style still follows
  // TopActivityIndicator.
  EXPECT_FALSE(plugin->activityView()->superview());
  EXPECT_EQ(plugin->activityView()->style(), 0);
  start({{"TopActivityIndicator", "white"}});
  EXPECT_EQ(plugin->activityView()->style(), 1);
}
