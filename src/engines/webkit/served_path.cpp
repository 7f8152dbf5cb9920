/*
 * Turns a decoded request path into a file path below a directory. resolve() works purely on
 * strings: it splits on slashes, drops empty and "." segments, pops on "..", and refuses a ".."
 * with nothing left to pop. resolveContained() then resolves links in both paths and demands that
 * the real file lie below the real directory. lastPathComponent() and pathExtension() are plain
 * string helpers.
 */
#include "engines/webkit/served_path.h"

#include <algorithm>
#include <filesystem>
#include <vector>

std::optional<std::string> NROServedPath::resolve(std::string_view directory, std::string_view requestPath) {
  if (directory.empty() || requestPath.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> segments;
  size_t start = 0;
  // "<=" also visits the text after the last slash, even when empty: "/a/b.txt" yields "", "a",
  // "b.txt".
  while (start <= requestPath.size()) {
    size_t end = requestPath.find('/', start);
    if (end == std::string_view::npos) end = requestPath.size();
    std::string_view segment = requestPath.substr(start, end - start);
    if (segment == "..") {
      // Popping from empty would escape: "/a/../../etc/passwd" pops "a", then fails.
      if (segments.empty()) return std::nullopt;
      segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string result(directory);
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  for (auto segment : segments) {
    // Skips the slash when the root is "/", avoiding "//a".
    if (result.empty() || result.back() != '/') result.push_back('/');
    result.append(segment);
  }
  // A trailing slash asks for the directory itself; keep it so that the caller sees it.
  if (!segments.empty() && requestPath.ends_with('/')) result.push_back('/');
  return result;
}

std::optional<std::string> NROServedPath::resolveContained(std::string_view directory, std::string_view requestPath) {
  auto joined = resolve(directory, requestPath);
  if (!joined) return std::nullopt;
  std::error_code ec;
  // canonical() fails on a missing path, so a missing directory or file gives nothing.
  auto root = std::filesystem::canonical(std::filesystem::path(directory), ec);
  if (ec) return std::nullopt;
  auto real = std::filesystem::canonical(std::filesystem::path(*joined), ec);
  if (ec) return std::nullopt;
  // Compares whole components, so "/srv/www2/x" is not inside "/srv/www": "www" and "www2" differ.
  auto [rootEnd, realAt] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
  if (rootEnd != root.end()) return std::nullopt;
  return real.string();
}

std::string NROServedPath::lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string NROServedPath::pathExtension(std::string_view path) {
  std::string last = lastPathComponent(path);
  size_t dot = last.rfind('.');
  // ".hidden" (dot at 0), "name." (trailing dot) and "/" have no extension.
  if (dot == std::string::npos || dot == 0 || dot + 1 == last.size() || last == "/") return {};
  return last.substr(dot + 1);
}
