// Serves nrofile://localhost/<file system>/<path> requests of the web view from the file
// plug-in's file systems: 200 with "Cache-Control: no-cache" and the file's MIME type
// ("Content-Type" left out when there is none), or 404 with "Cache-Control: no-cache" only
// and no body. The query selects nothing. Only the app's own page is answered (see
// NROURLSchemeTask::fromAppPage); any other asker gets a failed load whether or not the
// file exists. A request that carries the app page's Origin is answered with that origin in
// "Access-Control-Allow-Origin", so the page's scripts read the bytes and the status.
//
// Threads: a request arrives on the main thread; the lookup and the open run on the
// background queue; the answer is handed back on the main thread with the open file, and
// the web view reads the body from it as it goes, so a large file is never held in
// memory whole. Paths are confined like every other access of the file system.
#pragma once

#include <memory>

#include "platform/web_view.h"

class NROFile;

class NROFilesystemURLProtocol {
 public:
  // True exactly for the scheme "nrofile" (spelt so).
  static bool canInitWithRequest(const std::string& url);
  // Answers the task exactly once, from the file plug-in of the moment (NROFile::shared()).
  static void startLoading(std::shared_ptr<NROURLSchemeTask> task);
  // Registers startLoading as the process's "nrofile" handler. Any thread.
  static void registerProtocol();
};
