#include "plugins/file/filesystem_url_protocol.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/background_queue.h"
#include "platform/main_queue.h"
#include "platform/path_beneath.h"
#include "platform/streaming_scheme_task.h"
#include "platform/url_protocol_registry.h"
#include "plugins/file/file_plugin.h"
#include "plugins/file/local_filesystem.h"

namespace {

NROURLSchemeResponse notFound() {
  NROURLSchemeResponse response;
  response.httpStatus = 404;
  response.headers = {{"Cache-Control", "no-cache"}};
  return response;
}

NROURLSchemeResponse found(const std::optional<std::string>& mimeType) {
  NROURLSchemeResponse response;
  response.httpStatus = 200;
  response.headers = {{"Cache-Control", "no-cache"}};
  if (mimeType) {
    response.headers["Content-Type"] = *mimeType;
    response.mimeType = *mimeType;
  }
  return response;
}

// The answer for the URL: an open regular file for a local file system, the bytes for
// the photo library. Any thread.
struct Answer {
  NROURLSchemeResponse response;
  std::shared_ptr<NROUniqueFd> file;  // the body, for a local file
  int64_t length = 0;
};

Answer answer(const std::string& text) {
  auto plugin = NROFile::shared();
  if (!plugin) return {notFound(), nullptr, 0};
  auto url = NROFilesystemURL::fileSystemURLWithString(NROURL::escapeAsBrowsersMean(text));
  auto fileSystem = plugin->filesystemForURL(url);
  if (!fileSystem) return {notFound(), nullptr, 0};
  if (auto local = std::dynamic_pointer_cast<NROLocalFilesystem>(fileSystem)) {
    auto path = local->filesystemPathForURL(url);
    if (!path) return {notFound(), nullptr, 0};
    // O_NONBLOCK: a FIFO is refused by its type below, not waited on.
    auto file = std::make_shared<NROUniqueFd>(local->reach().open(*path, O_RDONLY | O_NONBLOCK));
    struct stat info {};
    if (!*file || ::fstat(file->get(), &info) != 0 || !S_ISREG(info.st_mode)) return {notFound(), nullptr, 0};
    // Regular files never block; reads from the web view's threads want the plain mode.
    ::fcntl(file->get(), F_SETFL, ::fcntl(file->get(), F_GETFL) & ~O_NONBLOCK);
    NROURLSchemeResponse response = found(NROLocalFilesystem::getMimeTypeFromPath(*path).value_or("*/*"));
    return {std::move(response), std::move(file), static_cast<int64_t>(info.st_size)};
  }
  NROURLSchemeResponse response = notFound();
  fileSystem->readFileAtURL(url, 0, -1,
                            [&](std::optional<std::string> data, std::optional<std::string> mime, int32_t error) {
                              if (error != 0 || !data) return;
                              response = found(mime);
                              response.body = std::move(*data);
                            });
  return {std::move(response), nullptr, 0};
}

// Answers with the open file: streamed where the view can, else read here whole (the
// headless view keeps bodies in memory anyway).
void respond(const std::shared_ptr<NROURLSchemeTask>& task, Answer& a) {
  if (a.file) {
    if (auto streaming = std::dynamic_pointer_cast<NROStreamingURLSchemeTask>(task)) {
      return streaming->respondWithFile(std::move(a.response), std::move(*a.file), a.length);
    }
    // A body held whole has the reads' bound: a huge (or sparse) file is not allocated.
    if (a.length > NROFileSystem::kMaxReadLength) return task->respond(notFound());
    a.response.body.resize(static_cast<size_t>(a.length));
    ssize_t n = ::pread(a.file->get(), a.response.body.data(), a.response.body.size(), 0);
    a.response.body.resize(n < 0 ? 0 : static_cast<size_t>(n));
  }
  task->respond(std::move(a.response));
}

}  // namespace

bool NROFilesystemURLProtocol::canInitWithRequest(const std::string& url) { return url.rfind("nrofile:", 0) == 0; }

void NROFilesystemURLProtocol::startLoading(std::shared_ptr<NROURLSchemeTask> task) {
  // Anything but the app's own page gets the same failure whether or not the file is
  // there, and before anything is looked up.
  if (!task->fromAppPage()) return task->fail("not allowed");
  std::string url = task->url();
  NROBackgroundQueue::shared().post([task = std::move(task), url] {
    auto result = std::make_shared<Answer>(answer(url));
    // The app page's scripts read the answer, status included; no other origin can.
    std::string origin = task->requestOrigin();
    if (!origin.empty()) {
      result->response.headers["Access-Control-Allow-Origin"] = origin;
      result->response.headers["Vary"] = "Origin";
    }
    NROMainQueue::main().post([task, result] { respond(task, *result); });
  });
}

void NROFilesystemURLProtocol::registerProtocol() {
  NROURLProtocolRegistry::registerHandler("nrofile", &NROFilesystemURLProtocol::startLoading);
}
