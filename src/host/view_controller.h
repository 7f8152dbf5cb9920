// The host view controller: the root screen of the application and the owner of the
// bridge. It reads config.xml, creates the web view engine (chosen by class name, with a
// fallback to the default engine) and the start-up plug-ins, creates other plug-ins on
// first use, computes the user agent, loads the start page (or an error page) under the
// process-wide user-agent lock, relays view and application lifecycle events to plug-ins
// and the page, and tears everything down in order.
//
// Create it with make<T>() (T is NROViewController or a subclass): the common
// initialisation needs the object's shared ownership. The platform drives it through
// NROViewControllerEvents (the window) and the application notifications. Main thread
// only. Plug-ins and the bridge hold only weak references to it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge_host.h"
#include "bridge/command_delegate.h"
#include "bridge/command_queue.h"
#include "bridge/plugin.h"
#include "bridge/preferences.h"
#include "bridge/screen_chrome.h"
#include "bridge/web_view_engine.h"
#include "host/xml_parser.h"
#include "platform/application.h"
#include "platform/notification_center.h"
#include "platform/url.h"
#include "platform/view.h"

class NROViewController : public NROBridgeHost,
                          public NROScreenChrome,
                          public NROViewControllerEvents,
                          public std::enable_shared_from_this<NROViewController> {
 public:
  // Constructs and runs the common initialisation.
  template <class T = NROViewController, class... Args>
  static std::shared_ptr<T> make(Args&&... args) {
    auto controller = std::make_shared<T>(std::forward<Args>(args)...);
    controller->commonInit();
    return controller;
  }

  NROViewController() = default;
  ~NROViewController() override;
  NROViewController(const NROViewController&) = delete;
  NROViewController& operator=(const NROViewController&) = delete;

  // NROBridgeHost.
  std::shared_ptr<NROPlugin> getCommandInstance(const std::string& serviceName) override;
  std::shared_ptr<NROWebViewEngineProtocol> webViewEngine() const override { return webViewEngine_; }
  std::shared_ptr<NROCommandQueue> commandQueue() const override { return commandQueue_; }
  std::shared_ptr<NROCommandDelegate> commandDelegate() const override { return commandDelegate_; }
  std::shared_ptr<NROPreferences> settings() const override { return settings_; }
  // The computed user agent, cached after first use.
  std::string userAgent() const override;
  std::string wwwFolderName() const override { return wwwFolderName_.value_or("www"); }
  std::string startPage() const override { return startPage_.value_or("index.html"); }
  std::optional<NROURL> errorURL() const override;
  void releaseUserAgentLock() override;
  // Runs a parser pass over the configuration file with the handler.
  void parseSettingsWithParser(NROXMLParserDelegate& delegate) override;
  std::vector<std::shared_ptr<NROPlugin>> pluginObjectList() const override;
  std::shared_ptr<NROScreenChrome> screenChrome() override { return shared_from_this(); }

  // NROScreenChrome. The root view (made with the view's bounds on first use) and the web view's place in
  // it, which the web view's frame follows.
  std::shared_ptr<NROView> rootView() override;
  std::shared_ptr<NROView> webViewPlace() override { return webViewPlace_; }
  bool respondsToSetNeedsStatusBarAppearanceUpdate() const override { return true; }
  // Gives the application's status bar the host's answers.
  void setNeedsStatusBarAppearanceUpdate() override;
  // The user-agent lock token the host holds (0: none).
  int64_t userAgentLockToken() const { return userAgentLockToken_; }

  // NROViewControllerEvents.
  void loadView(const NRORect& bounds) override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void viewWillLayoutSubviews() override;
  void viewDidLayoutSubviews() override;
  void viewWillTransitionToSize(const NROSize& size) override;
  void didReceiveMemoryWarning() override;
  void viewDidUnload() override;

  // Registration: sets the plug-in's links, stores it and calls its pluginInitialize.
  void registerPluginWithClassName(const std::shared_ptr<NROPlugin>& plugin, const std::string& className);
  // The same under the plug-in's own class name, also mapping the service to it.
  void registerPluginWithPluginName(const std::shared_ptr<NROPlugin>& plugin, const std::string& pluginName);

  void loadSettings();
  // The configuration file's path; fatal when it cannot be found.
  std::string configFilePath() const;

  std::optional<NROURL> appUrl() const;

  // Orientation numbers: 1 portrait, 2 upside down, 3 landscape right, 4 landscape left.
  static std::vector<int> parseInterfaceOrientations(const std::optional<nlohmann::json>& orientations);
  bool supportsOrientation(int orientation) const;
  uint32_t supportedInterfaceOrientations() const override;
  // The answer enabledAutorotation gives (the splash screen locks it while shown).
  virtual bool shouldAutorotate() const { return enabledAutorotation(); }
  bool shouldAutorotateDefaultValue() const override { return true; }

  // Properties that may be set before the view loads.
  void setWwwFolderName(std::string name) { wwwFolderName_ = std::move(name); }
  void setStartPage(std::string page) { startPage_ = std::move(page); }
  void setConfigFile(std::string file) { configFile_ = std::move(file); }
  void setBaseUserAgent(std::string ua) { baseUserAgent_ = std::move(ua); }
  // Uses this engine class whatever the configuration names (the headless host does).
  void setEngineClassOverride(std::string className) { engineClassOverride_ = std::move(className); }

  // State, for plug-ins and tests.
  std::shared_ptr<NROWebView> webView() const;
  const std::map<std::string, std::shared_ptr<NROPlugin>>& pluginObjects() const { return pluginObjects_; }
  const std::map<std::string, std::string>& pluginsMap() const { return pluginsMap_; }
  const std::vector<std::string>& startupPluginNames() const { return startupPluginNames_; }
  const std::vector<int>& supportedOrientations() const { return supportedOrientations_; }
  const NRORect& viewBounds() const { return viewBounds_; }
  bool initialized() const { return initialized_; }

 protected:
  // The queue and the delegate; subclasses may supply their own kinds.
  virtual std::shared_ptr<NROCommandQueue> makeCommandQueue();
  virtual std::shared_ptr<NROCommandDelegate> makeCommandDelegate();

  // Application lifecycle handlers.
  virtual void onAppWillTerminate();
  virtual void onAppWillResignActive();
  virtual void onAppWillEnterForeground();
  virtual void onAppDidBecomeActive();
  virtual void onAppDidEnterBackground();

  void commonInit();
  // Creates the engine and places its web view; returns the view.
  std::shared_ptr<NROWebView> newNerovoViewWithFrame(const NRORect& frame);
  void createGapView();

 private:
  void startLoading(int64_t token, const std::optional<NROURL>& startURL);
  // Puts a new place for the engine's web view into the root view.
  void placeWebView(const NRORect& frame);
  // Tells every later page of the web view which services (and their actions) exist, so
  // that the page runtime refuses a call to anything else at once; answers the script.
  std::string announceServices(const std::map<std::string, std::string>& services);

  std::shared_ptr<NROWebViewEngineProtocol> webViewEngine_;
  std::shared_ptr<NROCommandDelegate> commandDelegate_;
  std::shared_ptr<NROCommandQueue> commandQueue_;
  mutable std::optional<std::string> userAgent_;
  int64_t userAgentLockToken_ = 0;
  bool initialized_ = false;
  std::vector<int> supportedOrientations_;
  std::map<std::string, std::shared_ptr<NROPlugin>> pluginObjects_;
  std::map<std::string, std::string> pluginsMap_;
  std::vector<std::string> startupPluginNames_;
  std::shared_ptr<NROXMLParser> configParser_;
  std::shared_ptr<NROPreferences> settings_ = std::make_shared<NROPreferences>();
  std::optional<std::string> wwwFolderName_;
  std::optional<std::string> startPage_;
  std::optional<std::string> baseUserAgent_;
  std::optional<std::string> configFile_;
  std::optional<std::string> engineClassOverride_;
  NRORect viewBounds_;
  std::vector<NROObserverToken> observers_;
  std::shared_ptr<NROView> view_;
  std::shared_ptr<NROView> webViewPlace_;
  NROObserverToken placeObserver_;
  bool servicesAnnounced_ = false;
};
