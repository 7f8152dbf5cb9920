// The interface between the host and the engine that owns the web view. Engines are
// plug-ins too (they derive from NROPlugin as well) and are chosen by class name from the
// configuration. Main thread only; completions run on the main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "bridge/preferences.h"
#include "platform/geometry.h"
#include "platform/web_view.h"

class NROUIWebViewDelegateProtocol;  // the older engine's page-load delegate

// What updateWithInfo() changes on an engine after it was made. Each engine reads the
// members that concern it; an empty member changes nothing. The engine keeps the
// delegates given here alive, since its web view holds its delegates weakly.
struct NROEngineInfo {
  // Script message handlers to add to the web view, by message name (the WebKit engine);
  // empty handlers are skipped.
  std::map<std::string, std::function<void(const NROScriptMessage&)>> scriptMessageHandlers;
  // Preferences applied as the engine's own settings update applies them.
  std::optional<NROPreferences> webViewPreferences;
  // Delegates for the WebKit engine's view.
  std::shared_ptr<NROWebViewNavigationDelegate> navigationDelegate;
  std::shared_ptr<NROWebViewUIDelegate> uiDelegate;
  // A delegate for the older engine's view, which it wraps in a new page-load state machine.
  std::shared_ptr<NROUIWebViewDelegateProtocol> uiWebViewDelegate;
};

// The number of a navigation type as plug-ins and logs see it: 0 link clicked, 1 form
// submitted, 2 back or forward, 3 reload, 4 form resubmitted, 5 other (the view reports
// "other" as -1).
inline int NROEngineNavigationTypeNumber(NRONavigationType type) {
  return type == NRONavigationType::Other ? 5 : static_cast<int>(type);
}

class NROWebViewEngineProtocol {
 public:
  virtual ~NROWebViewEngineProtocol() = default;

  virtual void loadRequest(const NROURLRequest& request) = 0;
  virtual void loadHTMLString(const std::string& html, const std::optional<std::string>& baseURL) = 0;
  // Runs the script in the current page; the completion (may be empty) gets the script's
  // value and an error, on the main thread, possibly before this returns.
  virtual void evaluateJavaScript(const std::string& script, NROJavaScriptCompletion completion) = 0;
  virtual std::string URL() const = 0;
  virtual bool canLoadRequest(const NROURLRequest& request) const = 0;
  // Creates the web view with that frame; called once, right after construction.
  virtual void initWithFrame(const NRORect& frame) = 0;
  virtual void updateWithInfo(const NROEngineInfo& info) = 0;
  virtual std::shared_ptr<NROWebView> engineWebView() const = 0;
};
