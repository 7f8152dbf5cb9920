// The one WebKitWebContext of the process: every GTK web view is made in it, so all share
// the web content process, cookies and storage. Custom URL schemes are registered on the
// context, not on a view, so the context routes each request to the handler of the view
// that asked. shared() may be called from any thread (made once); everything else is
// main-thread only, and the WebKit object itself is made on the first main-thread use.
// Its website data and caches live in the current container (Library/WebKit/ and
// Library/Caches/WebKit/), so the container must be chosen before that first use.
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

  WebKitWebContext* context();
  // Makes the context answer the scheme; requests go to the view's handler. Idempotent.
  void registerScheme(const std::string& scheme);
  // Views announce themselves so scheme requests can find them.
  void addView(WebKitWebView* webView, NROGtkWebView* view);
  void removeView(WebKitWebView* webView);

 private:
  NROGtkWebContext() = default;
  static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer self);

  GObjectPtr<WebKitWebContext> context_;
  std::set<std::string> schemes_;
  std::map<WebKitWebView*, NROGtkWebView*> views_;
};
