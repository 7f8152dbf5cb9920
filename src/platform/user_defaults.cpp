/*
 * Keeps a persistent domain and a registration domain as JSON objects under one mutex. Reads
 * consult the persistent domain first, and every change to it rewrites the whole file through
 * writeLocked while the lock is still held. Registered defaults stay in memory only.
 */
#include "platform/user_defaults.h"

#include <cstring>
#include <filesystem>

#include "platform/host_environment.h"
#include "platform/log.h"
#include "platform/plist_file.h"

std::shared_ptr<NROUserDefaults> NROUserDefaults::standard() { return NROHostEnvironment::current()->userDefaults(); }

NROUserDefaults::NROUserDefaults(std::string path) : path_(std::move(path)) {
  std::error_code ec;
  // The error_code overload means a failure to check the path counts as a missing file instead of
  // throwing.
  if (!std::filesystem::exists(path_, ec)) return;
  auto root = NROReadPlistFile(path_);
  // A root that parses but is not a dictionary (an array, say) is treated like an unreadable file.
  if (root && root->is_object()) {
    persistent_ = std::move(*root);
  } else {
    NROLog("User defaults file {} is unreadable; starting with empty defaults", path_);
  }
}

std::optional<nlohmann::json> NROUserDefaults::objectForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  std::string k(key);
  // The persistent domain is searched first, so a registered default never shadows a set value.
  if (auto it = persistent_.find(k); it != persistent_.end()) return *it;
  if (auto it = registration_.find(k); it != registration_.end()) return *it;
  return std::nullopt;
}

std::optional<std::string> NROUserDefaults::stringForKey(std::string_view key) const {
  auto v = objectForKey(key);
  // A value of another type gives nothing; it is not converted to text.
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
  // The file is written only when a key was actually removed; removing an absent key leaves the
  // file untouched.
  if (persistent_.erase(std::string(key)) > 0) writeLocked();
}

void NROUserDefaults::registerDefaults(const nlohmann::json& dictionary) {
  std::lock_guard lock(mutex_);
  // Later registrations overwrite earlier ones key by key, and nothing is written to disk.
  for (const auto& [k, v] : dictionary.items()) registration_[k] = v;
}

bool NROUserDefaults::synchronize() {
  std::lock_guard lock(mutex_);
  return writeLocked();
}

bool NROUserDefaults::writeLocked() {
  std::error_code ec;
  // Creating the parent folder lets the first write in a fresh container succeed; an error here is
  // ignored and shows up as a failed write.
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
  if (!NROWritePlistFileAtomically(path_, persistent_)) {
    NROLog("Could not write user defaults to {}: {}", path_, std::strerror(errno));
    return false;
  }
  return true;
}
