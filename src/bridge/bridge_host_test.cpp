/*
 * Tests the engine helpers and plug-in start-up against a fake host. The navigation test runs a
 * table of answer lists through pluginsShouldLoadRequest and also counts how many plug-ins were
 * asked. The finish-load test records the fake host's release count from inside the observer. The
 * start-up test registers a plug-in class and checks what it could reach from pluginInitialize.
 */
#include "bridge/bridge_host.h"

#include <gtest/gtest.h>

#include "bridge/plugin.h"
#include "bridge/testing/fake_host.h"
#include "bridge/testing/plugin_replies.h"
#include "platform/testsupport/test_environment.h"

namespace {

// Answers navigations as told and says whether it was asked.
class OpinionPlugin : public NROPlugin {
 public:
  std::optional<bool> answer;
  // Counts calls, so the table can show that a refusal stops the asking.
  int asked = 0;
  std::optional<bool> shouldOverrideLoadWithRequest(const NROURLRequest&, NRONavigationType) override {
    ++asked;
    return answer;
  }
};

// Counts its starts and sees its links while it starts.
class StartPlugin : public NROPlugin {
 public:
  bool linkedWhenStarted = false;
  bool foundWhenStarted = false;
  // Runs while getCommandInstance creates the plug-in. It records whether host, delegate and
  // engine are already linked, and whether the host already returns this very instance for its
  // service.
  void pluginInitialize() override {
    auto host = viewController();
    linkedWhenStarted = host && commandDelegate() && webViewEngine();
    foundWhenStarted = host && host->getCommandInstance("Start").get() == this;
  }
};

}  // namespace

TEST(BridgeHost, PluginsDecideANavigationTogether) {
  struct Case {
    const char* name;
    std::vector<std::optional<bool>> answers;
    std::optional<bool> decision;
    // For {false, true, true} only the first plug-in is asked, a total of 1; for {true, false}
    // both are asked, a total of 2.
    int askedAfterRefusal;  // how many are asked at most
  };
  const Case cases[] = {
      {"nobody takes part", {std::nullopt, std::nullopt}, std::nullopt, 2},
      {"one allows", {std::nullopt, true}, true, 2},
      {"one refuses, later ones are not asked", {false, true, true}, false, 1},
      {"a refusal after an allowance wins", {true, false}, false, 2},
  };
  NROTestSandbox sandbox;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = NROFakeHost::make();
    std::vector<std::shared_ptr<OpinionPlugin>> plugins;
    for (size_t i = 0; i < c.answers.size(); ++i) {
      auto plugin = std::make_shared<OpinionPlugin>();
      plugin->answer = c.answers[i];
      plugins.push_back(plugin);
      // The names p0, p1, p2 sort in table order, so the plug-ins are asked in the order their
      // answers are listed.
      host->addPlugin("p" + std::to_string(i), plugin);  // the host lists them in name order
    }
    EXPECT_EQ(NROBridgeHost::pluginsShouldLoadRequest(host, NROURLRequest{"https://x/"}, NRONavigationType::Other),
              c.decision);
    int asked = 0;
    for (const auto& p : plugins) asked += p->asked;
    EXPECT_EQ(asked, c.askedAfterRefusal);
  }
  // A null host asks no plug-in and gives no decision.
  EXPECT_EQ(NROBridgeHost::pluginsShouldLoadRequest(nullptr, NROURLRequest{"https://x/"}, NRONavigationType::Other),
            std::nullopt);
}

TEST(BridgeHost, AFinishedPageGivesTheLockBackBeforeObserversHearOfIt) {
  NROTestSandbox sandbox;
  auto host = NROFakeHost::make();
  auto view = host->webViewEngine()->engineWebView();
  std::vector<int> releasesSeenByObserver;
  auto token = NRONotificationCenter::defaultCenter().addObserver(
      kNROPageDidLoadNotification,
      [&](const NRONotification& n) {
        EXPECT_EQ(std::any_cast<std::shared_ptr<NROWebView>>(n.object), view);
        // The count is taken at notification time, so reading 1 rather than 0 shows the release
        // came before the post.
        releasesSeenByObserver.push_back(host->userAgentLockReleases());
      },
      view.get());
  NROBridgeHost::pageDidFinishLoad(host, view);
  EXPECT_EQ(releasesSeenByObserver, std::vector<int>{1});
  // No host means nothing to release, so the observer sees the count still at 1.
  NROBridgeHost::pageDidFinishLoad(nullptr, view);  // a host that has gone: the page still counts as loaded
  EXPECT_EQ(releasesSeenByObserver, (std::vector<int>{1, 1}));
}

TEST(BridgeHost, APluginIsLinkedAndFoundWhileItStarts) {
  NROTestSandbox sandbox;
  NROPluginRegistry::shared().registerClass<StartPlugin>("StartPlugin");
  auto host = NROFakeHost::make({{"Start", "StartPlugin"}});
  // The service was declared as "Start" but is looked up lower-cased, so "start" finds the same
  // plug-in.
  auto plugin = std::dynamic_pointer_cast<StartPlugin>(host->getCommandInstance("start"));
  ASSERT_TRUE(plugin);
  EXPECT_TRUE(plugin->linkedWhenStarted);
  EXPECT_TRUE(plugin->foundWhenStarted);
  EXPECT_EQ(plugin->className(), "StartPlugin");
  // A service with no class mapped to it gives null rather than a plug-in.
  EXPECT_FALSE(host->getCommandInstance("Missing"));
}
