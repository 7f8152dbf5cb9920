// The folders of the file systems that the page may not take apart: the root of every
// registered file system (with every folder above one, which holds it) may not be copied,
// moved, replaced or removed, and a read-only folder (the app's bundle) may not be changed
// at all, whichever file system or spelling names it.
//
// Paths are compared after resolving every symbolic link above the entry, so "/a/../b",
// a linked container and the "root" file system's spelling of a folder all count as the
// folder itself. The entry itself is not followed where the operation acts on a link
// (rename, unlink) and is followed where it acts on what the link leads to (open).
//
// Threads: immutable after construction; any thread. Fails closed: nothing here throws.
#pragma once

#include <set>
#include <string>
#include <vector>

class NROProtectedPaths {
 public:
  // Roots and read-only folders as absolute paths (canonicalised here when they exist).
  NROProtectedPaths(const std::vector<std::string>& roots, const std::vector<std::string>& readOnly);

  // Whether the entry at the absolute path is a root or a folder holding one.
  bool holdsRoot(const std::string& path) const;
  // Whether changing the entry at the absolute path changes a read-only folder: the entry
  // lies in one, or (followLast) a link there leads into one.
  bool readOnly(const std::string& path, bool followLast) const;

 private:
  std::set<std::string> held_;
  std::vector<std::string> readOnly_;
};
