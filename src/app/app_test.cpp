/*
 * Drives one headless launch from start to finish. The sandbox bundle's config.xml asks for
 * another engine, while the AppDelegate is forced to the headless one, and a driver lambda records
 * every script the engine evaluates. The test checks that the forced engine wins, that the plug-in
 * classes are registered, that one page request is loaded, and that a Device command's reply
 * reaches the driver with its callback id. Shared state (the user agent, the default driver) is
 * reset at both ends so that no other test sees it.
 */
#include <gtest/gtest.h>

#include "app/app_delegate.h"
#include "app/main_command_delegate.h"
#include "app/main_command_queue.h"
#include "app/main_view_controller.h"
#include "app/registered_plugins.h"
#include "bridge/plugin_registry.h"
#include "bridge/testing/plugin_replies.h"
#include "engines/headless/headless_web_view_engine.h"
#include "host/user_agent_util.h"
#include "platform/headless/headless_application.h"
#include "platform/testsupport/test_environment.h"

TEST(AppTest, LaunchesTheMainViewControllerWithTheForcedEngine) {
  NROUserAgentUtil::resetForTesting();
  NROTestSandbox sandbox;
  sandbox.writeBundleFile("config.xml", R"(<widget>
    <preference name="NerovoWebViewEngine" value="NROWKWebViewEngine"/>
    <feature name="Device"><param name="ios-package" value="NRODevice"/></feature></widget>)");
  sandbox.writeBundleFile("www/index.html", "<html></html>");
  // Registration comes before launch so the host can build the plug-ins config.xml names; the loop
  // checks each class this launch relies on.
  NRORegisterPluginClasses(NROPluginRegistry::shared());
  for (const char* name : {"NROHeadlessWebViewEngine", "NRODevice", "AppVersion", "NROIntentAndNavigationFilter",
                           "NROHandleOpenURL", "NROGestureHandler"}) {
    EXPECT_TRUE(NROPluginRegistry::shared().hasClass(name)) << name;
  }
  auto app = std::make_shared<NROHeadlessApplication>();
  sandbox.environment().setApplication(app);
  std::vector<std::string> evaluated;
  // The driver answers every script with an empty JSON string. It is set before finishLaunching,
  // which makes the engine.
  NROHeadlessWebViewEngine::setDefaultDriver([&](const std::string& script) {
    evaluated.push_back(script);
    return nlohmann::json("");
  });
  auto delegate = std::make_shared<AppDelegate>("NROHeadlessWebViewEngine");
  app->setDelegate(delegate);
  ASSERT_TRUE(app->finishLaunching());
  auto host = std::dynamic_pointer_cast<MainViewController>(delegate->viewController());
  ASSERT_TRUE(host);
  EXPECT_TRUE(std::dynamic_pointer_cast<MainCommandDelegate>(host->commandDelegate()));
  auto engine = std::dynamic_pointer_cast<NROHeadlessWebViewEngine>(host->webViewEngine());
  ASSERT_TRUE(engine);
  EXPECT_TRUE(host->pluginObjects().contains("NROHeadlessWebViewEngine"));
  ASSERT_EQ(engine->headlessWebView().loadedRequests().size(), 1u);

  // The driver sees every script, in order, and answers the completions.
  host->commandQueue()->execute(NROInvokedUrlCommand(nlohmann::json::array(), "Device1", "Device", "getDeviceInfo"));
  // The reply is evaluated asynchronously, so the test spins until the driver has seen a script
  // instead of checking at once.
  ASSERT_TRUE(NROTestRunUntil([&] { return !evaluated.empty(); }));
  ASSERT_EQ(evaluated.size(), 1u);
  auto reply = NRODecodePluginReply(evaluated[0]);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->callbackId, "Device1");
  EXPECT_EQ(reply->status, NROResultStatus::OK);

  // The references are dropped before the driver is cleared, and the driver's lambda holds
  // `evaluated` by reference, so it must not outlive this test.
  host.reset();
  engine.reset();
  app->setDelegate(nullptr);
  delegate.reset();
  NROHeadlessWebViewEngine::setDefaultDriver({});
  NROUserAgentUtil::resetForTesting();
}
