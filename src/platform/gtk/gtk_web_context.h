// The one WebKitWebContext of the process: every GTK web view is made in it, so all share
// the web content process, cookies and storage. Custom URL schemes are registered on the
// context, not on a view, so the context routes each request to the handler of the view
// that asked. shared() may be called from any thread (made once); everything else is
// main-thread only, and the WebKit object itself is made on the first main-thread use.
// Its website data and caches live in the current container (Library/WebKit/ and
// Library/Caches/WebKit/), so the container must be chosen before that first use.
//
// The older engine's views live in a second context, legacy(), whose local storage sits
// where that engine has always kept it: the directory in the user default
// "WebKitLocalStorageDatabasePathPreferenceKey" when set, else Library/WebKit/LocalStorage/
// of the container when the user default "WebKitStoreWebDataForBackup" is true (the app's
// web data is backed up with the system: "BackupWebStorage" "cloud", the default), else
// Library/Caches/; its other website data goes under Library/WebKit/. For a page on file://
// WebKitGTK 2.50 keeps that page's localStorage in one SQLite file of the local storage
// directory, "file__0.localstorage", with its "-wal" and "-shm" companions beside it while
// the database is open.
#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/gtk/gobject_ptr.h"
#include "platform/web_view.h"

class NROGtkWebView;

class NROGtkWebContext : public NROWebProcessPool {
 public:
  static std::shared_ptr<NROGtkWebContext> shared();
  // The older engine's context for the current container (see above). Main thread.
  static std::shared_ptr<NROGtkWebContext> legacy();

  WebKitWebContext* context();
  // Makes the context answer the scheme; requests go to the view's handler. Idempotent.
  void registerScheme(const std::string& scheme);
  // The credential of a local server for its exact origin ("http://localhost:8080"): the
  // web content processes add it, in the "Nerovo-Credential" header, to the requests for
  // that origin made while the top document is on it, and to no other request (see
  // web_extension/nerovo_web_extension.c). Processes that run already get it before any
  // request the caller makes afterwards. Main thread.
  void setOriginCredential(const std::string& origin, const std::string& credential);
  // Views announce themselves so scheme requests can find them.
  void addView(WebKitWebView* webView, NROGtkWebView* view);
  void removeView(WebKitWebView* webView);

 private:
  explicit NROGtkWebContext(bool legacy) : legacy_(legacy) {}
  static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer self);
  static void onInitializeWebExtensions(WebKitWebContext* context, gpointer self);
  GVariant* credentialsVariant() const;

  const bool legacy_;
  GObjectPtr<WebKitWebContext> context_;
  std::set<std::string> schemes_;
  std::map<WebKitWebView*, NROGtkWebView*> views_;
  std::map<std::string, std::string> credentials_;  // origin -> credential
};
