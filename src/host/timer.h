// Named interval timers that log their durations (the host times plug-in start-up).
// Names compare without regard to case. Any thread.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

struct NROTimerItem {
  std::string name;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point ended;
  // Logs "[NROTimer][<name>] <milliseconds>ms".
  void log() const;
};

class NROTimer {
 public:
  static NROTimer& shared();
  static void start(std::string_view name) { shared().add(name); }
  static void stop(std::string_view name) { shared().remove(name); }
  static void clearAll() { shared().removeAll(); }

  void add(std::string_view name);
  void remove(std::string_view name);
  void removeAll();
  size_t count() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, NROTimerItem> items_;
};
