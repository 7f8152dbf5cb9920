// The framework's application delegate: process-wide networking defaults (cookies always
// accepted; a URL cache of 8 MiB in memory and 32 MiB on disk in "nsurlcache"), the
// window with the host view controller as its root, and requests from the system to open
// a URL, which become the open-URL notification for plug-ins. Create it after the
// platform's NROApplication is installed. Main thread only.
#pragma once

#include <memory>

#include "host/view_controller.h"
#include "platform/application.h"

class NROAppDelegate : public NROApplicationDelegate {
 public:
  // Applies the networking defaults to the shared application.
  NROAppDelegate();

  // Makes the window with the screen's bounds, a plain NROViewController unless one was
  // set, installs it as root and shows the window (which loads the host's view).
  bool didFinishLaunching(NROApplication& application) override;
  // Posts the open-URL notification with the URL text; false (and nothing posted)
  // without a URL.
  bool openURL(const std::optional<std::string>& url) override;
  // Empties the shared URL cache.
  void applicationDidReceiveMemoryWarning() override;
  // All four orientations; the host answers its own.
  uint32_t supportedInterfaceOrientationsForWindow() const override { return 30; }

  std::shared_ptr<NROWindow> window() const override { return window_; }
  std::shared_ptr<NROViewController> viewController() const { return viewController_; }
  void setViewController(std::shared_ptr<NROViewController> controller) { viewController_ = std::move(controller); }

 private:
  std::shared_ptr<NROWindow> window_;
  std::shared_ptr<NROViewController> viewController_;
};
