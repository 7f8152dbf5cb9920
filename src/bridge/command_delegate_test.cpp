#include "bridge/command_delegate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "bridge/testing/fake_host.h"
#include "bridge/testing/recorder_plugin.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/testsupport/test_environment.h"

using nlohmann::json;
using S = NROResultStatus;

namespace {

class CommandDelegateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NRORecorderPlugin::registerAs("Recorder");
    NRORecorderPlugin::journal().clear();
    NRORecorderPlugin::hook() = nullptr;
    host = NROFakeHost::make({{"Rec", "Recorder"}});
  }
  void TearDown() override { NRORecorderPlugin::hook() = nullptr; }
  const std::vector<std::string>& scripts() { return host->view().evaluatedScripts(); }

  NROTestSandbox sandbox;
  std::shared_ptr<NROFakeHost> host;
};

}  // namespace

TEST_F(CommandDelegateTest, CallbackIdsAreCheckedBeforeAnythingIsEvaluated) {
  struct Case {
    std::string id;
    bool delivered;
    bool loggedInvalid;
  } cases[] = {
      {"INVALID", false, false},  {std::string(101, 'a'), false, true},
      {"has space", false, true}, {"quote'", false, true},
      {"é", false, true},         {std::string(100, 'z'), true, false},
      {"Aa09._-", true, false},   {"", true, false},
  };
  for (const auto& c : cases) {
    host->view().clearEvaluatedScripts();
    NROLogCapture log(false);
    host->delegate()->sendPluginResult(NROPluginResult::resultWithStatus(S::OK), c.id);
    NROMainQueue::main().drain();
    EXPECT_EQ(scripts().size(), c.delivered ? 1u : 0u) << c.id;
    EXPECT_EQ(log.contains("Invalid callback id received by sendPluginResult"), c.loggedInvalid) << c.id;
    if (!c.delivered && !c.loggedInvalid) {
      EXPECT_TRUE(log.lines().empty());
    }
  }
  NROLogCapture log(false);
  host->delegate()->sendPluginResult(NROPluginResult::resultWithStatus(S::OK), std::nullopt);
  EXPECT_TRUE(log.contains("Invalid callback id received by sendPluginResult"));
}

TEST_F(CommandDelegateTest, CallbackScriptsHaveTheExactShape) {
  auto keep = NROPluginResult::resultWithStatusAsInt(S::OK, 7);
  keep->setKeepCallbackAsBool(true);
  struct Case {
    NROPluginResultPtr result;
    const char* id;
    const char* script;
  } cases[] = {
      {NROPluginResult::resultWithStatus(S::OK), "X", "nerovo.require('nerovo/exec').nativeCallback('X',1,null,0, 0)"},
      {nullptr, "X", "nerovo.require('nerovo/exec').nativeCallback('X',0,null,0, 0)"},
      {NROPluginResult::resultWithStatusAsInt(S::OK, 7), "A.1",
       "nerovo.require('nerovo/exec').nativeCallback('A.1',1,7,0, 0)"},
      {keep, "K", "nerovo.require('nerovo/exec').nativeCallback('K',1,7,1, 0)"},
      {NROPluginResult::resultWithStatus(S::ERROR, "it's \"bad\""), "E",
       R"(nerovo.require('nerovo/exec').nativeCallback('E',9,"it's \"bad\"",0, 0))"},
      {NROPluginResult::resultWithStatus(S::OK, std::string("\xff")), "U",
       "nerovo.require('nerovo/exec').nativeCallback('U',1,null,0, 0)"},
  };
  for (const auto& c : cases) {
    host->view().clearEvaluatedScripts();
    NROLogCapture log(false);
    host->delegate()->sendPluginResult(c.result, std::string(c.id));
    NROMainQueue::main().drain();
    ASSERT_EQ(scripts().size(), 1u) << c.script;
    EXPECT_EQ(scripts()[0], c.script);
  }
}

TEST_F(CommandDelegateTest, ResultsInsideACommandAreEvaluatedBeforeTheActionReturns) {
  size_t seenInside = 99;
  NRORecorderPlugin::hook() = [&](NRORecorderPlugin& p, const NROInvokedUrlCommand& c) {
    p.commandDelegate()->sendPluginResult(NROPluginResult::resultWithStatus(S::OK), c.callbackId());
    seenInside = scripts().size();
  };
  host->queue()->execute(*NROInvokedUrlCommand::commandFromJson(json::parse(R"(["id1","Rec","hook",[]])")));
  // execute() alone is not a queue run: the result waits for the next turn.
  EXPECT_EQ(seenInside, 0u);
  NROMainQueue::main().drain();
  EXPECT_EQ(scripts().size(), 1u);

  host->view().clearEvaluatedScripts();
  host->queue()->enqueueCommandBatch(R"([["id2","Rec","hook",[]]])");
  host->queue()->executePending();
  EXPECT_EQ(seenInside, 1u);
}

TEST_F(CommandDelegateTest, ResultsFromOtherThreadsArriveLaterInSendingOrder) {
  std::atomic<bool> sent{false};
  auto delegate = host->delegate();
  delegate->runInBackground([delegate, &sent] {
    for (int i = 0; i < 50; ++i) delegate->sendPluginResult(NROPluginResult::resultWithStatusAsInt(S::OK, i), "bg");
    sent = true;
  });
  ASSERT_TRUE(NROTestRunUntil([&] { return sent && scripts().size() == 50; }));
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(scripts()[i], fmt::format("nerovo.require('nerovo/exec').nativeCallback('bg',1,{},0, 0)", i));
}

TEST_F(CommandDelegateTest, BackgroundJobsRunConcurrently) {
  std::atomic<int> arrived{0};
  std::atomic<int> finished{0};
  std::atomic<bool> bothSeen{false};
  for (int i = 0; i < 2; ++i) {
    host->delegate()->runInBackground([&] {
      ++arrived;
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (arrived < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      if (arrived == 2) bothSeen = true;
      ++finished;  // the last touch of this frame's variables
    });
  }
  // Both jobs read this frame's variables, so the test ends only after both have left.
  ASSERT_TRUE(NROTestRunUntil([&] { return finished.load() == 2; }));
  EXPECT_TRUE(bothSeen);
}

TEST_F(CommandDelegateTest, EvalJsWrapsTheScript) {
  host->delegate()->evalJs("doIt()", false);
  ASSERT_EQ(scripts().size(), 1u);
  EXPECT_EQ(scripts()[0],
            "try{nerovo.require('nerovo/exec').nativeEvalAndFetch(function(){doIt()})}catch(e){console.log('exception "
            "nativeEvalAndFetch : '+e);};");
  host->delegate()->evalJs("later()");
  EXPECT_EQ(scripts().size(), 1u);
  NROMainQueue::main().drain();
  EXPECT_EQ(scripts().size(), 2u);
}

TEST_F(CommandDelegateTest, CommandsReturnedByAnEvaluationAreRun) {
  host->view().setResponder([](const std::string& script) -> json {
    if (script.find("nativeCallback('first'") != std::string::npos) return R"([["x","Rec","record",["queued"]]])";
    return "";
  });
  host->delegate()->sendPluginResult(NROPluginResult::resultWithStatus(S::OK), "first");
  NROMainQueue::main().drain();
  EXPECT_EQ(NRORecorderPlugin::journal(), std::vector<std::string>{"record:\"queued\""});
}

TEST_F(CommandDelegateTest, ResourcePathsAreLookedUpInTheWebFolder) {
  sandbox.writeBundleFile("www/index.html", "<p>");
  sandbox.writeBundleFile("www/css/app.css", "p{}");
  sandbox.reloadBundle();
  std::string www = sandbox.bundle()->bundlePath() + "/www";
  auto d = host->delegate();
  EXPECT_EQ(d->pathForResource("index.html"), www + "/index.html");
  EXPECT_EQ(d->pathForResource("/index.html"), www + "/index.html");
  EXPECT_EQ(d->pathForResource("css/app.css"), www + "/css/app.css");
  EXPECT_FALSE(d->pathForResource("app.css"));
  EXPECT_FALSE(d->pathForResource("css/none.css"));
}

TEST_F(CommandDelegateTest, SettingsAndUserAgentComeFromTheHostWhileItLives) {
  auto d = host->delegate();
  EXPECT_EQ(d->userAgent(), "FakeAgent");
  EXPECT_EQ(d->settings(), host->settings());
  EXPECT_FALSE(d->urlTransformer());
  host.reset();
  EXPECT_EQ(d->userAgent(), "");
  EXPECT_FALSE(d->settings());
  EXPECT_FALSE(d->getCommandInstance("Rec"));
}
