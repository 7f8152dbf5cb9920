/*
 * Maps the desktop onto the application interface. Opening URLs goes through GIO, caching and
 * cookies through the shared WebKit context, and run and quit wrap the main queue. attachWindow
 * turns the window's callbacks into lifecycle events, with active_ and iconified_ making each
 * transition be reported once however often GTK repeats an event.
 */
#include "platform/gtk/gtk_application.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include "platform/gtk/gtk_web_context.h"
#include "platform/log.h"
#include "platform/main_queue.h"

void NROGtkApplication::openURL(const std::string& url) {
  NRO_ASSERT_MAIN_THREAD();
  NROGError error;
  // On failure the call fills error, whose message is logged; nothing reaches the caller.
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out()))
    NROLog("Could not open {} in another application: {}", url, error.message("unknown error"));
}

// The settings are not read; only WebKit's browser cache model is chosen.
void NROGtkApplication::setURLCache(const NROURLCacheSettings&) {
  // WebKit keeps its own memory and disk caches per context; the sizes are WebKit's.
  webkit_web_context_set_cache_model(NROGtkWebContext::shared()->context(), WEBKIT_CACHE_MODEL_WEB_BROWSER);
}

void NROGtkApplication::setCookiesAlwaysAccepted() {
  auto* manager = webkit_web_context_get_cookie_manager(NROGtkWebContext::shared()->context());
  webkit_cookie_manager_set_accept_policy(manager, WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS);
}

void NROGtkApplication::removeAllCachedResponses() {
  webkit_web_context_clear_cache(NROGtkWebContext::shared()->context());
}

int NROGtkApplication::run() {
  NROMainQueue::main().run();
  // The status is the one quit() stored before the loop ended, or 0 if quit was never called.
  return exitStatus_;
}

void NROGtkApplication::quit(int status) {
  exitStatus_ = status;
  NROMainQueue::main().quit();
}

void NROGtkApplication::attachWindow(NROGtkWindow& window) {
  window.onFocusIn = [this] {
    // Focus events can repeat; the guard reports each change of state once.
    if (active_) return;
    active_ = true;
    didBecomeActive();
  };
  window.onFocusOut = [this] {
    if (!active_) return;
    active_ = false;
    willResignActive();
  };
  window.onIconifyChanged = [this](bool iconified) {
    if (iconified == iconified_) return;
    iconified_ = iconified;
    if (iconified) {
      // A window iconified while focused resigns active first, so the app is resigned before it
      // enters the background; coming back only enters the foreground, and becoming active waits
      // for the next focus in.
      if (active_) {
        active_ = false;
        willResignActive();
      }
      didEnterBackground();
    } else {
      willEnterForeground();
    }
  };
  window.onCloseRequest = [this] {
    willTerminate();
    // Closing the window ends the run loop with status 0, after willTerminate.
    quit(0);
  };
  window.onLowMemory = [this](GMemoryMonitorWarningLevel) { didReceiveMemoryWarning(); };
  // A desktop window changes size as the user likes: the host lays its views out again for
  // it, as for a device turned to another orientation.
  window.onResize = [this](NROGtkWindowSize size) {
    NRORect bounds{0, 0, static_cast<double>(size.width), static_cast<double>(size.height)};
    // Repeated events with an unchanged size are skipped; a 1280 by 720 window gives bounds {0, 0,
    // 1280, 720}, and only a different size resizes the app's window.
    if (bounds == screenBounds_) return;
    screenBounds_ = bounds;
    auto appDelegate = delegate();
    // If either the delegate or its window is absent, only screenBounds_ changes.
    if (auto appWindow = appDelegate ? appDelegate->window() : nullptr) appWindow->resize(bounds.size());
  };
}
