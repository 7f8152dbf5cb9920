// The "localstorage" service: keeps a copy of the older engine's web storage (localStorage
// and Web SQL) where the system does not purge it, and puts it back when the live copy is
// gone or older.
//
// Live files on Linux: the older engine's WebKitGTK view keeps localStorage for the bundle's
// file:// origin in "file__0.localstorage" (a SQLite database in write-ahead-log mode, so
// with "file__0.localstorage-wal" and "-shm" beside it while open) inside its local-storage
// folder: the one the user default "WebKitLocalStorageDatabasePathPreferenceKey" names, else
// Library/WebKit/LocalStorage of the container when "WebKitStoreWebDataForBackup" is true
// (the start-up repair records it: type "cloud"), else Library/Caches, where the live
// files of type "local" are what this service backs up. WebKitGTK has no Web SQL: the
// "Databases.db" and "file__0" items only copy files that exist.
//
// Every copy is crash-safe and keeps modification times (platform/crash_safe_copy.h), so a
// copy made now is not newer than what it copied and nothing travels back and forth. The
// copies and the start-up repair's removals resolve their paths beneath the container at
// the moment of use and follow no symbolic link: a link planted in the container (say a
// "Documents/Backups" or "Library/WebKit/LocalStorage" leading out) fails the copy or
// removal instead of writing or removing anything outside. A
// backup and a restore never run at the same time: both hold the plug-in's copy lock.
//
// Threads: the main thread, except the backup that leaving the foreground starts on the
// command delegate's background queue; that job reads only backupInfo, fixed at
// initialisation, and holds a strong reference to the plug-in while it runs.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/plugin.h"
#include "platform/weak_factory.h"
#include "plugins/localstorage/backup_info.h"

class NROLocalStorage : public NROPlugin {
 public:
  ~NROLocalStorage() override;

  // The start-up repair the host runs before any page loads, whatever the backup type:
  // stored storage paths pointing outside the container are repaired, then storage left at
  // older locations is moved back. Main thread.
  static void fixupDatabaseLocationsWithBackupType(const std::string& backupType);
  // Repairs "WebKitLocalStorageDatabasePathPreferenceKey" and "WebDatabaseDirectory" in the
  // current environment's user defaults (the application's preferences file).
  static void verifyAndFixDatabaseLocations();
  // The repair on a dictionary: values not inside the container (compared on whole path
  // components) become <container>/Library/Caches, or <container>/Library/WebKit when
  // Caches does not exist. True when something changed.
  static bool verifyAndFixDatabaseLocationsWithAppPlistDict(nlohmann::json& dictionary,
                                                            const std::string& containerPath);
  // Moves storage from the older locations of the backup type back into place; an old
  // copy is removed once it is not newer than the live one or has been copied back.
  // Records the type in the user default "WebKitStoreWebDataForBackup".
  static void restoreLegacyDatabaseLocationsWithBackupType(const std::string& backupType);

  // The three items (localStorage, Web SQL main database, Web SQL folder) for a target
  // folder T and a backup folder B.
  static std::vector<NROBackupInfo> createBackupInfoWithTargetDir(const std::string& targetDir,
                                                                  const std::string& backupDir, bool targetDirNests,
                                                                  bool backupDirNests, bool rename);
  // The plug-in's items: Library/Caches backed up to Documents/Backups, the latter created
  // and marked as excluded from backups unless cloud.
  static std::vector<NROBackupInfo> createBackupInfoWithCloudBackup(bool cloud);
  // Sets or clears the excluded-from-backup mark; false (logged) on failure.
  static bool addSkipBackupAttributeToItemAtURL(const std::string& path, bool skip);
  // Crash-safe copy; on failure the destination is as it was, and error (when given) gets
  // the message.
  static bool copyFrom(const std::string& source, const std::string& destination, std::string* error = nullptr);

  void pluginInitialize() override;
  void onAppTerminate() override;
  void onReset() override;
  void onResignActive();

  bool shouldBackup() const;
  bool shouldRestore() const;

  // Actions; also called with no command from the hooks.
  void backup(const NROInvokedUrlCommand& command) { backupWith(&command); }
  void restore(const NROInvokedUrlCommand& command) { restoreWith(&command); }
  // Items whose live copy is newer are copied to their backup. Reports go to the command's
  // callback only; without one nothing is logged or sent. Any thread without a command.
  void backupWith(const NROInvokedUrlCommand* command);
  // Items whose backup is newer are copied back, each reported (also without a command).
  void restoreWith(const NROInvokedUrlCommand* command);

  const std::vector<NROBackupInfo>& backupInfo() const { return backupInfo_; }

  NRO_PLUGIN_ACTIONS(NROLocalStorage, {"backup", &NROLocalStorage::backup}, {"restore", &NROLocalStorage::restore})

 private:
  void report(const NROInvokedUrlCommand* command, bool ok, const std::string& message);

  std::vector<NROBackupInfo> backupInfo_;
  std::string containerRoot_;  // every item lies in it; copies resolve beneath it
  // Shared with background jobs; held for the whole of each backup and restore.
  std::shared_ptr<std::mutex> copyLock_ = std::make_shared<std::mutex>();
  NROObserverToken resignObserver_;
  // Last, so that callbacks are cut off before the other members go.
  NROWeakFactory<NROLocalStorage> weakFactory_{this};
};
