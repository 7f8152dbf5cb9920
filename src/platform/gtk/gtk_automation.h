// Lets WebKit's WebDriver service (WebKitWebDriver) drive the app's own view: automation is
// allowed on the view's web context, and each automation session's request for a browsing
// context is answered with that view instead of a new window. Views must be made with
// NROGtkDeveloperOptions::automation on (WebKit drives only views made for it), which
// `nerovo run --automation` sets. WebKit allows automation on one context of a process.
//
// Main thread only. The view is held weakly: once it is gone a session gets no view.
#pragma once

#include <webkit2/webkit2.h>

class NROGtkAutomation {
 public:
  // Makes the view the one sessions drive, and allows automation on its context.
  static void attach(WebKitWebView* view);
};
