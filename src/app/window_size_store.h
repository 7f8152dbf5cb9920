// The window size an app had when it last quit, kept in its container beside the user
// defaults (Library/Preferences/NerovoWindow.plist: "width" and "height" in pixels), so
// that the next `nerovo run` of the same data folder opens the window at that size.
// The page can reach the container, so what is read back is checked like any outside
// value. Any thread; no state beyond the path.
#pragma once

#include <optional>
#include <string>

#include "platform/container.h"
#include "platform/gtk/gtk_window.h"

class NROWindowSizeStore {
 public:
  explicit NROWindowSizeStore(std::string path) : path_(std::move(path)) {}
  // The store of the container (its Library/Preferences folder is made when missing).
  static NROWindowSizeStore inContainer(const NROContainer& container);

  // The kept size; nothing when none is kept. A file that holds no sensible size (not a
  // property list, sizes missing, not whole numbers from 1 to 100000) is logged once and
  // read as none.
  std::optional<NROGtkWindowSize> load() const;
  // Keeps the size (written atomically); false, logged, when the write failed.
  bool save(const NROGtkWindowSize& size) const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
