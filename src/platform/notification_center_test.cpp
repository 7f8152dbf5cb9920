/*
 * Checks that delivery follows subscription order and the sender filter, that tokens remove
 * observers when reset, destroyed or moved (also mid-post), and that a token outliving its centre
 * resets harmlessly.
 */
#include "platform/notification_center.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(NotificationCenter, DeliversByNameAndSenderInOrderOfSubscription) {
  NRONotificationCenter center;
  std::vector<std::string> got;
  int a = 0, b = 0;
  auto t1 = center.addObserver(
      "N", [&](const NRONotification& n) { got.push_back("any:" + std::any_cast<std::string>(n.object)); });
  auto t2 = center.addObserver(
      "N", [&](const NRONotification&) { got.push_back("fromA"); }, &a);
  auto t3 = center.addObserver("Other", [&](const NRONotification&) { got.push_back("other"); });
  center.post("N", &a, std::string("1"));
  center.post("N", &b, std::string("2"));
  center.post("N", nullptr, std::string("3"));
  // From &a both N observers run ("any:1", "fromA"). From &b only the unfiltered one runs. From
  // nullptr, "fromA" is filtered out because null differs from &a. "Other" never matches.
  EXPECT_EQ(got, (std::vector<std::string>{"any:1", "fromA", "any:2", "any:3"}));
}

TEST(NotificationCenter, TokensRemoveTheirObserverAlsoDuringAPost) {
  NRONotificationCenter center;
  int first = 0, second = 0;
  // Declared before the first observer, so the handler's captured reference is valid when it runs.
  NROObserverToken t2;
  auto t1 = center.addObserver("N", [&](const NRONotification&) {
    ++first;
    t2.reset();  // removed before its turn in this very post
  });
  t2 = center.addObserver("N", [&](const NRONotification&) { ++second; });
  // Both observers are copied into the post's list. The first resets t2, setting the second's
  // removed flag, so the second is skipped.
  center.post("N");
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  {
    auto scoped = center.addObserver("N", [&](const NRONotification&) { ++second; });
    // Two, because t2's observer was already erased, leaving t1's and the scoped one.
    EXPECT_EQ(center.observerCount(), 2u);
  }
  EXPECT_EQ(center.observerCount(), 1u);
  // The observer moves with the token, and t1, now empty, removes nothing when it is destroyed.
  NROObserverToken moved = std::move(t1);
  center.post("N");
  EXPECT_EQ(first, 2);
  moved.reset();
  EXPECT_EQ(center.observerCount(), 0u);
}

TEST(NotificationCenter, ResettingATokenThatOutlivedItsCenterDoesNotCrash) {
  NROObserverToken token;
  {
    NRONotificationCenter center;
    token = center.addObserver("N", [](const NRONotification&) {});
  }
  // Both weak references fail to lock once the centre and its observers are gone, so the closure
  // does nothing.
  token.reset();
}
