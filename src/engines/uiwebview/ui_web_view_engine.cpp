#include "engines/uiwebview/ui_web_view_engine.h"

#include <initializer_list>
#include <string_view>

#include "bridge/bridge_host.h"
#include "bridge/command_delegate.h"
#include "platform/ascii.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/url_protocol_registry.h"

namespace {

int indexInList(const std::optional<nlohmann::json>& value, std::initializer_list<std::string_view> names) {
  if (!value || !value->is_string()) return 0;
  const auto& text = value->get_ref<const std::string&>();
  int index = 0;
  for (auto name : names) {
    if (NROASCIIEqualsIgnoringCase(text, name)) return index;
    ++index;
  }
  return 0;
}

}  // namespace

int NROUIWebViewEngine::paginationModeFromSetting(const std::optional<nlohmann::json>& value) {
  return indexInList(value, {"unpaginated", "lefttoright", "toptobottom", "bottomtotop", "righttoleft"});
}

int NROUIWebViewEngine::paginationBreakingModeFromSetting(const std::optional<nlohmann::json>& value) {
  return indexInList(value, {"page", "column"});
}

void NROUIWebViewEngine::initWithFrame(const NRORect& frame) {
  NRO_ASSERT_MAIN_THREAD();
  auto factory = NROWebViewFactory::current();
  if (!factory) NROFatal("NROUIWebViewEngine: no web view backend is installed");
  webView_ = factory->makeLegacyWebView(frame);
  NROLog("Using UIWebView");
}

void NROUIWebViewEngine::pluginInitialize() {
  NRO_ASSERT_MAIN_THREAD();
  if (!webView_) return;
  auto self = std::dynamic_pointer_cast<NROUIWebViewEngine>(shared_from_this());
  navWebViewDelegate_ = std::make_shared<NROUIWebViewNavigationDelegate>(self);
  uiWebViewDelegate_ = std::make_shared<NROUIWebViewDelegate>(navWebViewDelegate_);
  webView_->setNavigationDelegate(uiWebViewDelegate_);
  // Commands arrive by polling only, so the page gets no message handler; scripts are
  // evaluated only while one of the app's file pages is shown.
  NROWebViewSettings viewSettings = webView_->settings();
  viewSettings.appOrigins = {"file://"};
  viewSettings.appPageSchemes = {"nrofile"};
  webView_->applySettings(viewSettings);
  // Nrofile URLs reach the file plug-in, which may start after the first load.
  webView_->setURLSchemeHandler("nrofile", NROURLProtocolRegistry::dispatcher("nrofile"));
  auto host = viewController();
  if (host) webView_->setCustomUserAgent(host->userAgent());
  auto delegate = commandDelegate();
  auto settings = delegate ? delegate->settings() : nullptr;
  updateSettings(settings ? *settings : NROPreferences());
}

void NROUIWebViewEngine::updateSettings(const NROPreferences& prefs) {
  NROUIWebViewSettings s;
  s.scalesPageToFit = prefs.nerovoBoolSettingForKey("EnableViewportScale", false);
  s.allowsInlineMediaPlayback = prefs.nerovoBoolSettingForKey("AllowInlineMediaPlayback", false);
  s.mediaPlaybackRequiresUserAction = prefs.nerovoBoolSettingForKey("MediaPlaybackRequiresUserAction", true);
  s.mediaPlaybackAllowsAirPlay = prefs.nerovoBoolSettingForKey("MediaPlaybackAllowsAirPlay", true);
  s.keyboardDisplayRequiresUserAction = prefs.nerovoBoolSettingForKey("KeyboardDisplayRequiresUserAction", true);
  s.suppressesIncrementalRendering = prefs.nerovoBoolSettingForKey("SuppressesIncrementalRendering", false);
  s.gapBetweenPages = prefs.nerovoFloatSettingForKey("GapBetweenPages", 0);
  s.pageLength = prefs.nerovoFloatSettingForKey("PageLength", 0);
  s.bounces = !prefs.nerovoBoolSettingForKey("DisallowOverscroll", false);
  auto deceleration = prefs.nerovoSettingForKey("UIWebViewDecelerationSpeed");
  s.normalDecelerationRate = !(deceleration && deceleration->is_string() && deceleration->get<std::string>() == "fast");
  s.paginationBreakingMode = paginationBreakingModeFromSetting(prefs.nerovoSettingForKey("PaginationBreakingMode"));
  s.paginationMode = paginationModeFromSetting(prefs.nerovoSettingForKey("PaginationMode"));
  settings_ = s;
  if (!webView_) return;
  NROWebViewSettings viewSettings = webView_->settings();
  viewSettings.allowsInlineMediaPlayback = s.allowsInlineMediaPlayback;
  viewSettings.mediaPlaybackRequiresUserAction = s.mediaPlaybackRequiresUserAction;
  viewSettings.allowsAirPlayForMediaPlayback = s.mediaPlaybackAllowsAirPlay;
  viewSettings.suppressesIncrementalRendering = s.suppressesIncrementalRendering;
  webView_->applySettings(viewSettings);
  // Bouncing is only ever turned off here, as the newer engine does.
  if (!s.bounces) {
    webView_->scrollView()->bounces = false;
    webView_->scrollViewDidChange();
  }
}

void NROUIWebViewEngine::updateWithInfo(const NROEngineInfo& info) {
  NRO_ASSERT_MAIN_THREAD();
  if (!webView_) return;
  if (auto it = info.find(kNROWebViewEngineUIWebViewDelegate); it != info.end()) {
    if (const auto* d = std::any_cast<std::shared_ptr<NROUIWebViewDelegateProtocol>>(&it->second); d && *d) {
      installedDelegate_ = *d;
      uiWebViewDelegate_ = std::make_shared<NROUIWebViewDelegate>(installedDelegate_);
      webView_->setNavigationDelegate(uiWebViewDelegate_);
    }
  }
  if (auto it = info.find(kNROWebViewEngineWebViewPreferences); it != info.end()) {
    if (const auto* prefs = std::any_cast<NROPreferences>(&it->second)) updateSettings(*prefs);
  }
}

void NROUIWebViewEngine::loadRequest(const NROURLRequest& request) {
  NRO_ASSERT_MAIN_THREAD();
  if (webView_) webView_->loadRequest(request);
}

void NROUIWebViewEngine::loadHTMLString(const std::string& html, const std::optional<std::string>& baseURL) {
  NRO_ASSERT_MAIN_THREAD();
  if (webView_) webView_->loadHTMLString(html, baseURL);
}

void NROUIWebViewEngine::evaluateJavaScript(const std::string& script, NROJavaScriptCompletion completion) {
  NRO_ASSERT_MAIN_THREAD();
  if (webView_) {
    webView_->evaluateJavaScript(script, std::move(completion));
  } else if (completion) {
    completion(nullptr, std::string("no web view"));
  }
}

std::string NROUIWebViewEngine::URL() const { return webView_ ? webView_->URL() : std::string(); }
