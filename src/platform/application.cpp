/*
 * Implements the platform-independent half of the window and the application. NROWindow tracks
 * whether its root view has loaded and whether it is visible, and turns show, hide and resize into
 * controller calls in a fixed order. NROApplication holds the status bar state. It turns each
 * lifecycle event into a delegate call, a notification on the default centre, or both. The backend
 * supplies the screen and system services.
 */
#include "platform/application.h"

#include "platform/bundle.h"
#include "platform/host_environment.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"

std::shared_ptr<NROApplication> NROApplication::shared() { return NROHostEnvironment::current()->application(); }

void NROWindow::setRootViewController(std::shared_ptr<NROViewControllerEvents> controller) {
  NRO_ASSERT_MAIN_THREAD();
  root_ = std::move(controller);
  // The new controller has not loaded its view. If the window was showing, visible_ is cleared so
  // makeKeyAndVisible runs the load and appearance sequence again for the new controller.
  loaded_ = false;
  if (visible_) {
    visible_ = false;
    makeKeyAndVisible();
  }
}

void NROWindow::loadViewIfNeeded() {
  if (loaded_ || !root_) return;
  // Set before loadView, so a nested call cannot load twice. The bounds keep the frame's size at
  // origin zero; for example, a 640x480 frame loads with (0, 0, 640, 480).
  loaded_ = true;
  root_->loadView({0, 0, frame_.width, frame_.height});
  root_->viewDidLoad();
}

void NROWindow::makeKeyAndVisible() {
  NRO_ASSERT_MAIN_THREAD();
  if (visible_) return;
  // The window is marked visible even with no root controller, so a controller set later is shown
  // at once by setRootViewController.
  visible_ = true;
  auto root = root_;  // the controller may replace itself while it appears
  if (!root) return;
  loadViewIfNeeded();
  root->viewWillAppear(false);
  root->viewWillLayoutSubviews();
  root->viewDidLayoutSubviews();
  root->viewDidAppear(false);
}

void NROWindow::hide() {
  NRO_ASSERT_MAIN_THREAD();
  if (!visible_) return;
  visible_ = false;
  if (auto root = root_) {
    root->viewWillDisappear(false);
    root->viewDidDisappear(false);
  }
}

void NROWindow::resize(const NROSize& size) {
  NRO_ASSERT_MAIN_THREAD();
  frame_.width = size.width;
  frame_.height = size.height;
  // The new frame is kept either way. A controller whose view has not loaded hears nothing and
  // later loads with the new size.
  if (auto root = root_; root && loaded_) {
    root->viewWillTransitionToSize(size);
    root->viewWillLayoutSubviews();
    root->viewDidLayoutSubviews();
  }
}

bool NROApplication::finishLaunching() {
  NRO_ASSERT_MAIN_THREAD();
  // The status bar starts as the application's Info.plist says.
  if (auto bundle = NROBundle::main()) {
    auto hidden = bundle->objectForInfoDictionaryKey("UIStatusBarHidden");
    // Only a boolean value replaces the default of shown.
    if (hidden && hidden->is_boolean()) statusBarHidden_ = hidden->get<bool>();
  }
  // The local copy keeps the delegate alive through the call even if the call replaces it.
  auto delegate = delegate_;
  return delegate ? delegate->didFinishLaunching(*this) : false;
}

int NROApplication::statusBarOrientation() const {
  if (statusBarOrientation_) return *statusBarOrientation_;
  NRORect screen = screenBounds();
  // With no orientation set, 640x480 gives 3, and 480x640 or a square gives 1.
  return screen.width > screen.height ? 3 : 1;
}

void NROApplication::setStatusBarHidden(bool hidden) {
  NRO_ASSERT_MAIN_THREAD();
  if (hidden == statusBarHidden_) return;
  statusBarHidden_ = hidden;
  auto& center = NRONotificationCenter::defaultCenter();
  // Both are posted after the flag is stored, so an observer reading statusBarFrame sees the new
  // frame.
  center.post(kNROApplicationStatusBarHiddenDidChangeNotification, this, hidden);
  center.post(kNROApplicationDidChangeStatusBarFrameNotification, this);
}

NRORect NROApplication::statusBarFrame() const {
  if (statusBarHidden_) return {};
  return {0, 0, screenBounds().width, statusBarHeight_};
}

void NROApplication::setStatusBarHeight(double height) {
  NRO_ASSERT_MAIN_THREAD();
  if (height == statusBarHeight_) return;
  statusBarHeight_ = height;
  NRONotificationCenter::defaultCenter().post(kNROApplicationDidChangeStatusBarFrameNotification, this);
}

void NROApplication::willResignActive() {
  NRO_ASSERT_MAIN_THREAD();
  NRONotificationCenter::defaultCenter().post(kNROApplicationWillResignActiveNotification, this);
}

void NROApplication::didEnterBackground() {
  NRO_ASSERT_MAIN_THREAD();
  NRONotificationCenter::defaultCenter().post(kNROApplicationDidEnterBackgroundNotification, this);
}

void NROApplication::willEnterForeground() {
  NRO_ASSERT_MAIN_THREAD();
  NRONotificationCenter::defaultCenter().post(kNROApplicationWillEnterForegroundNotification, this);
}

void NROApplication::didBecomeActive() {
  NRO_ASSERT_MAIN_THREAD();
  NRONotificationCenter::defaultCenter().post(kNROApplicationDidBecomeActiveNotification, this);
}

void NROApplication::willTerminate() {
  NRO_ASSERT_MAIN_THREAD();
  NRONotificationCenter::defaultCenter().post(kNROApplicationWillTerminateNotification, this);
}

void NROApplication::didReceiveMemoryWarning() {
  NRO_ASSERT_MAIN_THREAD();
  auto delegate = delegate_;
  if (delegate) delegate->applicationDidReceiveMemoryWarning();
  NRONotificationCenter::defaultCenter().post(kNROApplicationDidReceiveMemoryWarningNotification, this);
  // The root controller hears last, after the delegate and the notification observers.
  auto window = delegate ? delegate->window() : nullptr;
  if (auto root = window ? window->rootViewController() : nullptr) root->didReceiveMemoryWarning();
}

bool NROApplication::handleOpenURLRequest(const std::optional<std::string>& url) {
  NRO_ASSERT_MAIN_THREAD();
  auto delegate = delegate_;
  return delegate ? delegate->openURL(url) : false;
}
