/*
 * Runs posted jobs on a Boost.Asio thread pool that the Pool struct hides. A shared atomic counter
 * tracks each job from post until it has finished. The shared instance is never freed. Destroying
 * any other queue joins its pool, which waits for the jobs it still holds.
 */
#include "platform/background_queue.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <exception>
#include <thread>

#include "platform/log.h"

struct NROBackgroundQueue::Pool {
  explicit Pool(unsigned n) : pool(n) {}
  boost::asio::thread_pool pool;
};

NROBackgroundQueue& NROBackgroundQueue::shared() {
  // Never destroyed: a job may still be running when the process exits.
  static auto* queue = new NROBackgroundQueue(std::max(4u, std::thread::hardware_concurrency()));
  return *queue;
}

NROBackgroundQueue::NROBackgroundQueue(unsigned threads)
    : pool_(std::make_unique<Pool>(threads)), active_(std::make_shared<std::atomic<size_t>>(0)), threads_(threads) {}

NROBackgroundQueue::~NROBackgroundQueue() { pool_->pool.join(); }

void NROBackgroundQueue::post(Job job) {
  active_->fetch_add(1);
  // The job holds its own copy of the counter's shared_ptr, so the count it decrements stays alive
  // however long the job lives.
  boost::asio::post(pool_->pool, [job = std::move(job), active = active_]() mutable {
    try {
      job();
    } catch (const std::exception& e) {
      NROLog("Background job failed: {}", e.what());
    } catch (...) {
      NROLog("Background job failed with an unknown exception");
    }
    job = nullptr;  // release what the job captured before it counts as finished
    // The count drops only after the job and its captures are gone, so when activeJobs() is zero
    // every capture has been released.
    active->fetch_sub(1);
  });
}
