// A pointer to an object that does not keep it alive and reads as null once the object has
// gone, handed out by the object's NROWeakFactory member (see weak_factory.h). Unlike a
// std::weak_ptr it needs no shared ownership of the object and no cast back from a base:
// it points at the owner's own class.
//
// Threads: made, read and dereferenced on the main thread only (get() asserts it), where
// the owner lives and dies; it may be copied, moved and dropped on any thread, so a job may
// carry one to a worker and back, checking it only once it is on the main thread again.
#pragma once

#include <memory>
#include <type_traits>

#include "platform/main_queue.h"

template <class T>
class NROWeakFactory;

template <class T>
class NROWeakPtr {
 public:
  NROWeakPtr() = default;
  // A weak pointer to a base of T reads as the same object.
  template <class U>
  requires std::is_convertible_v<U*, T*> NROWeakPtr(const NROWeakPtr<U>& other)
      : alive_(other.alive_), object_(other.object_) {}

  // The object while it lives, else null.
  T* get() const {
    NRO_ASSERT_MAIN_THREAD();
    return alive_ && *alive_ ? object_ : nullptr;
  }
  T* operator->() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }
  void reset() {
    alive_.reset();
    object_ = nullptr;
  }

 private:
  template <class U>
  friend class NROWeakPtr;
  friend class NROWeakFactory<T>;
  NROWeakPtr(std::shared_ptr<const bool> alive, T* object) : alive_(std::move(alive)), object_(object) {}

  std::shared_ptr<const bool> alive_;
  T* object_ = nullptr;
};
