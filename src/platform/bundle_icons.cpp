/*
 * Gathers icon names from three Info.plist keys in a fixed order and expands each name into
 * candidate file names. names() works only on the dictionary. files() builds on it, resolving the
 * candidates against the canonical bundle folder and keeping the regular files it finds.
 */
#include "platform/bundle_icons.h"

#include <algorithm>
#include <filesystem>

#include "platform/bundle.h"
#include "platform/path_beneath.h"

namespace fs = std::filesystem;

namespace {

// A key may hold one string or an array of them. Array items that are not strings, and values of
// other types, are skipped.
void addNames(const nlohmann::json& value, std::vector<std::string>& names) {
  if (value.is_string()) {
    names.push_back(value.get<std::string>());
  } else if (value.is_array()) {
    for (const auto& item : value)
      if (item.is_string()) names.push_back(item.get<std::string>());
  }
}

}  // namespace

std::vector<NROBundleIcons::Named> NROBundleIcons::names(const NROBundle& bundle) {
  std::vector<std::string> names;
  if (auto icons = bundle.objectForInfoDictionaryKey("CFBundleIcons"); icons && icons->is_object()) {
    auto primary = icons->find("CFBundlePrimaryIcon");
    if (primary != icons->end() && primary->is_object()) {
      auto files = primary->find("CFBundleIconFiles");
      if (files != primary->end()) addNames(*files, names);
    }
  }
  if (auto files = bundle.objectForInfoDictionaryKey("CFBundleIconFiles")) addNames(*files, names);
  if (auto file = bundle.objectForInfoDictionaryKey("CFBundleIconFile")) addNames(*file, names);

  std::vector<Named> named;
  for (const auto& name : names) {
    // Empty names and names already kept are skipped, so a name listed under two keys gives one
    // entry at its first position.
    if (name.empty() || std::any_of(named.begin(), named.end(), [&](const Named& n) { return n.name == name; }))
      continue;
    std::vector<std::string> candidates{name};
    if (!name.ends_with(".png")) {
      for (const char* suffix : {".png", "@2x.png", "@3x.png"}) candidates.push_back(name + suffix);
    }
    named.push_back({name, std::move(candidates)});
  }
  return named;
}

std::vector<std::string> NROBundleIcons::files(const NROBundle& bundle) {
  std::vector<std::string> found;
  auto root = NROPathBeneath::canonical(bundle.bundlePath());
  if (!root) return found;
  for (const auto& named : names(bundle)) {
    // Absolute names and names holding a NUL byte are dropped before any path is built. names()
    // keeps only non-empty names, so front() always has a character to read.
    if (named.name.front() == '/' || named.name.find('\0') != std::string::npos) continue;
    for (const auto& candidate : named.candidates) {
      auto real = NROPathBeneath::realPathBeneath(*root, *root + "/" + candidate);
      std::error_code ec;
      // Candidates that resolve to nothing, or that are not regular files, are passed over.
      if (!real || !fs::is_regular_file(*real, ec)) continue;
      // Two names that reach the same real file, for example through a link, add it only once.
      if (std::find(found.begin(), found.end(), *real) == found.end()) found.push_back(*real);
    }
  }
  return found;
}
