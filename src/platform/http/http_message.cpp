/*
 * Builds the request and response values of the embedded HTTP servers. It looks headers up
 * case-insensitively and opens regular files into a descriptor shared by copies of a response.
 * fileForRange parses the Range header against the file's size with NROHTTPParseRange. It turns
 * the result into a whole-file 200, a one-range 206, a 416, or a multipart 206 whose body is a
 * list of pieces. bodyLength sums whichever body form was chosen, and content types come from the
 * name's extension.
 */
#include "platform/http/http_message.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "platform/ascii.h"
#include "platform/http/http_range.h"
#include "platform/mime_type.h"

namespace {

// "report.tar.gz" gives "gz", a name without a dot gives "", and std::filesystem gives a lone
// leading-dot name such as ".bashrc" no extension at all.
std::string extensionOf(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  return ext;
}

}  // namespace

// The scan stops at the first match, so a later header of the same name is never returned.
std::optional<std::string> NROHTTPRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (NROASCIIEqualsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

std::shared_ptr<const NROHTTPFile> NROHTTPFile::open(const std::string& path) {
  // c_str() would cut a path at an embedded NUL and name a different file, so such a path is
  // refused before open.
  if (path.empty() || path.find('\0') != std::string::npos) return nullptr;
  // Non-blocking so that a FIFO in the way cannot hold the server thread in open().
  return adopt(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
}

// A failed fstat leaves st_mode 0, which S_ISREG rejects, so the descriptor is still closed by the
// overload below.
std::shared_ptr<const NROHTTPFile> NROHTTPFile::adopt(int fd) {
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0) st.st_mode = 0;
  return adopt(fd, st);
}

// Owns fd on every path: closed here when it is not a regular file, else by the destructor. Size
// and time are taken once from the status, so size() and modified() describe the file as it was
// when adopted.
std::shared_ptr<const NROHTTPFile> NROHTTPFile::adopt(int fd, const struct stat& status) {
  if (fd < 0) return nullptr;
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::shared_ptr<const NROHTTPFile>(
      new NROHTTPFile(fd, static_cast<uint64_t>(status.st_size), status.st_mtim.tv_sec));
}

NROHTTPFile::~NROHTTPFile() { ::close(fd_); }

// Appends without replacing, so the same name set twice is sent twice. The value comes first, then
// the name.
void NROHTTPResponse::setValueForAdditionalHeader(std::string value, std::string name) {
  headers.emplace_back(std::move(name), std::move(value));
}

bool NROHTTPResponse::hasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return NROASCIIEqualsIgnoringCase(h.first, name); });
}

NROHTTPResponse NROHTTPResponse::withStatus(int status) {
  NROHTTPResponse r;
  r.status = status;
  return r;
}

NROHTTPResponse NROHTTPResponse::data(std::string body, std::string contentType) {
  NROHTTPResponse r;
  r.body = std::move(body);
  r.contentType = std::move(contentType);
  return r;
}

std::optional<NROHTTPResponse> NROHTTPResponse::file(const std::string& path) {
  auto opened = NROHTTPFile::open(path);
  if (!opened) return std::nullopt;
  NROHTTPResponse r;
  r.fileLength = opened->size();
  r.openFile = std::move(opened);
  r.contentType = NROHTTPContentTypeForExtension(extensionOf(path));
  return r;
}

// A multipart body is the sum of every piece's text and file length. Two 2-byte parts with 80-byte
// part heads and a 30-byte closing piece give 80+2+80+2+30 = 194.
uint64_t NROHTTPResponse::bodyLength() const {
  if (!openFile) return body.size();
  if (pieces.empty()) return fileLength;
  uint64_t total = 0;
  for (const auto& piece : pieces) total += piece.text.size() + piece.fileLength;
  return total;
}

namespace {

// A boundary that the parts' bytes cannot be expected to hold: random, never guessed by
// whoever wrote the file.
std::string multipartBoundary() {
  uint64_t words[2] = {};
  // When getrandom does not fill both words, the first word is taken from the steady clock's count
  // instead.
  if (getrandom(words, sizeof(words), 0) != static_cast<ssize_t>(sizeof(words))) {
    words[0] = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  // 32 hex digits follow "nerovo-".
  return fmt::format("nerovo-{:016x}{:016x}", words[0], words[1]);
}

}  // namespace

void NROHTTPResponse::makeMultipart(const std::vector<NROHTTPByteRange>& ranges, const std::string& boundary) {
  // The full file's size goes into every Content-Range, e.g. "bytes 0-1/20" and "bytes 4-5/20" for
  // two ranges of a 20-byte file.
  uint64_t size = openFile ? openFile->size() : 0;
  std::string partType = contentType.empty() ? std::string() : fmt::format("Content-Type: {}\r\n", contentType);
  pieces.clear();
  for (const auto& range : ranges) {
    pieces.push_back(NROHTTPBodyPiece{fmt::format("\r\n--{}\r\n{}Content-Range: bytes {}-{}/{}\r\n\r\n", boundary,
                                                  partType, range.first, range.last, size),
                                      range.first, range.length()});
  }
  // The closing piece holds only the final boundary with its trailing dashes and no file bytes.
  pieces.push_back(NROHTTPBodyPiece{fmt::format("\r\n--{}--\r\n", boundary)});
  status = 206;
  // Replaced only after the parts were built, so each part names the file's own type.
  contentType = "multipart/byteranges; boundary=" + boundary;
}

std::optional<NROHTTPResponse> NROHTTPResponse::fileForRange(const std::string& path, const NROHTTPRequest& request,
                                                             NROHTTPMultipleRanges multiple) {
  return fileForRange(NROHTTPFile::open(path), path, request, multiple);
}

std::optional<NROHTTPResponse> NROHTTPResponse::fileForRange(std::shared_ptr<const NROHTTPFile> opened,
                                                             const std::string& name, const NROHTTPRequest& request,
                                                             NROHTTPMultipleRanges multiple) {
  if (!opened) return std::nullopt;
  // The response is built in place inside the optional that is returned.
  std::optional<NROHTTPResponse> r(std::in_place);
  r->fileLength = opened->size();
  r->openFile = std::move(opened);
  r->contentType = NROHTTPContentTypeForExtension(extensionOf(name));
  r->setValueForAdditionalHeader("bytes", "Accept-Ranges");
  auto rangeHeader = request.header("Range");
  if (!rangeHeader) return r;
  uint64_t size = r->fileLength;
  auto range = NROHTTPParseRange(*rangeHeader, size);
  if (range.kind == NROHTTPRangeRequest::Kind::kUnsatisfiable) {
    // A new response without the file, so its body is empty; the opened file is released when r
    // goes out of scope.
    NROHTTPResponse unsatisfiable = withStatus(416);
    unsatisfiable.setValueForAdditionalHeader("bytes", "Accept-Ranges");
    unsatisfiable.setValueForAdditionalHeader(fmt::format("bytes */{}", size), "Content-Range");
    return unsatisfiable;
  }
  // An ignored header (malformed, wrong unit, too many ranges) falls through to the whole file at
  // 200.
  if (range.kind != NROHTTPRangeRequest::Kind::kRanges) return r;
  if (range.ranges.size() > 1) {
    // In kWholeFile mode several ranges get the whole file at 200 unchanged.
    if (multiple == NROHTTPMultipleRanges::kMultipart) r->makeMultipart(range.ranges, multipartBoundary());
    return r;
  }
  const auto& only = range.ranges.front();
  // "bytes=-3" on 20 bytes gives 17-19: fileOffset 17, fileLength 3, "Content-Range: bytes
  // 17-19/20".
  r->status = 206;
  r->fileOffset = only.first;
  r->fileLength = only.length();
  r->setValueForAdditionalHeader(fmt::format("bytes {}-{}/{}", only.first, only.last, size), "Content-Range");
  return r;
}

std::string NROHTTPContentTypeForExtension(std::string_view extension) {
  std::string lower = NROASCIILowercase(extension);
  // Lower-cased first, so "CSS" matches too. The check comes before the registry, so this answer
  // wins whatever the registry maps css to.
  if (lower == "css") return "text/css";
  std::string type = NROMimeType::registeredTypeForExtension(lower);
  return type.empty() ? "application/octet-stream" : type;
}
