/*
 * Checks that timer names match without regard to case: a second start under another casing is
 * only logged, a stop under either casing ends the timer and logs it under its first name, and
 * clearAll empties the shared set.
 */
#include "host/timer.h"

#include <gtest/gtest.h>

#include "platform/log.h"

TEST(Timer, NamesIgnoreCaseAndMisuseIsOnlyLogged) {
  NROTimer::clearAll();
  NROLogCapture log(false);
  NROTimer::start("TotalPluginStartup");
  NROTimer::start("totalpluginstartup");
  EXPECT_TRUE(log.contains("Timer called 'totalpluginstartup' already exists."));
  NROTimer::stop("totalpluginstartup");
  auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("[NROTimer][TotalPluginStartup] "));
  EXPECT_TRUE(lines.back().ends_with("ms"));
  NROTimer::stop("TotalPluginStartup");
  EXPECT_TRUE(log.contains("Timer called 'TotalPluginStartup' does not exist."));
  NROTimer::start("a");
  NROTimer::start("b");
  EXPECT_EQ(NROTimer::shared().count(), 2u);
  NROTimer::clearAll();
  EXPECT_EQ(NROTimer::shared().count(), 0u);
}
