// Paths confined to a root folder: the page names files by paths inside a root, and no
// spelling of such a path, nor a symbolic link planted inside the root, may reach a file
// outside it.
//
// Roots are canonical absolute paths (no symbolic links, no trailing "/" except "/"
// itself); callers canonicalise them once. A root of "/" confines nothing: everything is
// beneath it. Every opener resolves at the moment of use in the kernel (openat2), so a
// link changed between a check and the open cannot lead out. Any thread; no state.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

class NROPathBeneath {
 public:
  // Resolves "." and ".." segments without ever climbing above the start ("/.." is "/"),
  // collapses repeated "/" and drops a trailing "/"; a leading "/" is kept. Nothing when
  // the text holds a NUL, which no system call would see past.
  static std::optional<std::string> normalize(std::string_view path);

  // Whether the absolute path is the root or lies below it, compared on whole path
  // components: "/a/Documents" does not hold "/a/Documents2/f". Text only.
  static bool contains(std::string_view root, std::string_view path);

  // Whether the path, with every symbolic link resolved (the last one too when followLast),
  // stays beneath the root. Components that do not exist yet are taken as written. A check
  // on the real path, for operations that have no descriptor form; it can race with a
  // concurrent rename inside the root, which open() below cannot.
  static bool resolvesBeneath(const std::string& root, const std::string& path, bool followLast = true);

  // The real path (links resolved as resolvesBeneath() does) when it stays beneath the root.
  static std::optional<std::string> realPathBeneath(const std::string& root, const std::string& path,
                                                    bool followLast = true);

  // Opens the path (absolute, textually inside the root) so that its resolution cannot
  // leave the root: openat2 with RESOLVE_BENEATH. Where that refuses a link that is
  // absolute but still lands inside, or the kernel lacks openat2, the real path is opened
  // with no link followed at all, so a link swapped meanwhile fails the open instead of
  // leading out. Fails (an empty holder, errno set; EXDEV for an escape, ELOOP for a link
  // swapped during the call) like open(2).
  static NROUniqueFd open(const std::string& root, const std::string& path, int flags, mode_t mode = 0);

  // Opens the path beneath the root following no symbolic link in any component (ELOOP
  // when one is met), for places where a link has no business (stores the host keeps).
  static NROUniqueFd openNoLinks(const std::string& root, const std::string& path, int flags, mode_t mode = 0);
  // The folder at the path (O_PATH | O_DIRECTORY), its missing components made (mode 0777
  // less the umask) one by one, no link followed; fails like openNoLinks.
  static NROUniqueFd makeDirectoriesNoLinks(const std::string& root, const std::string& path);

  // An entry named inside a folder held open: operations on the name (create, rename,
  // remove) go through the descriptor, so renaming or relinking the folder's path
  // afterwards does not move them elsewhere.
  struct Entry {
    NROUniqueFd directory;  // O_PATH | O_DIRECTORY
    std::string name;       // one component, never "." or ".."
  };
  // The parent folder of the path opened beneath the root (links inside the root followed
  // as open() does), and the last component; nothing (errno set) for the root itself or a
  // parent that is missing or leads out.
  static std::optional<Entry> openParent(const std::string& root, const std::string& path);
  // A path text that names the entry through the held descriptor ("/proc/self/fd/<n>/<name>"),
  // for code that only takes path texts; valid while the entry's descriptor is open.
  static std::string heldPath(const Entry& entry);

  // The canonical form of an existing folder (realpath), or nothing.
  static std::optional<std::string> canonical(const std::string& path);
};
