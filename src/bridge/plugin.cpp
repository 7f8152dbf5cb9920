/*
 * Base class for plug-ins. It merges action tables, reaches its web view, host and command
 * delegate through weak or resettable references, and hooks app notifications.
 * initWithWebViewEngine must run before webView() can return anything. Its subscriptions call back
 * only while the plug-in is still alive. Resource, localized-string and setting lookups fall back
 * to nothing or to the key when their source is missing.
 */
#include "bridge/plugin.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "bridge/bridge_host.h"
#include "bridge/command_delegate.h"
#include "bridge/preferences.h"
#include "bridge/web_view_engine.h"
#include "platform/application.h"
#include "platform/ascii.h"
#include "platform/bundle.h"
#include "platform/system_info.h"

NROActionTable NROActionTable::inheriting(const NROActionTable& base) const {
  // The copy keeps this table's handlers. emplace adds only base entries whose names this table
  // lacks, so on a clash the derived handler wins.
  NROActionTable t = *this;
  for (const auto& [name, handler] : base.handlers_) t.handlers_.emplace(name, handler);
  return t;
}

std::vector<std::string> NROActionTable::names() const {
  std::vector<std::string> names;
  names.reserve(handlers_.size());
  for (const auto& [name, handler] : handlers_) names.push_back(name);
  // Sorting makes the order independent of how handlers_ stores its entries.
  std::sort(names.begin(), names.end());
  return names;
}

NROPlugin::~NROPlugin() = default;

const NROActionTable& NROPlugin::actionTable() const {
  // The default is one empty table shared by every plug-in without actions.
  static const NROActionTable empty;
  return empty;
}

void NROPlugin::initWithWebViewEngine(std::weak_ptr<NROWebViewEngineProtocol> engine) {
  webViewEngine_ = std::move(engine);
  auto& center = NRONotificationCenter::defaultCenter();
  // Empty unless the plug-in is owned by a shared_ptr, in which case no hook below ever fires.
  std::weak_ptr<NROPlugin> weak = weak_from_this();
  auto call = [weak](auto hook) {
    return [weak, hook](const NRONotification& n) {
      // A notification that arrives after the plug-in is gone finds the lock empty and does
      // nothing.
      if (auto self = weak.lock()) hook(*self, n);
    };
  };
  subscriptions_.push_back(center.addObserver(kNROApplicationWillTerminateNotification,
                                              call([](NROPlugin& p, const NRONotification&) { p.onAppTerminate(); })));
  subscriptions_.push_back(center.addObserver(kNROApplicationDidReceiveMemoryWarningNotification,
                                              call([](NROPlugin& p, const NRONotification&) { p.onMemoryWarning(); })));
  subscriptions_.push_back(center.addObserver(
      kNROPluginHandleOpenURLNotification, call([](NROPlugin& p, const NRONotification& n) { p.handleOpenURL(n); })));
  // Only resets of this plug-in's own web view, as it was when the plug-in was made.
  auto view = webView();
  subscriptions_.push_back(center.addObserver(
      kNROPluginResetNotification, call([](NROPlugin& p, const NRONotification&) { p.onReset(); }), view.get()));
}

void NROPlugin::dispose() {
  // Both are weak or resettable links, so later calls to screenChrome() and commandDelegate() find
  // nothing.
  viewController_.reset();
  commandDelegate_.reset();
}

void NROPlugin::handleOpenURL(const NRONotification&) {}

std::optional<bool> NROPlugin::shouldOverrideLoadWithRequest(const NROURLRequest&, NRONavigationType) {
  // Nothing here means the plug-in has no opinion on the load.
  return std::nullopt;
}

std::shared_ptr<NROWebView> NROPlugin::webView() const {
  auto engine = webViewEngine_.lock();
  return engine ? engine->engineWebView() : nullptr;
}

std::shared_ptr<NROScreenChrome> NROPlugin::screenChrome() const {
  auto host = viewController_.lock();
  return host ? host->screenChrome() : nullptr;
}

std::shared_ptr<NROApplicationDelegate> NROPlugin::appDelegate() const {
  auto application = NROApplication::shared();
  return application ? application->delegate() : nullptr;
}

std::optional<std::string> NROPlugin::pluginImageResource(std::string_view name) const {
  auto bundle = NROBundle::main();
  if (!bundle) return std::nullopt;
  // The lookup is "<className_>.bundle/<name>" inside the main bundle.
  return bundle->pathForResource(className_ + ".bundle/" + std::string(name));
}

std::string NROPlugin::pluginLocalizedString(std::string_view key) const {
  auto bundle = NROBundle::main();
  if (!bundle) return std::string(key);
  auto dir = bundle->pathForResource(className_, "bundle");
  if (!dir) return std::string(key);
  std::string lang = NROSystemInfo::facts().localeIdentifier;
  // Example: "fr_CA" tries fr_CA, fr, en, then Base. A locale without '_' yields the whole string
  // twice.
  std::vector<std::string> candidates{lang, lang.substr(0, lang.find('_')), "en", "Base"};
  for (const auto& l : candidates) {
    std::ifstream in(*dir + "/" + l + ".lproj/Localizable.strings");
    if (!in) continue;
    // The simple "key" = "value"; form, one per line.
    std::string line;
    std::string quotedKey = "\"" + std::string(key) + "\"";
    while (std::getline(in, line)) {
      auto k = line.find(quotedKey);
      if (k == std::string::npos) continue;
      auto eq = line.find('=', k + quotedKey.size());
      // If no '=' follows the key, eq is npos, so this find is npos too and the check below skips
      // the line.
      auto open = line.find('"', eq);
      // Example: "Hello" = "Bonjour"; takes the first quote after '=' and the line's last quote,
      // giving Bonjour.
      auto close = line.rfind('"');
      if (eq != std::string::npos && open != std::string::npos && close > open)
        return line.substr(open + 1, close - open - 1);
    }
  }
  // With no file or matching line, the key itself is shown.
  return std::string(key);
}

std::optional<std::string> NROPlugin::settingForKey(std::string_view key) const {
  auto delegate = commandDelegate();
  auto settings = delegate ? delegate->settings() : nullptr;
  // Keys are stored lowercased, so lookups are case-insensitive.
  auto value = settings ? settings->nerovoSettingForKey(NROLowercase(key)) : std::nullopt;
  if (!value || value->is_null()) return std::nullopt;
  // Strings come back bare, and other values as compact JSON text, so true becomes "true".
  return value->is_string() ? value->get<std::string>() : value->dump();
}
