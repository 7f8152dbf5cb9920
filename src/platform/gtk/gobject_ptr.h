// GObjectPtr<T> owns one reference to a GObject (copying adds one, destruction drops one).
// Thread rules are those of the object held; the holder adds none. The plain GLib holders
// live in platform/glib_ptr.h and come with this header.
#pragma once

#include <glib-object.h>

#include "platform/glib_ptr.h"

#include <utility>

template <typename T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller owns. A floating reference (fresh GTK widgets) is sunk,
  // so the holder always owns a full one.
  static GObjectPtr adopt(T* object) {
    if (object && g_object_is_floating(object)) g_object_ref_sink(object);
    return GObjectPtr(object);
  }
  // Adds a reference of its own to an object owned elsewhere.
  static GObjectPtr retain(T* object) {
    if (object) g_object_ref_sink(object);
    return GObjectPtr(object);
  }

  GObjectPtr(const GObjectPtr& other) : object_(other.object_) {
    if (object_) g_object_ref(object_);
  }
  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GObjectPtr() { reset(); }

  void reset() {
    if (T* object = std::exchange(object_, nullptr)) g_object_unref(object);
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  explicit GObjectPtr(T* object) : object_(object) {}
  T* object_ = nullptr;
};
