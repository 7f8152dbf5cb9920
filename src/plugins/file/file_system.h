// What every file system of the file plug-in offers (the local folders and the photo
// library), the entry record that describes a file or folder to the page, and the file
// error codes carried as the message of failed results.
//
// Threads: a file system is immutable after registration; its operations run on the
// caller's thread (the main thread, the plug-in's background queue or the scheme
// handler's) and may run concurrently. Completions run exactly once, on the calling
// thread before the operation returns unless the file system says otherwise.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/plugin_result.h"
#include "plugins/file/filesystem_url.h"

// The W3C File API's FileError codes.
enum NROFileError : int32_t {
  kNoError = 0,
  NOT_FOUND_ERR = 1,
  SECURITY_ERR = 2,
  ABORT_ERR = 3,
  NOT_READABLE_ERR = 4,
  ENCODING_ERR = 5,
  NO_MODIFICATION_ALLOWED_ERR = 6,
  INVALID_STATE_ERR = 7,
  SYNTAX_ERR = 8,
  INVALID_MODIFICATION_ERR = 9,
  QUOTA_EXCEEDED_ERR = 10,
  TYPE_MISMATCH_ERR = 11,
  PATH_EXISTS_ERR = 12,
};

// IO_ERROR with the code, the usual form of a failed file operation.
NROPluginResultPtr NROFileErrorResult(NROFileError code, NROResultStatus status = NROResultStatus::IO_ERROR);

class NROFileSystem {
 public:
  // Rewrites the native URL of entry records (the text of a URL in, the text out).
  using URLTransformer = std::function<std::string(const std::string&)>;
  // The bytes read (nothing on failure), their MIME type (if known) and the file error code.
  using ReadCompletion =
      std::function<void(std::optional<std::string> data, std::optional<std::string> mimeType, int32_t error)>;
  using ResultCompletion = std::function<void(NROPluginResultPtr result)>;

  // The most bytes one read answers: the answer travels to the page as one script, whose
  // text may take six characters a byte (a NUL escaped in JSON), and the engine refuses
  // a string of 2^31 characters. A longer range is refused before anything is allocated.
  static constexpr int64_t kMaxReadLength = int64_t{256} << 20;

  virtual ~NROFileSystem() = default;

  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  const URLTransformer& urlTransformer() const { return urlTransformer_; }
  void setUrlTransformer(URLTransformer t) { urlTransformer_ = std::move(t); }

  virtual nlohmann::json makeEntryForPath(const std::string& fullPath, bool isDirectory) const = 0;
  // The entry for what the URL names; nothing when it does not exist.
  virtual std::optional<nlohmann::json> makeEntryForLocalURL(const NROFilesystemURL& url) const = 0;
  virtual NROPluginResultPtr entryForLocalURI(const NROFilesystemURL& url) const = 0;
  virtual NROPluginResultPtr getFileForURL(const NROFilesystemURL& base, const std::string& requestedPath,
                                           const nlohmann::json& options) const = 0;
  virtual NROPluginResultPtr getParentForURL(const NROFilesystemURL& url) const = 0;
  virtual NROPluginResultPtr setMetadataForURL(const NROFilesystemURL& url, const nlohmann::json& metadata) const = 0;
  virtual NROPluginResultPtr removeFileAtURL(const NROFilesystemURL& url) const = 0;
  virtual NROPluginResultPtr recursiveRemoveFileAtURL(const NROFilesystemURL& url) const = 0;
  virtual NROPluginResultPtr readEntriesAtURL(const NROFilesystemURL& url) const = 0;
  virtual NROPluginResultPtr truncateFileAtURL(const NROFilesystemURL& url, uint64_t position) const = 0;
  virtual NROPluginResultPtr writeToFileAtURL(const NROFilesystemURL& url, std::string_view data,
                                              bool append) const = 0;
  // This file system is the destination; the completion gets the one answer.
  virtual void copyFileToURL(const NROFilesystemURL& destination, const std::string& newName,
                             const std::shared_ptr<NROFileSystem>& sourceFileSystem, const NROFilesystemURL& source,
                             bool copy, ResultCompletion completion) const = 0;
  // Bytes from start to end (exclusive; negative: to the end of the file); more than
  // kMaxReadLength of them answer NOT_READABLE_ERR.
  virtual void readFileAtURL(const NROFilesystemURL& url, int64_t start, int64_t end,
                             ReadCompletion completion) const = 0;
  virtual void getFileMetadataForURL(const NROFilesystemURL& url, ResultCompletion completion) const = 0;
  // The native path the URL maps onto; nothing when there is none.
  virtual std::optional<std::string> filesystemPathForURL(const NROFilesystemURL& url) const = 0;
  // The URL of a native path inside this file system; nothing when it is outside or the
  // file system does not offer the reverse lookup.
  virtual std::optional<NROFilesystemURL> URLforFilesystemPath(const std::string& path) const = 0;

 protected:
  // The native URL text through the transformer, when one is set.
  std::string transformed(const std::string& url) const { return urlTransformer_ ? urlTransformer_(url) : url; }
  // The record's keys but "nativeURL"; a directory's full path gets its trailing "/"
  // (in place, for the caller's native URL). Texts are made valid UTF-8.
  nlohmann::json entryRecord(std::string& fullPath, const std::string& entryName, bool isDirectory) const;

 private:
  std::string name_;
  URLTransformer urlTransformer_;
};
