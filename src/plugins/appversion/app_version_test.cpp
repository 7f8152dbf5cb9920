/*
 * Writes a fresh Info.plist into a sandbox for each case, reloads the bundle, sends AppVersion
 * actions through a fake host and checks the reply for each action. It also checks which fallback
 * log lines appear or stay absent, so the CFBundleVersion fallback of getVersionNumber is seen as
 * well as its result.
 */
#include "plugins/appversion/app_version.h"

#include <gtest/gtest.h>

#include "bridge/testing/fake_host.h"
#include "bridge/testing/plugin_replies.h"
#include "platform/log.h"
#include "platform/plist_file.h"
#include "platform/testsupport/test_environment.h"

TEST(AppVersionTest, AnswersInfoPlistValues) {
  struct Case {
    const char* name;
    nlohmann::json info;                         // written as the whole Info.plist
    // A std::map, so the actions run in key order rather than listed order, for example getAppName
    // before getVersionNumber.
    std::map<std::string, std::string> answers;  // action -> JSON message
    std::vector<std::string> logs;
    std::vector<std::string> absentLogs;
  };
  // The second case has CFBundleName but no CFBundleDisplayName, and expects getAppName to be
  // null: the name is read from CFBundleDisplayName alone.
  const Case cases[] = {
      {"all keys",
       {{"CFBundleDisplayName", "Hello"},
        {"CFBundleIdentifier", "org.nerovo.hello"},
        {"CFBundleShortVersionString", "2.0"},
        {"CFBundleVersion", "57"}},
       {{"getAppName", R"("Hello")"},
        {"getPackageName", R"("org.nerovo.hello")"},
        {"getVersionNumber", R"("2.0")"},
        {"getVersionCode", R"("57")"}},
       {},
       {"CFBundleShortVersionString was nil"}},
      {"no short version",
       {{"CFBundleIdentifier", "x"}, {"CFBundleVersion", "57"}, {"CFBundleName", "Named"}},
       {{"getVersionNumber", R"("57")"}, {"getAppName", "null"}},
       {"CFBundleShortVersionString was nil, attempting CFBundleVersion"},
       {"CFBundleVersion was also nil, giving up"}},
      {"no versions",
       nlohmann::json::object(),
       {{"getVersionNumber", "null"}, {"getVersionCode", "null"}, {"getPackageName", "null"}},
       {"CFBundleShortVersionString was nil, attempting CFBundleVersion", "CFBundleVersion was also nil, giving up"},
       {}},
  };
  NROPluginRegistry::shared().registerClass<AppVersion>("AppVersion");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NROTestSandbox sandbox;
    NROWritePlistFileAtomically(sandbox.bundlePath() + "/Info.plist", c.info);
    // The bundle is reloaded after the write so that this case's lookups see this case's file.
    sandbox.reloadBundle();
    auto host = NROFakeHost::make({{"AppVersion", "AppVersion"}});
    NROLogCapture log(false);
    for (const auto& [action, message] : c.answers) {
      // Every action reuses the callback id "cb", so earlier scripts are cleared so that the wait
      // finds this action's reply and not the one before.
      host->view().clearEvaluatedScripts();
      host->queue()->execute(NROInvokedUrlCommand(nlohmann::json::array(), "cb", "AppVersion", action));
      auto reply = NROWaitForPluginReply(host->view(), "cb");
      ASSERT_TRUE(reply) << action;
      EXPECT_EQ(*reply, (NROPluginReply{"cb", NROResultStatus::OK, nlohmann::json::parse(message), false})) << action;
    }
    for (const auto& line : c.logs) EXPECT_TRUE(log.contains(line)) << line;
    for (const auto& line : c.absentLogs) EXPECT_FALSE(log.contains(line)) << line;
  }
}
