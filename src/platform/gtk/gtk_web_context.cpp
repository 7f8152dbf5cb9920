#include "platform/gtk/gtk_web_context.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "platform/container.h"
#include "platform/gtk/gtk_web_view.h"
#include "platform/install_location.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/user_defaults.h"

namespace {
// The folder of the web process's extension: NEROVO_WEB_EXTENSIONS_DIR when set, else found
// from the program's own path (see NROInstallLocation).
std::optional<std::string> webExtensionsFolder() {
  std::error_code ec;
  if (const char* folder = std::getenv("NEROVO_WEB_EXTENSIONS_DIR"); folder && *folder) return std::string(folder);
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return NROInstallLocation::webExtensionsDirectoryForExecutable(self.string());
}
}  // namespace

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
  // Before the first web process starts: each one loads the extension as it starts.
  if (auto folder = webExtensionsFolder()) {
    webkit_web_context_set_web_extensions_directory(context_.get(), folder->c_str());
  } else {
    NROLog("NROGtkWebContext: the web extension was not found; the local content server will refuse every request");
  }
  g_signal_connect(context_.get(), "initialize-web-extensions", G_CALLBACK(onInitializeWebExtensions), this);
  return context_.get();
}

GVariant* NROGtkWebContext::credentialsVariant() const {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
  for (const auto& [origin, credential] : credentials_)
    g_variant_builder_add(&builder, "{ss}", origin.c_str(), credential.c_str());
  return g_variant_builder_end(&builder);
}

void NROGtkWebContext::onInitializeWebExtensions(WebKitWebContext* context, gpointer data) {
  auto* self = static_cast<NROGtkWebContext*>(data);
  webkit_web_context_set_web_extensions_initialization_user_data(context, self->credentialsVariant());
}

void NROGtkWebContext::setOriginCredential(const std::string& origin, const std::string& credential) {
  NRO_ASSERT_MAIN_THREAD();
  credentials_[origin] = credential;
  // Messages reach a process in the order sent, ahead of the loads asked for afterwards.
  webkit_web_context_send_message_to_all_extensions(
      context(), webkit_user_message_new("nerovo-credentials", credentialsVariant()));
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
