// One GObject signal connection, disconnected when the holder goes away. It watches the
// instance weakly, so an instance finalised first is simply no longer disconnected. Main
// thread, like the objects whose signals it holds.
#pragma once

#include <glib-object.h>

class NROGSignalConnection {
 public:
  NROGSignalConnection() = default;
  // Connects the callback; data must outlive the connection (usually the owner is the data).
  NROGSignalConnection(gpointer instance, const char* signal, GCallback callback, gpointer data);
  NROGSignalConnection(NROGSignalConnection&& other) noexcept;
  NROGSignalConnection& operator=(NROGSignalConnection&& other) noexcept;
  NROGSignalConnection(const NROGSignalConnection&) = delete;
  NROGSignalConnection& operator=(const NROGSignalConnection&) = delete;
  ~NROGSignalConnection() { disconnect(); }

  void disconnect();
  bool connected() const { return handler_ != 0; }

 private:
  GWeakRef instance_{};
  gulong handler_ = 0;
};
