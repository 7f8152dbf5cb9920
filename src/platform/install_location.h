// Where the running nerovo finds the files installed beside it: the page runtime (js/) and
// the templates of `nerovo create` (templates/). An installed nerovo is <prefix>/bin/nerovo
// and its files are <prefix>/share/nerovo, so the folder is found from the executable's own
// path and moving the prefix keeps it working. A nerovo in the build folder has no such
// neighbour; the build leaves a file "nerovo-share-dir" beside it that names the folder
// holding js/ and templates/ (the checkout), so nothing of the build is compiled in.
//
// Threads: any thread; the answer is computed once per process.
#pragma once

#include <optional>
#include <string>

class NROInstallLocation {
 public:
  // The folder holding js/ and templates/, or nothing when the executable has neither an
  // installed share folder nor the build's marker beside it.
  static const std::optional<std::string>& shareDirectory();

  // The same search from a given executable path (tests; shareDirectory() uses
  // /proc/self/exe).
  static std::optional<std::string> shareDirectoryForExecutable(const std::string& executable);

  // The folder of the module WebKit loads into each web process: <prefix>/lib/nerovo/
  // web-extensions beside an installed executable, else the folder a "nerovo-web-extensions-dir"
  // file beside the executable names (the build leaves one beside each program that makes
  // views). Only the executable's own folder is looked at, never the folders above it: a
  // module found there runs inside every page's process.
  static std::optional<std::string> webExtensionsDirectoryForExecutable(const std::string& executable);
};
