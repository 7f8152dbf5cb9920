// Paths confined to a root folder: the page names files by paths inside a root, and no
// spelling of such a path, nor a symbolic link planted inside the root, may reach a file
// outside it.
//
// Roots are canonical absolute paths (no symbolic links, no trailing "/" except "/"
// itself); callers canonicalise them once. A root of "/" confines nothing: everything is
// beneath it. Any thread; no state.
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

  // Opens the path (absolute, textually inside the root) so that its resolution cannot
  // leave the root: openat2 with RESOLVE_BENEATH; where the kernel lacks it, or a link
  // inside the root is absolute but still lands inside, a checked open on the real path
  // whose result descriptor is verified. Fails (an empty holder, errno set; EXDEV for an
  // escape) like open(2).
  static NROUniqueFd open(const std::string& root, const std::string& path, int flags, mode_t mode = 0);

  // The canonical form of an existing folder (realpath), or nothing.
  static std::optional<std::string> canonical(const std::string& path);
};
