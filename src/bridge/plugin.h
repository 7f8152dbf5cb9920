// The base class of every native service. A plug-in lists its actions in a table, gets
// links back to the host, the command delegate and the engine (all weak), and hooks for
// page resets, open-URL requests, memory warnings and termination. Main thread only,
// except where a background job reads a link into a strong local (and copes with null).
#pragma once

#include <cassert>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bridge/invoked_url_command.h"
#include "platform/notification_center.h"
#include "platform/web_view.h"

class NROPlugin;
class NROApplicationDelegate;
class NROBridgeHost;
class NROCommandDelegate;
class NROScreenChrome;
class NROWebViewEngineProtocol;

// Names of the notifications the framework posts.
inline constexpr std::string_view kNROPageDidLoadNotification = "NROPageDidLoadNotification";
inline constexpr std::string_view kNROPluginHandleOpenURLNotification = "NROPluginHandleOpenURLNotification";
inline constexpr std::string_view kNROPluginResetNotification = "NROPluginResetNotification";
inline constexpr std::string_view kNROViewWillAppearNotification = "NROViewWillAppearNotification";
inline constexpr std::string_view kNROViewDidAppearNotification = "NROViewDidAppearNotification";
inline constexpr std::string_view kNROViewWillDisappearNotification = "NROViewWillDisappearNotification";
inline constexpr std::string_view kNROViewDidDisappearNotification = "NROViewDidDisappearNotification";
inline constexpr std::string_view kNROViewWillLayoutSubviewsNotification = "NROViewWillLayoutSubviewsNotification";
inline constexpr std::string_view kNROViewDidLayoutSubviewsNotification = "NROViewDidLayoutSubviewsNotification";
inline constexpr std::string_view kNROViewWillTransitionToSizeNotification = "NROViewWillTransitionToSizeNotification";

// A plug-in class's actions by exact name.
class NROActionTable {
 public:
  using Handler = std::function<void(NROPlugin&, const NROInvokedUrlCommand&)>;

  NROActionTable() = default;
  template <class P>
  static NROActionTable of(
      std::initializer_list<std::pair<const char*, void (P::*)(const NROInvokedUrlCommand&)>> entries) {
    NROActionTable t;
    for (const auto& [name, method] : entries) {
      t.handlers_.emplace(name,
                          [m = method](NROPlugin& p, const NROInvokedUrlCommand& c) { (static_cast<P&>(p).*m)(c); });
    }
    return t;
  }
  // A table with this one's actions plus those of the base class's table it lacks.
  NROActionTable inheriting(const NROActionTable& base) const;

  const Handler* find(std::string_view action) const {
    auto it = handlers_.find(action);
    return it == handlers_.end() ? nullptr : &it->second;
  }
  size_t size() const { return handlers_.size(); }
  // The action names, sorted.
  std::vector<std::string> names() const;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Handler, Hash, std::equal_to<>> handlers_;
};

// Declares a plug-in class's action table inside its class body:
//   NRO_PLUGIN_ACTIONS(Echo, {"echo", &Echo::echo}, {"fail", &Echo::fail})
#define NRO_PLUGIN_ACTIONS(Class, ...)                                            \
  const NROActionTable& actionTable() const override {                            \
    static const NROActionTable table = NROActionTable::of<Class>({__VA_ARGS__}); \
    return table;                                                                 \
  }

class NROPlugin : public std::enable_shared_from_this<NROPlugin> {
 public:
  NROPlugin() = default;
  virtual ~NROPlugin();
  NROPlugin(const NROPlugin&) = delete;
  NROPlugin& operator=(const NROPlugin&) = delete;

  // Links the plug-in to the engine and subscribes it to termination, memory warnings,
  // open-URL requests and resets of the engine's web view. Called once, by the host,
  // right after construction (engines are not given this call).
  void initWithWebViewEngine(std::weak_ptr<NROWebViewEngineProtocol> engine);

  virtual const NROActionTable& actionTable() const;

  // Hooks; the base versions do nothing except dispose(), which drops the host links.
  virtual void pluginInitialize() {}
  virtual void dispose();
  virtual void handleOpenURL(const NRONotification& notification);
  virtual void onAppTerminate() {}
  virtual void onMemoryWarning() {}
  virtual void onReset() {}
  // Whether a navigation may load: nothing means this plug-in has no opinion (it does not
  // take part in navigation decisions); override to take part.
  virtual std::optional<bool> shouldOverrideLoadWithRequest(const NROURLRequest& request,
                                                            NRONavigationType navigationType);

  std::shared_ptr<NROBridgeHost> viewController() const { return viewController_.lock(); }
  void setViewController(std::weak_ptr<NROBridgeHost> host) { viewController_ = std::move(host); }
  std::shared_ptr<NROCommandDelegate> commandDelegate() const { return commandDelegate_.lock(); }
  void setCommandDelegate(std::weak_ptr<NROCommandDelegate> d) { commandDelegate_ = std::move(d); }
  std::shared_ptr<NROWebViewEngineProtocol> webViewEngine() const { return webViewEngine_.lock(); }
  // The engine's web view, or null.
  std::shared_ptr<NROWebView> webView() const;
  // What the host shows around the web view (root view, the web view's place, status bar
  // and autorotation answers), or null when the host has gone or has no screen.
  std::shared_ptr<NROScreenChrome> screenChrome() const;

  // The delegate of the current environment's application, or null when there is no
  // application or it has no delegate.
  std::shared_ptr<NROApplicationDelegate> appDelegate() const;

  bool hasPendingOperation() const { return hasPendingOperation_; }
  void setHasPendingOperation(bool pending) { hasPendingOperation_ = pending; }

  // The name the class was registered under (set by the registry).
  const std::string& className() const { return className_; }
  void setClassName(std::string name) { className_ = std::move(name); }

  // The configuration's preference of that name (any case) as text, or nothing.
  std::optional<std::string> settingForKey(std::string_view key) const;

  // The path of "<ClassName>.bundle/<name>" among the bundle's resources, or nothing.
  std::optional<std::string> pluginImageResource(std::string_view name) const;
  // The string for the key from <ClassName>.bundle/<language>.lproj/Localizable.strings
  // (the key itself when there is none).
  std::string pluginLocalizedString(std::string_view key) const;

 protected:
  // This plug-in as its own class, sharing its ownership, for the few places that need
  // that: a background job that keeps the plug-in alive or reaches it from a worker thread,
  // or a platform object that holds it as a std::weak_ptr delegate. Callbacks that run on
  // the main thread hold an NROWeakFactory member's pointer instead. Pass `this`.
  template <class Self>
  std::shared_ptr<Self> sharedFromThis(Self* self) {
    static_assert(std::is_base_of_v<NROPlugin, Self>);
    assert(static_cast<NROPlugin*>(self) == this);
    return std::shared_ptr<Self>(shared_from_this(), self);
  }

  std::weak_ptr<NROWebViewEngineProtocol> webViewEngine_;

 private:
  bool hasPendingOperation_ = false;
  std::weak_ptr<NROBridgeHost> viewController_;
  std::weak_ptr<NROCommandDelegate> commandDelegate_;
  std::string className_;
  std::vector<NROObserverToken> subscriptions_;
};
