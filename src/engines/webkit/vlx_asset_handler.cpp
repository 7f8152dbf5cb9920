#include "engines/webkit/vlx_asset_handler.h"

#include <algorithm>
#include <array>
#include <optional>

#include "engines/webkit/served_path.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/mime_type.h"
#include "platform/page_runtime_files.h"
#include "platform/read_file.h"
#include "platform/url.h"

std::string VLXAssetHandler::getMimeType(std::string_view extension) {
  if (extension.empty()) return "text/html";
  std::string type = NROMimeType::registeredTypeForExtension(extension);
  return type.empty() ? "application/octet-stream" : type;
}

bool VLXAssetHandler::isMediaExtension(std::string_view extension) {
  static constexpr std::array<std::string_view, 11> kMedia = {"m4v", "mov",  "mp4", "aac", "ac3", "aiff",
                                                              "au",  "flac", "m4a", "mp3", "wav"};
  return std::find(kMedia.begin(), kMedia.end(), extension) != kMedia.end();
}

void VLXAssetHandler::startURLSchemeTask(const std::shared_ptr<NROURLSchemeTask>& task) {
  NRO_ASSERT_MAIN_THREAD();
  std::string url = task->url();
  std::string scheme, path;
  // Read as the web view means it: it leaves "[", "|" and the like unescaped.
  if (auto parsed = NROURL::URLWithBrowserString(url)) {
    scheme = parsed->scheme();
    path = parsed->path();
  }
  // Any file by its path: for the app's own page only, and failing alike for a file that
  // is there and one that is not.
  if (scheme != "velyx" && !task->fromAppPage()) return task->fail("not allowed");
  std::string extension = NROServedPath::pathExtension(path);

  std::optional<std::string> file;
  if (scheme == "velyx") {
    file = NROServedPath::resolve(basePath_, extension.empty() ? std::string("/index.html") : path);
  } else if (path.find('\0') == std::string::npos) {
    file = path;
  }
  std::optional<std::string> data = file ? NROReadFile(*file) : std::nullopt;
  if (!data && scheme == "velyx") {
    // A bundle without its own copy of a page runtime file gets the installed one.
    auto runtime = NROPageRuntimeFiles::shared();
    if (const std::string* text = runtime->find(path)) data = *text;
  }

  NROURLSchemeResponse response;
  response.mimeType = getMimeType(extension);
  if (data && isMediaExtension(extension)) {
    response.body = std::move(*data);
  } else {
    response.httpStatus = data ? 200 : 404;
    response.headers = {{"Content-Type", response.mimeType}, {"Cache-Control", "no-cache"}};
    if (data) response.body = std::move(*data);
  }
  task->respond(std::move(response));
}

void VLXAssetHandler::stopURLSchemeTask(const std::shared_ptr<NROURLSchemeTask>&) { NROLog("stop"); }

NROURLSchemeHandler VLXAssetHandler::schemeHandler() {
  std::weak_ptr<VLXAssetHandler> weak = weak_from_this();
  return [weak](std::shared_ptr<NROURLSchemeTask> task) {
    if (auto self = weak.lock()) {
      self->startURLSchemeTask(task);
    } else {
      // The engine is gone; the task must still be answered once.
      task->fail("The asset handler is gone");
    }
  };
}
