// md5chksum: the MD5 digest of a file the page names, as 32 lower-case hex digits. The
// file is a file system URL of the "File" service (mapped through its file system's root,
// never out of its reach) or a "file:" URL of a native path inside the app's container or
// bundle (platform/path_reach.h; elsewhere the file is missing).
//
// Threads: the action starts on the main thread, which finds the File plug-in; the
// digest runs on the command delegate's background queue, several at a time, each keeping
// the plug-in alive until it has answered.
//
// Failures: a file that cannot be digested (missing, a folder, unreadable, not a regular
// file, an argument that names no file, a read error part-way) answers ERROR with a text
// naming the URL and the reason: a digest of empty input or of a prefix would be a wrong
// answer the page cannot tell from a right one.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "bridge/plugin.h"

class NROFile;
class NROPathReach;

class md5chksum : public NROPlugin {
 public:
  void file(const NROInvokedUrlCommand& command);

  // The native path of the text: through the File plug-in when there is one and the text
  // names one of its file systems, else the decoded path of a "file:" URL, else nothing.
  static std::optional<std::string> getUrl(const std::shared_ptr<NROFile>& filePlugin, const std::string& text);
  // The hex digest of the file at the path, opened within the reach (a path outside it is
  // missing); or the reason it cannot be digested. Any thread.
  static bool digestFile(const NROPathReach& reach, const std::string& path, std::string* hexOrReason);

  NRO_PLUGIN_ACTIONS(md5chksum, {"file", &md5chksum::file})
};
