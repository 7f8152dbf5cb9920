/*
 * Exercises NROCommandDelegateImpl through a fake host whose view records every evaluated script,
 * with a recorder plug-in mapped as "Rec" whose hook and journal let a test act inside a command
 * and see what ran. Most tests ask for scripts, drain the main queue and compare the recorded text
 * exactly, so they pin the callback script shape, the wrapping done by evalJs, the order scripts
 * leave in and how callbacks of one turn are combined. A slow fake engine holds completions to
 * show that only one evaluation is with the page at a time.
 */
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
  // Registration, journal and hook are reset for each test so that a hook or journal entry from
  // one test never leaks into the next; the host maps the service "Rec" to the recorder class.
  void SetUp() override {
    NRORecorderPlugin::registerAs("Recorder");
    NRORecorderPlugin::journal().clear();
    NRORecorderPlugin::hook() = nullptr;
    host = NROFakeHost::make({{"Rec", "Recorder"}});
  }
  // Hooks capture the test's locals by reference, so the hook is cleared before those locals go
  // away.
  void TearDown() override { NRORecorderPlugin::hook() = nullptr; }
  const std::vector<std::string>& scripts() { return host->view().evaluatedScripts(); }

  // Declared before host, so the host is destroyed first.
  NROTestSandbox sandbox;
  std::shared_ptr<NROFakeHost> host;
};

}  // namespace

// Each id is sent with an OK result and the queue drained: a valid id yields exactly one script,
// an invalid one none plus a log line. "INVALID" is the one id dropped with no log line at all;
// 101 characters is one past the limit while 100 passes, and a non-ASCII letter fails the letters
// rule. A missing id (nullopt) is logged as invalid too.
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

// The shape is nativeCallback(id, status, message as JSON, keep flag, 0): OK shows as 1 and ERROR
// as 9, a null result as status 0 with a null message, keepCallback sets the fourth argument to 1,
// quotes in a message are escaped inside a double-quoted JSON string, and a message that is not
// valid UTF-8 is sent as null.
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

namespace {

// The callback scripts inside the evaluated scripts, in order.
std::vector<std::string> callbacksIn(const std::vector<std::string>& evaluated) {
  // Splitting every evaluated script makes the result independent of how callbacks were grouped
  // into evaluations.
  std::vector<std::string> out;
  for (const auto& script : evaluated) {
    for (auto& callback : NROCommandDelegateImpl::callbackScriptsOf(script)) out.push_back(std::move(callback));
  }
  return out;
}

// The exact script for an OK result carrying the integer n with keep flag 0.
std::string callback(const std::string& id, int n) {
  return fmt::format("nerovo.require('nerovo/exec').nativeCallback('{}',1,{},0, 0)", id, n);
}

}  // namespace

TEST_F(CommandDelegateTest, ResultsInsideACommandRunLeaveTogetherWhenTheRunEnds) {
  size_t seenInside = 99;
  // The hook answers each command from inside the plug-in and records how many scripts had reached
  // the view at that moment, which must be none.
  NRORecorderPlugin::hook() = [&](NRORecorderPlugin& p, const NROInvokedUrlCommand& c) {
    p.commandDelegate()->sendPluginResult(NROPluginResult::resultWithStatus(S::OK), c.callbackId());
    seenInside = scripts().size();
  };
  host->queue()->execute(*NROInvokedUrlCommand::commandFromJson(json::parse(R"(["id1","Rec","hook",[]])")));
  // execute() alone is not a queue run: the result waits for the next turn.
  EXPECT_EQ(seenInside, 0u);
  NROMainQueue::main().drain();
  EXPECT_EQ(scripts().size(), 1u);

  // A run of three commands answering at once: one evaluation as the run ends, with the
  // three callbacks in order, ahead of anything asked for later.
  host->view().clearEvaluatedScripts();
  host->queue()->enqueueCommandBatch(R"([["a","Rec","hook",[]],["b","Rec","hook",[]],["c","Rec","hook",[]]])");
  // executePending is a run: the three answers reach the view as one script before it returns,
  // without draining.
  host->queue()->executePending();
  EXPECT_EQ(seenInside, 0u);
  EXPECT_EQ(scripts().size(), 1u) << "evaluated before the run returns";
  // Asked for after the run, so it lands in a second evaluation behind the combined one.
  host->delegate()->evalJs("after()");
  NROMainQueue::main().drain();
  ASSERT_EQ(scripts().size(), 2u);
  std::vector<std::string> three;
  for (const char* id : {"a", "b", "c"})
    three.push_back(fmt::format("nerovo.require('nerovo/exec').nativeCallback('{}',1,null,0, 0)", id));
  EXPECT_EQ(scripts()[0], NROCommandDelegateImpl::combinedCallbackScript(three));
  EXPECT_NE(scripts()[1].find("after()"), std::string::npos);
}

// Fifty results sent from a background job must all arrive and, once combined scripts are split,
// keep the order they were sent in.
TEST_F(CommandDelegateTest, ResultsFromOtherThreadsArriveLaterInSendingOrder) {
  std::atomic<bool> sent{false};
  auto delegate = host->delegate();
  delegate->runInBackground([delegate, &sent] {
    for (int i = 0; i < 50; ++i) delegate->sendPluginResult(NROPluginResult::resultWithStatusAsInt(S::OK, i), "bg");
    sent = true;
  });
  ASSERT_TRUE(NROTestRunUntil([&] { return sent && callbacksIn(scripts()).size() == 50; }));
  auto callbacks = callbacksIn(scripts());
  for (int i = 0; i < 50; ++i) EXPECT_EQ(callbacks[i], callback("bg", i));
}

TEST_F(CommandDelegateTest, CallbacksOfOneTurnShareAnEvaluationAndOtherScriptsKeepTheirPlace) {
  // The cast is needed because setCoalescesCallbacks exists only on the implementation.
  auto delegate = std::dynamic_pointer_cast<NROCommandDelegateImpl>(host->delegate());
  ASSERT_TRUE(delegate);
  auto send = [&](int n) { delegate->sendPluginResult(NROPluginResult::resultWithStatusAsInt(S::OK, n), "t"); };
  const std::string wrappedX =
      "try{nerovo.require('nerovo/exec').nativeEvalAndFetch(function(){x()})}catch(e){console.log('exception "
      "nativeEvalAndFetch : '+e);};";
  // With coalescing on, callbacks 1 and 2 share one combined script, the wrapped x() keeps its
  // place between them and 3, and the lone callback 3 is evaluated as it is, not combined; with it
  // off every script is its own evaluation.
  struct Case {
    const char* name;
    bool coalesce;
    std::vector<std::string> expected;
  } cases[] = {
      {"on",
       true,
       {NROCommandDelegateImpl::combinedCallbackScript({callback("t", 1), callback("t", 2)}), wrappedX,
        callback("t", 3)}},
      {"off", false, {callback("t", 1), callback("t", 2), wrappedX, callback("t", 3)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delegate->setCoalescesCallbacks(c.coalesce);
    host->view().clearEvaluatedScripts();
    send(1);
    send(2);
    delegate->evalJs("x()");
    send(3);
    // Nothing is evaluated until the main queue turns.
    EXPECT_TRUE(scripts().empty());
    NROMainQueue::main().drain();
    EXPECT_EQ(scripts(), c.expected);
  }
  // Restored so the steps below run with the default.
  delegate->setCoalescesCallbacks(true);
  // Tools read the callbacks back out of a combined script.
  std::vector<std::string> parts{callback("t", 1), callback("t", 2), callback("t", 3)};
  EXPECT_EQ(NROCommandDelegateImpl::callbackScriptsOf(NROCommandDelegateImpl::combinedCallbackScript(parts)), parts);
  // A script that is not combined comes back alone and unchanged.
  EXPECT_EQ(NROCommandDelegateImpl::callbackScriptsOf(wrappedX), std::vector<std::string>{wrappedX});

  // A script evaluated at once goes after what was asked for before it.
  host->view().clearEvaluatedScripts();
  send(4);
  // Evaluated at once, now() first sends out the pending callback 4, so both appear without
  // draining.
  delegate->evalJs("now()", false);
  ASSERT_EQ(scripts().size(), 2u);
  EXPECT_EQ(scripts()[0], callback("t", 4));
  EXPECT_NE(scripts()[1].find("now()"), std::string::npos);
}

TEST_F(CommandDelegateTest, TheCommandsQueuedByCoalescedCallbacksAreRunInOrder) {
  // The responder plays the page: for a combined script, recognised by its prefix, it returns one
  // batch joining the commands queued by callbacks 1 and 3.
  host->view().setResponder([](const std::string& script) -> json {
    // What the page would answer: the joined batches of the callbacks that queued commands.
    if (script.rfind("(function(){var nroQ", 0) == 0)
      return R"([["x","Rec","record",["from-1"]],["y","Rec","record",["from-3"]]])";
    return "";
  });
  for (int n = 1; n <= 3; ++n)
    host->delegate()->sendPluginResult(NROPluginResult::resultWithStatusAsInt(S::OK, n), "q");
  NROMainQueue::main().drain();
  EXPECT_EQ(scripts().size(), 1u);
  // The single evaluation's batch is run, its commands in the order the page returned them.
  EXPECT_EQ(NRORecorderPlugin::journal(), (std::vector<std::string>{"record:\"from-1\"", "record:\"from-3\""}));
}

namespace {

// A page that takes its time: it holds each evaluation until the test finishes it.
class SlowPageEngine : public NROFakeEngine {
 public:
  // Records each script and keeps its completion instead of answering, so the evaluation stays
  // open.
  void evaluateJavaScript(const std::string& script, NROJavaScriptCompletion completion) override {
    handed.push_back(script);
    held.push_back(std::move(completion));
  }
  // Ends the oldest evaluation held; dropped: its completion is let go without a call.
  void finishOne(bool dropped = false) {
    // Moved out before erasing, so a dropped completion is destroyed uncalled when this local goes
    // away.
    auto completion = std::move(held.front());
    held.erase(held.begin());
    if (!dropped && completion) completion(json(""), std::nullopt);
  }
  std::vector<std::string> handed;
  std::vector<NROJavaScriptCompletion> held;
};

}  // namespace

TEST_F(CommandDelegateTest, TheNextScriptWaitsUntilThePageHasFinishedTheLast) {
  auto engine = std::make_shared<SlowPageEngine>();
  host->setEngine(engine);
  auto delegate = host->delegate();
  // Coalescing is off so each of the four callbacks is its own evaluation and the hand-offs can be
  // counted one by one.
  delegate->setCoalescesCallbacks(false);
  bool drained = false;
  for (int n = 0; n < 4; ++n) delegate->sendPluginResult(NROPluginResult::resultWithStatusAsInt(S::OK, n), "s");
  delegate->afterScriptsEvaluated([&] { drained = true; });
  NROMainQueue::main().drain();
  // While the first evaluation is held, nothing else reaches the engine.
  ASSERT_EQ(engine->handed.size(), 1u);
  EXPECT_EQ(engine->handed[0], callback("s", 0));

  // Each end lets exactly the next one go, in order; a completion the engine drops
  // unanswered ends its evaluation too.
  engine->finishOne();
  ASSERT_EQ(engine->handed.size(), 2u);
  EXPECT_EQ(engine->handed[1], callback("s", 1));
  engine->finishOne(true);
  ASSERT_EQ(engine->handed.size(), 3u);
  EXPECT_EQ(engine->handed[2], callback("s", 2));

  // Asked for at once, a script does not wait: what was asked before it goes first.
  delegate->evalJs("now()", false);
  // Five handed while s2, s3 and now() are all still held: the immediate path does not wait for
  // the page.
  ASSERT_EQ(engine->handed.size(), 5u);
  EXPECT_EQ(engine->handed[3], callback("s", 3));
  EXPECT_NE(engine->handed[4].find("now()"), std::string::npos);

  NROMainQueue::main().drain();
  // The waiter registered earlier stays pending while evaluations are held.
  EXPECT_FALSE(drained);
  while (!engine->held.empty()) engine->finishOne();
  NROMainQueue::main().drain();
  // Only after every held evaluation has ended and the queue has turned does the waiter run, and
  // no script was added.
  EXPECT_TRUE(drained);
  EXPECT_EQ(engine->handed.size(), 5u);

  // With nothing outstanding the wait ends on the next turn.
  drained = false;
  delegate->afterScriptsEvaluated([&] { drained = true; });
  // Even with nothing outstanding the waiter is not called before the queue turns.
  EXPECT_FALSE(drained);
  NROMainQueue::main().drain();
  EXPECT_TRUE(drained);
  host->setEngine(nullptr);
}

TEST_F(CommandDelegateTest, BackgroundJobsRunConcurrently) {
  std::atomic<int> arrived{0};
  std::atomic<int> finished{0};
  std::atomic<bool> bothSeen{false};
  for (int i = 0; i < 2; ++i) {
    // Each job spins up to five seconds for the other to start; bothSeen shows the background
    // queue ran the two at once rather than one after another.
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
  // With scheduledOnRunLoop false the script is evaluated before the call returns, wrapped in a
  // try/catch around nativeEvalAndFetch.
  host->delegate()->evalJs("doIt()", false);
  ASSERT_EQ(scripts().size(), 1u);
  EXPECT_EQ(scripts()[0],
            "try{nerovo.require('nerovo/exec').nativeEvalAndFetch(function(){doIt()})}catch(e){console.log('exception "
            "nativeEvalAndFetch : '+e);};");
  // The one-argument overload schedules, so nothing new appears until the drain.
  host->delegate()->evalJs("later()");
  EXPECT_EQ(scripts().size(), 1u);
  NROMainQueue::main().drain();
  EXPECT_EQ(scripts().size(), 2u);
}

TEST_F(CommandDelegateTest, CommandsReturnedByAnEvaluationAreRun) {
  host->view().setResponder([](const std::string& script) -> json {
    // Only the callback for "first" returns a batch, and its command is then run through the
    // queue.
    if (script.find("nativeCallback('first'") != std::string::npos) return R"([["x","Rec","record",["queued"]]])";
    return "";
  });
  host->delegate()->sendPluginResult(NROPluginResult::resultWithStatus(S::OK), "first");
  NROMainQueue::main().drain();
  EXPECT_EQ(NRORecorderPlugin::journal(), std::vector<std::string>{"record:\"queued\""});
}

TEST_F(CommandDelegateTest, ResourcePathsAreLookedUpInTheWebFolder) {
  // Files exist at the top of www and in css: lookups are relative to www, a leading slash is
  // ignored, and a bare file name is not searched for in subfolders.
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

// While the host lives, user agent and settings come from it and no URL transformer is set; once
// the last host reference is gone the delegate gives an empty agent, null settings and no plug-in.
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
