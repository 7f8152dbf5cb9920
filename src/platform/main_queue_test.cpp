/*
 * Exercises the main queue from the test thread, which becomes the main thread through its first
 * main() call. Covered: order of posted jobs across turns and threads, runPosted's partial drain,
 * delayed calls and their cancellation from any thread, runUntil's time-out, quit from another
 * thread, and the main-thread assertion.
 */
#include "platform/main_queue.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(MainQueue, PostedJobsRunInOrderOnTheMainThreadAtALaterTurn) {
  auto& q = NROMainQueue::main();
  std::vector<int> order;
  q.post([&] {
    order.push_back(1);
    q.post([&] { order.push_back(3); });  // waits for the next turn
  });
  q.post([&] { order.push_back(2); });
  EXPECT_TRUE(order.empty());
  std::thread([&] { q.post([&] { order.push_back(4); }); }).join();
  ASSERT_TRUE(q.runUntil([&] { return order.size() == 4; }, std::chrono::seconds(5)));
  // Job 4 was queued from another thread before the loop's turn began, so it runs in that turn
  // with 1 and 2. Job 3 was posted during the turn and waits.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 4, 3}));
  EXPECT_TRUE(NROMainQueue::isMainThread());
  bool otherIsMain = true;
  std::thread([&] { otherIsMain = NROMainQueue::isMainThread(); }).join();
  EXPECT_FALSE(otherIsMain);
}

TEST(MainQueue, RunPostedRunsWhatIsQueuedNowAndLeavesTheRestToTheLoop) {
  auto& q = NROMainQueue::main();
  std::vector<int> order;
  q.post([&] {
    order.push_back(1);
    q.post([&] { order.push_back(3); });
  });
  std::thread([&] { q.post([&] { order.push_back(2); }); }).join();
  // Runs jobs 1 and 2, both queued before the call (2 from another thread), but not 3, which job 1
  // posts meanwhile.
  q.runPosted();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_TRUE(g_main_context_pending(q.context())) << "job 3 waits for the loop";
  // The loop's own turn runs only what came later, once.
  ASSERT_TRUE(q.runUntil([&] { return order.size() == 3; }, std::chrono::seconds(5)));
  q.drain();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  q.runPosted();  // nothing queued: nothing happens
  EXPECT_EQ(q.pendingJobs(), 0u);

  // When runPosted empties the queue, the loop is not woken for it again.
  q.post([&] { order.push_back(4); });
  q.runPosted();
  EXPECT_EQ(order.back(), 4);
  // runPosted dropped the idle source along with the last job, so the context has nothing pending.
  EXPECT_FALSE(g_main_context_pending(q.context()));
  q.post([&] { order.push_back(5); });  // and later posts still reach the loop
  ASSERT_TRUE(q.runUntil([&] { return order.back() == 5; }, std::chrono::seconds(5)));
}

TEST(MainQueue, DelayedCallsRunAfterTheirDelayUnlessCancelled) {
  auto& q = NROMainQueue::main();
  std::atomic<int> fired{0};
  auto start = std::chrono::steady_clock::now();
  auto kept = q.postAfter(std::chrono::milliseconds(30), [&] { fired += 1; });
  auto cancelled = q.postAfter(std::chrono::milliseconds(10), [&] { fired += 100; });
  NRODelayedCall fromThread;
  // Posted and later cancelled from other threads, checking that both calls work off the main
  // thread.
  std::thread([&] { fromThread = q.postAfter(std::chrono::milliseconds(5), [&] { fired += 1000; }); }).join();
  cancelled.cancel();
  std::thread([&] { fromThread.cancel(); }).join();
  // The counter becomes nonzero when the 30 ms call runs. A value of exactly 1, not 101 or 1001,
  // shows both cancelled calls stayed silent.
  ASSERT_TRUE(q.runUntil([&] { return fired.load() != 0; }, std::chrono::seconds(5)));
  EXPECT_EQ(fired.load(), 1);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  kept.cancel();  // after it ran: harmless
  // Turns the loop for another 30 ms to show the delivered call does not run a second time.
  q.runUntil([] { return false; }, std::chrono::milliseconds(30));
  EXPECT_EQ(fired.load(), 1);
}

TEST(MainQueue, RunUntilGivesUpAfterItsTimeout) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(NROMainQueue::main().runUntil([] { return false; }, std::chrono::milliseconds(20)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST(MainQueue, RunEndsWithQuitFromAnotherThread) {
  auto& q = NROMainQueue::main();
  std::atomic<bool> ranOnMain{false};
  std::thread t([&] {
    q.post([&] {
      ranOnMain = NROMainQueue::isMainThread();
      q.quit();
    });
  });
  // Blocks until the job posted from the other thread runs here and calls quit, which ends this
  // innermost run.
  q.run();
  t.join();
  EXPECT_TRUE(ranOnMain);
}

TEST(MainQueueDeathTest, MainThreadOnlyCallsAbortElsewhere) {
  NROMainQueue::main();
  // main() above fixed the test thread as the main thread, so drain from a new thread must abort
  // with the assertion's text.
  EXPECT_DEATH(std::thread([] { NROMainQueue::main().drain(); }).join(), "must be called on the main thread");
}
