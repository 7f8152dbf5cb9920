// User defaults: a persistent key-value domain kept in a property-list file of the
// container, over a non-persistent registration domain of default values that is consulted
// when the persistent domain lacks a key. Any thread; every change is written to disk
// before the setter returns, so nothing set is lost when the process dies.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class NROUserDefaults {
 public:
  // The current host environment's defaults: Library/Preferences/<CFBundleIdentifier>.plist
  // in its container, opened on first use.
  static std::shared_ptr<NROUserDefaults> standard();

  // Reads the persistent domain from the file when it exists. A missing or unreadable
  // file starts an empty domain (an unreadable one is logged and left in place until the
  // first write replaces it).
  explicit NROUserDefaults(std::string path);

  // The persistent value, else the registered default, else nothing.
  std::optional<nlohmann::json> objectForKey(std::string_view key) const;
  std::optional<std::string> stringForKey(std::string_view key) const;

  void setObject(std::string_view key, nlohmann::json value);
  void removeObject(std::string_view key);
  // Adds default values to the registration domain (never written to disk).
  void registerDefaults(const nlohmann::json& dictionary);

  // Writes the persistent domain now; false when the write failed (logged).
  bool synchronize();

  const std::string& path() const { return path_; }

 private:
  bool writeLocked();
  std::string path_;
  mutable std::mutex mutex_;
  nlohmann::json persistent_ = nlohmann::json::object();
  nlohmann::json registration_ = nlohmann::json::object();
};
