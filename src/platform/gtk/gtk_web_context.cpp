#include "platform/gtk/gtk_web_context.h"

#include <map>
#include <mutex>

#include "platform/container.h"
#include "platform/gtk/gtk_web_view.h"
#include "platform/main_queue.h"
#include "platform/user_defaults.h"

std::shared_ptr<NROGtkWebContext> NROGtkWebContext::shared() {
  // Never destroyed: tearing WebKit down during static destruction, after GTK, would crash.
  static std::once_flag once;
  static std::shared_ptr<NROGtkWebContext>* instance = nullptr;
  std::call_once(once, [] { instance = new std::shared_ptr<NROGtkWebContext>(new NROGtkWebContext(false)); });
  return *instance;
}

std::shared_ptr<NROGtkWebContext> NROGtkWebContext::legacy() {
  NRO_ASSERT_MAIN_THREAD();
  // One per container: its storage files belong to the app whose container is current
  // (a process that runs several apps in turn, as the tests do, gets one for each). Never
  // destroyed, for the same reason as shared().
  static auto* instances = new std::map<std::string, std::shared_ptr<NROGtkWebContext>>();
  auto container = NROContainer::current();
  std::string root = container ? container->libraryPath() : std::string();
  auto& instance = (*instances)[root];
  if (!instance) instance = std::shared_ptr<NROGtkWebContext>(new NROGtkWebContext(true));
  return instance;
}

WebKitWebContext* NROGtkWebContext::context() {
  NRO_ASSERT_MAIN_THREAD();
  if (context_) return context_.get();
  // WebKit's default folders are per program, not per app: every app would read every
  // other app's storage, and the app's data would live outside its container.
  auto container = NROContainer::current();
  std::string data = container->libraryPath() + "/WebKit";
  std::string cache = container->cachesPath() + "/WebKit";
  GObjectPtr<WebKitWebsiteDataManager> manager;
  if (legacy_) {
    // The older engine's storage files stay where its backup and path repair look for them.
    // Apps that let the system back up their web data keep it in Library/WebKit/LocalStorage:
    // the start-up repair moves anything it finds in Caches there and removes the Caches copy,
    // so a live store in Caches would be thrown away at every launch.
    auto defaults = NROUserDefaults::standard();
    auto forBackup = defaults ? defaults->objectForKey("WebKitStoreWebDataForBackup") : std::nullopt;
    std::string localStorage = forBackup && forBackup->is_boolean() && forBackup->get<bool>()
                                   ? container->libraryPath() + "/WebKit/LocalStorage"
                                   : container->cachesPath();
    auto stored = defaults ? defaults->stringForKey("WebKitLocalStorageDatabasePathPreferenceKey") : std::nullopt;
    if (stored && !stored->empty()) localStorage = *stored;
    manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(
        webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(),
                                        "local-storage-directory", localStorage.c_str(), nullptr));
  } else {
    manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  }
  context_ = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  return context_.get();
}

void NROGtkWebContext::registerScheme(const std::string& scheme) {
  NRO_ASSERT_MAIN_THREAD();
  if (!schemes_.insert(scheme).second) return;
  WebKitWebContext* ctx = context();
  webkit_web_context_register_uri_scheme(ctx, scheme.c_str(), &NROGtkWebContext::onSchemeRequest, this, nullptr);
  // The application itself is served from such a scheme: without these its pages could not
  // fetch their own files or use APIs limited to secure origins.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void NROGtkWebContext::addView(WebKitWebView* webView, NROGtkWebView* view) { views_[webView] = view; }

void NROGtkWebContext::removeView(WebKitWebView* webView) { views_.erase(webView); }

void NROGtkWebContext::onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<NROGtkWebContext*>(data);
  auto it = self->views_.find(webkit_uri_scheme_request_get_web_view(request));
  if (it != self->views_.end()) {
    it->second->handleSchemeRequest(request);
    return;
  }
  NROGError error(
      g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no handler for %s", webkit_uri_scheme_request_get_uri(request)));
  webkit_uri_scheme_request_finish_error(request, error.get());
}
