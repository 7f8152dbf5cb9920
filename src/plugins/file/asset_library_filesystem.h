// The "assets-library" file system: read-only access to the photo library's items, named
// by their own URLs (or those URLs in file system form). Entries, reads, metadata and
// copies into a local file system work; everything else is refused at once.
//
// Threads: no state; lookups run on the caller's thread, so completions run before the
// operation returns.
#pragma once

#include "plugins/file/file_system.h"

class NROAssetLibraryFilesystem : public NROFileSystem {
 public:
  explicit NROAssetLibraryFilesystem(std::string name) { setName(std::move(name)); }

  // The photo library URL of a file system URL (the URL itself when it is one already).
  static std::string assetLibraryURLForLocalURL(const NROFilesystemURL& url);

  nlohmann::json makeEntryForPath(const std::string& fullPath, bool isDirectory) const override;
  std::optional<nlohmann::json> makeEntryForLocalURL(const NROFilesystemURL& url) const override;
  NROPluginResultPtr entryForLocalURI(const NROFilesystemURL& url) const override;
  NROPluginResultPtr getFileForURL(const NROFilesystemURL& base, const std::string& requestedPath,
                                   const nlohmann::json& options) const override;
  NROPluginResultPtr getParentForURL(const NROFilesystemURL& url) const override;
  NROPluginResultPtr setMetadataForURL(const NROFilesystemURL& url, const nlohmann::json& metadata) const override;
  NROPluginResultPtr removeFileAtURL(const NROFilesystemURL& url) const override;
  NROPluginResultPtr recursiveRemoveFileAtURL(const NROFilesystemURL& url) const override;
  NROPluginResultPtr readEntriesAtURL(const NROFilesystemURL& url) const override;
  NROPluginResultPtr truncateFileAtURL(const NROFilesystemURL& url, uint64_t position) const override;
  NROPluginResultPtr writeToFileAtURL(const NROFilesystemURL& url, std::string_view data, bool append) const override;
  void copyFileToURL(const NROFilesystemURL& destination, const std::string& newName,
                     const std::shared_ptr<NROFileSystem>& sourceFileSystem, const NROFilesystemURL& source, bool copy,
                     ResultCompletion completion) const override;
  // Reads from the asset's file, bounded by its size (no buffer of an unchecked length).
  void readFileAtURL(const NROFilesystemURL& url, int64_t start, int64_t end, ReadCompletion completion) const override;
  void getFileMetadataForURL(const NROFilesystemURL& url, ResultCompletion completion) const override;
  // The URL's path without a trailing "/": not a native path.
  std::optional<std::string> filesystemPathForURL(const NROFilesystemURL& url) const override;
  std::optional<NROFilesystemURL> URLforFilesystemPath(const std::string&) const override { return std::nullopt; }
};
