/*
 * A process-wide set of named stopwatches. add records the start time under a lower-cased key.
 * remove takes the item out under the lock, then logs its elapsed time. All access to the items
 * goes through one mutex.
 */
#include "host/timer.h"

#include "bridge/preferences.h"
#include "platform/log.h"

void NROTimerItem::log() const {
  // Elapsed time is printed as fractional milliseconds.
  NROLog("[NROTimer][{}] {:f}ms", name, std::chrono::duration<double, std::milli>(ended - started).count());
}

NROTimer& NROTimer::shared() {
  // Allocated on the heap and never destroyed, so it stays usable during static destruction.
  static auto* timer = new NROTimer;
  return *timer;
}

void NROTimer::add(std::string_view name) {
  std::lock_guard lock(mutex_);
  // Names differ only by case map to one timer; the original spelling is kept for the log line.
  auto key = NROLowercase(name);
  if (items_.count(key)) {
    NROLog("Timer called '{}' already exists.", name);
    return;
  }
  items_[key] = NROTimerItem{std::string(name), std::chrono::steady_clock::now(), {}};
}

void NROTimer::remove(std::string_view name) {
  std::unique_lock lock(mutex_);
  auto it = items_.find(NROLowercase(name));
  if (it == items_.end()) {
    // The lock is released before logging, so NROLog never runs while the mutex is held.
    lock.unlock();
    NROLog("Timer called '{}' does not exist.", name);
    return;
  }
  NROTimerItem item = std::move(it->second);
  items_.erase(it);
  lock.unlock();
  item.ended = std::chrono::steady_clock::now();
  item.log();
}

void NROTimer::removeAll() {
  std::lock_guard lock(mutex_);
  items_.clear();
}

size_t NROTimer::count() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}
