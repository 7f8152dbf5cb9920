/*
 * Checks that a four-thread queue runs jobs at the same time. Also checks that an exception thrown
 * by one job is logged and the worker goes on to run the next job.
 */
#include "platform/background_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/log.h"

TEST(BackgroundQueue, JobsRunConcurrentlyOnAtLeastFourThreads) {
  EXPECT_GE(NROBackgroundQueue::shared().threadCount(), 4u);
  NROBackgroundQueue q(4);
  std::atomic<int> inside{0};
  std::atomic<int> maxInside{0};
  for (int i = 0; i < 4; ++i) {
    q.post([&] {
      int now = ++inside;
      int m = maxInside;
      // Raises maxInside to this job's count. When compare_exchange_weak fails it reloads m, so
      // the loop ends once a higher value is stored or this store succeeds.
      while (now > m && !maxInside.compare_exchange_weak(m, now)) {
      }
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (maxInside < 4 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      --inside;
    });
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (q.activeJobs() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_EQ(maxInside.load(), 4);
  EXPECT_EQ(q.activeJobs(), 0u);
}

TEST(BackgroundQueue, AnEscapingExceptionIsLoggedAndTheWorkerLives) {
  NROLogCapture log(false);
  std::atomic<bool> after{false};
  {
    NROBackgroundQueue q(1);
    q.post([] { throw std::runtime_error("job failed"); });
    // With one worker this job runs after the throwing job, so after being true shows that the
    // thread survived.
    q.post([&] { after = true; });
  }  // joins
  EXPECT_TRUE(after);
  EXPECT_TRUE(log.contains("Background job failed: job failed"));
}
