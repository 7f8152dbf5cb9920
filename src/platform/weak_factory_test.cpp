#include "platform/weak_factory.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

namespace {
struct Base {
  virtual ~Base() = default;
  int base = 7;
};
// Owned by nothing shared: the factory must not need a std::shared_ptr around its owner.
struct Owner : Base {
  void ping() { ++pings; }
  void note(const std::string& name) { names += name; }
  int pings = 0;
  std::string names;
  NROWeakFactory<Owner> weakFactory{this};
};
}  // namespace

TEST(WeakFactoryTest, PointersAndCallsReachTheOwnerOnlyWhileItLives) {
  auto owner = std::make_unique<Owner>();
  NROWeakPtr<Owner> weak = owner->weakFactory.weak();
  NROWeakPtr<Base> asBase = weak;
  auto ping = owner->weakFactory.bind(&Owner::ping);
  auto note = owner->weakFactory.bind(&Owner::note);
  EXPECT_EQ(weak.get(), owner.get());
  EXPECT_EQ(asBase->base, 7);
  ping();
  ping(std::string("dropped"));  // a member without parameters does not see the caller's arguments
  note(std::string("a"));
  EXPECT_EQ(owner->pings, 2);
  EXPECT_EQ(owner->names, "a");

  owner.reset();
  EXPECT_FALSE(weak);
  EXPECT_EQ(asBase.get(), nullptr);
  ping();  // reaches nothing; ASan would see a use after free
  note(std::string("b"));
  EXPECT_FALSE(NROWeakPtr<Owner>()) << "an empty pointer reads as null";
}

TEST(WeakFactoryTest, InvalidateCutsOffEarlierPointersOnly) {
  Owner owner;
  auto before = owner.weakFactory.weak();
  auto pingBefore = owner.weakFactory.bind(&Owner::ping);
  owner.weakFactory.invalidate();
  auto after = owner.weakFactory.weak();
  pingBefore();
  EXPECT_EQ(owner.pings, 0);
  EXPECT_FALSE(before);
  EXPECT_EQ(after.get(), &owner);
}

// A job carries the pointer through a worker and checks it only back on the main thread.
TEST(WeakFactoryTest, APointerMayTravelThroughAWorkerAndIsCheckedOnTheMainThread) {
  auto owner = std::make_unique<Owner>();
  std::optional<NROWeakPtr<Owner>> carried;
  NROWeakPtr<Owner> weak = owner->weakFactory.weak();
  std::thread([&, weak]() mutable { carried = std::move(weak); }).join();
  ASSERT_TRUE(carried);
  EXPECT_EQ(carried->get(), owner.get());
  owner.reset();
  EXPECT_FALSE(*carried);
  std::thread([&] { carried.reset(); }).join();  // dropped off the main thread
}

TEST(WeakFactoryDeathTest, ReadingOffTheMainThreadAborts) {
  Owner owner;
  auto weak = owner.weakFactory.weak();
  EXPECT_DEATH(std::thread([&] { (void)weak.get(); }).join(), "must be called on the main thread");
}
