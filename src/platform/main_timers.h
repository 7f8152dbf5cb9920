// Delayed calls on the main queue through one replaceable clock, so that tests drive time
// instead of sleeping: while an NROManualMainTimers lives, calls wait for its advance().
// Main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "platform/main_queue.h"

// Cancels its call when asked (not when dropped). Cancelling twice or after the run is harmless.
class NROTimerHandle {
 public:
  NROTimerHandle() = default;
  void cancel();
  bool valid() const { return cancelled_ != nullptr; }

 private:
  friend class NROMainTimers;
  friend class NROManualMainTimers;
  std::shared_ptr<bool> cancelled_;
  NRODelayedCall call_;
};

class NROMainTimers {
 public:
  // Runs the job on the main queue once the delay has passed (negative counts as zero).
  static NROTimerHandle after(std::chrono::milliseconds delay, std::function<void()> job);
};

// A clock that stands still until advanced. Installs itself for its lifetime; scopes do not
// nest. Jobs run in the order of their due time, then of scheduling.
class NROManualMainTimers {
 public:
  NROManualMainTimers();
  ~NROManualMainTimers();
  NROManualMainTimers(const NROManualMainTimers&) = delete;
  NROManualMainTimers& operator=(const NROManualMainTimers&) = delete;

  // Moves the clock on, running every call that falls due (also calls scheduled meanwhile).
  void advance(std::chrono::milliseconds time);
  std::chrono::milliseconds now() const { return now_; }
  // Calls scheduled and not yet run or cancelled.
  size_t pending() const;

 private:
  friend class NROMainTimers;
  struct Entry {
    std::chrono::milliseconds due;
    uint64_t order;
    std::shared_ptr<bool> cancelled;
    std::function<void()> job;
  };
  std::chrono::milliseconds now_{0};
  uint64_t next_ = 0;
  std::vector<Entry> entries_;
};
