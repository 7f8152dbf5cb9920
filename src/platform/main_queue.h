// The main run loop: the GLib default main context, which GTK also runs. Every command,
// hook, notification and script evaluation of the host runs on the thread that owns it.
// post() and postAfter() may be called from any thread; everything else is main-thread only.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

// Handle of a delayed call. cancel() may be called from any thread, more than once; a
// cancelled call never runs. Dropping the handle does not cancel.
class NRODelayedCall {
 public:
  NRODelayedCall() = default;
  void cancel();
  bool valid() const { return state_ != nullptr; }

  struct State;

 private:
  friend class NROMainQueue;
  explicit NRODelayedCall(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

class NROMainQueue {
 public:
  using Job = std::function<void()>;

  // The process's main queue. The first call fixes the main thread: the calling thread.
  static NROMainQueue& main();
  // True on the main thread.
  static bool isMainThread();

  // Runs the job at a later turn of the loop, after every job posted before it. Any thread.
  void post(Job job);
  // Runs the job once the delay has passed (zero: at a later turn). Any thread.
  NRODelayedCall postAfter(std::chrono::milliseconds delay, Job job);

  // Runs the loop until quit(). Main thread.
  void run();
  // Ends the innermost run(). Any thread.
  void quit();
  // Turns the loop until the condition holds (checked after every event) or the time-out
  // passes; true when the condition held. Main thread; for tests and tools.
  bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);
  // Turns the loop while it has events ready, without blocking. Main thread.
  void drain();
  // Runs now the jobs posted so far (not the ones they post), as their turn would. For a
  // platform callback that ends a turn of its own. Main thread.
  void runPosted();

  // Jobs posted and not yet run. Any thread.
  size_t pendingJobs() const;

  GMainContext* context() const;

 private:
  NROMainQueue();
  static int dispatch(void* self);
  // Runs the jobs queued at the call; true when more have been queued since.
  bool runQueuedJobs();
  // Detaches the dispatch source. With mutex_ held.
  void dropSource();
  std::atomic<void*> loop_{nullptr};
  mutable std::mutex mutex_;
  std::deque<Job> jobs_;
  bool scheduled_ = false;
  GSource* source_ = nullptr;  // the attached dispatch source while scheduled_, with a reference
};

// Aborts with a clear line when called off the main thread.
#define NRO_ASSERT_MAIN_THREAD()                                            \
  do {                                                                      \
    if (!NROMainQueue::isMainThread()) NROAssertMainThreadFailed(__func__); \
  } while (0)

[[noreturn]] void NROAssertMainThreadFailed(const char* function);
