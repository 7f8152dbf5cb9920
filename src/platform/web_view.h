// The web view as the engines see it: load pages, evaluate scripts, receive the page's
// messages and navigation events. Backends implement it on WebKitGTK (the real view) and
// as a scriptable fake (headless). Every call and every callback is on the main thread.
//
// Re-entrancy: once a script message handler returns, the real view runs the main queue's
// jobs posted so far (NROMainQueue::runPosted) before the signal that delivered the
// message ends, so jobs posted by the handler (and earlier ones) run inside that signal.
// evaluateJavaScript's completion may run before the call returns (the headless view
// answers at once).
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"

struct NROURLRequest {
  NROURLRequest() = default;
  NROURLRequest(std::string requestURL) : url(std::move(requestURL)) {}  // NOLINT: a URL is a request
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
  // Whether the app's own page sent it: the top frame's page runtime, while the view shows
  // one of its app origins (see NROWebViewSettings::appOrigins). Any other frame or page
  // can post to a handler too, so a handler that acts for the app checks this. Backends
  // without frames from elsewhere (the headless fake) leave it true.
  bool fromAppPage = true;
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

// How a view renders and plays media; the engine derives them from preferences.
struct NROWebViewSettings {
  double minimumFontSize = 0;
  bool mediaPlaybackRequiresUserAction = false;
  bool allowsInlineMediaPlayback = true;
  bool suppressesIncrementalRendering = false;
  bool allowsAirPlayForMediaPlayback = true;
  bool alwaysRunsAtForegroundPriority = false;
  bool allowsLinkPreview = false;
  bool allowsBackForwardNavigationGestures = false;
  // The origins of the app's own pages ("http://localhost:8080", "velyx://app"); for pages
  // from files, the file URL of their folder ("file:///…/Hello.app/www"), which stands for
  // the files beneath it. When set, only the top frame on one of them gets the page key
  // that marks its messages fromAppPage, and scripts are evaluated only while such a page
  // is shown.
  std::vector<std::string> appOrigins;
  // Custom schemes that only the app's own page may load ("nrofile"): the view keeps every
  // frame but the top one from loading them (the loads fail before they leave the page),
  // and tells the scheme's handler whether a request comes from an app page (see
  // NROURLSchemeTask::fromAppPage). Takes effect before the next load.
  std::vector<std::string> appPageSchemes;
};

// The page's scrolling surface as engines and plug-ins adjust it. Backends read it after
// a change (scrollViewDidChange) and apply what their toolkit can; a desktop view keeps
// the page's own scrolling.
struct NROScrollView {
  bool bounces = true;
  bool scrollEnabled = true;
  bool hidden = false;
  double contentOffsetX = 0;
  double contentOffsetY = 0;
  bool adjustsContentInset = true;
  std::vector<std::shared_ptr<NROScrollView>> subviews;
};

// A cookie for the view's cookie store: host-only for the domain, never sent elsewhere.
struct NROWebCookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path = "/";
  bool httpOnly = true;
  std::string sameSite = "Strict";
};

// A long-press recognizer for the page content; began runs when a press has just been
// recognised.
struct NROLongPressRecognizer {
  double minimumPressDuration = 0.5;  // seconds
  double allowableMovement = 10;      // points
  std::function<void()> began;
};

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
  // For a scheme of NROWebViewSettings::appPageSchemes: whether the request comes from the
  // app's own page (the top frame shows one of the app origins, and neither the Origin nor
  // the Referer the request carries names another origin). A view that cannot tell, or
  // that shows nothing from elsewhere (the headless fake), answers true.
  virtual bool fromAppPage() const { return true; }
  // The Origin the request carries when it comes from the app's page ("null" for a file
  // page), for an answer that lets the page's scripts read it; empty without one.
  virtual std::string requestOrigin() const { return {}; }
  virtual void respond(NROURLSchemeResponse response) = 0;
  virtual void fail(const std::string& error) = 0;
};

using NROURLSchemeHandler = std::function<void(std::shared_ptr<NROURLSchemeTask> task)>;

// One load the view reports: the main frame's document, or a sub-frame's document or a
// sub-resource of the page.
struct NROLoadEvent {
  bool mainFrame = true;
  std::string url;
};

// The error code of a load that was cancelled (by a newer navigation, a stop, or a refused
// response), whatever the backend's own code for it.
inline constexpr long kNROLoadCancelledErrorCode = -999;

// Why a load failed.
struct NROLoadError {
  std::string domain;
  long code = 0;
  std::string localizedDescription;
  std::string failingURL;  // empty when unknown
};

// Told of every navigation and load event. Owned elsewhere; the view keeps a weak reference.
//
// Page-level events (the provisional start, finish and failure of the main frame's
// navigation) suit an engine that wants one event per page. The per-load events report
// every load of the page one by one, for an engine that counts them itself; a load's
// start always comes before its finish or failure, and every started load ends with
// exactly one of them. How the WebKitGTK view produces them:
// - decide-policy (navigation action) → decidePolicy. WebKitGTK does not say which frame a
//   navigation is for. The main frame's redirects all come before its new document
//   commits, so a redirect at any other time is a frame's. For an "other" navigation while
//   a page is shown (not the host's own load) the view first asks the page, in a script
//   world of its own, whether a frame element (through same-origin documents) names that
//   URL as its source or holds it as its location. Either way mainDocumentURL is then the
//   top document's URL. Anything else comes as a top-level request (empty
//   mainDocumentURL): so does a frame that navigates itself by script to a URL no frame
//   element names, a frame whose element sits in a document from another origin, and a
//   frame's redirect during a top-level load;
// - load-changed STARTED / FINISHED of the main frame → didStartLoad / didFinishLoad with
//   mainFrame true; load-failed → didFailLoad (a cancelled load with code -999);
// - resource-load-started for any resource but the main document, while the main frame's
//   load runs → didStartLoad with mainFrame false; the resource's "finished" and "failed"
//   signals → didFinishLoad / didFailLoad. Loads still running when the main frame
//   finishes or fails (a long poll, a stream) are reported finished just before it: they
//   are no longer part of the page load, and the page's own end must not wait for them.
// The headless view reports what its driver plays.
class NROWebViewNavigationDelegate {
 public:
  virtual ~NROWebViewNavigationDelegate() = default;
  // Calls decide exactly once, now or later: true loads, false cancels.
  virtual void decidePolicy(NROWebView& view, const NRONavigationAction& action,
                            std::function<void(bool allow)> decide) = 0;
  // Whether deciding this navigation needs to know if a frame makes it (mainDocumentURL);
  // on the real view finding out costs a round trip to the page first.
  virtual bool needsFrameOf(const NRONavigationAction&) const { return true; }
  virtual void didStartProvisionalNavigation(NROWebView&) {}
  virtual void didFinishNavigation(NROWebView&) {}
  virtual void didFailNavigation(NROWebView&, const std::string& /*error*/) {}
  virtual void webContentProcessDidTerminate(NROWebView&) {}
  virtual void didStartLoad(NROWebView&, const NROLoadEvent&) {}
  virtual void didFinishLoad(NROWebView&, const NROLoadEvent&) {}
  virtual void didFailLoad(NROWebView&, const NROLoadEvent&, const NROLoadError&) {}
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
  // Whether the page has a title at all (an empty one counts). A missing title is how the
  // reference view shows that its web content process is gone; a backend that cannot tell
  // an empty title from none answers whether a live document is shown instead.
  virtual bool hasTitle() const { return !title().empty(); }
  virtual void setCustomUserAgent(const std::string& userAgent) = 0;
  virtual std::string customUserAgent() const = 0;

  // Runs the script in the current page; the completion (may be empty) runs once, on the
  // main thread, possibly before this returns.
  virtual void evaluateJavaScript(const std::string& script, NROJavaScriptCompletion completion) = 0;
  // Runs the script and returns its string value at once, or nothing when the backend
  // cannot answer without waiting for the page. The headless view evaluates any script;
  // the real view answers only "navigator.userAgent" (from its settings) and never turns a
  // nested main loop to wait for a page, so engines evaluate through evaluateJavaScript.
  virtual std::optional<std::string> stringByEvaluatingJavaScript(const std::string& script) = 0;

  virtual void addUserScript(const NROUserScript& script) = 0;
  virtual void addScriptMessageHandler(const std::string& name,
                                       std::function<void(const NROScriptMessage&)> handler) = 0;
  virtual void removeScriptMessageHandler(const std::string& name) = 0;

  // Serves every request of the scheme in this view; set before the first load.
  virtual void setURLSchemeHandler(const std::string& scheme, NROURLSchemeHandler handler) = 0;

  virtual void setNavigationDelegate(std::weak_ptr<NROWebViewNavigationDelegate> delegate) = 0;
  virtual void setUIDelegate(std::weak_ptr<NROWebViewUIDelegate> delegate) = 0;

  // Render and media settings; a backend applies what its toolkit offers and keeps the
  // whole record, which settings() gives back.
  virtual void applySettings(const NROWebViewSettings& settings) = 0;
  virtual const NROWebViewSettings& settings() const = 0;
  // The page's scroll view; call scrollViewDidChange() after changing it.
  virtual const std::shared_ptr<NROScrollView>& scrollView() const = 0;
  virtual void scrollViewDidChange() = 0;
  // Adds the cookie to the view's store; done runs on the main thread once requests of
  // the view carry it.
  virtual void addCookie(const NROWebCookie& cookie, std::function<void()> done) = 0;
  // Gives a credential to the requests for exactly this origin ("http://localhost:8080")
  // made while the top document is on it, in the "Nerovo-Credential" header, and to no
  // other request; in force for the requests made after the call. A backend without real
  // requests keeps this default, which records nothing.
  virtual void setOriginCredential(const std::string& origin, const std::string& credential) {
    (void)origin;
    (void)credential;
  }

  // Attaches the recognizer to the page content (replacing an earlier one), so that long
  // presses go to it instead of the page; false when the view has no content to attach
  // it to. A backend without the facility keeps this default, which attaches nothing.
  virtual bool addLongPressRecognizer(NROLongPressRecognizer recognizer) {
    (void)recognizer;
    return false;
  }
};

// The group of web views that share one web content process, cookies and storage. Opaque:
// engines hold it so that every view they make provably shares it.
class NROWebProcessPool {
 public:
  virtual ~NROWebProcessPool() = default;
};

// Creates the backend's web views. One is installed for the process.
class NROWebViewFactory {
 public:
  virtual ~NROWebViewFactory() = default;
  virtual std::shared_ptr<NROWebView> makeWebView(const NRORect& frame) = 0;
  // The pool every view of this factory belongs to, the same object on every call. Any
  // thread. The default is one process-wide token, for backends without content processes.
  virtual std::shared_ptr<NROWebProcessPool> processPool();

  // A view for the older engine: file URLs, commands fetched by polling. The real backend
  // keeps its website data apart from the other views' (see NROGtkWebContext::legacy());
  // the default is an ordinary view.
  virtual std::shared_ptr<NROWebView> makeLegacyWebView(const NRORect& frame) { return makeWebView(frame); }

  // The current host environment's factory; null when it has none.
  static std::shared_ptr<NROWebViewFactory> current();
};
