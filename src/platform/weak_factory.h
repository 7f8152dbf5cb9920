// Hands out weak pointers to its owner and invalidates them all when the owner is
// destroyed, for callbacks, observers and timers that must not keep their owner alive nor
// run on a dead one:
//
//   class Owner {
//     ...
//     NROWeakFactory<Owner> weakFactory_{this};  // the last member: invalidated first
//   };
//   timer = NROMainTimers::after(delay, weakFactory_.bind(&Owner::fire));
//
// Threads: the owner is made and destroyed on the main thread, where its weak pointers are
// handed out and checked; a callback made here may be carried through another thread but
// must run on the main thread. An object that a background job must keep alive, or reach
// from a worker, is shared through a std::shared_ptr instead; the factory cannot help there.
// Nothing here fails.
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/weak_ptr.h"

template <class T>
class NROWeakFactory {
 public:
  explicit NROWeakFactory(T* owner) : owner_(owner) {}
  ~NROWeakFactory() { invalidate(); }
  NROWeakFactory(const NROWeakFactory&) = delete;
  NROWeakFactory& operator=(const NROWeakFactory&) = delete;

  // A pointer to the owner that reads as null once the owner's destructor has begun
  // (the factory is its last member) or invalidate() has run.
  NROWeakPtr<T> weak() const {
    NRO_ASSERT_MAIN_THREAD();
    if (!alive_) alive_ = std::make_shared<bool>(true);
    return NROWeakPtr<T>(alive_, owner_);
  }

  // A callable that runs the owner's member while the owner lives and does nothing after.
  // It takes any arguments and passes them on when the member accepts them (a
  // notification, say), otherwise calls the member without.
  template <class Member>
  auto bind(Member member) const {
    // Which form is decided here, from the member alone: inside the callable, a branch that
    // does not depend on its arguments would be checked for every member.
    if constexpr (std::is_invocable_v<Member, T&>) {
      return [weak = weak(), member](auto&&...) -> void {
        if (T* owner = weak.get()) std::invoke(member, *owner);
      };
    } else {
      return [weak = weak(), member](auto&&... args) -> void {
        if (T* owner = weak.get()) std::invoke(member, *owner, std::forward<decltype(args)>(args)...);
      };
    }
  }

  // Every pointer handed out so far reads as null from now on; later ones work again.
  void invalidate() {
    if (alive_) *alive_ = false;
    alive_.reset();
  }

 private:
  T* owner_;
  // Written only on the main thread, like every read of it through a weak pointer.
  mutable std::shared_ptr<bool> alive_;
};
