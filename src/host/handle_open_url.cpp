/*
 * Delivers URLs from the open-URL notification to the page's handleOpenURL. Two observers share
 * the state: the URL that is waiting and whether the page has loaded. Before the first page load
 * each new URL replaces the one that is waiting; the load notification delivers it. After the
 * load, URLs go out at once. Delivery is a script evaluated through the web view engine.
 */
#include "host/handle_open_url.h"

#include <fmt/format.h>

#include "bridge/web_view_engine.h"
#include "platform/url.h"

namespace {
// Accepts only a std::string or an NROURL. Any other object gives nullopt, which also drops a URL
// that was waiting.
std::optional<std::string> urlText(const std::any& object) {
  if (const auto* text = std::any_cast<std::string>(&object)) return *text;
  if (const auto* url = std::any_cast<NROURL>(&object)) return url->absoluteString();
  return std::nullopt;
}

// The search resumes after the inserted text, so a replacement is never scanned again.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}
}  // namespace

// Both callbacks are bound through the weak factory. The tokens are kept for the plug-in's
// lifetime.
void NROHandleOpenURL::pluginInitialize() {
  auto& center = NRONotificationCenter::defaultCenter();
  observers_.push_back(center.addObserver(kNROPluginHandleOpenURLNotification,
                                          weakFactory_.bind(&NROHandleOpenURL::applicationLaunchedWithUrl)));
  observers_.push_back(
      center.addObserver(kNROPageDidLoadNotification, weakFactory_.bind(&NROHandleOpenURL::applicationPageDidLoad)));
}

void NROHandleOpenURL::applicationLaunchedWithUrl(const NRONotification& notification) {
  url_ = urlText(notification.object);
  if (pageLoaded_ && url_) {
    processOpenUrl(*url_, true);
    url_.reset();
  }
}

// The flag is set before delivering, so every later URL takes the immediate path in
// applicationLaunchedWithUrl. Later load notifications find nothing waiting.
void NROHandleOpenURL::applicationPageDidLoad(const NRONotification&) {
  pageLoaded_ = true;
  if (url_) {
    processOpenUrl(*url_, true);
    url_.reset();
  }
}

std::string NROHandleOpenURL::scriptForURL(const std::string& url) {
  std::string literal = nlohmann::json(url).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // JSON allows these two line separators inside strings; older JavaScript does not.
  replaceAll(literal, "\xE2\x80\xA8", "\\u2028");
  replaceAll(literal, "\xE2\x80\xA9", "\\u2029");
  // The doubled braces are literal braces in fmt. The call runs when the deviceready event fires,
  // and only if the page defines the function.
  return fmt::format(
      "document.addEventListener('deviceready',function(){{if (typeof handleOpenURL === 'function') {{ "
      "handleOpenURL({});}}}});",
      literal);
}

void NROHandleOpenURL::processOpenUrl(const std::string& url, bool pageLoaded) {
  if (!pageLoaded) return;
  // Without an engine the URL is dropped. The empty callback means the script's result is not
  // used.
  if (auto engine = webViewEngine()) engine->evaluateJavaScript(scriptForURL(url), {});
}
