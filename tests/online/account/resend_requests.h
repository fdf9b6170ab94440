/*
 * Turns a re-send notification into a plain call: the payload carries a reply callback, and the
 * map it receives is returned once it has come.
 */
#pragma once
// The re-send requests as the photo operations post them, each waited for
// until its one reply has come.
#include <gtest/gtest.h>

#include <QVariantList>
#include <QVariantMap>

#include "platform/notifications/notification_center.h"

namespace orvanta::test {

template <class Fixture>
class ResendRequests : public Fixture {
 protected:
  QVariantMap check(const QVariantList& paths) {
    OrvantaAnswer answer = orvanta_make_answer();
    const QVariantMap r = request("OrvantaOnlineResendCheck", {{"paths", paths}, {"answer", orvanta_answer_variant(answer)}});
    EXPECT_TRUE(answer->value("heard").toBool());
    return r;
  }
  QVariantMap send(const QVariantList& requeue, const QVariantList& ingest) {
    return request("OrvantaOnlineResendSend", {{"requeue", requeue}, {"ingest", ingest}});
  }

 private:
  QVariantMap request(const char* name, QVariantMap payload) {
    // Shared with the callback, so a reply that comes after this function has returned still has a
    // list to write to.
    auto replies = std::make_shared<QList<QVariantMap>>();
    payload.insert("reply", orvanta_reply_variant([replies](const QVariantMap& r) { *replies << r; }));
    OrvantaNotificationCenter::defaultCenter().post(name, payload);
    // `this->` is needed because the base depends on a template parameter and its members are not
    // found otherwise.
    EXPECT_TRUE(this->waitUntil([&] { return !replies->isEmpty(); }));
    // Leaves time for a second reply, which the count below would catch.
    this->settle();
    EXPECT_EQ(replies->size(), 1) << "exactly one reply";
    return replies->isEmpty() ? QVariantMap() : replies->first();
  }
};

}  // namespace orvanta::test
