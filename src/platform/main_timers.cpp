/*
 * Sends NROMainTimers::after either to the main queue's delayed calls or, while an
 * NROManualMainTimers is installed in gManual, into that object's entry list, where advance() runs
 * due jobs. Both paths share the handle's cancelled flag: cancel() sets it and the job checks it
 * before running. Manual entries also set it once run, so a later cancel and pending() both ignore
 * them.
 */
#include "platform/main_timers.h"

#include <algorithm>

#include "platform/log.h"

namespace {
NROManualMainTimers* gManual = nullptr;
}

void NROTimerHandle::cancel() {
  // A manual entry has no delayed call, so the flag is its only way to be cancelled. A default
  // handle has neither, so cancel does nothing.
  if (cancelled_) *cancelled_ = true;
  call_.cancel();
}

NROTimerHandle NROMainTimers::after(std::chrono::milliseconds delay, std::function<void()> job) {
  NRO_ASSERT_MAIN_THREAD();
  NROTimerHandle handle;
  handle.cancelled_ = std::make_shared<bool>(false);
  delay = std::max(delay, std::chrono::milliseconds(0));
  if (gManual) {
    gManual->entries_.push_back({gManual->now_ + delay, gManual->next_++, handle.cancelled_, std::move(job)});
    return handle;
  }
  handle.call_ = NROMainQueue::main().postAfter(delay, [cancelled = handle.cancelled_, job = std::move(job)] {
    if (!*cancelled) job();
  });
  return handle;
}

NROManualMainTimers::NROManualMainTimers() {
  NRO_ASSERT_MAIN_THREAD();
  if (gManual) NROFatal("manual main timers do not nest");
  gManual = this;
}

NROManualMainTimers::~NROManualMainTimers() { gManual = nullptr; }

size_t NROManualMainTimers::pending() const {
  return static_cast<size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !*e.cancelled; }));
}

void NROManualMainTimers::advance(std::chrono::milliseconds time) {
  NRO_ASSERT_MAIN_THREAD();
  auto end = now_ + time;
  for (;;) {
    // Searched again on each pass because jobs may add entries. At now 0, advance(100) with
    // entries due 50 and 30 runs 30, then 50, then an entry a job added due at 80.
    auto next = std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
      return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    if (next == entries_.end() || next->due > end) break;
    Entry entry = std::move(*next);
    entries_.erase(next);
    // The clock is moved to the entry's due time before its job runs, so a job that schedules
    // again measures its delay from that time.
    now_ = std::max(now_, entry.due);
    if (!*entry.cancelled) {
      *entry.cancelled = true;
      entry.job();
    }
  }
  now_ = end;
}
