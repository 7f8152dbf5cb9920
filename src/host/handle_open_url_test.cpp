/*
 * Tests the open-URL plug-in through a fake host and the default notification center, recording
 * the scripts the fake view evaluates. A second suite checks that scriptForURL keeps hostile URL
 * text inside its string literal.
 */
#include "host/handle_open_url.h"

#include <gtest/gtest.h>

#include "bridge/testing/fake_host.h"
#include "platform/testsupport/test_environment.h"

namespace {
class HandleOpenURLTest : public ::testing::Test {
 protected:
  // getCommandInstance creates and initialises the plug-in, so its observers exist before any test
  // posts a notification.
  void SetUp() override {
    NROPluginRegistry::shared().registerClass<NROHandleOpenURL>("NROHandleOpenURL");
    host = NROFakeHost::make({{"HandleOpenUrl", "NROHandleOpenURL"}});
    host->getCommandInstance("HandleOpenUrl");
  }
  void open(const std::string& url) {
    // The URL string is passed as the notification's object, the form urlText accepts.
    NRONotificationCenter::defaultCenter().post(kNROPluginHandleOpenURLNotification, nullptr, url);
  }
  void pageLoaded() { NRONotificationCenter::defaultCenter().post(kNROPageDidLoadNotification, nullptr); }
  const std::vector<std::string>& scripts() { return host->view().evaluatedScripts(); }
  NROTestSandbox sandbox;
  std::shared_ptr<NROFakeHost> host;
};
}  // namespace

// Trace: second replaces first while nothing has loaded; the first load delivers one script with
// second; a second load finds nothing; third, posted after the load, goes out at once as the
// second script.
TEST_F(HandleOpenURLTest, DeliversTheLatestURLOnceThePageHasLoaded) {
  open("app://first");
  open("app://second");
  EXPECT_TRUE(scripts().empty());
  pageLoaded();
  ASSERT_EQ(scripts().size(), 1u);
  EXPECT_EQ(scripts()[0],
            "document.addEventListener('deviceready',function(){if (typeof handleOpenURL === 'function') { "
            "handleOpenURL(\"app://second\");}});");
  pageLoaded();  // nothing waits any more
  EXPECT_EQ(scripts().size(), 1u);
  open("app://third");  // after the page has loaded: at once
  ASSERT_EQ(scripts().size(), 2u);
  EXPECT_NE(scripts()[1].find("handleOpenURL(\"app://third\")"), std::string::npos);
}

TEST(HandleOpenURLScriptTest, TheURLCannotBreakOutOfItsStringLiteral) {
  struct Case {
    std::string url;
    std::string literal;
  };
  const Case cases[] = {
      {R"(x://a"b\c)", R"("x://a\"b\\c")"},
      {"x://a\nb\x01", R"("x://a\nb\u0001")"},
      {"x://a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       R"("x://a\u2028b\u2029")"},
      {"x://\");alert(1);//", R"("x://\");alert(1);//")"},
  };
  for (const auto& c : cases) {
    std::string script = NROHandleOpenURL::scriptForURL(c.url);
    // The whole literal must sit inside the handleOpenURL call, just before the closing braces.
    EXPECT_NE(script.find("handleOpenURL(" + c.literal + ");}});"), std::string::npos) << script;
  }
}
