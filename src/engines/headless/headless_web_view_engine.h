// The engine of the headless backend: a plug-in like the real engines, behind a headless
// web view that evaluates nothing. Every script goes to the driver (a test, `nerovo
// bridge`), and completions get what the driver answers (an empty string by default).
// Page events happen when the driver says so. Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "bridge/plugin.h"
#include "bridge/web_view_engine.h"
#include "platform/headless/headless_web_view.h"

class NROHeadlessWebViewEngine : public NROPlugin, public NROWebViewEngineProtocol {
 public:
  // Sees each script in evaluation order; its answer is the script's value.
  using Driver = std::function<nlohmann::json(const std::string& script)>;

  // The driver of engines created from now on (empty: none). Process-wide, because the
  // host creates its engine by class name.
  static void setDefaultDriver(Driver driver);

  void loadRequest(const NROURLRequest& request) override;
  void loadHTMLString(const std::string& html, const std::optional<std::string>& baseURL) override;
  void evaluateJavaScript(const std::string& script, NROJavaScriptCompletion completion) override;
  std::string URL() const override;
  bool canLoadRequest(const NROURLRequest& request) const override;
  void initWithFrame(const NRORect& frame) override;
  void updateWithInfo(const NROEngineInfo& info) override;
  std::shared_ptr<NROWebView> engineWebView() const override { return view_; }

  void setDriver(Driver driver);
  NROHeadlessWebView& headlessWebView() { return *view_; }

  // Plays the page's side. A new page starts loading: posts the reset notification.
  void pageDidStart();
  // The page has finished loading: gives back the host's user-agent lock and posts the
  // page-loaded notification.
  void pageDidFinish();
  // Asks the plug-ins about a navigation as an engine does: the first that answers false
  // stops it; when none takes part, only file URLs load (and other URLs are announced
  // with the open-URL notification).
  bool decideNavigation(const NROURLRequest& request, NRONavigationType type);

 private:
  std::shared_ptr<NROHeadlessWebView> view_;
};
