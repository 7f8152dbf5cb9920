// Binds a member function to an object held weakly, for observers and callbacks that must not
// keep their owner alive: the member runs while the object lives and the call does nothing
// once it is gone.
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

template <typename Member>
struct NROMemberClass;
template <typename Type, typename Class>
struct NROMemberClass<Type Class::*> {
  using type = Class;
};

// The returned callable takes any arguments and passes them to `member` when it accepts them
// (a notification, say), otherwise calls it without. `weak` may point at a base of the member's
// class (as weak_from_this() in a subclass does); the object must then be of that class.
template <typename Object, typename Member>
auto NROWeakCall(std::weak_ptr<Object> weak, Member member) {
  using Class = typename NROMemberClass<Member>::type;
  static_assert(std::is_base_of_v<Object, Class> || std::is_base_of_v<Class, Object>);
  return [weak = std::move(weak), member](auto&&... args) {
    auto object = weak.lock();
    if (!object) return;
    auto& target = static_cast<Class&>(*object);
    if constexpr (std::is_invocable_v<Member, Class&, decltype(args)...>) {
      std::invoke(member, target, std::forward<decltype(args)>(args)...);
    } else if constexpr (std::is_invocable_v<Member, Class&>) {
      std::invoke(member, target);
    }
  };
}
