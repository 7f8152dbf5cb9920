// Copies and removals of whole entries (a file, a link, a folder with all it holds) named
// inside folders held open, so that no symbolic link is ever followed and no path text is
// looked up again while they run: a link planted or swapped meanwhile cannot make them
// write or remove anything outside the folders they were given.
//
// Links are copied and removed as links. A copy takes regular files, folders and links
// only; anything else (a FIFO, a device) fails it with EINVAL and is never opened for
// reading, so it cannot block.
//
// Any thread; no state. Failures are errno values; a failed copy leaves what it made so
// far (callers copy to a temporary name and remove it).
#pragma once

#include <string>
#include <system_error>

class NRODescriptorTree {
 public:
  // Copies the entry fromName of the folder fromDir to toName in toDir, which must not
  // exist. File modes are kept; times are not.
  static std::error_code copy(int fromDir, const std::string& fromName, int toDir, const std::string& toName);
  // Removes the entry name of the folder dir, a folder with everything below it.
  // ENOENT when there is nothing of that name.
  static std::error_code remove(int dir, const std::string& name);
  // Copies what is left to read of one descriptor into another; the first error.
  static std::error_code copyBytes(int from, int to);
};
