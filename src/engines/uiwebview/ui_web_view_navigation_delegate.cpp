/*
 * Answers the older engine's navigation and load callbacks, which come through its state machine:
 * the load decision, the start, the finish and the failure. Each callback reaches the host through
 * the engine's weak pointer, and when the engine or host is gone it skips the host work instead of
 * failing. A gap URL is checked before the plug-ins are asked, so they never see it. A failure
 * releases the user-agent lock before any early return.
 */
#include "engines/uiwebview/ui_web_view_navigation_delegate.h"

#include <fmt/format.h>

#include "bridge/bridge_host.h"
#include "bridge/command_queue.h"
#include "engines/uiwebview/ui_web_view_engine.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/url.h"

namespace {

// The URL without its query and fragment, so that the error page with any "?error=" is
// recognised as the error page.
std::string withoutQuery(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

}  // namespace

bool NROUIWebViewNavigationDelegate::defaultResourcePolicyForURL(const std::string& url) {
  auto parsed = NROURL::URLWithString(url);
  // A URL that cannot be parsed counts as not a file URL, so it is refused.
  return parsed && parsed->isFileURL();
}

std::optional<bool> NROUIWebViewNavigationDelegate::shouldStartLoadWithRequest(NROWebView&,
                                                                               const NROURLRequest& request,
                                                                               NRONavigationType type) {
  NRO_ASSERT_MAIN_THREAD();
  auto* engine = enginePlugin_.get();
  auto host = engine ? engine->viewController() : nullptr;
  auto parsed = NROURL::URLWithString(request.url);
  if (parsed && parsed->scheme() == "gap") {
    if (auto queue = host ? host->commandQueue() : nullptr) {
      queue->fetchCommandsFromJs();
      queue->executePending();
    }
    // A gap URL is refused even when there is no host or queue, so it never loads.
    return false;
  }
  // Any plug-in decision is returned as it stands, and the navigation is not announced.
  if (auto decision = NROBridgeHost::pluginsShouldLoadRequest(host, request, type)) return *decision;
  if (defaultResourcePolicyForURL(request.url)) return true;
  // The navigation is announced with the engine as sender and the URL as object.
  NRONotificationCenter::defaultCenter().post(kNROPluginHandleOpenURLNotification, engine, request.url);
  return false;
}

void NROUIWebViewNavigationDelegate::webViewDidStartLoad(NROWebView&) {
  NRO_ASSERT_MAIN_THREAD();
  NROLog("Resetting plugins due to page load.");
  auto* engine = enginePlugin_.get();
  auto host = engine ? engine->viewController() : nullptr;
  // The request id is reset before plug-ins hear of the reset.
  if (auto queue = host ? host->commandQueue() : nullptr) queue->resetRequestId();
  auto webView = engine ? engine->engineWebView() : nullptr;
  NRONotificationCenter::defaultCenter().post(kNROPluginResetNotification, webView.get(), webView);
}

void NROUIWebViewNavigationDelegate::webViewDidFinishLoad(NROWebView& view) {
  NRO_ASSERT_MAIN_THREAD();
  NROLog("Finished load of: {}", view.URL());
  auto* engine = enginePlugin_.get();
  // The desktop has no network activity indicator to hide.
  NROBridgeHost::pageDidFinishLoad(engine ? engine->viewController() : nullptr,
                                   engine ? engine->engineWebView() : nullptr);
}

void NROUIWebViewNavigationDelegate::didFailLoadWithError(NROWebView& view, const NROLoadError& error) {
  NRO_ASSERT_MAIN_THREAD();
  auto* engine = enginePlugin_.get();
  auto host = engine ? engine->viewController() : nullptr;
  if (host) host->releaseUserAgentLock();
  std::string message = fmt::format("Failed to load webpage with error: {}", error.localizedDescription);
  NROLog("{}", message);
  auto errorURL = host ? host->errorURL() : std::nullopt;
  auto webView = engine ? engine->engineWebView() : nullptr;
  if (!errorURL || !webView) return;
  // A cancelled load was replaced by another one, which brings its own page.
  if (error.code == kNROLoadCancelledErrorCode) return;
  if (error.domain == NROUIWebViewDelegate::kErrorDomain && error.code == NROUIWebViewDelegate::kNavigationReplacedCode)
    return;
  // An error with no failing URL is blamed on the view's current URL.
  std::string failing = error.failingURL.empty() ? view.URL() : error.failingURL;
  if (withoutQuery(failing) == withoutQuery(errorURL->absoluteString())) return;
  // A relative "?error=" reference keeps the error page's path and replaces only its query.
  auto target = errorURL->resolve("?error=" + NROURL::percentEscape(message));
  if (!target) return;
  NROLog("{}", target->absoluteString());
  webView->loadRequest(NROURLRequest{target->absoluteString()});
}
