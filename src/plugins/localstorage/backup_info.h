// One storage item the local-storage backup protects: the live file or folder, the place
// of its copy, and the name used in messages; plus the "is newer" tests that decide which
// way a copy goes. Values; any thread (the tests read the file system only).
#pragma once

#include <string>

class NROBackupInfo {
 public:
  std::string original;  // the live storage file or folder
  std::string backup;    // its copy
  std::string label;     // e.g. "localStorage database"

  // Whether a was modified after b: false when neither exists or only b does, true when
  // only a does. A SQLite database's time counts its -wal and -journal companions.
  static bool fileIsNewerThanFile(const std::string& a, const std::string& b);
  // False when a does not exist. Two folders: whether any entry below a (its path taken
  // relative to a) is newer than the same path below b; companions of databases are
  // judged with their database, never alone. Otherwise the file test.
  static bool itemIsNewerThanItem(const std::string& a, const std::string& b);

  bool shouldBackup() const { return itemIsNewerThanItem(original, backup); }
  bool shouldRestore() const { return itemIsNewerThanItem(backup, original); }

  bool operator==(const NROBackupInfo&) const = default;
};
