// NROWebView on WebKitGTK: one WebKitWebView in the process-wide context (the process pool),
// with its own user content manager. Messages, scheme requests, navigation and dialog
// events arrive through GObject signals on the main thread and go to the handlers and
// delegates set here. Main thread only; the view owns its widget (one reference) and every
// signal connection, all released in the destructor.
//
// Any frame, and any page the view is navigated to, can post to a registered handler. The
// view therefore hands a random page key to the top frame's page runtime only (a user script
// at document start, on an app origin, leaves it in a one-shot global the runtime takes),
// and marks a message fromAppPage only when it carries that key while the committed main
// document is on an app origin. Scripts are evaluated only while such a document is shown,
// so results never reach a page from elsewhere.
//
// Schemes only the app's page may load (NROWebViewSettings::appPageSchemes) are kept from
// every frame but the top one by a content rule list that WebKit applies inside the page,
// where it knows which frame loads; no frame's request ever reaches a handler. What is left
// is the top frame's, and the view tells the handler whether that is an app page whose
// origin any Origin or Referer of the request names (NROURLSchemeTask::fromAppPage).
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/signal_connection.h"
#include "platform/weak_factory.h"
#include "platform/web_view.h"

class NROGtkPageConsole;
class NROGtkWebContext;

class NROGtkWebView : public NROWebView {
 public:
  // Needs NROGtkEnvironment::initialize() first. The view is made in the context given
  // (the shared one unless told otherwise).
  explicit NROGtkWebView(const NRORect& frame, std::shared_ptr<NROGtkWebContext> context = nullptr);
  ~NROGtkWebView() override;
  NROGtkWebView(const NROGtkWebView&) = delete;
  NROGtkWebView& operator=(const NROGtkWebView&) = delete;

  NRORect frame() const override { return frame_; }
  void setFrame(const NRORect& frame) override;
  void loadRequest(const NROURLRequest& request) override;
  void loadHTMLString(const std::string& html, const std::optional<std::string>& baseURL) override;
  void reload() override;
  std::string URL() const override;
  std::string title() const override;
  // WebKitGTK reports no title both for a page without <title> and for an empty one, so a
  // live page must not count as untitled: true from the first committed document until the
  // web content process is gone (again true once a new document commits).
  bool hasTitle() const override { return liveDocument_; }
  void setCustomUserAgent(const std::string& userAgent) override;
  std::string customUserAgent() const override { return customUserAgent_; }
  // Values: strings, numbers, booleans, arrays and objects as JSON; undefined and null (and
  // values JSON cannot express) as null. An exception comes back as the error text.
  void evaluateJavaScript(const std::string& script, NROJavaScriptCompletion completion) override;
  // Evaluations handed to the web process that have not ended yet: each one's text is held
  // there until it has run, so whoever hands scripts in keeps this small.
  size_t evaluationsInFlight() const { return *evaluationsInFlight_; }
  // "navigator.userAgent" is answered from the view's settings without a page; any other
  // script gets nothing: waiting for the page would need a nested main loop.
  std::optional<std::string> stringByEvaluatingJavaScript(const std::string& script) override;
  // Scripts run in the order added, after the view's own page-key script.
  void addUserScript(const NROUserScript& script) override;
  void addScriptMessageHandler(const std::string& name, std::function<void(const NROScriptMessage&)> handler) override;
  void removeScriptMessageHandler(const std::string& name) override;
  void setURLSchemeHandler(const std::string& scheme, NROURLSchemeHandler handler) override;
  void setNavigationDelegate(std::weak_ptr<NROWebViewNavigationDelegate> delegate) override;
  void setUIDelegate(std::weak_ptr<NROWebViewUIDelegate> delegate) override;

  // App origins take effect for the next page load. WebKitGTK has minimum font size, media gesture and inline playback,
  // and back/forward gestures; the other settings are recorded only.
  void applySettings(const NROWebViewSettings& settings) override;
  const NROWebViewSettings& settings() const override { return settings_; }
  // The record maps onto the page's root scroller through a user style sheet: scrolling off
  // makes the root unscrollable by the user (inner scroll areas still scroll, and the root
  // stops where it is, which ends a scroll in flight); bouncing off turns overscroll off. A
  // changed content offset scrolls the root there. Hidden and inset have no desktop meaning.
  const std::shared_ptr<NROScrollView>& scrollView() const override { return scrollView_; }
  void scrollViewDidChange() override;
  // A long-press gesture on the view that claims a touch press once it is recognised, so
  // that WebKit's own long-press handling (context menu, selection) is denied. The toolkit's
  // gesture keeps its delay within half to twice the desktop's long-press time and takes
  // its drag threshold as the allowable movement.
  bool addLongPressRecognizer(NROLongPressRecognizer recognizer) override;
  // Into the shared context's cookie store, so every view of the process sends it.
  void addCookie(const NROWebCookie& cookie, std::function<void()> done) override;
  // For every view of the context (see NROGtkWebContext::setOriginCredential).
  void setOriginCredential(const std::string& origin, const std::string& credential) override;

  // The widget, to place in a window; the view keeps its own reference.
  WebKitWebView* webKitView() const { return view_.get(); }
  GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }

  // Called by the context for a request of a scheme this view may serve.
  void handleSchemeRequest(WebKitURISchemeRequest* request);

 private:
  struct MessageSlot;
  struct SubLoad;

  // A navigation decision WebKit waits on; emptied when answered, so it is answered at most once.
  using HeldDecision = std::shared_ptr<GObjectPtr<WebKitPolicyDecision>>;

  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  // Asks the page whether a frame element names the request's URL, then hands the action
  // to the delegate with mainDocumentURL filled when one does.
  void probeFrameNavigation(const NRONavigationAction& action, HeldDecision held);
  // Hands the action to the delegate; without one the navigation is not made.
  void decideNavigation(const NRONavigationAction& action, const HeldDecision& held);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError*, gpointer self);
  static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer self);
  static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer slot);
  static void onLongPressed(GtkGestureLongPress*, double x, double y, gpointer self);
  static void onResourceLoadStarted(WebKitWebView*, WebKitWebResource*, WebKitURIRequest*, gpointer self);
  static void onResourceFinished(WebKitWebResource*, gpointer slot);
  static void onResourceFailed(WebKitWebResource*, GError*, gpointer slot);
  // Reports every sub-load still running as finished and forgets it.
  void closeSubLoads();
  void installUserScripts();
  // Keeps frames from loading the app page schemes (settings_.appPageSchemes); loads wait
  // until the rules are in place.
  void installFrameRules();
  bool isAppURL(const std::string& uri) const;
  // Lets the held navigations go once no cookie is on its way and the rules are in.
  void releaseHeldNavigations();

  NRORect frame_;
  NROWebViewSettings settings_;
  std::shared_ptr<NROScrollView> scrollView_ = std::make_shared<NROScrollView>();
  std::shared_ptr<NROGtkWebContext> context_;
  GObjectPtr<WebKitUserContentManager> contentManager_;
  GObjectPtr<WebKitWebView> view_;
  std::string customUserAgent_;
  // The URL of the load the host last asked for, until its decision comes: the host's own
  // loads are never a frame's, so they skip the frame probe.
  std::string hostLoadURL_;
  // Frame probes still running are cancelled with the view; their answers, and those of
  // rule compilations, check a weak pointer, cut off first thing in the destructor.
  GObjectPtr<GCancellable> probeCancellable_;
  // Cookies on their way to the view's store, and the navigations allowed meanwhile: those
  // wait for the store (and for the frame rules) rather than the load for them, so the web
  // process starts at once and the first request still carries the cookie.
  size_t cookiesInFlight_ = 0;
  std::vector<GObjectPtr<WebKitPolicyDecision>> heldNavigations_;
  NROWeakFactory<NROGtkWebView> weakFactory_{this};
  // Shared with the completions, which may end after the view.
  std::shared_ptr<size_t> evaluationsInFlight_ = std::make_shared<size_t>(0);
  bool loadFailed_ = false;
  bool mainLoadRunning_ = false;      // between the main frame's start and its end
  bool mainLoadProvisional_ = false;  // between the main frame's start and its commit or end
  std::map<WebKitWebResource*, std::unique_ptr<SubLoad>> subLoads_;
  const std::string pageKey_;
  std::vector<NROUserScript> userScripts_;
  // The page's console on the terminal, when the developer options ask for it.
  std::unique_ptr<NROGtkPageConsole> console_;
  bool appPageShown_ = false;                      // the committed main document is on an app origin
  std::string committedURL_;                       // the committed main document's URL ("" when none)
  std::vector<std::string> ruleSchemes_;           // the schemes frameRules_ keeps from frames
  WebKitUserContentFilter* frameRules_ = nullptr;  // shared by the process's views
  bool rulesPending_ = false;                      // the rules compile; other loads wait in deferredLoads_
  std::vector<std::function<void()>> deferredLoads_;
  bool liveDocument_ = false;  // a document is committed and its content process runs
  std::map<std::string, std::unique_ptr<MessageSlot>> messageHandlers_;
  std::map<std::string, NROURLSchemeHandler> schemeHandlers_;
  std::weak_ptr<NROWebViewNavigationDelegate> navigationDelegate_;
  std::weak_ptr<NROWebViewUIDelegate> uiDelegate_;
  std::vector<NROGSignalConnection> connections_;
  // Scrolling as last applied.
  NROScrollView appliedScroll_;
  WebKitUserStyleSheet* scrollStyle_ = nullptr;
  GObjectPtr<GtkGesture> longPress_;
  std::function<void()> longPressBegan_;
  NROGSignalConnection longPressConnection_;  // last: disconnected before the rest goes
};
