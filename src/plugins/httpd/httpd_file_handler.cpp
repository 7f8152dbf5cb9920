#include "plugins/httpd/httpd_file_handler.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "platform/http/http_date.h"
#include "platform/http/http_range.h"
#include "platform/path_reach.h"

namespace {

// The canonical path of an existing file or folder, or nothing.
std::optional<std::string> canonical(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

// The request path with "." and ".." taken out, relative to the root; nothing when it
// climbs above the root.
std::optional<std::string> normalised(const std::string& path) {
  std::vector<std::string> segments;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string segment = path.substr(start, slash - start);
    if (segment == "..") {
      if (segments.empty()) return std::nullopt;
      segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(std::move(segment));
    }
    start = slash + 1;
  }
  std::string joined;
  for (const auto& s : segments) joined += "/" + s;
  return joined;
}

struct Target {
  std::string path;  // canonical, inside the root
  bool directory = false;
};

std::optional<Target> lookup(const std::string& root, const std::string& relative) {
  auto resolved = canonical(root + relative);
  // A symbolic link may lead anywhere; only where it ends counts.
  if (!resolved || !(*resolved == root || resolved->starts_with(root + "/"))) return std::nullopt;
  struct stat st {};
  if (::stat(resolved->c_str(), &st) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return Target{*resolved, true};
  if (S_ISREG(st.st_mode)) return Target{*resolved, false};
  return std::nullopt;
}

std::optional<std::string> fileFor(const std::string& root, const std::string& requestPath) {
  // A decoded NUL would end the path early for the system: "/a.txt%00.png" is not a.txt.
  if (requestPath.find('\0') != std::string::npos) return std::nullopt;
  auto relative = normalised(requestPath);
  if (!relative) return std::nullopt;
  auto target = lookup(root, *relative);
  if (!target) return std::nullopt;
  if (!target->directory) {
    // "file/" names a folder, and a file is none.
    if (requestPath.ends_with("/")) return std::nullopt;
    return target->path;
  }
  for (const char* index : {"/index.html", "/index.htm"}) {
    auto file = lookup(root, target->path.substr(root.size()) + index);
    if (file && !file->directory) return file->path;
  }
  return std::nullopt;
}

// The folder, opened once, under which every request path is resolved by the kernel
// (openat2 with the folder as root: neither ".." nor a symbolic link, relative or
// absolute, can lead out of it). Kernels without openat2 fall back to resolving the path
// with realpath and checking where it ends.
class Root {
 public:
  Root(const std::string& folder, const NROPathReach* reach, bool inKernel) : beneathSupported_(inKernel) {
    if (!reach) {
      path_ = canonical(folder).value_or("");
      if (!path_.empty()) fd_ = ::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      return;
    }
    // Opened within the reach, once: the folder the server serves is the one found now.
    fd_ = reach->open(folder, O_PATH | O_DIRECTORY).release();
    if (fd_ >= 0) path_ = canonical("/proc/self/fd/" + std::to_string(fd_)).value_or("");
    if (path_.empty() && fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Root() {
    if (fd_ >= 0) ::close(fd_);
  }
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;

  // The regular file the request path names (a folder: its index file), or nothing.
  std::shared_ptr<const NROHTTPFile> open(const std::string& requestPath) const {
    if (fd_ < 0 || requestPath.find('\0') != std::string::npos) return nullptr;
    auto relative = normalised(requestPath);
    if (!relative) return nullptr;
    if (!beneathSupported_) return openResolved(requestPath);
    struct stat st {};
    int fd = openBeneath(relative->empty() ? "." : relative->substr(1));
    if (fd == -2) return openResolved(requestPath);
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      if (fd >= 0) ::close(fd);
      return nullptr;
    }
    if (S_ISREG(st.st_mode)) return requestPath.ends_with("/") ? (::close(fd), nullptr) : NROHTTPFile::adopt(fd, st);
    ::close(fd);
    if (!S_ISDIR(st.st_mode)) return nullptr;
    for (const char* index : {"/index.html", "/index.htm"}) {
      int file = openBeneath((*relative + index).substr(1));
      if (file == -2) return openResolved(requestPath);
      if (auto opened = NROHTTPFile::adopt(file)) return opened;
    }
    return nullptr;
  }

 private:
  // A descriptor, -1 when there is no such file, -2 when the kernel has no openat2.
  int openBeneath(const std::string& relative) const {
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, fd_, relative.c_str(), &how, sizeof(how));
    if (fd < 0 && errno == ENOSYS) {
      beneathSupported_ = false;
      return -2;
    }
    return fd < 0 ? -1 : static_cast<int>(fd);
  }
  std::shared_ptr<const NROHTTPFile> openResolved(const std::string& requestPath) const {
    auto path = fileFor(path_, requestPath);
    return path ? NROHTTPFile::open(*path) : nullptr;
  }

  std::string path_;
  int fd_ = -1;
  mutable std::atomic<bool> beneathSupported_;
};

void applyRanges(NROHTTPResponse& response, const std::string& header) {
  uint64_t size = response.fileLength;
  auto request = NROHTTPParseRange(header, size, kNROHttpdMaxRanges);
  if (request.kind != NROHTTPRangeRequest::Kind::kRanges) return;
  auto ranges = request.ranges;
  std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].first <= ranges[i - 1].last) return;
  }
  if (ranges.size() == 1) {
    response.status = 206;
    response.fileOffset = ranges.front().first;
    response.fileLength = ranges.front().length();
    response.setValueForAdditionalHeader(fmt::format("bytes {}-{}/{}", ranges.front().first, ranges.front().last, size),
                                         "Content-Range");
    return;
  }
  thread_local boost::uuids::random_generator generate;
  response.makeMultipart(ranges, boost::uuids::to_string(generate()));
}

}  // namespace

NROHTTPServer::Handler NROHttpdFileHandler::make(const std::string& documentRoot, Resolution resolution) {
  return make(documentRoot, nullptr, resolution);
}

NROHTTPServer::Handler NROHttpdFileHandler::make(const std::string& documentRoot, const NROPathReach& reach,
                                                 Resolution resolution) {
  return make(documentRoot, &reach, resolution);
}

NROHTTPServer::Handler NROHttpdFileHandler::make(const std::string& documentRoot, const NROPathReach* reach,
                                                 Resolution resolution) {
  auto root = std::make_shared<const Root>(documentRoot, reach, resolution == Resolution::kInKernel);
  return [root](const NROHTTPRequest& request) {
    if (request.method != "GET") {
      auto refused = NROHTTPResponse::withStatus(405);
      refused.closeConnection = true;
      return refused;
    }
    auto file = root->open(request.path);
    if (!file) return NROHTTPResponse::withStatus(404);
    NROHTTPResponse response;
    response.fileLength = file->size();
    response.openFile = std::move(file);
    response.setValueForAdditionalHeader(NROHTTPDate(response.openFile->modified()), "Last-Modified");
    if (auto range = request.header("Range")) applyRanges(response, *range);
    return response;
  };
}

NROHTTPServer::Options NROHttpdFileHandler::serverOptions(const std::string& bindAddress, int port) {
  NROHTTPServer::Options options;
  options.bindAddress = bindAddress;
  options.port = port;
  options.headersOnEveryResponse = {{"Accept-Ranges", "bytes"}};
  options.keepAlive = true;
  options.headerTimeout = std::chrono::seconds(30);
  options.idleTimeout = std::chrono::seconds(30);
  options.maxSessions = kNROHttpdMaxConnections;
  // Lines are measured with their CRLF: 8190 bytes of text at most.
  options.maxHeaderLineBytes = 8192;
  options.maxHeaderCount = 100;
  options.maxHeaderBytes = 101 * 8192;
  options.closeOnOversizedHead = true;
  options.postsFailureNotifications = false;
  return options;
}
