// The request and response values of the embedded HTTP servers, and the Content-Type of a
// file name. A route sees an NROHTTPRequest and answers an NROHTTPResponse; the server
// (http_server.h) does the transport. Values; any thread.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/http_range.h"

using NROHTTPHeaders = std::vector<std::pair<std::string, std::string>>;

struct NROHTTPRequest {
  // A HEAD request is presented with method "GET" and headOnly set, so every GET route
  // answers it and the server leaves the body out.
  std::string method;
  bool headOnly = false;
  // The target as the server understood it: escaped where the client left characters
  // unescaped that a URL may not hold ("/img[1].png" is "/img%5B1%5D.png").
  std::string target;
  std::string path;   // the target's path, percent escapes decoded
  std::string query;  // the target's query, still escaped, without "?"
  NROHTTPHeaders headers;

  // The first header of that name (case-insensitive), or nothing.
  std::optional<std::string> header(std::string_view name) const;
};

// A file opened for reading, close-on-exec, shared by the copies of a response.
class NROHTTPFile {
 public:
  // The regular file at the path, or nothing (missing, not regular, unreadable).
  static std::shared_ptr<const NROHTTPFile> open(const std::string& path);
  // Takes over an open descriptor: the file when it is a regular one, else nothing (and
  // the descriptor is closed).
  static std::shared_ptr<const NROHTTPFile> adopt(int fd);
  // The same for a descriptor whose status the caller just read (no second fstat).
  static std::shared_ptr<const NROHTTPFile> adopt(int fd, const struct stat& status);
  ~NROHTTPFile();
  NROHTTPFile(const NROHTTPFile&) = delete;
  NROHTTPFile& operator=(const NROHTTPFile&) = delete;

  int fd() const { return fd_; }
  uint64_t size() const { return size_; }
  std::time_t modified() const { return modified_; }  // when opened

 private:
  NROHTTPFile(int fd, uint64_t size, std::time_t modified) : fd_(fd), size_(size), modified_(modified) {}
  int fd_;
  uint64_t size_;
  std::time_t modified_;
};

// A piece of a body sent from a file: literal text, then a range of the response's file.
struct NROHTTPBodyPiece {
  std::string text;
  uint64_t fileOffset = 0;
  uint64_t fileLength = 0;
};

// What a response for a Range header asking for several ranges sends.
enum class NROHTTPMultipleRanges {
  kWholeFile,  // the whole file, 200 (allowed by HTTP, and all a web view needs)
  kMultipart,  // one multipart/byteranges body with a part per range, 206
};

struct NROHTTPResponse {
  int status = 200;
  std::string contentType;  // empty: no Content-Type header
  NROHTTPHeaders headers;

  std::string body;  // in-memory body, used when there is no openFile
  std::shared_ptr<const NROHTTPFile> openFile;
  uint64_t fileOffset = 0;
  uint64_t fileLength = 0;
  // With openFile: when not empty, the body is these pieces in order instead of the one
  // range above (a multipart answer).
  std::vector<NROHTTPBodyPiece> pieces;

  // The connection closes after this response whatever the request asked.
  bool closeConnection = false;

  void setValueForAdditionalHeader(std::string value, std::string name);
  // Makes this file response a 206 multipart/byteranges answer with a part per range, in
  // the order given, separated by the boundary. A part names the response's content type
  // when it has one.
  void makeMultipart(const std::vector<NROHTTPByteRange>& ranges, const std::string& boundary);
  bool hasHeader(std::string_view name) const;
  // The length of the body this response sends for a GET.
  uint64_t bodyLength() const;

  static NROHTTPResponse withStatus(int status);
  static NROHTTPResponse data(std::string body, std::string contentType);
  // The whole regular file at the path, with the content type of its extension; nothing
  // when it cannot be opened.
  static std::optional<NROHTTPResponse> file(const std::string& path);
  // The file for the request's Range header, with "Accept-Ranges: bytes": 206 with
  // Content-Range for one satisfiable range, 416 with "Content-Range: bytes */<size>" when
  // none is satisfiable, the whole file when there is no Range header or it is unusable;
  // several ranges as the mode says. Nothing when the file cannot be opened.
  static std::optional<NROHTTPResponse> fileForRange(
      const std::string& path, const NROHTTPRequest& request,
      NROHTTPMultipleRanges multiple = NROHTTPMultipleRanges::kWholeFile);
  // The same for a file opened already (nothing when it is null); the name gives the type.
  static std::optional<NROHTTPResponse> fileForRange(
      std::shared_ptr<const NROHTTPFile> opened, const std::string& name, const NROHTTPRequest& request,
      NROHTTPMultipleRanges multiple = NROHTTPMultipleRanges::kWholeFile);
};

// The Content-Type of a file extension as the servers send it: "css" is "text/css", other
// extensions (compared lower-cased) the registered MIME type, else
// "application/octet-stream".
std::string NROHTTPContentTypeForExtension(std::string_view extension);
