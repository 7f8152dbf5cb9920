// What of the disk a page may reach through the host's services: the app's container and
// its bundle, nothing else (no other user's files and none of the user's other data).
// Services that take absolute paths from the page (the "root" file system, the content
// server's file route, the LAN server's folder, digests and existence tests) keep the
// path texts they always had; a path outside every root answers as a missing file does.
//
// Each root is canonicalised once, when the reach is made; a path is then opened beneath
// the root that holds it (NROPathBeneath::open), at the moment of use, so neither ".."
// nor a symbolic link inside a root leads out of it.
//
// Threads: a value, immutable after construction; any thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

class NROPathReach {
 public:
  // The folders, canonicalised; one that does not exist yet keeps its normal absolute text.
  explicit NROPathReach(const std::vector<std::string>& roots);
  // The current host environment's container and bundle. Any thread.
  static NROPathReach ofApp();

  const std::vector<std::string>& roots() const { return roots_; }

  // The root holding the path once normalised (the innermost when roots nest), or
  // nothing: a relative path, a NUL, or a path outside every root. A path that names a
  // root through a linked folder outside it counts by its real path.
  std::optional<std::string> rootFor(const std::string& path) const;
  // Opens the path beneath its root like open(2); outside every root fails with ENOENT,
  // as a missing file does, and a link leading out with EXDEV.
  NROUniqueFd open(const std::string& path, int flags, mode_t mode = 0) const;
  // Whether the path, links resolved (the last one too when followLast), stays beneath its
  // root; for operations with no descriptor form.
  bool resolvesBeneath(const std::string& path, bool followLast = true) const;

 private:
  // The root and the path text to open beneath it.
  std::optional<std::pair<std::string, std::string>> locate(const std::string& path) const;

  std::vector<std::string> roots_;
};
