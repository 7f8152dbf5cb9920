// The interface between the host and the engine that owns the web view. Engines are
// plug-ins too (they derive from NROPlugin as well) and are chosen by class name from the
// configuration. Main thread only; completions run on the main thread.
#pragma once

#include <any>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/geometry.h"
#include "platform/web_view.h"

// Keys of updateWithInfo().
inline constexpr const char* kNROWebViewEngineScriptMessageHandlers = "kNROWebViewEngineScriptMessageHandlers";
inline constexpr const char* kNROWebViewEngineWebViewPreferences = "kNROWebViewEngineWebViewPreferences";
inline constexpr const char* kNROWebViewEngineWKNavigationDelegate = "kNROWebViewEngineWKNavigationDelegate";
inline constexpr const char* kNROWebViewEngineWKUIDelegate = "kNROWebViewEngineWKUIDelegate";
inline constexpr const char* kNROWebViewEngineUIWebViewDelegate = "kNROWebViewEngineUIWebViewDelegate";

using NROEngineInfo = std::map<std::string, std::any>;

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
