/*
 * Picks the app's data folder from environment variables and lays out its subfolders. Each folder
 * accessor creates its subfolder under the normalized root before returning the path. A failure to
 * create a folder is logged, not returned to the caller.
 */
#include "platform/container.h"

#include <cstdlib>
#include <filesystem>

#include "platform/bundle_identifier.h"
#include "platform/host_environment.h"
#include "platform/log.h"

namespace fs = std::filesystem;

std::string NROContainer::defaultDataDirectory(const std::string& bundleIdentifier) {
  // Each variable counts only when it is set and non-empty. Otherwise the next variable in line is
  // tried.
  if (const char* d = std::getenv("NEROVO_DATA_DIR"); d && *d) return d;
  std::string base;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    base = std::string(h) + "/.local/share";
  } else {
    // With neither XDG_DATA_HOME nor HOME set, the system temporary folder is the base. Example:
    // HOME=/home/a and identifier org.x give /home/a/.local/share/nerovo/org.x.
    base = fs::temp_directory_path().string();
  }
  // An identifier that is not one plain name must not pick a folder elsewhere.
  return base + "/nerovo/" + (NROIsValidBundleIdentifier(bundleIdentifier) ? bundleIdentifier : "default");
}

std::shared_ptr<NROContainer> NROContainer::current() { return NROHostEnvironment::current()->container(); }

NROContainer::NROContainer(std::string root) {
  std::error_code ec;
  // A relative root is made absolute against the current working directory. lexically_normal keeps
  // a trailing slash, which the next line strips except from "/" alone.
  root_ = fs::absolute(root, ec).lexically_normal().string();
  if (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

std::string NROContainer::ensure(const std::string& relative) const {
  // An empty relative path means the root itself.
  std::string p = relative.empty() ? root_ : root_ + "/" + relative;
  std::error_code ec;
  fs::create_directories(p, ec);
  // The path is returned even when creating it failed, so callers may get a folder that does not
  // exist.
  if (ec) NROLog("Could not create folder {}: {}", p, ec.message());
  return p;
}

std::string NROContainer::documentsPath() const { return ensure("Documents"); }
std::string NROContainer::libraryPath() const { return ensure("Library"); }
std::string NROContainer::cachesPath() const { return ensure("Library/Caches"); }
std::string NROContainer::preferencesPath() const { return ensure("Library/Preferences"); }
std::string NROContainer::tmpPath() const { return ensure("tmp"); }
