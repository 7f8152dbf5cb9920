/*
 * Parses nrofile and assets-library URL text into a file system name and a full path, and forms
 * nrofile text back from the pair. Text is first parsed by NROURL; the name and the path are then
 * worked out separately from the same URL. For nrofile both come from the decoded path, and for
 * assets-library both come from the raw text.
 */
#include "plugins/file/filesystem_url.h"

namespace {
constexpr std::string_view kScheme = "nrofile:";
constexpr std::string_view kAssetsScheme = "assets-library:";

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The scheme and host are compared as written: NROURL lower-cases the scheme.
bool isLocalFileURL(const NROURL& url) {
  // A URL with no host gives an empty optional, which never equals "localhost".
  return startsWith(url.absoluteString(), kScheme) && url.host() == std::optional<std::string>("localhost");
}

// The query as written, without "?" and without a fragment.
std::optional<std::string_view> rawQuery(std::string_view text) {
  // The fragment is cut off first, so a "?" inside it is not taken as a query: "a?x=1#y?z" gives
  // "x=1".
  size_t hash = text.find('#');
  text = text.substr(0, hash);
  size_t question = text.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  return text.substr(question + 1);
}

std::string decodedPathWithoutTrailingSlash(const NROURL& url) {
  std::string path = url.path();
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}
}  // namespace

NROFilesystemURL NROFilesystemURL::fileSystemURLWithString(std::string_view text) {
  auto url = NROURL::URLWithString(text);
  return url ? fileSystemURLWithURL(*url) : NROFilesystemURL();
}

NROFilesystemURL NROFilesystemURL::fileSystemURLWithURL(const NROURL& url) {
  NROFilesystemURL out;
  out.url_ = url;
  out.fileSystemName_ = filesystemNameForLocalURI(url);
  out.fullPath_ = fullPathForLocalURI(url);
  return out;
}

std::optional<std::string> NROFilesystemURL::filesystemNameForLocalURI(const NROURL& url) {
  if (isLocalFileURL(url)) {
    std::string path = url.path();
    if (path.empty() || path.front() != '/') return std::nullopt;
    size_t end = path.find('/', 1);
    // "/persistent/dir/a.txt" gives "persistent"; "/persistent", with no second slash, takes the
    // rest of the text.
    std::string name = path.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    // A path of "/" leaves an empty name, which is reported as none.
    if (name.empty()) return std::nullopt;
    return name;
  }
  if (startsWith(url.absoluteString(), kAssetsScheme)) return std::string("assets-library");
  return std::nullopt;
}

std::optional<std::string> NROFilesystemURL::fullPathForLocalURI(const NROURL& url) {
  if (isLocalFileURL(url)) {
    std::string path = decodedPathWithoutTrailingSlash(url);
    // The root's "/" is cleared so the slash search below finds nothing and the full path becomes
    // "".
    if (path == "/") path.clear();
    if (auto query = rawQuery(url.absoluteString())) path += "?" + std::string(*query);
    // The first slash after the name starts the full path: "/persistent/dir" gives "/dir",
    // "/persistent" gives "", and "/temporary/a b.txt?v=2" gives "/a b.txt?v=2".
    size_t slash = path.size() > 1 ? path.find('/', 1) : std::string::npos;
    return slash == std::string::npos ? std::string() : path.substr(slash);
  }
  if (startsWith(url.absoluteString(), kAssetsScheme)) {
    const std::string& text = url.absoluteString();
    return text.size() > 16 ? text.substr(16) : std::string();
  }
  return std::nullopt;
}

std::string NROFilesystemURL::absoluteURL() const {
  // A missing name or path adds nothing, and the path is not escaped again, so a parsed "a%20b"
  // comes back as "a b".
  return "nrofile://localhost/" + fileSystemName_.value_or("") + fullPath_.value_or("");
}
