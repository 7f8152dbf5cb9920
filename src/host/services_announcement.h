// What the page runtime learns at document start about the services the host has. The
// command queue answers nothing for a service or action that does not exist, so a promise
// on one would never settle; told what exists, the runtime rejects such a call at once and
// names what is missing. Main thread only (it may make plug-in instances).
#pragma once

#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/plugin.h"

// The configured services (service name lower-cased, as the host looks it up, to class name)
// with their actions: {"service": {"actions": ["a", ...]}}, or {"service": {"missingClass":
// "Class"}} when no class of that name is registered. A live plug-in's own table is read;
// for any other class a new instance is made only to read its table (not initialised, and
// dropped at once).
nlohmann::json NROAnnouncedServices(const std::map<std::string, std::string>& services,
                                    const std::map<std::string, std::shared_ptr<NROPlugin>>& livePlugins);

// The script that hands the services to the page runtime as window.__nerovoServices, adding
// to what an earlier announcement in the same page gave.
std::string NROServicesAnnouncementScript(const nlohmann::json& services);
