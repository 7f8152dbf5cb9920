// RAII holders for plain GLib memory (no GObject type system needed): NROGCharPtr frees a
// g_malloc'ed string, NROGError owns the error a GLib call reports through its GError** slot.
#pragma once

#include <glib.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

struct NROGFreeDeleter {
  void operator()(void* memory) const { g_free(memory); }
};
// A string allocated by GLib, freed with g_free.
using NROGCharPtr = std::unique_ptr<char, NROGFreeDeleter>;

// The text of a GLib string that the caller must free, as a std::string ("" for null).
inline std::string NROTakeGString(char* text) {
  NROGCharPtr owned(text);
  return owned ? std::string(owned.get()) : std::string();
}

// Owns at most one GError. Pass out() to the call that may fail; the error is freed with the
// holder, so no early return leaks it.
class NROGError {
 public:
  NROGError() = default;
  // Takes over an error the caller created.
  explicit NROGError(GError* error) : error_(error) {}
  NROGError(const NROGError&) = delete;
  NROGError& operator=(const NROGError&) = delete;
  NROGError(NROGError&& other) noexcept : error_(std::exchange(other.error_, nullptr)) {}
  NROGError& operator=(NROGError&& other) noexcept {
    if (this != &other) {
      reset();
      error_ = std::exchange(other.error_, nullptr);
    }
    return *this;
  }
  ~NROGError() { reset(); }

  // The slot for a GLib call; an error held from an earlier call is freed first, as GLib
  // requires an empty slot.
  GError** out() {
    reset();
    return &error_;
  }
  void reset() { g_clear_error(&error_); }
  GError* get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }
  // The error's message, or the fallback when there is no error or it has no text.
  std::string message(std::string_view fallback) const {
    return error_ && error_->message ? std::string(error_->message) : std::string(fallback);
  }

 private:
  GError* error_ = nullptr;
};
