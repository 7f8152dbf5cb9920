/*
 * Sends getDeviceInfo through a fake host built fresh for each test and checks the OK, non-kept
 * record the page receives. The tests check the record's fields against the test sandbox's machine
 * facts, and check that the identifier is made once, written once and read back after the defaults
 * are dropped. A preset identifier is answered as stored.
 */
#include "plugins/device/device.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "bridge/testing/fake_host.h"
#include "bridge/testing/plugin_replies.h"
#include "platform/nerovo_version.h"
#include "platform/testsupport/test_environment.h"

namespace {
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NROPluginRegistry::shared().registerClass<NRODevice>("NRODevice");
    host = NROFakeHost::make({{"Device", "NRODevice"}});
  }
  // The record the page receives for one getDeviceInfo call.
  nlohmann::json call() {
    // Every call reuses the callback id "Device1", so old scripts are cleared first so that the
    // wait finds this call's reply.
    host->view().clearEvaluatedScripts();
    // The JSON array carries the callback id, service, action and an empty argument list.
    EXPECT_TRUE(host->queue()->execute(*NROInvokedUrlCommand::commandFromJson(
        nlohmann::json::parse(R"(["Device1", "Device", "getDeviceInfo", []])"))));
    auto reply = NROWaitForPluginReply(host->view(), "Device1");
    if (!reply) {
      ADD_FAILURE() << "no reply";
      return nullptr;
    }
    EXPECT_EQ(reply->status, NROResultStatus::OK);
    EXPECT_FALSE(reply->keepCallback);
    return reply->message;
  }
  NROTestSandbox sandbox;
  std::shared_ptr<NROFakeHost> host;
};
}  // namespace

TEST_F(DeviceTest, AnswersTheRecordFromTheMachinesFacts) {
  auto record = call();
  // Exactly the seven keys that deviceProperties builds, with no extra fields.
  EXPECT_EQ(record.size(), 7u);
  EXPECT_EQ(record["manufacturer"], "Nerovo Test");
  EXPECT_EQ(record["model"], "TestModel");
  EXPECT_EQ(record["platform"], "Linux");
  EXPECT_EQ(record["version"], "12");
  EXPECT_EQ(record["nerovo"], std::string(kNerovoVersion));
  EXPECT_TRUE(record["isVirtual"].is_boolean());
  EXPECT_EQ(record["isVirtual"], false);
  EXPECT_TRUE(std::regex_match(record["uuid"].get<std::string>(),
                               std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
}

TEST_F(DeviceTest, TheIdentifierIsMadeOnceAndKept) {
  auto first = call()["uuid"];
  auto path = NROUserDefaults::standard()->path();
  // The write time taken after the first call lets the second call prove that it did not write the
  // file again.
  auto written = std::filesystem::last_write_time(path);
  EXPECT_EQ(NROUserDefaults(path).stringForKey("NROUUID"), first);  // on disk already
  EXPECT_EQ(call()["uuid"], first);
  EXPECT_EQ(std::filesystem::last_write_time(path), written);  // not written again
  sandbox.environment().setUserDefaults(nullptr);              // a later launch reads it back
  EXPECT_EQ(call()["uuid"], first);
}

TEST_F(DeviceTest, APresetIdentifierIsAnsweredWhateverItsForm) {
  // The value is not checked against the UUID format, so even this string comes back as the
  // identifier.
  NROUserDefaults::standard()->setObject("NROUUID", "not-a-uuid");
  EXPECT_EQ(call()["uuid"], "not-a-uuid");
}
