/*
 * Drives the clipboard plug-in through a fake host and checks the replies the page would receive.
 * One test walks a history of copies, pastes and clears against the sandbox pasteboard, and one
 * swaps in a pasteboard whose reads are held to show that later actions wait for an earlier paste.
 * The others show that a held read keeps the plug-in alive after the host is gone, and that
 * without any pasteboard a copy still answers its text and a paste answers null.
 */
#include "plugins/clipboard/clipboard.h"

#include <gtest/gtest.h>

#include "bridge/testing/fake_host.h"
#include "bridge/testing/plugin_replies.h"
#include "platform/headless/headless_pasteboard.h"
#include "platform/main_queue.h"
#include "platform/testsupport/test_environment.h"

namespace {
// A pasteboard whose reads answer only when the test says so, to show what runs meanwhile.
class HeldPasteboard : public NROHeadlessPasteboard {
 public:
  // A read is parked here instead of answering, so the test decides when each paste completes.
  void readText(TextCompletion done) override { held.push_back(std::move(done)); }
  void answerFirst() {
    auto done = std::move(held.front());
    held.erase(held.begin());
    // Only a value of text type is delivered. The non-text value that clear stores therefore reads
    // back as null, as a real paste would see it.
    done(type() && isTextType(*type()) ? value() : std::nullopt);
  }
  std::vector<TextCompletion> held;
};

class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override { NROPluginRegistry::shared().registerClass<NROClipboard>("NROClipboard"); }

  void send(const std::string& callbackId, const std::string& action, nlohmann::json args = nlohmann::json::array()) {
    host->queue()->execute(NROInvokedUrlCommand(std::move(args), callbackId, "Clipboard", action));
  }
  NROPluginReply reply(const std::string& callbackId) {
    auto r = NROWaitForPluginReply(host->view(), callbackId);
    // With no reply, a placeholder with id "none" and NO_RESULT is returned, so the equality check
    // fails with a readable value instead of dereferencing an empty optional.
    return r.value_or(NROPluginReply{"none", NROResultStatus::NO_RESULT, nullptr, false});
  }
  static NROPluginReply ok(const std::string& id, nlohmann::json message) {
    return {id, NROResultStatus::OK, std::move(message), false};
  }

  NROTestSandbox sandbox;
  std::shared_ptr<NROFakeHost> host = NROFakeHost::make({{"Clipboard", "NROClipboard"}});
};
}  // namespace

TEST_F(ClipboardTest, CopyPasteAndClearAnswerAsThePageExpects) {
  struct Step {
    const char* action;
    nlohmann::json args;
    NROResultStatus status;
    nlohmann::json message;
  };
  // Five of these steps write to the board: the copies of "abc", "", the accented text and "kept",
  // plus the clear. The refused copies and every paste write nothing, which the writeCount of 5 at
  // the end checks.
  const Step steps[] = {
      {"paste", nlohmann::json::array(), NROResultStatus::OK, nullptr},  // nothing written yet
      {"copy", {"abc"}, NROResultStatus::OK, "abc"},
      {"paste", nlohmann::json::array(), NROResultStatus::OK, "abc"},
      {"copy", {""}, NROResultStatus::OK, ""},
      {"paste", nlohmann::json::array(), NROResultStatus::OK, ""},
      {"copy", {"h\u00e9llo \u2603"}, NROResultStatus::OK, "h\u00e9llo \u2603"},
      {"clear", nlohmann::json::array(), NROResultStatus::OK, true},
      {"paste", nlohmann::json::array(), NROResultStatus::OK, nullptr},
      // Not a text: refused, and the board keeps what it had.
      {"copy", {"kept"}, NROResultStatus::OK, "kept"},
      {"copy", nlohmann::json::array(), NROResultStatus::ERROR, "Expected a string to copy"},
      {"copy", {42}, NROResultStatus::ERROR, "Expected a string to copy"},
      {"copy", {nullptr}, NROResultStatus::ERROR, "Expected a string to copy"},
      {"paste", nlohmann::json::array(), NROResultStatus::OK, "kept"},
  };
  int n = 0;
  for (const auto& s : steps) {
    std::string id = "cb" + std::to_string(++n);
    SCOPED_TRACE(id + " " + s.action);
    send(id, s.action, s.args);
    EXPECT_EQ(reply(id), (NROPluginReply{id, s.status, s.message, false}));
  }
  // The whole history answered once per command.
  EXPECT_EQ(NROPluginReplies(host->view()).size(), std::size(steps));
  // clear stores one value that is no text.
  EXPECT_EQ(sandbox.pasteboard()->writeCount(), 5);
}

TEST_F(ClipboardTest, ActionsTakeEffectInCommandOrder) {
  auto board = std::make_shared<HeldPasteboard>();
  sandbox.environment().setPasteboard(board);
  send("c1", "copy", {"first"});
  send("p1", "paste");
  send("c2", "copy", {"second"});
  send("p2", "paste");
  send("x", "clear");
  // One held read means the first paste has reached the board while the later copy, paste and
  // clear are still queued behind it.
  ASSERT_TRUE(NROTestRunUntil([&] { return board->held.size() == 1; }));
  // The later copy waits for the paste before it: the page reads what it copied first.
  EXPECT_EQ(board->value(), "first");
  // A zero timeout checks that c2 has not answered yet, without waiting.
  EXPECT_FALSE(NROWaitForPluginReply(host->view(), "c2", std::chrono::milliseconds(0)));
  board->answerFirst();
  EXPECT_EQ(reply("p1"), ok("p1", "first"));
  // Answering p1 lets c2 run on a later turn and p2 reach the board, so this wait sees a new held
  // read with "second" written.
  ASSERT_TRUE(NROTestRunUntil([&] { return board->held.size() == 1; }));
  EXPECT_EQ(board->value(), "second");
  board->answerFirst();
  EXPECT_EQ(reply("p2"), ok("p2", "second"));
  EXPECT_EQ(reply("x"), ok("x", true));
  std::vector<std::string> order;
  for (const auto& r : NROPluginReplies(host->view())) order.push_back(r.callbackId);
  EXPECT_EQ(order, (std::vector<std::string>{"c1", "p1", "c2", "p2", "x"}));
}

TEST_F(ClipboardTest, PendingPasteKeepsThePluginUntilItAnswers) {
  auto board = std::make_shared<HeldPasteboard>();
  sandbox.environment().setPasteboard(board);
  board->setString("still here");
  send("p", "paste");
  ASSERT_TRUE(NROTestRunUntil([&] { return board->held.size() == 1; }));
  std::weak_ptr<NROPlugin> plugin = host->getCommandInstance("Clipboard");
  // Dropping the host releases its reference, so only the held read's captured reference can keep
  // the plug-in alive.
  host.reset();
  EXPECT_FALSE(plugin.expired());
  board->answerFirst();
  // The drain is needed because finishing posts the next-step call, which captures the plug-in. It
  // is released only once that posted call has run.
  NROMainQueue::main().drain();
  EXPECT_TRUE(plugin.expired());
}

TEST_F(ClipboardTest, WithoutAPasteboardPasteAnswersNull) {
  // With no pasteboard, copy has nowhere to write and paste has nothing to read.
  sandbox.environment().setPasteboard(nullptr);
  send("c", "copy", {"lost"});
  send("p", "paste");
  // The copy still answers its text, although nothing was stored.
  EXPECT_EQ(reply("c"), ok("c", "lost"));
  EXPECT_EQ(reply("p"), ok("p", nullptr));
}
