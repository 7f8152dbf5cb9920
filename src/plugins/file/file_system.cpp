/*
 * Wraps a file error code as a plugin result with the given status, and builds the entry record
 * that all file systems share, adding the trailing slash a directory's path needs.
 */
#include "plugins/file/file_system.h"

#include "platform/utf8_text.h"

NROPluginResultPtr NROFileErrorResult(NROFileError code, NROResultStatus status) {
  return NROPluginResult::resultWithStatusAsInt(status, code);
}

nlohmann::json NROFileSystem::entryRecord(std::string& fullPath, const std::string& entryName, bool isDirectory) const {
  // An empty path becomes "/" and "/dir" becomes "/dir/"; the caller's string changes too, so the
  // native URL it builds afterwards sees the slash.
  if (isDirectory && (fullPath.empty() || fullPath.back() != '/')) fullPath += "/";
  return {{"isFile", !isDirectory},
          {"isDirectory", isDirectory},
          {"fullPath", NROMakeValidUTF8(fullPath)},
          {"name", NROMakeValidUTF8(entryName)},
          {"filesystemName", name()}};
}
