/*
 * Works out how the run window is set up from config.xml preferences, the size kept from the last
 * run, the command line's size and the work area, then loads the icon PNGs from beneath the
 * bundle. The constructor parses config.xml with WindowConfigParser, which collects <icon> srcs on
 * top of the host's own reading. It gathers the other sources and hands them all to the static
 * resolve. window() builds the GTK window lazily from those options, and rememberSize writes its
 * normal size back through the same store that supplied the kept size. Helpers log a bad
 * preference and fall back to the default.
 */
#include "app/app_window.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <filesystem>

#include "host/config_parser.h"
#include "host/xml_parser.h"
#include "platform/ascii.h"
#include "platform/bundle_icons.h"
#include "platform/log.h"
#include "platform/path_beneath.h"
#include "platform/read_file.h"

namespace {

constexpr NROGtkWindowSize kDefaultSize{1024, 768};
// The lowest WindowWidth or WindowHeight accepted; the minimum preferences accept values from 1.
constexpr int kSmallestSize = 100;
// The highest value any pixel preference accepts.
constexpr int kLargestSize = 10000;

// config.xml read for the window: the host's reading of it plus the <icon> elements.
class WindowConfigParser : public NROConfigParser {
 public:
  // Records the non-empty src of each <icon> in document order. It then lets the base class handle
  // the element as usual, so preferences are still read.
  void didStartElement(const std::string& name, const Attributes& attributes) override {
    if (name == "icon") {
      auto src = attributes.find("src");
      if (src != attributes.end() && !src->second.empty()) icons.push_back(src->second);
    }
    NROConfigParser::didStartElement(name, attributes);
  }
  std::vector<std::string> icons;
};

// Strips spaces, tabs, CR and LF at both ends, so " 600 " gives "600". Empty or all-blank input
// gives an empty view.
std::string_view trimmed(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n";
  auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// The preference's text; a value set by code (a number, a flag) reads as its JSON text.
std::optional<std::string> textSetting(const NROPreferences& preferences, std::string_view key) {
  // A missing or null setting is absent. A string is taken as it is. Anything else becomes its
  // JSON text, so the number 800 reads as "800" and true as "true".
  auto value = preferences.nerovoSettingForKey(key);
  if (!value || value->is_null()) return std::nullopt;
  return value->is_string() ? value->get<std::string>() : value->dump();
}

// Only a trimmed base-10 integer in [smallest, kLargestSize] is taken. from_chars stops at the
// first non-digit, so "600px" leaves end short and is refused. "-5" parses but falls below
// smallest, and a number too large for an int sets ec. Each refusal logs one line and returns
// nullopt, so the caller's default applies.
std::optional<int> pixelSetting(const NROPreferences& preferences, std::string_view key, int smallest) {
  auto text = textSetting(preferences, key);
  if (!text) return std::nullopt;
  std::string_view digits = trimmed(*text);
  int value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value < smallest ||
      value > kLargestSize) {
    NROLog(
        "nerovo run: config.xml preference {}=\"{}\" is not a whole number of pixels from {} to {}; using the "
        "default",
        key, *text, smallest, kLargestSize);
    return std::nullopt;
  }
  return value;
}

// The check ignores case: "TRUE" and "yes" are true. A missing key returns the default silently;
// any other word is logged first.
bool flagSetting(const NROPreferences& preferences, std::string_view key, bool defaultValue) {
  auto text = textSetting(preferences, key);
  if (!text) return defaultValue;
  std::string word = NROASCIILowercase(trimmed(*text));
  if (word == "true" || word == "yes" || word == "1") return true;
  if (word == "false" || word == "no" || word == "0") return false;
  NROLog("nerovo run: config.xml preference {}=\"{}\" is neither true nor false; using the default, {}", key, *text,
         defaultValue ? "true" : "false");
  return defaultValue;
}

// Compares the first 8 bytes with the PNG signature; `sizeof - 1` leaves out the literal's
// terminating NUL. A string shorter than the signature never matches.
bool isPNG(const std::string& bytes) {
  static constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
  return bytes.compare(0, sizeof kSignature - 1, kSignature, sizeof kSignature - 1) == 0;
}

// The file at a path inside the bundle, opened so that no spelling or link leads out.
std::optional<std::string> readBeneath(const std::string& root, const std::string& relative, std::string* error) {
  // Prefixing "/" lets normalize resolve ".." against the bundle root. As the tests show,
  // "../res/icon-16.png" reads the bundle's own res/icon-16.png.
  auto normalized = NROPathBeneath::normalize("/" + relative);
  if (!normalized) {
    *error = "not a path";
    return std::nullopt;
  }
  // Avoids a double slash when the bundle root is "/" itself.
  std::string path = root == "/" ? *normalized : root + *normalized;
  // O_PATH: a FIFO planted under the name cannot block the open; the read refuses it.
  NROUniqueFd fd = NROPathBeneath::open(root, path, O_PATH | O_CLOEXEC);
  if (!fd) {
    *error = errno == EXDEV ? "it leads out of the bundle" : std::strerror(errno);
    return std::nullopt;
  }
  // Reading through /proc/self/fd reopens the very file the O_PATH descriptor resolved, so the
  // name cannot be swapped for another file between the check and the read.
  return NROReadFile("/proc/self/fd/" + std::to_string(fd.get()), error);
}

// If config.xml names any icon, Info.plist is ignored. If the bundle path cannot be made
// canonical, the result is no icons and no log line.
std::vector<std::string> readIcons(const NROBundle& bundle, const std::vector<std::string>& configIcons) {
  std::vector<std::string> pngs;
  auto root = NROPathBeneath::canonical(bundle.bundlePath());
  if (!root) return pngs;
  auto take = [&](const std::string& name, const std::string& bytes) {
    if (isPNG(bytes)) {
      pngs.push_back(bytes);
    } else {
      NROLog("nerovo run: the icon {} is not a PNG image; left out", name);
    }
  };
  // Each config.xml icon that cannot be read is logged on its own line and skipped; the rest are
  // still taken in order.
  if (!configIcons.empty()) {
    for (const auto& src : configIcons) {
      std::string error;
      if (auto bytes = readBeneath(*root, src, &error)) {
        take(src, *bytes);
      } else {
        NROLog("nerovo run: the icon {} of config.xml cannot be read from the bundle ({}); left out", src, error);
      }
    }
    return pngs;
  }
  for (const auto& [name, files] : NROBundleIcons::names(bundle)) {
    std::string firstError;
    size_t found = 0;
    for (const auto& file : files) {
      std::string error;
      if (auto bytes = readBeneath(*root, file, &error)) {
        ++found;
        take(file, *bytes);
      } else if (firstError.empty()) {
        firstError = error;
      }
    }
    if (found == 0)
      NROLog("nerovo run: the icon {} of Info.plist is not in the bundle ({}); left out", name, firstError);
  }
  return pngs;
}

}  // namespace

NROGtkWindowOptions NROAppWindow::resolve(const NROBundle& bundle, const Sources& sources) {
  const NROPreferences& preferences = sources.preferences;
  NROGtkWindowOptions options;
  // Without a work area there is no upper bound.
  int widest = sources.workArea ? sources.workArea->width : INT_MAX;
  int tallest = sources.workArea ? sources.workArea->height : INT_MAX;

  options.resizable = flagSetting(preferences, "WindowResizable", true);
  options.fullscreen = flagSetting(preferences, "Fullscreen", false);
  // A missing minimum is 0, and a minimum beyond the work area is cut to it: WindowMinHeight 2000
  // on a 900-high area gives 900.
  options.minWidth = std::min(pixelSetting(preferences, "WindowMinWidth", 1).value_or(0), widest);
  options.minHeight = std::min(pixelSetting(preferences, "WindowMinHeight", 1).value_or(0), tallest);
  options.width = pixelSetting(preferences, "WindowWidth", kSmallestSize).value_or(kDefaultSize.width);
  options.height = pixelSetting(preferences, "WindowHeight", kSmallestSize).value_or(kDefaultSize.height);
  // A kept size replaces the preferences only for a resizable window; a fixed window keeps its
  // configured size.
  if (options.resizable && sources.keptSize) {
    options.width = sources.keptSize->width;
    options.height = sources.keptSize->height;
  }
  // The upper bound is kept at least the minimum so clamp's bounds stay ordered. Example: a kept
  // 2500x50 on a 1600x900 area becomes 1600x50, and a height of 200 with minimum 500 becomes 500.
  options.width = std::clamp(options.width, options.minWidth, std::max(widest, options.minWidth));
  options.height = std::clamp(options.height, options.minHeight, std::max(tallest, options.minHeight));
  // --size skips the clamp: 390x2000 stays 2000 high on a 900-high area. Minimums are lowered so
  // they never exceed it, so WindowMinWidth 700 becomes 390.
  if (sources.commandLineSize) {
    options.width = sources.commandLineSize->width;
    options.height = sources.commandLineSize->height;
    options.minWidth = std::min(options.minWidth, options.width);
    options.minHeight = std::min(options.minHeight, options.height);
    options.fullscreen = false;
  }

  // An empty WindowTitle falls through to the bundle names just as a missing one does.
  options.title = textSetting(preferences, "WindowTitle").value_or("");
  if (options.title.empty()) options.title = bundle.infoString("CFBundleDisplayName");
  if (options.title.empty()) options.title = bundle.infoString("CFBundleName");
  if (options.title.empty()) options.title = "Nerovo";

  options.iconPNGs = readIcons(bundle, sources.configIcons);
  return options;
}

NROAppWindow::NROAppWindow(const NROBundle& bundle, const NROContainer& container,
                           std::optional<NROGtkWindowSize> commandLineSize)
    : store_(NROWindowSizeStore::inContainer(container)) {
  Sources sources;
  // With no config.xml, or no parser for it, the sources keep empty preferences and no icons, so
  // every default applies and Info.plist icons are used.
  if (auto config = bundle.pathForResource("config.xml")) {
    if (auto parser = NROXMLParser::initWithContentsOfFile(*config)) {
      WindowConfigParser reader;
      parser->parse(reader);
      sources.preferences = reader.settings();
      sources.configIcons = reader.icons;
    }
  }
  sources.workArea = NROGtkWindow::primaryWorkArea();
  sources.commandLineSize = commandLineSize;
  // The kept size is loaded only without --size, since --size replaces it and such a run never
  // saves one.
  if (!commandLineSize) sources.keptSize = store_.load();
  options_ = resolve(bundle, sources);
  // rememberSize keeps a size under the same conditions resolve used the kept size.
  keepsSize_ = options_.resizable && !commandLineSize;
}

NROGtkWindow& NROAppWindow::window() {
  if (!window_) window_ = std::make_unique<NROGtkWindow>(options_);
  return *window_;
}

bool NROAppWindow::rememberSize() {
  // Having nothing to keep (no keeping, no window yet, no normal size) counts as success; only a
  // failed save returns false.
  if (!keepsSize_ || !window_) return true;
  auto size = window_->normalSize();
  if (!size) return true;
  return store_.save(*size);
}
