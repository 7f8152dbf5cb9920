#include "app/package_command_line.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include "app/app_package.h"
#include "platform/install_location.h"
#include "platform/log.h"
#include "platform/nerovo_version.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage = "usage: nerovo package BUNDLE [--out DIR]\n";

// The sizes the hicolor theme has folders for; an icon elsewhere is never found.
constexpr std::array<int, 13> kThemeSizes{16, 22, 24, 32, 36, 48, 64, 72, 96, 128, 192, 256, 512};

// bundle is the one positional argument; out defaults to the current folder.
struct Options {
  std::string bundle;
  std::string out = ".";
};

// Accepts exactly one argument not starting with '-' and any number of --out DIR pairs, the last
// one winning. A second bundle, an unknown flag, or --out with nothing after it fails the whole
// parse; {"app", "--out"} fails because --out is last.
std::optional<Options> parse(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--out" && i + 1 < args.size()) {
      o.out = args[++i];
    } else if (!a.empty() && a[0] != '-' && o.bundle.empty()) {
      o.bundle = a;
    } else {
      return std::nullopt;
    }
  }
  if (o.bundle.empty()) return std::nullopt;
  return o;
}

// A temporary folder, removed with everything in it.
struct TemporaryFolder {
  std::string path;
  ~TemporaryFolder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// The deleter drops the GObject reference when its holder goes out of scope, on every early
// return.
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectHolder = std::unique_ptr<T, GObjectUnref>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

// Missing parent folders are made first, ignoring errors, since a failed open shows up in the
// stream. Success is the stream's state after close(), so a failed open, write or close each gives
// false.
bool writeFile(const fs::path& path, const std::string& content) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  return static_cast<bool>(out);
}

// gzip -9n: no name and no time stamp in the header, as Debian asks of its documents.
std::optional<std::string> gzipped(const std::string& text) {
  // Level-9 gzip goes through a converter stream into a growing memory stream. The gzip trailer is
  // written only when the stream is closed, so the data is read after close().
  GObjectHolder<GZlibCompressor> compressor(g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, 9));
  GObjectHolder<GOutputStream> memory(g_memory_output_stream_new_resizable());
  GObjectHolder<GOutputStream> stream(g_converter_output_stream_new(memory.get(), G_CONVERTER(compressor.get())));
  gsize written = 0;
  if (!g_output_stream_write_all(stream.get(), text.data(), text.size(), &written, nullptr, nullptr) ||
      !g_output_stream_close(stream.get(), nullptr, nullptr))
    return std::nullopt;
  auto* data = static_cast<const char*>(g_memory_output_stream_get_data(G_MEMORY_OUTPUT_STREAM(memory.get())));
  return std::string(data, g_memory_output_stream_get_data_size(G_MEMORY_OUTPUT_STREAM(memory.get())));
}

// The package's time: SOURCE_DATE_EPOCH when set (reproducible builds), else now.
std::tm packageTime() {
  std::time_t when = std::time(nullptr);
  // The variable is used only when the whole string parses as a number and it is not negative;
  // "123abc" or "-5" keeps the current time.
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
    char* end = nullptr;
    long long value = std::strtoll(epoch, &end, 10);
    if (end && *end == '\0' && value >= 0) when = static_cast<std::time_t>(value);
  }
  std::tm utc{};
  // UTC, so the date is the same whatever the machine's time zone.
  gmtime_r(&when, &utc);
  return utc;
}

// The changelog's date (RFC 5322), in English whatever the locale.
std::string changelogDate(const std::tm& utc) {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  // Fixed English names picked by tm_wday and tm_mon keep the locale out of the date; epoch 0
  // gives "Thu, 01 Jan 1970 00:00:00 +0000".
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[utc.tm_wday], utc.tm_mday,
                months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

// The bundle's files beneath the installed folder. Only folders and regular files go in: a
// link could point anywhere on the packaging machine, and a device or pipe is no app file.
bool copyBundle(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  // Any error ends the walk: ec is checked after each step and each call, and the failure is
  // reported once below.
  fs::recursive_directory_iterator it(from, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // symlink_status reports a link as a link instead of following it, so links fall through to
    // the left-out branch.
    fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(status) && (name == ".git" || name == ".hg" || name == ".svn")) {
      // Version-control folders are skipped whole, and nothing inside them is visited.
      it.disable_recursion_pending();
      continue;
    }
    // lexically_relative maps each entry's place under from onto the same place under to.
    fs::path target = to / it->path().lexically_relative(from);
    if (fs::is_directory(status)) {
      fs::create_directories(target, ec);
    } else if (fs::is_regular_file(status)) {
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
    } else {
      // Other entries are logged and skipped; the package is still made.
      NROLog("nerovo package: {} left out: only folders and regular files are packaged", it->path().string());
    }
    if (ec) break;
  }
  if (ec) {
    std::fprintf(stderr, "nerovo package: cannot copy the bundle: %s\n", ec.message().c_str());
    return false;
  }
  return true;
}

// Each icon at its size in the theme; a size the theme has no folder for is scaled down to
// the largest that it has below it. The first icon of a size wins.
std::map<int, std::string> themeIcons(const std::vector<std::string>& files, const fs::path& scaledFolder) {
  std::map<int, std::string> bySize;
  for (const auto& file : files) {
    // Only files that gdk-pixbuf identifies as PNG are decoded; anything else gives a null image
    // and is left out as unreadable.
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(file.c_str(), nullptr, nullptr);
    GError* rawError = nullptr;
    GObjectHolder<GdkPixbuf> image(format && std::string_view(gdk_pixbuf_format_get_name(format)) == "png"
                                       ? gdk_pixbuf_new_from_file(file.c_str(), &rawError)
                                       : nullptr);
    // The error is held only so that it is freed; its message is not used.
    std::unique_ptr<GError, ErrorFree> error(rawError);
    if (!image) {
      NROLog("nerovo package: the icon {} is not a readable PNG image; left out", file);
      continue;
    }
    int width = gdk_pixbuf_get_width(image.get());
    int height = gdk_pixbuf_get_height(image.get());
    if (width != height) {
      NROLog("nerovo package: the icon {} is not square ({}x{}); left out", file, width, height);
      continue;
    }
    int size = 0;
    // Picks the largest theme size not above the width: a 100x100 icon gets 96, a 600x600 one 512,
    // and a 10x10 one none.
    for (int themeSize : kThemeSizes)
      if (themeSize <= width) size = themeSize;
    if (size == 0) {
      NROLog("nerovo package: the icon {} is smaller than {}x{}; left out", file, kThemeSizes[0], kThemeSizes[0]);
      continue;
    }
    // An earlier file already holds this size, so this one is dropped, even if it fits exactly and
    // the earlier one was scaled.
    if (bySize.count(size)) continue;
    if (size == width) {
      bySize[size] = file;
      continue;
    }
    // GDK_INTERP_HYPER is gdk-pixbuf's highest-quality filter.
    GObjectHolder<GdkPixbuf> scaled(gdk_pixbuf_scale_simple(image.get(), size, size, GDK_INTERP_HYPER));
    // Scaled copies are named <size>.png, and there is at most one per size, since a size already
    // in bySize never gets this far.
    std::string path = (scaledFolder / (std::to_string(size) + ".png")).string();
    std::error_code ec;
    fs::create_directories(scaledFolder, ec);
    if (!scaled || !gdk_pixbuf_save(scaled.get(), path.c_str(), "png", nullptr, nullptr)) {
      NROLog("nerovo package: the icon {} could not be scaled to {}x{}; left out", file, size, size);
      continue;
    }
    NROLog("nerovo package: the icon {} ({}x{}) is installed at {}x{}, the theme's size below it", file, width, width,
           size, size);
    bySize[size] = path;
  }
  return bySize;
}

// What dpkg-deb counts: each file's size in KiB rounded up, and one for every other entry.
unsigned long installedSizeKiB(const fs::path& root) {
  unsigned long total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    // Only the top-level DEBIAN folder, which holds the control files, is left out of the count.
    if (it->path().filename() == "DEBIAN" && it.depth() == 0) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) {
      // Rounds up: a 1-byte file counts 1, a 1024-byte file 1, and a 1025-byte file 2.
      total += static_cast<unsigned long>((it->file_size() + 1023) / 1024);
    } else {
      total += 1;
    }
  }
  return total;
}

// DEBIAN/md5sums: each file's MD5 and path, for dpkg --verify and debsums.
std::optional<std::string> md5sums(const fs::path& root) {
  std::vector<std::string> lines;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == "DEBIAN" && it.depth() == 0) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::unique_ptr<GChecksum, decltype(&g_checksum_free)> checksum(g_checksum_new(G_CHECKSUM_MD5), g_checksum_free);
    std::array<char, 65536> buffer;
    // Reads in 64 KiB chunks. The gcount check keeps the last short chunk, whose read fails yet
    // still delivered bytes.
    while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0)
      g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(buffer.data()), in.gcount());
    // A read error drops the whole list, so no partial md5sums is written.
    if (in.bad()) return std::nullopt;
    // Paths are relative to root, such as usr/bin/<command>.
    lines.push_back(std::string(g_checksum_get_string(checksum.get())) + "  " +
                    it->path().lexically_relative(root).string() + "\n");
  }
  if (ec) return std::nullopt;
  // substr(34) skips the 32 hex digits and the two spaces, so lines sort by path and the same tree
  // always gives the same text, whatever order the walk took.
  std::sort(lines.begin(), lines.end(),
            [](const std::string& a, const std::string& b) { return a.substr(34) < b.substr(34); });
  std::string text;
  for (const auto& line : lines) text += line;
  return text;
}

// Modes as installed, whatever the umask: folders 0755, files 0644.
void setModes(const fs::path& root) {
  std::error_code ec;
  // The root is set here because the iterator visits only what lies below it.
  fs::permissions(root, fs::perms(0755), ec);
  // Each call with ec overwrites it, so a failure on one entry's mode is cleared by the next
  // successful step and does not stop the walk.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    fs::permissions(it->path(), it->is_directory() ? fs::perms(0755) : fs::perms(0644), ec);
}

}  // namespace

int NROPackageCommandLine::run(const std::vector<std::string>& arguments) {
  auto options = parse(arguments);
  if (!options) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  auto read = NROAppPackage::read(options->bundle);
  // read holds either the package or a message saying why the bundle cannot be packaged.
  if (auto* problem = std::get_if<std::string>(&read)) {
    std::fprintf(stderr, "nerovo package: %s\n", problem->c_str());
    return 2;
  }
  const auto& package = std::get<NROAppPackage>(read);
  std::error_code ec;
  // The folder is made if missing; the is_directory check then catches a path that is a file or
  // could not be made.
  fs::create_directories(options->out, ec);
  if (!fs::is_directory(options->out, ec)) {
    std::fprintf(stderr, "nerovo package: --out %s is not a folder\n", options->out.c_str());
    return 2;
  }
  // Bad arguments or a bad bundle exit with 2; this and every later failure exits with 1.
  char* dpkgDeb = g_find_program_in_path("dpkg-deb");
  if (!dpkgDeb) {
    std::fputs("nerovo package: dpkg-deb was not found: install the Debian package dpkg\n", stderr);
    return 1;
  }
  std::string dpkgDebPath = dpkgDeb;
  g_free(dpkgDeb);

  // mkdtemp fills in the six Xs in place, so pattern's own buffer is passed as writable data.
  std::string pattern = (fs::temp_directory_path(ec) / "nerovo-package-XXXXXX").string();
  TemporaryFolder work;
  // work.path is set only when mkdtemp succeeds, so the cleanup never touches a path that was not
  // made.
  if (char* made = mkdtemp(pattern.data())) work.path = made;
  if (work.path.empty()) {
    std::fprintf(stderr, "nerovo package: cannot make a temporary folder: %s\n", std::strerror(errno));
    return 1;
  }
  fs::path root = fs::path(work.path) / "root";
  fs::path usr = root / "usr";
  const std::string& id = package.identifier();

  if (!copyBundle(package.bundlePath(), usr / "share" / id)) return 1;
  // The default icon from the installed share folder is used only when none of the bundle's icons
  // qualified.
  auto icons = themeIcons(package.iconFiles(), fs::path(work.path) / "scaled");
  if (icons.empty()) {
    const auto& share = NROInstallLocation::shareDirectory();
    // When the share folder is unknown, the second pass gets no files and icons stays empty.
    std::string fallback = share ? *share + "/packaging/app-icon.png" : std::string();
    icons = themeIcons(share ? std::vector<std::string>{fallback} : std::vector<std::string>{},
                       fs::path(work.path) / "scaled");
    if (icons.empty()) {
      std::fputs(
          "nerovo package: the bundle has no icon and Nerovo's default icon (share/nerovo/packaging/app-icon.png) "
          "was not found; name an icon in Info.plist (CFBundleIconFiles) or reinstall nerovo\n",
          stderr);
      return 1;
    }
  }
  for (const auto& [size, file] : icons) {
    fs::path target =
        usr / "share/icons/hicolor" / (std::to_string(size) + "x" + std::to_string(size)) / "apps" / (id + ".png");
    fs::create_directories(target.parent_path(), ec);
    fs::copy_file(file, target, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      std::fprintf(stderr, "nerovo package: cannot copy the icon %s: %s\n", file.c_str(), ec.message().c_str());
      return 1;
    }
  }
  fs::path doc = usr / "share/doc" / package.packageName();
  std::tm now = packageTime();
  auto changelog = gzipped(package.changelogText(changelogDate(now)));
  fs::path launcher = usr / "bin" / package.commandName();
  // The changelog is checked first, so a failed gzip writes none of these files.
  if (!changelog || !writeFile(launcher, package.launcherText()) ||
      !writeFile(usr / "share/applications" / (id + ".desktop"), package.desktopEntryText()) ||
      !writeFile(doc / "copyright", package.copyrightText(now.tm_year + 1900)) ||
      !writeFile(doc / package.changelogFileName(), *changelog)) {
    std::fprintf(stderr, "nerovo package: cannot write into %s\n", work.path.c_str());
    return 1;
  }
  // Runs after every payload file is in place. DEBIAN/md5sums is written before the size is
  // counted, but both the sums and the size skip DEBIAN.
  auto sums = md5sums(root);
  if (!sums || !writeFile(root / "DEBIAN/md5sums", *sums) ||
      !writeFile(root / "DEBIAN/control", package.controlText(std::string(kNerovoVersion), installedSizeKiB(root)))) {
    std::fprintf(stderr, "nerovo package: cannot write into %s\n", work.path.c_str());
    return 1;
  }
  setModes(root);
  // setModes made every file 0644, so the launcher gets its execute bits back afterwards.
  fs::permissions(launcher, fs::perms(0755), ec);

  std::string output =
      (fs::path(options->out) / (package.packageName() + "_" + package.version() + "_all.deb")).string();
  std::string rootText = root.string();
  // --root-owner-group records every entry as owned by root, whoever runs the build.
  const char* argv[] = {dpkgDebPath.c_str(), "--root-owner-group", "--build",
                        rootText.c_str(),    output.c_str(),       nullptr};
  gchar* standardError = nullptr;
  gint status = 0;
  GError* rawError = nullptr;
  // stdout is discarded; stderr is captured so that dpkg-deb's own message can be shown when no
  // GError explains the failure.
  bool spawned = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr,
                              nullptr, &standardError, &status, &rawError);
  std::unique_ptr<GError, ErrorFree> error(rawError);
  std::string errorText = standardError ? standardError : "";
  g_free(standardError);
  // Covers both a failure to start and an exit of dpkg-deb that is not a success.
  if (!spawned || !g_spawn_check_wait_status(status, nullptr)) {
    std::fprintf(stderr, "nerovo package: dpkg-deb failed: %s\n", error ? error->message : errorText.c_str());
    return 1;
  }
  // On success only the package's path goes to stdout.
  std::printf("%s\n", output.c_str());
  return 0;
}
