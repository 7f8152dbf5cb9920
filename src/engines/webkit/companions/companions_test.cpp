/*
 * Tests three WebKit-engine helpers on a headless view: a message forwarder that holds its target
 * weakly, the UI delegate's alert, confirm and prompt dialogs, and the shared process-pool
 * factory. The dialog tests give a presenter that can answer, drop its completion or answer twice,
 * and expect every page callback to run exactly once. The factory test calls the shared factory
 * from eight threads at once and checks that one factory and one pool result.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engines/webkit/companions/wk_process_pool_factory.h"
#include "engines/webkit/companions/wk_weak_script_message_handler.h"
#include "engines/webkit/companions/wk_web_view_ui_delegate.h"
#include "platform/headless/headless_web_view.h"
#include "platform/host_environment.h"
#include "platform/main_queue.h"

namespace {

struct RecordingTarget : NROWKScriptMessageHandler {
  std::vector<NROScriptMessage> messages;
  void userContentController(const NROScriptMessage& m) override { messages.push_back(m); }
};

TEST(WKWeakScriptMessageHandlerTest, ForwardsWhileTheTargetLivesAndNeverKeepsItAlive) {
  auto view = std::make_shared<NROHeadlessWebView>(NRORect{});
  auto target = std::make_shared<RecordingTarget>();
  // The forwarder holds the target weakly, so destroying the target is enough to cut forwarding
  // off.
  auto forwarder = std::make_shared<NROWKWeakScriptMessageHandler>(target);
  view->addScriptMessageHandler("nerovo", forwarder->messageHandler());
  std::weak_ptr<NROWKWeakScriptMessageHandler> weakForwarder = forwarder;
  // After this reset only the view holds the forwarder, which shows the view keeps it alive.
  forwarder.reset();  // the view keeps the forwarder

  ASSERT_TRUE(view->postMessage("nerovo", nlohmann::json::array({"id", "Svc", "act", nlohmann::json::array()})));
  ASSERT_EQ(target->messages.size(), 1u);
  EXPECT_EQ(target->messages[0].name, "nerovo");
  EXPECT_EQ(target->messages[0].body[1], "Svc");

  std::weak_ptr<RecordingTarget> weakTarget = target;
  target.reset();
  EXPECT_TRUE(weakTarget.expired());
  EXPECT_FALSE(weakForwarder.expired());
  // Once the target is gone, the forwarder reports no handler, yet it still exists.
  EXPECT_EQ(weakForwarder.lock()->scriptMessageHandler(), nullptr);
  // The handler is still registered, so posting succeeds; the message goes nowhere, even with a
  // null body.
  EXPECT_TRUE(view->postMessage("nerovo", nullptr));  // dropped without harm
}

// Answers each alert as the test says, remembering what it was asked to show.
struct ScriptedPresenter : NROAlertPresenter {
  // Drop never calls the completion and AnswerTwice calls it twice, to check that the delegate
  // still answers each dialog once.
  enum class Mode { Answer, Drop, AnswerTwice };
  Mode mode = Mode::Answer;
  NROAlertResult result;
  std::vector<NROAlertRequest> requests;
  void present(const NROAlertRequest& request, std::function<void(const NROAlertResult&)> done) override {
    requests.push_back(request);
    if (mode == Mode::Drop) return;
    done(result);
    if (mode == Mode::AnswerTwice) done(result);
  }
};

TEST(WKWebViewUIDelegateTest, DialogsAnswerOnceWithTheUsersChoice) {
  NROHeadlessWebView view(NRORect{});
  using Mode = ScriptedPresenter::Mode;
  // Button indices as the presenter returns them: 0 is OK, 1 is Cancel, and no index means the
  // dialog was dismissed.
  const std::optional<size_t> OK = 0, Cancel = 1, Dismissed = std::nullopt;
  struct Case {
    const char* name;
    Mode mode;
    std::optional<size_t> button;
    std::string text;
    bool confirmed;                       // what confirm gives
    std::optional<std::string> prompted;  // what prompt (default "abc") gives
  };
  const Case cases[] = {
      {"OK", Mode::Answer, OK, "abc", true, "abc"},
      {"OK after editing", Mode::Answer, OK, "edited", true, "edited"},
      {"OK with an emptied field", Mode::Answer, OK, "", true, ""},
      {"Cancel", Mode::Answer, Cancel, "abc", false, std::nullopt},
      {"dismissed", Mode::Answer, Dismissed, "", false, std::nullopt},
      {"presenter lost the completion", Mode::Drop, OK, "", false, std::nullopt},
      {"presenter answered twice", Mode::AnswerTwice, OK, "abc", true, "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto presenter = std::make_shared<ScriptedPresenter>();
    presenter->mode = c.mode;
    presenter->result = {c.button, c.text};
    NROWKWebViewUIDelegate delegate("Hello App", presenter);

    int alerts = 0, confirms = 0, prompts = 0;
    // Starts opposite to the expected value, so the check proves the callback actually wrote it.
    bool confirmed = !c.confirmed;
    std::optional<std::string> prompted = "unset";
    delegate.runAlert(view, "a", [&] { ++alerts; });
    delegate.runConfirm(view, "c", [&](bool ok) {
      ++confirms;
      confirmed = ok;
    });
    delegate.runPrompt(view, "p", "abc", [&](std::optional<std::string> text) {
      ++prompts;
      prompted = text;
    });
    EXPECT_EQ(alerts, 1);
    EXPECT_EQ(confirms, 1);
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(confirmed, c.confirmed);
    EXPECT_EQ(prompted, c.prompted);

    ASSERT_EQ(presenter->requests.size(), 3u);
    for (const auto& r : presenter->requests) EXPECT_EQ(r.title, "Hello App");
    EXPECT_EQ(presenter->requests[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(presenter->requests[1].buttons, (std::vector<std::string>{"OK", "Cancel"}));
    EXPECT_EQ(presenter->requests[2].buttons, (std::vector<std::string>{"OK", "Cancel"}));
    EXPECT_EQ(presenter->requests[0].message, "a");
    // Confirm has no text field; prompt shows one holding its default, "abc".
    EXPECT_FALSE(presenter->requests[1].textField.has_value());
    EXPECT_EQ(presenter->requests[2].textField, "abc");
  }
}

TEST(WKWebViewUIDelegateTest, WithoutAPresenterEveryDialogStillAnswers) {
  NROHeadlessWebView view(NRORect{});
  NROWKWebViewUIDelegate delegate("T", nullptr);
  int calls = 0;
  delegate.runAlert(view, "a", [&] { ++calls; });
  delegate.runConfirm(view, "c", [&](bool ok) { calls += ok ? 100 : 1; });
  delegate.runPrompt(view, "p", "d", [&](std::optional<std::string> t) { calls += t ? 100 : 1; });
  // A total of 3 means each of the three callbacks ran once with the negative answer, since a
  // positive one would add 100.
  EXPECT_EQ(calls, 3);
}

struct CountingFactory : NROWebViewFactory {
  std::atomic<int> pools{0};
  std::shared_ptr<NROWebView> makeWebView(const NRORect& frame) override {
    return std::make_shared<NROHeadlessWebView>(frame);
  }
  std::shared_ptr<NROWebProcessPool> processPool() override {
    ++pools;
    // The delay keeps the first caller inside pool creation long enough for the other threads to
    // arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // widen the window for a second maker
    return std::make_shared<NROWebProcessPool>();
  }
};

TEST(WKProcessPoolFactoryTest, MadeOnceUnderConcurrentFirstCalls) {
  auto backend = std::make_shared<CountingFactory>();
  // Binds the main queue to this thread before the worker threads start.
  NROMainQueue::main();  // this thread is the main thread
  NROScopedHostEnvironment environment;
  environment->setWebViewFactory(backend);
  std::vector<NROWKProcessPoolFactory*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = &NROWKProcessPoolFactory::sharedFactory(); });
  }
  for (auto& t : threads) t.join();
  for (auto* f : seen) EXPECT_EQ(f, seen[0]);
  // Getting the factory the first time already made the pool, and across eight concurrent calls it
  // was made once.
  EXPECT_EQ(backend->pools.load(), 1);
  auto pool = NROWKProcessPoolFactory::sharedFactory().sharedProcessPool();
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool, seen[0]->sharedProcessPool());
}

}  // namespace
