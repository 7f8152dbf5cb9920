/*
 * Finds the data directories for an executable: first the installed layout beside it,
 * ../share/nerovo holding js/nerovo.js or ../lib/nerovo/web-extensions, else a directory named in
 * a marker file next to the executable. shareDirectory resolves the running executable through
 * /proc/self/exe once and keeps the answer for the life of the process.
 */
#include "platform/install_location.h"

#include <filesystem>

#include "platform/read_file.h"

namespace fs = std::filesystem;

std::optional<std::string> NROInstallLocation::shareDirectoryForExecutable(const std::string& executable) {
  std::error_code ec;
  fs::path folder = fs::path(executable).parent_path();
  fs::path installed = folder / ".." / "share" / "nerovo";
  // Only the installed layout is made canonical; a directory from the marker is returned as
  // written.
  if (fs::is_regular_file(installed / "js" / "nerovo.js", ec)) return fs::weakly_canonical(installed, ec).string();
  if (auto marker = NROReadFile((folder / "nerovo-share-dir").string())) {
    std::string named = *marker;
    while (!named.empty() && (named.back() == '\n' || named.back() == '\r')) named.pop_back();
    if (!named.empty() && fs::is_regular_file(fs::path(named) / "js" / "nerovo.js", ec)) return named;
  }
  return std::nullopt;
}

std::optional<std::string> NROInstallLocation::webExtensionsDirectoryForExecutable(const std::string& executable) {
  std::error_code ec;
  fs::path folder = fs::path(executable).parent_path();
  fs::path installed = folder / ".." / "lib" / "nerovo" / "web-extensions";
  if (fs::is_directory(installed, ec)) return fs::weakly_canonical(installed, ec).string();
  if (auto marker = NROReadFile((folder / "nerovo-web-extensions-dir").string())) {
    std::string named = *marker;
    while (!named.empty() && (named.back() == '\n' || named.back() == '\r')) named.pop_back();
    if (!named.empty() && fs::is_directory(named, ec)) return named;
  }
  return std::nullopt;
}

const std::optional<std::string>& NROInstallLocation::shareDirectory() {
  // A function-local static is initialized once, even with concurrent callers, so later calls cost
  // nothing.
  static const std::optional<std::string> directory = []() -> std::optional<std::string> {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return shareDirectoryForExecutable(self.string());
  }();
  return directory;
}
