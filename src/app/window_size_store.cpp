/*
 * Keeps the window size as a two-key property list beside the user defaults. load() accepts only a
 * dictionary whose "width" and "height" are both in-range integers, and save() writes exactly
 * those two keys.
 */
#include "app/window_size_store.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "platform/log.h"
#include "platform/plist_file.h"

namespace {
constexpr int kLargestSize = 100000;

// A float such as 800.0, a string, 0 or 100001 all give nothing; only integers from 1 to 100000
// pass.
std::optional<int> dimension(const nlohmann::json& value, const char* key) {
  auto it = value.find(key);
  if (it == value.end() || !it->is_number_integer()) return std::nullopt;
  auto n = it->get<int64_t>();
  if (n < 1 || n > kLargestSize) return std::nullopt;
  return static_cast<int>(n);
}
}  // namespace

NROWindowSizeStore NROWindowSizeStore::inContainer(const NROContainer& container) {
  return NROWindowSizeStore(container.preferencesPath() + "/NerovoWindow.plist");
}

std::optional<NROGtkWindowSize> NROWindowSizeStore::load() const {
  // A missing file is the ordinary first run and is not logged; every other failure below is.
  if (access(path_.c_str(), F_OK) != 0) return std::nullopt;
  auto value = NROReadPlistFile(path_);
  std::optional<int> width, height;
  if (value && value->is_object()) {
    width = dimension(*value, "width");
    height = dimension(*value, "height");
  }
  // One bad dimension discards both: {"width": 800} alone opens the window at its configured size.
  if (!width || !height) {
    NROLog(
        "nerovo run: {} holds no window size (whole numbers \"width\" and \"height\"); the window opens at its "
        "configured size",
        path_);
    return std::nullopt;
  }
  return NROGtkWindowSize{*width, *height};
}

bool NROWindowSizeStore::save(const NROGtkWindowSize& size) const {
  nlohmann::json value = {{"width", size.width}, {"height", size.height}};
  if (NROWritePlistFileAtomically(path_, value)) return true;
  NROLog("nerovo run: could not keep the window size in {}: {}", path_, std::strerror(errno));
  return false;
}
