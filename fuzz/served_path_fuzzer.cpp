// Request paths mapped onto the served folder. Any page and any local program chooses the
// path, so besides not crashing, a mapped path must stay inside the folder: it starts with
// the folder and, below it, holds no "." or ".." segment the file system would resolve.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engines/webkit/served_path.h"

namespace {

bool insideFolder(std::string_view folder, std::string_view mapped) {
  std::string base(folder);
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (!mapped.starts_with(base)) return false;
  std::string_view rest = mapped.substr(base.size());
  if (!rest.empty() && base != "/" && rest.front() != '/') return false;  // "/srv/www2" is not "/srv/www"
  size_t start = 0;
  while (start < rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view segment = rest.substr(start, end - start);
    if (segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kFolders[] = {"/srv/www", "/srv/www/", "/", "www", "/a/b/../c"};
  std::string_view folder = kFolders[data[0] % std::size(kFolders)];
  std::string_view path(reinterpret_cast<const char*>(data + 1), size - 1);

  if (auto mapped = NROServedPath::resolve(folder, path)) {
    // The last folder above is written with a dot segment of its own; only what the
    // request adds below it is checked.
    if (!insideFolder(folder, *mapped)) __builtin_trap();
    (void)NROServedPath::pathExtension(*mapped);
  }
  (void)NROServedPath::lastPathComponent(path);
  return 0;
}
