// The one start-up sequence of the host environment, shared by `nerovo run`, `nerovo
// bridge`, the end-to-end tests and the benchmarks: open the bundle, name the container,
// install the backend's web-view factory, alert presenter and application, and register
// every plug-in class. The caller installs the result with NROScopedHostEnvironment, whose
// end tears it down. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/host_environment.h"

class NROAlertPresenter;
class NROApplication;

// Which toolkit shows the web views. The GTK backend needs NROGtkEnvironment::initialize()
// to have succeeded first.
enum class NROHostBackend { Headless, Gtk };

struct NROHostEnvironmentOptions {
  std::string bundlePath;
  // The container's folder; nothing: the default folder of the bundle's identifier.
  std::optional<std::string> dataDirectory;
  NROHostBackend backend = NROHostBackend::Headless;
  // Replace the backend's own (null: the backend's; the headless backend has no presenter).
  std::shared_ptr<NROApplication> application;
  std::shared_ptr<NROAlertPresenter> alertPresenter;
};

// The environment, or null when the bundle path is not a bundle folder (error says so).
std::shared_ptr<NROHostEnvironment> NROMakeHostEnvironment(const NROHostEnvironmentOptions& options,
                                                           std::string* error = nullptr);
