// The application on the desktop: GTK's window events become the application's lifecycle
// events (focus in: active; focus out: resign; iconify: background and back; close:
// terminate and quit), a new window size becomes the screen's size and resizes the
// application's window (its root controller lays out again), GLib's low-memory warning
// becomes a memory warning, URLs for other applications open through GIO's default
// handler, and the shared WebKit context holds the URL cache and the cookie policy. Main
// thread only.
#pragma once

#include <memory>
#include <optional>

#include "platform/application.h"
#include "platform/gtk/gtk_window.h"

class NROGtkApplication : public NROApplication {
 public:
  void openURL(const std::string& url) override;
  void setURLCache(const NROURLCacheSettings& settings) override;
  void setCookiesAlwaysAccepted() override;
  void removeAllCachedResponses() override;
  std::optional<bool> multitaskingSupported() const override { return true; }
  NRORect screenBounds() const override { return screenBounds_; }
  int run() override;
  void quit(int status) override;

  // The size the application's screen (its window) has.
  void setScreenBounds(const NRORect& bounds) { screenBounds_ = bounds; }
  // Relays the window's events to the application events; the window must outlive this
  // application's use of it.
  void attachWindow(NROGtkWindow& window);

 private:
  NRORect screenBounds_{0, 0, 390, 844};
  int exitStatus_ = 0;
  bool active_ = false;
  bool iconified_ = false;
};
