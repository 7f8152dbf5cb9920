#include "platform/path_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace {

std::optional<std::string> realPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

std::string join(const std::string& dir, std::string_view name) {
  if (name.empty()) return dir;
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// The real path of the descriptor's file, as the kernel names it.
std::optional<std::string> descriptorPath(int fd) {
  char buffer[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (n <= 0) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace

std::optional<std::string> NROPathBeneath::normalize(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string_view> kept;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!part.empty() && part != ".") {
      kept.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (std::string_view part : kept) {
    if (!out.empty() || absolute) out += '/';
    out += part;
  }
  if (out.empty() && absolute) out = "/";
  return out;
}

bool NROPathBeneath::contains(std::string_view root, std::string_view path) {
  if (root == "/") return !path.empty() && path.front() == '/';
  if (path.substr(0, root.size()) != root) return false;
  return path.size() == root.size() || path[root.size()] == '/';
}

bool NROPathBeneath::resolvesBeneath(const std::string& root, const std::string& path, bool followLast) {
  if (root == "/") return true;
  auto normal = normalize(path);
  if (!normal || !contains(root, *normal)) return false;
  std::string head = *normal;
  std::string tail;
  if (!followLast && head != root) {
    size_t slash = head.rfind('/');
    tail = head.substr(slash + 1);
    head.resize(slash == 0 ? 1 : slash);
  }
  // Climb to the deepest part that exists; what does not exist yet holds no links.
  for (;;) {
    if (auto real = realPath(head)) return contains(root, join(*real, tail));
    if (errno != ENOENT && errno != ENOTDIR) return false;
    // Something is there and still does not resolve: a dangling link, whose target could
    // be created anywhere.
    struct stat link {};
    if (::lstat(head.c_str(), &link) == 0) return false;
    size_t slash = head.rfind('/');
    if (slash == std::string::npos || head == "/") return false;
    std::string name = head.substr(slash + 1);
    tail = tail.empty() ? name : name + "/" + tail;
    head.resize(slash == 0 ? 1 : slash);
  }
}

NROUniqueFd NROPathBeneath::open(const std::string& root, const std::string& path, int flags, mode_t mode) {
  if (path.find('\0') != std::string::npos) {
    errno = ENOENT;
    return NROUniqueFd();
  }
  // openat2 refuses flags that do not go with O_PATH.
  flags |= (flags & O_PATH) ? O_CLOEXEC : O_CLOEXEC | O_NOCTTY;
  if (root == "/") return NROUniqueFd(::open(path.c_str(), flags, mode));
  if (!contains(root, path)) {
    errno = EXDEV;
    return NROUniqueFd();
  }
  std::string relative = path.size() > root.size() ? path.substr(root.size() + 1) : ".";
  NROUniqueFd rootFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!rootFd) return NROUniqueFd();
  struct open_how how {};
  how.flags = static_cast<uint64_t>(flags);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, rootFd.get(), relative.c_str(), &how, sizeof how);
  if (fd >= 0) return NROUniqueFd(static_cast<int>(fd));
  if (errno != ENOSYS && errno != EXDEV) return NROUniqueFd();
  // An absolute link may still land inside the root: check the real path before the open
  // (creation and truncation must not happen outside) and the opened file after it.
  if (!resolvesBeneath(root, path)) {
    errno = EXDEV;
    return NROUniqueFd();
  }
  NROUniqueFd file(::open(path.c_str(), flags, mode));
  if (!file) return file;
  auto real = descriptorPath(file.get());
  if (!real || !contains(root, *real)) {
    errno = EXDEV;
    return NROUniqueFd();
  }
  return file;
}

std::optional<std::string> NROPathBeneath::canonical(const std::string& path) { return realPath(path); }
