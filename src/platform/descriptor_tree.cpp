/*
 * Copies and removes folder trees through descriptors, naming each entry relative to a folder held
 * open rather than by path. copy inspects an entry with fstatat without following links. A link is
 * recreated as a link; otherwise the entry is opened with O_NOFOLLOW and its type checked again,
 * then a file's bytes are copied or each entry of a folder is copied in turn. remove tries unlink,
 * then rmdir, and empties a folder that is not empty before removing it.
 */
#include "platform/descriptor_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/unique_fd.h"

namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

// Names of a folder's entries ("." and ".." left out). The descriptor stays with the caller.
std::error_code entriesOf(int dir, std::vector<std::string>* names) {
  // fdopendir takes over the descriptor it is given, and closedir closes it. Reading through a
  // fresh descriptor for "." leaves the caller's descriptor open and its read position untouched.
  int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return lastError();
  DIR* stream = ::fdopendir(copy);
  // If fdopendir fails, the new descriptor still belongs here and must be closed.
  if (!stream) {
    auto error = lastError();
    ::close(copy);
    return error;
  }
  // readdir returns null both at the end and on an error, so errno is cleared first to tell them
  // apart.
  errno = 0;
  while (dirent* d = ::readdir(stream)) {
    std::string name = d->d_name;
    if (name != "." && name != "..") names->push_back(std::move(name));
  }
  auto error = errno ? lastError() : std::error_code();
  ::closedir(stream);
  return error;
}

std::error_code copyFile(int from, int toDir, const std::string& toName, mode_t mode) {
  // O_EXCL refuses an existing name and O_NOFOLLOW a link in its place, so nothing is written
  // through a link. Only the permission bits are passed on, and the umask still narrows them.
  NROUniqueFd out(::openat(toDir, toName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777));
  if (!out) return lastError();
  if (auto error = NRODescriptorTree::copyBytes(from, out.get())) return error;
  // reset closes the descriptor and its result is checked, because close can report a failed
  // write.
  if (out.reset() != 0) return lastError();
  return {};
}

std::error_code copyLink(int fromDir, const std::string& fromName, int toDir, const std::string& toName) {
  // readlinkat neither terminates nor reports truncation. A result that fills the buffer may be
  // cut, so the buffer doubles, from 4096 to 8192 and so on, until the result is shorter.
  std::vector<char> target(4096);
  for (;;) {
    ssize_t n = ::readlinkat(fromDir, fromName.c_str(), target.data(), target.size());
    if (n < 0) return lastError();
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      break;
    }
    target.resize(target.size() * 2);
  }
  // symlinkat needs terminated text.
  target.push_back('\0');
  if (::symlinkat(target.data(), toDir, toName.c_str()) != 0) return lastError();
  return {};
}

}  // namespace

std::error_code NRODescriptorTree::copyBytes(int from, int to) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t n = ::read(from, buffer.data(), buffer.size());
    // An interrupted read is simply retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return lastError();
    if (n == 0) return {};
    // A write may take only part of the chunk, so the rest is written until the whole chunk is
    // out.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(to, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return lastError();
      done += w;
    }
  }
}

std::error_code NRODescriptorTree::copy(int fromDir, const std::string& fromName, int toDir,
                                        const std::string& toName) {
  struct stat st {};
  if (::fstatat(fromDir, fromName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return lastError();
  if (S_ISLNK(st.st_mode)) return copyLink(fromDir, fromName, toDir, toName);
  // The type is checked before any open, so a FIFO or a device is never opened.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return {EINVAL, std::generic_category()};
  // The entry may have been swapped since the look-up: O_NOFOLLOW and the type check
  // below hold whatever is opened to what was seen.
  int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0);
  // O_NONBLOCK makes the open return at once even if a FIFO was swapped in after the look-up. The
  // type check below then rejects it.
  NROUniqueFd from(::openat(fromDir, fromName.c_str(), flags));
  if (!from) return lastError();
  struct stat opened {};
  if (::fstat(from.get(), &opened) != 0) return lastError();
  // Only the type bits are compared; a change of mode alone is allowed.
  if ((opened.st_mode & S_IFMT) != (st.st_mode & S_IFMT)) return {EINVAL, std::generic_category()};
  if (S_ISREG(opened.st_mode)) {
    // Reads of a regular file never block; blocking reads suit the copy loop.
    ::fcntl(from.get(), F_SETFL, ::fcntl(from.get(), F_GETFL) & ~O_NONBLOCK);
    return copyFile(from.get(), toDir, toName, opened.st_mode);
  }
  // Written with the owner's full rights first, so that a read-only folder can be filled.
  if (::mkdirat(toDir, toName.c_str(), 0700) != 0) return lastError();
  // O_NOFOLLOW makes this fail if the new folder was replaced by a link.
  NROUniqueFd to(::openat(toDir, toName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!to) return lastError();
  std::vector<std::string> names;
  if (auto error = entriesOf(from.get(), &names)) return error;
  for (const auto& name : names) {
    if (auto error = copy(from.get(), name, to.get(), name)) return error;
  }
  // The real mode is set only after the contents are in place. A source folder at 0555, for
  // example, would otherwise refuse its own children. A failed child returns before this, leaving
  // the partial folder at 0700.
  if (::fchmod(to.get(), opened.st_mode & 07777) != 0) return lastError();
  return {};
}

std::error_code NRODescriptorTree::remove(int dir, const std::string& name) {
  // Without flags, unlinkat removes a file or the link itself, never what a link points to. A
  // folder fails with EISDIR, or EPERM on some systems.
  if (::unlinkat(dir, name.c_str(), 0) == 0) return {};
  if (errno != EISDIR && errno != EPERM) return lastError();
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0) return {};
  // A folder that still has entries fails with ENOTEMPTY or EEXIST; any other error is returned.
  if (errno != ENOTEMPTY && errno != EEXIST) return lastError();
  // Opened with O_NOFOLLOW, so a folder swapped for a link meanwhile makes this fail instead of
  // being walked.
  NROUniqueFd folder(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return lastError();
  std::vector<std::string> names;
  if (auto error = entriesOf(folder.get(), &names)) return error;
  for (const auto& child : names) {
    auto error = remove(folder.get(), child);
    // A child that is already gone is not an error.
    if (error && error.value() != ENOENT) return error;
  }
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) return lastError();
  return {};
}
