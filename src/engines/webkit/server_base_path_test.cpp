/*
 * Tests how NROServerBasePath chooses the directory the web view serves, using a sandboxed app
 * bundle and the standard user defaults. The constructor compares the bundle's version code and
 * name with the ones stored under "lastBinaryVersionCode" and "lastBinaryVersionName". When they
 * differ, it clears "serverBasePath" and records the new versions. A persisted snapshot keeps only
 * its last path component, which is resolved below the snapshots folder in Library/NoCloud. The
 * setServerBasePath action reports each new path to an apply callback, and DisableDeploy leaves
 * every stored value alone.
 */
#include "engines/webkit/server_base_path.h"

#include <gtest/gtest.h>

#include "platform/testsupport/test_environment.h"
#include "platform/user_defaults.h"

namespace {

class ServerBasePathTest : public ::testing::Test {
 protected:
  // The bundle reports code "7" and name "1.2.0"; these are the values the tests expect to be
  // recorded after an update.
  ServerBasePathTest() : sandbox_({{"CFBundleVersion", "7"}, {"CFBundleShortVersionString", "1.2.0"}}) {
    sandbox_.writeBundleFile("www/index.html", "start");
    sandbox_.reloadBundle();
  }

  std::string www() const { return sandbox_.bundlePath() + "/www"; }
  // The folder where persisted snapshot names are resolved.
  std::string snapshots() const { return sandbox_.container()->libraryPath() + "/NoCloud/velyx_built_snapshots"; }
  std::optional<std::string> stored(const char* key) const { return NROUserDefaults::standard()->stringForKey(key); }
  void store(const char* key, const std::string& value) { NROUserDefaults::standard()->setObject(key, value); }
  static NROInvokedUrlCommand command(nlohmann::json arguments) {
    // Dereferences the parse result, so it assumes the four-element JSON is always a valid
    // command.
    return *NROInvokedUrlCommand::commandFromJson({"cb1", "Engine", "setServerBasePath", std::move(arguments)});
  }

  NROTestSandbox sandbox_;
  NROPreferences settings_;
};

TEST_F(ServerBasePathTest, FirstLaunchServesTheBundleAndRecordsTheVersions) {
  store("serverBasePath", "snap1");  // left over from before an update
  NROServerBasePath base(settings_);
  EXPECT_EQ(base.getStartPath(), www());
  EXPECT_EQ(base.basePath(), www());
  EXPECT_EQ(stored("lastBinaryVersionCode"), "7");
  EXPECT_EQ(stored("lastBinaryVersionName"), "1.2.0");
  // No versions were stored yet, which counts as an update, so the snapshot left from before is
  // dropped.
  EXPECT_EQ(stored("serverBasePath"), "");
}

TEST_F(ServerBasePathTest, APersistedSnapshotIsServedUntilTheNextUpdate) {
  NROServerBasePath first(settings_);
  first.getStartPath();
  first.setServerBasePath(command({snapshots() + "/snap1/"}), nullptr);
  first.persistServerBasePath();
  EXPECT_EQ(stored("serverBasePath"), "snap1");

  NROServerBasePath second(settings_);
  EXPECT_EQ(second.getStartPath(), snapshots() + "/snap1");  // the folder need not exist

  // Only the last component "snap2" is kept, and it is resolved below snapshots(); the
  // "elsewhere/deep" part is discarded.
  store("serverBasePath", "elsewhere/deep/snap2");
  EXPECT_EQ(NROServerBasePath(settings_).getStartPath(), snapshots() + "/snap2");

  // A change of the version name alone, with the code still "7", is enough to count as an update.
  store("lastBinaryVersionName", "1.1.0");
  EXPECT_EQ(NROServerBasePath(settings_).getStartPath(), www());
  EXPECT_EQ(stored("serverBasePath"), "");
  EXPECT_EQ(stored("lastBinaryVersionName"), "1.2.0");
}

TEST_F(ServerBasePathTest, DisabledDeployServesTheBundleAndKeepsTheVersions) {
  store("serverBasePath", "snap1");
  store("lastBinaryVersionCode", "6");
  settings_.setNerovoSetting("true", "DisableDeploy");
  NROServerBasePath base(settings_);
  EXPECT_TRUE(base.isDeployDisabled());
  EXPECT_EQ(base.getStartPath(), www());
  EXPECT_EQ(stored("lastBinaryVersionCode"), "6");
  EXPECT_EQ(stored("serverBasePath"), "snap1");
}

TEST_F(ServerBasePathTest, Actions) {
  NROServerBasePath base(settings_);
  base.getStartPath();
  auto result = base.getServerBasePath();
  EXPECT_EQ(result->status(), 1);
  EXPECT_EQ(result->message(), nlohmann::json(www()));

  std::vector<std::string> applied;
  auto apply = [&](const std::string& path) { applied.push_back(path); };
  base.setServerBasePath(command({"/data/snapshots/v2"}), apply);
  EXPECT_EQ(base.basePath(), "/data/snapshots/v2");
  EXPECT_EQ(base.getServerBasePath()->message(), nlohmann::json("/data/snapshots/v2"));
  // Persisting stores just "v2", even though "/data/snapshots" is not the snapshots folder.
  base.persistServerBasePath();
  EXPECT_EQ(stored("serverBasePath"), "v2");

  // Without a usable argument nothing is served until the next switch.
  base.setServerBasePath(command(nlohmann::json::array()), apply);
  base.setServerBasePath(command({42}), apply);
  // Both the empty argument list and the non-string 42 reach the callback as "".
  EXPECT_EQ(applied, (std::vector<std::string>{"/data/snapshots/v2", "", ""}));
  EXPECT_EQ(base.basePath(), "");
}

}  // namespace
