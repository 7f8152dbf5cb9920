// The web view as the engines see it: load pages, evaluate scripts, receive the page's
// messages and navigation events. Backends implement it on WebKitGTK (the real view) and
// as a scriptable fake (headless). Every call and every callback is on the main thread.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/geometry.h"

struct NROURLRequest {
  std::string url;
  double timeoutInterval = 60;  // seconds
  std::string mainDocumentURL;  // empty for a top-level request
};

// WebKit's navigation types; "other" is -1 as the view reports it.
enum class NRONavigationType {
  LinkActivated = 0,
  FormSubmitted = 1,
  BackForward = 2,
  Reload = 3,
  FormResubmitted = 4,
  Other = -1,
};

struct NRONavigationAction {
  NROURLRequest request;
  NRONavigationType navigationType = NRONavigationType::Other;
  bool targetIsMainFrame = true;
};

struct NROScriptMessage {
  std::string name;
  nlohmann::json body;  // arrays, strings, numbers, null as the page posted them
};

struct NROUserScript {
  std::string source;
  bool atDocumentStart = true;
  bool forMainFrameOnly = true;
};

// The value of an evaluated script (null when it gave none) and an error text, if any.
using NROJavaScriptCompletion =
    std::function<void(const nlohmann::json& value, const std::optional<std::string>& error)>;

class NROWebView;

// The answer to a request for a custom scheme. Without an HTTP status it is a plain
// response (MIME type and length only); with one, status and headers are sent as given.
struct NROURLSchemeResponse {
  std::optional<int> httpStatus;
  std::string mimeType;
  std::map<std::string, std::string> headers;
  std::string body;
};

// One request for a custom scheme, answered exactly once (respond or fail) on the main
// thread. The web view may have gone away meanwhile; answering is then harmless.
class NROURLSchemeTask {
 public:
  virtual ~NROURLSchemeTask() = default;
  virtual std::string url() const = 0;
  virtual std::string method() const = 0;
  virtual void respond(NROURLSchemeResponse response) = 0;
  virtual void fail(const std::string& error) = 0;
};

using NROURLSchemeHandler = std::function<void(std::shared_ptr<NROURLSchemeTask> task)>;

// Told of every navigation and load event. Owned elsewhere; the view keeps a weak reference.
class NROWebViewNavigationDelegate {
 public:
  virtual ~NROWebViewNavigationDelegate() = default;
  // Calls decide exactly once, now or later: true loads, false cancels.
  virtual void decidePolicy(NROWebView& view, const NRONavigationAction& action,
                            std::function<void(bool allow)> decide) = 0;
  virtual void didStartProvisionalNavigation(NROWebView&) {}
  virtual void didFinishNavigation(NROWebView&) {}
  virtual void didFailNavigation(NROWebView&, const std::string& /*error*/) {}
  virtual void webContentProcessDidTerminate(NROWebView&) {}
};

// Answers the page's alert, confirm and prompt; each completion is called exactly once.
class NROWebViewUIDelegate {
 public:
  virtual ~NROWebViewUIDelegate() = default;
  virtual void runAlert(NROWebView& view, const std::string& message, std::function<void()> done) = 0;
  virtual void runConfirm(NROWebView& view, const std::string& message, std::function<void(bool)> done) = 0;
  virtual void runPrompt(NROWebView& view, const std::string& message, const std::string& defaultText,
                         std::function<void(std::optional<std::string>)> done) = 0;
};

class NROWebView {
 public:
  virtual ~NROWebView() = default;

  virtual NRORect frame() const = 0;
  virtual void setFrame(const NRORect& frame) = 0;

  virtual void loadRequest(const NROURLRequest& request) = 0;
  virtual void loadHTMLString(const std::string& html, const std::optional<std::string>& baseURL) = 0;
  virtual void reload() = 0;
  virtual std::string URL() const = 0;
  virtual std::string title() const = 0;
  virtual void setCustomUserAgent(const std::string& userAgent) = 0;
  virtual std::string customUserAgent() const = 0;

  // Runs the script in the current page; the completion (may be empty) runs once, on the
  // main thread, possibly before this returns.
  virtual void evaluateJavaScript(const std::string& script, NROJavaScriptCompletion completion) = 0;
  // Runs the script and returns its value as text, waiting for it (the older view's form;
  // used to read the default user agent).
  virtual std::string stringByEvaluatingJavaScript(const std::string& script) = 0;

  virtual void addUserScript(const NROUserScript& script) = 0;
  virtual void addScriptMessageHandler(const std::string& name,
                                       std::function<void(const NROScriptMessage&)> handler) = 0;
  virtual void removeScriptMessageHandler(const std::string& name) = 0;

  // Serves every request of the scheme in this view; set before the first load.
  virtual void setURLSchemeHandler(const std::string& scheme, NROURLSchemeHandler handler) = 0;

  virtual void setNavigationDelegate(std::weak_ptr<NROWebViewNavigationDelegate> delegate) = 0;
  virtual void setUIDelegate(std::weak_ptr<NROWebViewUIDelegate> delegate) = 0;
};

// Creates the backend's web views. One is installed for the process.
class NROWebViewFactory {
 public:
  virtual ~NROWebViewFactory() = default;
  virtual std::shared_ptr<NROWebView> makeWebView(const NRORect& frame) = 0;

  static std::shared_ptr<NROWebViewFactory> current();
  static void setCurrent(std::shared_ptr<NROWebViewFactory> factory);
};
