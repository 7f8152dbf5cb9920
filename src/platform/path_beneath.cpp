/*
 * Keeps path access inside a root folder. normalize resolves "." and ".." as text; contains
 * compares strings on whole components; realPathBeneath resolves the deepest existing prefix with
 * realpath. open prefers openat2 with RESOLVE_BENEATH and falls back to a link-refusing walk from
 * an fd held on the root. openNoLinks and makeDirectoriesNoLinks refuse every link, and openParent
 * holds the parent folder for heldPath to name the entry through /proc. Root is compared as text,
 * so callers pass it normalized and absolute.
 */
#include "platform/path_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// With a null buffer realpath allocates the result, freed after copying. On failure errno is left
// as realpath set it, which realPathBeneath reads.
std::optional<std::string> realPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// Avoids a doubled slash: join("/", "a") gives "/a" and join("/srv", "") gives "/srv".
std::string join(const std::string& dir, std::string_view name) {
  if (name.empty()) return dir;
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

int withCloseOnExec(int flags) {
  // openat2 refuses flags that do not go with O_PATH.
  return flags | ((flags & O_PATH) ? O_CLOEXEC : O_CLOEXEC | O_NOCTTY);
}

// The path relative to the root ("." for the root itself); nothing (EXDEV) outside it.
std::optional<std::string> relativeBeneath(const std::string& root, const std::string& path) {
  if (!NROPathBeneath::contains(root, path)) {
    errno = EXDEV;
    return std::nullopt;
  }
  // Having passed contains, a path no longer than root is the root itself. Root "/srv/a" with
  // "/srv/a/b/c" gives "b/c"; root "/" with "/x" gives "x".
  if (path.size() <= root.size()) return ".";
  return path.substr(root == "/" ? 1 : root.size() + 1);
}

bool isLink(int dir, const std::string& name) {
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW stats the link itself rather than its target.
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

NROUniqueFd openat2Retrying(int dir, const std::string& relative, int flags, mode_t mode, uint64_t resolve) {
  struct open_how how {};
  how.flags = static_cast<uint64_t>(flags);
  // openat2 rejects a nonzero mode unless the open can create, so mode is passed only with O_CREAT
  // or O_TMPFILE.
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = resolve;
  // EAGAIN: a rename elsewhere on the file system ran during a look-up with "..".
  for (int attempt = 0;; ++attempt) {
    long fd = ::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return NROUniqueFd(static_cast<int>(fd));
    // At most 17 calls. Any other error returns at once with the call's errno.
    if (errno != EAGAIN || attempt == 16) return NROUniqueFd();
  }
}

// Opens a relative path without "." or ".." segments below the folder, following no link.
NROUniqueFd openNoLinksFrom(int rootFd, const std::string& relative, int flags, mode_t mode) {
  NROUniqueFd file =
      openat2Retrying(rootFd, relative, flags, mode, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
  // Only ENOSYS (no openat2 in the kernel) takes the fallback. Refusals such as ELOOP for a link
  // are returned as they are.
  if (file || errno != ENOSYS) return file;
  // Without openat2: one component at a time, each refused when it is a link.
  NROUniqueFd dir(::openat(rootFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  size_t start = 0;
  // Every component but the last is opened as an O_PATH folder without following. A failed step
  // empties dir and ends the loop. For "a/b/c" it opens "a", then "b", and leaves "c" for the
  // final open.
  for (size_t slash; dir && (slash = relative.find('/', start)) != std::string::npos; start = slash + 1) {
    std::string name = relative.substr(start, slash - start);
    NROUniqueFd next(::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // O_DIRECTORY with O_NOFOLLOW reports a link as ENOTDIR; this makes the refusal read as ELOOP.
    if (!next && errno == ENOTDIR && isLink(dir.get(), name)) errno = ELOOP;
    dir = std::move(next);
  }
  if (!dir) return dir;
  std::string last = relative.substr(start);
  // Without O_PATH, O_NOFOLLOW makes a final link fail with ELOOP. With O_PATH it opens the link,
  // which the check below refuses.
  file = NROUniqueFd(::openat(dir.get(), last.c_str(), flags | O_NOFOLLOW, mode));
  struct stat st {};
  // O_PATH with O_NOFOLLOW opens the link itself.
  if (file && (flags & O_PATH) && ::fstat(file.get(), &st) == 0 && S_ISLNK(st.st_mode)) {
    errno = ELOOP;
    return NROUniqueFd();
  }
  return file;
}

}  // namespace

// Purely textual: ".." above the top is dropped, so "/../etc" gives "/etc" and "a/../../b" gives
// "b". The loop runs up to and including path.size() so the last part is read. "/a//b/./c/" gives
// "/a/b/c"; an empty path gives "".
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
  // Root "/" holds every absolute path. Otherwise the prefix must end at a slash: "/srv/a" holds
  // "/srv/a" and "/srv/a/x" but not "/srv/ab".
  if (root == "/") return !path.empty() && path.front() == '/';
  if (path.substr(0, root.size()) != root) return false;
  return path.size() == root.size() || path[root.size()] == '/';
}

bool NROPathBeneath::resolvesBeneath(const std::string& root, const std::string& path, bool followLast) {
  // Answers true for root "/" without looking at the file system.
  if (root == "/") return true;
  return realPathBeneath(root, path, followLast).has_value();
}

std::optional<std::string> NROPathBeneath::realPathBeneath(const std::string& root, const std::string& path,
                                                           bool followLast) {
  auto normal = normalize(path);
  if (!normal || !contains(root, *normal)) return std::nullopt;
  std::string head = *normal;
  std::string tail;
  // With followLast false the last name is kept as tail and never resolved, so a link there is
  // judged by where it sits. "/x" leaves head "/".
  if (!followLast && head != root) {
    size_t slash = head.rfind('/');
    tail = head.substr(slash + 1);
    head.resize(slash == 0 ? 1 : slash);
  }
  // Climb to the deepest part that exists; what does not exist yet holds no links.
  for (;;) {
    // realpath fails with ENOENT or ENOTDIR while a part is missing; then one component moves from
    // head to tail.
    if (auto real = realPath(head)) {
      std::string whole = join(*real, tail);
      // Compared with root as given, so a root that itself passes through a link yields nothing.
      if (!contains(root, whole)) return std::nullopt;
      return whole;
    }
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    // Something is there and still does not resolve: a dangling link, whose target could
    // be created anywhere.
    struct stat link {};
    // lstat succeeds although realpath failed, so the entry exists, as a dangling link, and is
    // refused.
    if (::lstat(head.c_str(), &link) == 0) return std::nullopt;
    size_t slash = head.rfind('/');
    if (slash == std::string::npos || head == "/") return std::nullopt;
    std::string name = head.substr(slash + 1);
    // Root "/srv", path "/srv/new/f" with "new" missing: tail grows to "f", then "new/f", until
    // "/srv" resolves and the result is "<real /srv>/new/f".
    tail = tail.empty() ? name : name + "/" + tail;
    head.resize(slash == 0 ? 1 : slash);
  }
}

NROUniqueFd NROPathBeneath::open(const std::string& root, const std::string& path, int flags, mode_t mode) {
  // A NUL would cut the C string short, so the path is refused as not found.
  if (path.find('\0') != std::string::npos) {
    errno = ENOENT;
    return NROUniqueFd();
  }
  flags = withCloseOnExec(flags);
  // Root "/" has nothing to stay inside, so it is a plain open.
  if (root == "/") return NROUniqueFd(::open(path.c_str(), flags, mode));
  auto relative = relativeBeneath(root, path);
  if (!relative) return NROUniqueFd();
  NROUniqueFd rootFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!rootFd) return NROUniqueFd();
  // Relative links inside the root are followed. Absolute links and escaping ".." fail with EXDEV,
  // and that is retried below.
  NROUniqueFd file = openat2Retrying(rootFd.get(), *relative, flags, mode, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
  if (file || (errno != ENOSYS && errno != EXDEV)) return file;
  // An absolute link may still land inside the root: its real path is opened with no link
  // followed, so a link swapped after the look-up makes the open fail rather than leave.
  auto real = realPathBeneath(root, path, !(flags & O_NOFOLLOW));
  if (!real) {
    errno = EXDEV;
    return NROUniqueFd();
  }
  // realPathBeneath already checked containment, so relativeBeneath cannot fail here. The real
  // path has no links in its existing parts, so any link found now was placed after the look-up.
  return openNoLinksFrom(rootFd.get(), *relativeBeneath(root, *real), flags, mode);
}

NROUniqueFd NROPathBeneath::openNoLinks(const std::string& root, const std::string& path, int flags, mode_t mode) {
  // Normalized first, so ".." is settled as text before the containment check. open instead leaves
  // ".." to openat2.
  auto normal = normalize(path);
  auto relative = normal ? relativeBeneath(root, *normal) : std::nullopt;
  if (!relative) return NROUniqueFd();
  NROUniqueFd rootFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!rootFd) return NROUniqueFd();
  return openNoLinksFrom(rootFd.get(), *relative, withCloseOnExec(flags), mode);
}

NROUniqueFd NROPathBeneath::makeDirectoriesNoLinks(const std::string& root, const std::string& path) {
  auto normal = normalize(path);
  auto relative = normal ? relativeBeneath(root, *normal) : std::nullopt;
  if (!relative) return NROUniqueFd();
  NROUniqueFd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  // A relative of "." means the root itself: the loop is skipped and the root's fd returned. Each
  // name is opened, else created with 0777 (less the umask) and opened again. EEXIST from a
  // concurrent creation is accepted.
  for (size_t start = 0; dir && *relative != "." && start <= relative->size();) {
    size_t end = std::min(relative->find('/', start), relative->size());
    std::string name = relative->substr(start, end - start);
    start = end + 1;
    constexpr int kStep = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    NROUniqueFd next(::openat(dir.get(), name.c_str(), kStep));
    if (!next && errno == ENOENT && (::mkdirat(dir.get(), name.c_str(), 0777) == 0 || errno == EEXIST)) {
      next = NROUniqueFd(::openat(dir.get(), name.c_str(), kStep));
    }
    // O_DIRECTORY with O_NOFOLLOW answers ENOTDIR for a link: say what it is.
    if (!next && errno == ENOTDIR && isLink(dir.get(), name)) errno = ELOOP;
    dir = std::move(next);
  }
  // The deepest folder as an O_PATH fd, or empty with errno of the failed step.
  return dir;
}

std::optional<NROPathBeneath::Entry> NROPathBeneath::openParent(const std::string& root, const std::string& path) {
  auto normal = normalize(path);
  // The root, or "/", has no parent inside the root (EBUSY). A path outside the root or one
  // holding a NUL gets EXDEV.
  if (!normal || !contains(root, *normal) || *normal == root || *normal == "/") {
    errno = normal && contains(root, *normal) ? EBUSY : EXDEV;
    return std::nullopt;
  }
  size_t slash = normal->rfind('/');
  Entry entry;
  entry.name = normal->substr(slash + 1);
  // The parent goes through open, so it gets the same containment. The last name is not resolved,
  // which leaves a link there to the caller.
  entry.directory = open(root, slash == 0 ? "/" : normal->substr(0, slash), O_PATH | O_DIRECTORY);
  if (!entry.directory) return std::nullopt;
  return entry;
}

std::string NROPathBeneath::heldPath(const Entry& entry) {
  // Names the entry through the held folder descriptor, so a use by path starts from the folder
  // already opened even if the path above it changes. Valid only while the Entry holds its
  // descriptor.
  return "/proc/self/fd/" + std::to_string(entry.directory.get()) + "/" + entry.name;
}

// Plain realpath with no root check; nothing when the path does not resolve.
std::optional<std::string> NROPathBeneath::canonical(const std::string& path) { return realPath(path); }
