/*
 * Opens a bundle folder and keeps its Info.plist as a JSON object when the plist is a dictionary.
 * It answers key lookups from that object and builds resource paths inside the folder. Only open
 * and pathForResource touch the disk.
 */
#include "platform/bundle.h"

#include <filesystem>

#include "platform/host_environment.h"
#include "platform/log.h"
#include "platform/plist_file.h"

namespace fs = std::filesystem;

std::shared_ptr<NROBundle> NROBundle::main() { return NROHostEnvironment::current()->bundle(); }

std::shared_ptr<NROBundle> NROBundle::open(const std::string& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return nullptr;
  // weakly_canonical resolves links and '..' in the part of the path that exists, so the stored
  // bundle path is absolute.
  fs::path abs = fs::weakly_canonical(fs::absolute(path), ec);
  nlohmann::json info = nlohmann::json::object();
  fs::path plist = abs / "Info.plist";
  if (fs::exists(plist, ec)) {
    auto root = NROReadPlistFile(plist.string());
    // A plist whose root is an array or a scalar is rejected, so info_ stays an object and find()
    // always searches a dictionary.
    if (root && root->is_object()) {
      info = std::move(*root);
    } else {
      NROLog("Info.plist of bundle {} is not a dictionary property list", abs.string());
    }
  }
  return std::shared_ptr<NROBundle>(new NROBundle(abs.string(), std::move(info)));
}

std::optional<nlohmann::json> NROBundle::objectForInfoDictionaryKey(std::string_view key) const {
  if (auto it = info_.find(std::string(key)); it != info_.end()) return *it;
  return std::nullopt;
}

std::string NROBundle::infoString(std::string_view key) const {
  auto v = objectForInfoDictionaryKey(key);
  // Numbers, arrays and other non-string values give the empty string, the same as a missing key.
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

std::optional<std::string> NROBundle::pathForResource(std::string_view name, std::string_view type,
                                                      std::string_view directory) const {
  // An empty name would make the path end at the directory itself, which exists, so it is refused
  // here.
  if (name.empty()) return std::nullopt;
  fs::path p(path_);
  if (!directory.empty()) p /= fs::path(std::string(directory));
  std::string file(name);
  if (!type.empty()) {
    file += '.';
    file += type;
  }
  p /= file;
  std::error_code ec;
  if (!fs::exists(p, ec)) return std::nullopt;
  // Example: name "logo", type "png" and directory "www/img" check <bundle>/www/img/logo.png.
  // lexically_normal then folds any "." parts of that path.
  return p.lexically_normal().string();
}
