/*
 * Tests NROCommandQueue against a fake host that maps the service "Rec" to the recording plug-in,
 * whose actions leave journal entries such as "record:1" in the order they ran. A test enqueues
 * batch text and calls executePending(). Where a run may yield to the main loop, the test waits
 * with NROTestRunUntil until the queue drains. BackgroundBlocker holds the background workers so a
 * long batch stays unparsed while later batches are checked. NROLogCapture collects the error
 * lines to assert on.
 */
#include "bridge/command_queue.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>
#include <utility>

#include "bridge/json_util.h"
#include "bridge/testing/fake_host.h"
#include "bridge/testing/recorder_plugin.h"
#include "platform/background_queue.h"
#include "platform/log.h"
#include "platform/testsupport/test_environment.h"

using nlohmann::json;

namespace {

class CommandQueueTest : public ::testing::Test {
 protected:
  // The plug-in's journal and hook are reached through static accessors and outlive each test, so
  // both are cleared before anything runs.
  void SetUp() override {
    NRORecorderPlugin::registerAs("Recorder");
    NRORecorderPlugin::journal().clear();
    NRORecorderPlugin::hook() = nullptr;
    host = NROFakeHost::make({{"Rec", "Recorder"}});
  }
  // A hook may capture locals of the finished test, such as the queue in the nested-run test, so
  // it is dropped before those locals go.
  void TearDown() override { NRORecorderPlugin::hook() = nullptr; }

  // Builds one wire command: command("record", 1) gives ["c1","Rec","record",[1]], and "Rec" is
  // the name the host maps to the recorder.
  static std::string command(const std::string& action, const json& arg, const std::string& id = "c1") {
    return json::array({id, "Rec", action, json::array({arg})}).dump();
  }
  static std::string batch(std::initializer_list<std::string> commands) {
    std::string out = "[";
    // A comma goes before every command but the first, which is known because out still holds only
    // "[", so batch({a, b}) is "[a,b]".
    for (const auto& c : commands) out += (out.size() > 1 ? "," : "") + c;
    return out + "]";
  }
  // A batch of at least `length` UTF-16 units: one "record" command with a long argument.
  static std::string longBatch(const std::string& tag, size_t length) {
    std::string head = "[[\"c\",\"Rec\",\"record\",[\"" + tag;
    std::string tail = "\"]]]";
    // The padding makes the text exactly `length` bytes, which are also UTF-16 units for an ASCII
    // tag. With tag "a" the head is 24 bytes and the tail 4, so longBatch("a", 4096) pads with
    // 4068 x's; `length` must exceed head plus tail.
    return head + std::string(length - head.size() - tail.size(), 'x') + tail;
  }
  std::vector<std::string>& journal() { return NRORecorderPlugin::journal(); }

  NROTestSandbox sandbox;
  std::shared_ptr<NROFakeHost> host;
};

// Holds every worker of the background queue until released.
class BackgroundBlocker {
 public:
  BackgroundBlocker() {
    auto& bg = NROBackgroundQueue::shared();
    for (unsigned i = 0; i < bg.threadCount(); ++i) {
      // Each worker gets one job that counts itself in and sleeps until release(). The constructor
      // returns only once all have counted in, so any background job posted afterwards waits in
      // the queue.
      bg.post([this] {
        std::unique_lock lock(m_);
        ++waiting_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return released_; });
        --waiting_;
        cv_.notify_all();
      });
    }
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return waiting_ == bg.threadCount(); });
  }
  void release() {
    std::lock_guard lock(m_);
    released_ = true;
    cv_.notify_all();
  }
  // Waits for its jobs to leave, since they use this object.
  ~BackgroundBlocker() {
    release();
    std::unique_lock lock(m_);
    cv_.wait(lock, [this] { return waiting_ == 0; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  unsigned waiting_ = 0;
  bool released_ = false;
};

}  // namespace

TEST_F(CommandQueueTest, RunsABatchInOrderAndReportsBadCommandsWithoutStopping) {
  NROLogCapture log(false);
  auto q = host->queue();
  // Between the two good commands come an unknown service, an unknown action, a command with no
  // action, and an item that is not an array; none of them stops the batch.
  q->enqueueCommandBatch(batch({command("record", 1), R"(["c","Nope","record",[]])", command("noSuchAction", 2),
                                R"(["c","Rec"])", R"("not a command")", command("record", 3)}));
  q->executePending();
  // A loaded machine may end the first slice early; the rest follows on the main loop.
  ASSERT_TRUE(NROTestRunUntil([&] { return q->pendingBatches() == 0 && !q->currentlyExecuting(); }));
  EXPECT_EQ(journal(), (std::vector<std::string>{"record:1", "record:3"}));
  EXPECT_TRUE(
      log.contains("ERROR: Plugin 'Nope' not found, or is not a NROPlugin. Check your plugin mapping in config.xml."));
  EXPECT_TRUE(log.contains("ERROR: Method 'noSuchAction:' not defined in Plugin 'Rec'"));
  EXPECT_TRUE(log.contains("ERROR: Classname and/or methodName not found for command."));
  EXPECT_EQ(q->pendingBatches(), 0u);
  EXPECT_FALSE(q->currentlyExecuting());
}

TEST_F(CommandQueueTest, ASlowCommandEndsTheSliceAndTheRestRunLaterInOrder) {
  NROLogCapture log(false);
  // Sleeping 20 ms overruns both the 8 ms slice budget and the 10 ms warning threshold, so the run
  // logs a thread warning and yields after this command.
  NRORecorderPlugin::hook() = [](NRORecorderPlugin&, const NROInvokedUrlCommand&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  auto q = host->queue();
  q->enqueueCommandBatch(batch({command("hook", 1), command("record", 2), command("record", 3)}));
  q->executePending();
  EXPECT_EQ(journal(), std::vector<std::string>{"hook:1"});
  EXPECT_TRUE(log.contains("THREAD WARNING: ['Rec'] took '"));
  EXPECT_TRUE(log.contains("' ms. Plugin should use a background thread."));
  ASSERT_TRUE(NROTestRunUntil([&] { return journal().size() == 3; }));
  EXPECT_EQ(journal(), (std::vector<std::string>{"hook:1", "record:2", "record:3"}));
}

TEST_F(CommandQueueTest, CommandsNestedDeeperThanTheLimitAreRefusedWhereverTheyEnter) {
  // A "record" command of the given depth (its own array is level one, its argument list
  // level two), with a first argument of `padding` characters.
  auto deep = [](size_t depth, size_t padding) {
    // For depth 5 the inner part is "[[[]]]" and the command reads
    // ["c","Rec","record",["x",[[[]]]]]: the command, its argument list and three inner levels
    // make five.
    std::string inner(depth - 2, '[');
    inner += std::string(depth - 2, ']');
    return "[\"c\",\"Rec\",\"record\",[\"" + std::string(padding, 'x') + "\"," + inner + "]]";
  };
  enum class Entry { MovedCommand, CopiedCommand, ShortBatch, LongBatch };
  const std::pair<Entry, const char*> entries[] = {{Entry::MovedCommand, "moved command"},
                                                   {Entry::CopiedCommand, "copied command"},
                                                   {Entry::ShortBatch, "short batch"},
                                                   {Entry::LongBatch, "long batch"}};
  auto q = host->queue();
  for (size_t depth : {size_t{511}, size_t{512}, size_t{513}, size_t{100000}}) {
    for (const auto& [entry, name] : entries) {
      SCOPED_TRACE(fmt::format("{} of depth {}", name, depth));
      journal().clear();
      NROLogCapture log(false);
      std::string text = deep(depth, entry == Entry::LongBatch ? NROCommandQueue::kBackgroundParseLength : 1);
      if (entry == Entry::MovedCommand || entry == Entry::CopiedCommand) {
        json value = json::parse(text);
        auto record = entry == Entry::MovedCommand ? NROInvokedUrlCommand::commandFromJson(std::move(value))
                                                   : NROInvokedUrlCommand::commandFromJson(std::as_const(value));
        if (record) q->execute(*record);
      } else {
        q->enqueueCommandBatch("[" + text + "]");
        q->executePending();
        ASSERT_TRUE(NROTestRunUntil([&] { return q->pendingBatches() == 0; }));
      }
      // Up to the limit the command runs once and nothing is logged. Past it nothing runs and
      // exactly one line says it nested too deep, whichever way the text came in.
      bool allowed = depth <= kNROMaxJSONDepth;
      EXPECT_EQ(journal().size(), allowed ? 1u : 0u);
      EXPECT_EQ(log.count("nested deeper than"), allowed ? 0u : 1u);
    }
  }
}

TEST_F(CommandQueueTest, ALongBatchKeepsItsPlaceWhileParsedInTheBackground) {
  auto q = host->queue();
  BackgroundBlocker blocker;
  // The 5000-unit batch goes to the background, where every worker is held, so the two short
  // batches queued after it must wait rather than run first.
  q->enqueueCommandBatch(longBatch("long", 5000));
  q->enqueueCommandBatch(batch({command("record", 2)}));
  q->enqueueCommandBatch(batch({command("record", 3)}));
  q->executePending();
  // After 20 ms nothing may have run, and all three batches must still count as pending.
  NROTestSpin(std::chrono::milliseconds(20));
  EXPECT_TRUE(journal().empty());
  EXPECT_EQ(q->pendingBatches(), 3u);
  blocker.release();
  ASSERT_TRUE(NROTestRunUntil([&] { return journal().size() == 3; }));
  EXPECT_TRUE(journal()[0].starts_with("record:\"longxxx"));
  EXPECT_EQ(journal()[1], "record:2");
  EXPECT_EQ(journal()[2], "record:3");
}

TEST_F(CommandQueueTest, BackgroundParsingStartsAt4096UTF16Units) {
  struct Case {
    std::string text;
    bool background;
  } cases[] = {
      {longBatch("a", 4095), false},
      {longBatch("b", 4096), true},
      // 4096 bytes but fewer UTF-16 units: "é" is two bytes and one unit.
      {longBatch("\xc3\xa9", 4096), false},
  };
  for (const auto& c : cases) {
    journal().clear();
    BackgroundBlocker blocker;
    host->queue()->enqueueCommandBatch(c.text);
    host->queue()->executePending();
    // An empty journal right after executePending() means the batch went to the background; the
    // byte size is printed on failure.
    EXPECT_EQ(journal().empty(), c.background) << c.text.size();
    blocker.release();
    ASSERT_TRUE(NROTestRunUntil([&] { return journal().size() == 1; }));
  }
}

TEST_F(CommandQueueTest, BatchesThatDoNotParseAreDroppedAndDoNotBlockTheQueue) {
  struct Case {
    std::string text;
  } cases[] = {{"[[\"c\",\"Rec\""},
               {R"({"not":"an array"})"},
               {"\"scalar\""},
               {longBatch("z", 5000) + "]"},
               {"{\"k\":\"" + std::string(5000, 'y') + "\"}"}};
  // The cases are a truncated array, a dictionary, a bare string, a long batch with a stray
  // closing bracket and a long dictionary; the last two are parsed in the background. The good
  // batch behind each must still run.
  for (const auto& c : cases) {
    journal().clear();
    NROLogCapture log(false);
    auto q = host->queue();
    q->enqueueCommandBatch(c.text);
    q->enqueueCommandBatch(batch({command("record", 7)}));
    q->executePending();
    ASSERT_TRUE(NROTestRunUntil([&] { return journal().size() == 1; })) << c.text.substr(0, 40);
    EXPECT_EQ(journal()[0], "record:7");
    EXPECT_EQ(q->pendingBatches(), 0u);
    EXPECT_TRUE(log.contains("NSString JSONObject error: "));
  }
  host->queue()->enqueueCommandBatch("");  // nothing at all
  EXPECT_EQ(host->queue()->pendingBatches(), 0u);
}

// While the first command runs, its hook queues a batch and calls executePending() again. That
// nested call must return at once, and the outer run must reach the new batch after record:2.
TEST_F(CommandQueueTest, NestedRunsReturnAtOnceAndTheOuterRunPicksUpNewWork) {
  auto q = host->queue();
  bool nestedRanNothing = false;
  NRORecorderPlugin::hook() = [&](NRORecorderPlugin&, const NROInvokedUrlCommand&) {
    q->enqueueCommandBatch(batch({command("record", "nested")}));
    size_t before = journal().size();
    q->executePending();
    nestedRanNothing = journal().size() == before;
  };
  q->enqueueCommandBatch(batch({command("hook", 1), command("record", 2)}));
  q->executePending();
  // A loaded machine may end the first slice early; the rest follows on the main loop.
  ASSERT_TRUE(NROTestRunUntil([&] { return q->pendingBatches() == 0 && !q->currentlyExecuting(); }));
  EXPECT_TRUE(nestedRanNothing);
  EXPECT_EQ(journal(), (std::vector<std::string>{"hook:1", "record:2", "record:\"nested\""}));
}

// The fail action is recorded and then throws "boom". The run logs it, goes on to record:2 and
// clears the executing flag on the way out.
TEST_F(CommandQueueTest, AnActionThatThrowsIsLoggedAndTheRunGoesOn) {
  NROLogCapture log(false);
  auto q = host->queue();
  q->enqueueCommandBatch(batch({command("fail", 1), command("record", 2)}));
  q->executePending();
  EXPECT_EQ(journal(), (std::vector<std::string>{"fail:1", "record:2"}));
  EXPECT_TRUE(log.contains("boom"));
  EXPECT_FALSE(q->currentlyExecuting());
}

TEST_F(CommandQueueTest, ExecuteReportsWhetherTheActionRan) {
  NROLogCapture log(false);
  auto q = host->queue();
  EXPECT_TRUE(q->execute(*NROInvokedUrlCommand::commandFromJson(json::parse(command("record", 1)))));
  EXPECT_FALSE(q->execute(*NROInvokedUrlCommand::commandFromJson(json::parse(command("nope", 1)))));
  // After dispose() the same good command returns false, and the log reports that service "Rec" is
  // not found.
  q->dispose();
  EXPECT_FALSE(q->execute(*NROInvokedUrlCommand::commandFromJson(json::parse(command("record", 1)))));
  EXPECT_TRUE(log.contains("ERROR: Plugin 'Rec' not found"));
}

TEST_F(CommandQueueTest, FetchAsksThePageForItsCommands) {
  auto q = host->queue();
  host->view().setResponder([&](const std::string& script) -> json {
    if (script == "nerovo.require('nerovo/exec').nativeFetchMessages()") return batch({command("record", 9)});
    return "";
  });
  q->fetchCommandsFromJs();
  EXPECT_EQ(journal(), std::vector<std::string>{"record:9"});
  host->view().setResponder([](const std::string&) -> json { return 5; });
  q->fetchCommandsFromJs();
  EXPECT_EQ(journal().size(), 1u);
}
