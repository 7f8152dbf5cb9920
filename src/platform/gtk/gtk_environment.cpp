/*
 * Initialises GTK for the process. A failed attempt leaves gInitialized false, so a later call
 * tries again.
 */
#include "platform/gtk/gtk_environment.h"

#include <gtk/gtk.h>

#include "platform/log.h"
#include "platform/main_queue.h"

namespace {
bool gInitialized = false;
}

bool NROGtkEnvironment::initialize() {
  if (gInitialized) return true;
  NROMainQueue::main();
  if (!gtk_init_check(nullptr, nullptr)) {
    // When DISPLAY is not set, it is logged as empty.
    NROLog("NROGtkEnvironment: cannot open a display (DISPLAY={})", g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "");
    return false;
  }
  gInitialized = true;
  return true;
}

bool NROGtkEnvironment::initialized() { return gInitialized; }
