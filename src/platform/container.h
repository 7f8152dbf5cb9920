// The application's container: its private data folder with Documents/, Library/,
// Library/Caches/ and tmp/, each created on first use. Any thread.
#pragma once

#include <memory>
#include <string>

class NROContainer {
 public:
  // The current host environment's container; by default the one the process environment
  // names (NEROVO_DATA_DIR, else $XDG_DATA_HOME/nerovo/<CFBundleIdentifier of the bundle>).
  static std::shared_ptr<NROContainer> current();
  // The default data folder for a bundle identifier, from the process environment.
  static std::string defaultDataDirectory(const std::string& bundleIdentifier);

  explicit NROContainer(std::string root);

  const std::string& root() const { return root_; }
  std::string documentsPath() const;
  std::string libraryPath() const;
  std::string cachesPath() const;
  std::string preferencesPath() const;
  std::string tmpPath() const;

 private:
  std::string ensure(const std::string& relative) const;
  std::string root_;
};
