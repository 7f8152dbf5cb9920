/*
 * Tests the navigation filter inside a real view controller with a headless engine and a headless
 * application, which records the URLs it is asked to open. Each test writes a config.xml that
 * starts the filter at load time, so the second pass reads the entries given; the cases then check
 * the load decision, the opened URLs and the two rejection log lines.
 */
#include "host/intent_and_navigation_filter.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bridge/plugin_registry.h"
#include "engines/headless/headless_web_view_engine.h"
#include "host/user_agent_util.h"
#include "host/view_controller.h"
#include "platform/headless/headless_application.h"
#include "platform/log.h"
#include "platform/testsupport/test_environment.h"

namespace {
class FilterTest : public ::testing::Test {
 protected:
  // The headless application is installed in the sandbox environment so openURL calls are
  // recorded. The user-agent state is reset before and after each test.
  void SetUp() override {
    NROUserAgentUtil::resetForTesting();
    NROPluginRegistry::shared().registerClass<NROHeadlessWebViewEngine>("NROHeadlessWebViewEngine");
    NROPluginRegistry::shared().registerClass<NROIntentAndNavigationFilter>("NROIntentAndNavigationFilter");
    sandbox.environment().setApplication(app);
  }
  // The host is released before the user-agent reset.
  void TearDown() override {
    host.reset();
    NROUserAgentUtil::resetForTesting();
  }
  // The config selects the headless engine through a preference and marks the filter onload.
  // viewDidLoad starts the plug-ins, which runs the filter's second pass. The filter is found
  // under its class name.
  std::shared_ptr<NROIntentAndNavigationFilter> load(const std::string& entries) {
    sandbox.writeBundleFile("config.xml", fmt::format(R"(<widget>
      <preference name="NerovoDefaultWebViewEngine" value="NROHeadlessWebViewEngine"/>
      <feature name="IntentAndNavigationFilter">
        <param name="ios-package" value="NROIntentAndNavigationFilter"/><param name="onload" value="true"/>
      </feature>{}</widget>)",
                                                      entries));
    host = NROViewController::make();
    host->viewDidLoad();
    return std::dynamic_pointer_cast<NROIntentAndNavigationFilter>(
        host->pluginObjects().at("NROIntentAndNavigationFilter"));
  }
  NROTestSandbox sandbox;
  std::shared_ptr<NROHeadlessApplication> app = std::make_shared<NROHeadlessApplication>();
  std::shared_ptr<NROViewController> host;
};
}  // namespace

TEST_F(FilterTest, ReadsTheListsInASecondPass) {
  auto filter = load(R"(<allow-navigation href="https://a.test/*"/><allow-intent href="tel:*"/>
                        <allow-intent/><Allow-Navigation href="https://b.test/*"/>)");
  EXPECT_EQ(filter->allowNavigations(), (std::vector<std::string>{"file://", "https://a.test/*"}));
  EXPECT_EQ(filter->allowIntents(), std::vector<std::string>{"tel:*"});
}

TEST_F(FilterTest, DecidesNavigations) {
  const std::string entries = R"(<allow-navigation href="https://app.test/*"/>
    <allow-intent href="tel:*"/><allow-intent href="https://app.test/*"/><allow-intent href="https://maps.test/*"/>)";
  struct Case {
    const char* name;
    const char* url;
    NRONavigationType type;
    const char* mainDocument;
    bool load;
    bool opened;
    bool internalLine;
    bool externalLine;
  };
  using T = NRONavigationType;
  // Columns: name, URL, navigation type, main document (empty meaning top level), expected load,
  // whether the application opens it, and whether each rejection line appears. app.test is listed
  // under both kinds, so the clicked link loads and nothing opens.
  const Case cases[] = {
      {"file URLs always load", "file:///x/index.html", T::Other, "", true, false, false, false},
      {"navigation entry loads even when also an intent", "https://app.test/p", T::LinkActivated, "", true, false,
       false, false},
      {"clicked tel link goes to the system", "tel:+123", T::LinkActivated, "", false, true, false, false},
      {"top-level other intent goes to the system", "https://maps.test/x", T::Other, "", false, true, false, false},
      {"framed other intent stays", "https://maps.test/x", T::Other, "https://app.test/", false, false, false, false},
      {"form-submitted intent stays", "https://maps.test/x", T::FormSubmitted, "", false, false, false, false},
      {"unlisted clicked link is refused twice", "https://evil.test/", T::LinkActivated, "", false, false, true, true},
      {"unlisted reload is refused once", "https://evil.test/", T::Reload, "", false, false, true, false},
  };
  // One filter and one application serve every case, so the opened URLs build up across the loop.
  auto filter = load(entries);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NROLogCapture log(false);
    // The count before the case shows whether this case opened anything.
    size_t openedBefore = app->openedURLs().size();
    NROURLRequest request;
    request.url = c.url;
    request.mainDocumentURL = c.mainDocument;
    EXPECT_EQ(filter->shouldOverrideLoadWithRequest(request, c.type), c.load);
    EXPECT_EQ(app->openedURLs().size() > openedBefore, c.opened);
    EXPECT_EQ(log.contains(
                  fmt::format("ERROR Internal navigation rejected - <allow-navigation> not set for url='{}'", c.url)),
              c.internalLine);
    EXPECT_EQ(
        log.contains(fmt::format("ERROR External navigation rejected - <allow-intent> not set for url='{}'", c.url)),
        c.externalLine);
  }
  // Across all cases only the clicked tel link and the top-level maps URL reached the application,
  // in that order.
  EXPECT_EQ(app->openedURLs(), (std::vector<std::string>{"tel:+123", "https://maps.test/x"}));
}

TEST_F(FilterTest, WithoutEntriesOnlyFileURLsLoad) {
  auto filter = load("");
  NROURLRequest file{"file:///a.html"};
  NROURLRequest web{"https://example.com/"};
  EXPECT_EQ(filter->shouldOverrideLoadWithRequest(file, NRONavigationType::Other), true);
  EXPECT_EQ(filter->shouldOverrideLoadWithRequest(web, NRONavigationType::Other), false);
  EXPECT_EQ(filter->filterUrl(*NROURL::URLWithString("https://example.com/")), NROUrlFilterValue::NotAllowed);
}

// The engine's navigation decision goes through the filter loaded into the same host.
TEST_F(FilterTest, TheEngineAsksTheFilter) {
  load(R"(<allow-navigation href="https://app.test/*"/>)");
  auto engine = std::dynamic_pointer_cast<NROHeadlessWebViewEngine>(host->webViewEngine());
  EXPECT_TRUE(engine->decideNavigation({"https://app.test/a"}, NRONavigationType::LinkActivated));
  EXPECT_FALSE(engine->decideNavigation({"https://other.test/"}, NRONavigationType::LinkActivated));
}

// Called directly with no parse: the message carries the line and column it is given.
TEST_F(FilterTest, AParseErrorInTheSecondPassIsFatal) {
  NROIntentAndNavigationFilter filter;
  EXPECT_DEATH(filter.parseErrorOccurred(4, 7), "config.xml parse error line 4 col 7");
}
