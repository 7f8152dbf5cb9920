// Loaded by WebKit into each web content process of the host's views. It gives the local
// content server's credential to the requests for that server's exact origin (scheme, host
// and port) made while the top document is on that origin, in the "Nerovo-Credential"
// header, and to no other request: a cookie would go to every port of the host, and the
// user agent to every server the page talks to. Whatever a page puts in that header itself
// is taken out.
//
// The host hands the origins and their credentials over when the process starts (the
// initialisation data) and again whenever they change (a "nerovo-credentials" message),
// both as a dictionary of type a{ss} from origin ("http://localhost:8080") to credential.
//
// Threads: WebKit calls everything here on the web process's main thread. It runs in a
// process that is no program of ours, so it is plain C on GLib and WebKit alone.
#include <string.h>
#include <webkit2/webkit-web-extension.h>

static GHashTable* credentials;  // origin -> credential, both owned

// "scheme://host:port" in lower case with the scheme's default port filled in, or NULL
// for anything that is not an http(s) URL.
static char* origin_of(const char* uri) {
  if (!uri) return NULL;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, NULL);
  if (!parsed) return NULL;
  char* origin = NULL;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  int port = g_uri_get_port(parsed);
  gboolean http = scheme && g_ascii_strcasecmp(scheme, "http") == 0;
  gboolean https = scheme && g_ascii_strcasecmp(scheme, "https") == 0;
  if ((http || https) && host && *host) {
    if (port < 0) port = http ? 80 : 443;
    char* lowerScheme = g_ascii_strdown(scheme, -1);
    char* lowerHost = g_ascii_strdown(host, -1);
    origin = g_strdup_printf("%s://%s:%d", lowerScheme, lowerHost, port);
    g_free(lowerScheme);
    g_free(lowerHost);
  }
  g_uri_unref(parsed);
  return origin;
}

static void take_credentials(GVariant* dictionary) {
  g_hash_table_remove_all(credentials);
  if (!dictionary || !g_variant_is_of_type(dictionary, G_VARIANT_TYPE("a{ss}"))) return;
  GVariantIter iter;
  const char* origin;
  const char* credential;
  g_variant_iter_init(&iter, dictionary);
  while (g_variant_iter_next(&iter, "{&s&s}", &origin, &credential)) {
    char* normalised = origin_of(origin);
    if (normalised) g_hash_table_replace(credentials, normalised, g_strdup(credential));
  }
}

static gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirected,
                                gpointer data) {
  (void)redirected;
  (void)data;
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  if (!headers) return FALSE;
  soup_message_headers_remove(headers, "Nerovo-Credential");
  char* target = origin_of(webkit_uri_request_get_uri(request));
  const char* credential = target ? g_hash_table_lookup(credentials, target) : NULL;
  if (credential) {
    // A page from elsewhere shown as the top document gets nothing, even from its frames.
    char* top = origin_of(webkit_web_page_get_uri(page));
    if (top && strcmp(top, target) == 0) soup_message_headers_replace(headers, "Nerovo-Credential", credential);
    g_free(top);
  }
  g_free(target);
  return FALSE;
}

static void on_page_created(WebKitWebExtension* extension, WebKitWebPage* page, gpointer data) {
  (void)extension;
  (void)data;
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), NULL);
}

static gboolean on_user_message(WebKitWebExtension* extension, WebKitUserMessage* message, gpointer data) {
  (void)extension;
  (void)data;
  if (g_strcmp0(webkit_user_message_get_name(message), "nerovo-credentials") != 0) return FALSE;
  take_credentials(webkit_user_message_get_parameters(message));
  return TRUE;
}

G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                    const GVariant* data) {
  credentials = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  take_credentials((GVariant*)data);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), NULL);
  g_signal_connect(extension, "user-message-received", G_CALLBACK(on_user_message), NULL);
}
