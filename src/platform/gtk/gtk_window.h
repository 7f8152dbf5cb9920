// The application's one window: a GtkWindow whose content is a GtkOverlay, the web view
// filling it and overlay widgets (splash screen, spinners) stacked above. It reports the
// application events the desktop gives (focus in and out, iconify, close request, GLib's
// low-memory warning) as plain callbacks, and can write the page to a PNG file. It follows
// its own size while it is neither maximised nor full screen, so that the size the user
// gave it can be kept for the next run.
// Main thread only; the window owns its widgets and signal connections and destroys them
// with itself. A close request only calls onCloseRequest: the owner decides what follows.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/signal_connection.h"

class NROGtkWebView;

// A window's size in pixels.
struct NROGtkWindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const NROGtkWindowSize&) const = default;
};

struct NROGtkWindowOptions {
  // The common case in one go; the rest is set by name.
  NROGtkWindowOptions(int width = 1024, int height = 768, std::string title = {})
      : width(width), height(height), title(std::move(title)) {}

  int width;
  int height;
  std::string title;
  // The smallest size the user can give the window; 0 leaves it to the content.
  int minWidth = 0;
  int minHeight = 0;
  bool resizable = true;
  bool fullscreen = false;
  // The bytes of PNG images of the icon, one per size; one that does not decode is logged
  // and left out.
  std::vector<std::string> iconPNGs;
};

class NROGtkWindow {
 public:
  // Needs NROGtkEnvironment::initialize() first.
  explicit NROGtkWindow(const NROGtkWindowOptions& options);
  ~NROGtkWindow();
  NROGtkWindow(const NROGtkWindow&) = delete;
  NROGtkWindow& operator=(const NROGtkWindow&) = delete;

  // Puts the web view in as the content (replacing any earlier one); the window keeps it.
  void setWebView(std::shared_ptr<NROGtkWebView> webView);
  std::shared_ptr<NROGtkWebView> webView() const { return webView_; }
  // Stacks a widget above the content; the window takes a reference.
  void addOverlay(GtkWidget* widget);
  void removeOverlay(GtkWidget* widget);
  void show();
  void present();

  GtkWindow* gtkWindow() const { return GTK_WINDOW(window_.get()); }
  // The size the window last had while it was shown neither maximised, tiled nor full
  // screen (as gtk_window_get_size gives it, so it can be handed back as a default size);
  // nothing before it was first allocated in such a state.
  std::optional<NROGtkWindowSize> normalSize() const { return normalSize_; }

  // The work area (the monitor less panels and docks) of the display's primary monitor, or
  // of its first one; nothing without a monitor. Needs NROGtkEnvironment::initialize().
  static std::optional<NROGtkWindowSize> primaryWorkArea();
  // The overlay the content and overlay widgets live in.
  GtkOverlay* overlay() const { return GTK_OVERLAY(overlay_); }

  std::function<void()> onFocusIn;
  std::function<void()> onFocusOut;
  std::function<void(bool iconified)> onIconifyChanged;
  std::function<void()> onCloseRequest;
  std::function<void(GMemoryMonitorWarningLevel level)> onLowMemory;
  // The window's size changed (in any state: the content is laid out for what it has).
  std::function<void(NROGtkWindowSize size)> onResize;

  // Writes the visible part of the page to a PNG file; done gets nothing on success, else
  // the error text. Needs a shown window with a web view; done is called once, later.
  void snapshotToPNG(const std::string& path, std::function<void(std::optional<std::string> error)> done);

 private:
  static gboolean onFocusInEvent(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean onFocusOutEvent(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean onWindowStateEvent(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer self);
  static void onLowMemoryWarning(GMemoryMonitor*, GMemoryMonitorWarningLevel, gpointer self);
  static void onSizeAllocate(GtkWidget*, GdkRectangle*, gpointer self);
  void setIcons(const std::vector<std::string>& pngs);

  GObjectPtr<GtkWidget> window_;
  GtkWidget* overlay_ = nullptr;  // owned by window_
  std::shared_ptr<NROGtkWebView> webView_;
  GObjectPtr<GMemoryMonitor> memoryMonitor_;
  std::vector<NROGSignalConnection> connections_;
  std::optional<NROGtkWindowSize> normalSize_;
  std::optional<NROGtkWindowSize> size_;
};
