// The older engine's page-load state machine. The web view reports every load of a page
// one by one (the main document, sub-frames, sub-resources), with redirects and
// cancellations; this turns them into exactly one start and one finish (or failure) per
// top-level page load and passes those to the delegate it wraps. It is the web view's
// navigation delegate; the wrapped delegate is held weakly.
//
// It never gets stuck: a failed sub-load ends that load like a finish, and a top-level
// navigation that arrives while a load is believed to run with none counted starts over
// as from idle, so the next page still gets its start and its finish.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/web_view.h"

// What the state machine passes on. Each call has a default that means "not implemented":
// a decision of nothing does not take part, the events are ignored.
class NROUIWebViewDelegateProtocol {
 public:
  virtual ~NROUIWebViewDelegateProtocol() = default;
  // true loads, false refuses, nothing leaves the decision to the caller.
  virtual std::optional<bool> shouldStartLoadWithRequest(NROWebView&, const NROURLRequest&, NRONavigationType) {
    return std::nullopt;
  }
  virtual void webViewDidStartLoad(NROWebView&) {}
  virtual void webViewDidFinishLoad(NROWebView&) {}
  virtual void didFailLoadWithError(NROWebView&, const NROLoadError&) {}
};

class NROUIWebViewDelegate : public NROUIWebViewDelegateProtocol, public NROWebViewNavigationDelegate {
 public:
  enum State : int64_t {
    Idle = 0,
    WaitForLoadStart = 1,
    WaitForLoadFinish = 2,
    Cancelled = 5,
  };
  // The error domain and code of the failure reported for a navigation that replaced one
  // still waiting for its start.
  static constexpr const char* kErrorDomain = "NROUIWebViewDelegate";
  static constexpr long kNavigationReplacedCode = 1;
  // Schemes a sub-frame may always load.
  static bool isAlwaysAllowedSubFrameScheme(const std::string& url);

  explicit NROUIWebViewDelegate(std::weak_ptr<NROUIWebViewDelegateProtocol> delegate)
      : delegate_(std::move(delegate)) {}

  // The four calls of the older web view. shouldStart always answers.
  std::optional<bool> shouldStartLoadWithRequest(NROWebView& view, const NROURLRequest& request,
                                                 NRONavigationType type) override;
  void webViewDidStartLoad(NROWebView& view) override;
  void webViewDidFinishLoad(NROWebView& view) override;
  void didFailLoadWithError(NROWebView& view, const NROLoadError& error) override;

  // The view's events, mapped onto the calls above (every load, main or not, counts).
  void decidePolicy(NROWebView& view, const NRONavigationAction& action, std::function<void(bool)> decide) override;
  bool needsFrameOf(const NRONavigationAction& action) const override;
  void didStartLoad(NROWebView& view, const NROLoadEvent&) override { webViewDidStartLoad(view); }
  void didFinishLoad(NROWebView& view, const NROLoadEvent&) override { webViewDidFinishLoad(view); }
  void didFailLoad(NROWebView& view, const NROLoadEvent&, const NROLoadError& error) override {
    didFailLoadWithError(view, error);
  }

  int64_t loadCount() const { return loadCount_; }
  int64_t state() const { return state_; }
  std::shared_ptr<NROUIWebViewDelegateProtocol> delegate() const { return delegate_.lock(); }

  // Whether the platform's URL loading handles the request's scheme: http, https, file,
  // data, blob, about and the schemes a plug-in serves.
  static bool canHandleRequest(const NROURLRequest& request);

 private:
  std::weak_ptr<NROUIWebViewDelegateProtocol> delegate_;
  int64_t loadCount_ = -1;
  int64_t state_ = Idle;
};
