/*
 * Watches a folder tree with one GIO directory monitor per folder, kept by path in monitors_. It
 * reports changes through changed_ once a quiet period has passed. Folders and events whose names
 * start with ".", end with "~" or are wrapped in "#" are skipped. onChanged starts watching
 * folders that appear and restarts one pending timer on the main queue, so a burst of events gives
 * a single call. The constructor and destructor assert the main thread, and the destructor cancels
 * the timer before it drops the monitors.
 */
#include "platform/directory_watcher.h"

#include <filesystem>
#include <system_error>

#include "platform/glib_ptr.h"
#include "platform/log.h"

namespace fs = std::filesystem;

namespace {

bool ignoredName(const std::string& name) {
  // An empty name is ignored too. For example, ".tmp", "notes~" and "#notes#" are ignored, while
  // "notes" is not.
  if (name.empty()) return true;
  return name.front() == '.' || name.back() == '~' || (name.front() == '#' && name.back() == '#');
}

std::string pathOf(GFile* file) { return file ? NROTakeGString(g_file_get_path(file)) : std::string(); }

}  // namespace

void NRODirectoryWatcher::MonitorDeleter::operator()(GFileMonitor* monitor) const {
  // The handler is disconnected before the monitor is cancelled, so it cannot run afterwards with
  // a pointer to a watcher being destroyed.
  g_signal_handlers_disconnect_matched(monitor, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                       reinterpret_cast<gpointer>(&NRODirectoryWatcher::onChanged), nullptr);
  g_file_monitor_cancel(monitor);
  g_object_unref(monitor);
}

NRODirectoryWatcher::NRODirectoryWatcher(const std::string& root, std::chrono::milliseconds quietPeriod,
                                         std::function<void()> changed)
    : quietPeriod_(quietPeriod), changed_(std::move(changed)) {
  NRO_ASSERT_MAIN_THREAD();
  watchTree(root);
}

NRODirectoryWatcher::~NRODirectoryWatcher() {
  NRO_ASSERT_MAIN_THREAD();
  pending_.cancel();
  monitors_.clear();
}

void NRODirectoryWatcher::watchTree(const std::string& folder) {
  std::error_code error;
  // symlink_status does not follow links, so a root that is a link, or is missing, is not watched.
  if (!fs::is_directory(fs::symlink_status(folder, error))) return;
  watchFolder(folder);
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) {
      if (ignoredName(it->path().filename().string())) {
        // Skips the whole ignored subtree, not just the folder itself.
        it.disable_recursion_pending();
        continue;
      }
      watchFolder(it->path().string());
    }
  }
}

void NRODirectoryWatcher::watchFolder(const std::string& folder) {
  auto file = std::unique_ptr<GFile, decltype(&g_object_unref)>(g_file_new_for_path(folder.c_str()), g_object_unref);
  NROGError error;
  GFileMonitor* monitor = g_file_monitor_directory(file.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, error.out());
  if (!monitor) {
    NROLog("NRODirectoryWatcher: cannot watch {}: {}", folder, error.message("unknown error"));
    return;
  }
  g_signal_connect(monitor, "changed", G_CALLBACK(onChanged), this);
  monitors_[folder] = Monitor(monitor);  // a folder made again replaces its gone monitor
}

void NRODirectoryWatcher::onChanged(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer data) {
  auto* self = static_cast<NRODirectoryWatcher*>(data);
  if (event == G_FILE_MONITOR_EVENT_PRE_UNMOUNT || event == G_FILE_MONITOR_EVENT_UNMOUNTED) return;
  // A rename inside a folder names the new name second.
  std::string path = pathOf(event == G_FILE_MONITOR_EVENT_RENAMED && other ? other : file);
  std::string name = fs::path(path).filename().string();
  if (event == G_FILE_MONITOR_EVENT_RENAMED) {
    std::string before = fs::path(pathOf(file)).filename().string();
    // An editor writing a hidden temporary file and renaming it over the real one saves it.
    if (ignoredName(name) && ignoredName(before)) return;
  } else if (ignoredName(name)) {
    return;
  }
  // watchTree returns at once for anything that is not a folder, so new files cost nothing here.
  if (event == G_FILE_MONITOR_EVENT_CREATED || event == G_FILE_MONITOR_EVENT_MOVED_IN ||
      event == G_FILE_MONITOR_EVENT_RENAMED)
    self->watchTree(path);
  // Each event cancels and reposts the timer, so changed_ runs once, one quiet period after the
  // last event.
  self->pending_.cancel();
  self->pending_ = NROMainQueue::main().postAfter(self->quietPeriod_, [self] { self->changed_(); });
}
