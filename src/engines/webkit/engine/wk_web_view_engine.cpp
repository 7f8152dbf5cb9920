#include "engines/webkit/engine/wk_web_view_engine.h"

#include <fmt/format.h>
#include <boost/url/parse.hpp>

#include <filesystem>
#include <utility>

#include "bridge/bridge_host.h"
#include "bridge/command_delegate.h"
#include "bridge/command_queue.h"
#include "bridge/plugin_registry.h"
#include "engines/webkit/companions/wk_process_pool_factory.h"
#include "engines/webkit/companions/wk_weak_script_message_handler.h"
#include "engines/webkit/companions/wk_web_view_ui_delegate.h"
#include "engines/webkit/credential_generator.h"
#include "engines/webkit/local_content_server.h"
#include "engines/webkit/server_base_path.h"
#include "engines/webkit/vlx_asset_handler.h"
#include "platform/application.h"
#include "platform/ascii.h"
#include "platform/bundle.h"
#include "platform/log.h"
#include "platform/page_runtime_files.h"
#include "platform/read_file.h"
#include "platform/url.h"
#include "platform/url_protocol_registry.h"

using nlohmann::json;

namespace {

// At most one pending keyboard reset, process-wide.
NRODelayedCall& keyboardTimerSlot() {
  // A function-local static, so every engine shares this one slot; a hide in one engine cancels a
  // reset that another engine scheduled.
  static NRODelayedCall slot;
  return slot;
}
// Set when keyboardWillHide schedules a reset, and cleared when the reset runs or keyboardWillShow
// cancels it; keyboardTimerPending reports it.
bool& keyboardTimerArmed() {
  static bool armed = false;
  return armed;
}

void replaceAll(std::string& text, std::string_view from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains from is not
  // replaced again: from "a" and to "aa" on "a" gives "aa" and stops.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

NROWKWebViewEngine::NROWKWebViewEngine() = default;
NROWKWebViewEngine::~NROWKWebViewEngine() = default;

// Before pluginInitialize has made serverBasePath_, this answers a static empty string, so the
// returned reference stays valid either way.
const std::string& NROWKWebViewEngine::basePath() const {
  static const std::string none;
  return serverBasePath_ ? serverBasePath_->basePath() : none;
}

void NROWKWebViewEngine::pluginInitialize() {
  NRO_ASSERT_MAIN_THREAD();
  auto delegate = commandDelegate();
  auto settingsPtr = delegate ? delegate->settings() : nullptr;
  // Copies the delegate's preferences, or starts from empty ones when there is no delegate or no
  // settings, so every lookup below falls back to its default.
  NROPreferences settings = settingsPtr ? *settingsPtr : NROPreferences();

  useScheme_ = settings.nerovoBoolSettingForKey("UseScheme", false);
  internalConnectionsOnly_ = settings.nerovoBoolSettingForKey("WKInternalConnectionsOnly", true);
  // The credential exists only when connections are restricted; otherwise userAgentCreds_ stays
  // empty and is passed to the server options as it is.
  if (internalConnectionsOnly_) userAgentCreds_ = NROCredentialGenerator::generateRandomString(32);

  auto host = viewController();
  std::string startPage = host ? host->startPage() : "index.html";
  serverBasePath_ = std::make_unique<NROServerBasePath>(settings);
  if (useScheme_) {
    auto hostName = settings.nerovoSettingForKey("HostName");
    localServer_ = fmt::format("velyx://{}", hostName && hostName->is_string() ? hostName->get<std::string>() : "app");
  } else {
    // In server mode the server starts on the start path, and its origin becomes localServer_,
    // which the scripts and settings below embed.
    auto options = NROLocalContentServer::optionsFromSettings(settings, startPage, userAgentCreds_);
    server_ = std::make_shared<NROLocalContentServer>(options);
    server_->initWebServer(serverBasePath_->getStartPath());
    localServer_ = server_->origin();
  }

  auto bundle = NROBundle::main();
  // The alert title is the bundle's display name, or empty when there is no main bundle.
  uiDelegate_ = std::make_shared<NROWKWebViewUIDelegate>(bundle ? bundle->infoString("CFBundleDisplayName") : "");

  auto factory = NROWebViewFactory::current();
  if (!factory) NROFatal("NROWKWebViewEngine: no web view backend is installed");
  (void)NROWKProcessPoolFactory::sharedFactory().sharedProcessPool();
  // The shared process pool was made on the line just above, before the first view, so it comes
  // from this same factory.
  webView_ = factory->makeWebView(frame_);

  // The view holds its navigation delegate, and the forwarder its handler, as std::weak_ptr.
  auto self = sharedFromThis(this);
  // The engine keeps forwarder_ as well, so the forwarder lasts as long as the engine and not only
  // as long as the view's handlers.
  forwarder_ = std::make_shared<NROWKWeakScriptMessageHandler>(std::weak_ptr<NROWKScriptMessageHandler>(self));
  // All three names go to one forwarder; userContentController tells them apart by message.name.
  webView_->addScriptMessageHandler("nerovo", forwarder_->messageHandler());
  webView_->addScriptMessageHandler(kBatchMessageName, forwarder_->messageHandler());
  webView_->addScriptMessageHandler("stopScroll", forwarder_->messageHandler());

  // Runs after localServer_ is set, because the scripts embed the origin.
  installUserScripts(settings);

  // Plug-ins that serve a scheme may start after the first load; the view must know the
  // scheme before it.
  webView_->setURLSchemeHandler("nrofile", NROURLProtocolRegistry::dispatcher("nrofile"));
  if (useScheme_) {
    // velyx and velyx-asset share one asset handler rooted at the start path; setServerBasePath
    // moves that root later.
    handler_ = VLXAssetHandler::make();
    handler_->setAssetPath(serverBasePath_->getStartPath());
    webView_->setURLSchemeHandler("velyx", handler_->schemeHandler());
    webView_->setURLSchemeHandler("velyx-asset", handler_->schemeHandler());
  }

  // Each direct write to the scroll view's fields in this file is followed by scrollViewDidChange.
  webView_->scrollView()->adjustsContentInset = false;
  webView_->scrollViewDidChange();
  webView_->setUIDelegate(uiDelegate_);
  // Without a view controller the view keeps its own user agent.
  if (auto bridgeHost = viewController()) webView_->setCustomUserAgent(bridgeHost->userAgent());
  // The engine is the first navigation delegate; updateWithInfo may replace it.
  webView_->setNavigationDelegate(self);

  if (server_) {
    // The credential goes to the server's own origin only; the site cookie, which every
    // port of the host would receive, is worthless without it.
    webView_->setOriginCredential(localServer_, server_->credential());
    // The load need not wait for it: the view holds the navigation, not the web process's
    // start, until the cookie is in.
    auto cookie = server_->siteCookie();
    // The cookie is added with no completion.
    webView_->addCookie(
        NROWebCookie{cookie.name, cookie.value, cookie.domain, cookie.path, cookie.httpOnly, cookie.sameSite}, nullptr);
  }

  // The settings are read, changed and written back whole, so any field this code leaves alone
  // keeps the view's value.
  NROWebViewSettings viewSettings = webView_->settings();
  viewSettings.mediaPlaybackRequiresUserAction = false;
  // This is the inverse of WKSuspendInBackground, so the default true gives false.
  viewSettings.alwaysRunsAtForegroundPriority = !settings.nerovoBoolSettingForKey("WKSuspendInBackground", true);
  viewSettings.allowsInlineMediaPlayback = settings.nerovoBoolSettingForKey("AllowInlineMediaPlayback", true);
  viewSettings.suppressesIncrementalRendering =
      settings.nerovoBoolSettingForKey("SuppressesIncrementalRendering", false);
  viewSettings.allowsAirPlayForMediaPlayback = settings.nerovoBoolSettingForKey("MediaPlaybackAllowsAirPlay", true);
  viewSettings.appOrigins = {localServer_};
  // File system URLs, and in scheme mode any file by its path, are for the app's own page.
  viewSettings.appPageSchemes = {"nrofile"};
  if (useScheme_) viewSettings.appPageSchemes.push_back("velyx-asset");
  webView_->applySettings(viewSettings);
  // Applies the scroll settings and the rest of the view settings from the same preferences.
  // updateSettings reads back the settings just written, so it does not undo them.
  updateSettings(settings);

  NROLog("NROWKWebViewEngine will reload WKWebView if required on resume");
  auto& center = NRONotificationCenter::defaultCenter();
  // Each observer calls its method through weakFactory_.bind rather than capturing this directly;
  // observers_ keeps the registrations.
  auto call = [this](void (NROWKWebViewEngine::*method)()) { return weakFactory_.bind(method); };
  observers_.push_back(center.addObserver(kNROApplicationWillEnterForegroundNotification,
                                          call(&NROWKWebViewEngine::onAppWillEnterForeground)));
  observers_.push_back(center.addObserver("socketUnknownError", call(&NROWKWebViewEngine::onSocketError)));
  // Both socket errors lead to the same error page.
  observers_.push_back(center.addObserver("socketInUseError", call(&NROWKWebViewEngine::onSocketError)));
  observers_.push_back(
      center.addObserver(kNROKeyboardWillHideNotification, call(&NROWKWebViewEngine::keyboardWillHide)));
  observers_.push_back(
      center.addObserver(kNROKeyboardWillShowNotification, call(&NROWKWebViewEngine::keyboardWillShow)));
  NROLog("Using Velyx WKWebView");
}

// Adds up to three scripts, in this order: wk-plugin with WEBVIEW_SERVER_URL appended, then the
// keyboard flags, then the nerovo runtime. The test runs them in that same order.
void NROWKWebViewEngine::installUserScripts(const NROPreferences& settings) {
  auto bundle = NROBundle::main();
  NROLog("NROWKWebViewEngine: trying to inject XHR polyfill");
  auto runtimeFiles = NROPageRuntimeFiles::shared();
  // The bundle's www copy of wk-plugin is preferred; the installed copy is looked up only when the
  // bundle has none or there is no bundle.
  auto wkPlugin = bundle ? bundle->pathForResource("wk-plugin", "js", "www") : std::nullopt;
  // A bundle without its own copy gets the installed one.
  const std::string* installedWKPlugin = wkPlugin ? nullptr : runtimeFiles->find("wk-plugin.js");
  if (installedWKPlugin) {
    webView_->addUserScript(
        {*installedWKPlugin + fmt::format("window.WEBVIEW_SERVER_URL = '{}';", localServer_), true, true});
  } else if (!wkPlugin) {
    // A missing or unreadable wk-plugin is only logged; the scripts after it are still added.
    NROLog("NROWKWebViewEngine: WK plugin was not found");
  } else {
    std::string error;
    if (auto text = NROReadFile(*wkPlugin, &error)) {
      webView_->addUserScript({*text + fmt::format("window.WEBVIEW_SERVER_URL = '{}';", localServer_), true, true});
    } else {
      NROLog("NROWKWebViewEngine: WK plugin can not be loaded: {}", error);
    }
  }
  // The flags exist only when the NROVelyxKeyboard class is registered; otherwise the page sees
  // them undefined, which the test reads as null. The script keeps any Velyx object already there.
  if (NROPluginRegistry::shared().hasClass("NROVelyxKeyboard")) {
    bool resizes = settings.nerovoBoolSettingForKey("KeyboardResize", true);
    webView_->addUserScript({fmt::format("window.Velyx = window.Velyx || {{}};window.Velyx.keyboardPlugin=true;"
                                         "window.Velyx.keyboardResizes={}",
                                         resizes ? "true" : "false"),
                             true, true});
  }
  // AutoInjectNerovo defaults to false; without it the runtime is not injected.
  if (!settings.nerovoBoolSettingForKey("AutoInjectNerovo", false)) return;
  NROLog("NROWKWebViewEngine: trying to inject XHR polyfill");
  auto runtime = bundle ? bundle->pathForResource("nerovo", "js", "www") : std::nullopt;
  std::optional<std::string> text;
  std::string folder;
  // The bundle's copy wins; if it cannot be read the method stops here and does not fall back to
  // the installed copy.
  if (runtime) {
    std::string error;
    text = NROReadFile(*runtime, &error);
    if (!text) {
      NROLog("NROWKWebViewEngine: nerovo.js can not be loaded: {}", error);
      return;
    }
    folder = std::filesystem::path(*runtime).parent_path().string();
  } else if (const std::string* installed = bundle ? runtimeFiles->find("nerovo.js") : nullptr) {
    // Served in place of the bundle's missing copy, so its folder is the one the copy would have.
    text = *installed;
    // This branch is taken only with a bundle, since the folder is taken from the bundle path.
    folder = bundle->bundlePath() + "/www";
  } else {
    NROLog("NROWKWebViewEngine: nerovo.js WAS NOT FOUND");
    return;
  }
  replaceAll(*text, "var pathPrefix = findNerovoPath();",
             fmt::format("var pathPrefix = '{}{}/';", localServer_, folder));
  NROLog("NROWKWebViewEngine: auto injecting nerovo");
  webView_->addUserScript({*text, true, true});
}

// May run again from updateWithInfo. DisallowOverscroll only ever turns bouncing off, so a later
// false leaves it as it was; ScrollEnabled is set either way and defaults to false.
void NROWKWebViewEngine::updateSettings(const NROPreferences& settings) {
  if (!webView_) return;
  auto scroll = webView_->scrollView();
  if (settings.nerovoBoolSettingForKey("DisallowOverscroll", false)) scroll->bounces = false;
  scroll->scrollEnabled = settings.nerovoBoolSettingForKey("ScrollEnabled", false);
  webView_->scrollViewDidChange();
  NROWebViewSettings s = webView_->settings();
  s.minimumFontSize = settings.nerovoFloatSettingForKey("MinimumFontSize", 0.0);
  s.allowsLinkPreview = settings.nerovoBoolSettingForKey("AllowLinkPreview", false);
  s.allowsBackForwardNavigationGestures = settings.nerovoBoolSettingForKey("AllowBackForwardNavigationGestures", false);
  webView_->applySettings(s);
}

// Fields left empty keep what is installed already.
void NROWKWebViewEngine::updateWithInfo(const NROEngineInfo& info) {
  NRO_ASSERT_MAIN_THREAD();
  if (!webView_) return;
  for (const auto& [name, handler] : info.scriptMessageHandlers)
    if (handler) webView_->addScriptMessageHandler(name, handler);
  if (info.navigationDelegate) {
    // The engine also keeps the delegate, because the view holds its navigation delegate only
    // weakly.
    installedNavigationDelegate_ = info.navigationDelegate;
    webView_->setNavigationDelegate(info.navigationDelegate);
  }
  if (info.uiDelegate) {
    installedUIDelegate_ = info.uiDelegate;
    webView_->setUIDelegate(info.uiDelegate);
  }
  if (info.webViewPreferences) updateSettings(*info.webViewPreferences);
}

// Scheme mode has no server to lose, so it always answers true; in server mode it is the server's
// answer, and false before pluginInitialize has made one.
bool NROWKWebViewEngine::isSafeToReload() const { return useScheme_ || (server_ && server_->isSafeToReload()); }

// True for file URLs only. loadRequest maps such URLs to the served origin, and decidePolicy lets
// them through when no plug-in decides.
bool NROWKWebViewEngine::defaultResourcePolicyForURL(const std::string& url) {
  auto parsed = NROURL::URLWithString(url);
  return parsed && parsed->isFileURL();
}

std::string NROWKWebViewEngine::servedURLForRequestURL(const std::string& url) const {
  auto parsed = NROURL::URLWithString(url);
  if (!parsed || !parsed->isFileURL()) return url;
  auto host = viewController();
  auto delegate = commandDelegate();
  std::optional<std::string> startFile;
  if (delegate) startFile = delegate->pathForResource(host ? host->startPage() : "index.html");
  std::string path = parsed->path();
  std::string served = startFile && path == *startFile ? localServer_ : localServer_ + path;
  // The query and fragment are copied from the original text, still encoded, since only the path
  // was used above.
  auto ref = boost::urls::parse_uri_reference(url);
  if (ref) {
    if (ref->has_query()) served += "?" + std::string(ref->encoded_query());
    if (ref->has_fragment()) served += "#" + std::string(ref->encoded_fragment());
  }
  return served;
}

void NROWKWebViewEngine::loadRequest(const NROURLRequest& request) {
  NRO_ASSERT_MAIN_THREAD();
  NROURLRequest target = request;
  if (defaultResourcePolicyForURL(request.url)) target = NROURLRequest{servedURLForRequestURL(request.url)};
  // When reloading is not safe, the error page is loaded in its place, with the mapped URL as its
  // base.
  if (!isSafeToReload()) {
    loadErrorPage(target);
    return;
  }
  loadInView(target);
}

void NROWKWebViewEngine::loadInView(const NROURLRequest& request) {
  if (webView_) webView_->loadRequest(request);
}

void NROWKWebViewEngine::loadErrorPage(const std::optional<NROURLRequest>& request) {
  if (!webView_) return;
  // With no request, the error page's base is the app origin.
  std::string base = request ? request->url : localServer_;
  webView_->loadHTMLString(kErrorPageHTML, base);
}

void NROWKWebViewEngine::loadHTMLString(const std::string& html, const std::optional<std::string>& baseURL) {
  if (webView_) webView_->loadHTMLString(html, baseURL);
}

void NROWKWebViewEngine::evaluateJavaScript(const std::string& script, NROJavaScriptCompletion completion) {
  if (webView_) {
    webView_->evaluateJavaScript(script, std::move(completion));
  } else if (completion) {
    completion(nullptr, std::string("no web view"));
  }
}

std::string NROWKWebViewEngine::URL() const { return webView_ ? webView_->URL() : std::string(); }

void NROWKWebViewEngine::userContentController(const NROScriptMessage& message) {
  NRO_ASSERT_MAIN_THREAD();
  // Any other message name is ignored.
  if (message.name == "nerovo" || message.name == kBatchMessageName) {
    handleBridgeMessage(message);
  } else if (message.name == "stopScroll") {
    handleStopScroll();
  }
}

void NROWKWebViewEngine::handleBridgeMessage(const NROScriptMessage& message) {
  // Both handler names arrive here; the checks below differ only in the expected body type and the
  // log text.
  bool batch = message.name == kBatchMessageName;
  // Frames and pages from elsewhere can post to the handlers too; only the app's page
  // drives the bridge.
  if (!message.fromAppPage) {
    NROLog("{}", batch ? "NROWKWebViewEngine: dropped a command batch that did not come from the app's page"
                       : "NROWKWebViewEngine: dropped a bridge message that did not come from the app's page");
    return;
  }
  // The page's runtime posts a command as its array and a batch as the JSON text of its
  // command list; anything else is not run.
  if (batch ? !message.body.is_string() : !message.body.is_array()) {
    NROLog("{}", batch ? "NROWKWebViewEngine: dropped a command batch that is not text"
                       : "NROWKWebViewEngine: dropped a bridge message that is not a command array");
    return;
  }
  auto host = viewController();
  auto queue = host ? host->commandQueue() : nullptr;
  // With no host or no queue, the message is dropped silently.
  if (!queue) return;
  if (batch) {
    // The batch text is queued and then run through executePending, which presumably handles the
    // ordering with earlier batches.
    queue->enqueueCommandBatch(message.body.get<std::string>());
    queue->executePending();
    return;
  }
  // A command the page sent after a batch must not overtake it while the batch is still
  // being parsed or run in slices: it queues behind it instead.
  if (queue->pendingBatches() > 0) {
    // A body [x] is queued as the batch text [[x]]. The replace handler substitutes invalid UTF-8
    // in the dump instead of throwing.
    queue->enqueueCommandBatch("[" + message.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "]");
    queue->executePending();
    return;
  }
  // Otherwise the command runs at once; a body that commandFromJson rejects is dropped.
  if (auto command = NROInvokedUrlCommand::commandFromJson(message.body)) queue->execute(*command);
}

void NROWKWebViewEngine::handleStopScroll() {
  NROLog("NROWKWebViewEngine: handleStopScroll");
  if (!webView_) return;
  // Turning scrolling off and on again stops a running deceleration. The view sees both
  // states, so a backend that stops scrolls when scrolling goes off does so here too.
  std::vector<std::shared_ptr<NROScrollView>> toggled;
  // Collects, recursively through subviews, only the scroll views that are enabled and visible, so
  // the second pass does not turn on a view that was off.
  std::function<void(const std::shared_ptr<NROScrollView>&)> collect = [&](const std::shared_ptr<NROScrollView>& v) {
    if (v->scrollEnabled && !v->hidden) toggled.push_back(v);
    for (const auto& child : v->subviews) collect(child);
  };
  collect(webView_->scrollView());
  for (const auto& v : toggled) v->scrollEnabled = false;
  webView_->scrollViewDidChange();
  for (const auto& v : toggled) v->scrollEnabled = true;
  webView_->scrollViewDidChange();
  // Then tells the page through window.VelyxStopScroll.fire, with no completion.
  webView_->evaluateJavaScript("window.VelyxStopScroll.fire()", nullptr);
}

bool NROWKWebViewEngine::isOwnContentURL(const std::string& url) const {
  // The start page the configuration names by its full URL is the app's own as well.
  auto host = viewController();
  std::string startPage = host ? host->startPage() : std::string();
  if (startPage.find("://") != std::string::npos && url == startPage) return true;
  // The prefix match ignores case; an empty origin never matches.
  if (localServer_.empty() || !NROASCIIStartsWithIgnoringCase(url, localServer_)) return false;
  // "http://localhost:8080" is not "http://localhost:80801/" nor "…:8080@elsewhere/".
  if (url.size() == localServer_.size()) return true;
  // Only an end of the origin at /, ? or # counts, so a longer port or a user-info trick fails.
  char next = url[localServer_.size()];
  return next == '/' || next == '?' || next == '#';
}

void NROWKWebViewEngine::decidePolicy(NROWebView&, const NRONavigationAction& action,
                                      std::function<void(bool)> decide) {
  const std::string& url = action.request.url;
  // The app's own pages are not navigations to hand outside or to allow-list: without this
  // a bundle that configures no navigation filter (or none for its own origin) never shows
  // its start page, nor the error page loaded in its place.
  if (isOwnContentURL(url)) {
    decide(true);
    return;
  }
  auto pluginsDecision =
      NROBridgeHost::pluginsShouldLoadRequest(viewController(), action.request, action.navigationType);
  // pluginsDecision is an optional: holding false means refuse, and no value means no plug-in
  // decided.
  if (pluginsDecision == false) {
    decide(false);
    return;
  }
  if (!pluginsDecision && !defaultResourcePolicyForURL(url)) {
    // The hint is logged only for a top-level navigation with no main document URL yet.
    if (action.targetIsMainFrame && action.request.mainDocumentURL.empty()) {
      NROLog(
          "NROWKWebViewEngine: navigation to {} refused: no plug-in decides navigations (config.xml needs the "
          "IntentAndNavigationFilter feature with an <allow-navigation> or <allow-intent> entry for it)",
          url);
    }
    // The refused URL is posted so that plug-ins may open it elsewhere.
    NRONotificationCenter::defaultCenter().post(kNROPluginHandleOpenURLNotification, this, url);
    decide(false);
    return;
  }
  // The scheme as written: the comparison is case-sensitive.
  std::string scheme = url.substr(0, url.find(':'));
  static const char* outside[] = {"tel", "mailto", "facetime", "sms", "maps", "itms-services"};
  if (url.find(':') != std::string::npos) {
    for (const char* s : outside) {
      if (scheme == s) {
        // The navigation is refused even when there is no application to open the URL.
        if (auto app = NROApplication::shared()) app->openURL(url);
        decide(false);
        return;
      }
    }
  }
  decide(true);
}

void NROWKWebViewEngine::didStartProvisionalNavigation(NROWebView&) {
  // Posts the reset with the view as sender and as object, so plug-ins can drop per-page state.
  NRONotificationCenter::defaultCenter().post(kNROPluginResetNotification, webView_.get(), webView_);
}

void NROWKWebViewEngine::didFinishNavigation(NROWebView&) {
  // A finished load ends any error-page attempt, so a later failure may load the error URL again.
  errorPageLoading_ = false;
  NROBridgeHost::pageDidFinishLoad(viewController(), webView_);
}

void NROWKWebViewEngine::didFailNavigation(NROWebView&, const std::string& error) {
  auto host = viewController();
  // The user-agent lock is released first, even when there is no error URL.
  if (host) host->releaseUserAgentLock();
  std::string message = fmt::format("Failed to load webpage with error: {}", error);
  NROLog("{}", message);
  auto errorURL = host ? host->errorURL() : std::nullopt;
  if (!errorURL || !webView_) return;
  // A failure while the error page itself loads clears the flag and loads nothing more, so a
  // failing error URL does not loop.
  if (std::exchange(errorPageLoading_, false)) return;
  // The escaped message is resolved as a query against the error URL; if that yields no URL,
  // nothing is loaded.
  auto target = errorURL->resolve("?error=" + NROURL::percentEscape(message));
  if (!target) return;
  NROLog("{}", target->absoluteString());
  errorPageLoading_ = true;
  webView_->loadRequest(NROURLRequest{target->absoluteString()});
}

void NROWKWebViewEngine::webContentProcessDidTerminate(NROWebView&) {
  if (!webView_) return;
  // A crashed content process is reloaded only when the content source is still usable; otherwise
  // the error page is shown.
  if (isSafeToReload()) {
    webView_->reload();
  } else {
    loadErrorPage(std::nullopt);
  }
}

bool NROWKWebViewEngine::shouldReloadWebView() const {
  // A page without a title, or one showing about:blank, counts as lost. The caller checks that
  // webView_ is set.
  return !webView_->hasTitle() || webView_->URL() == "about:blank";
}

void NROWKWebViewEngine::onAppWillEnterForeground() {
  if (!webView_ || !shouldReloadWebView()) return;
  // Same choice as after a content process crash: reload or show the error page.
  if (isSafeToReload()) {
    NROLog("NROWKWebViewEngine reloading!");
    webView_->reload();
  } else {
    loadErrorPage(std::nullopt);
  }
}

void NROWKWebViewEngine::onSocketError() { loadErrorPage(std::nullopt); }

void NROWKWebViewEngine::keyboardWillHide() {
  keyboardTimerSlot().cancel();
  keyboardTimerArmed() = true;
  // A zero delay still moves the reset to a later turn of the main queue; a show before then
  // cancels it. The task holds the engine through a weak reference from weakFactory_, and skips
  // the fix if the engine is gone.
  keyboardTimerSlot() = NROMainQueue::main().postAfter(std::chrono::milliseconds(0), [weak = weakFactory_.weak()] {
    keyboardTimerArmed() = false;
    if (auto* engine = weak.get()) engine->keyboardDisplacementFix();
  });
}

void NROWKWebViewEngine::keyboardWillShow() {
  keyboardTimerSlot().cancel();
  // Also clears the flag, since the cancelled reset will not run to clear it.
  keyboardTimerArmed() = false;
}

bool NROWKWebViewEngine::keyboardTimerPending() { return keyboardTimerArmed(); }

void NROWKWebViewEngine::keyboardDisplacementFix() {
  if (!webView_) return;
  auto scroll = webView_->scrollView();
  // Resets the scroll offset to the top left, undoing the shift the keyboard left behind.
  scroll->contentOffsetX = 0;
  scroll->contentOffsetY = 0;
  webView_->scrollViewDidChange();
}

void NROWKWebViewEngine::getServerBasePath(const NROInvokedUrlCommand& command) {
  // serverBasePath_ is made by pluginInitialize, so these three commands must come after it.
  if (auto d = commandDelegate()) d->sendPluginResult(serverBasePath_->getServerBasePath(), command.callbackId());
}

void NROWKWebViewEngine::setServerBasePath(const NROInvokedUrlCommand& command) {
  // The callback re-roots whichever content source is in use, the asset handler or the server; the
  // origin is then loaded again.
  serverBasePath_->setServerBasePath(command, [this](const std::string& path) {
    if (useScheme_ && handler_) handler_->setAssetPath(path);
    if (!useScheme_ && server_) server_->setServerPath(path);
  });
  loadRequest(NROURLRequest{localServer_});
}

void NROWKWebViewEngine::persistServerBasePath(const NROInvokedUrlCommand&) {
  serverBasePath_->persistServerBasePath();
}
