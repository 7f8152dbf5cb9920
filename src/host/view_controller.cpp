/*
 * Carries out the host controller's work. commonInit builds the command queue and delegate,
 * subscribes to application notifications through weak references and reads the supported
 * orientations; viewDidLoad then reads config.xml, fixes web storage locations, creates the engine
 * and web view, announces the configured services, starts the start-up plug-ins under timers and
 * asks for the process-wide user-agent lock, whose grant runs startLoading. Plug-ins are kept in
 * pluginObjects_ by class name, found through pluginsMap_ from lowercased service names and made
 * on first use. The held token goes back through releaseUserAgentLock, viewDidUnload or the
 * destructor.
 */
#include "host/view_controller.h"

#include <fmt/format.h>

#include <sys/random.h>

#include <cctype>
#include <cerrno>
#include <filesystem>

#include "bridge/plugin_registry.h"
#include "host/config_parser.h"
#include "host/services_announcement.h"
#include "host/timer.h"
#include "host/user_agent_util.h"
#include "platform/bundle.h"
#include "platform/container.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/nerovo_version.h"
#include "platform/pasteboard.h"
#include "platform/startup_timeline.h"
#include "platform/system_info.h"

namespace fs = std::filesystem;

namespace {
// A setting that is missing or is not a JSON string counts as absent, so callers fall back to
// their defaults.
std::optional<std::string> stringSetting(const NROPreferences& settings, std::string_view key) {
  auto value = settings.nerovoSettingForKey(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Numeric comparison of dotted versions; a version that does not start with a digit is
// not a number and so never counts as lower.
bool versionIsLower(const std::string& version, const std::vector<long>& than) {
  // Worked cases against {8, 0}: '7.1' parses to [7, 1] and is lower; '12.4.1' gives [12, 4, 1]
  // and is not; '8' is padded to [8, 0], equal, so not lower.
  if (version.empty() || !std::isdigit(static_cast<unsigned char>(version[0]))) return false;
  std::vector<long> parts;
  size_t i = 0;
  while (i < version.size() && std::isdigit(static_cast<unsigned char>(version[i]))) {
    long part = 0;
    while (i < version.size() && std::isdigit(static_cast<unsigned char>(version[i])))
      part = part * 10 + (version[i++] - '0');
    parts.push_back(part);
    if (i < version.size() && version[i] == '.') ++i;
  }
  for (size_t k = 0; k < std::max(parts.size(), than.size()); ++k) {
    long a = k < parts.size() ? parts[k] : 0;
    long b = k < than.size() ? than[k] : 0;
    // Missing parts count as 0 on either side, and the first part that differs decides.
    if (a != b) return a < b;
  }
  return false;
}
}  // namespace

void NROViewController::commonInit() {
  NRO_ASSERT_MAIN_THREAD();
  // Repeat calls return at once, since initialized_ is set only at the very end.
  if (initialized_) return;
  // The delegate takes the queue from the host, so the queue comes first.
  commandQueue_ = makeCommandQueue();
  commandDelegate_ = makeCommandDelegate();

  auto& center = NRONotificationCenter::defaultCenter();
  // Each observer holds only a weak pointer and a member-function pointer, so a notification after
  // the controller is gone does nothing; the tokens live in observers_ until the destructor clears
  // them.
  auto on = [&](std::string_view name, void (NROViewController::*handler)()) {
    observers_.push_back(center.addObserver(name, [weak = weak_from_this(), handler](const NRONotification&) {
      if (auto self = weak.lock()) ((*self).*handler)();
    }));
  };
  on(kNROApplicationWillTerminateNotification, &NROViewController::onAppWillTerminate);
  on(kNROApplicationWillResignActiveNotification, &NROViewController::onAppWillResignActive);
  on(kNROApplicationDidBecomeActiveNotification, &NROViewController::onAppDidBecomeActive);
  on(kNROApplicationWillEnterForegroundNotification, &NROViewController::onAppWillEnterForeground);
  on(kNROApplicationDidEnterBackgroundNotification, &NROViewController::onAppDidEnterBackground);

  auto bundle = NROBundle::main();
  supportedOrientations_ = parseInterfaceOrientations(
      bundle ? bundle->objectForInfoDictionaryKey("UISupportedInterfaceOrientations") : std::nullopt);

  NROLog("Nerovo native platform version {} is starting.", kNerovoVersion);
  std::string systemVersion = NROSystemInfo::facts().systemVersion;
  // Only logged; start-up goes on whatever the system version.
  if (versionIsLower(systemVersion, {8, 0})) {
    NROLog(
        "CRITICAL: For Nerovo 4.0.0 and above, you will need to upgrade to at least iOS 8.0 or greater. Your current "
        "version of iOS is {}.",
        systemVersion);
  }
  auto application = NROApplication::shared();
  // Reported as NO when there is no application object or the platform gives no answer.
  bool deviceMultitasking = application && application->multitaskingSupported().value_or(false);
  auto exitsOnSuspend = bundle ? bundle->objectForInfoDictionaryKey("UIApplicationExitsOnSuspend") : std::nullopt;
  // The app counts as multitasking unless UIApplicationExitsOnSuspend is present and true; both
  // flags are only logged.
  bool appMultitasking = !(exitsOnSuspend && NROPreferences::boolValue(*exitsOnSuspend));
  NROLog("Multi-tasking -> Device: {}, App: {}", deviceMultitasking ? "YES" : "NO", appMultitasking ? "YES" : "NO");
  initialized_ = true;
}

std::shared_ptr<NROCommandQueue> NROViewController::makeCommandQueue() {
  // weak_from_this is empty until a shared_ptr owns the object, which is why make() calls
  // commonInit only after make_shared.
  return NROCommandQueue::initWithViewController(weak_from_this());
}

std::shared_ptr<NROCommandDelegate> NROViewController::makeCommandDelegate() {
  return std::make_shared<NROCommandDelegateImpl>(weak_from_this());
}

NROViewController::~NROViewController() {
  // Observer tokens go first, then the user-agent lock passes to the next waiting host (a 0 token
  // does nothing), then the queue and every stored plug-in are disposed.
  observers_.clear();
  NROUserAgentUtil::releaseLock(&userAgentLockToken_);
  if (commandQueue_) commandQueue_->dispose();
  for (auto& [name, plugin] : pluginObjects_) plugin->dispose();
}

// Configuration.

std::string NROViewController::configFilePath() const {
  // An absolute name is used as is; a relative one, config.xml by default, must be a main-bundle
  // resource, and either way a missing file is fatal.
  std::string name = configFile_.value_or("config.xml");
  std::string path = name;
  if (!fs::path(name).is_absolute()) {
    auto bundle = NROBundle::main();
    auto found = bundle ? bundle->pathForResource(name) : std::nullopt;
    if (!found) NROFatal("ERROR: {} not found in the main bundle!", name);
    path = *found;
  }
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    NROFatal("ERROR: {} does not exist. Please run nerovo-ios/bin/nerovo_plist_to_config_xml path/to/project.", path);
  }
  return path;
}

void NROViewController::parseSettingsWithParser(NROXMLParserDelegate& delegate) {
  NRO_ASSERT_MAIN_THREAD();
  std::shared_ptr<NROXMLParser> parser = NROXMLParser::initWithContentsOfFile(configFilePath());
  if (!parser) {
    NROLog("Failed to initialize XML parser.");
    return;
  }
  configParser_ = parser;
  parser->parse(delegate);
}

void NROViewController::loadSettings() {
  NRO_ASSERT_MAIN_THREAD();
  NROConfigParser delegate;
  parseSettingsWithParser(delegate);
  pluginsMap_ = delegate.pluginsDict();
  startupPluginNames_ = delegate.startupPluginNames();
  *settings_ = delegate.settings();
  if (!wwwFolderName_) wwwFolderName_ = "www";
  // Start page precedence: a value set before loading, then the configuration's, then index.html.
  if (!startPage_ && delegate.startPage()) startPage_ = delegate.startPage();
  if (!startPage_) startPage_ = "index.html";
  // References to plug-ins made earlier are dropped, so later lookups make new instances.
  pluginObjects_.clear();
}

// Start-up.

void NROViewController::viewDidLoad() {
  NRO_ASSERT_MAIN_THREAD();
  loadSettings();
  NROStartupMark("config.xml read");

  // Defaults to 'cloud' and is written back, so later readers of the setting see the resolved
  // mode.
  std::string backupMode = stringSetting(*settings_, "BackupWebStorage").value_or("cloud");
  settings_->setNerovoSetting(backupMode, "BackupWebStorage");
  // Before the engine exists, so that no web view has opened its storage yet.
  NROPluginRegistry::shared().performClassOperation("NROLocalStorage", "fixupDatabaseLocationsWithBackupType",
                                                    backupMode);

  // The engine is made only once; a web view that already exists is kept.
  if (!webView()) createGapView();
  announceServices(pluginsMap_);
  NROStartupMark("engine and web view made");

  // In local mode a configured localstorage service is started too; if it was already listed, the
  // second getCommandInstance finds the stored instance.
  if (backupMode == "local" && pluginsMap_.contains("localstorage")) startupPluginNames_.push_back("localstorage");

  if (!startupPluginNames_.empty()) {
    NROTimer::start("TotalPluginStartup");
    // Iterates over a copy, so a plug-in that changes startupPluginNames_ while starting does not
    // disturb the loop; each plug-in gets its own timer inside the total.
    for (const auto& name : std::vector<std::string>(startupPluginNames_)) {
      NROTimer::start(name);
      getCommandInstance(name);
      NROTimer::stop(name);
    }
    NROTimer::stop("TotalPluginStartup");
  }
  NROStartupMark("start-up plug-ins made");

  // The start URL is computed now and captured by value; the callback runs at once if the lock is
  // free, otherwise inside another host's release.
  std::optional<NROURL> startURL = appUrl();
  std::weak_ptr<NROViewController> weak = weak_from_this();
  NROUserAgentUtil::acquireLock([weak, startURL](int64_t token) {
    auto self = weak.lock();
    if (!self) {
      // A host that went away before its turn must not keep every later host waiting.
      NROUserAgentUtil::releaseLock(&token);
      return;
    }
    self->startLoading(token, startURL);
  });
}

void NROViewController::startLoading(int64_t token, const std::optional<NROURL>& startURL) {
  // Stored first, so the destructor or releaseUserAgentLock can pass the lock on whatever happens
  // during loading.
  userAgentLockToken_ = token;
  NROStartupMark("start page requested");
  // userAgent() is computed and cached on this first call; the token must be the current one or
  // setUserAgent is fatal.
  NROUserAgentUtil::setUserAgent(userAgent(), token);
  if (startURL) {
    NROURLRequest request;
    request.url = startURL->absoluteString();
    request.timeoutInterval = 20;
    webViewEngine_->loadRequest(request);
    return;
  }
  // E.g. "ERROR: Start Page at 'www/index.html' was not found."; with an ErrorUrl the text is
  // percent-escaped into ?error=, otherwise it is shown inline as HTML.
  std::string text =
      fmt::format("ERROR: Start Page at '{}/{}' was not found.", wwwFolderName(), startPage_.value_or(""));
  NROLog("{}", text);
  auto errorPage = errorURL();
  auto target = errorPage ? errorPage->resolve("?error=" + NROURL::percentEscape(text)) : std::nullopt;
  if (target) {
    NROLog("{}", target->absoluteString());
    NROURLRequest request;
    request.url = target->absoluteString();
    webViewEngine_->loadRequest(request);
  } else {
    webViewEngine_->loadHTMLString(fmt::format("<html><body> {} </body></html>", text), std::nullopt);
  }
}

void NROViewController::createGapView() {
  auto view = newNerovoViewWithFrame(viewBounds_);
  if (view) view->setFrame(viewBounds_);
}

std::shared_ptr<NROWebView> NROViewController::newNerovoViewWithFrame(const NRORect& frame) {
  // Choice order: the override, then the NerovoWebViewEngine setting, then
  // NerovoDefaultWebViewEngine, then NROUIWebViewEngine.
  std::string defaultClass = stringSetting(*settings_, "NerovoDefaultWebViewEngine").value_or("NROUIWebViewEngine");
  std::string wanted =
      engineClassOverride_.value_or(stringSetting(*settings_, "NerovoWebViewEngine").value_or(defaultClass));
  auto& registry = NROPluginRegistry::shared();

  std::shared_ptr<NROPlugin> plugin = registry.make(wanted);
  std::shared_ptr<NROWebViewEngineProtocol> engine = std::dynamic_pointer_cast<NROWebViewEngineProtocol>(plugin);
  if (engine) {
    engine->initWithFrame(frame);
    NROURLRequest request;
    if (auto start = appUrl()) request.url = start->absoluteString();
    // An engine that cannot load the start request (with an empty URL when appUrl finds none) is
    // dropped in favour of the default class.
    if (!engine->canLoadRequest(request)) engine.reset();
  }
  if (!engine) {
    plugin = registry.make(defaultClass);
    engine = std::dynamic_pointer_cast<NROWebViewEngineProtocol>(plugin);
    // No further fallback: a default class that is not an engine is fatal.
    if (!engine) {
      NROFatal("ERROR: the default web view engine class {} is not available (wanted {})", defaultClass, wanted);
    }
    engine->initWithFrame(frame);
  }
  webViewEngine_ = engine;
  // The engine is stored before placing, since the place's frame observer captures it.
  placeWebView(frame);
  if (plugin) registerPluginWithClassName(plugin, wanted);
  return engine->engineWebView();
}

void NROViewController::loadView(const NRORect& bounds) {
  viewBounds_ = bounds;
  if (view_) view_->setFrame(bounds);
}

void NROViewController::setNeedsStatusBarAppearanceUpdate() {
  if (auto application = NROApplication::shared()) {
    application->setStatusBarHidden(prefersStatusBarHidden());
    application->setStatusBarStyle(preferredStatusBarStyle());
  }
}

std::shared_ptr<NROView> NROViewController::rootView() {
  if (!view_) view_ = std::make_shared<NROView>(viewBounds_);
  return view_;
}

void NROViewController::placeWebView(const NRORect& frame) {
  // An earlier place is taken out of the root view before the new one goes in.
  if (webViewPlace_) webViewPlace_->removeFromSuperview();
  webViewPlace_ = std::make_shared<NROWebViewPlace>(frame);
  webViewPlace_->setAutoresizingMask(kNROAutoresizingFlexibleWidth | kNROAutoresizingFlexibleHeight);
  rootView()->addSubview(webViewPlace_);
  std::weak_ptr<NROView> place = webViewPlace_;
  std::weak_ptr<NROWebViewEngineProtocol> engine = webViewEngine_;
  // The observer holds weak pointers only; whenever the place's frame changes it copies it to the
  // engine's current web view, if both still exist.
  placeObserver_ = webViewPlace_->observe(kNROViewFrameKey, [place, engine] {
    auto p = place.lock();
    auto e = engine.lock();
    if (auto webView = e ? e->engineWebView() : nullptr; p && webView) webView->setFrame(p->frame());
  });
}

// Plug-ins.

std::shared_ptr<NROPlugin> NROViewController::getCommandInstance(const std::string& serviceName) {
  NRO_ASSERT_MAIN_THREAD();
  auto entry = pluginsMap_.find(NROLowercase(serviceName));
  // Service names match in lower case; an unknown service yields nullptr without a log.
  if (entry == pluginsMap_.end()) return nullptr;
  const std::string& className = entry->second;
  // Instances are keyed by class name, so two services mapped to one class share an instance.
  if (auto live = pluginObjects_.find(className); live != pluginObjects_.end()) return live->second;
  auto plugin = NROPluginRegistry::shared().makeAndStart(className, webViewEngine_, weak_from_this(), commandDelegate_,
                                                         [&](const auto& made) { pluginObjects_[className] = made; });
  if (!plugin) NROLog("NROPlugin class {} (pluginName: {}) does not exist.", className, serviceName);
  return plugin;
}

void NROViewController::registerPluginWithClassName(const std::shared_ptr<NROPlugin>& plugin,
                                                    const std::string& className) {
  NROPluginRegistry::shared().start(plugin, weak_from_this(), commandDelegate_,
                                    [&] { pluginObjects_[className] = plugin; });
}

void NROViewController::registerPluginWithPluginName(const std::shared_ptr<NROPlugin>& plugin,
                                                     const std::string& pluginName) {
  // A plug-in reporting an empty class name is stored under the service name.
  std::string className = plugin->className().empty() ? pluginName : plugin->className();
  pluginsMap_[NROLowercase(pluginName)] = className;
  registerPluginWithClassName(plugin, className);
  if (servicesAnnounced_) {
    // Later pages hear of it from the added script, the page now from the evaluation.
    std::string script = announceServices({{NROLowercase(pluginName), className}});
    if (webViewEngine_ && !script.empty()) webViewEngine_->evaluateJavaScript(script, nullptr);
  }
}

std::string NROViewController::announceServices(const std::map<std::string, std::string>& services) {
  auto view = webView();
  if (!view) return {};
  std::string script = NROServicesAnnouncementScript(NROAnnouncedServices(services, pluginObjects_));
  view->addUserScript({script, true, true});
  servicesAnnounced_ = true;
  return script;
}

std::vector<std::shared_ptr<NROPlugin>> NROViewController::pluginObjectList() const {
  std::vector<std::shared_ptr<NROPlugin>> list;
  for (const auto& [name, plugin] : pluginObjects_) list.push_back(plugin);
  return list;
}

std::shared_ptr<NROWebView> NROViewController::webView() const {
  return webViewEngine_ ? webViewEngine_->engineWebView() : nullptr;
}

// URLs and the user agent.

std::optional<NROURL> NROViewController::appUrl() const {
  std::string www = wwwFolderName();
  std::string page = startPage_.value_or("index.html");
  // Cases: a page with '://' is used as is; a www folder with '://' gives 'www/page'; a .bundle or
  // .framework folder is opened and searched for the page; otherwise the page's path is a resource
  // found by the command delegate.
  if (page.find("://") != std::string::npos) return NROURL::URLWithString(page);
  if (www.find("://") != std::string::npos) return NROURL::URLWithString(fmt::format("{}/{}", www, page));
  if (www.ends_with(".bundle") || www.ends_with(".framework")) {
    auto bundle = NROBundle::open(www);
    auto path = bundle ? bundle->pathForResource(page) : std::nullopt;
    if (!path) return std::nullopt;
    return NROURL::fileURLWithPath(*path);
  }
  auto pageURL = NROURL::URLWithString(page);
  if (!pageURL || !commandDelegate_) return std::nullopt;
  auto path = commandDelegate_->pathForResource(pageURL->path());
  if (!path) return std::nullopt;
  NROURL fileURL = NROURL::fileURLWithPath(*path);
  size_t suffix = page.find_first_of("?#");
  if (suffix == std::string::npos) return fileURL;
  // The query or fragment is put back on the file URL: 'index.html?x=1#top' resolves '?x=1#top'
  // against the file found for index.html.
  return fileURL.resolve(page.substr(suffix));
}

std::optional<NROURL> NROViewController::errorURL() const {
  auto text = stringSetting(*settings_, "ErrorUrl");
  if (!text) return std::nullopt;
  auto url = NROURL::URLWithString(*text);
  if (!url) return std::nullopt;
  // Absolute URLs are used as is; anything else is looked up by its path as a resource of the
  // command delegate.
  if (text->find("://") != std::string::npos) return url;
  auto path = commandDelegate_ ? commandDelegate_->pathForResource(url->path()) : std::nullopt;
  if (!path) return std::nullopt;
  return NROURL::fileURLWithPath(*path);
}

namespace {
// What tells one host's user agent from another's: a number of the kind an object's address
// is (decimal, positive, below 2^47), but drawn at random, since the user agent goes to every
// server the page talks to and an address would tell them where the heap lies.
long long hostInstanceNumber() {
  uint64_t bits = 0;
  size_t got = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&bits);
  // Reads until all eight bytes are filled, retrying after EINTR; any other failure is fatal.
  while (got < sizeof(bits)) {
    ssize_t n = getrandom(bytes + got, sizeof(bits) - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) NROFatal("NROViewController: no random bytes available");
    got += static_cast<size_t>(n);
  }
  constexpr uint64_t kBelow = uint64_t{1} << 47;
  // bits % (2^47 - 1) lies in 0 to 2^47 - 2, so adding 1 gives 1 to 2^47 - 1; e.g. bits 0 gives 1.
  return static_cast<long long>(bits % (kBelow - 1) + 1);
}
}  // namespace

std::string NROViewController::userAgent() const {
  // Cached on first use, so the random number and the settings read then stay fixed for this
  // controller.
  if (userAgent_) return *userAgent_;
  std::string base;
  // Base precedence: setBaseUserAgent, then the OverrideUserAgent setting, then the process's
  // original user agent.
  if (baseUserAgent_) {
    base = *baseUserAgent_;
  } else if (auto over = stringSetting(*settings_, "OverrideUserAgent")) {
    base = *over;
  } else {
    base = NROUserAgentUtil::originalUserAgent();
  }
  // With AppendUserAgent the instance number is left out: 'WebKit/1' and 'App/2' give 'WebKit/1
  // App/2'; without it the result looks like 'WebKit/1 (12345)'.
  if (auto append = stringSetting(*settings_, "AppendUserAgent")) {
    userAgent_ = fmt::format("{} {}", base, *append);
  } else {
    userAgent_ = fmt::format("{} ({})", base, hostInstanceNumber());
  }
  return *userAgent_;
}

// Orientation.

std::vector<int> NROViewController::parseInterfaceOrientations(const std::optional<nlohmann::json>& orientations) {
  static const std::map<std::string, int, std::less<>> kNumbers{
      {"UIInterfaceOrientationPortrait", 1},
      {"UIInterfaceOrientationPortraitUpsideDown", 2},
      {"UIInterfaceOrientationLandscapeLeft", 4},
      {"UIInterfaceOrientationLandscapeRight", 3},
  };
  std::vector<int> result;
  if (orientations && orientations->is_array()) {
    for (const auto& entry : *orientations) {
      // Non-string entries and unknown names are skipped; a list with nothing left means portrait
      // only (1).
      if (!entry.is_string()) continue;
      auto it = kNumbers.find(entry.get<std::string>());
      if (it != kNumbers.end()) result.push_back(it->second);
    }
  }
  if (result.empty()) result.push_back(1);
  return result;
}

bool NROViewController::supportsOrientation(int orientation) const {
  return std::find(supportedOrientations_.begin(), supportedOrientations_.end(), orientation) !=
         supportedOrientations_.end();
}

uint32_t NROViewController::supportedInterfaceOrientations() const {
  uint32_t mask = 0;
  // Orientation n sets bit n, so portrait and landscape right {1, 3} give 2 + 8 = 10.
  for (int n = 1; n <= 4; ++n)
    if (supportsOrientation(n)) mask |= 1u << n;
  return mask;
}

// View lifecycle.

void NROViewController::viewWillAppear(bool) {
  NRO_ASSERT_MAIN_THREAD();
  // Each view event is posted with this controller as the sender, for plug-ins to observe.
  NRONotificationCenter::defaultCenter().post(kNROViewWillAppearNotification, this);
}

void NROViewController::viewDidAppear(bool) {
  NRO_ASSERT_MAIN_THREAD();
  NRONotificationCenter::defaultCenter().post(kNROViewDidAppearNotification, this);
}

void NROViewController::viewWillDisappear(bool) {
  NRO_ASSERT_MAIN_THREAD();
  NRONotificationCenter::defaultCenter().post(kNROViewWillDisappearNotification, this);
}

void NROViewController::viewDidDisappear(bool) {
  NRO_ASSERT_MAIN_THREAD();
  NRONotificationCenter::defaultCenter().post(kNROViewDidDisappearNotification, this);
}

void NROViewController::viewWillLayoutSubviews() {
  NRO_ASSERT_MAIN_THREAD();
  NRONotificationCenter::defaultCenter().post(kNROViewWillLayoutSubviewsNotification, this);
}

void NROViewController::viewDidLayoutSubviews() {
  NRO_ASSERT_MAIN_THREAD();
  // The root view fills the window; the web view's place follows it in width and height.
  rootView()->setFrame(viewBounds_);
  // The web view is sized directly only when it has no place; otherwise the place's frame observer
  // sizes it.
  if (auto view = webView(); view && !webViewPlace_) view->setFrame(viewBounds_);
  NRONotificationCenter::defaultCenter().post(kNROViewDidLayoutSubviewsNotification, this);
}

void NROViewController::viewWillTransitionToSize(const NROSize& size) {
  NRO_ASSERT_MAIN_THREAD();
  // Only the size changes; the origin is kept.
  viewBounds_.width = size.width;
  viewBounds_.height = size.height;
  NRONotificationCenter::defaultCenter().post(kNROViewWillTransitionToSizeNotification, this, size);
}

void NROViewController::didReceiveMemoryWarning() {
  NRO_ASSERT_MAIN_THREAD();
  // Only logs plug-ins with pending work; nothing is purged either way.
  for (const auto& [name, plugin] : pluginObjects_) {
    if (plugin->hasPendingOperation()) {
      NROLog("Plugin '{}' has a pending operation, memory purge is delayed for didReceiveMemoryWarning.", name);
    }
  }
  // The platform's default handling has nothing to purge here: views are not unloaded.
}

void NROViewController::viewDidUnload() {
  NRO_ASSERT_MAIN_THREAD();
  // Gives back the lock token; nothing happens when the host holds none.
  releaseUserAgentLock();
}

void NROViewController::releaseUserAgentLock() {
  NRO_ASSERT_MAIN_THREAD();
  // releaseLock sets userAgentLockToken_ to 0, so later calls, the destructor's included, do
  // nothing.
  NROUserAgentUtil::releaseLock(&userAgentLockToken_);
}

// Application lifecycle.

void NROViewController::onAppWillResignActive() {
  commandDelegate_->evalJs("nerovo.fireDocumentEvent('resign');", false);
}

void NROViewController::onAppDidEnterBackground() {
  commandDelegate_->evalJs("nerovo.fireDocumentEvent('pause', null, true);", false);
}

void NROViewController::onAppWillEnterForeground() {
  commandDelegate_->evalJs("nerovo.fireDocumentEvent('resume');");
  // Written back as plain text, so the text stays readable as such to whoever reads it next.
  if (auto pasteboard = NROPasteboard::general()) {
    // Weak, so a pending read does not keep the pasteboard alive; nothing is written when the read
    // gives no text.
    std::weak_ptr<NROPasteboard> weakBoard = pasteboard;
    pasteboard->readText([weakBoard](std::optional<std::string> text) {
      auto board = weakBoard.lock();
      if (board && text) board->setValue(*text, kNROPasteboardTypeText);
    });
  }
}

void NROViewController::onAppDidBecomeActive() { commandDelegate_->evalJs("nerovo.fireDocumentEvent('active');"); }

void NROViewController::onAppWillTerminate() {
  std::string tmp = NROContainer::current()->tmpPath();
  std::vector<fs::path> items;
  std::error_code ec;
  // Entries are listed first and removed afterwards, so removal cannot disturb the iteration; a
  // listing error ends the list quietly.
  for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) items.push_back(it->path());
  for (const auto& item : items) {
    std::error_code removeError;
    fs::remove_all(item, removeError);
    // A failed removal is logged and the remaining entries are still tried.
    if (removeError) NROLog("Failed to delete: {} (error: {})", item.string(), removeError.message());
  }
}
