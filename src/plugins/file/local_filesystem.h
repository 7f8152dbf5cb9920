// A file system over one folder of the container (or the bundle, or "/"): full paths of
// file system URLs map onto native paths under the root, and every operation works there.
//
// Confinement: every full path is normalised before use ("." and ".." never climb above
// the root, a NUL is refused), and every file is opened, created, copied, moved and
// removed through descriptors opened beneath the root at that moment (a symbolic link
// inside the root that leads out of it is not followed; such an entry counts as missing),
// so a link swapped by another program between a check and the use cannot lead out. The
// root is canonicalised (realpath) at construction, so "file://" URLs under a symlinked
// container still map back onto it. The reach is what the paths may open: the root by
// default; the "root" file system maps paths onto "/" but reaches only the app's
// container and bundle (platform/path_reach.h).
//
// Protection: once the plug-in has given it the protected paths, no operation changes a
// read-only folder (NO_MODIFICATION_ALLOWED_ERR; setMetadata's plain ERROR), and no
// removal, copy or move takes or replaces the root of a file system (the same code).
//
// Only regular files are opened for reading or writing, and never in a way that waits: a
// FIFO or a device is refused by its type, so no operation can hang its thread.
//
// Threads: immutable after construction (setProtection belongs to it); operations run on
// the caller's thread and may run concurrently; completions run before the operation
// returns.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/path_beneath.h"
#include "platform/path_reach.h"
#include "plugins/file/file_system.h"
#include "plugins/file/protected_paths.h"

class NROLocalFilesystem : public NROFileSystem {
 public:
  NROLocalFilesystem(std::string name, const std::string& root, std::optional<NROPathReach> reach = std::nullopt);

  const std::string& fsRoot() const { return fsRoot_; }
  // The folders no operation may change or take apart. Before the file system is used.
  void setProtection(std::shared_ptr<const NROProtectedPaths> protection) { protection_ = std::move(protection); }
  const NROPathReach& reach() const { return reach_; }

  nlohmann::json makeEntryForPath(const std::string& fullPath, bool isDirectory) const override;
  std::optional<nlohmann::json> makeEntryForLocalURL(const NROFilesystemURL& url) const override;
  NROPluginResultPtr entryForLocalURI(const NROFilesystemURL& url) const override;
  NROPluginResultPtr getFileForURL(const NROFilesystemURL& base, const std::string& requestedPath,
                                   const nlohmann::json& options) const override;
  NROPluginResultPtr getParentForURL(const NROFilesystemURL& url) const override;
  // "com.apple.MobileBackup" true sets the freedesktop backup exclusion attribute, false
  // removes it.
  NROPluginResultPtr setMetadataForURL(const NROFilesystemURL& url, const nlohmann::json& metadata) const override;
  NROPluginResultPtr removeFileAtURL(const NROFilesystemURL& url) const override;
  NROPluginResultPtr recursiveRemoveFileAtURL(const NROFilesystemURL& url) const override;
  NROPluginResultPtr readEntriesAtURL(const NROFilesystemURL& url) const override;
  // OK with the new length (0 when there is no regular file to open for writing, as for
  // a folder or a FIFO); a length that grows the file by more than its volume's free
  // space is QUOTA_EXCEEDED_ERR; a failed truncation of an opened file is
  // INVALID_MODIFICATION_ERR.
  NROPluginResultPtr truncateFileAtURL(const NROFilesystemURL& url, uint64_t position) const override;
  // Writes every byte (a short write is retried; a failure is an error, never a count);
  // anything but a regular file is refused like a folder (ERROR, INVALID_MODIFICATION_ERR).
  NROPluginResultPtr writeToFileAtURL(const NROFilesystemURL& url, std::string_view data, bool append) const override;
  void copyFileToURL(const NROFilesystemURL& destination, const std::string& newName,
                     const std::shared_ptr<NROFileSystem>& sourceFileSystem, const NROFilesystemURL& source, bool copy,
                     ResultCompletion completion) const override;
  // Regular files only (a FIFO or device answers NOT_READABLE_ERR without blocking); the
  // count is clamped to what the file holds, and a count beyond kMaxReadLength (a huge or
  // sparse file read whole) answers NOT_READABLE_ERR without allocating.
  void readFileAtURL(const NROFilesystemURL& url, int64_t start, int64_t end, ReadCompletion completion) const override;
  void getFileMetadataForURL(const NROFilesystemURL& url, ResultCompletion completion) const override;
  std::optional<std::string> filesystemPathForURL(const NROFilesystemURL& url) const override;
  std::optional<NROFilesystemURL> URLforFilesystemPath(const std::string& path) const override;

  // The native path of a full path: the root joined with the normalised path (query
  // dropped); nothing when the path holds a NUL.
  std::optional<std::string> filesystemPathForFullPath(const std::string& fullPath) const;
  // The full path ("" for the root itself, else with a leading "/") of a native path
  // inside the root on component boundaries; nothing outside.
  std::optional<std::string> fullPathForFileSystemPath(const std::string& path) const;
  std::optional<NROFilesystemURL> URLforFullPath(const std::optional<std::string>& fullPath) const;

  // The MIME type of a file name: the registered type of its extension, then "audio/mp4"
  // for "m4a", "audio/wav" and "text/css" for extensions containing those words.
  static std::optional<std::string> getMimeTypeFromPath(const std::string& path);
  static std::string stripQueryParametersFromPath(const std::string& path);
  // False when the destination lies inside the source folder (a text test that also
  // refuses a sibling such as /d/ab/x for /d/a, as it always has).
  static bool canCopyMoveSrc(const std::string& source, const std::string& destination);

 private:
  struct Stat {
    bool exists = false;
    bool isDirectory = false;
  };
  // makeEntryForPath with the native path's kind when the caller knows it already.
  nlohmann::json makeEntry(const std::string& fullPath, bool isDirectory, std::optional<bool> nativeIsDirectory) const;
  // What is at the native path, links followed but never out of the root.
  Stat inspect(const std::string& path) const;
  bool confined(const std::string& path, bool followLast = true) const;
  bool readOnly(const std::string& path, bool followLast = true) const;
  bool holdsRoot(const std::string& path) const;
  // The parent folder of a native path, opened within the reach, and the entry's name.
  std::optional<NROPathBeneath::Entry> parentOf(const std::string& path) const;
  NROPluginResultPtr doRemove(const NROPathBeneath::Entry& entry, const std::string& path) const;
  // Copies or moves between entries; the file error code (0 on success).
  static int32_t copyOrMove(const NROPathBeneath::Entry& source, const NROPathBeneath::Entry& target, bool copy,
                            bool targetExists);

  std::string fsRoot_;
  NROPathReach reach_;
  std::shared_ptr<const NROProtectedPaths> protection_;
};
