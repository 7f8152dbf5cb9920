/*
 * Implements a file system over one native folder. The page's full paths are normalized, joined to
 * a canonical root and opened through a path reach rooted there. Each operation maps its URL to a
 * native path, checks existence and kind with inspect, and asks the optional protection about
 * read-only areas and roots. Changes act on a descriptor of the parent folder, so a path changed
 * meanwhile cannot send them elsewhere. A copy from another file system reads that file system's
 * bytes and renames a temporary file into place; a local copy or move goes through copyOrMove.
 */
#include "plugins/file/local_filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include "platform/backup_exclusion.h"
#include "platform/descriptor_tree.h"
#include "platform/log.h"
#include "platform/mime_type.h"
#include "platform/path_beneath.h"
#include "platform/url.h"
#include "platform/utf8_text.h"

using nlohmann::json;

namespace {

// Trailing slashes are trimmed, but the root keeps its one: "/a/b/" gives "b", "/" and "" come
// back unchanged, and a name with no slash is returned whole.
std::string lastComponent(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == "/" || path.empty()) return path;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joinPath(const std::string& dir, const std::string& name) {
  // A slash is added only when dir lacks one: ("/r", "a") and ("/r/", "a") both give "/r/a".
  if (dir.empty() || dir.back() != '/') return dir + "/" + name;
  return dir + name;
}

// Whether the folder (a descriptor the caller keeps) has no entries.
bool isDirectoryEmpty(int dir) {
  // A new descriptor is opened on "." because closedir closes the descriptor that fdopendir took;
  // the caller's descriptor stays open.
  NROUniqueFd copy(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* stream = copy ? ::fdopendir(copy.get()) : nullptr;
  // A folder that cannot be opened or streamed counts as empty.
  if (!stream) return true;
  (void)copy.release();
  bool empty = true;
  while (dirent* d = ::readdir(stream)) {
    if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  ::closedir(stream);
  return empty;
}

// A truth value the page may send as a number or as a JSON boolean.
std::optional<bool> numberFlag(const json& value) {
  // Any non-zero number, such as 2 or 0.5, is true; strings, null and other types give none.
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  return std::nullopt;
}

bool flagOption(const json& options, const char* key) {
  // Options that are not an object, a missing key, or a value that is neither a boolean nor a
  // number all mean false.
  if (!options.is_object()) return false;
  auto it = options.find(key);
  return it != options.end() && numberFlag(*it).value_or(false);
}

// Turns an errno from a copy or rename into a file error code; anything not listed, for example
// EEXIST or ENOTEMPTY, becomes INVALID_MODIFICATION_ERR.
int32_t copyErrorCode(const std::error_code& ec) {
  switch (ec.value()) {
    case EIO:
    case EFBIG:
      return NOT_READABLE_ERR;
    case ENOSPC:
    case EDQUOT:
      return QUOTA_EXCEEDED_ERR;
    case EACCES:
    case EPERM:
    case EROFS:
      return NO_MODIFICATION_ALLOWED_ERR;
    default:
      return INVALID_MODIFICATION_ERR;
  }
}

// Opens a regular file for writing without waiting: O_NONBLOCK makes opening a FIFO fail
// or return at once instead of waiting for a reader, and the type is checked on the open
// descriptor before anything is written or truncated (O_TRUNC is applied only then, so a
// device is never cut). Anything else fails with EISDIR, as a folder does.
NROUniqueFd openRegularForWriting(const NROPathReach& reach, const std::string& path, int flags) {
  // O_TRUNC is masked off here and applied below by ftruncate, only once the descriptor is known
  // to be a regular file.
  NROUniqueFd file = reach.open(path, O_WRONLY | O_NONBLOCK | (flags & ~O_TRUNC), 0644);
  struct stat info {};
  if (!file) return file;
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    // errno is set so that callers that read it see the refusal the way they would see a folder's.
    errno = EISDIR;
    return NROUniqueFd();
  }
  // If clearing O_NONBLOCK fails, the file is closed and nothing is returned; otherwise later
  // writes run in the usual blocking mode.
  if (::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK) != 0) return NROUniqueFd();
  if ((flags & O_TRUNC) && ::ftruncate(file.get(), 0) != 0) return NROUniqueFd();
  return file;
}

// A name beside the target that nothing else uses, for a copy that replaces it at once.
std::string temporaryName() {
  // One generator per thread, seeded once, so concurrent operations share no state; names look
  // like ".nro-move-" plus a 64-bit number plus ".tmp".
  static thread_local std::mt19937_64 random{std::random_device{}()};
  return ".nro-move-" + std::to_string(random()) + ".tmp";
}

}  // namespace

// The root is made canonical when possible, otherwise it is kept as given. When no reach is
// passed, one is built below from the trimmed root, so it must come after the trim.
NROLocalFilesystem::NROLocalFilesystem(std::string name, const std::string& root, std::optional<NROPathReach> reach)
    : fsRoot_(NROPathBeneath::canonical(root).value_or(root)), reach_(reach ? std::move(*reach) : NROPathReach({})) {
  setName(std::move(name));
  // "/var/data/" becomes "/var/data", so appending a full path that starts with "/" gives a single
  // slash; "/" stays as it is.
  if (fsRoot_.size() > 1 && fsRoot_.back() == '/') fsRoot_.pop_back();
  if (!reach) reach_ = NROPathReach({fsRoot_});
}

// True means the destination is not treated as inside the source. Only when the source text occurs
// in the destination does it look further: it searches a window that starts at the source's last
// character and is as long as the destination's extra length. Source "/r/a" with destination
// "/r/a/b" gives the window "a/", which has a slash, so false; with "/r/ab" the window is "a", so
// true.
bool NROLocalFilesystem::canCopyMoveSrc(const std::string& source, const std::string& destination) {
  if (source.empty() || destination.find(source) == std::string::npos) return true;
  size_t from = source.size() - 1;
  size_t length = destination.size() >= source.size() ? destination.size() - source.size() : 0;
  return destination.substr(from, length).find('/') == std::string::npos;
}

std::string NROLocalFilesystem::stripQueryParametersFromPath(const std::string& path) {
  // Everything from the first "?" on is dropped: "/a.txt?v=2" gives "/a.txt"; text with no "?" is
  // kept whole.
  return path.substr(0, path.find('?'));
}

std::optional<std::string> NROLocalFilesystem::filesystemPathForFullPath(const std::string& fullPath) const {
  // A leading "/" is added so relative text normalizes as an absolute path; a path that normalize
  // refuses maps to no native path.
  auto normal = NROPathBeneath::normalize("/" + stripQueryParametersFromPath(fullPath));
  if (!normal) return std::nullopt;
  // The root's full path maps to the root itself. Otherwise the normalized path is appended: with
  // root "/var/d", "dir/../a" gives "/var/d/a".
  if (*normal == "/") return fsRoot_;
  return fsRoot_ == "/" ? *normal : fsRoot_ + *normal;
}

std::optional<std::string> NROLocalFilesystem::filesystemPathForURL(const NROFilesystemURL& url) const {
  return filesystemPathForFullPath(url.fullPath().value_or(""));
}

std::optional<std::string> NROLocalFilesystem::fullPathForFileSystemPath(const std::string& path) const {
  // A path outside the root has no full path. With root "/var/d", "/var/d/x/y" gives "/x/y" and
  // "/var/d" gives "".
  if (!NROPathBeneath::contains(fsRoot_, path)) return std::nullopt;
  if (fsRoot_ == "/") return path == "/" ? std::string() : path;
  return path.substr(fsRoot_.size());
}

std::optional<NROFilesystemURL> NROLocalFilesystem::URLforFullPath(const std::optional<std::string>& fullPath) const {
  if (!fullPath) return std::nullopt;
  std::string path = stripQueryParametersFromPath(*fullPath);
  // The query, "?" included, is kept exactly as written; only the path part is percent-escaped.
  std::string query = fullPath->substr(path.size());
  std::string escaped = NROURL::percentEscape(path) + query;
  std::string text = "nrofile://localhost/" + name();
  if (!escaped.empty() && escaped.front() != '/') text += "/";
  return NROFilesystemURL::fileSystemURLWithString(text + escaped);
}

std::optional<NROFilesystemURL> NROLocalFilesystem::URLforFilesystemPath(const std::string& path) const {
  return URLforFullPath(fullPathForFileSystemPath(path));
}

bool NROLocalFilesystem::confined(const std::string& path, bool followLast) const {
  return reach_.resolvesBeneath(path, followLast);
}

std::optional<NROPathBeneath::Entry> NROLocalFilesystem::parentOf(const std::string& path) const {
  // The parent folder is opened beneath whichever reach root holds the path; a path under no root
  // has no parent entry.
  auto root = reach_.rootFor(path);
  return root ? NROPathBeneath::openParent(*root, path) : std::nullopt;
}

bool NROLocalFilesystem::readOnly(const std::string& path, bool followLast) const {
  // With no protection set, nothing is read-only and no path holds a root.
  return protection_ && protection_->readOnly(path, followLast);
}

bool NROLocalFilesystem::holdsRoot(const std::string& path) const {
  return protection_ && protection_->holdsRoot(path);
}

NROLocalFilesystem::Stat NROLocalFilesystem::inspect(const std::string& path) const {
  // O_PATH opens without reading, so fstat gives existence and kind even for files that cannot be
  // read; any failure gives exists false and isDirectory false.
  NROUniqueFd file = reach_.open(path, O_PATH);
  struct stat info {};
  if (!file || ::fstat(file.get(), &info) != 0) return {};
  return {true, S_ISDIR(info.st_mode)};
}

json NROLocalFilesystem::makeEntryForPath(const std::string& fullPath, bool isDirectory) const {
  return makeEntry(fullPath, isDirectory, std::nullopt);
}

json NROLocalFilesystem::makeEntry(const std::string& fullPathIn, bool isDirectory,
                                   std::optional<bool> nativeIsDirectory) const {
  std::string fullPath = fullPathIn;
  // The name is taken from the path without its query. entryRecord may append "/" to fullPath, and
  // the native lookup below uses that changed text.
  json entry = entryRecord(fullPath, lastComponent(stripQueryParametersFromPath(fullPath)), isDirectory);
  if (auto native = filesystemPathForFullPath(fullPath)) {
    std::string url = NROURL::fileURLWithPath(*native).absoluteString();
    // A known kind saves a second stat. The native kind, not the requested isDirectory, decides
    // whether the file URL ends in "/".
    bool directory = nativeIsDirectory ? *nativeIsDirectory : inspect(*native).isDirectory;
    if (directory && url.back() != '/') url += "/";
    // The transformer runs on the file URL text, and its output is made valid UTF-8.
    entry["nativeURL"] = NROMakeValidUTF8(transformed(url));
  }
  return entry;
}

std::optional<json> NROLocalFilesystem::makeEntryForLocalURL(const NROFilesystemURL& url) const {
  auto native = filesystemPathForURL(url);
  if (!native) return std::nullopt;
  Stat st = inspect(*native);
  if (!st.exists) return std::nullopt;
  // The entry keeps the URL's full path text as it is, query included.
  return makeEntryForPath(url.fullPath().value_or(""), st.isDirectory);
}

NROPluginResultPtr NROLocalFilesystem::entryForLocalURI(const NROFilesystemURL& url) const {
  auto entry = makeEntryForLocalURL(url);
  if (!entry) return NROFileErrorResult(NOT_FOUND_ERR);
  return NROPluginResult::resultWithStatusAsDictionary(NROResultStatus::OK, std::move(*entry));
}

NROPluginResultPtr NROLocalFilesystem::getFileForURL(const NROFilesystemURL& base, const std::string& requestedPath,
                                                     const json& options) const {
  bool create = flagOption(options, "create");
  bool exclusive = flagOption(options, "exclusive");
  bool getDir = flagOption(options, "getDir");
  // A colon anywhere in the requested path is refused as an encoding error before any lookup.
  if (requestedPath.find(':') != std::string::npos) return NROFileErrorResult(ENCODING_ERR);
  // The requested path is resolved against the base's full path without its query: base "/dir" and
  // "a.txt" give "/dir/a.txt", and the root comes out as "".
  auto joined =
      NROPathBeneath::normalize("/" + stripQueryParametersFromPath(base.fullPath().value_or("")) + "/" + requestedPath);
  if (!joined) return NROFileErrorResult(ENCODING_ERR);
  std::string fullPath = *joined == "/" ? std::string() : *joined;
  auto native = filesystemPathForFullPath(fullPath);
  if (!native) return NROFileErrorResult(ENCODING_ERR);
  Stat st = inspect(*native);
  // A link out of the root is neither looked through nor replaced, and outside the reach
  // nothing is there to find or to make.
  bool escapes = false;
  // Only a missing target is checked. It counts as escaping when no reach root covers it, or when
  // lstat-style fstatat still finds something at its name, such as a dangling link.
  if (!st.exists) {
    auto parent = parentOf(*native);
    struct stat link {};
    escapes = !reach_.rootFor(*native) ||
              (parent && ::fstatat(parent->directory.get(), parent->name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0);
  }
  // When create is set and exclusive is not, an existing entry is answered as it is and its kind
  // is not compared.
  if (st.exists && !create && st.isDirectory != getDir) return NROFileErrorResult(TYPE_MISMATCH_ERR);
  if (!st.exists && (!create || escapes)) return NROFileErrorResult(NOT_FOUND_ERR);
  if (st.exists && create && exclusive) return NROFileErrorResult(PATH_EXISTS_ERR);
  // Creation is refused inside read-only areas; anything else that fails to be created answers
  // ABORT_ERR.
  if (!st.exists) {
    if (readOnly(*native)) return NROFileErrorResult(NO_MODIFICATION_ALLOWED_ERR);
    std::string error;
    bool made = false;
    if (getDir) {
      auto parent = parentOf(*native);
      // The folder is made with mkdirat in the parent descriptor, so it lands in the folder the
      // checks looked at.
      made = parent && ::mkdirat(parent->directory.get(), parent->name.c_str(), 0755) == 0;
    } else {
      // O_EXCL fails if anything appeared since inspect ran; the temporary descriptor closes at
      // the end of the statement.
      made = static_cast<bool>(reach_.open(*native, O_WRONLY | O_CREAT | O_EXCL, 0644));
    }
    if (!made) {
      NROLog("error creating directory: {}", std::strerror(errno));
      return NROFileErrorResult(ABORT_ERR);
    }
  }
  // The entry's kind is the requested one, getDir, not the kind found on disk.
  return NROPluginResult::resultWithStatusAsDictionary(NROResultStatus::OK, makeEntryForPath(fullPath, getDir));
}

NROPluginResultPtr NROLocalFilesystem::getParentForURL(const NROFilesystemURL& url) const {
  auto normal = NROPathBeneath::normalize("/" + stripQueryParametersFromPath(url.fullPath().value_or("")));
  if (!normal) return NROFileErrorResult(NOT_FOUND_ERR);
  std::string parent;
  // The parent of "/dir/a" is "/dir", the parent of "/a" is "" because rfind finds index 0, and
  // the root is its own parent.
  if (*normal != "/") {
    parent = normal->substr(0, normal->rfind('/'));
  }
  auto native = filesystemPathForFullPath(parent);
  Stat st = native ? inspect(*native) : Stat{};
  if (!st.exists) return NROFileErrorResult(NOT_FOUND_ERR);
  return NROPluginResult::resultWithStatusAsDictionary(NROResultStatus::OK, makeEntryForPath(parent, st.isDirectory));
}

NROPluginResultPtr NROLocalFilesystem::setMetadataForURL(const NROFilesystemURL& url, const json& metadata) const {
  auto failed = NROPluginResult::resultWithStatus(NROResultStatus::ERROR);
  // Only the "com.apple.MobileBackup" key is acted on. Its truth value turns backup exclusion on
  // or off for an existing path that is not read-only.
  if (!metadata.is_object() || !metadata.contains("com.apple.MobileBackup")) return failed;
  auto exclude = numberFlag(metadata["com.apple.MobileBackup"]);
  auto native = filesystemPathForURL(url);
  if (!exclude || !native || !inspect(*native).exists || readOnly(*native)) return failed;
  // A non-zero answer from NROSetExcludedFromBackup is taken as failure.
  if (NROSetExcludedFromBackup(*native, *exclude)) return failed;
  return NROPluginResult::resultWithStatus(NROResultStatus::OK);
}

NROPluginResultPtr NROLocalFilesystem::removeFileAtURL(const NROFilesystemURL& url) const {
  auto native = filesystemPathForURL(url);
  auto entry = native ? parentOf(*native) : std::nullopt;
  struct stat info {};
  // fstatat does not follow a final link, so a dangling link is still found and is removed as the
  // link itself.
  if (!entry || ::fstatat(entry->directory.get(), entry->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return NROFileErrorResult(NOT_FOUND_ERR);
  // With followLast false, readOnly judges the link or entry itself, not what it points to.
  if (holdsRoot(*native) || readOnly(*native, false)) return NROFileErrorResult(NO_MODIFICATION_ALLOWED_ERR);
  // A folder is opened without following links and must be empty. If it cannot be opened, the
  // removal is still tried and its error is mapped by doRemove.
  if (S_ISDIR(info.st_mode)) {
    NROUniqueFd dir(
        ::openat(entry->directory.get(), entry->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir && !isDirectoryEmpty(dir.get())) return NROFileErrorResult(INVALID_MODIFICATION_ERR);
  }
  return doRemove(*entry, *native);
}

NROPluginResultPtr NROLocalFilesystem::recursiveRemoveFileAtURL(const NROFilesystemURL& url) const {
  auto native = filesystemPathForURL(url);
  auto entry = native ? parentOf(*native) : std::nullopt;
  if (!entry) return NROFileErrorResult(NOT_FOUND_ERR);
  if (holdsRoot(*native) || readOnly(*native, false)) return NROFileErrorResult(NO_MODIFICATION_ALLOWED_ERR);
  // No emptiness check here: doRemove takes the whole tree. A missing entry fails there with
  // ENOENT.
  return doRemove(*entry, *native);
}

NROPluginResultPtr NROLocalFilesystem::doRemove(const NROPathBeneath::Entry& entry, const std::string& path) const {
  // Links go as links: nothing they point at goes.
  std::error_code ec = NRODescriptorTree::remove(entry.directory.get(), entry.name);
  if (!ec) return NROPluginResult::resultWithStatus(NROResultStatus::OK);
  NROLog("error removing filesystem entry at {}: {}", path, ec.message());
  // ENOENT means the entry is gone, and permission or read-only errors mean
  // NO_MODIFICATION_ALLOWED_ERR; every other error aborts.
  if (ec.value() == ENOENT) return NROFileErrorResult(NOT_FOUND_ERR);
  if (ec.value() == EACCES || ec.value() == EPERM || ec.value() == EROFS)
    return NROFileErrorResult(NO_MODIFICATION_ALLOWED_ERR);
  return NROFileErrorResult(ABORT_ERR);
}

NROPluginResultPtr NROLocalFilesystem::readEntriesAtURL(const NROFilesystemURL& url) const {
  auto native = filesystemPathForURL(url);
  if (!native) return NROFileErrorResult(NOT_FOUND_ERR);
  NROUniqueFd dirFd = reach_.open(*native, O_RDONLY | O_DIRECTORY);
  if (!dirFd) return NROFileErrorResult(NOT_FOUND_ERR);
  DIR* dir = ::fdopendir(dirFd.get());
  // After fdopendir succeeds, the stream owns the descriptor and closedir below closes it.
  if (!dir) return NROFileErrorResult(NOT_FOUND_ERR);
  (void)dirFd.release();
  // base is the listed folder's full path, "" for the root, so a child there becomes "/name".
  std::string base = fullPathForFileSystemPath(*native).value_or("");
  json entries = json::array();
  while (dirent* d = ::readdir(dir)) {
    std::string childName = d->d_name;
    if (childName == "." || childName == "..") continue;
    // d_type gives the kind without a stat. Links and entries reported as DT_UNKNOWN are
    // inspected, so a link to a folder is listed as a folder.
    bool isDir = d->d_type == DT_DIR;
    if (d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) {
      std::string child = joinPath(*native, childName);
      isDir = inspect(child).isDirectory;
    }
    // The kind is known already: a listing does not look at each child twice.
    entries.push_back(makeEntry(base + "/" + childName, isDir, isDir));
  }
  ::closedir(dir);
  return NROPluginResult::resultWithStatusAsArray(NROResultStatus::OK, std::move(entries));
}

NROPluginResultPtr NROLocalFilesystem::truncateFileAtURL(const NROFilesystemURL& url, uint64_t position) const {
  auto native = filesystemPathForURL(url);
  // The read-only check comes before opening, so a protected file is never opened for writing.
  if (native && readOnly(*native)) return NROFileErrorResult(NO_MODIFICATION_ALLOWED_ERR);
  NROUniqueFd file = native ? openRegularForWriting(reach_, *native, 0) : NROUniqueFd();
  // A path that cannot be opened as a regular file answers OK with 0, not an error.
  if (!file) return NROPluginResult::resultWithStatusAsNSInteger(NROResultStatus::OK, 0);
  struct stat info {};
  struct statvfs volume {};
  // A position above INT64_MAX cannot become an off_t and is refused.
  if (position > static_cast<uint64_t>(INT64_MAX) || ::fstat(file.get(), &info) != 0)
    return NROFileErrorResult(INVALID_MODIFICATION_ERR);
  // A length the volume cannot hold is refused before it is set: a sparse file would
  // take it and fail only when written, and the page asked for that much space.
  uint64_t size = static_cast<uint64_t>(info.st_size);
  // Example: size 100 and position 1,000,100 need 1,000,000 more bytes. With 200 free blocks of
  // 4096 bytes (819,200 bytes) that is QUOTA_EXCEEDED_ERR. If fstatvfs fails, the check is
  // skipped.
  if (position > size && ::fstatvfs(file.get(), &volume) == 0 &&
      position - size > static_cast<uint64_t>(volume.f_bavail) * static_cast<uint64_t>(volume.f_frsize))
    return NROFileErrorResult(QUOTA_EXCEEDED_ERR);
  // The new length is reported only after ftruncate, fsync and a checked close all succeed.
  if (::ftruncate(file.get(), static_cast<off_t>(position)) != 0 || ::fsync(file.get()) != 0 || file.reset() != 0)
    return NROFileErrorResult(INVALID_MODIFICATION_ERR);
  return NROPluginResult::resultWithStatusAsNSInteger(NROResultStatus::OK, static_cast<int64_t>(position));
}

NROPluginResultPtr NROLocalFilesystem::writeToFileAtURL(const NROFilesystemURL& url, std::string_view data,
                                                        bool append) const {
  auto native = filesystemPathForURL(url);
  // A path that maps nowhere answers with ERROR status rather than IO_ERROR.
  if (!native) return NROFileErrorResult(NOT_FOUND_ERR, NROResultStatus::ERROR);
  if (readOnly(*native)) return NROFileErrorResult(NO_MODIFICATION_ALLOWED_ERR);
  // Empty data returns before the open, so it neither creates nor truncates the file.
  if (data.empty()) return NROPluginResult::resultWithStatusAsDouble(NROResultStatus::OK, 0);
  // Appending writes at the end; otherwise the file is truncated, but only after the regular-file
  // check.
  NROUniqueFd file = openRegularForWriting(reach_, *native, O_CREAT | (append ? O_APPEND : O_TRUNC));
  if (!file) return NROFileErrorResult(INVALID_MODIFICATION_ERR, NROResultStatus::ERROR);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(file.get(), data.data() + done, data.size() - done);
    // An interrupted write is retried. A write of zero bytes counts as failure, so the loop cannot
    // spin without progress.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return NROFileErrorResult(INVALID_MODIFICATION_ERR, NROResultStatus::ERROR);
    done += static_cast<size_t>(n);
  }
  // The close is checked as well, because some write errors show up only when the file is closed.
  if (file.reset() != 0) return NROFileErrorResult(INVALID_MODIFICATION_ERR, NROResultStatus::ERROR);
  return NROPluginResult::resultWithStatusAsNSInteger(NROResultStatus::OK, static_cast<int64_t>(done));
}

void NROLocalFilesystem::readFileAtURL(const NROFilesystemURL& url, int64_t start, int64_t end,
                                       ReadCompletion completion) const {
  auto native = filesystemPathForURL(url);
  std::optional<std::string> mime = getMimeTypeFromPath(native.value_or(""));
  if (!mime) mime = "*/*";
  // O_NONBLOCK: opening a FIFO must not wait for a writer before the type check.
  NROUniqueFd file = native ? reach_.open(*native, O_RDONLY | O_NONBLOCK) : NROUniqueFd();
  // Not found when there is no path or the open is refused; a FIFO, folder or device fails the
  // regular-file check below.
  if (!file) return completion(std::nullopt, mime, NOT_FOUND_ERR);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
    return completion(std::nullopt, mime, NOT_READABLE_ERR);
  int64_t size = info.st_size;
  // The range is clamped into the file. With size 10, start -5 and end 4 give 0..4, and start 8
  // and end 3 give an empty 8..8. A negative end reads to the end of the file.
  int64_t from = std::clamp<int64_t>(start, 0, size);
  int64_t to = end < 0 ? size : std::clamp<int64_t>(end, from, size);
  // The limit is checked after clamping, so a request past the end of a small file still succeeds.
  if (to - from > kMaxReadLength) return completion(std::nullopt, mime, NOT_READABLE_ERR);
  std::string data(static_cast<size_t>(to - from), '\0');
  size_t got = 0;
  while (got < data.size()) {
    // Each call reads at its own offset, so the shared file position is never used or moved.
    ssize_t n = ::pread(file.get(), data.data() + got, data.size() - got, static_cast<off_t>(from) + got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return completion(std::nullopt, mime, NOT_READABLE_ERR);
    if (n == 0) break;  // the file shrank meanwhile
    got += static_cast<size_t>(n);
  }
  // The buffer is cut down to the bytes actually read.
  data.resize(got);
  completion(std::move(data), mime, kNoError);
}

void NROLocalFilesystem::getFileMetadataForURL(const NROFilesystemURL& url, ResultCompletion completion) const {
  auto native = filesystemPathForURL(url);
  NROUniqueFd file = native ? reach_.open(*native, O_PATH) : NROUniqueFd();
  // A path that leads out of the reach is missing, whatever errno the refusal set.
  int err = native && !file && errno != EXDEV ? errno : ENOENT;
  // err starts as the open's errno, or ENOENT when there is no path; inside the condition, (err =
  // errno) records fstat's error and keeps the branch taken.
  struct stat info {};
  if (!file || (::fstat(file.get(), &info) != 0 && (err = errno))) {
    // ENOENT and ENOTDIR answer not found; every other error answers ABORT_ERR.
    NROLog("error getting metadata: {}", std::strerror(err));
    return completion(
        NROFileErrorResult(err == ENOENT || err == ENOTDIR ? NOT_FOUND_ERR : ABORT_ERR, NROResultStatus::ERROR));
  }
  // Milliseconds are the seconds times 1000 plus the whole milliseconds of the nanoseconds: 12 s
  // and 345,678,901 ns give 12345.
  double ms = static_cast<double>(info.st_mtim.tv_sec) * 1000.0 + static_cast<double>(info.st_mtim.tv_nsec / 1000000);
  // Only regular files report a size; folders and other kinds report 0, and the type is always
  // empty.
  json record = {{"fullPath", NROMakeValidUTF8(url.fullPath().value_or(""))},
                 {"type", ""},
                 {"name", NROMakeValidUTF8(lastComponent(*native))},
                 {"size", S_ISREG(info.st_mode) ? static_cast<int64_t>(info.st_size) : 0},
                 {"lastModifiedDate", ms}};
  completion(NROPluginResult::resultWithStatusAsDictionary(NROResultStatus::OK, std::move(record)));
}

std::optional<std::string> NROLocalFilesystem::getMimeTypeFromPath(const std::string& path) {
  // The extension is the text after the last dot of the last component: "a.tar.gz" gives "gz", and
  // a name with no dot gives "".
  std::string name = lastComponent(path);
  size_t dot = name.rfind('.');
  std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  std::string type = NROMimeType::registeredTypeForExtension(extension);
  if (!type.empty()) return type;
  if (extension == "m4a") return "audio/mp4";
  // These fallbacks match "wav" or "css" anywhere in the extension, so "xwav" also becomes
  // "audio/wav".
  if (extension.find("wav") != std::string::npos) return "audio/wav";
  if (extension.find("css") != std::string::npos) return "text/css";
  return std::nullopt;
}

int32_t NROLocalFilesystem::copyOrMove(const NROPathBeneath::Entry& source, const NROPathBeneath::Entry& target,
                                       bool copy, bool targetExists) {
  int from = source.directory.get();
  int to = target.directory.get();
  if (copy) {
    // Links inside a copied folder are copied as links: their targets are never read.
    std::error_code ec = NRODescriptorTree::copy(from, source.name, to, target.name);
    // An error from the tree copy is mapped; the target name was empty beforehand, since callers
    // refuse existing targets for copies.
    return ec ? copyErrorCode(ec) : kNoError;
  }
  // rename(2) replaces an existing target atomically, so a failure never loses it.
  if (::renameat(from, source.name.c_str(), to, target.name.c_str()) == 0) return kNoError;
  // Any rename failure other than a cross-device one ends here, with its errno mapped.
  if (errno != EXDEV) return copyErrorCode(std::error_code(errno, std::generic_category()));
  // Across devices: a full copy beside the target first, then the atomic replacement.
  std::string temporary = temporaryName();
  // The copy goes to a temporary name in the target's folder, so the later rename stays on one
  // device and cannot expose a half-made target.
  std::error_code ec = NRODescriptorTree::copy(from, source.name, to, temporary);
  struct stat existing {};
  // An existing folder target is removed with AT_REMOVEDIR, which succeeds only when it is empty;
  // if that fails, the move stops with its errno.
  if (!ec && targetExists && ::fstatat(to, target.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(existing.st_mode) && ::unlinkat(to, target.name.c_str(), AT_REMOVEDIR) != 0) {
    ec = std::error_code(errno, std::generic_category());
  }
  if (!ec && ::renameat(to, temporary.c_str(), to, target.name.c_str()) != 0) {
    ec = std::error_code(errno, std::generic_category());
  }
  // On any failure the temporary copy is removed and the source is left where it was.
  if (ec) {
    NRODescriptorTree::remove(to, temporary);
    return copyErrorCode(ec);
  }
  // The source is removed only after the replacement has succeeded; the result of that removal is
  // not checked.
  NRODescriptorTree::remove(from, source.name);
  return kNoError;
}

// The caller's completion is always called exactly once, directly or from the other file system's
// read callback.
void NROLocalFilesystem::copyFileToURL(const NROFilesystemURL& destination, const std::string& newName,
                                       const std::shared_ptr<NROFileSystem>& sourceFileSystem,
                                       const NROFilesystemURL& source, bool copy, ResultCompletion completion) const {
  auto directory = filesystemPathForURL(destination);
  if (!directory || !inspect(*directory).exists) return completion(NROFileErrorResult(NOT_FOUND_ERR));
  // newName is joined without further checks, and fullPathForFileSystemPath decides whether the
  // result lies in this root.
  std::string target = joinPath(*directory, newName);
  // A target outside this root has no full path and is answered NOT_FOUND_ERR below.
  std::optional<std::string> newFullPath = fullPathForFileSystemPath(target);
  // The target's folder is held open from here on: whatever happens to its path, the copy
  // lands in it, inside the root.
  auto targetEntry = newFullPath ? parentOf(target) : std::nullopt;
  if (!targetEntry) return completion(NROFileErrorResult(NOT_FOUND_ERR));
  // The target is looked at once, here; the later copy and move checks rely on this single view.
  Stat targetStat = inspect(target);
  // Nothing lands in a read-only folder, and no root is replaced.
  if (holdsRoot(target) || readOnly(target, false)) return completion(NROFileErrorResult(NO_MODIFICATION_ALLOWED_ERR));

  // A source from another file system is read whole through its own readFileAtURL and written
  // here.
  auto localSource = std::dynamic_pointer_cast<NROLocalFilesystem>(sourceFileSystem);
  if (!localSource) {
    std::string full = *newFullPath;
    auto self = this;
    // The parent entry moves into a shared pointer so the callback keeps its descriptor open. self
    // is a plain pointer, so this object must outlive the completion.
    auto into = std::make_shared<NROPathBeneath::Entry>(std::move(*targetEntry));
    sourceFileSystem->readFileAtURL(
        source, 0, -1,
        [self, into, full, completion](std::optional<std::string> data, std::optional<std::string>, int32_t e) {
          // A failed read passes on the source file system's own error code.
          if (!data) return completion(NROFileErrorResult(static_cast<NROFileError>(e)));
          int dir = into->directory.get();
          std::string temporary = temporaryName();
          bool written = false;
          {
            // O_EXCL with O_NOFOLLOW refuses anything already at the temporary name, a link
            // included.
            NROUniqueFd out(
                ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
            size_t done = 0;
            while (out && done < data->size()) {
              ssize_t n = ::write(out.get(), data->data() + done, data->size() - done);
              if (n < 0 && errno == EINTR) continue;
              if (n <= 0) break;
              done += static_cast<size_t>(n);
            }
            // The write counts only if every byte went out and the close succeeded.
            written = out && done == data->size() && out.reset() == 0;
          }
          // The rename replaces any existing target in one step. On failure the temporary file is
          // unlinked and the answer is ABORT_ERR.
          if (!written || ::renameat(dir, temporary.c_str(), dir, into->name.c_str()) != 0) {
            ::unlinkat(dir, temporary.c_str(), 0);
            return completion(NROFileErrorResult(ABORT_ERR));
          }
          // The copied entry is always reported as a file, since the bytes arrive as a single
          // file.
          completion(
              NROPluginResult::resultWithStatusAsDictionary(NROResultStatus::OK, self->makeEntryForPath(full, false)));
        });
    return;
  }

  auto sourcePath = localSource->filesystemPathForURL(source);
  Stat sourceStat = sourcePath ? localSource->inspect(*sourcePath) : Stat{};
  // The source must exist in its own file system, looked up through that file system's root and
  // reach.
  if (!sourceStat.exists) return completion(NROFileErrorResult(NOT_FOUND_ERR));
  // A root stays where it is and whole, and nothing leaves a read-only folder. Asked before
  // the source's parent is opened: a root's parent lies outside the reach.
  if (holdsRoot(*sourcePath) || (!copy && readOnly(*sourcePath, false)))
    return completion(NROFileErrorResult(NO_MODIFICATION_ALLOWED_ERR));
  auto sourceEntry = localSource->parentOf(*sourcePath);
  // followLast equals copy: a copy may look through a final link, while a move judges the link
  // itself.
  if (!sourceEntry || !localSource->confined(*sourcePath, copy)) return completion(NROFileErrorResult(NOT_FOUND_ERR));
  bool sourceIsDir = sourceStat.isDirectory;
  // inside is true when canCopyMoveSrc finds the target below the source, which matters only when
  // the source is a folder.
  bool inside = !canCopyMoveSrc(*sourcePath, target);
  // Putting an entry onto itself, or a folder onto an existing file, is invalid for both copy and
  // move.
  if (target == *sourcePath || (sourceIsDir && targetStat.exists && !targetStat.isDirectory))
    return completion(NROFileErrorResult(INVALID_MODIFICATION_ERR));
  // A copy never replaces anything: any existing target answers PATH_EXISTS_ERR, and a folder may
  // not go into itself.
  if (copy) {
    if (!sourceIsDir && targetStat.exists) return completion(NROFileErrorResult(PATH_EXISTS_ERR));
    if (sourceIsDir && inside) return completion(NROFileErrorResult(INVALID_MODIFICATION_ERR));
    if (sourceIsDir && targetStat.exists) return completion(NROFileErrorResult(PATH_EXISTS_ERR));
  } else {
    // A move may replace a file with a file, or a folder with an empty folder; a file onto a
    // folder and a folder into itself are refused.
    if (!sourceIsDir && targetStat.isDirectory) return completion(NROFileErrorResult(INVALID_MODIFICATION_ERR));
    if (sourceIsDir && inside) return completion(NROFileErrorResult(INVALID_MODIFICATION_ERR));
    NROUniqueFd targetDir = targetStat.isDirectory ? reach_.open(target, O_RDONLY | O_DIRECTORY) : NROUniqueFd();
    if (targetDir && !isDirectoryEmpty(targetDir.get()))
      return completion(NROFileErrorResult(INVALID_MODIFICATION_ERR));
  }
  // targetStat.exists tells copyOrMove whether a cross-device move may have to remove an empty
  // folder target first.
  int32_t error = copyOrMove(*sourceEntry, *targetEntry, copy, targetStat.exists);
  if (error != kNoError) return completion(NROFileErrorResult(static_cast<NROFileError>(error)));
  // The new entry takes its kind from the source.
  completion(
      NROPluginResult::resultWithStatusAsDictionary(NROResultStatus::OK, makeEntryForPath(*newFullPath, sourceIsDir)));
}
