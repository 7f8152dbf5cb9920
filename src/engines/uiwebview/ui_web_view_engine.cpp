#include "engines/uiwebview/ui_web_view_engine.h"

#include <fmt/format.h>

#include <filesystem>
#include <initializer_list>
#include <string_view>

#include "bridge/bridge_host.h"
#include "bridge/command_delegate.h"
#include "platform/ascii.h"
#include "platform/bundle.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/page_runtime_files.h"
#include "platform/url.h"
#include "platform/url_protocol_registry.h"

namespace fs = std::filesystem;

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
  navWebViewDelegate_ = std::make_shared<NROUIWebViewNavigationDelegate>(weakFactory_.weak());
  uiWebViewDelegate_ = std::make_shared<NROUIWebViewDelegate>(navWebViewDelegate_);
  webView_->setNavigationDelegate(uiWebViewDelegate_);
  // Commands arrive by polling only, so the page gets no message handler; scripts are
  // evaluated only while one of the app's own pages is shown. Any file the user can read
  // is a file URL too, and a page the app merely links to must not drive the bridge.
  NROWebViewSettings viewSettings = webView_->settings();
  viewSettings.appOrigins = appFolderURLs();
  viewSettings.appPageSchemes = {"nrofile"};
  webView_->applySettings(viewSettings);
  // Nrofile URLs reach the file plug-in, which may start after the first load.
  webView_->setURLSchemeHandler("nrofile", NROURLProtocolRegistry::dispatcher("nrofile"));
  auto host = viewController();
  if (host) webView_->setCustomUserAgent(host->userAgent());
  if (host) installPageRuntime(host->wwwFolderName());
  auto delegate = commandDelegate();
  auto settings = delegate ? delegate->settings() : nullptr;
  updateSettings(settings ? *settings : NROPreferences());
}

std::vector<std::string> NROUIWebViewEngine::appFolderURLs() const {
  // As the host names the pages it loads: the bundle's own path, lexically normal.
  auto folderURL = [](const fs::path& folder) {
    std::string path = folder.lexically_normal().string();
    while (path.size() > 1 && path.ends_with('/')) path.pop_back();
    return NROURL::fileURLWithPath(path).absoluteString();
  };
  std::vector<std::string> folders;
  if (auto bundle = NROBundle::main()) folders.push_back(folderURL(bundle->bundlePath()));
  // A web content folder named by its own path or URL may lie outside the bundle.
  auto host = viewController();
  std::string www = host ? host->wwwFolderName() : "www";
  if (www.find("://") != std::string::npos) {
    while (www.ends_with('/')) www.pop_back();
    folders.push_back(www);
  } else if (fs::path(www).is_absolute()) {
    folders.push_back(folderURL(www));
  }
  return folders;
}

void NROUIWebViewEngine::installPageRuntime(const std::string& wwwFolderName) {
  auto bundle = NROBundle::main();
  auto runtime = NROPageRuntimeFiles::shared();
  const std::string* nerovo = runtime->find("nerovo.js");
  if (!bundle || !nerovo) return;
  std::filesystem::path www = std::filesystem::path(bundle->bundlePath()) / wwwFolderName;
  std::error_code ec;
  // A bundle that carries its own runtime loads it, and its modules with it, itself.
  if (std::filesystem::exists(www / "nerovo.js", ec)) return;
  // File pages cannot be answered from memory, so the runtime is put into the app's own
  // pages before their scripts run; their <script src="nerovo.js"> then finds nothing and
  // the runtime's guard keeps the first copy either way.
  std::string source = *nerovo + "\n";
  for (const auto& [name, text] : runtime->files()) {
    if (!name.starts_with("plugins/") || std::filesystem::exists(www / name, ec)) continue;
    source += text + "\n";
  }
  // The view loads the canonical path of the page, so the folder is compared in that form.
  std::string folder = nlohmann::json(std::filesystem::weakly_canonical(www, ec).string() + "/").dump();
  webView_->addUserScript({fmt::format("if ((function () {{ try {{ return location.protocol === 'file:' && "
                                       "decodeURI(location.pathname).indexOf({}) === 0; }} catch (e) {{ return false; "
                                       "}} }})()) {{\n{}}}",
                                       folder, source),
                           true, true});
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
  if (info.uiWebViewDelegate) {
    installedDelegate_ = info.uiWebViewDelegate;
    uiWebViewDelegate_ = std::make_shared<NROUIWebViewDelegate>(installedDelegate_);
    webView_->setNavigationDelegate(uiWebViewDelegate_);
  }
  if (info.webViewPreferences) updateSettings(*info.webViewPreferences);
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
