// Carries C++ state through a GLib asynchronous call (the GAsyncReadyCallback + user data
// pair). GLib calls the ready callback exactly once, so the state is freed right after the
// finish function has run, whichever way it returns.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <utility>

struct NROAsyncReady {
  GAsyncReadyCallback callback;
  gpointer data;
};

// `finish(GObject* source, GAsyncResult* result)` runs on the thread whose main context
// started the call. Pass both fields of the answer to the starting call, e.g.
//   auto ready = NROAsyncCall([...](GObject* source, GAsyncResult* result) { ... });
//   webkit_..._async(..., nullptr, ready.callback, ready.data);
template <typename Finish>
NROAsyncReady NROAsyncCall(Finish finish) {
  GAsyncReadyCallback callback = [](GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Finish> owned(static_cast<Finish*>(data));
    (*owned)(source, result);
  };
  return {callback, new Finish(std::move(finish))};
}
