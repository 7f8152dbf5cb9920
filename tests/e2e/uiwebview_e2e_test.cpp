// End to end: a bundle that names no engine runs on the older engine in the real web view.
// The page is a file of the bundle, its commands reach the plug-ins by polling after a
// "gap" navigation, and results come back into its callbacks.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "bridge/command_delegate.h"
#include "bridge/plugin_registry.h"
#include "e2e_support.h"
#include "engines/uiwebview/ui_web_view_engine.h"
#include "platform/log.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class UIWebViewE2ETest : public NROE2EFixture {
 protected:
  void SetUp() override {
    NROE2EProbe::reports().clear();
    sandbox.writeBundleFile("config.xml", R"(<?xml version='1.0' encoding='utf-8'?>
<widget id="org.nerovo.polling" version="1.0.0" xmlns="http://www.w3.org/ns/widgets">
  <content src="index.html" />
  <feature name="Probe"><param name="ios-package" value="NROPollingProbe" /></feature>
</widget>)");
    sandbox.writeBundleFile("www/index.html", R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Polling</title></head><body>
<script src="nerovo.js"></script>
<script>
  var exec = nerovo.require('nerovo/exec');
  function report(name, value) { exec(null, null, 'Probe', 'report', [name, value]); }
  document.addEventListener('deviceready', function () { report('ready', location.href); });
</script>
</body></html>)");
    NROE2ECopyPageRuntime(fs::path(sandbox.bundlePath()) / "www", false, false);
    sandbox.reloadBundle();

    NROE2ELaunch options;
    options.bundlePath = sandbox.bundlePath();
    options.dataDirectory = sandbox.dataPath();
    options.beforeLaunch = [] { NROPluginRegistry::shared().registerClass<NROE2EProbe>("NROPollingProbe"); };
    launchApp(options);
  }

  bool waitForReport(const std::string& name) {
    return NROTestRunUntil([&] { return NROE2EProbe::reports().count(name) > 0; }, std::chrono::seconds(20));
  }
  json reported(const std::string& name) { return NROE2EProbe::reports().find(name)->second; }

  NROTestSandbox sandbox;
  NROLogCapture log{true};
};

}  // namespace

TEST_F(UIWebViewE2ETest, TheOlderEngineRunsTheAppFromItsFilesAndCarriesCommandsByPolling) {
  auto engine = std::dynamic_pointer_cast<NROUIWebViewEngine>(controller->webViewEngine());
  ASSERT_TRUE(engine) << "a bundle naming no engine runs on the older one";
  ASSERT_TRUE(waitForReport("ready"));
  EXPECT_EQ(reported("ready"), "file://" + fs::canonical(sandbox.bundlePath()).string() + "/www/index.html");
  EXPECT_TRUE(log.contains("Using UIWebView"));
  EXPECT_EQ(log.count("Resetting plugins due to page load."), 1u);
  EXPECT_TRUE(log.contains("Finished load of: file://"));

  // A round trip: the command goes out by polling, its result comes back to the callback.
  json answer = awaitPage(R"(
    return await new Promise(function (resolve, reject) {
      exec(resolve, reject, 'Probe', 'echo', ['over the gap']);
    });)");
  EXPECT_EQ(answer, "over the gap");
  // Several commands queued in one turn arrive in order.
  evaluate("for (var i = 0; i < 5; i++) report('n' + i, i); 1");
  ASSERT_TRUE(waitForReport("n4"));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(reported("n" + std::to_string(i)), i);
}

TEST_F(UIWebViewE2ETest, AGapURLNeverLoads) {
  ASSERT_TRUE(waitForReport("ready"));
  std::string page = view->URL();
  evaluate("location.href = 'gap://ready'; 1");
  evaluate("report('after', 1); 1");
  ASSERT_TRUE(waitForReport("after"));
  EXPECT_EQ(view->URL(), page);
  EXPECT_EQ(evaluate("document.title"), "Polling") << "the page is still the app's";
  EXPECT_EQ(log.count("Resetting plugins due to page load."), 1u) << "no page load began";
  auto engine = std::dynamic_pointer_cast<NROUIWebViewEngine>(controller->webViewEngine());
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->uiWebViewDelegate()->state(), NROUIWebViewDelegate::Idle);
}

TEST_F(UIWebViewE2ETest, LocalStorageLivesInTheContainersLibrary) {
  ASSERT_TRUE(waitForReport("ready"));
  EXPECT_EQ(evaluate("localStorage.setItem('k', 'v'); localStorage.getItem('k')"), "v");
  // Web data backed up with the system (the default) lives in the library, not the caches.
  fs::path live = fs::path(sandbox.dataPath()) / "Library/WebKit/LocalStorage";
  EXPECT_TRUE(NROTestRunUntil([&] { return fs::exists(live / "file__0.localstorage"); }, std::chrono::seconds(10)))
      << "the older engine's storage files stay where its backup looks for them";
}

// Any file the user can read is a file URL too. A page the app's page leads to outside the
// bundle loads, but its commands never reach the plug-ins: scripts, and with them the
// fetch of queued commands, run only in the bundle's own pages.
TEST_F(UIWebViewE2ETest, APageOutsideTheBundleDoesNotDriveTheBridge) {
  ASSERT_TRUE(waitForReport("ready"));
  std::string startURL = view->URL();
  fs::path bundle = fs::canonical(sandbox.bundlePath());
  const std::string page = "<!DOCTYPE html><html><head><title>Elsewhere</title></head><body><script src='file://" +
                           (bundle / "www/nerovo.js").string() +
                           "'></script><script>nerovo.require('nerovo/exec')(null, null, 'Probe', 'report', "
                           "['elsewhere', location.href]);</script></body></html>";
  struct Case {
    const char* name;
    fs::path file;
  };
  const Case cases[] = {
      {"a file outside the bundle", bundle.parent_path() / "elsewhere.html"},
      {"a folder whose name begins with the bundle's", fs::path(bundle.string() + "-elsewhere") / "index.html"},
  };
  size_t starts = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox.writeFile(c.file.string(), page);
    std::string url = "file://" + c.file.string();
    evaluate("location.href = '" + url + "'; 1");
    ASSERT_TRUE(NROTestRunUntil([&] { return log.contains("Finished load of: " + url); }, std::chrono::seconds(20)));
    // What the page's command signal makes the engine do.
    bool answered = false;
    json fetched;
    std::optional<std::string> error;
    controller->webViewEngine()->evaluateJavaScript("nerovo.require('nerovo/exec').nativeFetchMessages()",
                                                    [&](const json& value, const std::optional<std::string>& e) {
                                                      fetched = value;
                                                      error = e;
                                                      answered = true;
                                                    });
    ASSERT_TRUE(NROTestRunUntil([&] { return answered; }, std::chrono::seconds(10)));
    EXPECT_TRUE(error.has_value()) << "the page's queue was read: " << fetched.dump();
    EXPECT_EQ(NROE2EProbe::reports().count("elsewhere"), 0u);

    // The app's own page drives it again.
    controller->webViewEngine()->loadRequest(NROURLRequest{startURL});
    ASSERT_TRUE(
        NROTestRunUntil([&] { return NROE2EProbe::reports().count("ready") > starts; }, std::chrono::seconds(20)));
    ++starts;
  }
  EXPECT_EQ(NROE2EProbe::reports().count("elsewhere"), 0u);
}

TEST_F(UIWebViewE2ETest, CallsToWhatTheHostLacksRejectAtOnce) {
  ASSERT_TRUE(waitForReport("ready"));
  EXPECT_EQ(awaitPage(NROE2ECallsToMissingServices("Probe")), NROE2ECallsToMissingServicesSettle("Probe"));
}
