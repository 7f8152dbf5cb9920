// A minimal host for bridge tests and benchmarks: a headless web view behind an engine,
// a command queue and delegate, and plug-ins made from the registry by service name the
// way the real host makes them. It has no configuration file; start page, error page and
// the user-agent lock are plain settable values.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "bridge/bridge_host.h"
#include "bridge/command_delegate.h"
#include "bridge/command_queue.h"
#include "bridge/plugin.h"
#include "bridge/plugin_registry.h"
#include "bridge/preferences.h"
#include "bridge/screen_chrome.h"
#include "bridge/web_view_engine.h"
#include "platform/headless/headless_web_view.h"
#include "platform/view.h"

class NROFakeEngine : public NROPlugin, public NROWebViewEngineProtocol {
 public:
  void loadRequest(const NROURLRequest& r) override { view_->loadRequest(r); }
  void loadHTMLString(const std::string& html, const std::optional<std::string>& base) override {
    view_->loadHTMLString(html, base);
  }
  void evaluateJavaScript(const std::string& script, NROJavaScriptCompletion completion) override {
    view_->evaluateJavaScript(script, std::move(completion));
  }
  std::string URL() const override { return view_->URL(); }
  bool canLoadRequest(const NROURLRequest&) const override { return true; }
  void initWithFrame(const NRORect& frame) override { view_ = std::make_shared<NROHeadlessWebView>(frame); }
  void updateWithInfo(const NROEngineInfo&) override {}
  std::shared_ptr<NROWebView> engineWebView() const override { return view_; }
  NROHeadlessWebView& headless() { return *view_; }

 private:
  std::shared_ptr<NROHeadlessWebView> view_;
};

class NROFakeHost : public NROBridgeHost, public NROScreenChrome, public std::enable_shared_from_this<NROFakeHost> {
 public:
  // Builds queue, delegate and engine; services map to registry class names.
  static std::shared_ptr<NROFakeHost> make(std::map<std::string, std::string> services = {});

  std::shared_ptr<NROPlugin> getCommandInstance(const std::string& serviceName) override;
  std::shared_ptr<NROWebViewEngineProtocol> webViewEngine() const override {
    return engineOverride_ ? engineOverride_ : engine_;
  }
  std::shared_ptr<NROCommandQueue> commandQueue() const override { return queue_; }
  std::shared_ptr<NROCommandDelegate> commandDelegate() const override { return delegate_; }
  std::shared_ptr<NROPreferences> settings() const override { return settings_; }
  std::string userAgent() const override { return "FakeAgent"; }
  std::string wwwFolderName() const override { return "www"; }
  std::string startPage() const override { return startPage_; }
  std::optional<NROURL> errorURL() const override { return errorURL_; }
  void releaseUserAgentLock() override { ++lockReleases_; }
  // There is no configuration file: the handler hears nothing.
  void parseSettingsWithParser(NROXMLParserDelegate& delegate) override;
  std::shared_ptr<NROScreenChrome> screenChrome() override { return shared_from_this(); }

  // NROScreenChrome, answering as the real host does. A root view of the web view's frame (made on first use) holding
  // the web view's place.
  std::shared_ptr<NROView> rootView() override;
  std::shared_ptr<NROView> webViewPlace() override {
    rootView();
    return place_;
  }
  bool respondsToSetNeedsStatusBarAppearanceUpdate() const override { return true; }
  void setNeedsStatusBarAppearanceUpdate() override;
  bool shouldAutorotateDefaultValue() const override { return true; }
  uint32_t supportedInterfaceOrientations() const override { return 1u << 1; }
  std::vector<std::shared_ptr<NROPlugin>> pluginObjectList() const override {
    std::vector<std::shared_ptr<NROPlugin>> list;
    for (const auto& [name, plugin] : plugins_) list.push_back(plugin);
    return list;
  }
  void setStartPage(std::string page) { startPage_ = std::move(page); }
  void setErrorURL(std::optional<NROURL> url) { errorURL_ = std::move(url); }
  // How often an engine gave the user-agent lock back.
  int userAgentLockReleases() const { return lockReleases_; }
  // Registers an already made plug-in under a service name.
  void addPlugin(const std::string& service, std::shared_ptr<NROPlugin> plugin) { plugins_[service] = plugin; }
  void setEngine(std::shared_ptr<NROWebViewEngineProtocol> engine) { engineOverride_ = std::move(engine); }

  NROFakeEngine& engine() { return *engine_; }
  NROHeadlessWebView& view() { return engine_->headless(); }
  std::shared_ptr<NROCommandDelegateImpl> delegate() { return delegate_; }
  std::shared_ptr<NROCommandQueue> queue() { return queue_; }
  void mapService(const std::string& service, const std::string& className) { services_[service] = className; }

 private:
  std::map<std::string, std::string> services_;
  std::map<std::string, std::shared_ptr<NROPlugin>> plugins_;
  std::shared_ptr<NROFakeEngine> engine_;
  std::shared_ptr<NROWebViewEngineProtocol> engineOverride_;
  std::string startPage_ = "index.html";
  std::optional<NROURL> errorURL_;
  int lockReleases_ = 0;
  std::shared_ptr<NROCommandQueue> queue_;
  std::shared_ptr<NROCommandDelegateImpl> delegate_;
  std::shared_ptr<NROPreferences> settings_ = std::make_shared<NROPreferences>();
  std::shared_ptr<NROView> root_;
  std::shared_ptr<NROView> place_;
};
