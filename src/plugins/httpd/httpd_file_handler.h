// What the LAN file server answers: the files of one folder, read-only, for GET and HEAD.
// A request path is decoded, normalised and looked up under the folder; a path that
// leaves the folder, also through a symbolic link, is 404, as is anything but a regular
// file (in-kernel resolution takes the folder as the root of absolute links, so such a
// link finds a file only inside it). A folder is served by its index.html, else its index.htm; there are no listings.
// Responses carry no Content-Type; file responses carry Last-Modified. Ranges: one range
// is a 206 with Content-Range, several a 206 multipart/byteranges with a fresh UUID
// boundary and the parts sorted; a header that does not parse, lies outside the file,
// holds overlapping ranges or more than kNROHttpdMaxRanges is ignored (200, whole file).
// Other methods get 405 and the connection closes.
//
// serverOptions() holds the transport rules every such server shares (connection cap,
// header limits, keep-alive, "Accept-Ranges" and "Date" on every response).
//
// Threads: the handler runs on the server's thread and reads only what it was made with.
#pragma once

#include <string>

#include "platform/http/http_server.h"

class NROPathReach;

inline constexpr size_t kNROHttpdMaxRanges = 64;
inline constexpr size_t kNROHttpdMaxConnections = 1024;

class NROHttpdFileHandler {
 public:
  // How a request path is resolved: by the kernel with the folder as the root (openat2),
  // or, where the kernel lacks that, with realpath and a check of where the path ends.
  enum class Resolution { kInKernel, kRealpath };
  // The handler for the folder (opened once, now; a missing folder answers 404 to all).
  static NROHTTPServer::Handler make(const std::string& documentRoot, Resolution resolution = Resolution::kInKernel);
  // The same for a folder the page named: opened within the reach, so a folder outside it
  // (or reached through a link out of its root) is missing and every request 404.
  static NROHTTPServer::Handler make(const std::string& documentRoot, const NROPathReach& reach,
                                     Resolution resolution = Resolution::kInKernel);

  // The options for a server on the address and port.
  static NROHTTPServer::Options serverOptions(const std::string& bindAddress, int port);

 private:
  static NROHTTPServer::Handler make(const std::string& documentRoot, const NROPathReach* reach, Resolution resolution);
};
