// The window of `nerovo run`, made for a desktop. Its size, in the order that wins: the
// command line's --size; the size the window had when the app last quit (kept in the
// container, only for a window the user can resize); the config.xml preferences
// "WindowWidth" and "WindowHeight"; 1024x768. Apart from --size, the size is at least the
// minimum ("WindowMinWidth", "WindowMinHeight") and at most the primary monitor's work
// area. "WindowResizable" (true) and "Fullscreen" (false) set the rest; --size also opens
// a full-screen app in a window. The title is "WindowTitle", else the bundle's
// CFBundleDisplayName, else its CFBundleName, else "Nerovo". The icon is the PNG files of
// config.xml's <icon src="..."/> elements, else those Info.plist names (CFBundleIcons'
// primary icon files, CFBundleIconFiles, CFBundleIconFile; a name without extension stands
// for <name>.png, <name>@2x.png and <name>@3x.png); each is opened beneath the bundle
// folder, and one that is missing, leads out of it or is no PNG is logged and left out.
// A preference value that cannot be read is logged in one line and the default taken.
// Main thread only; owns its window.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/window_size_store.h"
#include "bridge/preferences.h"
#include "platform/bundle.h"
#include "platform/container.h"
#include "platform/gtk/gtk_window.h"

class NROAppWindow {
 public:
  // What decides the window besides the bundle's Info.plist and files.
  struct Sources {
    NROPreferences preferences;            // config.xml's
    std::vector<std::string> configIcons;  // src of each <icon> in config.xml, in order
    std::optional<NROGtkWindowSize> workArea;
    std::optional<NROGtkWindowSize> keptSize;
    std::optional<NROGtkWindowSize> commandLineSize;
  };
  // The window's options; reads the icon files. Any thread.
  static NROGtkWindowOptions resolve(const NROBundle& bundle, const Sources& sources);

  // Reads the bundle's config.xml (aborting on a parse error, as the host would a moment
  // later), the size kept in the container and the work area. Needs
  // NROGtkEnvironment::initialize().
  NROAppWindow(const NROBundle& bundle, const NROContainer& container, std::optional<NROGtkWindowSize> commandLineSize);
  NROAppWindow(const NROAppWindow&) = delete;
  NROAppWindow& operator=(const NROAppWindow&) = delete;

  // The window, not shown yet; made at the first call, so that a start-up can have the page
  // loading (the web process starting) before it spends time on the window.
  NROGtkWindow& window();
  const NROGtkWindowOptions& options() const { return options_; }

  // Keeps the window's last normal size for the next run. Nothing is kept for a run with
  // --size (a one-off size for a test or a screenshot) or a window the user cannot resize;
  // false when the write failed (logged).
  bool rememberSize();

 private:
  NROGtkWindowOptions options_;
  NROWindowSizeStore store_;
  bool keepsSize_ = false;
  std::unique_ptr<NROGtkWindow> window_;
};
