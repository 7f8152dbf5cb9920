// The page runtime as the host serves it to a bundle that carries no copy of its own:
// nerovo.js, wk-plugin.js and the plug-in modules plugins/<name>.js, read once from the
// installed js/ folder and then answered from memory. Every way a page is loaded (the
// local content server, the "velyx" scheme, the older engine's file pages) asks here only
// after the bundle's own file of that name was not found, so a bundle's copy wins.
//
// Threads: a loaded set is immutable and may be read from any thread (the content server
// answers on its own thread). shared() and setShared() may be called from any thread.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class NROPageRuntimeFiles {
 public:
  // Reads nerovo.js, wk-plugin.js and plugins/*.js of the folder; files it cannot read are
  // simply absent (an empty set when the folder has none).
  static std::shared_ptr<const NROPageRuntimeFiles> load(const std::string& jsDirectory);

  // The installed runtime (js/ of NROInstallLocation::shareDirectory()), loaded on first
  // use; an empty set when nerovo has no installed files. Never null.
  static std::shared_ptr<const NROPageRuntimeFiles> shared();
  // Replaces what shared() answers (null: load the installed runtime again on next use).
  // For tests and tools that run outside an installed layout.
  static void setShared(std::shared_ptr<const NROPageRuntimeFiles> files);

  // The text of a runtime file by its path below the page's folder, with or without the
  // leading "/" ("/nerovo.js", "plugins/file.js"); null for any other path. The pointer
  // lives as long as this set.
  const std::string* find(std::string_view path) const;
  // Every file, by its path below the page's folder ("nerovo.js", "plugins/file.js").
  const std::map<std::string, std::string, std::less<>>& files() const { return files_; }
  bool empty() const { return files_.empty(); }

 private:
  std::map<std::string, std::string, std::less<>> files_;
};
