/*
 * Builds the service table the page runtime is told about and the script that delivers it. For
 * each configured service, the actions of its class are read from a live plug-in, or from a fresh
 * instance made only for that purpose. A class with no registration is reported as missing.
 */
#include "host/services_announcement.h"

#include "bridge/plugin_registry.h"

// Entries are cached by class, so services sharing a class get equal entries and at most one
// instance is made per class. Example: {a: X, b: X} with X unregistered gives {a: {missingClass:
// X}, b: {missingClass: X}}.
nlohmann::json NROAnnouncedServices(const std::map<std::string, std::string>& services,
                                    const std::map<std::string, std::shared_ptr<NROPlugin>>& livePlugins) {
  auto& registry = NROPluginRegistry::shared();
  nlohmann::json announced = nlohmann::json::object();
  std::map<std::string, nlohmann::json> byClass;
  for (const auto& [service, className] : services) {
    auto known = byClass.find(className);
    if (known == byClass.end()) {
      nlohmann::json entry;
      std::shared_ptr<NROPlugin> plugin;
      // A live plug-in that is null falls through to a new instance.
      if (auto live = livePlugins.find(className); live != livePlugins.end()) plugin = live->second;
      if (!plugin) plugin = registry.make(className);
      if (plugin) {
        entry["actions"] = plugin->actionTable().names();
      } else {
        entry["missingClass"] = className;
      }
      known = byClass.emplace(className, std::move(entry)).first;
    }
    // Each service receives its own copy of the class entry.
    announced[service] = known->second;
  }
  return announced;
}

std::string NROServicesAnnouncementScript(const nlohmann::json& services) {
  // Written as JSON text, which is a JavaScript expression; the replacement handler keeps
  // any text that is not valid UTF-8 from failing the whole announcement.
  return "window.__nerovoServices = Object.assign(window.__nerovoServices || {}, " +
         services.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
}
