// The voice controller's start, online context, state machine, relay session
// and control protocol, on a manual clock with fake audio and transports.
#include <gtest/gtest.h>

#include "field_log_lines.h"
#include "voice/core/members.h"
#include "voice_rig.h"

namespace {

using orvanta::test::json;
using orvanta::test::VoiceRig;

// ---------------------------------------------------------------- start and context

TEST(VoiceStart, EveryLaunchBeginsOfflineAndMutedWithTheStoredSettings) {
  // Each row gives the stored preferences and the to-all flag and team the controller must start
  // with; an empty stored team falls back to "Team A" just as a missing one does.
  struct Case {
    const char* what;
    QVariantMap stored;
    bool toAll;
    QString team;
  } cases[] = {
      {"nothing stored", {}, true, "Team A"},
      {"to-all off, an empty team", {{"OrvantaVoiceToAll", false}, {"OrvantaVoiceTeamName", ""}}, false, "Team A"},
      {"a team", {{"OrvantaVoiceTeamName", "Front of House"}, {"OrvantaVoiceToAll", true}}, true, "Front of House"},
  };
  for (const auto& c : cases) {
    // Passing false leaves the controller unmade until r.make(), so the preferences below are
    // already stored when it starts.
    VoiceRig r(false);
    // Enabled and unmuted are the reverse of what the start must give, so the checks pass only if
    // the controller overrides the stored values and writes its own back.
    r.prefs->setBool(QStringLiteral("OrvantaVoiceEnabled"), true);
    r.prefs->setBool(QStringLiteral("OrvantaVoiceMuted"), false);
    r.prefs->setBool(QStringLiteral("OrvantaVoiceAvailable"), true);
    for (auto it = c.stored.begin(); it != c.stored.end(); ++it) r.prefs->setObject(it.key(), it.value());
    r.make();
    EXPECT_FALSE(r.voice->enabled()) << c.what;
    EXPECT_TRUE(r.voice->muted()) << c.what;
    EXPECT_FALSE(r.prefs->boolForKey(QStringLiteral("OrvantaVoiceEnabled")));
    EXPECT_TRUE(r.prefs->boolForKey(QStringLiteral("OrvantaVoiceMuted")));
    // The availability flag has to be removed from the store, not merely set to false.
    EXPECT_FALSE(r.prefs->hasStoredValue(QStringLiteral("OrvantaVoiceAvailable")));
    EXPECT_EQ(r.voice->toAll(), c.toAll) << c.what;
    EXPECT_EQ(r.voice->teamName(), c.team) << c.what;
    // The pipeline holds its own muted and to-all flags, which must match the controller's before
    // any setter has been called.
    EXPECT_TRUE(r.voice->pipeline()->muted.load());
    EXPECT_EQ(r.voice->pipeline()->to_all.load(), c.toAll);
  }
}

TEST(VoiceContext, WhatTheOnlineContextMeans) {
  // The changes are laid over the rig's own context, which is signed in and offered. An unanswered
  // context counts as signed out, not lapsed and not offered.
  struct Case {
    const char* what;
    QVariantMap changes;
    bool answered;
    bool signedIn, lapsed, offered;
  } cases[] = {
      {"nobody answers", {}, false, false, false, false},
      {"an empty token is signed out; lapsed from the context",
       {{"token", ""}, {"lapsed", true}},
       true,
       false,
       true,
       true},
      {"signed in is never lapsed", {{"lapsed", true}}, true, true, false, true},
      {"not offered, not known yet, signed in", {{"offered", false}, {"offerKnown", false}}, true, true, false, true},
      {"not offered, known", {{"offered", false}, {"offerKnown", true}}, true, true, false, false},
      {"not offered, nothing said of knowing", {{"offered", false}, {"offerKnown", QVariant()}}, true, true, false, false},
  };
  // The last three rows separate "not offered" from "not known yet": offered false with offerKnown
  // false still reads as offered, while offerKnown true or missing makes it a plain no.
  for (const auto& c : cases) {
    VoiceRig r(false);
    r.answerContext = c.answered;
    for (auto it = c.changes.begin(); it != c.changes.end(); ++it) {
      // An invalid QVariant stands for a key to take out, which is how a row tests a missing
      // offerKnown instead of a false one.
      if (it.value().isValid()) r.context[it.key()] = it.value();
      else r.context.remove(it.key());
    }
    r.make();
    EXPECT_EQ(r.voice->signedIn(), c.signedIn) << c.what;
    EXPECT_EQ(r.voice->lapsed(), c.lapsed) << c.what;
    EXPECT_EQ(r.voice->offered(), c.offered) << c.what;
    EXPECT_EQ(r.voice->state(), 0) << c.what;
    // The turned-on preference is not set here, so even the signed-in and offered rows stay in
    // state 0 and ask for no session.
    EXPECT_TRUE(r.sessionCalls.empty()) << c.what << ": Voda Zozur is off in Settings";
  }
}

// Posts one notification whose view is a string and one that carries the rig itself as its third
// argument; neither may move the resting connection or restart audio. The new-shoot notification
// that follows must act.
TEST(VoiceContext, NotificationsThatAreNotForThisControllerDoNothing) {
  VoiceRig r;
  r.restOffline();
  r.center.post(QStringLiteral("OrvantaVoiceEmbedSettings"), {{QStringLiteral("view"), QStringLiteral("not a view")}});
  r.center.post(QStringLiteral("OrvantaVoiceDeviceChanged"), {}, &r);
  r.settle();
  EXPECT_EQ(r.voice->state(), 9);
  EXPECT_EQ(r.voice->audioRestarts(), 0);
  // A new shoot: muted first, then offline.
  r.voice->setEnabled(true);
  r.settle();
  // Unmuted and enabled first, so that the reset has both to undo.
  r.voice->setMuted(false);
  r.center.post(QStringLiteral("OrvantaOnlineResetForNewShoot"), {{QStringLiteral("archive"), 3}});
  r.settle();
  EXPECT_TRUE(r.voice->muted());
  EXPECT_FALSE(r.voice->enabled());
}

// ---------------------------------------------------------------- state machine

TEST(VoiceStates, OfflineRestsInNineAndGoesLiveWithoutANewSession) {
  // The states as these tests reach them: 0 off, 1 online wanted but the sign-in lapsed, 5
  // connecting, 6 live, 7 waiting to connect again, 8 replaced by another station, 9 connected but
  // offline.
  VoiceRig r;
  r.restOffline();
  EXPECT_EQ(r.voice->state(), 9);
  EXPECT_EQ(r.sessionCalls.size(), 1u);
  // The hello is what going live sends, so a resting connection must not have sent one.
  EXPECT_TRUE(r.transport().sentOfType("hello").empty());
  EXPECT_FALSE(r.audio->running_engine());

  r.voice->setEnabled(true);
  r.settle();
  EXPECT_EQ(r.voice->state(), 6);
  EXPECT_EQ(r.sessionCalls.size(), 1u) << "the same connection goes live";
  ASSERT_EQ(r.transport().sentOfType("hello").size(), 1u);
  const json hello = r.transport().sentOfType("hello")[0];
  // No team was stored, so the default name goes out as a team of kind "name".
  EXPECT_EQ(hello["team"], json({{"kind", "name"}, {"name", "Team A"}}));
  EXPECT_EQ(hello["label"], "Studio Mac 2");
  EXPECT_EQ(hello["muted"], true);
  EXPECT_EQ(hello["scope"], "all");
  EXPECT_EQ(hello["hand"], false);
  ASSERT_TRUE(r.audio->running_engine()) << "playout runs while muted";
  // A muted station runs the engine for listening alone; the microphone must not be open until it
  // is unmuted.
  EXPECT_FALSE(r.audio->running_engine()->microphone);

  // Offline again: the connection goes and the new one rests in 9.
  r.voice->setEnabled(false);
  // Going live reuses the connection, but going offline does not: the old transport is closed and
  // a second one is opened, which then rests without a hello.
  r.settle();
  EXPECT_EQ(r.voice->state(), 7) << "dropped, to connect again at the next turn";
  EXPECT_TRUE(r.transports[0]->closed);
  // Advancing by 0 runs what is already due without letting time pass, which takes the station
  // from waiting (7) to connecting (5).
  r.advance(0);
  EXPECT_EQ(r.voice->state(), 5);
  EXPECT_FALSE(r.audio->running_engine());
  r.welcome();
  EXPECT_EQ(r.voice->state(), 9);
  EXPECT_TRUE(r.transport().sentOfType("hello").empty());
}

// A lapsed sign-in does not end a live connection, but it stops the next one. The second half
// starts lapsed, where asking to go online gives state 1 instead of a session request.
TEST(VoiceStates, LapsedSignIns) {
  VoiceRig r;
  r.goLiveUnmuted();
  ASSERT_EQ(r.voice->state(), 6);
  // The sign-in lapses while live: the station stays.
  r.context[QStringLiteral("signedIn")] = false;
  // The context is changed without a notification; the controller picks it up when the clock moves
  // on by a tick.
  r.context[QStringLiteral("token")] = QString();
  r.context[QStringLiteral("lapsed")] = true;
  r.advance(1);
  EXPECT_EQ(r.voice->state(), 6);
  // Switched offline it drops; the reconnect, not signed in, settles at 0.
  r.voice->setEnabled(false);
  r.settle();
  // A tenth of a second is enough, because the reconnect after switching offline is due at once.
  r.advance(0.1);
  EXPECT_EQ(r.voice->state(), 0);

  // Online and lapsed while not connected: state 1, nothing asked.
  VoiceRig lapsed(false);
  // The token stays in this context, so signedIn being false must be enough on its own to hold
  // back the request.
  lapsed.context[QStringLiteral("signedIn")] = false;
  lapsed.context[QStringLiteral("lapsed")] = true;
  // Without this preference voice would be off and rest in 0, hiding the difference between off
  // and lapsed.
  lapsed.prefs->setBool(QStringLiteral("OrvantaVoiceTurnedOn"), true);
  lapsed.make();
  lapsed.voice->setEnabled(true);
  lapsed.settle();
  EXPECT_EQ(lapsed.voice->state(), 1);
  EXPECT_TRUE(lapsed.sessionCalls.empty());
}

// Follows what a live station sends when something about it changes: a team goes out as one
// "state" message, a token as one "auth", while a changed album needs a new session.
TEST(VoiceStates, TeamChangesAndANewToken) {
  VoiceRig r;
  r.goLiveUnmuted();
  // Going live may already have sent "state" messages, so the check counts from here.
  const std::size_t before = r.transport().sentOfType("state").size();
  // The ends are trimmed and inner runs of spaces shrink to one, so this goes out as "Stage Left".
  r.voice->setTeamName(QStringLiteral("  Stage   Left "));
  r.settle();
  ASSERT_EQ(r.transport().sentOfType("state").size(), before + 1);
  EXPECT_EQ(r.transport().sentOfType("state").back()["team"]["name"], "Stage Left");

  r.context[QStringLiteral("token")] = QStringLiteral("tok-2");
  r.advance(1);
  // A second tick with the same token shows that it is not sent again.
  r.advance(1);
  ASSERT_EQ(r.transport().sentOfType("auth").size(), 1u) << "a new token goes once";
  EXPECT_EQ(r.transport().sentOfType("auth")[0]["token"], "tok-2");

  // With the album as the team, another album reconnects.
  r.context[QStringLiteral("albumId")] = QStringLiteral("101");
  r.advance(1);
  // The album is part of the session address, so the first transport is closed and the session is
  // asked for again with the new album_id.
  EXPECT_TRUE(r.transports[0]->closed);
  EXPECT_EQ(r.sessionCalls.back().url, "https://media.orvanta.test/api/v1/voice/session?album_id=101");

  // In state 9 a typed team sends nothing.
  VoiceRig offline;
  offline.restOffline();
  offline.voice->setTeamName(QStringLiteral("Other"));
  offline.settle();
  EXPECT_TRUE(offline.transport().sent.empty());
}

// Covers the growing reconnect delay, settling into the state already held, and a timer that fires
// after the station has moved on.
TEST(VoiceStates, BackoffSettleAndLateTimers) {
  VoiceRig r;
  std::vector<double> delays;
  // Each call returns the current delay and steps to the next: 1, 2, 5, 10, 20, 30, then 30 for
  // good.
  for (int i = 0; i < 7; ++i) delays.push_back(r.voice->backoff());
  EXPECT_EQ(delays, (std::vector<double>{1, 2, 5, 10, 20, 30, 30}));

  r.restOffline();
  const int64_t gen = r.voice->generation();
  // The generation would change if the connection were dropped, so an equal number shows that it
  // was kept.
  r.voice->settle(9);
  EXPECT_EQ(r.voice->generation(), gen) << "settling to the state held drops nothing";
  // A reconnect timer that finds the station moved on does nothing.
  r.voice->reconnectSoon(5, QStringLiteral("wait"));
  // The state moves away from waiting before the 5 second timer is due.
  r.voice->settle(0);
  const std::size_t calls = r.sessionCalls.size();
  // Six seconds cover both the ticks and the old timer. A tick asks for one session; a second
  // request would mean that the late timer had acted too.
  r.advance(6);
  EXPECT_EQ(r.sessionCalls.size(), calls + 1) << "only the tick's own evaluate asks, once";
}

// The report's minute is counted from the first live tick, not from the connection: the tick at 1
// second only starts it, and the one 60 seconds later writes the first line.
TEST(VoiceStates, TheFirstLiveTickStartsTheMinuteOfTheAudioReport) {
  VoiceRig r;
  r.goLiveUnmuted();
  r.advance(1);
  EXPECT_EQ(r.log().find("last minute —"), std::string::npos);
  r.advance(60);
  EXPECT_NE(r.log().find("[Orvanta][VOICE] last minute — "), std::string::npos);
  EXPECT_NE(r.log().find("speakers on, unmuted, talking to all teams"), std::string::npos);
}

// ---------------------------------------------------------------- session

TEST(VoiceSession, TheRequestAndTheRelayAddress) {
  // A row with a worked address first connects to that relay, loses it, and then gets the address
  // under test, so the port remembered from the first shows in the second. Only 443 and 8443 on a
  // wss address are exchanged; port 9443 and plain ws stay as they are.
  struct Case {
    const char* what;
    QString album;
    std::string relay;
    std::string worked;  // a relay welcomed the station earlier in the run
    std::string opened;
  } cases[] = {
      {"no album", "", "wss://relay.test/voice", "", "wss://relay.test/voice?station=station-1"},
      {"an album and a query of its own", "10 1", "wss://relay.test/v?region=eu", "",
       "wss://relay.test/v?region=eu&album_id=10%201&station=station-1"},
      {"8443 worked: a relay without a port goes there", "", "wss://relay.test/v", "wss://w.test:8443/v",
       "wss://relay.test:8443/v?station=station-1"},
      {"443 worked: 8443 goes without a port", "", "wss://relay.test:8443/v", "wss://w.test/v",
       "wss://relay.test/v?station=station-1"},
      {"another port stays", "", "wss://relay.test:9443/v", "wss://w.test:8443/v",
       "wss://relay.test:9443/v?station=station-1"},
      {"ws stays", "", "ws://relay.test/v", "wss://w.test:8443/v", "ws://relay.test/v?station=station-1"},
  };
  for (const auto& c : cases) {
    VoiceRig r(false);
    r.prefs->setBool(QStringLiteral("OrvantaVoiceTurnedOn"), true);
    r.context[QStringLiteral("albumId")] = c.album;
    // Session answers are used in the order they are queued: the relay that worked first, the one
    // under test second.
    if (!c.worked.empty()) r.sessionAnswers.push_back({true, 200, json{{"relay_url", c.worked}}.dump()});
    r.sessionAnswers.push_back({true, 200, json{{"relay_url", c.relay}}.dump()});
    r.make();
    if (!c.worked.empty()) {
      r.welcome();
      r.transport().closeWith(0);  // lost after its welcome: back off, ask again
      // The first back-off is 1 second, so 1.1 takes the station just past it to the second
      // session request.
      r.advance(1.1);
    }
    // The station is added last, after any query the relay address already has and after the
    // album, which is escaped here: "10 1" becomes 10%201.
    EXPECT_EQ(r.transport().url, c.opened) << c.what;
    EXPECT_EQ(r.transport().token, "tok-1") << c.what;
    // Unlike the relay address, the session address carries the album unescaped, so "10 1" keeps
    // its space.
    const std::string want = "https://media.orvanta.test/api/v1/voice/session" +
                             (c.album.isEmpty() ? std::string() : "?album_id=" + c.album.toStdString());
    EXPECT_EQ(r.sessionCalls.back().url, want) << c.what << ": the album goes in as it is";
    EXPECT_EQ(r.sessionCalls.back().token, "tok-1");
  }
}

// Every answer here leaves the station waiting in state 7 with a note for the user and no
// transport opened. A 404 has a fixed wait of 60 seconds, and the others use the first back-off
// step of 1 second.
TEST(VoiceSession, AnswersThatOpenNothing) {
  struct Case {
    bool answered;
    int status;
    std::string body;
    // Seconds until the session is asked for again.
    double wait;
    QString note;
  } cases[] = {
      {true, 404, "{}", 60, "Voice is not available on this Orvanta Media server right now."},
      {true, 401, "{}", 1, "Orvanta Media is renewing this sign-in…"},
      {false, 0, "", 1, "Orvanta Media did not answer. Trying again…"},
      {true, 500, "{}", 1, "Orvanta Media did not answer. Trying again…"},
      {true, 200, "not json", 1, "Orvanta Media did not answer. Trying again…"},
      {true, 200, R"({"relay_url":""})", 1, "Orvanta Media did not say where voice is. Trying again…"},
      {true, 200, R"({"relay_url":7})", 1, "Orvanta Media did not say where voice is. Trying again…"},
      {true, 200, R"({"relay_url":"no address at all"})", 1, "The voice address from Orvanta Media could not be read."},
  };
  for (const auto& c : cases) {
    VoiceRig r(false);
    r.prefs->setBool(QStringLiteral("OrvantaVoiceTurnedOn"), true);
    r.sessionAnswers.push_back({c.answered, c.status, c.body});
    r.make();
    EXPECT_EQ(r.voice->state(), 7) << c.body;
    EXPECT_EQ(r.voice->note(), c.note) << c.status << " " << c.body;
    EXPECT_TRUE(r.transports.empty());
    // The only row that waits 60 is the 404. Since it adds no failure, it does not lengthen later
    // back-offs.
    EXPECT_EQ(r.voice->failures(), c.wait == 60 ? 0 : 1) << "404 counts no failure";
    const std::size_t calls = r.sessionCalls.size();
    // Brackets the wait from both sides: with 1 second, nothing may be asked at 0.9 and exactly
    // one request must be out at 1.1.
    r.advance(c.wait - 0.1);
    EXPECT_EQ(r.sessionCalls.size(), calls) << c.body;
    r.advance(0.2);
    EXPECT_EQ(r.sessionCalls.size(), calls + 1) << c.body;
  }
}

// Reads the roster and account name from the session answer, then the station's own identity from
// the relay's welcome, which is stored in the preferences.
TEST(VoiceSession, TheRosterAndTheSavedIdentity) {
  VoiceRig r;
  // Queued before voice is made available, because that is what sends the session request.
  r.sessionAnswers.push_back(
      {true, 200,
       json{{"account", {{"name", "Studio Lumen"}}},
            {"roster", json::array({{{"id", 12}, {"name", "Ann"}, {"kind", "station"}},
                                    {{"name", "No id"}},
                                    {{"id", ""}, {"name", "Empty id"}},
                                    "not an object",
                                    {{"id", "ipad-1"}, {"name", "iPad"}, {"kind", "device"}}})},
            {"relay_url", "wss://media.orvanta.test/voice/v1/relay"}}
           .dump()});
  r.prefs->setBool(QStringLiteral("OrvantaVoiceTurnedOn"), true);
  r.voice->setAvailable(true);
  r.settle();
  // Of five entries two stay: the numeric id 12, kept as the text "12", and "ipad-1". A missing
  // id, an empty id and an entry that is no object are dropped.
  ASSERT_EQ(r.voice->roster().size(), 2u);
  EXPECT_EQ(r.voice->roster()[0].id, "12");
  EXPECT_EQ(r.voice->roster()[1].kind, "device");
  EXPECT_EQ(r.voice->accountName(), "Studio Lumen");
  // The relay's welcome is kept, also without "verified", with a numeric account id.
  r.transport().text({{"t", "welcome"}, {"id", 3}, {"account", {{"id", 42}}},
                      {"me", {{"identity", "12#station-1"}, {"name", "Ann"}, {"kind", "station"}}}});
  r.settle();
  // The identity is stored under a key that ends in the environment, here prod.
  const QVariantMap me = r.prefs->dictionaryForKey(QStringLiteral("OrvantaVoiceMe.prod"));
  EXPECT_EQ(me.value("account").toString(), "42");
  EXPECT_EQ(me.value("identity").toString(), "12#station-1");
  EXPECT_EQ(me.value("kind").toString(), "station");
  EXPECT_EQ(r.voice->state(), 9);
}

// ---------------------------------------------------------------- protocol

TEST(VoiceProtocol, MembersFromTheServersMessages) {
  // Feeds the member list through welcome, join, you, update and leave, then sends malformed
  // messages. Messages are JSON text, so each field may be missing or of the wrong type.
  VoiceRig r;
  r.restOffline();
  auto& t = r.transport();
  t.text({{"t", "welcome"}, {"id", 7},
          {"peers", json::array({{{"id", 7}, {"name", "me"}},
                                 {{"id", 9}, {"name", "Bea"}, {"scope", "all"}, {"via", "hub"}},
                                 {{"id", 9}, {"name", "Bea again"}, {"scope", "team"}},
                                 {{"name", "no id"}},
                                 {{"id", "11"}, {"name", "string id"}}})}});
  r.settle();
  // The welcome gives this station id 7, which is also why the peer with that id is not listed
  // yet.
  EXPECT_EQ(r.voice->myId(), 7u);
  ASSERT_EQ(r.voice->members().size(), 1u) << "the own id and peers without a numeric id are left out";
  // Id 9 comes twice and the later entry replaces the earlier one whole: the name changes, and
  // scope "team" clears to_all.
  EXPECT_EQ(r.voice->members().at(9).name, "Bea again");
  EXPECT_FALSE(r.voice->members().at(9).to_all);
  // Bea's entry says nothing of "verified", and that does not count as unverified; only an
  // explicit false does, as for id 7 below.
  EXPECT_FALSE(r.voice->members().at(9).not_verified);

  const std::size_t posts = r.statuses.size();
  t.text({{"t", "join"}, {"peer", {{"name", "no id"}}}});
  r.settle();
  EXPECT_EQ(r.voice->members().size(), 1u);
  // "you" is the message that lists the station itself, so id 7 now becomes a member marked as me.
  t.text({{"t", "you"}, {"peer", {{"id", 7}, {"name", "me"}, {"verified", false}, {"via", "internet"}}}});
  // An update for an id not seen before adds the member, just as a join would.
  t.text({{"t", "update"}, {"peer", {{"id", 12}, {"name", "New"}, {"hand", true}}}});
  r.settle();
  EXPECT_TRUE(r.voice->members().at(7).me);
  EXPECT_TRUE(r.voice->members().at(7).not_verified);
  EXPECT_TRUE(r.voice->members().at(7).via_internet);
  EXPECT_TRUE(r.voice->members().at(12).hand);
  EXPECT_GT(r.statuses.size(), posts);

  // "leave" for a member not listed still makes the pipeline forget it.
  r.voice->pipeline()->talker(40, true);
  t.text({{"t", "leave"}, {"id", 40}});
  t.text({{"t", "leave"}, {"id", 12}});
  r.settle();
  // Talker 40 was never a member, so the count reaches 0 only if "leave" goes to the pipeline
  // whether or not the id is listed.
  EXPECT_EQ(r.voice->pipeline()->talker_count(), 0u);
  EXPECT_FALSE(r.voice->members().count(12));

  // Wrong types and strangers change nothing.
  t.rawText("[1,2]");
  t.rawText("not json");
  t.text({{"t", 5}});
  // This is still taken as a welcome: the unusable id turns the station's id from 7 to 0, while
  // the other wrong types are passed over and the connection stays in 9.
  t.text({{"t", "welcome"}, {"id", "x"}, {"peers", "none"}, {"account", 3}, {"me", "x"}});
  r.settle();
  EXPECT_EQ(r.voice->myId(), 0u);
  EXPECT_EQ(r.voice->state(), 9);
  // An empty message gives no note, and a filled one becomes the note as it is.
  t.text({{"t", "error"}, {"message", ""}});
  EXPECT_FALSE(r.voice->note());
  t.text({{"t", "error"}, {"message", "Slow down"}});
  EXPECT_EQ(r.voice->note(), QStringLiteral("Slow down"));
}

// Holds the member table to its limit of 256 while thousands of ids arrive. The entry silent
// longest makes room, the station's own entry is exempt, and the log line is written once.
TEST(VoiceProtocol, AServerThatNamesThousandsOfStationsIsKeptToTheBoundAndLoggedOnce) {
  VoiceRig r;
  r.restOffline();
  const std::string line =
      "[Orvanta][VOICE] the internet relay named more than 256 stations on voice: each new one takes the place of the "
      "one silent longest";
  auto flood = [&](uint32_t from, uint32_t count) {
    // The transport is looked up on each call, because the last flood runs on a new connection.
    auto& t = r.transport();
    t.text({{"t", "you"}, {"peer", {{"id", 7}, {"name", "me"}, {"team", {{"key", "name:team a"}}}}}});
    for (uint32_t id = from; id < from + count; ++id)
      t.text({{"t", "join"},
              {"peer", {{"id", id}, {"name", "Station " + std::to_string(id)}, {"team", {{"key", "name:team a"}, {"name", "Team A"}}}}}});
  };
  // 255 others and this station fill the table; one of them talks a second
  // later. Each join after that takes the place of one named earlier, the
  // one that talked last of all.
  const std::size_t postsBefore = r.statuses.size();
  flood(1000, 255);
  // 255 joins and the station's own entry make exactly 256, so the table is full but nothing has
  // been pushed out, and nothing is logged yet.
  ASSERT_EQ(r.voice->members().size(), orvanta_voice::MemberTable::kMaxMembers);
  EXPECT_EQ(orvanta::test::fieldLogLinesWith(line), 0);
  r.settle();
  // The pane followed once the burst was in, not once a join.
  EXPECT_EQ(r.statuses.size(), postsBefore + 1);
  EXPECT_EQ(r.statuses.back().value("others").toULongLong(), orvanta_voice::MemberTable::kMaxMembers - 1);
  r.clock.advance(1);
  // Audio from 1100 at second 1 makes it newer than the 254 others, which were last heard of when
  // they were named at second 0.
  r.transport().audio(VoiceRig::audioFrom(1100));
  r.clock.advance(1);
  // These 254 joins replace ids 1000 to 1254 except 1100, leaving 1100, the 254 new ids and the
  // station itself.
  flood(2000, 254);
  EXPECT_TRUE(r.voice->members().count(1100)) << "heard lately, it stays";
  EXPECT_FALSE(r.voice->members().count(1000));
  EXPECT_FALSE(r.voice->members().count(1254));
  // Now 1100, heard at second 1, is older than the ids named at second 2, so one more join pushes
  // it out.
  flood(2254, 1);
  EXPECT_FALSE(r.voice->members().count(1100)) << "silent longest now";
  EXPECT_EQ(orvanta::test::fieldLogLinesWith(line), 1);
  flood(3000, 5000);
  r.settle();
  EXPECT_EQ(r.voice->members().size(), orvanta_voice::MemberTable::kMaxMembers);
  EXPECT_TRUE(r.voice->members().count(7)) << "this station's own entry stays";
  // The ids run from 3000 for 5000 entries, so 7999 is the last one named.
  EXPECT_TRUE(r.voice->members().count(7999)) << "the newest is kept";
  EXPECT_EQ(orvanta::test::fieldLogLinesWith(line), 1);
  EXPECT_EQ(r.voice->statusText(), "You are offline. 255 other stations are on voice. Turn your microphone on to join.");

  // The next connection floods again: not logged again.
  r.transport().closeWith(0);
  r.advance(1.1);
  r.welcome();
  ASSERT_EQ(r.voice->state(), 9);
  flood(20000, 1000);
  r.settle();
  EXPECT_EQ(r.voice->members().size(), orvanta_voice::MemberTable::kMaxMembers);
  // The log line is limited across connections, not once for each: the second flood overflows the
  // table again and the count stays at 1.
  EXPECT_EQ(orvanta::test::fieldLogLinesWith(line), 1);
}

// A "reauth" from the relay is answered at once with the current token, read from the context at
// that moment. With the token gone the request sends nothing.
TEST(VoiceProtocol, ReauthSendsTheTokenOrClearsIt) {
  VoiceRig r;
  r.goLiveUnmuted();
  r.transport().text({{"t", "reauth"}});
  ASSERT_EQ(r.transport().sentOfType("auth").size(), 1u);
  r.context[QStringLiteral("token")] = QString();
  r.context[QStringLiteral("signedIn")] = false;
  r.transport().text({{"t", "reauth"}});
  EXPECT_EQ(r.transport().sentOfType("auth").size(), 1u) << "no token, nothing sent";
}

// Each row ends a live connection in one way and gives the state, the note and the failure count
// that must follow. Failures lengthen the next back-off; being replaced and finding every seat
// taken (409) add none.
TEST(VoiceProtocol, ByeCodesAndCloseStatuses) {
  struct Case {
    const char* what;
    std::function<void(VoiceRig&)> act;
    int state;
    // No value means that no note is shown, which differs from an empty note.
    std::optional<QString> note;
    int failures;
  } cases[] = {
      {"bye replaced", [](VoiceRig& r) { r.transport().text({{"t", "bye"}, {"code", "replaced"}}); }, 8, std::nullopt, 0},
      {"bye restarting", [](VoiceRig& r) { r.transport().text({{"t", "bye"}, {"code", "restarting"}}); }, 7,
       QStringLiteral("Voice is restarting…"), 1},
      {"bye hub_closed from the relay",
       [](VoiceRig& r) { r.transport().text({{"t", "bye"}, {"code", "hub_closed"}, {"message", "Closing"}}); }, 7,
       QStringLiteral("Closing"), 1},
      {"bye without a message", [](VoiceRig& r) { r.transport().text({{"t", "bye"}}); }, 7, std::nullopt, 1},
      {"close 401", [](VoiceRig& r) { r.transport().closeWith(401); }, 7,
       QStringLiteral("Orvanta Media is renewing this sign-in…"), 1},
      {"close 409", [](VoiceRig& r) { r.transport().closeWith(409); }, 7,
       QStringLiteral("Every voice seat on this Orvanta Media account is in use. Trying again in a minute…"), 0},
      {"close 503", [](VoiceRig& r) { r.transport().closeWith(503); }, 7,
       QStringLiteral("Voice lost its connection. Reconnecting…"), 1},
      {"close 0 after the welcome", [](VoiceRig& r) { r.transport().closeWith(0); }, 7,
       QStringLiteral("Voice lost its connection. Reconnecting…"), 1},
  };
  for (const auto& c : cases) {
    VoiceRig r;
    r.goLiveUnmuted();
    c.act(r);
    r.settle();
    EXPECT_EQ(r.voice->state(), c.state) << c.what;
    EXPECT_EQ(r.voice->note(), c.note) << c.what;
    EXPECT_EQ(r.voice->failures(), c.failures) << c.what;
    // However the connection ended, the audio engine must have stopped.
    EXPECT_FALSE(r.audio->running_engine()) << c.what;
    if (c.state == 8) {
      // 40 seconds is longer than the largest back-off of 30, so a pending reconnect would have
      // shown by now.
      r.advance(40);
      EXPECT_EQ(r.voice->state(), 8) << "taken over: no reconnect";
    }
  }
  // 409 waits a minute.
  VoiceRig r;
  r.goLiveUnmuted();
  r.transport().closeWith(409);
  const std::size_t calls = r.sessionCalls.size();
  // The check stops at 59.8 seconds and goes on to 60.1, so the single new request falls at the
  // minute.
  r.advance(59.8);
  EXPECT_EQ(r.sessionCalls.size(), calls);
  r.advance(0.3);
  EXPECT_EQ(r.sessionCalls.size(), calls + 1);
}

// Before a welcome, a silent close makes the station try the other of ports 443 and 8443 once,
// with the same session. The port that brings a welcome is remembered for later connections until
// it fails.
TEST(VoiceProtocol, TheRelayIsTriedOnItsOtherPortOnceBeforeTheWelcome) {
  VoiceRig r;
  r.prefs->setBool(QStringLiteral("OrvantaVoiceTurnedOn"), true);
  r.voice->setAvailable(true);
  r.settle();
  ASSERT_EQ(r.transports.size(), 1u);
  EXPECT_EQ(r.transports[0]->url, "wss://media.orvanta.test/voice/v1/relay?station=station-1");
  r.transports[0]->closeWith(0);
  r.settle();
  ASSERT_EQ(r.transports.size(), 2u) << "at once, without a new session";
  EXPECT_EQ(r.transports[1]->url, "wss://media.orvanta.test:8443/voice/v1/relay?station=station-1");
  EXPECT_EQ(r.transports[1]->token, "tok-1");
  EXPECT_NE(r.log().find("[Orvanta][VOICE] the internet relay did not answer on port 443: trying port 8443"),
            std::string::npos);
  // A close from the old transport changes nothing.
  r.transports[0]->closeWith(0);
  r.settle();
  // Still connecting: a close from the replaced transport must not count against the second
  // attempt, which would end the round too early.
  EXPECT_EQ(r.voice->state(), 5);
  r.welcome();
  EXPECT_EQ(r.voice->relayPortWorked(), 8443);
  EXPECT_NE(r.log().find("the internet relay answers on port 8443, not 443: using 8443 for the rest of this run"),
            std::string::npos);
  // A second silent close before a welcome backs off.
  r.transport().closeWith(0);  // after the welcome: a loss
  r.advance(1.1);
  ASSERT_EQ(r.transports.size(), 3u);
  // The session still names the relay without a port, yet this attempt opens on 8443 because that
  // port worked before.
  EXPECT_EQ(r.transports[2]->url, "wss://media.orvanta.test:8443/voice/v1/relay?station=station-1");
  r.transports[2]->closeWith(0);
  r.settle();
  ASSERT_EQ(r.transports.size(), 4u);
  // The swap works the other way too: 8443 did not answer this time, so 443 is tried at once and
  // the remembered port is forgotten.
  EXPECT_EQ(r.transports[3]->url, "wss://media.orvanta.test/voice/v1/relay?station=station-1");
  EXPECT_EQ(r.voice->relayPortWorked(), 0) << "the port that had worked failed";
  r.transports[3]->closeWith(0);
  r.settle();
  // Both ports have now failed in this round, so the station waits for its back-off instead of
  // swapping again.
  EXPECT_EQ(r.voice->state(), 7);
}

// A connection already resting survives a lapsed sign-in, but once it closes there is no reason to
// reconnect: the station goes to 0, not to 7.
TEST(VoiceProtocol, ACloseWhileVoiceIsNotWantedSettlesOff) {
  VoiceRig r;
  r.restOffline();
  // Lapsed and offline: the connection rests, but a close ends voice.
  r.context[QStringLiteral("signedIn")] = false;
  r.context[QStringLiteral("token")] = QString();
  r.context[QStringLiteral("lapsed")] = true;
  r.advance(1);
  // This check shows that the lapse alone changed nothing, so the move to 0 below comes from the
  // close.
  ASSERT_EQ(r.voice->state(), 9);
  r.transport().closeWith(0);
  r.settle();
  EXPECT_EQ(r.voice->state(), 0);
}

}  // namespace
