/*
 * Drives the keyboard plug-in inside a headless 320x480 application with manual timers. Each
 * start() builds a fresh sandbox, application and fake host, writes the given preferences, fetches
 * the plug-in and sets the web view place to full size. Tests post keyboard notifications or use
 * NROKeyboardModel and advance the manual clock to release delayed frame updates. They then
 * compare the Keyboard.* scripts cut from what the host's view evaluated, and the place's frame.
 */
#include "plugins/keyboard/velyx_keyboard.h"

#include <gtest/gtest.h>

#include "bridge/testing/fake_host.h"
#include "bridge/testing/plugin_replies.h"
#include "platform/headless/headless_application.h"
#include "platform/keyboard.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/testsupport/test_environment.h"

namespace {
class KeyboardTest : public ::testing::Test {
 protected:
  void start(std::map<std::string, std::string> prefs = {}) {
    // Plug-in, host, then sandbox are released in this order so each goes before what it was built
    // on.
    plugin.reset();
    host.reset();
    sandbox.reset();
    sandbox = std::make_unique<NROTestSandbox>();
    app = std::make_shared<NROHeadlessApplication>(NRORect{0, 0, 320, 480});
    sandbox->environment().setApplication(app);
    NROPluginRegistry::shared().registerClass<NROVelyxKeyboard>("NROVelyxKeyboard");
    host = NROFakeHost::make({{"Keyboard", "NROVelyxKeyboard"}});
    // Keys are lowercased before they are stored, and the settings are written before the instance
    // is fetched.
    for (const auto& [key, value] : prefs) host->settings()->setNerovoSetting(value, NROLowercase(key));
    plugin = std::static_pointer_cast<NROVelyxKeyboard>(host->getCommandInstance("Keyboard"));
    host->webViewPlace()->setFrame({0, 0, 320, 480});
  }
  void TearDown() override {
    plugin.reset();
    host.reset();
    sandbox.reset();
  }
  // The Keyboard.* scripts evaluated since the last call.
  std::vector<std::string> scripts() {
    // Draining the main queue first lets queued script evaluations reach the view.
    NROMainQueue::main().drain();
    std::vector<std::string> out;
    for (const auto& s : host->view().evaluatedScripts()) {
      // The delegate wraps each script; the page runs the Keyboard call inside.
      auto at = s.find("Keyboard.fire");
      // Cuts from "Keyboard.fire" through the first ");" after it, dropping the delegate's
      // wrapper.
      if (at != std::string::npos) out.push_back(s.substr(at, s.find(");", at) + 2 - at));
    }
    // Clearing makes the next call report only new scripts.
    host->view().clearEvaluatedScripts();
    return out;
  }

  // Declared first, so it is destroyed after the plug-in and host that schedule on it.
  NROManualMainTimers timers;
  std::unique_ptr<NROTestSandbox> sandbox;
  std::shared_ptr<NROHeadlessApplication> app;
  std::shared_ptr<NROFakeHost> host;
  std::shared_ptr<NROVelyxKeyboard> plugin;
};
using ms = std::chrono::milliseconds;
}  // namespace

TEST_F(KeyboardTest, PhasesAndResizesByMode) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> prefs;
    double barHeight;
    std::vector<std::string> afterWillShow;  // at once
    std::vector<std::string> afterHalfAnimation;
    NRORect placeWhileShown;
    std::vector<std::string> afterHide;
  };
  const NRORect full{0, 0, 320, 480};
  // Shared input: height 291.5 becomes 291, and 0.25 s of animation puts the update 125 ms later.
  // velyx with a 20-high bar passes room 291. body with a 40-high bar passes 291 + 20 = 311, and
  // 20 after hiding. native shrinks the place to 480 - 291 = 189 and adds nothing for the bar. no
  // resize keeps the frame and sends no resize script.
  const Case cases[] = {
      {"velyx",
       {{"KeyboardResizeMode", "velyx"}},
       20,
       {"Keyboard.fireOnShowing(291);"},
       {"Keyboard.fireOnResize(291, 480, document.querySelector('vlx-app'));", "Keyboard.fireOnShow(291);"},
       full,
       {"Keyboard.fireOnHiding();", "Keyboard.fireOnHide();",
        "Keyboard.fireOnResize(0, 480, document.querySelector('vlx-app'));"}},
      {"body with the in-call bar",
       {{"KeyboardResizeMode", "body"}},
       40,
       {"Keyboard.fireOnShowing(291);"},
       {"Keyboard.fireOnResize(311, 480, document.body);", "Keyboard.fireOnShow(291);"},
       full,
       {"Keyboard.fireOnHiding();", "Keyboard.fireOnHide();", "Keyboard.fireOnResize(20, 480, document.body);"}},
      {"native shrinks by the height alone",
       {},
       40,
       {"Keyboard.fireOnShowing(291);"},
       {"Keyboard.fireOnShow(291);"},
       {0, 0, 320, 189},
       {"Keyboard.fireOnHiding();", "Keyboard.fireOnHide();"}},
      {"no resize",
       {{"KeyboardResize", "false"}},
       20,
       {"Keyboard.fireOnShowing(291);"},
       {"Keyboard.fireOnShow(291);"},
       full,
       {"Keyboard.fireOnHiding();", "Keyboard.fireOnHide();"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.prefs);
    app->setStatusBarHeight(c.barHeight);
    // Throws away whatever start produced, so each case begins with an empty list.
    scripts();
    NROKeyboardInfo info{{0, 189, 320, 291.5}, 0.25};
    NRONotificationCenter::defaultCenter().post(kNROKeyboardWillShowNotification, nullptr, info);
    EXPECT_EQ(scripts(), c.afterWillShow);
    timers.advance(ms(124));
    // At 124 ms the update is still pending.
    EXPECT_TRUE(scripts().empty());
    timers.advance(ms(1));
    NRONotificationCenter::defaultCenter().post(kNROKeyboardDidShowNotification, nullptr, info);
    // The resize ran at 125 ms, before the did-show was posted, so its script comes first.
    EXPECT_EQ(scripts(), c.afterHalfAnimation);
    EXPECT_EQ(host->webViewPlace()->frame(), c.placeWhileShown);
    // The model posts will-hide and did-hide at once; the resize to zero waits for the 10 ms
    // timer, so it comes last.
    NROKeyboardModel::hide({{0, 480, 320, 291.5}, 0.25});
    timers.advance(ms(10));
    EXPECT_EQ(scripts(), c.afterHide);
    EXPECT_EQ(host->webViewPlace()->frame(), full);
  }
}

TEST_F(KeyboardTest, RepeatedAndOvertakenShowsResizeOnce) {
  start({{"KeyboardResizeMode", "body"}});
  NROKeyboardInfo info{{0, 189, 320, 291}, 0.25};
  auto& center = NRONotificationCenter::defaultCenter();
  center.post(kNROKeyboardWillShowNotification, nullptr, info);
  // The same height again changes nothing and schedules no second update.
  center.post(kNROKeyboardWillShowNotification, nullptr, info);
  timers.advance(ms(200));
  // A new height replaces the pending one, and the hide within its 125 ms cancels it again. Only
  // 291 (fired at 200 ms) and 0 reach the page.
  center.post(kNROKeyboardWillShowNotification, nullptr, NROKeyboardInfo{{0, 0, 320, 100}, 0.25});
  center.post(kNROKeyboardWillHideNotification, nullptr, info);  // within half the animation
  timers.advance(ms(200));
  auto all = scripts();
  std::vector<std::string> resizes;
  for (const auto& s : all) {
    if (s.find("fireOnResize") != std::string::npos) resizes.push_back(s);
  }
  EXPECT_EQ(resizes, (std::vector<std::string>{"Keyboard.fireOnResize(291, 480, document.body);",
                                               "Keyboard.fireOnResize(0, 480, document.body);"}));
}

TEST_F(KeyboardTest, ActionsAndTheProcessWideAccessoryBar) {
  {
    NROLogCapture log(false);
    start();
    // With no preferences the mode is 1.
    EXPECT_TRUE(log.contains("NROVelyxKeyboard: resize mode 1"));
  }
  // A missing HideKeyboardFormAccessoryBar preference hides the bar.
  EXPECT_TRUE(NROVelyxKeyboard::formAccessoryBarHidden());
  struct Case {
    nlohmann::json args;
    bool answer;
  };
  const Case cases[] = {
      {nlohmann::json::array(), true}, {{true}, true}, {{true}, true}, {{0}, false}, {{1}, true}, {{"yes"}, false}};
  int n = 0;
  for (const auto& c : cases) {
    std::string id = "bar" + std::to_string(++n);
    SCOPED_TRACE(id);
    host->queue()->execute(NROInvokedUrlCommand(c.args, id, "Keyboard", "hideFormAccessoryBar"));
    auto reply = NROWaitForPluginReply(host->view(), id);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->message, c.answer);
  }
  // A second instance finds the state as the first left it; it cannot record it anew.
  NROVelyxKeyboard::setHideFormAccessoryBar(true);
  // The preference differs from the shared flag, so initialization writes false.
  start({{"HideKeyboardFormAccessoryBar", "false"}});
  EXPECT_FALSE(NROVelyxKeyboard::formAccessoryBarHidden());

  for (auto [arg, mode] : std::vector<std::pair<nlohmann::json, uint64_t>>{
           {"velyx", 3}, {"body", 2}, {"native", 1}, {"VELYX", 0}, {42, 0}, {nullptr, 0}}) {
    host->queue()->execute(NROInvokedUrlCommand({arg}, "m", "Keyboard", "setResizeMode"));
    EXPECT_EQ(plugin->keyboardResizes(), mode) << arg;
  }
}

TEST_F(KeyboardTest, LeavingNativeModeWhileShownRestoresTheFullFrame) {
  start();
  NROKeyboardModel::show({{0, 189, 320, 291}, 0.25});
  // 125 ms releases the shrink to 480 - 291 = 189.
  timers.advance(ms(125));
  EXPECT_EQ(host->webViewPlace()->frame(), (NRORect{0, 0, 320, 189}));
  host->queue()->execute(NROInvokedUrlCommand({"body"}, "m", "Keyboard", "setResizeMode"));
  // The switch restores the full height at once, without waiting for the keyboard to hide.
  EXPECT_EQ(host->webViewPlace()->frame(), (NRORect{0, 0, 320, 480}));
}

TEST_F(KeyboardTest, ADestroyedPluginRunsNoDelayedUpdate) {
  start({{"KeyboardResizeMode", "body"}});
  NROKeyboardModel::show({{0, 189, 320, 291}, 0.25});
  scripts();
  // The single pending timer is the 125 ms frame update from the show.
  EXPECT_EQ(timers.pending(), 1u);
  std::weak_ptr<NROVelyxKeyboard> weak = plugin;
  plugin.reset();
  host.reset();
  EXPECT_TRUE(weak.expired());
  // Releasing host and plug-in ends the instance, so the fired update reaches no object.
  timers.advance(ms(1000));  // the update finds no plug-in and does nothing
}
