/*
 * Implements the headless engine. initWithFrame makes the headless view and gives it the
 * process-wide default driver, which then answers every script the view evaluates. Load and script
 * calls check the thread and pass straight to that view. The page-event methods are called from
 * outside, by a test or a driver, and go through the bridge host and the default notification
 * center as a real engine's page events would.
 */
#include "engines/headless/headless_web_view_engine.h"

#include "bridge/bridge_host.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/url.h"

namespace {
// A function-local static, so one default exists before any engine and all share it;
// setDefaultDriver replaces it, and only engines made afterwards copy it in initWithFrame.
NROHeadlessWebViewEngine::Driver& defaultDriver() {
  static NROHeadlessWebViewEngine::Driver driver;
  return driver;
}
}  // namespace

void NROHeadlessWebViewEngine::setDefaultDriver(Driver driver) { defaultDriver() = std::move(driver); }

void NROHeadlessWebViewEngine::initWithFrame(const NRORect& frame) {
  view_ = std::make_shared<NROHeadlessWebView>(frame);
  setDriver(defaultDriver());
}

void NROHeadlessWebViewEngine::setDriver(Driver driver) {
  // An empty driver clears the responder instead of being wrapped, since calling an empty
  // std::function would throw bad_function_call.
  if (!driver) {
    view_->setResponder({});
    return;
  }
  view_->setResponder([driver = std::move(driver)](const std::string& script) { return driver(script); });
}

void NROHeadlessWebViewEngine::loadRequest(const NROURLRequest& request) {
  NRO_ASSERT_MAIN_THREAD();
  view_->loadRequest(request);
}

void NROHeadlessWebViewEngine::loadHTMLString(const std::string& html, const std::optional<std::string>& baseURL) {
  NRO_ASSERT_MAIN_THREAD();
  view_->loadHTMLString(html, baseURL);
}

void NROHeadlessWebViewEngine::evaluateJavaScript(const std::string& script, NROJavaScriptCompletion completion) {
  NRO_ASSERT_MAIN_THREAD();
  view_->evaluateJavaScript(script, std::move(completion));
}

std::string NROHeadlessWebViewEngine::URL() const { return view_ ? view_->URL() : std::string(); }

bool NROHeadlessWebViewEngine::canLoadRequest(const NROURLRequest&) const { return true; }

void NROHeadlessWebViewEngine::updateWithInfo(const NROEngineInfo&) {}

void NROHeadlessWebViewEngine::pageDidStart() {
  NRO_ASSERT_MAIN_THREAD();
  NRONotificationCenter::defaultCenter().post(kNROPluginResetNotification, view_.get(), view_);
}

void NROHeadlessWebViewEngine::pageDidFinish() {
  NRO_ASSERT_MAIN_THREAD();
  NROBridgeHost::pageDidFinishLoad(viewController(), view_);
}

bool NROHeadlessWebViewEngine::decideNavigation(const NROURLRequest& request, NRONavigationType type) {
  NRO_ASSERT_MAIN_THREAD();
  // Any plug-in answer, true or false, decides outright; only when no plug-in answers does the
  // URL's kind decide.
  if (auto decision = NROBridgeHost::pluginsShouldLoadRequest(viewController(), request, type)) return *decision;
  auto url = NROURL::URLWithString(request.url);
  if (url && url->isFileURL()) return true;
  NRONotificationCenter::defaultCenter().post(kNROPluginHandleOpenURLNotification, this, request.url);
  return false;
}
