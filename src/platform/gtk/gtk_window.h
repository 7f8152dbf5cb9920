// The application's one window: a GtkWindow whose content is a GtkOverlay, the web view
// filling it and overlay widgets (splash screen, spinners) stacked above. It reports the
// application events the desktop gives (focus in and out, iconify, close request, GLib's
// low-memory warning) as plain callbacks, and can write the page to a PNG file.
// Main thread only; the window owns its widgets and signal connections and destroys them
// with itself. A close request only calls onCloseRequest: the owner decides what follows.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/signal_connection.h"

class NROGtkWebView;

struct NROGtkWindowOptions {
  int width = 390;
  int height = 844;
  std::string title;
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
  // The overlay the content and overlay widgets live in.
  GtkOverlay* overlay() const { return GTK_OVERLAY(overlay_); }

  std::function<void()> onFocusIn;
  std::function<void()> onFocusOut;
  std::function<void(bool iconified)> onIconifyChanged;
  std::function<void()> onCloseRequest;
  std::function<void(GMemoryMonitorWarningLevel level)> onLowMemory;

  // Writes the visible part of the page to a PNG file; done gets nothing on success, else
  // the error text. Needs a shown window with a web view; done is called once, later.
  void snapshotToPNG(const std::string& path, std::function<void(std::optional<std::string> error)> done);

 private:
  static gboolean onFocusInEvent(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean onFocusOutEvent(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean onWindowStateEvent(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer self);
  static void onLowMemoryWarning(GMemoryMonitor*, GMemoryMonitorWarningLevel, gpointer self);

  GObjectPtr<GtkWidget> window_;
  GtkWidget* overlay_ = nullptr;  // owned by window_
  std::shared_ptr<NROGtkWebView> webView_;
  GObjectPtr<GMemoryMonitor> memoryMonitor_;
  std::vector<NROGSignalConnection> connections_;
};
