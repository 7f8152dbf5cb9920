#include "platform/path_reach.h"

#include <cerrno>

#include "platform/bundle.h"
#include "platform/container.h"
#include "platform/path_beneath.h"

NROPathReach::NROPathReach(const std::vector<std::string>& roots) {
  for (const auto& root : roots) {
    if (root.empty()) continue;
    // A root that does not exist yet (a container made after the server started) keeps its
    // normal text: every open happens beneath it at the moment of use, so that stays safe.
    if (auto canonical = NROPathBeneath::canonical(root)) {
      roots_.push_back(*canonical);
    } else if (auto normal = NROPathBeneath::normalize(root); normal && normal->starts_with('/')) {
      roots_.push_back(*normal);
    }
  }
}

NROPathReach NROPathReach::ofApp() {
  std::vector<std::string> roots;
  if (auto container = NROContainer::current()) roots.push_back(container->root());
  if (auto bundle = NROBundle::main()) roots.push_back(bundle->bundlePath());
  return NROPathReach(roots);
}

std::optional<std::string> NROPathReach::rootFor(const std::string& path) const {
  auto located = locate(path);
  if (!located) return std::nullopt;
  return located->first;
}

std::optional<std::pair<std::string, std::string>> NROPathReach::locate(const std::string& path) const {
  auto normal = NROPathBeneath::normalize(path);
  if (!normal || normal->empty() || normal->front() != '/') return std::nullopt;
  auto innermost = [this](const std::string& text) -> const std::string* {
    const std::string* best = nullptr;
    for (const auto& root : roots_) {
      if (NROPathBeneath::contains(root, text) && (!best || root.size() > best->size())) best = &root;
    }
    return best;
  };
  if (const std::string* root = innermost(*normal)) return std::make_pair(*root, *normal);
  // The container or bundle named through a linked folder (a linked home, say): its real
  // path picks the root; the open beneath that root still follows nothing out of it.
  auto real = NROPathBeneath::realPathBeneath("/", *normal);
  const std::string* root = real ? innermost(*real) : nullptr;
  if (!root) return std::nullopt;
  return std::make_pair(*root, *real);
}

NROUniqueFd NROPathReach::open(const std::string& path, int flags, mode_t mode) const {
  auto located = locate(path);
  if (!located) {
    errno = ENOENT;
    return NROUniqueFd();
  }
  return NROPathBeneath::open(located->first, located->second, flags, mode);
}

bool NROPathReach::resolvesBeneath(const std::string& path, bool followLast) const {
  auto located = locate(path);
  return located && NROPathBeneath::resolvesBeneath(located->first, located->second, followLast);
}
