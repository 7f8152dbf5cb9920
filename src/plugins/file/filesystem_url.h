// A file system URL, nrofile://localhost/<file system>/<full path>, parsed into the file
// system's name and the full path inside it, and formed back from the pair. Also parses
// the photo library's own "assets-library:" URLs. An immutable value: built once, read
// from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/url.h"

class NROFilesystemURL {
 public:
  NROFilesystemURL() = default;
  // All three fields empty when the text does not parse as a URL.
  static NROFilesystemURL fileSystemURLWithString(std::string_view text);
  static NROFilesystemURL fileSystemURLWithURL(const NROURL& url);

  // The name: the first path segment of an nrofile URL on host "localhost" (scheme and
  // host compared exactly), "assets-library" for that scheme, else nothing.
  static std::optional<std::string> filesystemNameForLocalURI(const NROURL& url);
  // The full path: the decoded path after the name, "" for the root, with "?" and the
  // query (not decoded) kept; for "assets-library:" the text after "assets-library:/".
  // Not normalised here: file systems normalise it before use.
  static std::optional<std::string> fullPathForLocalURI(const NROURL& url);

  // "nrofile://localhost/" + name + full path, unescaped.
  std::string absoluteURL() const;

  const std::optional<NROURL>& url() const { return url_; }
  const std::optional<std::string>& fileSystemName() const { return fileSystemName_; }
  const std::optional<std::string>& fullPath() const { return fullPath_; }

 private:
  std::optional<NROURL> url_;
  std::optional<std::string> fileSystemName_;
  std::optional<std::string> fullPath_;
};
