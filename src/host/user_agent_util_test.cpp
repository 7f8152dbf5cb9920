/*
 * Tests NROUserAgentUtil against a sandbox whose main bundle reports version 7, resetting the
 * shared state before and after each test: token order and queueing, the default that setUserAgent
 * registers, fatal misuse of tokens, and how the original user agent is cached in the user
 * defaults.
 */
#include "host/user_agent_util.h"

#include <gtest/gtest.h>

#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/system_info.h"
#include "platform/testsupport/test_environment.h"

class UserAgentUtilTest : public ::testing::Test {
 protected:
  void SetUp() override { NROUserAgentUtil::resetForTesting(); }
  void TearDown() override { NROUserAgentUtil::resetForTesting(); }
  NROTestSandbox sandbox{nlohmann::json::object({{"CFBundleVersion", "7"}})};
};

TEST_F(UserAgentUtilTest, TokensAreGrantedInOrder) {
  NROLogCapture log(false);
  int64_t first = 0, second = 0, third = 0;
  NROUserAgentUtil::acquireLock([&](int64_t t) { first = t; });
  EXPECT_EQ(first, 1);
  NROUserAgentUtil::acquireLock([&](int64_t t) { second = t; });
  NROUserAgentUtil::acquireLock([&](int64_t t) { third = t; });
  // Queued requests are not called until the holder releases.
  EXPECT_EQ(second, 0);
  NROUserAgentUtil::releaseLock(&first);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 2);
  EXPECT_TRUE(log.contains("Gave lock 2"));
  // first was zeroed by the previous release, so this call returns at once.
  NROUserAgentUtil::releaseLock(&first);  // already released: harmless
  NROUserAgentUtil::releaseLock(&second);
  EXPECT_EQ(third, 3);
  NROUserAgentUtil::releaseLock(&third);
  EXPECT_EQ(NROUserAgentUtil::currentToken(), 0);
  int64_t fourth = 0;
  NROUserAgentUtil::acquireLock([&](int64_t t) { fourth = t; });
  // The counter does not restart when the lock falls free: 1, 2 and 3 are used up.
  EXPECT_EQ(fourth, 4);
}

TEST_F(UserAgentUtilTest, SetUserAgentRegistersADefaultForTheHolder) {
  int64_t token = 0;
  NROUserAgentUtil::acquireLock([&](int64_t t) { token = t; });
  NROUserAgentUtil::setUserAgent("Custom/1", token);
  EXPECT_EQ(NROUserDefaults::standard()->stringForKey("UserAgent"), "Custom/1");
  NROUserAgentUtil::releaseLock(&token);
}

TEST_F(UserAgentUtilTest, MisusedTokensAreFatal) {
  int64_t token = 0;
  NROUserAgentUtil::acquireLock([&](int64_t t) { token = t; });
  int64_t wrong = 5;
  // Death tests run in a child process, so the parent still holds token 1 afterwards until
  // TearDown resets the state.
  EXPECT_DEATH(NROUserAgentUtil::releaseLock(&wrong), "Got token 5, expected 1");
  EXPECT_DEATH(NROUserAgentUtil::setUserAgent("x", 9), "Got token 9, expected 1");
}

TEST_F(UserAgentUtilTest, OriginalUserAgentIsCachedAcrossLaunchesAndRecomputedOnChange) {
  sandbox.webViewFactory()->setDefaultUserAgent("WebKit/1");
  // The version text is bundle version, model, system version and locale, here from the sandbox's
  // fixed facts.
  EXPECT_EQ(NROUserAgentUtil::versionText(), "7 TestModel 12 en_US");
  EXPECT_EQ(NROUserAgentUtil::originalUserAgent(), "WebKit/1");
  EXPECT_EQ(sandbox.webViewFactory()->madeViews().size(), 1u);
  auto defaults = NROUserDefaults::standard();
  EXPECT_EQ(defaults->stringForKey("Nerovo-User-Agent"), "WebKit/1");
  EXPECT_EQ(defaults->stringForKey("Nerovo-User-Agent-Version"), "7 TestModel 12 en_US");

  // A new launch reads the stored value without making a web view.
  NROUserAgentUtil::resetForTesting();
  sandbox.webViewFactory()->setDefaultUserAgent("WebKit/2");
  // The stored version text still matches, so the stored WebKit/1 wins over the factory's new
  // default and no second view is made.
  EXPECT_EQ(NROUserAgentUtil::originalUserAgent(), "WebKit/1");
  EXPECT_EQ(sandbox.webViewFactory()->madeViews().size(), 1u);

  // A locale change forgets the cache, and the new version text recomputes it.
  NROSystemInfo::setFixedFacts(NROSystemFacts{"Nerovo Test", "TestModel", "Linux", "12", "de_DE"});
  NRONotificationCenter::defaultCenter().post(kNROCurrentLocaleDidChangeNotification);
  // The reset dropped the observer and this test's second call registered it again, so the post
  // clears the cache; the new locale changes the version text and a fresh view reads WebKit/2.
  EXPECT_EQ(NROUserAgentUtil::originalUserAgent(), "WebKit/2");
  EXPECT_EQ(defaults->stringForKey("Nerovo-User-Agent-Version"), "7 TestModel 12 de_DE");
}
