#include "plugins/localstorage/local_storage.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <filesystem>

#include "bridge/command_delegate.h"
#include "bridge/preferences.h"
#include "platform/application.h"
#include "platform/backup_exclusion.h"
#include "platform/bundle.h"
#include "platform/container.h"
#include "platform/crash_safe_copy.h"
#include "platform/log.h"
#include "platform/path_beneath.h"
#include "platform/user_defaults.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr const char* kLocalStoragePathKey = "WebKitLocalStorageDatabasePathPreferenceKey";
constexpr const char* kDatabaseDirectoryKey = "WebDatabaseDirectory";
constexpr const char* kStoreWebDataForBackupKey = "WebKitStoreWebDataForBackup";

std::string join(const std::string& dir, const std::string& name) { return (fs::path(dir) / name).string(); }

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether the stored value names a place inside the container. Anything but a path text
// (or a path that climbs out with "..") does not.
bool insideContainer(const json& value, const std::string& container) {
  if (!value.is_string()) return false;
  auto path = NROPathBeneath::normalize(value.get<std::string>());
  auto root = NROPathBeneath::normalize(container);
  return path && root && !path->empty() && path->front() == '/' && NROPathBeneath::contains(*root, *path);
}

// A storage path inside the container, held by its folder: the folders on the way are
// opened (made, with createFolders) beneath the container following no symbolic link, so
// a link planted in the container (a "Backups" or "LocalStorage" folder leading out, or
// swapped in meanwhile) can neither receive a copy, nor supply one, nor lose files.
// Nothing, with the reason, for a path outside the container or a link on the way.
std::optional<NROPathBeneath::Entry> holdInContainer(const std::string& container, const std::string& path,
                                                     bool createFolders, std::string* error) {
  auto root = NROPathBeneath::canonical(container);
  auto normal = NROPathBeneath::normalize(path);
  auto containerText = NROPathBeneath::normalize(container);
  if (!root || !normal || !containerText || *normal == *containerText ||
      !NROPathBeneath::contains(*containerText, *normal)) {
    *error = path + " is not inside the container.";
    return std::nullopt;
  }
  std::string real = *root + normal->substr(containerText->size());
  size_t slash = real.rfind('/');
  std::string folder = real.substr(0, slash);
  NROPathBeneath::Entry entry;
  entry.name = real.substr(slash + 1);
  entry.directory = createFolders ? NROPathBeneath::makeDirectoriesNoLinks(*root, folder)
                                  : NROPathBeneath::openNoLinks(*root, folder, O_PATH | O_DIRECTORY);
  if (!entry.directory) {
    *error = folder + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstatat(entry.directory.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    *error = path + ": " + std::strerror(ELOOP);
    return std::nullopt;
  }
  return entry;
}

// The crash-safe copy between two storage paths of the container, each held as above.
bool copyInContainer(const std::string& container, const std::string& source, const std::string& destination,
                     std::string* error) {
  auto from = holdInContainer(container, source, false, error);
  auto to = from ? holdInContainer(container, destination, true, error) : std::nullopt;
  if (!to) return false;
  std::string held = NROPathBeneath::heldPath(*from);
  if (!exists(held)) {
    *error = source + " file does not exist.";
    return false;
  }
  return NROLocalStorage::copyFrom(held, NROPathBeneath::heldPath(*to), error);
}

// Copies every item whose source side is newer (the live copy when backing up, the backup
// when restoring) and tells done(item, ok, error) about each copy.
template <class Done>
void copyNewerItems(const std::vector<NROBackupInfo>& items, const std::string& container, bool restoring, Done done) {
  for (const auto& item : items) {
    if (!(restoring ? item.shouldRestore() : item.shouldBackup())) continue;
    std::string error;
    bool ok = restoring ? copyInContainer(container, item.backup, item.original, &error)
                        : copyInContainer(container, item.original, item.backup, &error);
    done(item, ok, error);
  }
}

}  // namespace

NROLocalStorage::~NROLocalStorage() = default;

// Class operations.

void NROLocalStorage::fixupDatabaseLocationsWithBackupType(const std::string& backupType) {
  verifyAndFixDatabaseLocations();
  restoreLegacyDatabaseLocationsWithBackupType(backupType);
}

bool NROLocalStorage::verifyAndFixDatabaseLocationsWithAppPlistDict(json& dictionary,
                                                                    const std::string& containerPath) {
  if (!dictionary.is_object()) return false;
  bool changed = false;
  for (const char* key : {kLocalStoragePathKey, kDatabaseDirectoryKey}) {
    auto it = dictionary.find(key);
    if (it == dictionary.end() || insideContainer(*it, containerPath)) continue;
    std::string caches = join(containerPath, "Library/Caches");
    *it = isDirectory(caches) ? caches : join(containerPath, "Library/WebKit");
    changed = true;
  }
  return changed;
}

void NROLocalStorage::verifyAndFixDatabaseLocations() {
  auto defaults = NROUserDefaults::standard();
  auto container = NROContainer::current();
  if (!defaults || !container) return;
  // The application's preferences file is the user-defaults file: going through the
  // defaults keeps their copy in memory and the file the same.
  json dictionary = json::object();
  for (const char* key : {kLocalStoragePathKey, kDatabaseDirectoryKey}) {
    if (auto value = defaults->objectForKey(key)) dictionary[key] = *value;
  }
  if (!verifyAndFixDatabaseLocationsWithAppPlistDict(dictionary, container->root())) return;
  for (const auto& [key, value] : dictionary.items()) defaults->setObject(key, value);
  bool written = defaults->synchronize();
  NROLog("Fix applied for database locations?: {}", written ? "YES" : "NO");
}

void NROLocalStorage::restoreLegacyDatabaseLocationsWithBackupType(const std::string& backupType) {
  auto container = NROContainer::current();
  if (!container) return;
  const std::string library = container->libraryPath();
  const std::string documents = container->documentsPath();
  std::vector<NROBackupInfo> items;
  if (backupType == "cloud") {
    items = createBackupInfoWithTargetDir(library, join(documents, "Backups"), true, false, true);
    auto more = createBackupInfoWithTargetDir(library, join(library, "Caches"), true, false, false);
    items.insert(items.end(), more.begin(), more.end());
  } else {
    items = createBackupInfoWithTargetDir(join(library, "Caches"), library, false, true, false);
  }
  const std::string& root = container->root();
  for (const auto& item : items) {
    std::string error;
    // Held from the look-up to the removal: the folder removed from is the one found.
    auto old = holdInContainer(root, item.backup, false, &error);
    if (!old || !exists(NROPathBeneath::heldPath(*old))) continue;
    if (item.shouldRestore()) {
      NROLog("Restoring old webstorage backup. From: '{}' To: '{}'.", item.backup, item.original);
      if (!copyInContainer(root, item.backup, item.original, &error)) {
        // The old copy may be the only one left: it stays until a restore succeeds.
        NROLog("Keeping old webstorage backup: '{}': {}", item.backup, error);
        continue;
      }
    }
    NROLog("Removing old webstorage backup: '{}'.", item.backup);
    NROCrashSafeCopy::removeItem(NROPathBeneath::heldPath(*old));
  }
  if (auto defaults = NROUserDefaults::standard()) {
    defaults->setObject(kStoreWebDataForBackupKey, backupType == "cloud");
    defaults->synchronize();
  }
}

std::vector<NROBackupInfo> NROLocalStorage::createBackupInfoWithTargetDir(const std::string& targetDir,
                                                                          const std::string& backupDir,
                                                                          bool targetDirNests, bool backupDirNests,
                                                                          bool rename) {
  const std::string target = targetDirNests ? join(targetDir, "WebKit/LocalStorage") : targetDir;
  const std::string backup = backupDirNests ? join(backupDir, "WebKit/LocalStorage") : backupDir;
  struct Row {
    const char* label;
    const char* live;
    const char* renamed;
  };
  static constexpr Row rows[] = {
      {"localStorage database", "file__0.localstorage", "localstorage.appdata.db"},
      {"websql main database", "Databases.db", "websqlmain.appdata.db"},
      {"websql databases", "file__0", "websqldbs.appdata.db"},
  };
  std::vector<NROBackupInfo> items;
  for (const auto& row : rows) {
    items.push_back({join(target, row.live), join(backup, rename ? row.renamed : row.live), row.label});
  }
  return items;
}

std::vector<NROBackupInfo> NROLocalStorage::createBackupInfoWithCloudBackup(bool cloud) {
  auto container = NROContainer::current();
  if (!container) return {};
  std::string backups = join(container->documentsPath(), "Backups");
  // Made and marked beneath the container, no link followed: a "Backups" link leading out
  // gets no mark, and copies into it are refused later.
  auto root = NROPathBeneath::canonical(container->root());
  NROUniqueFd folder =
      root ? NROPathBeneath::makeDirectoriesNoLinks(*root, *root + "/Documents/Backups") : NROUniqueFd();
  std::error_code error = folder ? NROSetExcludedFromBackup("/proc/self/fd/" + std::to_string(folder.get()), !cloud)
                                 : std::error_code(errno, std::generic_category());
  if (error) NROLog("Error excluding {} from backup {}", "Backups", error.message());
  return createBackupInfoWithTargetDir(container->cachesPath(), backups, false, false, true);
}

bool NROLocalStorage::addSkipBackupAttributeToItemAtURL(const std::string& path, bool skip) {
  if (auto error = NROSetExcludedFromBackup(path, skip)) {
    NROLog("Error excluding {} from backup {}", fs::path(path).filename().string(), error.message());
    return false;
  }
  return true;
}

bool NROLocalStorage::copyFrom(const std::string& source, const std::string& destination, std::string* error) {
  if (!exists(source)) {
    if (error) *error = source + " file does not exist.";
    return false;
  }
  if (auto failure = NROCrashSafeCopy::copyItem(source, destination)) {
    if (error) *error = failure.message();
    return false;
  }
  return true;
}

// The plug-in.

void NROLocalStorage::pluginInitialize() {
  resignObserver_ = NRONotificationCenter::defaultCenter().addObserver(
      kNROApplicationWillResignActiveNotification, weakFactory_.bind(&NROLocalStorage::onResignActive));
  auto delegate = commandDelegate();
  auto settings = delegate ? delegate->settings() : nullptr;
  bool cloud = settings && settings->nerovoSettingForKey("backupwebstorage") == "cloud";
  backupInfo_ = createBackupInfoWithCloudBackup(cloud);
  if (auto container = NROContainer::current()) containerRoot_ = container->root();
}

bool NROLocalStorage::shouldBackup() const {
  for (const auto& item : backupInfo_)
    if (item.shouldBackup()) return true;
  return false;
}

bool NROLocalStorage::shouldRestore() const {
  for (const auto& item : backupInfo_)
    if (item.shouldRestore()) return true;
  return false;
}

void NROLocalStorage::report(const NROInvokedUrlCommand* command, bool ok, const std::string& message) {
  NROLog("{}", message);
  auto result = NROPluginResult::resultWithStatus(ok ? NROResultStatus::OK : NROResultStatus::ERROR, message);
  if (auto delegate = commandDelegate())
    delegate->sendPluginResult(result, command ? command->callbackId() : std::nullopt);
}

void NROLocalStorage::backupWith(const NROInvokedUrlCommand* command) {
  std::lock_guard lock(*copyLock_);
  bool reporting = command && command->callbackId();
  copyNewerItems(backupInfo_, containerRoot_, false, [&](const NROBackupInfo& item, bool ok, const std::string& error) {
    if (!reporting) return;
    report(command, ok,
           ok ? "Backed up: " + item.label : "Error in NROLocalStorage (" + item.label + ") backup: " + error);
  });
}

void NROLocalStorage::restoreWith(const NROInvokedUrlCommand* command) {
  std::lock_guard lock(*copyLock_);
  copyNewerItems(backupInfo_, containerRoot_, true, [&](const NROBackupInfo& item, bool ok, const std::string& error) {
    report(command, ok,
           ok ? "Restored: " + item.label : "Error in NROLocalStorage (" + item.label + ") restore: " + error);
  });
}

void NROLocalStorage::onResignActive() {
  auto bundle = NROBundle::main();
  auto exits = bundle ? bundle->objectForInfoDictionaryKey("UIApplicationExitsOnSuspend") : std::nullopt;
  bool exitsOnSuspend =
      exits && ((exits->is_boolean() && exits->get<bool>()) || (exits->is_number() && exits->get<double>() != 0));
  if (exitsOnSuspend) {
    backupWith(nullptr);
    return;
  }
  auto application = NROApplication::shared();
  auto delegate = commandDelegate();
  if (!application || !application->multitaskingSupported().value_or(false) || !delegate) return;
  // The job holds the items and the lock, not the plug-in: a plug-in that went away must
  // not be destroyed on a worker thread, and a backup already running is not cut short.
  std::weak_ptr<NROPlugin> weak = weak_from_this();
  delegate->runInBackground([weak, items = backupInfo_, container = containerRoot_, lock = copyLock_] {
    if (weak.expired()) return;
    std::lock_guard hold(*lock);
    copyNewerItems(items, container, false, [](const NROBackupInfo&, bool, const std::string&) {});
  });
}

void NROLocalStorage::onAppTerminate() {
  // The process ends after this notification, so the backup runs here and now, after any
  // backup still running on the background queue (the lock waits for it).
  backupWith(nullptr);
}

void NROLocalStorage::onReset() { restoreWith(nullptr); }
