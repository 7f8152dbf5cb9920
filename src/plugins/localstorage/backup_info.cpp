#include "plugins/localstorage/backup_info.h"

#include <sys/stat.h>

#include <filesystem>

#include "platform/crash_safe_copy.h"

namespace fs = std::filesystem;

bool NROBackupInfo::fileIsNewerThanFile(const std::string& a, const std::string& b) {
  auto timeA = NROCrashSafeCopy::modificationTime(a);
  auto timeB = NROCrashSafeCopy::modificationTime(b);
  if (!timeA) return false;
  if (!timeB) return true;
  return *timeA > *timeB;
}

namespace {
bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

bool NROBackupInfo::itemIsNewerThanItem(const std::string& a, const std::string& b) {
  struct stat st {};
  if (::lstat(a.c_str(), &st) != 0) return false;
  if (!(S_ISDIR(st.st_mode) && isDirectory(b))) return fileIsNewerThanFile(a, b);
  std::error_code ec;
  // Links are not followed: a link planted in the storage folder must not make the walk
  // leave it (and copies leave links out, so they never count).
  for (fs::recursive_directory_iterator it(a, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string entry = it->path().string();
    if (it->is_symlink(ec) || NROCrashSafeCopy::isCompanionOfExistingDatabase(entry)) continue;
    std::string relative = it->path().lexically_relative(a).string();
    if (fileIsNewerThanFile(entry, (fs::path(b) / relative).string())) return true;
  }
  return false;
}
