/*
 * Holds one signal handler on a GObject that it references only weakly. Construction connects the
 * handler, a move hands the handler id over, and disconnect or destruction removes it, but only
 * while the instance is still alive.
 */
#include "platform/gtk/signal_connection.h"

#include <utility>

NROGSignalConnection::NROGSignalConnection(gpointer instance, const char* signal, GCallback callback, gpointer data) {
  g_weak_ref_init(&instance_, instance);
  handler_ = g_signal_connect(instance, signal, callback, data);
}

// instance_ starts zeroed, so the first disconnect inside the move assignment finds nothing to
// disconnect.
NROGSignalConnection::NROGSignalConnection(NROGSignalConnection&& other) noexcept { *this = std::move(other); }

// This object's own connection is dropped first. The other's instance is then copied through a
// temporary strong reference, and its handler id is zeroed so that other.disconnect only clears
// its weak ref.
NROGSignalConnection& NROGSignalConnection::operator=(NROGSignalConnection&& other) noexcept {
  if (this == &other) return *this;
  disconnect();
  gpointer instance = g_weak_ref_get(&other.instance_);
  g_weak_ref_set(&instance_, instance);
  handler_ = std::exchange(other.handler_, 0);
  other.disconnect();
  if (instance) g_object_unref(instance);
  return *this;
}

void NROGSignalConnection::disconnect() {
  gpointer instance = g_weak_ref_get(&instance_);
  if (instance) {
    if (handler_) g_signal_handler_disconnect(instance, handler_);
    g_object_unref(instance);
  }
  handler_ = 0;
  g_weak_ref_set(&instance_, nullptr);
}
