// The application as the platform runs it: its delegate, its window and root view
// controller, the lifecycle events (focus, background, termination, memory pressure,
// requests to open a URL) and the few process-wide services the host asks of it (opening
// a URL in another application, the shared URL cache and cookie policy).
//
// A backend (headless for tests and `nerovo bridge`, GTK for `nerovo run`) derives from
// NROApplication, implements the services and calls the event methods when its toolkit
// reports the event. The event methods tell the delegate and the root view controller
// and post the matching notification of notification_center.h, so the host and plug-ins
// see one order of events whatever the backend. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/geometry.h"

// What the platform tells a view controller about its view. The window calls these.
class NROViewControllerEvents {
 public:
  virtual ~NROViewControllerEvents() = default;
  // The view was made with these bounds; viewDidLoad follows at once.
  virtual void loadView(const NRORect& bounds) = 0;
  virtual void viewDidLoad() = 0;
  virtual void viewWillAppear(bool animated) = 0;
  virtual void viewDidAppear(bool animated) = 0;
  virtual void viewWillDisappear(bool animated) = 0;
  virtual void viewDidDisappear(bool animated) = 0;
  virtual void viewWillLayoutSubviews() = 0;
  virtual void viewDidLayoutSubviews() = 0;
  virtual void viewWillTransitionToSize(const NROSize& size) = 0;
  virtual void didReceiveMemoryWarning() = 0;
  virtual void viewDidUnload() = 0;
};

// The application's one window. It owns its root view controller and drives its view.
class NROWindow {
 public:
  explicit NROWindow(const NRORect& frame) : frame_(frame) {}

  const NRORect& frame() const { return frame_; }
  void setRootViewController(std::shared_ptr<NROViewControllerEvents> controller);
  std::shared_ptr<NROViewControllerEvents> rootViewController() const { return root_; }

  // Shows the window: the root view loads (once), then will-appear, layout, did-appear.
  void makeKeyAndVisible();
  // Hides it: will-disappear, did-disappear.
  void hide();
  // Resizes it: the size transition, then layout.
  void resize(const NROSize& size);
  bool isVisible() const { return visible_; }

 private:
  void loadViewIfNeeded();
  NRORect frame_;
  std::shared_ptr<NROViewControllerEvents> root_;
  bool loaded_ = false;
  bool visible_ = false;
};

class NROApplication;

// The application's delegate; the application owns it.
class NROApplicationDelegate {
 public:
  virtual ~NROApplicationDelegate() = default;
  // Launch finished: make the window and the host. False: launch failed.
  virtual bool didFinishLaunching(NROApplication& application) = 0;
  // The system asks the application to open a URL (absent URL possible); true when taken.
  virtual bool openURL(const std::optional<std::string>& url) = 0;
  virtual void applicationDidReceiveMemoryWarning() {}
  // Bit (1 << n) for each interface orientation n (1 portrait ... 4 landscape left).
  virtual uint32_t supportedInterfaceOrientationsForWindow() const { return 30; }
  // The window whose root view controller hears memory warnings; may be null.
  virtual std::shared_ptr<NROWindow> window() const = 0;
};

// Capacities and location of the process-wide cache of URL responses.
struct NROURLCacheSettings {
  uint64_t memoryCapacity = 0;
  uint64_t diskCapacity = 0;
  std::string diskPath;  // a name inside the application's cache folder
};

// Posted by the application when its status bar's hidden flag changes; object: the new
// value (bool).
inline constexpr std::string_view kNROApplicationStatusBarHiddenDidChangeNotification =
    "NROApplicationStatusBarHiddenDidChangeNotification";
// Posted when the status bar's frame changes (shown, hidden, another height).
inline constexpr std::string_view kNROApplicationDidChangeStatusBarFrameNotification =
    "NROApplicationDidChangeStatusBarFrameNotification";

enum class NROUserInterfaceIdiom { Unspecified = -1, Phone = 0, Pad = 1 };

class NROApplication {
 public:
  // The current host environment's application; null when it has none.
  static std::shared_ptr<NROApplication> shared();

  virtual ~NROApplication() = default;

  void setDelegate(std::shared_ptr<NROApplicationDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<NROApplicationDelegate> delegate() const { return delegate_; }

  // Events. Each tells the delegate (where it has a method for it) and posts the
  // application notification.
  bool finishLaunching();
  void willResignActive();
  void didEnterBackground();
  void willEnterForeground();
  void didBecomeActive();
  void willTerminate();
  // Tells the delegate, posts the notification, then tells the window's root controller.
  void didReceiveMemoryWarning();
  // A request from the system to open a URL; the delegate's answer.
  bool handleOpenURLRequest(const std::optional<std::string>& url);

  // Services of the backend.
  // Asks the system to open the URL in another application; the outcome is not reported.
  virtual void openURL(const std::string& url) = 0;
  virtual void setURLCache(const NROURLCacheSettings& settings) = 0;
  virtual void setCookiesAlwaysAccepted() = 0;
  virtual void removeAllCachedResponses() = 0;
  // Whether the device runs several applications at once; nothing when it cannot tell.
  virtual std::optional<bool> multitaskingSupported() const = 0;
  virtual NRORect screenBounds() const = 0;

  // The screen and the status bar. The status bar is modelled here, for every backend:
  // the desktop draws it as a strip at the top of the window (see the status bar service).
  virtual double screenScale() const { return 1; }
  virtual NROUserInterfaceIdiom userInterfaceIdiom() const { return NROUserInterfaceIdiom::Unspecified; }
  // 1 portrait, 2 upside down, 3 and 4 the landscapes; 0 unknown (no sensor).
  virtual int deviceOrientation() const { return 0; }
  // The orientation the interface is in: what the screen's shape says (landscape 3 when
  // wider than tall), unless set.
  int statusBarOrientation() const;
  void setStatusBarOrientation(int orientation) { statusBarOrientation_ = orientation; }
  bool isStatusBarHidden() const { return statusBarHidden_; }
  // Posts the hidden-flag and frame notifications when the flag changes.
  void setStatusBarHidden(bool hidden);
  int statusBarStyle() const { return statusBarStyle_; }
  void setStatusBarStyle(int style) { statusBarStyle_ = style; }
  // (0, 0, screen width, height) while shown; the zero rectangle while hidden.
  NRORect statusBarFrame() const;
  // 20 points unless set (40: a double-height bar); posts the frame notification.
  void setStatusBarHeight(double height);
  // Runs the main loop until quit(); returns the exit status.
  virtual int run() = 0;
  virtual void quit(int status) = 0;

 private:
  std::shared_ptr<NROApplicationDelegate> delegate_;
  bool statusBarHidden_ = false;
  int statusBarStyle_ = 0;
  double statusBarHeight_ = 20;
  std::optional<int> statusBarOrientation_;
};
