/*
 * Tests the plug-in base class against a fake host in a test sandbox. It checks that the
 * notification hooks fire, and that reset reacts only to the plug-in's own web view. It also
 * checks the host links and dispose, where the application delegate comes from, exact-name action
 * tables with inheritance, creation through the registry by class name, and lookups of bundle
 * resources and localized strings.
 */
#include "bridge/plugin.h"

#include <gtest/gtest.h>

#include "bridge/testing/fake_host.h"
#include "platform/headless/headless_application.h"
#include "platform/testsupport/test_environment.h"

namespace {

class HookPlugin : public NROPlugin {
 public:
  // Counters that let each test see how many times a hook was called.
  int resets = 0, terminations = 0, warnings = 0;
  std::vector<std::string> urls;
  void onReset() override { ++resets; }
  void onAppTerminate() override { ++terminations; }
  void onMemoryWarning() override { ++warnings; }
  // The open-URL payload is read as a std::string held in the notification's object.
  void handleOpenURL(const NRONotification& n) override { urls.push_back(std::any_cast<std::string>(n.object)); }
  void a(const NROInvokedUrlCommand&) {}
  NRO_PLUGIN_ACTIONS(HookPlugin, {"a", &HookPlugin::a})
};

class DerivedPlugin : public HookPlugin {
 public:
  void b(const NROInvokedUrlCommand&) {}
  const NROActionTable& actionTable() const override {
    // Its own action b plus the inherited a from HookPlugin's table, built once in a
    // function-local static.
    static const NROActionTable t =
        NROActionTable::of<DerivedPlugin>({{"b", &DerivedPlugin::b}}).inheriting(HookPlugin::actionTable());
    return t;
  }
};

}  // namespace

TEST(Plugin, HooksFollowNotificationsAndResetsOnlyForItsOwnWebView) {
  NROTestSandbox sandbox;
  auto host = NROFakeHost::make();
  auto plugin = std::make_shared<HookPlugin>();
  plugin->initWithWebViewEngine(std::static_pointer_cast<NROFakeEngine>(host->webViewEngine()));
  auto& center = NRONotificationCenter::defaultCenter();

  NROHeadlessWebView other({});
  // A reset whose object is some other web view must leave the counter at zero.
  center.post(kNROPluginResetNotification, &other);
  EXPECT_EQ(plugin->resets, 0);
  center.post(kNROPluginResetNotification, host->engine().engineWebView().get());
  EXPECT_EQ(plugin->resets, 1);

  center.post(kNROApplicationWillTerminateNotification);
  center.post(kNROApplicationDidReceiveMemoryWarningNotification);
  center.post(kNROPluginHandleOpenURLNotification, nullptr, std::string("app://x"));
  EXPECT_EQ(plugin->terminations, 1);
  EXPECT_EQ(plugin->warnings, 1);
  EXPECT_EQ(plugin->urls, std::vector<std::string>{"app://x"});

  size_t before = center.observerCount();
  plugin.reset();  // unsubscribes on destruction
  // Four observers go away on destruction: termination, memory warning, open-URL and reset.
  EXPECT_EQ(center.observerCount(), before - 4);
  // Posting after destruction checks that no observer still calls into the freed plug-in.
  center.post(kNROApplicationWillTerminateNotification);
}

TEST(Plugin, LinksAndDispose) {
  NROTestSandbox sandbox;
  auto host = NROFakeHost::make();
  auto plugin = std::make_shared<HookPlugin>();
  plugin->initWithWebViewEngine(std::static_pointer_cast<NROFakeEngine>(host->webViewEngine()));
  plugin->setViewController(host);
  plugin->setCommandDelegate(host->delegate());
  EXPECT_EQ(plugin->viewController(), host);
  EXPECT_EQ(plugin->commandDelegate(), host->delegate());
  EXPECT_EQ(plugin->webView(), host->engine().engineWebView());
  plugin->dispose();
  EXPECT_FALSE(plugin->viewController());
  EXPECT_FALSE(plugin->commandDelegate());
  // The base version returns an empty optional, so EXPECT_FALSE here checks that it gives no
  // answer, not that it returns false.
  EXPECT_FALSE(plugin->shouldOverrideLoadWithRequest({}, NRONavigationType::Other));
}

TEST(Plugin, AppDelegateIsTheApplicationsDelegate) {
  NROTestSandbox sandbox;
  auto plugin = std::make_shared<HookPlugin>();
  sandbox.environment().setApplication(nullptr);
  EXPECT_FALSE(plugin->appDelegate()) << "no application";
  auto application = std::make_shared<NROHeadlessApplication>();
  sandbox.environment().setApplication(application);
  EXPECT_FALSE(plugin->appDelegate()) << "an application without a delegate";
  struct Delegate : NROApplicationDelegate {
    bool didFinishLaunching(NROApplication&) override { return true; }
    bool openURL(const std::optional<std::string>&) override { return false; }
    std::shared_ptr<NROWindow> window() const override { return nullptr; }
  };
  auto delegate = std::make_shared<Delegate>();
  application->setDelegate(delegate);
  EXPECT_EQ(plugin->appDelegate(), delegate);
}

TEST(Plugin, ActionTablesMatchExactNamesAndInherit) {
  DerivedPlugin d;
  EXPECT_TRUE(d.actionTable().find("a"));
  EXPECT_TRUE(d.actionTable().find("b"));
  // Lookups are exact: a different case or a trailing colon does not match.
  EXPECT_FALSE(d.actionTable().find("A"));
  EXPECT_FALSE(d.actionTable().find("a:"));
  NROPlugin base;
  // The plain base class has an empty table.
  EXPECT_EQ(base.actionTable().size(), 0u);
}

TEST(Plugin, RegistryMakesInstancesByClassName) {
  // This test has no sandbox, so it unregisters the class at the end to keep it out of the shared
  // registry for later tests.
  NROPluginRegistry::shared().registerClass<HookPlugin>("HookPlugin");
  auto p = NROPluginRegistry::shared().make("HookPlugin");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->className(), "HookPlugin");
  // Class names are case-sensitive.
  EXPECT_FALSE(NROPluginRegistry::shared().make("hookplugin"));
  NROPluginRegistry::shared().unregisterClass("HookPlugin");
  EXPECT_FALSE(NROPluginRegistry::shared().hasClass("HookPlugin"));
}

TEST(Plugin, ResourcesComeFromTheClassBundle) {
  NROTestSandbox sandbox;
  sandbox.writeBundleFile("HookPlugin.bundle/icon.png", "png");
  sandbox.writeBundleFile("HookPlugin.bundle/en.lproj/Localizable.strings", "\"Hello\" = \"Hi there\";\n");
  sandbox.reloadBundle();
  HookPlugin p;
  p.setClassName("HookPlugin");
  EXPECT_EQ(p.pluginImageResource("icon.png"), sandbox.bundle()->bundlePath() + "/HookPlugin.bundle/icon.png");
  EXPECT_FALSE(p.pluginImageResource("none.png"));
  EXPECT_EQ(p.pluginLocalizedString("Hello"), "Hi there");
  // A key missing from Localizable.strings comes back as the key itself.
  EXPECT_EQ(p.pluginLocalizedString("Other"), "Other");
}
