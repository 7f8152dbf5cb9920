#include "platform/gtk/gtk_web_view.h"

#include <gio/gunixinputstream.h>

#include <fmt/format.h>
#include <libsoup/soup.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <utility>

#include "platform/ascii.h"
#include "platform/container.h"
#include "platform/gtk/async_call.h"
#include "platform/gtk/gtk_developer_options.h"
#include "platform/gtk/gtk_page_console.h"
#include "platform/gtk/gtk_web_context.h"
#include "platform/gtk/jsc_json.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/streaming_scheme_task.h"

namespace {

NRONavigationType navigationTypeOf(WebKitNavigationType type) {
  switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
      return NRONavigationType::LinkActivated;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
      return NRONavigationType::FormSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
      return NRONavigationType::BackForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
      return NRONavigationType::Reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      return NRONavigationType::FormResubmitted;
    default:
      return NRONavigationType::Other;
  }
}

// A script dialog WebKit waits on. Dropping the last holder without an answer closes it with
// WebKit's default answer, so a delegate that loses its completion cannot hang the page.
// Closing always waits for a later turn of the loop: WebKit releases the dialog itself right
// after the signal returns and crashes if it was closed during the signal.
class ScriptDialogHolder {
 public:
  explicit ScriptDialogHolder(WebKitScriptDialog* dialog) : dialog_(webkit_script_dialog_ref(dialog)) {}
  ~ScriptDialogHolder() { close(); }
  ScriptDialogHolder(const ScriptDialogHolder&) = delete;
  ScriptDialogHolder& operator=(const ScriptDialogHolder&) = delete;
  WebKitScriptDialog* get() const { return dialog_; }
  void close() {
    if (!dialog_) return;
    NROMainQueue::main().post([dialog = std::exchange(dialog_, nullptr)] {
      webkit_script_dialog_close(dialog);
      webkit_script_dialog_unref(dialog);
    });
  }

 private:
  WebKitScriptDialog* dialog_;
};

// One request for a custom scheme. An unanswered task fails when dropped, for the same
// reason: WebKit would otherwise wait for the answer forever.
class GtkURLSchemeTask : public NROURLSchemeTask, public NROStreamingURLSchemeTask {
 public:
  GtkURLSchemeTask(WebKitURISchemeRequest* request, bool fromAppPage, std::string origin)
      : request_(GObjectPtr<WebKitURISchemeRequest>::retain(request)),
        fromAppPage_(fromAppPage),
        origin_(std::move(origin)) {}
  ~GtkURLSchemeTask() override {
    if (!request_) return;
    auto request = std::move(request_);
    auto finish = [request] {
      NROGError error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the request was not answered"));
      webkit_uri_scheme_request_finish_error(request.get(), error.get());
    };
    if (NROMainQueue::isMainThread()) {
      finish();
    } else {
      NROMainQueue::main().post(finish);
    }
  }

  std::string url() const override { return request_ ? webkit_uri_scheme_request_get_uri(request_.get()) : ""; }
  std::string method() const override {
    const char* method = request_ ? webkit_uri_scheme_request_get_http_method(request_.get()) : nullptr;
    return method ? method : "GET";
  }
  bool fromAppPage() const override { return fromAppPage_; }
  std::string requestOrigin() const override { return origin_; }

  void respond(NROURLSchemeResponse response) override {
    NRO_ASSERT_MAIN_THREAD();
    if (!request_) return;
    auto length = static_cast<gint64>(response.body.size());
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    finish(std::move(response), stream, length);
  }

  // WebKit reads the stream asynchronously; GIO runs reads of a regular file on its
  // worker threads, so the body leaves the disk as the page takes it.
  void respondWithFile(NROURLSchemeResponse response, NROUniqueFd file, int64_t length) override {
    NRO_ASSERT_MAIN_THREAD();
    if (!request_) return;
    auto stream = GObjectPtr<GInputStream>::adopt(g_unix_input_stream_new(file.release(), TRUE));
    finish(std::move(response), stream, static_cast<gint64>(length));
  }

  void finish(NROURLSchemeResponse response, const GObjectPtr<GInputStream>& stream, gint64 length) {
    auto request = std::move(request_);
    if (!response.httpStatus) {
      webkit_uri_scheme_request_finish(request.get(), stream.get(), length,
                                       response.mimeType.empty() ? nullptr : response.mimeType.c_str());
      return;
    }
    auto answer = GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(*response.httpStatus), nullptr);
    if (!response.mimeType.empty())
      webkit_uri_scheme_response_set_content_type(answer.get(), response.mimeType.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers)
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request.get(), answer.get());
  }

  void fail(const std::string& message) override {
    NRO_ASSERT_MAIN_THREAD();
    if (!request_) return;
    auto request = std::move(request_);
    NROGError error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, message.c_str()));
    webkit_uri_scheme_request_finish_error(request.get(), error.get());
  }

 private:
  GObjectPtr<WebKitURISchemeRequest> request_;
  const bool fromAppPage_;
  const std::string origin_;
};

// The origin of a URL or of an Origin header, as scheme, host and port with the scheme's
// default port filled in; nothing for text that is no absolute URL. Opaque origins ("null",
// file:) have no host to compare and are told apart by the scheme alone.
struct OriginParts {
  std::string scheme;
  std::string host;
  int port = -1;
  bool operator==(const OriginParts&) const = default;
};

std::optional<OriginParts> originOf(const char* text) {
  if (!text) return std::nullopt;
  GUri* uri = g_uri_parse(text, G_URI_FLAGS_NONE, nullptr);
  if (!uri) return std::nullopt;
  OriginParts parts;
  parts.scheme = NROASCIILowercase(g_uri_get_scheme(uri));
  const char* host = g_uri_get_host(uri);
  parts.host = NROASCIILowercase(host ? host : "");
  parts.port = g_uri_get_port(uri);
  if (parts.port < 0 && parts.scheme == "http") parts.port = 80;
  if (parts.port < 0 && parts.scheme == "https") parts.port = 443;
  g_uri_unref(uri);
  return parts;
}

// Content rules that keep every frame but the top one from loading the schemes: WebKit
// applies them in the page, where it knows which frame loads, before a request leaves it.
std::string frameRulesFor(const std::vector<std::string>& schemes) {
  nlohmann::json rules = nlohmann::json::array();
  for (const auto& scheme : schemes) {
    std::string pattern = "^";
    for (char c : NROASCIILowercase(scheme)) {
      if (c == '.' || c == '+') pattern.push_back('\\');
      pattern.push_back(c);
    }
    pattern += ":";
    rules.push_back(
        {{"trigger", {{"url-filter", pattern}, {"load-context", {"child-frame"}}}}, {"action", {{"type", "block"}}}});
  }
  return rules.dump();
}

// Compiled rule lists of this process, by their source: every view with the same schemes
// shares one, and views that ask while it compiles wait for the same compilation.
struct CompiledRules {
  WebKitUserContentFilter* filter = nullptr;  // never freed: views of the process share it
  bool failed = false;
  std::vector<std::function<void(WebKitUserContentFilter*)>> waiting;
};

void withCompiledRules(const std::string& source, const std::string& storePath,
                       std::function<void(WebKitUserContentFilter*)> done) {
  static auto* compiled = new std::map<std::string, CompiledRules>();
  auto& entry = (*compiled)[source];
  if (entry.filter || entry.failed) return done(entry.filter);
  entry.waiting.push_back(std::move(done));
  if (entry.waiting.size() > 1) return;
  auto store = GObjectPtr<WebKitUserContentFilterStore>::adopt(webkit_user_content_filter_store_new(storePath.c_str()));
  GBytes* bytes = g_bytes_new(source.data(), source.size());
  auto ready = NROAsyncCall([source, store](GObject*, GAsyncResult* result) {
    NROGError error;
    auto& entry = (*compiled)[source];
    entry.filter = webkit_user_content_filter_store_save_finish(store.get(), result, error.out());
    if (!entry.filter) {
      // The other checks still hold; only frames are no longer stopped in the page.
      NROLog("NROGtkWebView: cannot compile the frame rules: {}", error.message("unknown error"));
      entry.failed = true;
    }
    auto waiting = std::move(entry.waiting);
    entry.waiting.clear();
    for (auto& callback : waiting) callback(entry.filter);
  });
  webkit_user_content_filter_store_save(store.get(), "nerovo-app-page-schemes", bytes, nullptr, ready.callback,
                                        ready.data);
  g_bytes_unref(bytes);
}

std::string randomPageKey() {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof(bytes)) {
    ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) NROFatal("NROGtkWebView: no random bytes available");
    got += static_cast<size_t>(n);
  }
  std::string key;
  for (unsigned char byte : bytes) key += fmt::format("{:02x}", byte);
  return key;
}

// Runs at document start in the top frame, before any script of the page, so the page can
// neither fake its location nor patch what this relies on. The key stays in the closure; the
// global only holds the function, for the runtime to take and delete. Frames never get it:
// WebKit injects this into the top frame only, and a frame from elsewhere cannot reach the
// top frame's globals.
std::string pageKeyScript(const std::vector<std::string>& appOrigins, const std::string& key) {
  nlohmann::json origins = nlohmann::json::array();
  for (const auto& origin : appOrigins) origins.push_back(NROASCIILowercase(origin));
  return fmt::format(R"JS((function () {{
  var origins = {};
  var here = (location.protocol + '//' + location.host).toLowerCase();
  if (origins.length && origins.indexOf(here) < 0) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers) return;
  var key = '{}';
  Object.defineProperty(window, '__nerovoPagePost', {{
    configurable: true,
    value: function (name, body) {{
      handlers[name].postMessage({{ nerovoPageKey: key, body: body }});
    }},
  }});
}})();)JS",
                     origins.dump(), key);
}

// Whether the file URL names a file beneath the folder's file URL. Compared as the paths
// the URLs open, case-sensitively as the file system does: an escaped "/" or a dot segment
// could reach outside while the text still begins with the folder's.
bool isInFileFolder(const std::string& uri, const std::string& folderURL) {
  if (g_ascii_strncasecmp(uri.c_str(), "file:", 5) != 0) return false;
  auto pathOf = [](const std::string& url) -> std::optional<std::string> {
    std::string withoutSuffix = url.substr(0, url.find_first_of("?#"));
    char* host = nullptr;
    char* path = g_filename_from_uri(withoutSuffix.c_str(), &host, nullptr);
    bool local = !host || g_ascii_strcasecmp(host, "localhost") == 0;
    g_free(host);
    if (!path) return std::nullopt;
    std::string text = path;
    g_free(path);
    if (!local) return std::nullopt;
    return text;
  };
  auto path = pathOf(uri);
  auto folder = pathOf(folderURL);
  if (!path || !folder) return false;
  while (folder->size() > 1 && folder->ends_with('/')) folder->pop_back();
  for (const auto& segment : std::filesystem::path(*path)) {
    if (segment == "." || segment == "..") return false;
  }
  return *path == *folder || path->starts_with(*folder == "/" ? *folder : *folder + "/");
}

// Compares in time independent of where the texts differ.
bool sameKey(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void finishEvaluation(GObject* source, GAsyncResult* result, const NROJavaScriptCompletion& completion) {
  NROGError error;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out());
  if (error) {
    if (completion) completion(nullptr, error.message("evaluation failed"));
    return;
  }
  nlohmann::json json = NROJSONFromJSCValue(value);
  if (value) g_object_unref(value);
  if (completion) completion(json, std::nullopt);
}

// Evaluates the script asynchronously in the world (null: the page's own); the completion
// gets its value or error.
void evaluate(WebKitWebView* view, const std::string& script, const char* world, GCancellable* cancellable,
              NROJavaScriptCompletion completion) {
  auto ready = NROAsyncCall([completion = std::move(completion)](GObject* source, GAsyncResult* result) {
    finishEvaluation(source, result, completion);
  });
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), world, nullptr,
                                      cancellable, ready.callback, ready.data);
}

// The frame probe runs in a world of its own: the page's overrides of DOM functions and
// properties live in the page's world and cannot change what the probe reads.
constexpr const char* kFrameProbeWorld = "nerovo-frame-probe";

// Answers the top document's URL when a frame element of the page (through same-origin
// documents) names the URL as its resolved source or holds it as its current location; null
// otherwise. A document from another origin cannot be read: its frames stay unseen.
std::string frameProbeScript(const std::string& url) {
  std::string target = nlohmann::json(url).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  return fmt::format(R"JS((function (target) {{
  function bare(u) {{ var i = u.indexOf('#'); return i < 0 ? u : u.slice(0, i); }}
  var wanted = bare(target);
  function names(u) {{ return typeof u === 'string' && u !== '' && bare(u) === wanted; }}
  function source(element) {{ return element.localName === 'object' ? element.data : element.src; }}
  var budget = 2000;
  function holds(win) {{
    var doc;
    try {{ doc = win.document; if (!doc) return false; }} catch (e) {{ return false; }}
    var elements = doc.querySelectorAll('iframe, frame, object, embed');
    for (var i = 0; i < elements.length && budget > 0; i++, budget--)
      if (names(source(elements[i]))) return true;
    for (var j = 0; j < win.length && budget > 0; j++, budget--) {{
      var child = win[j];
      try {{ if (names(child.location.href)) return true; }} catch (e) {{}}
      try {{ var owner = child.frameElement; if (owner && names(source(owner))) return true; }} catch (e) {{}}
      if (holds(child)) return true;
    }}
    return false;
  }}
  return holds(window) ? document.URL : null;
}})({}))JS",
                     target);
}

}  // namespace

struct NROGtkWebView::SubLoad {
  NROGtkWebView* view;
  GObjectPtr<WebKitWebResource> resource;
  std::string url;
  NROGSignalConnection finished;  // last two: disconnected before the rest goes
  NROGSignalConnection failed;
};

namespace {
// Cancellation has one code for every engine, whichever domain the toolkit reports it in.
NROLoadError loadErrorOf(const GError* error, const char* failingURI) {
  NROLoadError out;
  out.failingURL = failingURI ? failingURI : "";
  if (!error) {
    out.domain = "WebKitNetworkError";
    out.code = WEBKIT_NETWORK_ERROR_FAILED;
    out.localizedDescription = "load failed";
    return out;
  }
  out.domain = g_quark_to_string(error->domain);
  out.code = error->code;
  out.localizedDescription = error->message ? error->message : "load failed";
  if ((error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    out.code = kNROLoadCancelledErrorCode;
  return out;
}
}  // namespace

struct NROGtkWebView::MessageSlot {
  NROGtkWebView* view;
  std::string name;
  std::function<void(const NROScriptMessage&)> handler;
  NROGSignalConnection connection;  // last: disconnected before the rest goes
};

NROGtkWebView::NROGtkWebView(const NRORect& frame, std::shared_ptr<NROGtkWebContext> context)
    : frame_(frame), context_(context ? std::move(context) : NROGtkWebContext::shared()), pageKey_(randomPageKey()) {
  NRO_ASSERT_MAIN_THREAD();
  contentManager_ = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  probeCancellable_ = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  const auto& developer = NROGtkDeveloperOptions::current();
  view_ = GObjectPtr<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,                //
                                                                        "web-context", context_->context(),  //
                                                                        "user-content-manager",              //
                                                                        contentManager_.get(),               //
                                                                        "is-controlled-by-automation",       //
                                                                        developer.automation ? TRUE : FALSE, nullptr)));
  context_->addView(view_.get(), this);
  if (developer.pageConsole) console_ = std::make_unique<NROGtkPageConsole>(contentManager_.get());
  installUserScripts();
  // A file page must not read other files or other origins: the app's pages are files
  // for the older engine, and so may be anything the app downloads into its container.
  WebKitSettings* webSettings = webkit_web_view_get_settings(view_.get());
  webkit_settings_set_allow_file_access_from_file_urls(webSettings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(webSettings, FALSE);
  webkit_settings_set_enable_developer_extras(webSettings, developer.developerExtras);
  applySettings(settings_);
  connections_.emplace_back(view_.get(), "decide-policy", G_CALLBACK(onDecidePolicy), this);
  connections_.emplace_back(view_.get(), "load-changed", G_CALLBACK(onLoadChanged), this);
  connections_.emplace_back(view_.get(), "load-failed", G_CALLBACK(onLoadFailed), this);
  connections_.emplace_back(view_.get(), "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
  connections_.emplace_back(view_.get(), "script-dialog", G_CALLBACK(onScriptDialog), this);
  connections_.emplace_back(view_.get(), "resource-load-started", G_CALLBACK(onResourceLoadStarted), this);
}

NROGtkWebView::~NROGtkWebView() {
  NRO_ASSERT_MAIN_THREAD();
  connections_.clear();
  // Answers of probes still running find the view gone and drop their decisions, which
  // WebKit then ignores.
  weakFactory_.invalidate();
  g_cancellable_cancel(probeCancellable_.get());
  subLoads_.clear();
  longPressConnection_.disconnect();
  if (scrollStyle_) webkit_user_style_sheet_unref(scrollStyle_);
  for (auto& [name, slot] : messageHandlers_) {
    slot->connection.disconnect();
    webkit_user_content_manager_unregister_script_message_handler(contentManager_.get(), name.c_str());
  }
  messageHandlers_.clear();
  context_->removeView(view_.get());
  // A widget still inside a container is kept alive by it; take it out so the view goes now.
  if (GtkWidget* parent = gtk_widget_get_parent(widget())) gtk_container_remove(GTK_CONTAINER(parent), widget());
}

void NROGtkWebView::setFrame(const NRORect& frame) {
  NRO_ASSERT_MAIN_THREAD();
  frame_ = frame;
}

void NROGtkWebView::loadRequest(const NROURLRequest& request) {
  NRO_ASSERT_MAIN_THREAD();
  // Not deferred while the rules compile: the web process starts now, and the navigation,
  // once allowed, waits for the rules instead (a request's navigation always asks WebKit's
  // policy; other loads still wait for the rules themselves).
  auto uriRequest = GObjectPtr<WebKitURIRequest>::adopt(webkit_uri_request_new(request.url.c_str()));
  // As WebKit will report it in the decision ("http://host" becomes "http://host/").
  const char* uri = webkit_uri_request_get_uri(uriRequest.get());
  hostLoadURL_ = uri ? uri : request.url;
  webkit_web_view_load_request(view_.get(), uriRequest.get());
}

void NROGtkWebView::loadHTMLString(const std::string& html, const std::optional<std::string>& baseURL) {
  NRO_ASSERT_MAIN_THREAD();
  if (rulesPending_) {
    deferredLoads_.push_back([this, html, baseURL] { loadHTMLString(html, baseURL); });
    return;
  }
  auto uriRequest =
      GObjectPtr<WebKitURIRequest>::adopt(webkit_uri_request_new(baseURL ? baseURL->c_str() : "about:blank"));
  const char* uri = webkit_uri_request_get_uri(uriRequest.get());
  hostLoadURL_ = uri ? uri : "about:blank";
  webkit_web_view_load_html(view_.get(), html.c_str(), baseURL ? baseURL->c_str() : nullptr);
}

void NROGtkWebView::reload() {
  NRO_ASSERT_MAIN_THREAD();
  if (rulesPending_) {
    deferredLoads_.push_back([this] { reload(); });
    return;
  }
  hostLoadURL_ = URL();
  webkit_web_view_reload(view_.get());
}

std::string NROGtkWebView::URL() const {
  const char* uri = webkit_web_view_get_uri(view_.get());
  return uri ? uri : "";
}

std::string NROGtkWebView::title() const {
  const char* title = webkit_web_view_get_title(view_.get());
  return title ? title : "";
}

void NROGtkWebView::setCustomUserAgent(const std::string& userAgent) {
  NRO_ASSERT_MAIN_THREAD();
  customUserAgent_ = userAgent;
  // Null restores WebKit's own user agent.
  webkit_settings_set_user_agent(webkit_web_view_get_settings(view_.get()),
                                 userAgent.empty() ? nullptr : userAgent.c_str());
}

void NROGtkWebView::evaluateJavaScript(const std::string& script, NROJavaScriptCompletion completion) {
  NRO_ASSERT_MAIN_THREAD();
  if (!settings_.appOrigins.empty() && !appPageShown_) {
    if (completion) completion(nullptr, std::string("the view does not show one of the app's pages"));
    return;
  }
  ++*evaluationsInFlight_;
  evaluate(view_.get(), script, nullptr, nullptr,
           [count = evaluationsInFlight_, completion = std::move(completion)](const nlohmann::json& value,
                                                                              const std::optional<std::string>& error) {
             --*count;
             if (completion) completion(value, error);
           });
}

std::optional<std::string> NROGtkWebView::stringByEvaluatingJavaScript(const std::string& script) {
  NRO_ASSERT_MAIN_THREAD();
  if (script == "navigator.userAgent") {
    const char* ua = webkit_settings_get_user_agent(webkit_web_view_get_settings(view_.get()));
    return ua ? ua : "";
  }
  return std::nullopt;
}

void NROGtkWebView::addUserScript(const NROUserScript& script) {
  NRO_ASSERT_MAIN_THREAD();
  userScripts_.push_back(script);
  WebKitUserScript* userScript = webkit_user_script_new(
      script.source.c_str(),
      script.forMainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      script.atDocumentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(contentManager_.get(), userScript);
  webkit_user_script_unref(userScript);
}

void NROGtkWebView::installUserScripts() {
  webkit_user_content_manager_remove_all_scripts(contentManager_.get());
  WebKitUserScript* keyScript = webkit_user_script_new(pageKeyScript(settings_.appOrigins, pageKey_).c_str(),
                                                       WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(contentManager_.get(), keyScript);
  webkit_user_script_unref(keyScript);
  // Before the engine's scripts, so that the page runtime's own messages are seen too.
  if (console_) console_->addScripts();
  auto scripts = std::move(userScripts_);
  userScripts_.clear();
  for (const auto& script : scripts) addUserScript(script);
}

void NROGtkWebView::installFrameRules() {
  ruleSchemes_ = settings_.appPageSchemes;
  if (frameRules_) {
    webkit_user_content_manager_remove_filter(contentManager_.get(), frameRules_);
    frameRules_ = nullptr;
  }
  if (ruleSchemes_.empty()) {
    rulesPending_ = false;
    return;
  }
  // Loads wait for the rules: a frame must never find a moment without them.
  rulesPending_ = true;
  auto container = NROContainer::current();
  std::string store = (container ? container->cachesPath() : std::string(g_get_tmp_dir())) + "/WebKit/ContentRules";
  withCompiledRules(frameRulesFor(ruleSchemes_), store,
                    [this, alive = weakFactory_.weak(), schemes = ruleSchemes_](WebKitUserContentFilter* filter) {
                      // Gone, or newer schemes asked for: their own compilation finishes the job.
                      if (!alive || schemes != ruleSchemes_) return;
                      if (filter) {
                        webkit_user_content_manager_add_filter(contentManager_.get(), filter);
                        frameRules_ = filter;
                      }
                      rulesPending_ = false;
                      releaseHeldNavigations();
                      auto loads = std::move(deferredLoads_);
                      deferredLoads_.clear();
                      for (auto& load : loads) load();
                    });
}

void NROGtkWebView::releaseHeldNavigations() {
  if (cookiesInFlight_ > 0 || rulesPending_) return;
  auto held = std::move(heldNavigations_);
  heldNavigations_.clear();
  for (auto& decision : held) webkit_policy_decision_use(decision.get());
}

bool NROGtkWebView::isAppURL(const std::string& uri) const {
  for (const auto& origin : settings_.appOrigins) {
    if (g_ascii_strncasecmp(origin.c_str(), "file:", 5) == 0) {
      if (isInFileFolder(uri, origin)) return true;
      continue;
    }
    if (origin.empty() || uri.size() < origin.size()) continue;
    if (g_ascii_strncasecmp(uri.data(), origin.data(), origin.size()) != 0) continue;
    // "http://localhost:8080" must not match "http://localhost:80801/" or "…:8080@elsewhere/".
    if (uri.size() == origin.size()) return true;
    char next = uri[origin.size()];
    if (next == '/' || next == '?' || next == '#') return true;
  }
  return false;
}

void NROGtkWebView::addScriptMessageHandler(const std::string& name,
                                            std::function<void(const NROScriptMessage&)> handler) {
  NRO_ASSERT_MAIN_THREAD();
  if (auto it = messageHandlers_.find(name); it != messageHandlers_.end()) {
    it->second->handler = std::move(handler);
    return;
  }
  if (!webkit_user_content_manager_register_script_message_handler(contentManager_.get(), name.c_str())) {
    NROLog("NROGtkWebView: cannot register the script message handler {}", name);
    return;
  }
  auto slot = std::make_unique<MessageSlot>();
  slot->view = this;
  slot->name = name;
  slot->handler = std::move(handler);
  std::string signal = "script-message-received::" + name;
  slot->connection =
      NROGSignalConnection(contentManager_.get(), signal.c_str(), G_CALLBACK(onScriptMessage), slot.get());
  messageHandlers_[name] = std::move(slot);
}

void NROGtkWebView::removeScriptMessageHandler(const std::string& name) {
  NRO_ASSERT_MAIN_THREAD();
  auto it = messageHandlers_.find(name);
  if (it == messageHandlers_.end()) return;
  it->second->connection.disconnect();
  webkit_user_content_manager_unregister_script_message_handler(contentManager_.get(), name.c_str());
  messageHandlers_.erase(it);
}

void NROGtkWebView::setURLSchemeHandler(const std::string& scheme, NROURLSchemeHandler handler) {
  NRO_ASSERT_MAIN_THREAD();
  schemeHandlers_[scheme] = std::move(handler);
  context_->registerScheme(scheme);
}

void NROGtkWebView::setNavigationDelegate(std::weak_ptr<NROWebViewNavigationDelegate> delegate) {
  NRO_ASSERT_MAIN_THREAD();
  navigationDelegate_ = std::move(delegate);
}

void NROGtkWebView::setUIDelegate(std::weak_ptr<NROWebViewUIDelegate> delegate) {
  NRO_ASSERT_MAIN_THREAD();
  uiDelegate_ = std::move(delegate);
}

void NROGtkWebView::applySettings(const NROWebViewSettings& settings) {
  NRO_ASSERT_MAIN_THREAD();
  bool originsChanged = settings.appOrigins != settings_.appOrigins;
  settings_ = settings;
  // The key script carries the origins; pages loaded from now on get the new one.
  if (originsChanged) installUserScripts();
  if (settings.appPageSchemes != ruleSchemes_) installFrameRules();
  WebKitSettings* webSettings = webkit_web_view_get_settings(view_.get());
  webkit_settings_set_minimum_font_size(webSettings, static_cast<guint32>(std::max(0.0, settings.minimumFontSize)));
  webkit_settings_set_media_playback_requires_user_gesture(webSettings, settings.mediaPlaybackRequiresUserAction);
  webkit_settings_set_media_playback_allows_inline(webSettings, settings.allowsInlineMediaPlayback);
  webkit_settings_set_enable_back_forward_navigation_gestures(webSettings,
                                                              settings.allowsBackForwardNavigationGestures);
}

void NROGtkWebView::scrollViewDidChange() {
  NRO_ASSERT_MAIN_THREAD();
  const NROScrollView& wanted = *scrollView_;
  if (wanted.scrollEnabled != appliedScroll_.scrollEnabled || wanted.bounces != appliedScroll_.bounces) {
    // User level, so that not even the page's !important rules scroll the root again.
    std::string css;
    if (!wanted.scrollEnabled) css += "html { overflow: hidden !important; }\n";
    if (!wanted.bounces) css += "html, body { overscroll-behavior: none !important; }\n";
    if (scrollStyle_) {
      webkit_user_content_manager_remove_style_sheet(contentManager_.get(), scrollStyle_);
      webkit_user_style_sheet_unref(std::exchange(scrollStyle_, nullptr));
    }
    if (!css.empty()) {
      scrollStyle_ = webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
      webkit_user_content_manager_add_style_sheet(contentManager_.get(), scrollStyle_);
    }
  }
  bool stopped = appliedScroll_.scrollEnabled && !wanted.scrollEnabled;
  bool moved =
      wanted.contentOffsetX != appliedScroll_.contentOffsetX || wanted.contentOffsetY != appliedScroll_.contentOffsetY;
  if (moved) {
    evaluateJavaScript(fmt::format("window.scrollTo({}, {}); 0", wanted.contentOffsetX, wanted.contentOffsetY), {});
  } else if (stopped) {
    // Scrolling to where it is cancels a running (kinetic or smooth) scroll of the root.
    evaluateJavaScript("window.scrollTo(window.scrollX, window.scrollY); 0", {});
  }
  appliedScroll_ = wanted;
  appliedScroll_.subviews.clear();
}

bool NROGtkWebView::addLongPressRecognizer(NROLongPressRecognizer recognizer) {
  NRO_ASSERT_MAIN_THREAD();
  longPressConnection_.disconnect();
  longPress_ = GObjectPtr<GtkGesture>::adopt(gtk_gesture_long_press_new(widget()));
  int longPressTime = 500;  // milliseconds, GTK's default
  g_object_get(gtk_widget_get_settings(widget()), "gtk-long-press-time", &longPressTime, nullptr);
  double factor = recognizer.minimumPressDuration * 1000.0 / std::max(1, longPressTime);
  g_object_set(longPress_.get(), "delay-factor", std::clamp(factor, 0.5, 2.0), nullptr);
  gtk_gesture_single_set_touch_only(GTK_GESTURE_SINGLE(longPress_.get()), FALSE);
  // Before the view's own handlers, so that a claimed press goes no further.
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(longPress_.get()), GTK_PHASE_CAPTURE);
  longPressBegan_ = std::move(recognizer.began);
  longPressConnection_ = NROGSignalConnection(longPress_.get(), "pressed", G_CALLBACK(onLongPressed), this);
  return true;
}

void NROGtkWebView::onLongPressed(GtkGestureLongPress* gesture, double, double, gpointer data) {
  auto* self = static_cast<NROGtkWebView*>(data);
  // A touch press is claimed, which denies WebKit's own long-press gesture (context menu,
  // selection). A mouse press (no sequence) is left alone: claiming it would swallow its
  // release and leave the page with a button held down, and a desktop mouse opens nothing
  // on a long press anyway.
  if (GdkEventSequence* touch = gtk_gesture_single_get_current_sequence(GTK_GESTURE_SINGLE(gesture)))
    gtk_gesture_set_sequence_state(GTK_GESTURE(gesture), touch, GTK_EVENT_SEQUENCE_CLAIMED);
  auto began = self->longPressBegan_;  // the handler may replace the recognizer
  if (began) began();
}

namespace {
SoupSameSitePolicy sameSitePolicy(const std::string& value) {
  if (NROASCIIEqualsIgnoringCase(value, "none")) return SOUP_SAME_SITE_POLICY_NONE;
  if (NROASCIIEqualsIgnoringCase(value, "lax")) return SOUP_SAME_SITE_POLICY_LAX;
  return SOUP_SAME_SITE_POLICY_STRICT;
}
}  // namespace

void NROGtkWebView::addCookie(const NROWebCookie& cookie, std::function<void()> done) {
  NRO_ASSERT_MAIN_THREAD();
  // A session cookie (no expiry): it must not outlive the credential it carries.
  SoupCookie* soupCookie =
      soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(), cookie.path.c_str(), -1);
  soup_cookie_set_http_only(soupCookie, cookie.httpOnly);
  soup_cookie_set_same_site_policy(soupCookie, sameSitePolicy(cookie.sameSite));
  WebKitCookieManager* manager = webkit_web_context_get_cookie_manager(context_->context());
  ++cookiesInFlight_;
  auto ready =
      NROAsyncCall([this, alive = weakFactory_.weak(), done = std::move(done)](GObject* source, GAsyncResult* result) {
        NROGError error;
        if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, error.out()))
          NROLog("NROGtkWebView: cannot add a cookie: {}", error.message("unknown error"));
        if (alive) {
          --cookiesInFlight_;
          releaseHeldNavigations();
        }
        if (done) done();
      });
  webkit_cookie_manager_add_cookie(manager, soupCookie, nullptr, ready.callback, ready.data);
  soup_cookie_free(soupCookie);
}

void NROGtkWebView::setOriginCredential(const std::string& origin, const std::string& credential) {
  NRO_ASSERT_MAIN_THREAD();
  context_->setOriginCredential(origin, credential);
}

void NROGtkWebView::handleSchemeRequest(WebKitURISchemeRequest* request) {
  NRO_ASSERT_MAIN_THREAD();
  std::string scheme = NROASCIILowercase(webkit_uri_scheme_request_get_scheme(request));
  bool fromAppPage = true;
  std::string origin;
  const auto& guarded = settings_.appPageSchemes;
  if (std::find(guarded.begin(), guarded.end(), scheme) != guarded.end()) {
    // Frames never get here (the content rules stop them in the page); what is left is the
    // top frame's document, which must be an app page, and anything the request says of
    // where it comes from must name that page's origin. A page can drop its Referer but not
    // name another origin in it, nor in its Origin.
    fromAppPage = settings_.appOrigins.empty() || appPageShown_;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* originHeader = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    const char* referer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
    auto shown = originOf(committedURL_.c_str());
    if (fromAppPage && originHeader) {
      // A file page's origin is opaque and goes out as "null"; so does a sandboxed
      // document's, which an app origin on http or a scheme never serialises so.
      if (std::string_view(originHeader) == "null") {
        fromAppPage = shown && shown->scheme == "file";
      } else {
        fromAppPage = shown && originOf(originHeader) == shown;
      }
      if (fromAppPage) origin = originHeader;
    }
    if (fromAppPage && referer) fromAppPage = shown && originOf(referer) == shown;
  }
  auto task = std::make_shared<GtkURLSchemeTask>(request, fromAppPage, std::move(origin));
  auto it = schemeHandlers_.find(scheme);
  if (it == schemeHandlers_.end() || !it->second) {
    task->fail("no handler for this scheme in this view");
    return;
  }
  auto handler = it->second;
  handler(std::move(task));
}

gboolean NROGtkWebView::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer data) {
  auto* self = static_cast<NROGtkWebView*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto delegate = self->navigationDelegate_.lock();
  if (!delegate) return FALSE;
  WebKitNavigationAction* navigation =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  NRONavigationAction action;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(navigation));
  action.request.url = uri ? uri : "";
  action.navigationType = navigationTypeOf(webkit_navigation_action_get_navigation_type(navigation));
  // New-window requests are the ones without a target frame in this view.
  action.targetIsMainFrame = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION;
  bool hostLoad = !self->hostLoadURL_.empty() && action.request.url == self->hostLoadURL_;
  if (hostLoad) self->hostLoadURL_.clear();
  // An undecided decision that WebKit finalises is ignored by WebKit itself, so a delegate
  // dropping its callback cancels the navigation rather than stalling it.
  auto held = std::make_shared<GObjectPtr<WebKitPolicyDecision>>(GObjectPtr<WebKitPolicyDecision>::retain(decision));
  // WebKitGTK does not say which frame a navigation is for. The main frame's load is
  // redirected only before it commits, so any other redirect is a frame's. Otherwise only
  // an "other" navigation while a page is shown can be a frame's that the filter must keep
  // inside (a frame's source, a script-made frame); the host's own loads, the first page,
  // clicks, forms, reloads and history moves never need the probe, and a redirect names no
  // frame element for the probe to find.
  bool redirect = webkit_navigation_action_is_redirect(navigation);
  if (redirect && action.targetIsMainFrame && self->liveDocument_ && !self->mainLoadProvisional_)
    action.request.mainDocumentURL = self->URL();
  bool mayBeFrame = action.targetIsMainFrame && action.navigationType == NRONavigationType::Other && !hostLoad &&
                    self->liveDocument_ && !redirect && delegate->needsFrameOf(action);
  if (mayBeFrame) {
    self->probeFrameNavigation(action, std::move(held));
  } else {
    self->decideNavigation(action, held);
  }
  return TRUE;
}

void NROGtkWebView::probeFrameNavigation(const NRONavigationAction& action, HeldDecision held) {
  NROJavaScriptCompletion answered = [this, alive = weakFactory_.weak(), action, held](
                                         const nlohmann::json& value, const std::optional<std::string>& error) {
    // The view is gone: the held decision goes with this completion, and WebKit ignores it.
    if (!alive) return;
    NRONavigationAction decided = action;
    // A failed probe leaves the navigation top-level, as it was before frames were told apart.
    if (!error && value.is_string() && !value.get_ref<const std::string&>().empty())
      decided.request.mainDocumentURL = value.get<std::string>();
    decideNavigation(decided, held);
  };
  std::string script = frameProbeScript(action.request.url);
  evaluate(view_.get(), script, kFrameProbeWorld, probeCancellable_.get(), std::move(answered));
}

void NROGtkWebView::decideNavigation(const NRONavigationAction& action, const HeldDecision& held) {
  auto delegate = navigationDelegate_.lock();
  if (!delegate) {
    // Only after a probe: the delegate went while the page answered. Nobody is left to
    // allow the navigation, so it is not made.
    if (*held) webkit_policy_decision_ignore(held->get());
    held->reset();
    return;
  }
  delegate->decidePolicy(*this, action, [this, alive = weakFactory_.weak(), held](bool allow) {
    if (!*held) return;
    auto decided = std::move(*held);
    if (!allow) {
      webkit_policy_decision_ignore(decided.get());
    } else if (alive && (cookiesInFlight_ > 0 || rulesPending_)) {
      heldNavigations_.push_back(std::move(decided));
    } else {
      webkit_policy_decision_use(decided.get());
    }
  });
}

void NROGtkWebView::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<NROGtkWebView*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) {
    // From now on the main frame holds the new document; until now it held the old one.
    self->committedURL_ = self->URL();
    self->appPageShown_ = self->isAppURL(self->committedURL_);
    self->liveDocument_ = true;
    self->mainLoadProvisional_ = false;
  } else if (event == WEBKIT_LOAD_STARTED) {
    // The decision of the host's load has come (or another load superseded it).
    self->hostLoadURL_.clear();
    self->loadFailed_ = false;
    // A new main load supersedes the sub-loads of the one before.
    self->closeSubLoads();
    self->mainLoadRunning_ = true;
    self->mainLoadProvisional_ = true;
    NROLoadEvent load{true, self->URL()};
    if (auto delegate = self->navigationDelegate_.lock()) delegate->didStartProvisionalNavigation(*self);
    if (auto delegate = self->navigationDelegate_.lock()) delegate->didStartLoad(*self, load);
  } else if (event == WEBKIT_LOAD_FINISHED) {
    self->mainLoadRunning_ = false;
    self->mainLoadProvisional_ = false;
    // WebKit ends a failed load with "finished" as well; that one was already reported.
    if (self->loadFailed_) return;
    self->closeSubLoads();
    NROLoadEvent load{true, self->URL()};
    if (auto delegate = self->navigationDelegate_.lock()) delegate->didFinishNavigation(*self);
    if (auto delegate = self->navigationDelegate_.lock()) delegate->didFinishLoad(*self, load);
  }
}

void NROGtkWebView::closeSubLoads() {
  auto open = std::move(subLoads_);
  subLoads_.clear();
  for (auto& [resource, sub] : open) {
    sub->finished.disconnect();
    sub->failed.disconnect();
    if (auto delegate = navigationDelegate_.lock()) delegate->didFinishLoad(*this, NROLoadEvent{false, sub->url});
  }
}

void NROGtkWebView::onResourceLoadStarted(WebKitWebView* webView, WebKitWebResource* resource, WebKitURIRequest*,
                                          gpointer data) {
  auto* self = static_cast<NROGtkWebView*>(data);
  // Loads after the page has finished (fetches, lazy images) are the page's business, and
  // the main document is the main load itself.
  if (!self->mainLoadRunning_ || resource == webkit_web_view_get_main_resource(webView)) return;
  if (self->subLoads_.contains(resource)) return;
  auto sub = std::make_unique<SubLoad>();
  sub->view = self;
  sub->resource = GObjectPtr<WebKitWebResource>::retain(resource);
  const char* uri = webkit_web_resource_get_uri(resource);
  sub->url = uri ? uri : "";
  sub->finished = NROGSignalConnection(resource, "finished", G_CALLBACK(onResourceFinished), sub.get());
  sub->failed = NROGSignalConnection(resource, "failed", G_CALLBACK(onResourceFailed), sub.get());
  NROLoadEvent load{false, sub->url};
  self->subLoads_[resource] = std::move(sub);
  if (auto delegate = self->navigationDelegate_.lock()) delegate->didStartLoad(*self, load);
}

void NROGtkWebView::onResourceFinished(WebKitWebResource* resource, gpointer data) {
  NROGtkWebView* self = static_cast<SubLoad*>(data)->view;
  auto it = self->subLoads_.find(resource);
  if (it == self->subLoads_.end()) return;
  NROLoadEvent load{false, it->second->url};
  // GLib allows a handler to disconnect itself during the emission.
  self->subLoads_.erase(it);
  if (auto delegate = self->navigationDelegate_.lock()) delegate->didFinishLoad(*self, load);
}

void NROGtkWebView::onResourceFailed(WebKitWebResource* resource, GError* error, gpointer data) {
  NROGtkWebView* self = static_cast<SubLoad*>(data)->view;
  auto it = self->subLoads_.find(resource);
  if (it == self->subLoads_.end()) return;
  NROLoadEvent load{false, it->second->url};
  self->subLoads_.erase(it);
  if (auto delegate = self->navigationDelegate_.lock())
    delegate->didFailLoad(*self, load, loadErrorOf(error, load.url.c_str()));
}

gboolean NROGtkWebView::onLoadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data) {
  auto* self = static_cast<NROGtkWebView*>(data);
  self->loadFailed_ = true;
  self->mainLoadRunning_ = false;
  self->mainLoadProvisional_ = false;
  self->closeSubLoads();
  if (auto delegate = self->navigationDelegate_.lock()) {
    delegate->didFailNavigation(*self, error && error->message ? error->message : "load failed");
  }
  if (auto delegate = self->navigationDelegate_.lock())
    delegate->didFailLoad(*self, NROLoadEvent{true, uri ? uri : ""}, loadErrorOf(error, uri));
  // Handled: WebKit's own error page would be a second navigation the engine never asked for.
  return TRUE;
}

void NROGtkWebView::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<NROGtkWebView*>(data);
  NROLog("NROGtkWebView: web content process terminated ({})", static_cast<int>(reason));
  self->appPageShown_ = false;
  self->committedURL_.clear();
  self->liveDocument_ = false;
  if (auto delegate = self->navigationDelegate_.lock()) delegate->webContentProcessDidTerminate(*self);
}

gboolean NROGtkWebView::onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* self = static_cast<NROGtkWebView*>(data);
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  auto delegate = self->uiDelegate_.lock();
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
    return TRUE;
  }
  // Without a delegate the page gets the answers of a view that shows no dialogs: alert
  // returns, confirm is false, prompt is null. WebKit's own dialogs would block the loop.
  if (!delegate) {
    if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
    return TRUE;
  }
  auto held = std::make_shared<ScriptDialogHolder>(dialog);
  std::string message = webkit_script_dialog_get_message(dialog);
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      delegate->runAlert(*self, message, [held] { held->close(); });
      break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      delegate->runConfirm(*self, message, [held](bool ok) {
        if (!held->get()) return;
        webkit_script_dialog_confirm_set_confirmed(held->get(), ok);
        held->close();
      });
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: {
      const char* defaultText = webkit_script_dialog_prompt_get_default_text(dialog);
      delegate->runPrompt(*self, message, defaultText ? defaultText : "", [held](std::optional<std::string> text) {
        if (!held->get()) return;
        if (text) webkit_script_dialog_prompt_set_text(held->get(), text->c_str());
        held->close();
      });
      break;
    }
    default:
      break;
  }
  return TRUE;
}

void NROGtkWebView::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* slot = static_cast<MessageSlot*>(data);
  NROGtkWebView* self = slot->view;
  NROScriptMessage message{slot->name, NROJSONFromJSCValue(webkit_javascript_result_get_js_value(result))};
  // Only the page runtime's envelope with this view's key is unwrapped; anything else is
  // passed on as posted, not from the app's page.
  bool keyed = false;
  auto& body = message.body;
  if (body.is_object() && body.size() == 2 && body.contains("body")) {
    auto key = body.find("nerovoPageKey");
    if (key != body.end() && key->is_string() && sameKey(key->get_ref<const std::string&>(), self->pageKey_)) {
      keyed = true;
      nlohmann::json inner = std::move(body["body"]);
      body = std::move(inner);
    }
  }
  message.fromAppPage = keyed && (self->settings_.appOrigins.empty() || self->appPageShown_);
  auto handler = slot->handler;  // the handler may remove itself, and its slot with it
  if (handler) handler(message);
  // A delivered message ends a turn of the loop: what the handler posted for the page (a
  // command's result) leaves now, ahead of WebKit's own work for this message, instead of
  // after another pass through every source of the loop.
  NROMainQueue::main().runPosted();
}
