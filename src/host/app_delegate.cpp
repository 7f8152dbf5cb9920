/*
 * Implements the application delegate's constructor and callbacks, applying networking defaults to
 * the shared application and routing open-URL requests to the plug-in notification.
 */
#include "host/app_delegate.h"

#include "bridge/plugin.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"

NROAppDelegate::NROAppDelegate() {
  // Without a shared application installed, the constructor applies no defaults.
  if (auto application = NROApplication::shared()) {
    application->setCookiesAlwaysAccepted();
    // 8 MiB of memory cache and 32 MiB of disk cache under "nsurlcache".
    application->setURLCache({8 * 1024 * 1024, 32 * 1024 * 1024, "nsurlcache"});
  }
}

bool NROAppDelegate::didFinishLaunching(NROApplication& application) {
  NRO_ASSERT_MAIN_THREAD();
  window_ = std::make_shared<NROWindow>(application.screenBounds());
  // A controller set earlier through setViewController is kept; a new one is made only if none was
  // set.
  if (!viewController_) viewController_ = NROViewController::make();
  window_->setRootViewController(viewController_);
  window_->makeKeyAndVisible();
  return true;
}

bool NROAppDelegate::openURL(const std::optional<std::string>& url) {
  NRO_ASSERT_MAIN_THREAD();
  if (!url) return false;
  // The post happens before openURL returns; the test relies on the observer having already run.
  NRONotificationCenter::defaultCenter().post(kNROPluginHandleOpenURLNotification, this, *url);
  return true;
}

void NROAppDelegate::applicationDidReceiveMemoryWarning() {
  // Does nothing when no shared application is installed.
  if (auto application = NROApplication::shared()) application->removeAllCachedResponses();
}
