// NROFile, the "File" service: named file systems for the page ("temporary",
// "persistent", "assets-library" and the extra ones the configuration lists, "bundle" and
// "root" among them), entries addressed by nrofile://localhost/<name>/<path> URLs, and the
// actions that look up, list, read, write, copy, move and remove them.
//
// Threads: actions start on the main thread. Reads, writes, copies and moves run as jobs
// on the command delegate's background queue. A job waits only for the earlier jobs whose
// entries overlap its own (the same entry, one inside it or one holding it), so the
// page's writes to a file land in its order while a slow job on one file never holds up
// the others. The registry and the path fields are fixed by pluginInitialize and only
// read afterwards, from any thread (the scheme handler's among them). A background job
// holds the plug-in weakly and sends nothing once it is gone; while it is there, every job
// answers once: one that throws, or loses its completion, answers its action's failure.
//
// The bundle is read-only to the page and no file system's root can be removed, copied,
// moved or replaced, whichever file system names it (see protected_paths.h).
//
// The process-wide instance (shared()) is the one last initialised, replaced on each
// initialisation so that a second host never sees a stale one.
//
// Linux: the persistent location "library" is Library/files, "compatibility" Documents;
// roots are canonicalised; backup exclusion is the freedesktop attribute
// user.xdg.robots.backup=false; free space comes from statvfs; numbers and booleans the
// page sends are read leniently (JSON true/false as 1/0, numeric strings by value).
//
// Failures: every failure is a result with a file error code (see file_system.h); a
// location preference outside "library" and "compatibility" is a fatal configuration error.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/plugin.h"
#include "plugins/file/file_system.h"
#include "plugins/file/protected_paths.h"

class NROFile : public NROPlugin {
 public:
  NROFile();
  ~NROFile() override;

  // The plug-in last initialised in this process, or null. Any thread.
  static std::shared_ptr<NROFile> shared();

  // Builds the registry in its fixed order. Main thread, once.
  void pluginInitialize() override;

  // Actions. Main thread.
  void requestFileSystem(const NROInvokedUrlCommand& command);
  void requestAllFileSystems(const NROInvokedUrlCommand& command);
  void requestAllPaths(const NROInvokedUrlCommand& command);
  void resolveLocalFileSystemURI(const NROInvokedUrlCommand& command);
  void getFile(const NROInvokedUrlCommand& command);
  void getDirectory(const NROInvokedUrlCommand& command);
  void getParent(const NROInvokedUrlCommand& command);
  void setMetadata(const NROInvokedUrlCommand& command);
  void getFileMetadata(const NROInvokedUrlCommand& command);
  void readEntries(const NROInvokedUrlCommand& command);
  void remove(const NROInvokedUrlCommand& command);
  void removeRecursively(const NROInvokedUrlCommand& command);
  void copyTo(const NROInvokedUrlCommand& command);
  void moveTo(const NROInvokedUrlCommand& command);
  void readAsText(const NROInvokedUrlCommand& command);
  void readAsDataURL(const NROInvokedUrlCommand& command);
  void readAsArrayBuffer(const NROInvokedUrlCommand& command);
  void readAsBinaryString(const NROInvokedUrlCommand& command);
  void truncate(const NROInvokedUrlCommand& command);
  void write(const NROInvokedUrlCommand& command);
  void testFileExists(const NROInvokedUrlCommand& command);
  void testDirectoryExists(const NROInvokedUrlCommand& command);
  void getFreeDiskSpace(const NROInvokedUrlCommand& command);
  void _getLocalFilesystemPath(const NROInvokedUrlCommand& command);

  // The registry. Any thread after initialisation.
  void registerFilesystem(const std::shared_ptr<NROFileSystem>& fileSystem);
  const std::vector<std::shared_ptr<NROFileSystem>>& fileSystems() const { return fileSystems_; }
  std::shared_ptr<NROFileSystem> fileSystemByName(const std::string& name) const;
  std::shared_ptr<NROFileSystem> filesystemForURL(const NROFilesystemURL& url) const;
  std::optional<std::string> filesystemPathForURL(const NROFilesystemURL& url) const;
  // A file system URL, an assets-library URL, or a "file://" URL of a native path inside
  // a registered file system (links resolved; the shortest full path wins).
  NROFilesystemURL fileSystemURLforArg(const std::string& text) const;
  std::optional<NROFilesystemURL> fileSystemURLforLocalPath(const std::string& path) const;
  std::optional<nlohmann::json> makeEntryForURL(const std::string& url) const;

  // Percent escapes decoded (as UTF-8), then what may not stand in a URL escaped again;
  // nothing when an escape does not decode to UTF-8.
  static std::optional<std::string> encodePath(const std::string& text);
  // Free bytes of the volume holding the path; nothing when unknown.
  static std::optional<uint64_t> checkFreeDiskSpace(const std::string& path);

  const std::string& rootDocsPath() const { return rootDocsPath_; }
  const std::string& appLibraryPath() const { return appLibraryPath_; }
  const std::string& appTempPath() const { return appTempPath_; }

  NRO_PLUGIN_ACTIONS(NROFile, {"requestFileSystem", &NROFile::requestFileSystem},
                     {"requestAllFileSystems", &NROFile::requestAllFileSystems},
                     {"requestAllPaths", &NROFile::requestAllPaths},
                     {"resolveLocalFileSystemURI", &NROFile::resolveLocalFileSystemURI}, {"getFile", &NROFile::getFile},
                     {"getDirectory", &NROFile::getDirectory}, {"getParent", &NROFile::getParent},
                     {"setMetadata", &NROFile::setMetadata}, {"getFileMetadata", &NROFile::getFileMetadata},
                     {"readEntries", &NROFile::readEntries}, {"remove", &NROFile::remove},
                     {"removeRecursively", &NROFile::removeRecursively}, {"copyTo", &NROFile::copyTo},
                     {"moveTo", &NROFile::moveTo}, {"readAsText", &NROFile::readAsText},
                     {"readAsDataURL", &NROFile::readAsDataURL}, {"readAsArrayBuffer", &NROFile::readAsArrayBuffer},
                     {"readAsBinaryString", &NROFile::readAsBinaryString}, {"truncate", &NROFile::truncate},
                     {"write", &NROFile::write}, {"testFileExists", &NROFile::testFileExists},
                     {"testDirectoryExists", &NROFile::testDirectoryExists},
                     {"getFreeDiskSpace", &NROFile::getFreeDiskSpace},
                     {"_getLocalFilesystemPath", &NROFile::_getLocalFilesystemPath})

 private:
  struct Jobs;
  class Answer;
  enum class ReadKind { Text, DataURL, ArrayBuffer, BinaryString };
  void send(const NROPluginResultPtr& result, const NROInvokedUrlCommand& command);
  // Runs the job off the main thread once the earlier jobs on overlapping native paths have
  // finished. The job answers through the holder it gets; should it throw or drop the
  // holder unanswered, the page gets the failure result.
  void runJob(std::vector<std::string> paths, const NROInvokedUrlCommand& command, NROPluginResultPtr failure,
              std::function<void(const std::shared_ptr<Answer>&)> job);
  void readAs(ReadKind kind, const NROInvokedUrlCommand& command, size_t startIndex);
  void copyOrMove(const NROInvokedUrlCommand& command, bool copy);
  void removeEntry(const NROInvokedUrlCommand& command, bool recursive);
  void makeNonSyncable(const std::string& path);

  std::vector<std::shared_ptr<NROFileSystem>> fileSystems_;
  std::string rootDocsPath_;
  std::string appLibraryPath_;
  std::string appTempPath_;
  std::shared_ptr<Jobs> jobs_;
  std::shared_ptr<const NROProtectedPaths> protection_;
};
