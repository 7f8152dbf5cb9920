/*
 * Chooses the directory to serve and holds it as basePath_. getStartPath() starts from the
 * bundle's "www" folder and switches to the stored snapshot folder only when deploys are enabled
 * and isNewBinary() reports no update. isNewBinary() stores the current versions and clears the
 * snapshot name. setServerBasePath() replaces basePath_ and hands it to apply;
 * persistServerBasePath() saves only its folder name, which snapshotPath() rebuilds at the next
 * launch.
 */
#include "engines/webkit/server_base_path.h"

#include "engines/webkit/served_path.h"
#include "platform/bundle.h"
#include "platform/container.h"
#include "platform/main_queue.h"
#include "platform/user_defaults.h"

NROServerBasePath::NROServerBasePath(const NROPreferences& settings)
    : deployDisabled_(settings.nerovoBoolSettingForKey("DisableDeploy", false)) {}

std::string NROServerBasePath::snapshotPath(std::string_view name) {
  // Only the name's last component is used, so "a/b" means folder "b".
  return NROContainer::current()->libraryPath() + "/NoCloud/velyx_built_snapshots/" +
         NROServedPath::lastPathComponent(name);
}

bool NROServerBasePath::isNewBinary() {
  NRO_ASSERT_MAIN_THREAD();
  auto bundle = NROBundle::main();
  // Without a main bundle both versions are "".
  std::string versionCode = bundle ? bundle->infoString("CFBundleVersion") : "";
  std::string versionName = bundle ? bundle->infoString("CFBundleShortVersionString") : "";
  auto defaults = NROUserDefaults::standard();
  // On a first launch nothing is stored yet, so the check fails and the launch counts as new.
  if (defaults->stringForKey("lastBinaryVersionCode") == versionCode &&
      defaults->stringForKey("lastBinaryVersionName") == versionName) {
    return false;
  }
  defaults->setObject("lastBinaryVersionCode", versionCode);
  defaults->setObject("lastBinaryVersionName", versionName);
  // Forgets the snapshot so that an updated application serves its own bundle.
  defaults->setObject("serverBasePath", "");
  defaults->synchronize();
  return true;
}

std::string NROServerBasePath::getStartPath() {
  NRO_ASSERT_MAIN_THREAD();
  auto bundle = NROBundle::main();
  // "" when there is no bundle or no "www" resource.
  std::string startPath = bundle ? bundle->pathForResource("www").value_or("") : "";
  auto stored = NROUserDefaults::standard()->stringForKey("serverBasePath");
  if (!isDeployDisabled()) {
    // Runs even without a stored name, so that the versions are always recorded.
    bool newBinary = isNewBinary();
    // With deploys disabled the version check never runs, so versions go unrecorded and the bundle
    // is served.
    if (stored && !stored->empty() && !newBinary) startPath = snapshotPath(*stored);
  }
  basePath_ = startPath;
  return startPath;
}

NROPluginResultPtr NROServerBasePath::getServerBasePath() const {
  return NROPluginResult::resultWithStatus(NROResultStatus::OK, basePath_);
}

void NROServerBasePath::setServerBasePath(const NROInvokedUrlCommand& command, const ApplyPath& apply) {
  NRO_ASSERT_MAIN_THREAD();
  auto argument = command.argumentAtIndex(0, nullptr, NROValueKind::String);
  // A missing or non-string argument gives "", which serves nothing.
  basePath_ = argument.is_string() ? argument.get<std::string>() : "";
  if (apply) apply(basePath_);
}

void NROServerBasePath::persistServerBasePath() const {
  NRO_ASSERT_MAIN_THREAD();
  auto defaults = NROUserDefaults::standard();
  // Stores only the folder name; snapshotPath() joins it back onto the snapshots folder.
  defaults->setObject("serverBasePath", NROServedPath::lastPathComponent(basePath_));
  defaults->synchronize();
}
