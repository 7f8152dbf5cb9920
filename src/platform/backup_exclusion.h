// The mark that tells backup tools to leave a file or folder out: the freedesktop.org
// common extended attribute user.xdg.robots.backup, "false" meaning "do not back up".
// Any thread; no state.
#pragma once

#include <string>
#include <system_error>

// Marks the item as excluded (exclude true) or clears the mark (an item never marked counts
// as cleared). The error of the attribute call otherwise, e.g. on a file system without user
// attributes.
std::error_code NROSetExcludedFromBackup(const std::string& path, bool exclude);
