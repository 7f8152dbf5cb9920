#include "platform/user_defaults.h"

#include <cstring>
#include <filesystem>

#include "platform/bundle.h"
#include "platform/bundle_identifier.h"
#include "platform/container.h"
#include "platform/log.h"
#include "platform/plist_file.h"

namespace {
std::mutex gStandardMutex;
std::shared_ptr<NROUserDefaults> gStandard;
}  // namespace

std::shared_ptr<NROUserDefaults> NROUserDefaults::standard() {
  std::lock_guard lock(gStandardMutex);
  if (!gStandard) {
    auto container = NROContainer::current();
    std::string id = NROBundle::main() ? NROBundle::main()->bundleIdentifier() : "";
    // An identifier that is not one plain name must not pick a file elsewhere.
    if (!NROIsValidBundleIdentifier(id)) id = "nerovo";
    gStandard = std::make_shared<NROUserDefaults>(container->preferencesPath() + "/" + id + ".plist");
  }
  return gStandard;
}

void NROUserDefaults::setStandard(std::shared_ptr<NROUserDefaults> defaults) {
  std::lock_guard lock(gStandardMutex);
  gStandard = std::move(defaults);
}

NROUserDefaults::NROUserDefaults(std::string path) : path_(std::move(path)) {
  std::error_code ec;
  if (!std::filesystem::exists(path_, ec)) return;
  auto root = NROReadPlistFile(path_);
  if (root && root->is_object()) {
    persistent_ = std::move(*root);
  } else {
    NROLog("User defaults file {} is unreadable; starting with empty defaults", path_);
  }
}

std::optional<nlohmann::json> NROUserDefaults::objectForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  std::string k(key);
  if (auto it = persistent_.find(k); it != persistent_.end()) return *it;
  if (auto it = registration_.find(k); it != registration_.end()) return *it;
  return std::nullopt;
}

std::optional<std::string> NROUserDefaults::stringForKey(std::string_view key) const {
  auto v = objectForKey(key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

void NROUserDefaults::setObject(std::string_view key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  persistent_[std::string(key)] = std::move(value);
  writeLocked();
}

void NROUserDefaults::removeObject(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (persistent_.erase(std::string(key)) > 0) writeLocked();
}

void NROUserDefaults::registerDefaults(const nlohmann::json& dictionary) {
  std::lock_guard lock(mutex_);
  for (const auto& [k, v] : dictionary.items()) registration_[k] = v;
}

bool NROUserDefaults::synchronize() {
  std::lock_guard lock(mutex_);
  return writeLocked();
}

bool NROUserDefaults::writeLocked() {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
  if (!NROWritePlistFileAtomically(path_, persistent_)) {
    NROLog("Could not write user defaults to {}: {}", path_, std::strerror(errno));
    return false;
  }
  return true;
}
