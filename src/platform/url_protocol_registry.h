// Process-wide handlers for URL schemes that a plug-in serves (the file plug-in's
// "nrofile"). A web view must know its schemes before its first load, while the plug-in
// that serves one may start later: engines register the scheme with a dispatcher at once,
// and the dispatcher finds the handler when a request comes. Until a handler is
// registered, requests are answered 404.
//
// Threads: register and look up from any thread; dispatchers run where the web view calls
// scheme handlers (the main thread).
#pragma once

#include <string>

#include "platform/web_view.h"

class NROURLProtocolRegistry {
 public:
  // Replaces the scheme's handler (an empty one removes it).
  static void registerHandler(const std::string& scheme, NROURLSchemeHandler handler);
  static NROURLSchemeHandler handlerFor(const std::string& scheme);
  // For NROWebView::setURLSchemeHandler(): hands each request to the scheme's handler of
  // the moment, or answers 404 with "Cache-Control: no-cache".
  static NROURLSchemeHandler dispatcher(const std::string& scheme);
};
