/*
 * load builds a set from two fixed names plus the direct .js entries of plugins/, keyed by their
 * path below the folder. shared() loads the installed set lazily under a mutex and caches it until
 * setShared replaces it. find looks up a key exactly, so only loaded names ever answer.
 */
#include "platform/page_runtime_files.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/install_location.h"
#include "platform/read_file.h"

namespace fs = std::filesystem;

namespace {

std::mutex gSharedMutex;
std::shared_ptr<const NROPageRuntimeFiles> gShared;

}  // namespace

std::shared_ptr<const NROPageRuntimeFiles> NROPageRuntimeFiles::load(const std::string& jsDirectory) {
  auto loaded = std::make_shared<NROPageRuntimeFiles>();
  std::vector<std::string> names{"nerovo.js", "wk-plugin.js"};
  std::error_code ec;
  // Any listing error ends the loop quietly: without plugins/ the set holds at most the two fixed
  // names. Only direct entries are listed, and hidden names are skipped.
  for (fs::directory_iterator it(fs::path(jsDirectory) / "plugins", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.ends_with(".js") && !name.starts_with(".")) names.push_back("plugins/" + name);
  }
  for (const auto& name : names) {
    // A name whose read fails is simply left out, not stored empty.
    if (auto text = NROReadFile((fs::path(jsDirectory) / name).string()))
      loaded->files_.emplace(name, std::move(*text));
  }
  return loaded;
}

std::shared_ptr<const NROPageRuntimeFiles> NROPageRuntimeFiles::shared() {
  std::lock_guard lock(gSharedMutex);
  // Also true after setShared(nullptr), which makes the next call load again.
  if (!gShared) {
    const auto& share = NROInstallLocation::shareDirectory();
    gShared = share ? load(*share + "/js") : std::make_shared<NROPageRuntimeFiles>();
  }
  return gShared;
}

void NROPageRuntimeFiles::setShared(std::shared_ptr<const NROPageRuntimeFiles> files) {
  std::lock_guard lock(gSharedMutex);
  gShared = std::move(files);
}

const std::string* NROPageRuntimeFiles::find(std::string_view path) const {
  // Only one leading slash is removed and nothing is normalized. So "//nerovo.js" and
  // "plugins/../nerovo.js" miss.
  if (path.starts_with('/')) path.remove_prefix(1);
  auto it = files_.find(path);
  return it == files_.end() ? nullptr : &it->second;
}
