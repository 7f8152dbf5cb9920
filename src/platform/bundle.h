// The application bundle: a folder with Info.plist, config.xml and the web content. It is
// read-only for the host. Any thread (the info dictionary is fixed after construction).
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class NROBundle {
 public:
  // The current host environment's bundle; null when it has none.
  static std::shared_ptr<NROBundle> main();

  // Opens the folder; nothing when it is not a folder. A missing or unreadable Info.plist
  // leaves the info dictionary empty (logged when unreadable).
  static std::shared_ptr<NROBundle> open(const std::string& path);

  const std::string& bundlePath() const { return path_; }
  const nlohmann::json& infoDictionary() const { return info_; }
  // The info dictionary's value for the key, or nothing.
  std::optional<nlohmann::json> objectForInfoDictionaryKey(std::string_view key) const;
  // A string entry of the info dictionary, or the empty string.
  std::string infoString(std::string_view key) const;
  std::string bundleIdentifier() const { return infoString("CFBundleIdentifier"); }

  // The absolute path of resource "name" (with ".type" appended when type is not empty),
  // inside the folder "directory" of the bundle when it is not empty; nothing when no such
  // file or folder exists.
  std::optional<std::string> pathForResource(std::string_view name, std::string_view type = {},
                                             std::string_view directory = {}) const;

 private:
  NROBundle(std::string path, nlohmann::json info) : path_(std::move(path)), info_(std::move(info)) {}
  std::string path_;
  nlohmann::json info_;
};
