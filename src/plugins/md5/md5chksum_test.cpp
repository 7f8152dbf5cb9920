#include "plugins/md5/md5chksum.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "bridge/testing/fake_host.h"
#include "bridge/testing/plugin_replies.h"
#include "platform/path_beneath.h"
#include "platform/testsupport/test_environment.h"
#include "plugins/file/file_plugin.h"

using nlohmann::json;
namespace fs = std::filesystem;

class MD5Test : public ::testing::Test {
 protected:
  void SetUp() override {
    NROPluginRegistry::shared().registerClass<NROFile>("NROFile");
    NROPluginRegistry::shared().registerClass<md5chksum>("md5chksum");
    host = NROFakeHost::make({{"File", "NROFile"}, {"md5chksum", "md5chksum"}});
    docs = *NROPathBeneath::canonical(sandbox.container()->documentsPath());
  }
  NROPluginReply digest(const json& argument) {
    std::string id = "m" + std::to_string(++counter);
    host->queue()->execute(NROInvokedUrlCommand(json::array({argument}), id, "md5chksum", "file"));
    auto reply = NROWaitForPluginReply(host->view(), id);
    EXPECT_TRUE(reply);
    return reply.value_or(NROPluginReply{});
  }
  void put(const std::string& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

  NROTestSandbox sandbox;
  std::shared_ptr<NROFakeHost> host;
  std::string docs;
  int counter = 0;
};

TEST_F(MD5Test, DigestsOfFileSystemAndFileURLs) {
  put(docs + "/abc", "abc");
  put(docs + "/a b", "abc");
  put(docs + "/page", std::string(4096, 'z'));
  struct Case {
    std::string url, digest;
  } const cases[] = {
      {"nrofile://localhost/persistent/abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"nrofile://localhost/persistent/sub/../abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"file://" + docs + "/a%20b", "900150983cd24fb0d6963f7d28e17f72"},
      {"nrofile://localhost/persistent/page", "be91585259bc37bf4dc1651936e90b3e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto reply = digest(c.url);
    EXPECT_EQ(reply.status, NROResultStatus::OK);
    EXPECT_EQ(reply.message, c.digest);
  }
}

TEST_F(MD5Test, WhatCannotBeDigestedIsAnErrorNamingTheURL) {
  fs::create_directory(docs + "/dir");
  ASSERT_EQ(::mkfifo((docs + "/fifo").c_str(), 0600), 0);
  put(sandbox.root() + "/secret", "secret");
  fs::create_symlink(sandbox.root() + "/secret", docs + "/out");
  for (std::string url : {"nrofile://localhost/persistent/missing", "nrofile://localhost/persistent/dir",
                          "nrofile://localhost/persistent/fifo", "nrofile://localhost/persistent/out",
                          "nrofile://localhost/nowhere/abc", "/var/a.txt", "nrofile://localhost/persistent/a%00b"}) {
    SCOPED_TRACE(url);
    auto reply = digest(url);
    EXPECT_EQ(reply.status, NROResultStatus::ERROR);
    ASSERT_TRUE(reply.message.is_string());
    EXPECT_TRUE(reply.message.get<std::string>().starts_with("Cannot digest " + url + ": "));
  }
  EXPECT_EQ(digest(42).status, NROResultStatus::ERROR);
}

// Outside the app's container and bundle a file answers as a missing one does, whether it
// exists or not, by "file:" URL and through the "root" file system alike.
TEST_F(MD5Test, FilesOutsideTheAppAnswerAsMissing) {
  std::string base = *NROPathBeneath::canonical(sandbox.root());
  put(base + "/secret", "secret");
  put(docs + "/abc", "abc");
  std::string missing = "No such file or directory";
  struct Case {
    std::string url, answer;
  } const cases[] = {
      {"file://" + base + "/secret", missing},
      {"file://" + base + "/not-there", missing},
      {"nrofile://localhost/root" + base + "/secret", missing},
      {"nrofile://localhost/root" + base + "/not-there", missing},
      {"file:///etc/passwd", missing},
      {"nrofile://localhost/root" + docs + "/abc", "900150983cd24fb0d6963f7d28e17f72"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto reply = digest(c.url);
    bool ok = c.answer == "900150983cd24fb0d6963f7d28e17f72";
    EXPECT_EQ(reply.status, ok ? NROResultStatus::OK : NROResultStatus::ERROR);
    EXPECT_EQ(reply.message, ok ? c.answer : "Cannot digest " + c.url + ": " + c.answer);
  }
}
