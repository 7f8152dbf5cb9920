// The delegate the older engine's state machine wraps: it carries the polling bridge (a
// navigation to a "gap" URL is refused and makes the command queue fetch the page's
// commands and run them), asks the plug-ins about every other navigation, and turns the
// page's start, finish and failure into the plug-in reset, the page-loaded notification,
// the user-agent lock release and the error page.
//
// The error page is shown only for a real failure of another page: not for a cancelled
// load, not for the failure the state machine reports itself when a navigation replaces
// one still waiting, and never again for a failure of the error page itself, so a broken
// error page cannot reload forever.
//
// Holds the engine weakly. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "engines/uiwebview/ui_web_view_delegate.h"
#include "platform/weak_ptr.h"

class NROUIWebViewEngine;

class NROUIWebViewNavigationDelegate : public NROUIWebViewDelegateProtocol {
 public:
  explicit NROUIWebViewNavigationDelegate(NROWeakPtr<NROUIWebViewEngine> enginePlugin)
      : enginePlugin_(std::move(enginePlugin)) {}

  std::optional<bool> shouldStartLoadWithRequest(NROWebView& view, const NROURLRequest& request,
                                                 NRONavigationType type) override;
  void webViewDidStartLoad(NROWebView& view) override;
  void webViewDidFinishLoad(NROWebView& view) override;
  void didFailLoadWithError(NROWebView& view, const NROLoadError& error) override;

  // Without a plug-in's opinion only file URLs load.
  static bool defaultResourcePolicyForURL(const std::string& url);

 private:
  NROWeakPtr<NROUIWebViewEngine> enginePlugin_;
};
