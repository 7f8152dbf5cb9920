/*
 * Records loads and scripts and answers scripts from the responder before the call returns. Played
 * navigation and load events reach the navigation delegate only while it is still alive.
 */
#include "platform/headless/headless_web_view.h"

#include "platform/main_queue.h"

void NROHeadlessWebView::loadRequest(const NROURLRequest& request) {
  NRO_ASSERT_MAIN_THREAD();
  requests_.push_back(request);
  url_ = request.url;
}

void NROHeadlessWebView::loadHTMLString(const std::string& html, const std::optional<std::string>& baseURL) {
  NRO_ASSERT_MAIN_THREAD();
  html_.push_back(html);
  // Without a base URL the view reports about:blank.
  url_ = baseURL.value_or("about:blank");
}

void NROHeadlessWebView::evaluateJavaScript(const std::string& script, NROJavaScriptCompletion completion) {
  NRO_ASSERT_MAIN_THREAD();
  if (recording_) scripts_.push_back(script);
  // The completion runs before evaluateJavaScript returns, always with no error. With no responder
  // set, the value is an empty string.
  nlohmann::json value = responder_ ? responder_(script) : nlohmann::json("");
  if (completion) completion(value, std::nullopt);
}

std::optional<std::string> NROHeadlessWebView::stringByEvaluatingJavaScript(const std::string& script) {
  NRO_ASSERT_MAIN_THREAD();
  if (recording_) scripts_.push_back(script);
  nlohmann::json value = responder_ ? responder_(script) : nlohmann::json("");
  // An answer that is not a string becomes an empty string, so this never returns nullopt.
  return value.is_string() ? value.get<std::string>() : std::string();
}

std::optional<bool> NROHeadlessWebView::navigate(const NRONavigationAction& action) {
  NRO_ASSERT_MAIN_THREAD();
  auto delegate = navDelegate_.lock();
  if (!delegate) return std::nullopt;
  // Shared: a delegate may keep the callback and decide later.
  auto answer = std::make_shared<std::optional<bool>>();
  delegate->decidePolicy(*this, action, [answer](bool allow) { *answer = allow; });
  return *answer;
}

void NROHeadlessWebView::startLoad(const NROLoadEvent& load) {
  NRO_ASSERT_MAIN_THREAD();
  if (auto delegate = navDelegate_.lock()) delegate->didStartLoad(*this, load);
}

void NROHeadlessWebView::finishLoad(const NROLoadEvent& load) {
  NRO_ASSERT_MAIN_THREAD();
  if (auto delegate = navDelegate_.lock()) delegate->didFinishLoad(*this, load);
}

void NROHeadlessWebView::failLoad(const NROLoadEvent& load, const NROLoadError& error) {
  NRO_ASSERT_MAIN_THREAD();
  if (auto delegate = navDelegate_.lock()) delegate->didFailLoad(*this, load, error);
}

bool NROHeadlessWebView::postMessage(const std::string& name, const nlohmann::json& body) {
  NRO_ASSERT_MAIN_THREAD();
  auto it = handlers_.find(name);
  if (it == handlers_.end()) return false;
  auto handler = it->second;  // the handler may remove itself
  handler(NROScriptMessage{name, body});
  return true;
}

std::shared_ptr<NROWebView> NROHeadlessWebViewFactory::makeWebView(const NRORect& frame) {
  auto view = std::make_shared<NROHeadlessWebView>(frame);
  // The user agent is copied into the responder when the view is made, so setDefaultUserAgent
  // changes only views made later. Every other script is answered with an empty string.
  std::string ua = defaultUserAgent_;
  view->setResponder([ua](const std::string& script) -> nlohmann::json {
    if (script == "navigator.userAgent") return ua;
    return "";
  });
  // Only weak pointers are kept, so entries in madeViews may already have expired.
  made_.push_back(view);
  return view;
}
