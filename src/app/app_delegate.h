// The application's delegate: makes a MainViewController the host, then lets
// NROAppDelegate make the window. Main thread only.
#pragma once

#include <optional>
#include <string>

#include "host/app_delegate.h"

class AppDelegate : public NROAppDelegate {
 public:
  // With an engine class, the host uses that engine whatever config.xml names.
  explicit AppDelegate(std::optional<std::string> engineClass = std::nullopt) : engineClass_(std::move(engineClass)) {}

  bool didFinishLaunching(NROApplication& application) override;

 private:
  std::optional<std::string> engineClass_;
};
