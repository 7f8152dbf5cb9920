// The WebKit engine: shows the web application in the platform's web view and carries the
// bridge. It serves the application's folder from an origin of its own (a loopback HTTP
// server, or the "velyx" scheme), installs the page scripts, hands every "nerovo" message
// to the command queue as one command and every "nerovoBatch" message (the JSON text of the
// commands the page issued in one task) as one batch, decides navigations (plug-ins first, then its own
// rules), posts the page notifications and recovers from a lost content process or a
// failed server. It is a plug-in too: the page can read, switch and persist the served
// folder through its actions.
//
// The local server's credential never travels in the User-Agent, which every server the
// page talks to receives: before the first load the engine has the view add it to the
// requests for the server's exact origin only (NROWebView::setOriginCredential), puts the
// server's site cookie (HttpOnly, SameSite=Strict) in the view's cookie store, and holds
// the first load back until the store has it.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/plugin.h"
#include "bridge/preferences.h"
#include "bridge/web_view_engine.h"
#include "engines/webkit/companions/wk_script_message_handler.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/weak_factory.h"

class NROLocalContentServer;
class NROServerBasePath;
class VLXAssetHandler;
class NROWKWebViewUIDelegate;
class NROWKWeakScriptMessageHandler;

class NROWKWebViewEngine : public NROPlugin,
                           public NROWebViewEngineProtocol,
                           public NROWKScriptMessageHandler,
                           public NROWebViewNavigationDelegate {
 public:
  // The page shown when the application cannot be served.
  static constexpr const char* kErrorPageHTML =
      "<html><head><title>Error</title></head>   <div style='font-size:2em'>       <p><b>Error</b></p>       "
      "<p>Unable to load app.</p>   </div></html>";

  // The message that carries the commands of one page task as one batch text.
  static constexpr const char* kBatchMessageName = "nerovoBatch";

  NROWKWebViewEngine();
  ~NROWKWebViewEngine() override;

  // Engine interface.
  void loadRequest(const NROURLRequest& request) override;
  void loadHTMLString(const std::string& html, const std::optional<std::string>& baseURL) override;
  void evaluateJavaScript(const std::string& script, NROJavaScriptCompletion completion) override;
  std::string URL() const override;
  bool canLoadRequest(const NROURLRequest&) const override { return true; }
  void initWithFrame(const NRORect& frame) override { frame_ = frame; }
  void updateWithInfo(const NROEngineInfo& info) override;
  std::shared_ptr<NROWebView> engineWebView() const override { return webView_; }

  // Plug-in: builds the web view, the scripts and the server.
  void pluginInitialize() override;
  void onReset() override {}

  // Actions on the served folder.
  void getServerBasePath(const NROInvokedUrlCommand& command);
  void setServerBasePath(const NROInvokedUrlCommand& command);
  void persistServerBasePath(const NROInvokedUrlCommand& command);
  NRO_PLUGIN_ACTIONS(NROWKWebViewEngine, {"getServerBasePath", &NROWKWebViewEngine::getServerBasePath},
                     {"setServerBasePath", &NROWKWebViewEngine::setServerBasePath},
                     {"persistServerBasePath", &NROWKWebViewEngine::persistServerBasePath})

  // Script messages ("nerovo", "nerovoBatch", "stopScroll").
  void userContentController(const NROScriptMessage& message) override;

  // Navigation delegate.
  void decidePolicy(NROWebView& view, const NRONavigationAction& action, std::function<void(bool)> decide) override;
  void didStartProvisionalNavigation(NROWebView& view) override;
  void didFinishNavigation(NROWebView& view) override;
  void didFailNavigation(NROWebView& view, const std::string& error) override;
  void webContentProcessDidTerminate(NROWebView& view) override;

  // Applies the view settings of a preference dictionary (absent keys reset to defaults;
  // bouncing is only ever turned off).
  void updateSettings(const NROPreferences& settings);
  static bool defaultResourcePolicyForURL(const std::string& url);
  // The error page, with the request's URL (default: the origin) as base URL.
  void loadErrorPage(const std::optional<NROURLRequest>& request);
  // Whether the application can be served now: scheme mode, or the server runs.
  bool isSafeToReload() const;
  // The served origin ("http://host:port" or "velyx://host").
  const std::string& localServer() const { return localServer_; }
  // Whether the URL is on the served origin, or is the start page the configuration names
  // by its full URL: navigations there always load, whatever plug-ins are configured.
  bool isOwnContentURL(const std::string& url) const;
  // A file URL rewritten into the served space (other URLs unchanged).
  std::string servedURLForRequestURL(const std::string& url) const;

  bool useScheme() const { return useScheme_; }
  bool internalConnectionsOnly() const { return internalConnectionsOnly_; }
  std::shared_ptr<NROLocalContentServer> contentServer() const { return server_; }
  std::shared_ptr<VLXAssetHandler> assetHandler() const { return handler_; }
  const std::string& basePath() const;

  // Application and keyboard events (observed notifications).
  void onAppWillEnterForeground();
  void onSocketError();
  void keyboardWillHide();
  void keyboardWillShow();
  void keyboardDisplacementFix();
  static bool keyboardTimerPending();

 private:
  void installUserScripts(const NROPreferences& settings);
  void handleBridgeMessage(const NROScriptMessage& message);
  void handleStopScroll();
  void loadInView(const NROURLRequest& request);
  bool shouldReloadWebView() const;

  bool internalConnectionsOnly_ = true;
  bool useScheme_ = false;
  NRORect frame_;
  std::shared_ptr<NROWebView> webView_;
  std::shared_ptr<NROWKWebViewUIDelegate> uiDelegate_;
  std::shared_ptr<NROWKWeakScriptMessageHandler> forwarder_;
  std::shared_ptr<NROLocalContentServer> server_;
  std::shared_ptr<VLXAssetHandler> handler_;
  std::unique_ptr<NROServerBasePath> serverBasePath_;
  std::string userAgentCreds_;
  std::string localServer_;
  // Delegates installed through updateWithInfo(): the view holds its delegates weakly.
  std::shared_ptr<NROWebViewNavigationDelegate> installedNavigationDelegate_;
  std::shared_ptr<NROWebViewUIDelegate> installedUIDelegate_;
  std::vector<NROObserverToken> observers_;
  // The error page is loading: its own failure must not load it again, forever.
  bool errorPageLoading_ = false;
  // Last, so that callbacks are cut off before the other members go.
  NROWeakFactory<NROWKWebViewEngine> weakFactory_{this};
};
