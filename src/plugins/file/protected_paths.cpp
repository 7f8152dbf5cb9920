#include "plugins/file/protected_paths.h"

#include "platform/path_beneath.h"

namespace {

// The path with every link above the last component resolved (the last one too when
// followLast); components that do not exist yet are taken as written. Nothing for a path
// that does not normalise.
std::optional<std::string> resolved(const std::string& path, bool followLast) {
  auto normal = NROPathBeneath::normalize(path);
  if (!normal || normal->empty() || normal->front() != '/') return std::nullopt;
  std::string head = *normal;
  std::string tail;
  if (!followLast && head != "/") {
    size_t slash = head.rfind('/');
    tail = head.substr(slash + 1);
    head.resize(slash == 0 ? 1 : slash);
  }
  for (;;) {
    if (auto real = NROPathBeneath::canonical(head)) {
      if (tail.empty()) return real;
      return *real == "/" ? "/" + tail : *real + "/" + tail;
    }
    if (head == "/") return std::nullopt;
    size_t slash = head.rfind('/');
    std::string name = head.substr(slash + 1);
    tail = tail.empty() ? name : name + "/" + tail;
    head.resize(slash == 0 ? 1 : slash);
  }
}

}  // namespace

NROProtectedPaths::NROProtectedPaths(const std::vector<std::string>& roots, const std::vector<std::string>& readOnly) {
  for (const auto& root : roots) {
    auto path = resolved(root, true);
    if (!path) continue;
    // The root and every folder above it.
    for (std::string p = *path;;) {
      held_.insert(p);
      if (p == "/") break;
      size_t slash = p.rfind('/');
      p.resize(slash == 0 ? 1 : slash);
    }
  }
  for (const auto& folder : readOnly) {
    if (auto path = resolved(folder, true)) readOnly_.push_back(*path);
  }
}

bool NROProtectedPaths::holdsRoot(const std::string& path) const {
  auto entry = resolved(path, false);
  return !entry || held_.count(*entry) != 0;
}

bool NROProtectedPaths::readOnly(const std::string& path, bool followLast) const {
  for (bool follow : {false, followLast}) {
    auto entry = resolved(path, follow);
    if (!entry) return true;
    for (const auto& folder : readOnly_) {
      if (NROPathBeneath::contains(folder, *entry)) return true;
    }
  }
  return false;
}
