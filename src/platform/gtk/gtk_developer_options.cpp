/*
 * Keeps the developer options in one process-wide value that starts all off and that set()
 * replaces as a whole.
 */
#include "platform/gtk/gtk_developer_options.h"

#include "platform/main_queue.h"

namespace {
NROGtkDeveloperOptions& options() {
  static NROGtkDeveloperOptions instance;
  return instance;
}
}  // namespace

const NROGtkDeveloperOptions& NROGtkDeveloperOptions::current() { return options(); }

void NROGtkDeveloperOptions::set(const NROGtkDeveloperOptions& value) {
  NRO_ASSERT_MAIN_THREAD();
  options() = value;
}
