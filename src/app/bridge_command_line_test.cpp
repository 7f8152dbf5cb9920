// Runs the built nerovo binary as its own process, the way tools and scripts use it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bridge/testing/plugin_replies.h"
#include "platform/nerovo_version.h"
#include "platform/read_file.h"

namespace fs = std::filesystem;

namespace {
struct CliRun {
  int status = -1;
  std::vector<nlohmann::json> evals;
  std::vector<std::string> rawStdout;
  std::string err;
};

class BridgeCommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "nerovo-cli-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(dir_); }

  CliRun run(const std::string& input, const std::string& extraArgs = "--linger 3",
             const std::string& bundle = std::string(NRO_SOURCE_DIR) + "/examples/hello.app") {
    std::ofstream(dir_ + "/in.txt") << input;
    std::string command = std::string(NRO_NEROVO_BINARY) + " bridge " + bundle + " --data-dir " + dir_ + "/data " +
                          extraArgs + " < " + dir_ + "/in.txt > " + dir_ + "/out.txt 2> " + dir_ + "/err.txt";
    CliRun r;
    int raw = std::system(command.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream out(dir_ + "/out.txt");
    for (std::string line; std::getline(out, line);) {
      r.rawStdout.push_back(line);
      auto value = nlohmann::json::parse(line, nullptr, false);
      EXPECT_TRUE(value.is_object() && value.size() == 1 && value["eval"].is_string()) << line;
      if (!value.is_discarded()) r.evals.push_back(value["eval"]);
    }
    r.err = NROReadFile(dir_ + "/err.txt").value_or("");
    return r;
  }
  // The highest resident size the session reached, in KiB, and how many lines it printed.
  // The sanitizer's quarantine of freed blocks is turned off, so that what is measured is
  // what the session keeps.
  // The input is already in in.txt: the child starts as a copy of this process, so whatever
  // this process holds counts towards the child's peak until it executes the host.
  std::pair<long, size_t> peakOf(const std::string& bundle) {
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    std::string command = "ASAN_OPTIONS='" + std::string(sanitizer ? sanitizer : "") +
                          ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0' exec " + NRO_NEROVO_BINARY +
                          " bridge " + bundle + " --data-dir " + dir_ + "/data --linger 10 < " + dir_ + "/in.txt > " +
                          dir_ + "/out.txt 2> " + dir_ + "/err.txt";
    pid_t child = ::fork();
    if (child == 0) {
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    EXPECT_EQ(::wait4(child, &status, 0, &usage), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << NROReadFile(dir_ + "/err.txt").value_or("");
    std::ifstream out(dir_ + "/out.txt");
    size_t lines = 0;
    for (std::string line; std::getline(out, line);) ++lines;
    return {usage.ru_maxrss, lines};
  }
  std::string dir_;
};
}  // namespace

TEST_F(BridgeCommandLineTest, RunsCommandsAndPrintsEveryEvaluatedScript) {
  CliRun r = run(R"(["Device1","Device","getDeviceInfo",[]]
["App2","AppVersion","getVersionNumber",[]]
not json at all
["Nope3","NoSuchService","run",[]]
["bad id!","AppVersion","getAppName",[]]
[["App4","AppVersion","getAppName",[]],["App5","AppVersion","getPackageName",[]]]
{"event":"pause"}
{"event":"sideways"}
42
["App6","AppVersion","getVersionCode",[]]
)");
  EXPECT_EQ(r.status, 0) << r.err;
  // A single command's result reaches the page on a later turn, a batch's at once, so
  // only the scripts of one line keep a fixed order among themselves.
  std::map<std::string, NROPluginReply> byCallback;
  std::vector<std::string> order;
  for (const auto& e : r.evals) {
    auto reply = NRODecodePluginReply(e.get<std::string>());
    if (!reply) continue;
    order.push_back(reply->callbackId);
    byCallback[reply->callbackId] = std::move(*reply);
  }
  EXPECT_EQ(byCallback.size(), 5u) << r.err;
  EXPECT_FALSE(byCallback.contains("Nope3"));
  EXPECT_LT(std::find(order.begin(), order.end(), "App4"), std::find(order.begin(), order.end(), "App5"));
  const auto& device = byCallback["Device1"];
  EXPECT_EQ(device.status, NROResultStatus::OK);
  EXPECT_EQ(device.message["platform"], "Linux");
  EXPECT_EQ(device.message["nerovo"], std::string(kNerovoVersion));
  EXPECT_EQ(device.message["isVirtual"], false);
  EXPECT_EQ(byCallback["App2"], (NROPluginReply{"App2", NROResultStatus::OK, "1.0.0", false}));
  EXPECT_EQ(byCallback["App4"], (NROPluginReply{"App4", NROResultStatus::OK, "Hello", false}));
  EXPECT_EQ(byCallback["App5"].message, "org.nerovo.hello");
  EXPECT_EQ(byCallback["App6"].message, "1");
  size_t pauses = 0;
  for (const auto& e : r.evals)
    pauses += std::string(e).find("fireDocumentEvent('pause', null, true);") != std::string::npos;
  EXPECT_EQ(pauses, 1u);
  EXPECT_EQ(r.evals.size(), 6u);

  EXPECT_NE(r.err.find("line 3: not JSON"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ERROR: Plugin 'NoSuchService' not found"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Invalid callback id received by sendPluginResult"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("line 8: unknown event 'sideways'"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("line 9: expected a command array"), std::string::npos) << r.err;
}

TEST_F(BridgeCommandLineTest, OpenURLAndPageEventsReachThePage) {
  CliRun r = run(R"({"openURL":"hello://item?id=\"7\""}
{"pageLoaded":true}
{"event":"resume"}
{"event":"memory"}
)");
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.evals.size(), 2u) << r.err;
  EXPECT_NE(std::string(r.evals[0]).find(R"(handleOpenURL("hello://item?id=\"7\"");)"), std::string::npos);
  EXPECT_NE(std::string(r.evals[1]).find("nerovo.fireDocumentEvent('resume');"), std::string::npos);
}

TEST_F(BridgeCommandLineTest, DeeplyNestedLinesAreRefusedAndTheBridgeCarriesOn) {
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  CliRun r =
      run("[[\"Deep1\",\"AppVersion\",\"getAppName\"," + deep + "]]\n" + "[\"Deep2\",\"AppVersion\",\"getAppName\"," +
          deep + "]\n" + "[\"App3\",\"AppVersion\",\"getAppName\",[]]\n");
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
  ASSERT_EQ(r.evals.size(), 1u);
  EXPECT_EQ(r.evals[0], "nerovo.require('nerovo/exec').nativeCallback('App3',1,\"Hello\",0, 0)");
  size_t refusals = 0;
  for (size_t at = 0; (at = r.err.find("nested deeper than", at)) != std::string::npos; ++at) ++refusals;
  EXPECT_EQ(refusals, 2u) << r.err;
}

TEST_F(BridgeCommandLineTest, ABundleIdentifierThatIsNotAReverseDNSNameIsRefused) {
  std::string bundle = dir_ + "/bad.app";
  fs::copy(std::string(NRO_SOURCE_DIR) + "/examples/hello.app", bundle, fs::copy_options::recursive);
  std::string text = NROReadFile(bundle + "/Info.plist").value_or("");
  // Climbs from the preferences folder to beside the data folder.
  text.replace(text.find("org.nerovo.hello"), 16, "../../../outside/x");
  fs::create_directory(dir_ + "/outside");
  std::ofstream(bundle + "/Info.plist", std::ios::trunc) << text;

  // The device plug-in stores its id in the preferences file.
  CliRun r = run("[\"D1\",\"Device\",\"getDeviceInfo\",[]]\n", "--linger 3", bundle);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("nerovo bridge: the bundle identifier \"../../../outside/x\" is not a reverse-DNS name"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(r.evals.empty());
  EXPECT_TRUE(fs::is_empty(dir_ + "/outside"));
}

TEST_F(BridgeCommandLineTest, BadArgumentsAreRefused) {
  EXPECT_EQ(run("", "--linger soon").status, 2);
  EXPECT_EQ(run("", "--bogus").status, 2);
}

// A session of many large echoes: memory stays where a session of small ones leaves it,
// since neither printed scripts nor lines read ahead of the host are kept.
TEST_F(BridgeCommandLineTest, ALongSessionKeepsNeitherPrintedScriptsNorUnreadLines) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer keeps the shadow of every heap range it has seen and recycles freed
  // blocks lazily, so the peak grows with the bytes that passed through, kept or not.
  GTEST_SKIP() << "peak memory is not the program's own under ThreadSanitizer";
#endif
  std::string bundle = dir_ + "/echo.app";
  fs::copy(std::string(NRO_SOURCE_DIR) + "/examples/hello.app", bundle, fs::copy_options::recursive);
  std::string config = NROReadFile(bundle + "/config.xml").value_or("");
  config.insert(config.rfind("</widget>"),
                "<feature name='Dgram'><param name='ios-package' value='Dgram' /></feature>");
  std::ofstream(bundle + "/config.xml", std::ios::trunc) << config;

  constexpr size_t kEchoes = 2500;
  auto session = [&](size_t payloadChars) {
    std::string payload(payloadChars, 'a');
    {
      std::ofstream input(dir_ + "/in.txt", std::ios::trunc);
      input << "[\"C\",\"Dgram\",\"create\",[1,false,false,0]]\n";
      for (size_t i = 0; i < kEchoes; ++i) {
        input << "[\"S" << i << "\",\"Dgram\",\"send\",[1,\"" << payload << "\",\"127.0.0.1\",9]]\n";
      }
    }
    return peakOf(bundle);
  };
  auto [small, smallLines] = session(2);
  constexpr size_t kLarge = 20000;
  auto [large, largeLines] = session(kLarge);
  EXPECT_EQ(smallLines, kEchoes + 1);
  EXPECT_EQ(largeLines, kEchoes + 1);
  // Kept, the echoes alone would add their whole size (about 48 MiB here).
  EXPECT_LT(large - small, static_cast<long>(kEchoes * kLarge / 1024 / 4)) << small << " KiB, then " << large;
}
