// Watches a folder and everything beneath it (folders made later included) and calls back
// once the changes have stopped for a quiet period: a burst of saves, or an editor's write,
// rename and touch of one save, is one call. Hidden names (".x"), editor backups ("x~") and
// autosaves ("#x#") are not changes of the app. Folders are followed by GIO's file monitors
// (inotify), one per folder; symbolic links are not followed.
//
// Main thread only: events and the callback arrive on the main loop. The watcher owns its
// monitors and stops them, and any pending call, in its destructor. A folder that cannot be
// watched is logged and left out; the rest is still watched.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/main_queue.h"

class NRODirectoryWatcher {
 public:
  NRODirectoryWatcher(const std::string& root, std::chrono::milliseconds quietPeriod, std::function<void()> changed);
  ~NRODirectoryWatcher();
  NRODirectoryWatcher(const NRODirectoryWatcher&) = delete;
  NRODirectoryWatcher& operator=(const NRODirectoryWatcher&) = delete;

  // How many folders are watched.
  size_t watchedFolders() const { return monitors_.size(); }

 private:
  struct MonitorDeleter {
    void operator()(GFileMonitor* monitor) const;
  };
  using Monitor = std::unique_ptr<GFileMonitor, MonitorDeleter>;

  // Watches the folder and the folders beneath it.
  void watchTree(const std::string& folder);
  void watchFolder(const std::string& folder);
  static void onChanged(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer self);

  std::chrono::milliseconds quietPeriod_;
  std::function<void()> changed_;
  std::map<std::string, Monitor> monitors_;
  NRODelayedCall pending_;
};
