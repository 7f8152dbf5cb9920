// The directory the engine serves (its basePath): which one to serve at launch (the
// bundle's "www" folder, or a downloaded snapshot of the web application that replaced
// it), the check that forgets the snapshot after an application update, and the logic of
// the three actions through which the page reads, switches and persists it.
//
// Persistent user defaults: "serverBasePath" (snapshot folder name, "" for the bundle),
// "lastBinaryVersionCode" and "lastBinaryVersionName" (the bundle versions of the last
// launch). Snapshots live in <Library>/NoCloud/velyx_built_snapshots/<name>.
//
// Main thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "bridge/invoked_url_command.h"
#include "bridge/plugin_result.h"
#include "bridge/preferences.h"

class NROServerBasePath {
 public:
  // Receives a newly chosen directory: the content server's setServerPath() in HTTP mode,
  // the asset handler's setAssetPath() in scheme mode.
  using ApplyPath = std::function<void(const std::string& path)>;

  // Reads "DisableDeploy" (false) from the settings.
  explicit NROServerBasePath(const NROPreferences& settings);

  // Chooses the directory to serve at launch, stores it as basePath() and returns it: the
  // bundle's "www" folder, or the persisted snapshot unless deploys are disabled or the
  // application was updated. A missing snapshot folder is not replaced by the bundle.
  std::string getStartPath();
  // Whether the bundle's versions differ from those of the last launch; when they do, the
  // new versions are stored and the persisted snapshot name is cleared.
  bool isNewBinary();
  bool isDeployDisabled() const { return deployDisabled_; }
  // <Library>/NoCloud/velyx_built_snapshots/<last path component of name>.
  static std::string snapshotPath(std::string_view name);

  const std::string& basePath() const { return basePath_; }
  void setBasePath(std::string path) { basePath_ = std::move(path); }

  // The "getServerBasePath" action's result: OK with basePath() as its message.
  NROPluginResultPtr getServerBasePath() const;
  // The "setServerBasePath" action without its reload: basePath() becomes argument 0 ("",
  // serving nothing, when it is missing or not a string) and is given to apply. The engine
  // then loads its origin and sends no result.
  void setServerBasePath(const NROInvokedUrlCommand& command, const ApplyPath& apply);
  // The "persistServerBasePath" action (no result): stores the last path component of
  // basePath() under "serverBasePath" and writes the defaults to disk.
  void persistServerBasePath() const;

 private:
  bool deployDisabled_;
  std::string basePath_;
};
