// A web view without a page: it records every script it is asked to evaluate and answers
// with what its responder says (an empty string by default), so tests and the headless
// host can drive the bridge. Loads, reloads and messages are recorded; a test can play the
// page's side by posting messages and navigation events. Main thread.
#pragma once

#include <map>
#include <vector>

#include "platform/web_view.h"

class NROHeadlessWebView : public NROWebView, public std::enable_shared_from_this<NROHeadlessWebView> {
 public:
  using Responder = std::function<nlohmann::json(const std::string& script)>;

  explicit NROHeadlessWebView(const NRORect& frame) : frame_(frame) {}

  NRORect frame() const override { return frame_; }
  void setFrame(const NRORect& frame) override { frame_ = frame; }
  void loadRequest(const NROURLRequest& request) override;
  void loadHTMLString(const std::string& html, const std::optional<std::string>& baseURL) override;
  void reload() override { ++reloads_; }
  std::string URL() const override { return url_; }
  std::string title() const override { return title_; }
  void setCustomUserAgent(const std::string& ua) override { customUserAgent_ = ua; }
  std::string customUserAgent() const override { return customUserAgent_; }
  void evaluateJavaScript(const std::string& script, NROJavaScriptCompletion completion) override;
  std::optional<std::string> stringByEvaluatingJavaScript(const std::string& script) override;
  void addUserScript(const NROUserScript& script) override { userScripts_.push_back(script); }
  void addScriptMessageHandler(const std::string& name, std::function<void(const NROScriptMessage&)> handler) override {
    handlers_[name] = std::move(handler);
  }
  void removeScriptMessageHandler(const std::string& name) override { handlers_.erase(name); }
  void setURLSchemeHandler(const std::string& scheme, NROURLSchemeHandler handler) override {
    schemeHandlers_[scheme] = std::move(handler);
  }
  void setNavigationDelegate(std::weak_ptr<NROWebViewNavigationDelegate> d) override { navDelegate_ = std::move(d); }
  void setUIDelegate(std::weak_ptr<NROWebViewUIDelegate> d) override { uiDelegate_ = std::move(d); }
  void applySettings(const NROWebViewSettings& settings) override { settings_ = settings; }
  const NROWebViewSettings& settings() const override { return settings_; }
  const std::shared_ptr<NROScrollView>& scrollView() const override { return scrollView_; }
  void scrollViewDidChange() override { ++scrollViewChanges_; }
  // Records the cookie and calls done at once: the fake's store is the record.
  void addCookie(const NROWebCookie& cookie, std::function<void()> done) override {
    cookies_.push_back(cookie);
    if (done) done();
  }
  void setOriginCredential(const std::string& origin, const std::string& credential) override {
    originCredentials_[origin] = credential;
  }
  bool addLongPressRecognizer(NROLongPressRecognizer recognizer) override {
    if (!hasContent_) return false;
    longPress_ = std::move(recognizer);
    return true;
  }

  // Driving the fake.
  void setResponder(Responder responder) { responder_ = std::move(responder); }
  // Keeps no record of scripts (benchmarks).
  void setRecording(bool on) { recording_ = on; }
  const std::vector<std::string>& evaluatedScripts() const { return scripts_; }
  void clearEvaluatedScripts() { scripts_.clear(); }
  // Delivers a message as the page would post it; false when no handler has that name.
  bool postMessage(const std::string& name, const nlohmann::json& body);
  // Plays a navigation the page starts: asks the navigation delegate and gives its answer
  // when it decided before returning (nothing without a delegate or an answer).
  std::optional<bool> navigate(const NRONavigationAction& action);
  // Plays the per-load events of the page to the navigation delegate.
  void startLoad(const NROLoadEvent& load);
  void finishLoad(const NROLoadEvent& load);
  void failLoad(const NROLoadEvent& load, const NROLoadError& error);
  const std::vector<NROURLRequest>& loadedRequests() const { return requests_; }
  const std::vector<std::string>& loadedHTML() const { return html_; }
  const std::vector<NROUserScript>& userScripts() const { return userScripts_; }
  int reloadCount() const { return reloads_; }
  const std::vector<NROWebCookie>& addedCookies() const { return cookies_; }
  const std::map<std::string, std::string>& originCredentials() const { return originCredentials_; }
  int scrollViewChanges() const { return scrollViewChanges_; }
  // The handler set for the scheme, or an empty function.
  NROURLSchemeHandler schemeHandler(const std::string& scheme) const {
    auto it = schemeHandlers_.find(scheme);
    return it == schemeHandlers_.end() ? NROURLSchemeHandler() : it->second;
  }
  void setTitle(std::string t) {
    title_ = std::move(t);
    hasTitle_ = true;
  }
  void clearTitle() {
    title_.clear();
    hasTitle_ = false;
  }
  bool hasTitle() const override { return hasTitle_; }
  void setURL(std::string url) { url_ = std::move(url); }
  // Whether the view has page content to attach recognizers to (true by default).
  void setHasContent(bool has) { hasContent_ = has; }
  // The attached long-press recognizer, if any; firing it plays a recognised press.
  const std::optional<NROLongPressRecognizer>& longPressRecognizer() const { return longPress_; }
  void fireLongPress() const {
    if (longPress_ && longPress_->began) longPress_->began();
  }
  std::shared_ptr<NROWebViewNavigationDelegate> navigationDelegate() const { return navDelegate_.lock(); }
  std::shared_ptr<NROWebViewUIDelegate> uiDelegate() const { return uiDelegate_.lock(); }

 private:
  NRORect frame_;
  std::string url_, title_, customUserAgent_;
  Responder responder_;
  bool recording_ = true;
  std::vector<std::string> scripts_;
  std::vector<NROURLRequest> requests_;
  std::vector<std::string> html_;
  std::vector<NROUserScript> userScripts_;
  std::map<std::string, std::function<void(const NROScriptMessage&)>> handlers_;
  std::map<std::string, NROURLSchemeHandler> schemeHandlers_;
  std::weak_ptr<NROWebViewNavigationDelegate> navDelegate_;
  std::weak_ptr<NROWebViewUIDelegate> uiDelegate_;
  int reloads_ = 0;
  NROWebViewSettings settings_;
  std::shared_ptr<NROScrollView> scrollView_ = std::make_shared<NROScrollView>();
  int scrollViewChanges_ = 0;
  std::vector<NROWebCookie> cookies_;
  std::map<std::string, std::string> originCredentials_;
  bool hasTitle_ = false;
  bool hasContent_ = true;
  std::optional<NROLongPressRecognizer> longPress_;
};

// Makes headless web views; the responder and user agent apply to every view it makes.
class NROHeadlessWebViewFactory : public NROWebViewFactory {
 public:
  std::shared_ptr<NROWebView> makeWebView(const NRORect& frame) override;
  // The text "navigator.userAgent" evaluates to in the views made from now on.
  void setDefaultUserAgent(std::string ua) { defaultUserAgent_ = std::move(ua); }
  const std::vector<std::weak_ptr<NROHeadlessWebView>>& madeViews() const { return made_; }

 private:
  std::string defaultUserAgent_ = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";
  std::vector<std::weak_ptr<NROHeadlessWebView>> made_;
};
