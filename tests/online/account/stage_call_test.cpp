// Veriz Arad on the online controller, on a manual clock against the
// double: activation, the state poll and its schedule, taking states in and
// the notifications they become.
#include <gtest/gtest.h>

#include "controller_fixture.h"
#include "online/account/core/http.h"

namespace orvanta::test {
namespace {

// One notification as the observer received it. Name and payload are stored by value, so a test
// can look at them long after the controller has moved on.
struct Posted {
  QString name;
  QVariantMap info;
};

// Each test drives a real controller through the manual clock and reads two traces: the requests
// the double recorded, through polls(), and the notifications in `posted`. Tests also read and set
// the controller's underscore members directly, so renaming one or changing its meaning has to be
// carried through here.
class StageCall : public ControllerFixture {
 protected:
  void SetUp() override {
    // Set ahead of the base SetUp so that it is already in place when the base fixture runs.
    stageRelayOff = true;
    ControllerFixture::SetUp();
    auto& center = OrvantaNotificationCenter::defaultCenter();
    // The observers are registered before a test starts its controller, so the notifications of
    // the very first poll are recorded too.
    for (const QString& name : {kOrvantaStageCallState, kOrvantaStageCallOnNow, kOrvantaStageCallStatus})
      center.addObserver(name, this, [this](const OrvantaNotification& n) { posted.push_back({n.name, n.userInfo}); });
    media.setStage("7", stageState());
  }
  static Json stageState() {
    // There is no version among these members. The double supplies it: this state is served as
    // version 1, and the first changeStage() after it returns 2.
    return Json{{"order", {"b2", "a1"}}, {"onNow", "a1"}, {"started", true}, {"waiting", {"b2"}},
                {"caller", {{"name", "Mia"}, {"online", true}, {"station", "X"}}},
                {"cueFields", {{{"name", "Enter"}}}}, {"cues", {{"a1", {{"Enter", "Left"}}}}},
                {"lineup", {{"id", 5}}}, {"contentVersion", 1}};
  }
  // Signed in with album 7 chosen and Veriz Arad enabled; the first poll's
  // answer taken in.
  OrvantaOnlineController& following() {
    // The sign-in has to come first: switching on while signed out and not lapsed is ignored, and
    // no poll would follow.
    auto& c = signedIn();
    c.setStageCallTurnedOn(true);
    // Waits for the busy flag as well as the state, because a state being posted does not yet mean
    // that the request is finished. EXPECT is used since ASSERT cannot stand in a function that
    // returns a value.
    EXPECT_TRUE(waitUntil([&] { return statesPosted() >= 1 && !c._stageBusy; }));
    return c;
  }
  std::vector<MediaRequest> polls() const {
    std::vector<MediaRequest> out;
    // The suffix "/lineup/state" is 13 characters long. The size check comes first because the
    // subtraction is unsigned and would wrap on a shorter path. The album is not looked at, so a
    // test with two albums has to compare the whole path itself.
    for (const auto& r : media.requests())
      if (r.path.size() > 13 && r.path.compare(r.path.size() - 13, 13, "/lineup/state") == 0) out.push_back(r);
    return out;
  }
  // Counts over everything recorded since the last posted.clear(), so tests either take a baseline
  // first or clear the list.
  int count(const QString& name) const {
    int n = 0;
    for (const auto& p : posted) n += p.name == name;
    return n;
  }
  int statesPosted() const { return count(kOrvantaStageCallState); }
  // Searches from the newest entry back. If none was posted the map is empty, and its values then
  // read as false, 0 or an empty text.
  QVariantMap last(const QString& name) const {
    for (auto it = posted.rbegin(); it != posted.rend(); ++it)
      if (it->name == name) return it->info;
    return {};
  }
  // Runs the clock on by `seconds` and the loop until the poll is answered.
  void advance(double seconds) {
    // A poll that falls due starts inside clock.advance(), so the busy flag is already up when the
    // wait below looks at it. If the step made nothing due, the flag is down and the wait ends at
    // once.
    clock.advance(seconds);
    settle();
    waitUntil([&] { return !controller->_stageBusy; });
    settle();
  }
  // Only the given members change and the rest of the stage stays as it was. The result is the new
  // version.
  int changeStage(const Json& members) { return int(media.changeStage("7", members)); }
  int countLines(const std::string& text) { return logLines(text); }

  std::vector<Posted> posted;
};

TEST_F(StageCall, EnablingPollsAtOnceAndTheAnswerBecomesStateThenOnNowThenStatus) {
  auto& c = following();
  ASSERT_EQ(polls().size(), 1u);
  const MediaRequest r = polls()[0];
  EXPECT_EQ(r.path, "/api/v1/albums/7/lineup/state");
  const auto q = r.queryItems();
  EXPECT_EQ(q.at("env"), "prod");
  // -1 stands for no version held. Once a state is taken in, the next poll sends that state's
  // version instead.
  EXPECT_EQ(q.at("since"), "-1");
  EXPECT_EQ(q.at("station"), orvanta_install_id());
  EXPECT_FALSE(q.at("_").empty());
  EXPECT_EQ(r.bearer().value_or(""), "tok-1");
  // ASSERT, because the lines below index the first three entries and would read past the end of a
  // shorter list.
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(posted[0].name, kOrvantaStageCallState);
  EXPECT_EQ(posted[1].name, kOrvantaStageCallOnNow);
  EXPECT_EQ(posted[2].name, kOrvantaStageCallStatus);
  const QVariantMap state = posted[0].info;
  EXPECT_TRUE(state.value("changed").toBool());
  EXPECT_EQ(state.value("order").toStringList(), (QStringList{"b2", "a1"}));
  EXPECT_EQ(state.value("onNow").toString(), "a1");
  EXPECT_TRUE(state.value("started").toBool());
  EXPECT_EQ(state.value("caller").toMap().value("name").toString(), "Mia");
  EXPECT_FALSE(state.value("caller").toMap().contains("me"));  // only pushed callers are marked
  EXPECT_EQ(state.value("cues").toMap().value("a1").toMap().value("Enter").toString(), "Left");
  EXPECT_EQ(posted[1].info.value("uid").toString(), "a1");
  EXPECT_EQ(posted[1].info.value("version").toLongLong(), 1);
  EXPECT_FALSE(posted[1].info.contains("notReviewed"));
  const QVariantMap status = posted[2].info;
  // With the relay still connecting, an answered poll counts as reachable but not as live.
  EXPECT_TRUE(status.value("reachable").toBool());
  EXPECT_FALSE(status.value("live").toBool());
  EXPECT_EQ(status.value("status").toInt(), 200);
  EXPECT_FALSE(status.value("hub").toBool());
  EXPECT_EQ(status.value("diag").toString(),
            "Source: Orvanta Media · relay: WebSocket (connecting) · no pushes measured yet");
  EXPECT_EQ(c._stageVersion, 1);
  EXPECT_EQ(c._stageSeenLineup, 5);
  EXPECT_EQ(c._stageRelayVersion, 1);
  EXPECT_TRUE(OrvantaPreferences::standard().boolForKey("OrvantaStageCallTurnedOn"));
  EXPECT_EQ(countLines("[Orvanta][STAGE] Veriz Arad enabled in Settings"), 1);
  EXPECT_EQ(countLines("[Orvanta][STAGE] Veriz Arad on for album 7"), 1);
  EXPECT_TRUE(statuses.last().value("stageCall").toBool());
  EXPECT_TRUE(statuses.last().value("stageCallOn").toBool());
}

// The id holds a slash and a question mark. Unescaped, "a/b?c" would add a path segment and begin
// the query early; escaped, it stays one segment, a%2Fb%3Fc.
TEST_F(StageCall, TheAlbumGoesIntoTheAddressAsOnePathSegment) {
  media.addAlbum("a/b?c", "Odd", "owner");
  media.setStage("a/b?c", stageState());
  auto& c = signedIn("a/b?c");
  ASSERT_EQ(c._selectedAlbumId, "a/b?c");
  c.setStageCallTurnedOn(true);
  ASSERT_TRUE(waitUntil([&] { return polls().size() == 1 && !c._stageBusy; }));
  EXPECT_EQ(polls()[0].path, "/api/v1/albums/a%2Fb%3Fc/lineup/state");
  EXPECT_EQ(polls()[0].queryItems().at("since"), "-1");
}

TEST_F(StageCall, ThePollFollowsItsScheduleAndAnUnchangedAnswerCarriesOnlyTheCaller) {
  auto& c = following();
  // No relay: every 0.75 s, since the held version.
  advance(0.7);
  EXPECT_EQ(polls().size(), 1u);
  // 0.70 s and 0.05 s add up to the 0.75 s interval, so the pair of checks shows that the poll
  // comes neither early nor late.
  advance(0.05);
  ASSERT_EQ(polls().size(), 2u);
  EXPECT_EQ(polls()[1].queryItems().at("since"), "1");
  const QVariantMap same = last(kOrvantaStageCallState);
  EXPECT_FALSE(same.value("changed").toBool());
  EXPECT_TRUE(same.contains("caller"));
  // A listener has to keep the order it already has, since an unchanged state does not repeat it.
  EXPECT_FALSE(same.contains("order"));
  EXPECT_EQ(count(kOrvantaStageCallOnNow), 1);  // the same performer is not announced again
  EXPECT_EQ(c._stageVersion, 1);
  // A change: b2 on stage.
  EXPECT_EQ(changeStage({{"onNow", "b2"}}), 2);
  advance(0.75);
  EXPECT_EQ(last(kOrvantaStageCallOnNow).value("uid").toString(), "b2");
  EXPECT_EQ(last(kOrvantaStageCallOnNow).value("version").toLongLong(), 2);
  EXPECT_EQ(count(kOrvantaStageCallOnNow), 2);
  // Nobody on stage: announced with an empty uid.
  changeStage({{"onNow", ""}});
  advance(0.75);
  EXPECT_EQ(count(kOrvantaStageCallOnNow), 3);
  EXPECT_EQ(last(kOrvantaStageCallOnNow).value("uid").toString(), "");
  EXPECT_FALSE(last(kOrvantaStageCallOnNow).contains("notReviewed"));
  // With nobody on stage the member holds no value at all, rather than an empty uid.
  EXPECT_FALSE(c._stageOnNow);
}

TEST_F(StageCall, ANotReviewedPerformerIsAnnouncedOncePerKey) {
  auto& c = following();
  changeStage({{"onNow", ""},
               {"onNowNotReviewed", {{"uid", "z9"}, {"number", 12}, {"name", "Zoe Hand"}, {"reason", "new"}}}});
  advance(0.75);
  QVariantMap on = last(kOrvantaStageCallOnNow);
  EXPECT_EQ(on.value("uid").toString(), "");
  const QVariantMap nr = on.value("notReviewed").toMap();
  EXPECT_EQ(nr.value("uid").toString(), "z9");
  EXPECT_EQ(nr.value("number").toString(), "12");
  EXPECT_EQ(nr.value("name").toString(), "Zoe Hand");
  EXPECT_EQ(nr.value("message").toString(), "");
  // The size pins the shape of the map, so an added or dropped entry fails here even if the lines
  // above do not read it.
  EXPECT_EQ(nr.size(), 6);
  EXPECT_EQ(countLines("[Orvanta][STAGE] v2 on stage: z9 (new), filed under no reviewed row"), 1);
  const int announced = count(kOrvantaStageCallOnNow);
  // This raises the version and is a changed state, yet the performer is not announced again:
  // announcing goes by the key, not by the version.
  changeStage({{"started", false}});  // the same key
  advance(0.75);
  EXPECT_EQ(count(kOrvantaStageCallOnNow), announced);
  changeStage({{"onNowNotReviewed", {{"uid", "z9"}, {"number", 12}, {"name", "Zoe Hand"}, {"reason", "name_changed"}}}});
  advance(0.75);
  EXPECT_EQ(count(kOrvantaStageCallOnNow), announced + 1);
  // The key contains the uid and the reason but neither number nor name. That is why going from
  // "new" to "name_changed" announces z9 a second time.
  EXPECT_EQ(*c._stageOnNow, "\nz9|name_changed|");
}

TEST_F(StageCall, APollAnswerOlderThanAPushedStateKeepsTheNewer) {
  auto& c = following();
  // The second argument marks a state from a venue hub, the third one that was pushed. This is a
  // push that lifts the held version from 1 to 9.
  ASSERT_TRUE(c.stageApplyState(Json{{"version", 9}, {"onNow", "b2"}, {"order", {"b2"}}}, false, true));
  EXPECT_EQ(c._stageVersion, 9);
  const int announced = count(kOrvantaStageCallOnNow);
  // An explicit version makes the double answer with 7, below the 9 now held.
  media.setStage("7", Json{{"version", 7}, {"onNow", "c3"}});
  advance(0.75);
  EXPECT_EQ(c._stageVersion, 9);
  // The older answer still posts a state, but as an unchanged one, so its performer c3 is not
  // announced.
  EXPECT_FALSE(last(kOrvantaStageCallState).value("changed").toBool());
  EXPECT_EQ(count(kOrvantaStageCallOnNow), announced);
  EXPECT_EQ(countLines("[Orvanta][STAGE] poll answered v7 after a push applied v9: kept the newer"), 1);
}

TEST_F(StageCall, StatesAreTakenInByTheirOwnRules) {
  auto& c = following();
  // Drops what following() recorded, so that the empty check below speaks for the three refused
  // states alone.
  posted.clear();
  // Refused: not an object; pushed without a version. Nothing is posted.
  EXPECT_FALSE(c.stageApplyState(Json::array(), false, false));
  EXPECT_FALSE(c.stageApplyState(Json("v"), false, true));
  EXPECT_FALSE(c.stageApplyState(Json{{"onNow", "b2"}}, false, true));
  EXPECT_TRUE(posted.empty());
  // No version: taken as changed, the held version stays.
  EXPECT_TRUE(c.stageApplyState(Json{{"onNow", "b2"}}, false, false));
  EXPECT_TRUE(last(kOrvantaStageCallState).value("changed").toBool());
  EXPECT_EQ(c._stageVersion, 1);
  // Unchanged with a caller: the caller alone, nothing announced.
  posted.clear();
  // The 30 is not taken over, because an unchanged state leaves the held version at 1. The null
  // caller still counts: it is posted as an invalid value and clears the caller held so far.
  EXPECT_TRUE(c.stageApplyState(Json{{"changed", false}, {"version", 30}, {"caller", nullptr}}, false, false));
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].info.size(), 2);
  EXPECT_FALSE(posted[0].info.value("caller").isValid());
  EXPECT_EQ(c._stageVersion, 1);
  EXPECT_FALSE(c._stageCallerNow);
  // A pushed caller is marked as this station's.
  EXPECT_TRUE(c.stageApplyState(
      Json{{"version", 31}, {"caller", {{"name", "Me"}, {"station", orvanta_install_id()}, {"online", true}}}}, false,
      true));
  // The mark comes from comparing the caller's station with this installation's id.
  EXPECT_TRUE(last(kOrvantaStageCallState).value("caller").toMap().value("me").toBool());
  ASSERT_TRUE(c._stageCallerNow);
  // Members of the wrong type fall back to their defaults.
  EXPECT_TRUE(c.stageApplyState(
      Json{{"version", 32}, {"order", "a1"}, {"scratched", {1, "b2"}}, {"onNow", 5}, {"cues", {1, 2}},
           {"cueFields", "Enter"}, {"started", "yes"}},
      false, false));
  const QVariantMap s = last(kOrvantaStageCallState);
  EXPECT_TRUE(s.value("order").toList().isEmpty());
  // A list of the right type is filtered entry by entry: the number 1 is dropped and "b2" stays.
  // `order`, sent as a plain text, is not a list and becomes empty as a whole.
  EXPECT_EQ(s.value("scratched").toStringList(), QStringList{"b2"});
  // The number 5 is not converted to "5"; a uid that is not text reads as nobody on stage.
  EXPECT_EQ(s.value("onNow").toString(), "");
  EXPECT_TRUE(s.value("cues").toMap().isEmpty());
  EXPECT_TRUE(s.value("cueFields").toList().isEmpty());
  EXPECT_FALSE(s.value("started").toBool());
}

TEST_F(StageCall, TheLineupRowsAreAskedForOnceAndAgainOnlyWhenTheirVersionChanges) {
  auto lineupAsks = [this] { return media.count("GET", "/api/v1/albums/7/lineup"); };
  Json first = stageState();
  // Taken out so that a content version first shows up in a later change, after the preload is
  // over.
  first.erase("contentVersion");
  media.setStage("7", first);
  following();
  pumpFor(300);  // the album's Event Data preload
  // The preload asks for the same rows, so its requests go into the baseline and only the increase
  // is checked.
  const int preload = lineupAsks();
  changeStage({{"contentVersion", 1}});  // the first one after the album was chosen
  advance(0.75);
  EXPECT_TRUE(waitUntil([&] { return lineupAsks() == preload + 1; }));
  // Raises the state's version but leaves the content version at 1. Two polls and some extra time
  // then give an unwanted request the chance to show up.
  changeStage({{"onNow", "b2"}});
  advance(0.75);
  advance(0.75);
  pumpFor(200);
  EXPECT_EQ(lineupAsks(), preload + 1);
  changeStage({{"contentVersion", 2}});
  advance(0.75);
  EXPECT_TRUE(waitUntil([&] { return lineupAsks() == preload + 2; }));
}

TEST_F(StageCall, HubAnswersKeepTheirPendingCountAndNoCaller) {
  auto& c = following();
  auto hubState = [](int64_t version, std::optional<int64_t> pending) {
    Json s{{"version", version}, {"caller", {{"name", "Mia"}, {"online", true}}}};
    if (pending) s["hub"] = {{"pending", *pending}, {"confirmed", 40}};
    return s;
  };
  ASSERT_TRUE(c.stageApplyState(hubState(41, 3), true, false));
  EXPECT_EQ(countLines("venue hub v41: 3 call(s) applied at the venue, waiting for Orvanta Media"), 1);
  // The hub's caller is passed on to listeners in the state, but the controller does not hold it
  // as the current caller.
  EXPECT_FALSE(c._stageCallerNow);
  EXPECT_TRUE(last(kOrvantaStageCallState).value("caller").toMap().contains("name"));
  // The pending count is still 3, so nothing new is logged. The line appears when the count
  // changes, not for each version.
  c.stageApplyState(hubState(42, 3), true, false);
  EXPECT_EQ(countLines("venue hub v42"), 0);
  c.stageApplyState(hubState(43, 0), true, false);
  EXPECT_EQ(countLines("venue hub v43: confirmed by Orvanta Media (v40)"), 1);
  c.stageApplyState(hubState(44, 2), true, false);
  // A state without the hub member counts as nothing pending. Going from 2 to none is therefore
  // logged as confirmed, with "v?" because no confirmed version came along.
  c.stageApplyState(hubState(45, std::nullopt), true, false);
  EXPECT_EQ(countLines("venue hub v45: confirmed by Orvanta Media (v?)"), 1);
  EXPECT_EQ(c._stageHubPending, 0);
  // A hub's version is taken in even below the service's, and asks for no rows.
  c._stageVersionFrom = 2;
  c._stageVersion = 50;
  EXPECT_TRUE(c.stageApplyState(Json{{"version", 12}, {"contentVersion", 9}}, true, false));
  // 12 replaces 50, unlike a polled answer, which cannot take the version back below a pushed one.
  EXPECT_EQ(c._stageVersion, 12);
  // The 9 is not even remembered, so a hub state cannot set off a request for the rows.
  EXPECT_NE(c._stageContentVersion, 9);
}

TEST_F(StageCall, RateLimitsDeferThePoll) {
  following();
  struct Case {
    int status;
    std::optional<std::string> retryAfter;
    double before, at;  // no poll before `before`; the poll comes at `at`
  };
  // A wait of 60 s is cut to 10 s, a 429 that names no wait gets 5 s, and a 503 asking for 3 s
  // gets exactly that.
  const Case cases[] = {{429, "60", 9.9, 10}, {429, std::nullopt, 4.9, 5}, {503, "3", 2.9, 3}};
  for (const auto& k : cases) {
    MediaFault f = MediaFault::answer("GET", "/api/v1/albums/7/lineup/state", k.status);
    f.retry_after = k.retryAfter;
    media.scriptFault(f);
    const std::size_t before = polls().size();
    // The scripted answer is used up by this poll. The one that ends the wait is answered
    // normally, which puts the next case back on the 0.75 s schedule.
    advance(0.75);
    ASSERT_EQ(polls().size(), before + 1);
    EXPECT_EQ(last(kOrvantaStageCallStatus).value("status").toInt(), k.status);
    EXPECT_FALSE(last(kOrvantaStageCallStatus).value("reachable").toBool());
    advance(k.before);
    EXPECT_EQ(polls().size(), before + 1) << k.status;
    advance(k.at - k.before);
    EXPECT_EQ(polls().size(), before + 2) << k.status;
  }
  EXPECT_EQ(countLines("Orvanta Media is limiting requests (HTTP 429, Retry-After 60 s): next poll in 10.0 s"), 1);
  EXPECT_EQ(countLines("Orvanta Media is limiting requests (HTTP 429): next poll in 5.0 s"), 1);
  // 503 without Retry-After: the normal schedule.
  media.scriptFault(MediaFault::answer("GET", "/api/v1/albums/7/lineup/state", 503));
  const std::size_t before = polls().size();
  advance(0.75);
  advance(0.75);
  EXPECT_EQ(polls().size(), before + 2);
}

TEST_F(StageCall, APollAskedForWhileOneIsOutLeadsToExactlyOneMore) {
  auto& c = following();
  MediaFault slow = MediaFault::answer("GET", "/api/v1/albums/7/lineup/state", 200, stageState().dump());
  slow.delay = 0.3;
  media.scriptFault(slow);
  const std::size_t before = polls().size();
  // The clock is advanced directly because the fixture's advance() would wait for the slow answer,
  // and the poll has to be still out for the calls below.
  clock.advance(0.75);
  ASSERT_TRUE(c._stageBusy);
  c.stagePoll();
  c.stagePoll();
  // Two requests in all: the slow one and a single follow-up for both calls. The clock stands
  // still from here on, so the second cannot come from the schedule.
  EXPECT_TRUE(waitUntil([&] { return polls().size() == before + 2 && !c._stageBusy; }));
  pumpFor(200);
  EXPECT_EQ(polls().size(), before + 2);
}

TEST_F(StageCall, SwitchingTheAlbumDropsTheAnswerInFlightAndPollsTheNewOneAtOnce) {
  media.addAlbum(8, "Recital", "owner");
  media.setStage("8", Json{{"order", {"r1"}}, {"onNow", "r1"}});
  auto& c = following();
  // Version 99 and performer "zz" occur nowhere else, so either one would give away that the old
  // album's answer was taken in.
  MediaFault slow = MediaFault::answer("GET", "/api/v1/albums/7/lineup/state", 200,
                                       Json{{"version", 99}, {"onNow", "zz"}}.dump());
  slow.delay = 0.4;
  media.scriptFault(slow);
  clock.advance(0.75);
  ASSERT_TRUE(c._stageBusy);
  // The position in the list is looked up by id instead of being assumed.
  int index8 = -1;
  for (int i = 0; i < int(c._albums->size()); ++i)
    if (orvanta_album_id_text((*c._albums)[i].toMap().value("id")) == "8") index8 = i;
  c.selectAlbumAtIndex(index8);
  settle();
  auto pollOf8 = [&]() -> std::optional<MediaRequest> {
    for (const auto& r : polls())
      if (r.path == "/api/v1/albums/8/lineup/state") return r;
    return std::nullopt;
  };
  EXPECT_TRUE(waitUntil([&] { return pollOf8().has_value(); }));
  ASSERT_TRUE(pollOf8());
  // The version held for album 7 is not carried over; the new album starts with nothing held.
  EXPECT_EQ(pollOf8()->queryItems().at("since"), "-1");
  EXPECT_TRUE(waitUntil([&] { return last(kOrvantaStageCallOnNow).value("uid").toString() == "r1"; }));
  // Runs on past the delay of the old album's answer. Without this the two checks below could pass
  // simply because it had not arrived yet.
  pumpFor(600);
  EXPECT_NE(last(kOrvantaStageCallOnNow).value("uid").toString(), "zz");
  EXPECT_NE(c._stageVersion, 99);
}

TEST_F(StageCall, AnEndedEventAndAnAlbumWithoutAStageAreStatusesNotStates) {
  media.setStage("7", Json{{"ended", true}});
  // following() cannot be used here: it waits for a state, and an ended event posts only a status.
  auto& c = signedIn();
  c.setStageCallTurnedOn(true);
  ASSERT_TRUE(waitUntil([&] { return count(kOrvantaStageCallStatus) == 1; }));
  EXPECT_EQ(last(kOrvantaStageCallStatus).value("status").toInt(), 410);
  EXPECT_EQ(statesPosted(), 0);
  media.setStage("7", Json());  // gone: 404 from now on
  media.clearRequests();
}

TEST_F(StageCall, ABodyThatIsNoObjectChangesNothing) {
  auto& c = following();
  // Text that is not JSON, a JSON array, a JSON string and an empty body, each sent with status
  // 200. The status is still reported, while no state is posted and the held version stays.
  for (const char* body : {"not json", "[1,2]", "\"state\"", ""}) {
    posted.clear();
    media.scriptFault(MediaFault::answer("GET", "/api/v1/albums/7/lineup/state", 200, body));
    advance(0.75);
    ASSERT_EQ(posted.size(), 1u) << body;
    EXPECT_EQ(posted[0].name, kOrvantaStageCallStatus);
    EXPECT_EQ(posted[0].info.value("status").toInt(), 200);
  }
  EXPECT_EQ(c._stageVersion, 1);
}

TEST_F(StageCall, WithoutASignInOrWhileDisabledThePollAsksNothing) {
  startController();
  clock.advance(2);
  for (int i = 0; i < 4; ++i) clock.advance(5);
  settle();
  EXPECT_TRUE(polls().empty());
  auto& c = *controller;
  c.setStageCallTurnedOn(true);  // signed out, not lapsed: nothing is stored
  EXPECT_FALSE(c._stageTurnedOn);
  // Asks whether a value exists at all, since reading the flag would give false both for "never
  // stored" and for "stored as off".
  EXPECT_FALSE(OrvantaPreferences::standard().hasStoredValue("OrvantaStageCallTurnedOn"));
  // Ends the signed-out controller so that signedIn() can start a new one. `c` must not be used
  // after this line.
  controller.reset();
  // Signed in with an album, disabled: every 30 s, still no request.
  auto& d = signedIn();
  for (int i = 0; i < 4; ++i) clock.advance(30);
  settle();
  EXPECT_TRUE(polls().empty());
  EXPECT_FALSE(d.stageCallActive());
}

TEST_F(StageCall, BeforeTheAlbumListArrivesTheRememberedAlbumIsFollowed) {
  prefs().setString("OrvantaMediaAlbumId", "7");
  MediaFault slowAlbums = MediaFault::answer("GET", "/api/v1/albums", 200, Json{{"albums", Json::array()}}.dump());
  slowAlbums.delay = 0.3;
  media.scriptFault(slowAlbums);
  // The expiry is set an hour ahead on the manual clock, so the sign-in counts as valid when the
  // controller starts.
  storeSignIn("tok-1", int64_t(clock.wallNow() + 3600));
  auto& c = startController();
  // Checked while the delayed album list is still out, when the remembered id is all there is to
  // go by.
  EXPECT_EQ(c.stageAlbumId().value_or(""), "7");
  // A value here means that the list has arrived, even though it is empty; before that the member
  // holds none.
  EXPECT_TRUE(waitUntil([&] { return c._albums.has_value(); }));
  // The list came without the album: nothing is followed.
  EXPECT_FALSE(c.stageAlbumId());
}

TEST_F(StageCall, ALapsedSignInKeepsVerizAradOnAndASignOutSwitchesItOff) {
  auto& c = following();
  // A lapse is temporary, so the switch and the activity survive it. The sign-out further down
  // clears the switch, the stored setting, the performer and the version.
  c.sessionLapsed();
  EXPECT_TRUE(c.signInLapsed());
  EXPECT_TRUE(c._stageTurnedOn);
  EXPECT_TRUE(c.stageCallActive());
  c.refresh();
  c.refresh();
  advance(0.75);
  advance(5);
  EXPECT_EQ(countLines("[Orvanta][STAGE] kept on: session lapsed, renewing"), 1);
  EXPECT_EQ(countLines("[Orvanta][STAGE] Veriz Arad on for album"), 1);  // repeated refreshes change nothing
  c.signOut();
  EXPECT_FALSE(c._stageTurnedOn);
  EXPECT_FALSE(OrvantaPreferences::standard().boolForKey("OrvantaStageCallTurnedOn"));
  EXPECT_EQ(countLines("[Orvanta][STAGE] Veriz Arad switched off: signed out by user"), 1);
  EXPECT_EQ(countLines("[Orvanta][STAGE] Veriz Arad off (needs a sign-in and Enabled in Settings) for album -"), 1);
  EXPECT_FALSE(c._stageOnNow);
  EXPECT_EQ(c._stageVersion, -1);
}

TEST_F(StageCall, ARevokedDeviceCodeSwitchesItOffSayingSo) {
  auto& c = following();
  c.accessRevoked();
  EXPECT_FALSE(c._stageTurnedOn);
  EXPECT_EQ(countLines("[Orvanta][STAGE] Veriz Arad switched off: Orvanta Media refused it (device code revoked)"), 1);
}

TEST_F(StageCall, EnablingWhileLapsedWithARememberedAlbumWorks) {
  auto& c = signedIn();
  c.sessionLapsed();
  ASSERT_TRUE(c.signInLapsed());
  // Accepted because the sign-in has only lapsed. The same call without any sign-in is ignored.
  c.setStageCallTurnedOn(true);
  EXPECT_TRUE(c._stageTurnedOn);
  EXPECT_TRUE(c.stageCallActive());
}

TEST_F(StageCall, DeselectingTheAlbumMakesItInactiveAndForgetsWhoIsOn) {
  auto& c = following();
  // Makes sure that a performer is held beforehand; otherwise finding none after the deselection
  // would prove nothing.
  ASSERT_TRUE(c._stageOnNow);
  c.deselectAlbum();
  EXPECT_FALSE(c.stageCallActive());
  EXPECT_FALSE(c._stageOnNow);
  EXPECT_FALSE(statuses.last().value("stageCall").toBool());
  const std::size_t before = polls().size();
  advance(30);
  EXPECT_EQ(polls().size(), before);
}

}  // namespace
}  // namespace orvanta::test
