// Copies of files and folders that a crash cannot leave half-written, for stores that are
// copied to a backup place and back (the web view's storage databases).
//
// A copy is written to a hidden temporary sibling of the destination, flushed to disk
// (fsync), given the source's modification times, and then put in place by one rename: a
// file by renaming over the old one, a folder by exchanging it with the old folder in one
// atomic step (two renames where the file system cannot exchange), the old folder being
// removed last. A crash at any point leaves the old destination or the new one, plus at
// most a stale hidden sibling.
//
// SQLite databases are recognised by their header. Their live state may sit in "-wal" or
// "-journal" companion files, so a database is copied through SQLite's online backup into
// one self-contained file; before it replaces an existing database, that database is
// settled (its journal rolled back or its write-ahead log checkpointed) so that no leftover
// companion can be applied to the new file; leftover companions are then removed. The
// modification time of a database counts its companions too, so a write that only reached
// the log still makes the database newer.
//
// Any thread; no state. Callers serialise copies that touch the same paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

class NROCrashSafeCopy {
 public:
  // Nanoseconds since the epoch of the item's last modification (for a SQLite database
  // the latest of the file and its -wal and -journal companions); nothing when the item
  // does not exist. Symbolic links are not followed.
  static std::optional<int64_t> modificationTime(const std::string& path);

  // Whether the name is a SQLite companion ("-wal", "-shm", "-journal") of a database
  // that exists beside it; such files travel with their database and are never compared
  // or copied on their own.
  static bool isCompanionOfExistingDatabase(const std::string& path);

  // Whether the file begins with the SQLite 3 header.
  static bool isSQLiteDatabase(const std::string& path);

  // Replaces (or creates) the destination with a copy of the source file or folder, as
  // described above; the destination's parent folders are created. Symbolic links inside
  // a copied folder are left out. On failure the destination is as it was and the
  // temporary sibling is gone; the error says what failed.
  static std::error_code copyItem(const std::string& source, const std::string& destination);

  // Removes a file (with its SQLite companions) or a folder tree. Removing nothing is not
  // an error.
  static std::error_code removeItem(const std::string& path);

  // For tests of crash safety: called at each step of a copy ("staged", "settled",
  // "swapped"); answering false stops the copy there, leaving everything as a crash would.
  // Null (the default) runs every step.
  using StepHook = bool (*)(std::string_view step);
  static void setStepHookForTesting(StepHook hook);
};
