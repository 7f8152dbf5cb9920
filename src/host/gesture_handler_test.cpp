/*
 * Checks that NROGestureHandler installs its recognizer only when the long-press preference is
 * true, and with which press duration. Each case builds a fake host, sets the content flag and the
 * preferences, then creates the plug-in; its initialisation runs the fix.
 */
#include "host/gesture_handler.h"

#include <gtest/gtest.h>

#include "bridge/testing/fake_host.h"
#include "platform/log.h"
#include "platform/testsupport/test_environment.h"

// Each row gives the preferences, whether the view has content, the expected press duration (none
// when no recognizer should appear) and whether the no-subviews line should be logged.
TEST(GestureHandlerTest, InstallsTheRecognizerOnlyWhenAsked) {
  NROTestSandbox sandbox;
  NROPluginRegistry::shared().registerClass<NROGestureHandler>("NROGestureHandler");
  struct Case {
    std::map<std::string, std::string> settings;
    bool hasContent;
    std::optional<double> duration;  // nothing: no recognizer
    bool noSubviewsLine;
  };
  const Case cases[] = {
      {{}, true, std::nullopt, false},
      {{{"suppresseslongpressgesture", "true"}}, true, 0.45, false},
      {{{"suppresseslongpressgesture", "YES"}, {"suppresses3dtouchgesture", "1"}}, true, 0.05, false},
      {{{"suppresses3dtouchgesture", "true"}}, true, std::nullopt, false},
      {{{"suppresseslongpressgesture", "no"}}, true, std::nullopt, false},
      {{{"suppresseslongpressgesture", "true"}}, false, std::nullopt, true},
  };
  for (const auto& c : cases) {
    NROLogCapture log(false);
    // A fresh host for each case, so no recognizer or setting carries over from the previous one.
    auto host = NROFakeHost::make({{"Gestures", "NROGestureHandler"}});
    host->view().setHasContent(c.hasContent);
    // The settings must be stored before getCommandInstance, because the fix runs once, when the
    // plug-in is initialised.
    for (const auto& [k, v] : c.settings) host->settings()->setNerovoSetting(v, k);
    auto handler = std::dynamic_pointer_cast<NROGestureHandler>(host->getCommandInstance("Gestures"));
    const auto& recognizer = host->view().longPressRecognizer();
    EXPECT_EQ(recognizer.has_value(), c.duration.has_value());
    EXPECT_EQ(handler->installed(), c.duration.has_value());
    // A recognizer is only checked when one was expected. Firing it must produce the handler's log
    // line.
    if (recognizer && c.duration) {
      EXPECT_DOUBLE_EQ(recognizer->minimumPressDuration, *c.duration);
      EXPECT_DOUBLE_EQ(recognizer->allowableMovement, 100);
      host->view().fireLongPress();
      EXPECT_TRUE(log.contains("Ignoring a longpress in order to suppress the magnifying glass."));
    }
    EXPECT_EQ(log.contains("No webview subviews found, not applying the longpress fix."), c.noSubviewsLine);
  }
}
