// The watchdog, lease renewal, the network path, sleep and wake and the hold
// on idle sleep, against the Orvanta Media double on a manual clock.
#include <gtest/gtest.h>

#include <unistd.h>

#include "engine_fixture.h"
#include "media_double.h"
#include "online/db/db.h"

using orvanta::online::FailureCategory;
using orvanta::test::EngineFixture;
using orvanta::test::MediaFault;

namespace {

// Counts matches that do not overlap, going on after the end of each one. `what` must not be
// empty, or the search would never move forward.
size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Puts made-up or real transfers into the engine and looks at its slots, tickets and limit. Those
// are read and changed inside onQueue, which has finished by the time it returns, so the helpers
// can hand back locals captured by reference.
class Watchdog : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // Engine times of 0 mean "none": start the clock well past it.
    clock.advance(1000);
    // bigPhoto dates its files from this wall clock, so it is set to the real time and does not
    // stay at whatever the fixture began with.
    clock.setWallNow(double(std::time(nullptr)));
  }
  // A transfer as the engine keeps it: a slot and its ticket (none when
  // `withTicket` is false), with times counted back from now.
  struct Transfer {
    // Phase 0 is getting the storage target, 1 is sending the bytes and 2 is finishing. The
    // default is a 2 MiB transfer that is sending and has sent nothing yet.
    int phase = 1;
    int64_t total = 2 << 20, sent = 0;
    double silentFor = 0;    // since its last progress
    double finishedAgo = 0;  // 0: not finished
    bool withTicket = true;
  };
  // The slot is taken first, so that leaving early gives a slot without a ticket, which the
  // watchdog treats as a transfer that is over. The ticket is filled in completely before it goes
  // into the map.
  void holdSlot(const std::string& uuid, const Transfer& t) {
    onQueue([&] {
      engine->takeSlot(uuid);
      if (!t.withTicket) return;
      auto ticket = std::make_shared<OrvantaTransferTicket>(uuid, engine->now() - t.silentFor);
      ticket->phase = t.phase;
      ticket->total = t.total;
      ticket->sent = t.sent;
      if (t.finishedAgo > 0) ticket->finishedAt = engine->now() - t.finishedAgo;
      // The ticket map has a lock of its own besides the queue, so being on the queue is not
      // enough to change it.
      std::lock_guard<std::mutex> l(engine->_ticketsLock);
      engine->_tickets[uuid] = ticket;
    });
  }
  bool holds(const std::string& uuid) {
    bool yes = false;
    onQueue([&] { yes = engine->_slotHolders.count(uuid) > 0; });
    return yes;
  }
  bool abandoned(const std::string& uuid) {
    bool yes = false;
    onQueue([&] { yes = engine->_abandonedUploads.count(uuid) > 0; });
    return yes;
  }
  int limit() {
    int n = 0;
    onQueue([&] { n = engine->_gov.limit; });
    return n;
  }
  // The reason shows up in the log as "watchdog(reason)". The engine is drained before returning,
  // so callers can check slots, rows and the log straight away.
  void runWatchdog(const QString& reason) {
    controller->watchdogUploads(reason);
    drainEngine();
  }
  // The database's time `seconds` from now, as it writes lease ends.
  std::string dbNow(int64_t seconds) {
    // Leases and retry times are compared as text, so the expected value comes from the database
    // itself and has the same format.
    return onEngine([&](orvanta::online::Db& db) { return db.now(seconds); });
  }
  // A photo bigger than loopback's socket buffers hold (sparse).
  std::string bigPhoto(const std::string& relative, off_t size) {
    const std::string path = photo(relative, "");
    // Growing an empty file this way leaves a hole that reads as zero bytes, so a large photo
    // costs hardly any disk and its checksum is easy to work out. It must come before the utime
    // call, because changing the length also renews the modification time.
    EXPECT_EQ(::truncate(path.c_str(), size), 0);
    const double when = clock.wallNow() - 10;
    struct utimbuf t {
      static_cast<time_t>(when), static_cast<time_t>(when)
    };
    ::utime(path.c_str(), &t);
    return path;
  }
  // The returned reference keeps the ticket alive after the engine has removed it, so a test can
  // still see that a transfer was cancelled.
  OrvantaTicketRef ticketOf(const std::string& uuid) {
    OrvantaTicketRef t;
    onQueue([&] { t = engine->ticketFor(uuid); });
    return t;
  }
  // Only the next `count` PUTs to storage are affected. With the default of one, the retry of the
  // same photo is read normally.
  void stopReadingPuts(int count = 1) {
    MediaFault f;
    f.method = "PUT";
    f.path = "/storage/*";
    f.stop_reading = true;
    f.count = count;
    media.scriptFault(f);
  }
  // Waits until the transfer of `uuid` is sending and its bytes no longer
  // move (the double stopped reading and the socket buffers are full).
  OrvantaTicketRef silentTransfer(const std::string& uuid) {
    OrvantaTicketRef t;
    // The condition also assigns t, so after the wait it holds the last ticket seen. It may be
    // null when the wait ran out, and callers have to check for that.
    EXPECT_TRUE(waitUntil([&] { return (t = ticketOf(uuid)) && t->phase.load() == 1 && t->sent.load() > 0; }))
        << queueDump();
    if (!t) return t;
    // Starting at -1 makes the loop run at least once. It ends when 300 ms of real time pass
    // without one more byte being sent.
    for (int64_t before = -1; before != t->sent.load();) {
      before = t->sent.load();
      pumpFor(300);
    }
    return t;
  }
};

TEST_F(Watchdog, AllowancesByPhaseAndSizeTable) {
  startEngine();
  const int64_t mib2 = 2 << 20, mib50 = int64_t(50) << 20;
  struct Case {
    const char* what;
    Watchdog::Transfer transfer;
    bool stalled, released, halves;
  };
  // While bytes are still being sent, 90 s of silence is a stall. Once all are sent, the wait for
  // the answer is longer and grows with size, though far from in proportion: between 217 and 219 s
  // for 2 MiB, between 345 and 347 s for 50 MiB. Phases 0 and 2 are never stalled here. A stall
  // cancels the upload; a release only frees the slot of a finished or ticketless transfer, and
  // only a stall in the middle of sending halves the limit.
  const Case cases[] = {
      {"2 MiB sending, silent 89 s", {1, mib2, 1000, 89}, false, false, false},
      {"2 MiB sending, silent 91 s", {1, mib2, 1000, 91}, true, false, true},
      {"2 MiB sent, silent 217 s", {1, mib2, mib2, 217}, false, false, false},
      {"2 MiB sent, silent 219 s", {1, mib2, mib2, 219}, true, false, false},
      {"50 MiB sent, silent 345 s", {1, mib50, mib50, 345}, false, false, false},
      {"50 MiB sent, silent 347 s", {1, mib50, mib50, 347}, true, false, false},
      {"getting its target for hours", {0, mib2, 0, 10000}, false, false, false},
      {"finishing for hours", {2, mib2, mib2, 10000}, false, false, false},
      {"finished 30 s ago", {2, mib2, mib2, 100, 30}, false, false, false},
      {"finished 61 s ago", {2, mib2, mib2, 100, 61}, false, true, false},
      {"no ticket", {1, mib2, 0, 0, 0, false}, false, true, false},
  };
  int n = 0;
  for (const Case& k : cases) {
    const std::string uuid = "u-" + std::to_string(++n);
    // An earlier stall may have halved the limit, so each case starts again from the maximum of
    // 10, and 5 afterwards means that this very case halved it.
    onQueue([&] { engine->_gov.limit = engine->_gov.max; });
    holdSlot(uuid, k.transfer);
    runWatchdog("verify");
    const std::string log = fieldLog();
    EXPECT_EQ(abandoned(uuid), k.stalled) << k.what;
    EXPECT_EQ(holds(uuid), !k.stalled && !k.released) << k.what;
    EXPECT_EQ(ticketOf(uuid) == nullptr, k.stalled || k.released) << k.what;
    EXPECT_EQ(limit(), k.halves ? 5 : 10) << k.what;
    // The log holds the lines of all earlier cases too, so the search includes the uuid, which is
    // new for each case.
    EXPECT_EQ(log.find("watchdog(verify): upload " + uuid + " made no progress for 90s — cancelled, will retry") !=
                  std::string::npos,
              k.stalled)
        << k.what;
    // Clean up for the next case.
    onQueue([&] {
      engine->giveBackSlot(uuid);
      engine->removeTicket(uuid);
    });
  }
  const std::string log = fieldLog();
  // The two releases are the transfer finished 61 s ago and the one without a ticket. The single
  // halving is the 91 s case; the two stalls after the last byte leave the limit alone.
  EXPECT_EQ(occurrences(log, "watchdog(verify): 1 slot held by transfers that are over — released"), 2u);
  EXPECT_EQ(occurrences(log, "uploads: 5 at once now (a transfer stalled)"), 1u);
}

TEST_F(Watchdog, TheInFlightLineAndAStuckEnginePass) {
  auto& c = startEngine();
  const std::string line = "watchdog(tick): inFlight=";
  runWatchdog("tick");
  // A tick with nothing in hand stays silent so the log does not fill up, while a resume writes
  // its line even when every count is zero.
  EXPECT_EQ(fieldLog().find(line), std::string::npos) << "a quiet tick writes nothing";
  runWatchdog("resume");
  EXPECT_NE(fieldLog().find("watchdog(resume): inFlight=0 (limit 10) active=0 queued=0 paused=0 syncOn=1 signedIn=1 "
                            "busy=0 threads=0"),
            std::string::npos);
  // An engine pass busy for three minutes is let go (and not cancelled).
  c._engineBusy = true;
  // Only the start time is set back, so the age of the pass is exact: 170 s is kept and 181 s is
  // over the limit of 180.
  engine->_engineBusySince = engine->now() - 170;
  runWatchdog("tick");
  EXPECT_TRUE(c._engineBusy) << "170 s is not yet stuck";
  engine->_engineBusySince = engine->now() - 181;
  runWatchdog("tick");
  EXPECT_FALSE(c._engineBusy);
  EXPECT_EQ(engine->_engineBusySince, 0);
  const std::string log = fieldLog();
  EXPECT_NE(log.find("watchdog(tick): engine busy for 181s (in: idle) — clearing"), std::string::npos);
  // Clearing a stuck pass makes even a tick write its summary. The line comes after the clearing,
  // so it already says busy=0.
  EXPECT_NE(log.find("watchdog(tick): inFlight=0 (limit 10) active=0 queued=0 paused=0 syncOn=1 signedIn=1 busy=0"),
            std::string::npos);
}

TEST_F(Watchdog, AnUploadThatAlreadyReportedIsLeftAlone) {
  startEngine();
  bool abandonedIt = true;
  // This uuid has no slot and no ticket, as after a transfer that reported just before the
  // watchdog came to it. It must not be marked abandoned: the mark is taken away by a late result,
  // and none would follow.
  onQueue([&] { abandonedIt = engine->abandonStalledUpload("u-gone", "tick"); });
  EXPECT_FALSE(abandonedIt);
  EXPECT_FALSE(abandoned("u-gone"));
  EXPECT_NE(fieldLog().find("watchdog(tick): upload u-gone had already reported — left alone"), std::string::npos);
}

TEST_F(Watchdog, APutTheServiceStopsReadingIsAbandonedAtNinetySecondsAndUploadsOnItsRetry) {
  // At 48 MiB the photo cannot fit into the socket buffers, so the transfer stays in the middle of
  // sending and falls under the 90 s rule, not the longer wait for an answer.
  const std::string big = bigPhoto("Anna/big.jpg", 48 << 20);
  stopReadingPuts();
  auto& c = startEngine();
  tick();
  const std::string uuid = row(big).uuid;
  ASSERT_FALSE(uuid.empty()) << queueDump();
  const OrvantaTicketRef stuck = silentTransfer(uuid);
  ASSERT_TRUE(stuck);
  ASSERT_LT(stuck->sent.load(), stuck->total.load());
  const std::string claimed = lease(uuid);
  EXPECT_EQ(claimed, dbNow(180)) << "claimed for three minutes";
  EXPECT_FALSE(c._activeUploads.isEmpty());

  // Its lease is renewed to five minutes within 30 s, then every 30 s.
  int ticks = 0;
  // Six ticks are the limit so that a lease that is never renewed fails the check below and does
  // not loop forever.
  while (lease(uuid) == claimed && ticks < 6) {
    tick();
    ++ticks;
  }
  EXPECT_LE(ticks, 5);
  EXPECT_EQ(lease(uuid), dbNow(300));
  const std::string renewed = lease(uuid);
  // Five ticks make up the 30 s between renewals, so four must leave the lease unchanged and the
  // fifth must move it.
  for (int i = 0; i < 4; ++i) tick();
  EXPECT_EQ(lease(uuid), renewed) << "not again within 30 s";
  tick();
  EXPECT_EQ(lease(uuid), dbNow(300));
  EXPECT_NE(lease(uuid), renewed);
  // Counted from its last progress, which the manual clock stamped.
  const double silentSince = stuck->lastProgressAt.load();
  while (clock.now() - silentSince + 6 <= 90) tick();
  EXPECT_TRUE(holds(uuid)) << "silent for " << clock.now() - silentSince << " s";
  EXPECT_EQ(row(big).state, "uploading");
  clock.advance(90.5 - (clock.now() - silentSince));
  runWatchdog("tick");
  EXPECT_FALSE(holds(uuid));
  EXPECT_TRUE(stuck->cancelled.load());
  const auto failed = row(big);
  EXPECT_EQ(failed.state, "failed");
  EXPECT_EQ(failed.code, "stall");
  EXPECT_EQ(failed.message, "no progress, cancelled by the watchdog and retried");
  // A stalled upload is tried again after three seconds, which is why the clock moves by 3 before
  // the retry below.
  EXPECT_EQ(failed.next, dbNow(3));
  std::string log = fieldLog();
  EXPECT_NE(log.find("watchdog(tick): upload " + uuid + " made no progress for 90s — cancelled, will retry"),
            std::string::npos);
  EXPECT_NE(log.find("uploads: 5 at once now (a transfer stalled)"), std::string::npos);
  // The slot is free at once, but the list of active uploads still has its entry when this line is
  // written, hence active=1 and the wait that follows.
  EXPECT_NE(log.find("watchdog(tick): inFlight=0 (limit 5) active=1"), std::string::npos);
  EXPECT_TRUE(waitUntil([&] { return c._activeUploads.isEmpty(); }));
  // The cancelled transfer gives up; its late result changes nothing.
  ASSERT_TRUE(waitUntil([&] { return engine->_transferThreads.load() == 0; }));
  drainEngine();
  log = fieldLog();
  EXPECT_NE(log.find("late result for abandoned upload " + uuid + " ignored"), std::string::npos);
  EXPECT_FALSE(abandoned(uuid));
  EXPECT_EQ(row(big).state, "failed");

  // Its retry goes up whole.
  clock.advance(3);
  ASSERT_TRUE(uploadAll()) << queueDump();
  // One PUT is the abandoned one and the other its retry; more would mean the photo was sent again
  // without need.
  EXPECT_EQ(count("PUT", "/storage/*"), 2);
  const auto galleries = media.galleries();
  ASSERT_EQ(galleries.size(), 1u);
  ASSERT_EQ(galleries[0].images.size(), 1u);
  // The file was only stretched, never written to, so its content is 48 MiB of zero bytes.
  EXPECT_EQ(galleries[0].images[0].sha256, orvanta::test::sha256_hex(std::string(48 << 20, '\0')));
}

TEST_F(Watchdog, WhileTheNetworkIsDownNothingIsClaimedAndItsReturnResumes) {
  const std::string a = photo("Anna/a.jpg");
  auto& c = startEngine();
  ASSERT_TRUE(networkPath && networkPath->started());
  networkPath->report(true);  // the state at start: nothing happens
  EXPECT_FALSE(c._networkDown);
  networkPath->report(false);
  // The same state is reported twice on purpose, here and when the network returns. Only a change
  // may act, so the log must show one line for each.
  networkPath->report(false);
  EXPECT_TRUE(c._networkDown);
  EXPECT_EQ(c._networkDownFlag.load(), 1);
  tick();
  tick();
  // The photo is recorded but stays local_saved, so no lease runs and no failure is counted while
  // the network is away.
  EXPECT_EQ(row(a).state, "local_saved") << "nothing is claimed";
  EXPECT_EQ(count("POST", "/api/v1/albums/7/galleries"), 0);
  EXPECT_EQ(count("POST", "/api/v1/galleries/*"), 0);
  c.refresh();
  settle();
  EXPECT_EQ(cardText(), "Waiting for network · 1");
  EXPECT_EQ(statuses.last().value("note").toString(),
            "Waiting for network. 1 photo is safe on this computer and will upload when the network is back.");
  // Lost and back within a second: one line each.
  networkPath->report(true);
  networkPath->report(true);
  EXPECT_FALSE(c._networkDown);
  EXPECT_EQ(c._networkDownFlag.load(), 0);
  drainEngine();
  // The photo never failed, so the resume finds no retry time to bring forward and counts 0. It
  // still goes up, because the resume also starts the pump.
  const std::string log = fieldLog();
  EXPECT_EQ(occurrences(log, "[Orvanta][SYNC] network lost — uploads wait for it (0 queued)"), 1u) << log;
  EXPECT_EQ(occurrences(log, "[Orvanta][SYNC] network back: 0 photos waiting on the network go again now; 0 dead "
                             "transfers restarted"),
            1u)
      << log;
  ASSERT_TRUE(waitUntil([&] { return row(a).state == "complete"; })) << "the resume kicks the pump";
  tick();
  EXPECT_EQ(cardText(), "Up to date");
}

TEST_F(Watchdog, ResumingMakesNetworkFailuresDueAtOnceAndNothingElse) {
  const std::vector<std::pair<std::string, bool>> codes = {
      {"net", true},      {"offline", true}, {"timeout", true}, {"dns", true},     {"tls", true},
      {"stall", true},    {"deadline", true}, {"s3", true},     {"store", true},   {"expired", true},
      {"quota", false},   {"429", false},    {"missing", false}, {"presign", false}, {"no_gallery", false},
  };
  for (size_t i = 0; i < codes.size(); ++i) photo("Anna/p" + std::to_string(i) + ".jpg");
  // With uploads paused, the tick records the photos without sending them. The pause also keeps
  // the resumed photos from being claimed before their retry times are checked.
  prefs().setBool("OrvantaMediaUploadsPaused", true);
  auto& c = startEngine();
  tick();
  c._offline = true;
  for (size_t i = 0; i < codes.size(); ++i) {
    const std::string uuid = row(target + "/Anna/p" + std::to_string(i) + ".jpg").uuid;
    ASSERT_FALSE(uuid.empty()) << queueDump();
    onEngine([&](orvanta::online::Db& db) {
      // Every row gets the same category and a distant retry time, so the code alone decides
      // whether the resume brings it forward.
      return db.fail_upload("prod", uuid, FailureCategory::Interrupted, codes[i].first, "x", 600000);
    });
  }
  onQueue([&] {
    // These waits hold back the whole engine and not one photo: a silent server, the next finalize
    // and a gallery that failed earlier. If they stayed, photos due now would still sit until they
    // ran out.
    engine->_serverSilentUntil = engine->now() + 15;
    engine->_finalizeRetryAt = engine->now() + 30;
    engine->_galleryMiss["k"] = {engine->now(), 500};
  });
  c.resumeUploadsNow("woke from sleep");
  drainEngine();
  EXPECT_FALSE(c._offline);
  // An empty retry time means due at once. The ten codes marked true are the ten photos counted in
  // the log line below; quota, 429 and the others keep their wait because a network that is back
  // does not cure them.
  for (size_t i = 0; i < codes.size(); ++i)
    EXPECT_EQ(row(target + "/Anna/p" + std::to_string(i) + ".jpg").next.empty(), codes[i].second) << codes[i].first;
  EXPECT_NE(fieldLog().find("[Orvanta][SYNC] woke from sleep: 10 photos waiting on the network go again now; 0 dead "
                            "transfers restarted"),
            std::string::npos);
  onQueue([&] {
    EXPECT_EQ(engine->_serverSilentUntil, 0);
    EXPECT_EQ(engine->_finalizeRetryAt, 0);
    EXPECT_TRUE(engine->_galleryMiss.empty());
  });
}

TEST_F(Watchdog, WakingAbandonsTransfersSilentForMoreThanFiveSeconds) {
  auto& c = startEngine();
  ASSERT_TRUE(sleepWatch);
  c._queuedCount = 2;
  sleepWatch->goToSleep();
  EXPECT_NE(fieldLog().find("[Orvanta][SYNC] the Mac is going to sleep with 2 photos queued"), std::string::npos);
  // After waking, the limit is 5 s of silence and not 90: 6 s is dead and 4 s is alive. The third
  // transfer has been silent for 60 s but is finishing, so it is left alone.
  holdSlot("u-dead", {1, 1 << 20, 1000, 6});
  holdSlot("u-alive", {1, 1 << 20, 1000, 4});
  holdSlot("u-finishing", {2, 1 << 20, 1 << 20, 60});
  // Taking a slot does not put an upload on the card, so the two are registered separately to let
  // the test see which entry is dropped.
  engine->registerActiveUpload("u-dead", "dead.jpg", 1 << 20);
  engine->registerActiveUpload("u-alive", "alive.jpg", 1 << 20);
  // Waking resumes even though the network never changed.
  sleepWatch->wake();
  drainEngine();
  EXPECT_TRUE(abandoned("u-dead"));
  EXPECT_TRUE(holds("u-alive"));
  EXPECT_TRUE(holds("u-finishing"));
  EXPECT_FALSE(c._activeUploads.contains("u-dead")) << "its late result is ignored, so the card must drop it now";
  EXPECT_TRUE(c._activeUploads.contains("u-alive"));
  const std::string log = fieldLog();
  EXPECT_NE(log.find("[Orvanta][SYNC] woke from sleep: 0 photos waiting on the network go again now; 1 dead transfer "
                     "restarted"),
            std::string::npos);
  EXPECT_NE(log.find("watchdog(woke from sleep): upload u-dead made no progress for 90s — cancelled, will retry"),
            std::string::npos);
  // No transfer runs behind these two slots, so no result will ever come to give them back.
  onQueue([&] {
    for (const char* u : {"u-alive", "u-finishing"}) {
      engine->giveBackSlot(u);
      engine->removeTicket(u);
    }
  });
}

TEST_F(Watchdog, KeepAwakeBeginsWithWorkAndEndsWithoutIt) {
  photo("Anna/a.jpg");
  photo("Anna/b.jpg");
  auto& c = startEngine();
  EXPECT_EQ(keepAwake->begun, 0) << "nothing queued";
  // Without a network nothing is sent, so the queue holds still meanwhile.
  networkPath->report(false);
  c.togglePaused();
  tick();
  settle();
  // Both photos are queued and yet there is no hold, because a paused queue must not keep the
  // computer awake.
  EXPECT_EQ(c._queuedCount, 2);
  EXPECT_EQ(keepAwake->begun, 0) << "paused";
  c.togglePaused();
  settle();
  // The hold begins although the network is down: queued photos and no pause are enough.
  EXPECT_EQ(keepAwake->begun, 1);
  EXPECT_EQ(*keepAwake->held, 1);
  EXPECT_EQ(keepAwake->lastWhy, "Uploading photos to Orvanta Media");
  c.togglePaused();
  settle();
  EXPECT_EQ(*keepAwake->held, 0) << "pausing ends it at the next refresh";
  c.togglePaused();
  settle();
  EXPECT_EQ(keepAwake->begun, 2);
  EXPECT_EQ(*keepAwake->held, 1);
  networkPath->report(true);
  ASSERT_TRUE(uploadAll());
  tick();
  // `held` is what is in force now and `begun` counts every start. An unchanged 2 shows that
  // finishing the queue ended the hold without starting another.
  EXPECT_EQ(*keepAwake->held, 0);
  EXPECT_EQ(keepAwake->begun, 2);
  const std::string log = fieldLog();
  // The log is handed to the operator: it speaks of this computer, not of a Mac.
  EXPECT_EQ(occurrences(log, "[Orvanta][SYNC] uploading: idle sleep held off until the queue is empty (2 queued)"), 2u)
      << log;
  // Pausing and really emptying the queue both end the hold with this line, which makes two.
  EXPECT_EQ(occurrences(log, "[Orvanta][SYNC] upload queue empty: the computer may nap and sleep again"), 2u);
  EXPECT_EQ(log.find("App Nap"), std::string::npos) << log;
}

TEST_F(Watchdog, AFlakyNetworkNeverLeavesASlotHeld) {
  // Each photo has different bytes, so none can pass for another by its content.
  for (int i = 0; i < 6; ++i) photo("Anna/f" + std::to_string(i) + ".jpg", std::string(300000, char('a' + i)));
  const std::string big = bigPhoto("Ben/big.jpg", 32 << 20);
  // Five PUTs are disturbed in all: two dropped, two closed after 1000 bytes and one that is never
  // read to its end. Each way of failing has to give its slot back.
  MediaFault drop = MediaFault::dropped("PUT", "/storage/*", 2);
  media.scriptFault(drop);
  MediaFault cut = drop;
  cut.drop = false;
  cut.close_after = 1000;
  cut.count = 2;
  media.scriptFault(cut);
  auto& c = startEngine();
  // With a limit of three, a few leaked slots would be enough to stop every upload, and the loop
  // below would run out of rounds.
  onQueue([&] { engine->_gov.limit = 3; });
  stopReadingPuts();
  bool done = false;
  for (int round = 0; round < 40 && !done; ++round) {
    tick();
    // The path drops and comes back every few ticks while transfers run.
    if (round % 3 == 1) networkPath->report(false);
    if (round % 3 == 2) networkPath->report(true);
    // The count of seven, six small photos and the big one, keeps the loop from ending before
    // every photo is recorded. Each round waits up to 1.5 s of real time for the transfer threads.
    done = waitUntil([&] { return allComplete() && captures().size() == 7; }, 1500);
  }
  ASSERT_TRUE(done) << queueDump();
  // Slot holders, the in-flight count and the tickets are kept separately, so all three must be
  // empty together. This is waited for because a row can be complete a moment before its transfer
  // is cleared away.
  EXPECT_TRUE(waitUntil([&] {
    bool free = false;
    onQueue([&] {
      std::lock_guard<std::mutex> l(engine->_ticketsLock);
      free = engine->_slotHolders.empty() && engine->_inFlightUploads == 0 && engine->_tickets.empty();
    });
    return free && c._activeUploads.isEmpty();
  }));
  // Threads of abandoned transfers hold no slot any more, so they are waited for separately.
  EXPECT_TRUE(waitUntil([&] { return engine->_transferThreads.load() == 0; }));
}

}  // namespace
