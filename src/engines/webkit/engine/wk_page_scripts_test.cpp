// The scripts the WebKit engine installs in its pages, run as a page runs them (in order, in
// one JavaScript context standing for the window) with the real page runtime, and judged by
// what the page then sees rather than by their text.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <filesystem>

#include "bridge/plugin_registry.h"
#include "bridge/testing/fake_host.h"
#include "engines/webkit/engine/wk_web_view_engine.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/headless/headless_application.h"
#include "platform/read_file.h"
#include "platform/testsupport/test_environment.h"

using nlohmann::json;

namespace {

class WKPageScriptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file : {"wk-plugin.js", "nerovo.js"}) {
      auto text = NROReadFile(std::string(NRO_SOURCE_DIR) + "/js/" + file);
      ASSERT_TRUE(text) << file;
      sandbox.writeBundleFile(std::string("www/") + file, *text);
    }
    sandbox.writeBundleFile("www/index.html", "<html><title>t</title></html>");
    sandbox.reloadBundle();
    sandbox.environment().setApplication(std::make_shared<NROHeadlessApplication>());
  }
  // Starts an engine with the preferences and answers what the page's expression gives once
  // every script the engine installed has run.
  json pageSees(std::map<std::string, json> prefs, const std::string& expression) {
    host = NROFakeHost::make({});
    prefs["WKPort"] = std::to_string(NROTestFreePort());
    prefs["AutoInjectNerovo"] = "true";
    for (const auto& [k, v] : prefs) host->settings()->setNerovoSetting(v, k);
    engine = std::make_shared<NROWKWebViewEngine>();
    engine->initWithFrame({0, 0, 320, 480});
    engine->setViewController(host);
    engine->setCommandDelegate(host->delegate());
    host->setEngine(engine);
    engine->pluginInitialize();
    auto& view = static_cast<NROHeadlessWebView&>(*engine->engineWebView());

    auto context = GObjectPtr<JSCContext>::adopt(jsc_context_new());
    // What the scripts touch of a page that is still loading.
    const char* page = R"(var window = globalThis;
      var location = { origin: 'http://localhost', protocol: 'http:', host: 'localhost' };
      var document = { readyState: 'loading', addEventListener: function () {},
                       getElementsByTagName: function () { return []; } };)";
    GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(context.get(), page, -1));
    for (const auto& script : view.userScripts()) {
      GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(context.get(), script.source.c_str(), -1));
      JSCException* exception = jsc_context_get_exception(context.get());
      EXPECT_EQ(exception, nullptr) << (exception ? jsc_exception_get_message(exception) : "") << "\n"
                                    << script.source.substr(0, 200);
      jsc_context_clear_exception(context.get());
    }
    auto value = GObjectPtr<JSCValue>::adopt(
        jsc_context_evaluate(context.get(), ("JSON.stringify(" + expression + ")").c_str(), -1));
    NROGCharPtr text(jsc_value_to_string(value.get()));
    return json::parse(text.get(), nullptr, false);
  }

  NROTestSandbox sandbox;
  std::shared_ptr<NROFakeHost> host;
  std::shared_ptr<NROWKWebViewEngine> engine;
};

}  // namespace

TEST_F(WKPageScriptsTest, TheKeyboardFlagsReachThePageBesideTheRuntimeHelpers) {
  const std::string sees =
      "[window.Velyx.keyboardPlugin, window.Velyx.keyboardResizes, typeof window.Velyx.convertFileSrc,"
      " typeof window.nerovo.call]";
  struct Case {
    const char* name;
    bool keyboardClass;
    std::map<std::string, json> prefs;
    json expected;
  } cases[] = {
      {"resizing by default", true, {}, {true, true, "function", "function"}},
      {"resizing off", true, {{"KeyboardResize", "false"}}, {true, false, "function", "function"}},
      {"no keyboard plug-in: no flags", false, {}, {nullptr, nullptr, "function", "function"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.keyboardClass) NROPluginRegistry::shared().registerClass<NROPlugin>("NROVelyxKeyboard");
    EXPECT_EQ(pageSees(c.prefs, sees), c.expected);
    NROPluginRegistry::shared().unregisterClass("NROVelyxKeyboard");
  }
}
