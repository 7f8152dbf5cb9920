// The older web view engine, the host's default: the same web view driven the old way.
// It loads the application straight from the bundle's file URLs, installs no script
// message handler, and receives commands by polling (the page navigates to a "gap" URL,
// the engine refuses it and fetches the queued commands). Navigations go through the
// load state machine (NROUIWebViewDelegate) wrapping the navigation delegate. A bundle
// that carries no page runtime of its own gets the installed one as a user script that
// runs only in its own file pages.
//
// Script evaluation is asynchronous on the real view: completions run on a later turn of
// the main loop, in the order the scripts were given, and the fetched commands are queued
// from there. The headless view answers before evaluateJavaScript returns.
//
// Settings the desktop view has no counterpart for (page scaling, pagination, page length
// and gap, AirPlay, keyboard display rule, deceleration) are recorded in webViewSettings()
// and readable there; media and rendering settings also go to the view.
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
#include "engines/uiwebview/ui_web_view_delegate.h"
#include "engines/uiwebview/ui_web_view_navigation_delegate.h"
#include "platform/weak_factory.h"

// The older view's settings as the preferences set them.
struct NROUIWebViewSettings {
  bool scalesPageToFit = false;
  bool allowsInlineMediaPlayback = false;
  bool mediaPlaybackRequiresUserAction = true;
  bool mediaPlaybackAllowsAirPlay = true;
  bool keyboardDisplayRequiresUserAction = true;
  bool suppressesIncrementalRendering = false;
  double gapBetweenPages = 0;
  double pageLength = 0;
  bool bounces = true;
  // The normal deceleration rate, unless "UIWebViewDecelerationSpeed" is exactly "fast".
  bool normalDecelerationRate = true;
  int paginationBreakingMode = 0;  // 0 page, 1 column
  int paginationMode = 0;          // 0 unpaginated, 1 left to right, 2 top to bottom, 3 bottom to top, 4 right to left
};

class NROUIWebViewEngine : public NROPlugin, public NROWebViewEngineProtocol {
 public:
  // Engine interface.
  void loadRequest(const NROURLRequest& request) override;
  void loadHTMLString(const std::string& html, const std::optional<std::string>& baseURL) override;
  void evaluateJavaScript(const std::string& script, NROJavaScriptCompletion completion) override;
  std::string URL() const override;
  bool canLoadRequest(const NROURLRequest&) const override { return true; }
  // Makes the web view (the backend's view for this engine); never refuses.
  void initWithFrame(const NRORect& frame) override;
  // A page-load delegate gets a new state machine around it; preferences are applied.
  void updateWithInfo(const NROEngineInfo& info) override;
  std::shared_ptr<NROWebView> engineWebView() const override { return webView_; }

  // Plug-in: wires the state machine around the navigation delegate, applies preferences.
  void pluginInitialize() override;

  void updateSettings(const NROPreferences& settings);
  const NROUIWebViewSettings& webViewSettings() const { return settings_; }
  // "PaginationMode" / "PaginationBreakingMode" values, matched case-insensitively; a
  // value not in the list, or not a string, gives 0.
  static int paginationModeFromSetting(const std::optional<nlohmann::json>& value);
  static int paginationBreakingModeFromSetting(const std::optional<nlohmann::json>& value);

  // The file URLs of the folders the app's pages come from (the bundle, and a web content
  // folder named outside it): only pages beneath them get scripts evaluated, so only they
  // drive the bridge.
  std::vector<std::string> appFolderURLs() const;

  std::shared_ptr<NROUIWebViewDelegate> uiWebViewDelegate() const { return uiWebViewDelegate_; }
  std::shared_ptr<NROUIWebViewNavigationDelegate> navWebViewDelegate() const { return navWebViewDelegate_; }

 private:
  // A bundle without its own nerovo.js gets the installed runtime, and the plug-in modules
  // it lacks, put into its file pages (below the www folder) at document start.
  void installPageRuntime(const std::string& wwwFolderName);

  std::shared_ptr<NROWebView> webView_;
  std::shared_ptr<NROUIWebViewDelegate> uiWebViewDelegate_;
  std::shared_ptr<NROUIWebViewNavigationDelegate> navWebViewDelegate_;
  // A delegate given through updateWithInfo: the state machine holds it weakly.
  std::shared_ptr<NROUIWebViewDelegateProtocol> installedDelegate_;
  NROUIWebViewSettings settings_;
  // Last, so that callbacks are cut off before the other members go.
  NROWeakFactory<NROUIWebViewEngine> weakFactory_{this};
};
