/*
 * Tests NROAppDelegate against a headless application with 1024×768 screen bounds. The application
 * is installed in the sandbox before each delegate is constructed, because the constructor applies
 * its defaults to the shared application. A config.xml selects the headless web view engine, so
 * launching builds a real host view without a browser.
 */
#include "host/app_delegate.h"

#include <gtest/gtest.h>

#include "bridge/plugin_registry.h"
#include "engines/headless/headless_web_view_engine.h"
#include "host/user_agent_util.h"
#include "platform/headless/headless_application.h"
#include "platform/testsupport/test_environment.h"

class AppDelegateTest : public ::testing::Test {
 protected:
  // Registering the headless engine by name, and naming it in config.xml, is what lets the host
  // view create its engine in this environment.
  void SetUp() override {
    NROUserAgentUtil::resetForTesting();
    NROPluginRegistry::shared().registerClass<NROHeadlessWebViewEngine>("NROHeadlessWebViewEngine");
    // Must run before any NROAppDelegate is constructed; otherwise its constructor finds no shared
    // application and applies nothing.
    sandbox.environment().setApplication(app);
    sandbox.writeBundleFile(
        "config.xml",
        R"(<widget><preference name="NerovoDefaultWebViewEngine" value="NROHeadlessWebViewEngine"/></widget>)");
  }
  void TearDown() override {
    // Drops the delegate so the application does not keep it into the next test.
    app->setDelegate(nullptr);
    NROUserAgentUtil::resetForTesting();
  }
  NROTestSandbox sandbox;
  std::shared_ptr<NROHeadlessApplication> app = std::make_shared<NROHeadlessApplication>(NRORect{0, 0, 1024, 768});
};

TEST_F(AppDelegateTest, SetsNetworkingDefaultsAndShowsTheHostInAWindow) {
  auto delegate = std::make_shared<NROAppDelegate>();
  EXPECT_TRUE(app->cookiesAlwaysAccepted());
  // 8 × 1024 × 1024 = 8388608 and 32 × 1024 × 1024 = 33554432.
  EXPECT_EQ(app->urlCache().memoryCapacity, 8388608u);
  EXPECT_EQ(app->urlCache().diskCapacity, 33554432u);
  EXPECT_EQ(app->urlCache().diskPath, "nsurlcache");
  app->setDelegate(delegate);
  EXPECT_TRUE(app->finishLaunching());
  auto window = delegate->window();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->frame(), (NRORect{0, 0, 1024, 768}));
  EXPECT_TRUE(window->isVisible());
  ASSERT_TRUE(delegate->viewController());
  EXPECT_EQ(window->rootViewController(), delegate->viewController());
  // The window loaded the host's view: the engine exists with the screen's bounds.
  ASSERT_TRUE(delegate->viewController()->webView());
  // The engine's frame equals the screen bounds because the window was created with them.
  EXPECT_EQ(delegate->viewController()->webView()->frame(), (NRORect{0, 0, 1024, 768}));
  EXPECT_EQ(delegate->supportedInterfaceOrientationsForWindow(), 30u);
}

TEST_F(AppDelegateTest, OpenURLRequestsBecomeTheNotification) {
  auto delegate = std::make_shared<NROAppDelegate>();
  app->setDelegate(delegate);
  std::vector<std::string> urls;
  auto token = NRONotificationCenter::defaultCenter().addObserver(
      kNROPluginHandleOpenURLNotification,
      [&](const NRONotification& n) { urls.push_back(std::any_cast<std::string>(n.object)); });
  EXPECT_TRUE(app->handleOpenURLRequest("hello://item/7"));
  EXPECT_EQ(urls, std::vector<std::string>{"hello://item/7"});  // delivered before the answer
  // Without a URL the request is answered false and nothing is posted, so the count stays at one.
  EXPECT_FALSE(app->handleOpenURLRequest(std::nullopt));
  EXPECT_EQ(urls.size(), 1u);
}

TEST_F(AppDelegateTest, MemoryWarningsEmptyTheURLCache) {
  auto delegate = std::make_shared<NROAppDelegate>();
  app->setDelegate(delegate);
  app->finishLaunching();
  app->didReceiveMemoryWarning();
  // One memory warning clears the URL cache exactly once.
  EXPECT_EQ(app->cacheClearCount(), 1);
}
