// Answers the web view's requests for the custom schemes of scheme mode: "velyx" serves
// the web application's files below the served directory (every extension-less path gets
// its index.html, so single-page routes work), "velyx-asset" serves any file on disk by
// absolute path (the host part is ignored). Each request is answered at once, from disk,
// in one piece; byte ranges are not supported.
//
// Main thread only (the web view calls scheme handlers there).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/web_view.h"

class VLXAssetHandler : public std::enable_shared_from_this<VLXAssetHandler> {
 public:
  static std::shared_ptr<VLXAssetHandler> make() { return std::make_shared<VLXAssetHandler>(); }

  // The served directory of "velyx" requests; empty serves nothing (every request 404).
  void setAssetPath(std::string path) { basePath_ = std::move(path); }
  const std::string& basePath() const { return basePath_; }

  // Answers the task exactly once: media files that exist as a plain response with their
  // MIME type; everything else as HTTP 200 or 404 with exactly the headers
  // "Content-Type" and "Cache-Control: no-cache". A "velyx" path that leaves the served
  // directory is 404. Never fails the task.
  void startURLSchemeTask(const std::shared_ptr<NROURLSchemeTask>& task);
  // Logs "stop"; the answer was already complete when the start call returned.
  void stopURLSchemeTask(const std::shared_ptr<NROURLSchemeTask>& task);

  // For NROWebView::setURLSchemeHandler() of both schemes; holds the handler weakly.
  NROURLSchemeHandler schemeHandler();

  // "text/html" for an empty extension, else the registered type, else
  // "application/octet-stream".
  static std::string getMimeType(std::string_view extension);
  // Audio and video extensions, compared case-sensitively.
  static bool isMediaExtension(std::string_view extension);

 private:
  std::string basePath_;
};
