/*
 * Sets or clears the backup-exclusion extended attribute on a path.
 */
#include "platform/backup_exclusion.h"

#include <sys/xattr.h>

#include <cerrno>

namespace {
constexpr const char* kBackupAttribute = "user.xdg.robots.backup";
}

std::error_code NROSetExcludedFromBackup(const std::string& path, bool exclude) {
  int rc = exclude ? ::setxattr(path.c_str(), kBackupAttribute, "false", 5, 0)
                   : ::removexattr(path.c_str(), kBackupAttribute);
  // Removing an attribute that was never set fails with ENODATA, and that counts as success.
  if (rc == 0 || (!exclude && errno == ENODATA)) return {};
  return {errno, std::generic_category()};
}
