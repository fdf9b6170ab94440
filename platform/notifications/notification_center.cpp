/*
 * Keeps a list of named observers and calls the matching ones in the order they were added. post()
 * moves itself to the main thread, takes a snapshot of the matching handlers and runs them one by
 * one, so handlers may add or remove observers while it runs. The helpers at the end carry an
 * answer map or a reply callback inside a notification's userInfo.
 */
#include "platform/notifications/notification_center.h"

#include <algorithm>

#include "platform/mainloop/main_queue.h"

OrvantaNotificationCenter& OrvantaNotificationCenter::defaultCenter() {
  static OrvantaNotificationCenter center;
  return center;
}

OrvantaNotificationCenter::Token OrvantaNotificationCenter::addObserver(const QString& name, const void* owner,
                                                                        Handler handler) {
  // Tokens count up from 1 and are not handed out again, so an old token cannot remove a newer
  // observer.
  Token t = next_++;
  // The handler is shared so that a post in progress keeps it alive even when it removes its own
  // entry.
  entries_.push_back({t, name, owner, std::make_shared<Handler>(std::move(handler))});
  return t;
}

void OrvantaNotificationCenter::removeObserver(Token token) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.token == token; }),
                 entries_.end());
}

// Owners are compared by address only and their lifetime is not tracked; handlers stay registered
// until they are removed.
void OrvantaNotificationCenter::removeObservers(const void* owner) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.owner == owner; }),
                 entries_.end());
}

void OrvantaNotificationCenter::post(const QString& name, const QVariantMap& userInfo, const void* object) {
  if (!orvanta::isMainThread()) {
    orvanta::mainSync([=, this] { post(name, userInfo, object); });
    return;
  }
  OrvantaNotification n{name, userInfo, object};
  // Snapshot: observers added during the post wait for the next one.
  std::vector<std::pair<Token, std::shared_ptr<Handler>>> targets;
  for (const auto& e : entries_)
    if (e.name.isEmpty() || e.name == name) targets.emplace_back(e.token, e.handler);
  for (auto& [token, handler] : targets) {
    // Checked against the live list, because an earlier handler in this post may have removed this
    // observer.
    bool stillThere = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.token == token; });
    if (stillThere) (*handler)(n);
  }
}

OrvantaAnswer orvanta_make_answer() { return std::make_shared<QVariantMap>(); }

// The variant holds the shared pointer, not a copy of the map, so what an observer fills in is
// seen by the poster.
QVariant orvanta_answer_variant(const OrvantaAnswer& answer) { return QVariant::fromValue(answer); }

// Gives null when the key is absent or holds another type, so the result must be tested before
// use.
OrvantaAnswer orvanta_answer_from(const QVariantMap& userInfo, const QString& key) {
  auto it = userInfo.find(key);
  if (it == userInfo.end() || !it->canConvert<OrvantaAnswer>()) return nullptr;
  return it->value<OrvantaAnswer>();
}

QVariant orvanta_reply_variant(OrvantaReply reply) { return QVariant::fromValue(std::move(reply)); }

// Gives an empty function in the same cases; calling that would throw, so test it first.
OrvantaReply orvanta_reply_from(const QVariantMap& userInfo, const QString& key) {
  auto it = userInfo.find(key);
  if (it == userInfo.end() || !it->canConvert<OrvantaReply>()) return {};
  return it->value<OrvantaReply>();
}
