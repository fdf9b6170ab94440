/*
 * Checks who receives a posted notification, on which thread, and how a receiver can answer the
 * sender. On the main thread post returns after the observers have run, so the tests read the
 * counters directly afterwards.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <thread>

#include "platform/notifications/notification_center.h"

TEST(Notifications, DeliverSynchronouslyToMatchingObservers) {
  OrvantaNotificationCenter c;
  int a = 0, all = 0;
  // Only its address matters, as the key under which both observers are removed together.
  int owner;
  c.addObserver("A", &owner, [&](const OrvantaNotification& n) {
    ++a;
    EXPECT_EQ(n.userInfo.value("path").toString(), "/x");
  });
  // An empty name matches every notification, so this one counts both A and B.
  c.addObserver("", &owner, [&](const OrvantaNotification&) { ++all; });
  c.post("A", {{"path", "/x"}});
  EXPECT_EQ(a, 1);
  c.post("B");
  EXPECT_EQ(a, 1);
  EXPECT_EQ(all, 2);
  c.removeObservers(&owner);
  c.post("A", {{"path", "/x"}});
  EXPECT_EQ(a, 1);
}

TEST(Notifications, ObserversAddedOrRemovedDuringAPost) {
  OrvantaNotificationCenter c;
  int late = 0, removed = 0;
  OrvantaNotificationCenter::Token second = 0;
  c.addObserver("N", nullptr, [&](const OrvantaNotification&) {
    // The first observer removes the second before its turn and adds a new one. The running post
    // must skip the removed one and leave the new one for later posts. second is captured by
    // reference because it is assigned only afterwards.
    c.removeObserver(second);
    c.addObserver("N", nullptr, [&](const OrvantaNotification&) { ++late; });
  });
  second = c.addObserver("N", nullptr, [&](const OrvantaNotification&) { ++removed; });
  c.post("N");
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(late, 0);
}

TEST(Notifications, AnswerAndReplyForms) {
  OrvantaNotificationCenter c;
  c.addObserver("Ask", nullptr, [](const OrvantaNotification& n) {
    if (auto answer = orvanta_answer_from(n.userInfo)) answer->insert("heard", true);
    if (auto reply = orvanta_reply_from(n.userInfo)) reply({{"ok", 1}});
  });
  // The answer is shared between sender and observer, so what the observer inserts can be read
  // here after the post.
  auto answer = orvanta_make_answer();
  QVariantMap got;
  c.post("Ask", {{"answer", orvanta_answer_variant(answer)},
                 {"reply", orvanta_reply_variant([&](const QVariantMap& m) { got = m; })}});
  EXPECT_TRUE(answer->value("heard").toBool());
  EXPECT_EQ(got.value("ok").toInt(), 1);
  EXPECT_EQ(orvanta_answer_from({}), nullptr);
  // A value of the wrong type gives an empty reply, just as a missing answer gives null, so
  // observers can test before using either.
  EXPECT_FALSE(orvanta_reply_from({{"reply", 3}}));
}

TEST(Notifications, PostFromAnotherThreadIsDeliveredOnTheMainThread) {
  OrvantaNotificationCenter c;
  std::thread::id seenOn;
  c.addObserver("N", nullptr, [&](const OrvantaNotification&) { seenOn = std::this_thread::get_id(); });
  std::atomic<bool> done{false};
  std::thread t([&] {
    // Posted off the main thread, so the main thread has to process events below for the observer
    // to run there.
    c.post("N");
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  t.join();
  EXPECT_EQ(seenOn, std::this_thread::get_id());
}
