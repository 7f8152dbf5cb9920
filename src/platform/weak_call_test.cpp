#include "platform/weak_call.h"

#include <gtest/gtest.h>

#include <string>

namespace {
struct Base {
  virtual ~Base() = default;
};
struct Observer : Base {
  void ping() { ++pings; }
  void note(const std::string& name) { names += name; }
  int pings = 0;
  std::string names;
};
}  // namespace

TEST(WeakCallTest, CallsTheMemberOnlyWhileTheObjectLives) {
  auto observer = std::make_shared<Observer>();
  std::weak_ptr<Base> asBase = observer;
  auto ping = NROWeakCall(std::weak_ptr<Observer>(observer), &Observer::ping);
  auto note = NROWeakCall(asBase, &Observer::note);
  ping();
  ping(std::string("ignored"));  // a member without parameters drops the caller's arguments
  note(std::string("a"));
  EXPECT_EQ(observer->pings, 2);
  EXPECT_EQ(observer->names, "a");
  // The callables must not keep the object alive.
  std::weak_ptr<Observer> watch = observer;
  observer.reset();
  EXPECT_TRUE(watch.expired());
  ping();
  note(std::string("b"));
}
