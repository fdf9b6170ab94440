// The status card over the engine's states: holds, a silent service, later
// retries, transfers and their speed, and the countdown that re-draws it.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "online/account/core/card_text.h"

using orvanta::test::EngineFixture;

namespace {

// The controller posts its card as a map, which the fixture collects in statuses. A test sets
// engine and controller fields by hand, calls refresh() and reads the newest map through card().
class StatusCard : public EngineFixture {
 protected:
  OrvantaOnlineController& started() {
    auto& c = startEngine();
    // Only the test moves the state: no engine tick republishes it meanwhile.
    c._ingestTimer.stop();
    return c;
  }
  // An empty map before the first post, because last() must not be called on an empty list.
  QVariantMap card() { return statuses.isEmpty() ? QVariantMap() : statuses.last(); }
};

// The switch to minutes looks at the unrounded seconds: 89.0 still reads "89s", while 89.01 is
// over the limit and 89.01 / 60 rounds up to 2 min. In the same way 121 s gives 3 min. Zero and
// negative times read "1s", so a hold that is just ending does not show 0.
TEST(RetryInText, SecondsThenWholeMinutesRoundedUp) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "1s"}, {1.5, "2s"}, {44.2, "45s"}, {89.0, "89s"}, {89.01, "2 min"}, {120, "2 min"}, {121, "3 min"},
      {-5, "1s"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(orvanta::online::retry_in_text(seconds), text) << seconds;
}

TEST_F(StatusCard, RowsOverEngineStates) {
  auto& c = started();
  struct Case {
    const char* what;
    // Gets the engine's own time, since the holds are absolute times on the manual clock and not
    // durations.
    std::function<void(double now)> arrange;
    QString text, state, note;
    // -1 stands for no progress, as opposed to 0, which would be a transfer that has just begun.
    double progress = -1;
    bool countdown = false;
  };
  const std::vector<Case> cases = {
      {"network down",
       [&](double) {
         c._networkDown = true;
         c._queuedCount = 5;
       },
       "Waiting for network · 5", "warn",
       "Waiting for network. 5 photos are safe on this computer and will upload when the network is back."},
      {"network down before a hold",
       [&](double now) {
         c._networkDown = true;
         c._queuedCount = 1;
         // A hold of 30 s is running too, yet the network text wins and no countdown is started.
         engine->_busyUntilMain = now + 30;
       },
       "Waiting for network · 1", "warn",
       "Waiting for network. 1 photo is safe on this computer and will upload when the network is back."},
      {"network down, nothing queued", [&](double) { c._networkDown = true; }, "Up to date", "ok", ""},
      {"quota held",
       [&](double) {
         engine->_quotaHeld = true;
         // The count is added to the text only when something is queued; the next case shows the
         // bare "Storage full".
         c._queuedCount = 4;
       },
       "Storage full · 4", "warn", ""},
      {"quota held, nothing queued", [&](double) { engine->_quotaHeld = true; }, "Storage full", "warn", ""},
      {"rate-limit hold",
       [&](double now) {
         c._queuedCount = 3;
         engine->_busyUntilMain = now + 44.2;
       },
       "Busy · retrying in 45s", "warn", "Orvanta Media is busy, retrying in 45s. 3 photos waiting on this computer.",
       -1, true},
      {"silent service",
       [&](double now) {
         c._queuedCount = 1;
         // 100 s is above the 89 s limit, so it reads as minutes: 100 / 60 rounds up to 2.
         engine->_silentUntilMain = now + 100;
       },
       "No answer · retrying in 2 min", "warn",
       "Orvanta Media is not answering, retrying in 2 min. 1 photo waiting on this computer.", -1, true},
      {"later retry with its problem",
       [&](double now) {
         c._queuedCount = 2;
         engine->_nextTryAtMain = now + 10;
         // The card takes off the "Last error: " prefix and puts the rest after "Last problem: ".
         c._lastUploadNote = "Last error: timeout";
       },
       "Retrying in 10s · 2", "busy", "Retrying in 10s. Last problem: timeout", -1, true},
      {"later retry without a problem",
       [&](double now) {
         c._queuedCount = 2;
         engine->_nextTryAtMain = now + 10;
       },
       "Retrying in 10s · 2", "busy", "Retrying in 10s.", -1, true},
      {"retry soon",
       [&](double now) {
         c._queuedCount = 2;
         // A retry 1.5 s away is too near to announce, so the card shows the plain queue and the
         // timer stays off.
         engine->_nextTryAtMain = now + 1.5;
       },
       "2 queued", "busy", ""},
      {"retry while finalizes wait",
       [&](double now) {
         c._queuedCount = 2;
         engine->_nextTryAtMain = now + 10;
         // The same 10 s retry as above, but a waiting finalize keeps the countdown off the card.
         engine->_finalizeWaitingMain = 1;
       },
       "2 queued", "busy", ""},
      {"slow transfer",
       [&](double now) {
         c._queuedCount = 7;
         engine->_busyUntilMain = now + 30;  // a running transfer outranks the countdown
         c._activeUploads.insert("u1", QVariantMap());
         // Too slow to be shown: the text has no speed, unlike the 2048 B/s of the next case,
         // which reads "2 KB/s". Progress is 1 / 4 = 0.25.
         engine->_aggBps = 800;
         engine->_batchDone = 1;
         engine->_batchTotal = 4;
       },
       "Uploading… 7", "busy", "", 0.25},
      {"fast transfer",
       [&](double) {
         c._queuedCount = 7;
         c._activeUploads.insert("u1", QVariantMap());
         engine->_aggBps = 2048;
         // More done than planned: 5 / 4 would be 1.25, and the card caps it at 1.0.
         engine->_batchDone = 5;
         engine->_batchTotal = 4;
       },
       "7 left · 2 KB/s", "busy", "", 1.0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // The cases share one controller, so the fields they touch go back to rest first. Otherwise a
    // hold from one case would decide the text of the next.
    c._networkDown = c._offline = false;
    c._queuedCount = 0;
    c._activeUploads.clear();
    c._lastUploadNote.clear();
    engine->_quotaHeld = false;
    engine->_busyUntilMain = engine->_silentUntilMain = engine->_nextTryAtMain = 0;
    engine->_finalizeWaitingMain = 0;
    engine->_aggBps = 0;
    engine->_batchDone = engine->_batchTotal = 0;
    k.arrange(engine->now());
    c.refresh();
    EXPECT_EQ(card().value("text").toString(), k.text);
    EXPECT_EQ(card().value("state").toString(), k.state);
    EXPECT_EQ(card().value("note").toString(), k.note);
    EXPECT_DOUBLE_EQ(card().value("progress").toDouble(), k.progress);
    EXPECT_EQ(c._statusTimer.isActive(), k.countdown);
    // The map has the same 16 keys in each of these states.
    EXPECT_EQ(card().size(), 16);
  }
}

TEST_F(StatusCard, ACountdownMovesEverySecondAndStopsOnceItsHoldHasPassed) {
  auto& c = started();
  c._queuedCount = 3;
  // The remaining time is rounded up as the clock moves: 2.5 shows 3s, 1.5 shows 2s, 0.5 shows 1s.
  // After the third second the hold lies 0.5 s in the past, and the card falls back to the plain
  // queue.
  engine->_busyUntilMain = engine->now() + 2.5;
  c.refresh();
  EXPECT_EQ(card().value("text").toString(), "Busy · retrying in 3s");
  ASSERT_TRUE(c._statusTimer.isActive());
  clock.advance(1);
  EXPECT_EQ(card().value("text").toString(), "Busy · retrying in 2s");
  clock.advance(1);
  EXPECT_EQ(card().value("text").toString(), "Busy · retrying in 1s");
  clock.advance(1);
  EXPECT_EQ(card().value("text").toString(), "3 queued");
  EXPECT_FALSE(c._statusTimer.isActive());
  const auto posted = statuses.size();
  clock.advance(3);
  EXPECT_EQ(statuses.size(), posted) << "no re-drawing without a countdown";
}

}  // namespace
