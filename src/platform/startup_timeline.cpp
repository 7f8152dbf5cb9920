/*
 * Reads the environment flag once into a function-local static, then logs each phase with the
 * steady clock's microseconds since its epoch.
 */
#include "platform/startup_timeline.h"

#include <chrono>
#include <cstdlib>

#include "platform/log.h"

bool NROStartupTimelineEnabled() {
  static const bool enabled = std::getenv("NRO_STARTUP_TIMELINE") != nullptr;
  return enabled;
}

void NROStartupMark(std::string_view phase) {
  if (!NROStartupTimelineEnabled()) return;
  auto now = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch());
  NROLog("nerovo startup: {} at {} us", phase, now.count());
}
