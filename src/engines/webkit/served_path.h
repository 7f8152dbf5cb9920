// Maps a request's decoded path onto a file below a served directory. Requests come from
// pages and, for the HTTP server, from any local program, so a path must never reach a
// file outside the directory: dot segments are resolved first and a path that climbs
// above the directory, or holds a NUL, maps to nothing. resolve() follows symbolic links
// as the file system does; resolveContained() also refuses a path whose real location
// (links followed) is outside the directory's. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

class NROServedPath {
 public:
  // The directory joined with the path, or nothing when the path leaves the directory,
  // holds a NUL, or the directory is empty (nothing is served).
  static std::optional<std::string> resolve(std::string_view directory, std::string_view requestPath);
  // The last component of a path, ignoring trailing slashes ("/a/b/" gives "b", "/"
  // gives "/", "" gives "").
  // The real path (links resolved) of an existing file or folder below the directory, or
  // nothing when it is missing or its real path leaves the directory's real path.
  static std::optional<std::string> resolveContained(std::string_view directory, std::string_view requestPath);
  static std::string lastPathComponent(std::string_view path);
  // The extension of a path's last component without its dot ("" when it has none).
  static std::string pathExtension(std::string_view path);
};
