// The default-priority background queue: a bounded pool of worker threads on which
// background jobs run concurrently, in no promised order. Any thread may post.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class NROBackgroundQueue {
 public:
  using Job = std::function<void()>;

  // The process's queue (max(4, hardware threads) workers), created on first use.
  static NROBackgroundQueue& shared();

  explicit NROBackgroundQueue(unsigned threads);
  ~NROBackgroundQueue();  // waits for the running jobs
  NROBackgroundQueue(const NROBackgroundQueue&) = delete;
  NROBackgroundQueue& operator=(const NROBackgroundQueue&) = delete;

  // Runs the job on a worker. An exception escaping the job is logged and swallowed.
  void post(Job job);
  // Jobs posted and not finished yet.
  size_t activeJobs() const { return active_->load(); }
  unsigned threadCount() const { return threads_; }

 private:
  struct Pool;
  std::unique_ptr<Pool> pool_;
  std::shared_ptr<std::atomic<size_t>> active_;
  unsigned threads_;
};
