#include "platform/proxy_resolver.h"

#include <gio/gio.h>

#include <memory>
#include <utility>

#include "platform/glib_ptr.h"
#include "platform/main_queue.h"

namespace {

// The resolver installed by a test, or null for GIO's default. Main thread.
GProxyResolver*& installedResolver() {
  static GProxyResolver* resolver = nullptr;
  return resolver;
}

void lookupDone(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<NROProxyResolver::Completion> completion(static_cast<NROProxyResolver::Completion*>(data));
  NROGError error;
  char** uris = g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(source), result, error.out());
  std::vector<NROProxyEntry> entries;
  for (char** uri = uris; uri && *uri; ++uri) entries.push_back(NROProxyResolver::entryFromURI(*uri));
  g_strfreev(uris);
  (*completion)(std::move(entries));
}

}  // namespace

NROProxyEntry NROProxyResolver::entryFromURI(const std::string& uri) {
  NROProxyEntry entry;
  GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) {
    // GIO names the direct connection "direct://", which every parser takes; anything it
    // does not is reported as its scheme alone.
    entry.scheme = uri.substr(0, uri.find(':'));
    return entry;
  }
  entry.scheme = g_uri_get_scheme(parsed) ? g_uri_get_scheme(parsed) : "";
  entry.host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  entry.port = g_uri_get_port(parsed);
  g_uri_unref(parsed);
  return entry;
}

void NROProxyResolver::lookup(const std::string& url, Completion completion) {
  NRO_ASSERT_MAIN_THREAD();
  GProxyResolver* resolver = installedResolver() ? installedResolver() : g_proxy_resolver_get_default();
  // The completion comes back on this thread's default context, which is the main loop's.
  g_proxy_resolver_lookup_async(resolver, url.c_str(), nullptr, lookupDone, new Completion(std::move(completion)));
}

NROProxyResolver::ScopedResolver::ScopedResolver(GProxyResolver* resolver)
    : previous_(std::exchange(installedResolver(), G_PROXY_RESOLVER(g_object_ref(resolver)))) {}

NROProxyResolver::ScopedResolver::~ScopedResolver() { g_object_unref(std::exchange(installedResolver(), previous_)); }
