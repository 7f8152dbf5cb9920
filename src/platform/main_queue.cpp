#include "platform/main_queue.h"

#include <glib.h>

#include <algorithm>
#include <thread>

#include "platform/log.h"

namespace {
std::thread::id gMainThread;
}

struct NRODelayedCall::State {
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  GSource* source = nullptr;  // owned reference, dropped once the call ran or was cancelled
  NROMainQueue::Job job;

  void dropSource() {
    std::lock_guard lock(mutex);
    if (source) {
      g_source_destroy(source);
      g_source_unref(source);
      source = nullptr;
    }
  }
};

void NRODelayedCall::cancel() {
  if (!state_) return;
  state_->cancelled = true;
  state_->dropSource();
}

void NROAssertMainThreadFailed(const char* function) { NROFatal("{} must be called on the main thread", function); }

NROMainQueue& NROMainQueue::main() {
  static NROMainQueue* queue = [] {
    gMainThread = std::this_thread::get_id();
    return new NROMainQueue;  // lives for the process: background threads may post at exit
  }();
  return *queue;
}

bool NROMainQueue::isMainThread() {
  main();
  return std::this_thread::get_id() == gMainThread;
}

// The default context, with the wake-up descriptor that posting threads write to, is made
// here on the main thread before another thread can reach the queue. Made lazily, it would
// reach them only through GLib's own locks, which ThreadSanitizer cannot see.
NROMainQueue::NROMainQueue() { g_main_context_default(); }

GMainContext* NROMainQueue::context() const { return g_main_context_default(); }

void NROMainQueue::post(Job job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  if (scheduled_) return;
  scheduled_ = true;
  source_ = g_idle_source_new();  // the queue keeps a reference, so runPosted can take it back
  g_source_set_priority(source_, G_PRIORITY_DEFAULT);
  g_source_set_callback(source_, &NROMainQueue::dispatch, this, nullptr);
  g_source_attach(source_, context());
}

// Runs the jobs that were queued when this turn began; jobs they post wait for the next
// turn, so a job that re-posts itself cannot starve the rest of the loop.
bool NROMainQueue::runQueuedJobs() {
  size_t n;
  {
    std::lock_guard lock(mutex_);
    n = jobs_.size();
  }
  for (size_t i = 0; i < n; ++i) {
    Job job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) break;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
  std::lock_guard lock(mutex_);
  return !jobs_.empty();
}

int NROMainQueue::dispatch(void* self) {
  auto* q = static_cast<NROMainQueue*>(self);
  if (q->runQueuedJobs()) return G_SOURCE_CONTINUE;
  std::lock_guard lock(q->mutex_);
  if (!q->jobs_.empty()) return G_SOURCE_CONTINUE;
  // A job may have run runPosted, which takes this source back and may attach another.
  if (q->source_ == g_main_current_source()) q->dropSource();
  return G_SOURCE_REMOVE;
}

void NROMainQueue::dropSource() {
  g_source_destroy(source_);
  g_source_unref(source_);
  source_ = nullptr;
  scheduled_ = false;
}

void NROMainQueue::runPosted() {
  NRO_ASSERT_MAIN_THREAD();
  runQueuedJobs();
  // With nothing left, the loop's own turn would find the queue empty: it is not taken.
  std::lock_guard lock(mutex_);
  if (jobs_.empty() && source_) dropSource();
}

size_t NROMainQueue::pendingJobs() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

NRODelayedCall NROMainQueue::postAfter(std::chrono::milliseconds delay, Job job) {
  auto state = std::make_shared<NRODelayedCall::State>();
  state->job = std::move(job);
  GSource* source = g_timeout_source_new(static_cast<guint>(std::max<int64_t>(0, delay.count())));
  // The source keeps the state alive until it fires or is destroyed.
  auto* keep = new std::shared_ptr<NRODelayedCall::State>(state);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto s = *static_cast<std::shared_ptr<NRODelayedCall::State>*>(data);
        if (!s->cancelled.exchange(true)) {
          auto job = std::move(s->job);
          s->dropSource();
          if (job) job();
        }
        return G_SOURCE_REMOVE;
      },
      keep, [](gpointer data) { delete static_cast<std::shared_ptr<NRODelayedCall::State>*>(data); });
  {
    std::lock_guard lock(state->mutex);
    state->source = source;  // our reference
    g_source_attach(source, context());
  }
  return NRODelayedCall(state);
}

void NROMainQueue::run() {
  NRO_ASSERT_MAIN_THREAD();
  GMainLoop* loop = g_main_loop_new(context(), FALSE);
  void* outer = loop_.exchange(loop);
  g_main_loop_run(loop);
  loop_ = outer;
  g_main_loop_unref(loop);
}

void NROMainQueue::quit() {
  if (auto* loop = static_cast<GMainLoop*>(loop_.load())) {
    g_main_loop_quit(loop);
  }
  g_main_context_wakeup(context());
}

bool NROMainQueue::runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  NRO_ASSERT_MAIN_THREAD();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool expired = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(std::max<int64_t>(0, timeout.count())));
  g_source_set_callback(
      timer,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired, nullptr);
  g_source_attach(timer, context());
  // Conditions may be met by other threads, which do not wake the loop: look regularly, but
  // below everything else: a slow condition (a screenshot) that always found this timer due
  // again would otherwise keep GTK's frame clock, which runs below the default priority, from
  // ever ticking.
  GSource* poll = g_timeout_source_new(2);
  g_source_set_priority(poll, G_PRIORITY_LOW);
  g_source_set_callback(
      poll, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(poll, context());
  bool met = condition();
  while (!met && !expired && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(context(), TRUE);
    met = condition();
  }
  g_source_destroy(poll);
  g_source_unref(poll);
  g_source_destroy(timer);
  g_source_unref(timer);
  return met;
}

void NROMainQueue::drain() {
  NRO_ASSERT_MAIN_THREAD();
  while (g_main_context_iteration(context(), FALSE)) {
  }
}
