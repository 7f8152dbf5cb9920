// End to end: a bundle that carries no page runtime gets the installed one, however its
// page is loaded (the older engine's file pages, the local content server, the "velyx"
// scheme), plug-in modules included; a bundle's own copy wins.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bridge/plugin_registry.h"
#include "e2e_support.h"
#include "platform/page_runtime_files.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// One way to load the page. `name` becomes the test's name suffix, and `preferences` is spliced
// into config.xml inside `<widget>`.
struct Mode {
  const char* name;
  const char* preferences;
};

// The first mode adds no preference, so the bundle names no engine. The second picks the engine by
// preference. The third keeps that engine and adds UseScheme.
const Mode kModes[] = {
    {"older engine, file pages", ""},
    {"local content server", R"(<preference name="NerovoWebViewEngine" value="NROWKWebViewEngine" />)"},
    {"velyx scheme", R"(<preference name="NerovoWebViewEngine" value="NROWKWebViewEngine" />
  <preference name="UseScheme" value="true" />)"},
};

class PageRuntimeE2ETest : public NROE2EFixture, public ::testing::WithParamInterface<Mode> {
 protected:
  // Reports are cleared so a "ready" from an earlier parameter cannot satisfy this run. The
  // runtime loaded from the source tree's js folder is set as the shared, installed copy that a
  // bundle without its own falls back to.
  void SetUp() override {
    NROE2EProbe::reports().clear();
    NROPageRuntimeFiles::setShared(NROPageRuntimeFiles::load(std::string(NRO_SOURCE_DIR) + "/js"));
  }
  // The shared runtime is cleared only after the fixture's own teardown has run, so it is still
  // set during that teardown and unset for the next test.
  void TearDown() override {
    NROE2EFixture::TearDown();
    NROPageRuntimeFiles::setShared(nullptr);
  }

  // A fresh free port goes into WKPort on every launch, so parameters do not collide on one port.
  // The bundle is reloaded after the files are written. The probe class is registered in
  // beforeLaunch so the "Probe" feature resolves when the app starts.
  void launch() {
    sandbox.writeBundleFile("config.xml", std::string(R"(<?xml version='1.0' encoding='utf-8'?>
<widget id="org.nerovo.runtime" version="1.0.0" xmlns="http://www.w3.org/ns/widgets">
  <content src="index.html" />
  )") + GetParam().preferences + R"(
  <preference name="WKPort" value=")" + std::to_string(NROTestFreePort()) +
                                              R"(" />
  <feature name="Probe"><param name="ios-package" value="NRORuntimeProbe" /></feature>
</widget>)");
    // The page reports three facts. "own" is set only by a bundle's own nerovo.js. "md5" is the
    // type of the plug-in module's export. "ownModule" is set only by a bundle's own md5.js.
    sandbox.writeBundleFile("www/index.html", R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Runtime</title></head><body>
<script src="nerovo.js"></script>
<script src="plugins/md5.js"></script>
<script>
  document.addEventListener('deviceready', function () {
    nerovo.call('Probe', 'report', ['ready', {
      own: !!window.ownRuntime,
      md5: typeof nerovo.require('nerovo/plugins/md5').file,
      ownModule: !!window.ownModule,
    }]);
  });
</script>
</body></html>)");
    sandbox.reloadBundle();
    NROE2ELaunch options;
    options.bundlePath = sandbox.bundlePath();
    options.dataDirectory = sandbox.dataPath();
    options.beforeLaunch = [] { NROPluginRegistry::shared().registerClass<NROE2EProbe>("NRORuntimeProbe"); };
    launchApp(options);
  }

  json waitForReady() {
    // If no report arrives within 20 seconds, this returns a null json, so the comparison fails
    // with a readable diff instead of dereferencing end().
    NROTestRunUntil([] { return NROE2EProbe::reports().count("ready") > 0; }, std::chrono::seconds(20));
    auto it = NROE2EProbe::reports().find("ready");
    return it == NROE2EProbe::reports().end() ? json() : it->second;
  }

  NROTestSandbox sandbox;
};

}  // namespace

TEST_P(PageRuntimeE2ETest, ABundleWithoutTheRuntimeGetsTheInstalledOne) {
  launch();
  EXPECT_EQ(waitForReady(), json({{"own", false}, {"md5", "function"}, {"ownModule", false}}));
}

// The runtime files are copied into the bundle before launch() writes config.xml and index.html.
// The plugins folder is made first because copy_file does not create parent folders. Each copy
// gets a flag line appended, so the page can tell which copy it ran.
TEST_P(PageRuntimeE2ETest, TheBundlesOwnCopiesWin) {
  fs::path js = fs::path(NRO_SOURCE_DIR) / "js";
  fs::path www = fs::path(sandbox.bundlePath()) / "www";
  fs::create_directories(www / "plugins");
  for (const char* name : {"nerovo.js", "wk-plugin.js", "plugins/md5.js"}) fs::copy_file(js / name, www / name);
  std::ofstream(www / "nerovo.js", std::ios::app) << "\nwindow.ownRuntime = true;\n";
  std::ofstream(www / "plugins/md5.js", std::ios::app) << "\nwindow.ownModule = true;\n";
  launch();
  EXPECT_EQ(waitForReady(), json({{"own", true}, {"md5", "function"}, {"ownModule", true}}));
}

// Test names may hold only letters, digits and underscores, so every other character is dropped.
// For example, "older engine, file pages" becomes "olderenginefilepages".
INSTANTIATE_TEST_SUITE_P(Loads, PageRuntimeE2ETest, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name.push_back(*c);
                           return name;
                         });
