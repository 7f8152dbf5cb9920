/*
 * Checks that nested captures see only lines from their own lifetime, including one logged on
 * another thread, and that count and clear act per capture. Also checks that NROFatal logs its
 * formatted text and aborts.
 */
#include "platform/log.h"

#include <gtest/gtest.h>

#include <thread>

TEST(Log, CapturesSeeTheLinesOfTheirLifetimeFromAnyThread) {
  // Captures made with false keep the test's lines off stderr while they live.
  NROLogCapture outer(false);
  NROLog("before {}", 1);
  {
    NROLogCapture inner(false);
    std::thread([] { NROLog("from {} thread", "another"); }).join();
    EXPECT_EQ(inner.lines(), std::vector<std::string>{"from another thread"});
  }
  EXPECT_EQ(outer.lines(), (std::vector<std::string>{"before 1", "from another thread"}));
  EXPECT_EQ(outer.count("thread"), 1u);
  outer.clear();
  EXPECT_TRUE(outer.lines().empty());
}

TEST(LogDeathTest, FatalLogsItsExactTextAndAborts) {
  EXPECT_DEATH(NROFatal("Got token {}, expected {}", 3, 2), "Got token 3, expected 2");
}
