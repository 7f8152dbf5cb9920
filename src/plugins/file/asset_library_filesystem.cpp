/*
 * Serves photo-library items as a read-only file system, looking each one up by its
 * "assets-library:" URL through NROPhotoLibrary::current(). assetLibraryURLForLocalURL turns a
 * file system URL into that lookup key, and both readFileAtURL and getFileMetadataForURL start
 * from it. Entries are built from the path text alone, without a lookup. Every write, remove,
 * truncate, listing, parent and setMetadata call fails at once with a fixed error. Completions run
 * on the caller's thread before the method returns.
 */
#include "plugins/file/asset_library_filesystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/log.h"
#include "platform/mime_type.h"
#include "platform/photo_library.h"
#include "platform/unique_fd.h"
#include "platform/utf8_text.h"
#include "plugins/file/local_filesystem.h"

using nlohmann::json;

namespace {
// The prefix is dropped by length alone, after only "nrofile:" has been matched.
constexpr size_t kFileFormLength = 34;  // "nrofile://localhost/assets-library"

NROPluginResultPtr malformed(const char* message) {
  return NROPluginResult::resultWithStatus(NROResultStatus::MALFORMED_URL, message);
}

std::optional<std::string> mimeOfExtension(const std::string& extension) {
  std::string type = NROMimeType::registeredTypeForExtension(extension);
  if (type.empty()) return std::nullopt;
  return type;
}
}  // namespace

std::string NROAssetLibraryFilesystem::assetLibraryURLForLocalURL(const NROFilesystemURL& url) {
  if (!url.url()) return std::string();
  const std::string& text = url.url()->absoluteString();
  if (text.rfind("nrofile:", 0) == 0)
    return "assets-library:/" + (text.size() > kFileFormLength ? text.substr(kFileFormLength) : "");
  return text;
}

json NROAssetLibraryFilesystem::makeEntryForPath(const std::string& fullPathIn, bool isDirectory) const {
  std::string fullPath = fullPathIn;
  std::string trimmed = fullPath;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  // Trailing slashes go before the last component is taken, e.g. "/a/b/" gives "b"; "/" alone
  // keeps "/" as its name.
  std::string entryName = trimmed == "/" ? trimmed : trimmed.substr(trimmed.rfind('/') + 1);
  json entry = entryRecord(fullPath, entryName, isDirectory);
  std::string native = "assets-library:/" + fullPath;
  // The nativeURL key is added only when the native text parses as a URL; it is passed through
  // transformed() and forced into valid UTF-8 for the page.
  if (NROURL::URLWithString(native)) entry["nativeURL"] = NROMakeValidUTF8(transformed(native));
  return entry;
}

std::optional<json> NROAssetLibraryFilesystem::makeEntryForLocalURL(const NROFilesystemURL& url) const {
  return makeEntryForPath(url.fullPath().value_or(""), false);
}

NROPluginResultPtr NROAssetLibraryFilesystem::entryForLocalURI(const NROFilesystemURL& url) const {
  // Dereferencing is sound here because makeEntryForLocalURL above always returns a value.
  return NROPluginResult::resultWithStatusAsDictionary(NROResultStatus::OK, *makeEntryForLocalURL(url));
}

NROPluginResultPtr NROAssetLibraryFilesystem::getFileForURL(const NROFilesystemURL&, const std::string&,
                                                            const json&) const {
  return malformed("getFile not supported for assets-library URLs.");
}
NROPluginResultPtr NROAssetLibraryFilesystem::getParentForURL(const NROFilesystemURL&) const {
  return NROFileErrorResult(NOT_READABLE_ERR);
}
NROPluginResultPtr NROAssetLibraryFilesystem::setMetadataForURL(const NROFilesystemURL&, const json&) const {
  return NROPluginResult::resultWithStatus(NROResultStatus::ERROR);
}
NROPluginResultPtr NROAssetLibraryFilesystem::removeFileAtURL(const NROFilesystemURL&) const {
  return NROFileErrorResult(INVALID_MODIFICATION_ERR);
}
NROPluginResultPtr NROAssetLibraryFilesystem::recursiveRemoveFileAtURL(const NROFilesystemURL&) const {
  return malformed("removeRecursively not supported for assets-library URLs.");
}
NROPluginResultPtr NROAssetLibraryFilesystem::readEntriesAtURL(const NROFilesystemURL&) const {
  return malformed("readEntries not supported for assets-library URLs.");
}
NROPluginResultPtr NROAssetLibraryFilesystem::truncateFileAtURL(const NROFilesystemURL&, uint64_t) const {
  return NROFileErrorResult(NO_MODIFICATION_ALLOWED_ERR);
}
NROPluginResultPtr NROAssetLibraryFilesystem::writeToFileAtURL(const NROFilesystemURL&, std::string_view, bool) const {
  return NROFileErrorResult(NO_MODIFICATION_ALLOWED_ERR);
}
void NROAssetLibraryFilesystem::copyFileToURL(const NROFilesystemURL&, const std::string&,
                                              const std::shared_ptr<NROFileSystem>&, const NROFilesystemURL&, bool,
                                              ResultCompletion completion) const {
  completion(NROFileErrorResult(INVALID_MODIFICATION_ERR));
}

void NROAssetLibraryFilesystem::readFileAtURL(const NROFilesystemURL& url, int64_t start, int64_t end,
                                              ReadCompletion completion) const {
  NROPhotoAsset asset;
  std::string error;
  // A refusal is logged with the library's message and reported as SECURITY_ERR; an unknown asset
  // gives NOT_FOUND_ERR.
  switch (NROPhotoLibrary::current().assetForURL(assetLibraryURLForLocalURL(url), &asset, &error)) {
    case NROPhotoLibrary::Lookup::Refused:
      NROLog("Error: {}", error);
      return completion(std::nullopt, std::nullopt, SECURITY_ERR);
    case NROPhotoLibrary::Lookup::NotFound:
      return completion(std::nullopt, std::nullopt, NOT_FOUND_ERR);
    case NROPhotoLibrary::Lookup::Found:
      break;
  }
  // O_NOFOLLOW refuses a symlink as the last component, and O_NONBLOCK stops the open from waiting
  // on a FIFO; the S_ISREG check then turns away anything but a regular file.
  NROUniqueFd file(::open(asset.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat info {};
  if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
    return completion(std::nullopt, std::nullopt, NOT_FOUND_ERR);
  int64_t size = info.st_size;
  // With size 100: start 30, end 50 reads 20 bytes from 30; start 30, end 0 gives count 100, cut
  // to 70; start 150 clamps to 100, leaving 0 bytes.
  int64_t from = std::clamp<int64_t>(start, 0, size);
  int64_t count = end > start ? end - start : size;
  count = std::min(count, size - from);
  // The cap is checked after clamping to the file size, so the string is never sized beyond what
  // the file holds.
  if (count > kMaxReadLength) return completion(std::nullopt, std::nullopt, NOT_READABLE_ERR);
  std::string data(static_cast<size_t>(count), '\0');
  size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::pread(file.get(), data.data() + got, data.size() - got, static_cast<off_t>(from) + got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return completion(std::nullopt, std::nullopt, NOT_READABLE_ERR);
    // A file that shrinks during the read ends the loop early, and the resize below keeps only the
    // bytes read.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  data.resize(got);
  completion(std::move(data), mimeOfExtension(asset.extension), kNoError);
}

void NROAssetLibraryFilesystem::getFileMetadataForURL(const NROFilesystemURL& url, ResultCompletion completion) const {
  NROPhotoAsset asset;
  std::string error;
  switch (NROPhotoLibrary::current().assetForURL(assetLibraryURLForLocalURL(url), &asset, &error)) {
    case NROPhotoLibrary::Lookup::Refused:
      // Unlike a read, a refused lookup here gives IO_ERROR carrying the library's message.
      return completion(NROPluginResult::resultWithStatus(NROResultStatus::IO_ERROR, error));
    case NROPhotoLibrary::Lookup::NotFound:
      return completion(NROFileErrorResult(NOT_FOUND_ERR));
    case NROPhotoLibrary::Lookup::Found:
      break;
  }
  auto type = NROLocalFilesystem::getMimeTypeFromPath(asset.filename);
  // The type comes from the asset's filename and is JSON null when no MIME type is known for it.
  json record = {{"size", asset.size},
                 {"fullPath", NROMakeValidUTF8(url.fullPath().value_or(""))},
                 {"name", NROMakeValidUTF8(asset.filename)},
                 {"type", type ? json(*type) : json(nullptr)},
                 {"lastModifiedDate", asset.dateMilliseconds}};
  completion(NROPluginResult::resultWithStatusAsDictionary(NROResultStatus::OK, std::move(record)));
}

std::optional<std::string> NROAssetLibraryFilesystem::filesystemPathForURL(const NROFilesystemURL& url) const {
  std::string path;
  // For a URL that is itself an assets-library URL, its own path is used; otherwise the file
  // system full path is used, or "" when there is none.
  if (url.url() && url.url()->absoluteString().rfind("assets-library:", 0) == 0) {
    path = url.url()->path();
  } else {
    path = url.fullPath().value_or("");
  }
  // Only one trailing slash is removed.
  if (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}
