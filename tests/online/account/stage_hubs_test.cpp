// Venue hubs for Veriz Arad on the online controller: found through the
// service folder (no multicast), the primary one followed and polled, its
// changes, its failures and its going. The hubs are plain doubles on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "controller_fixture.h"
#include "hub_routes.h"
#include "platform/discovery/discovery.h"
#include "platform/discovery/records.h"
#include "sandbox_home.h"

namespace orvanta::test {
namespace {

// Tests drive discovery through files: announce() writes a hub's record into a temporary service
// folder and rescans, withdraw() deletes it and rescans, and the controller picks its source from
// what it finds. Assertions then read three things: the controller's own fields, its log lines,
// and the requests that each double recorded. Comparing the counts of a hub and of `media` shows
// which of the two is being polled.
class StageHubs : public ControllerFixture {
 protected:
  void SetUp() override {
    stageRelayOff = true;  // the hubs alone
    ControllerFixture::SetUp();
    clock.advance(1000);
    services = makeTempDir("services");
    // The variable belongs to the whole process, so TearDown unsets it; otherwise later tests
    // would look into this test's folder.
    setenv("ORVANTA_SERVICE_DIRECTORY", services.c_str(), 1);
    media.setStage("7", Json{{"order", {"a1"}}, {"onNow", "a1"}});
  }
  void TearDown() override {
    // The controller goes first because it may still be polling the hubs; only then are the
    // doubles destroyed.
    controller.reset();
    hubs.clear();
    unsetenv("ORVANTA_SERVICE_DIRECTORY");
    ControllerFixture::TearDown();
  }
  // A hub double serving `album` with `key`.
  MediaDouble& startHub(const std::string& album, const std::string& key = "hubkey") {
    MediaDouble::Options o;
    o.plain = true;
    o.host = "127.0.0.1";
    auto hub = std::make_unique<MediaDouble>(o);
    installHubRoutes(*hub, album, key);
    std::string error;
    // EXPECT rather than ASSERT, since a fatal assertion can only return from a void function and
    // this one returns a reference.
    EXPECT_TRUE(hub->start(&error)) << error;
    // The vector owns each hub through a pointer, so references handed out earlier stay valid when
    // a later hub makes the vector grow.
    hubs.push_back(std::move(hub));
    return *hubs.back();
  }
  // Its record in the service folder.
  void announce(const std::string& file, const MediaDouble& hub, discovery::TxtEntries txt,
                std::vector<std::string> addresses = {}) {
    discovery::ServiceFile f;
    f.name = "Orvanta Live " + file;
    f.type = "_orvanta-production._tcp";
    f.host = "127.0.0.1";
    f.port = hub.port();
    f.addresses = std::move(addresses);
    f.txt = std::move(txt);
    // Writing under a file name already used replaces that record, which is how tests change what
    // a hub says about itself. A failed ASSERT leaves only announce(), skipping the rescan, and
    // the calling test runs on.
    ASSERT_EQ(discovery::write_service_file(services, file + ".json", f), "");
    rescan();
  }
  void withdraw(const std::string& file) {
    std::remove((services + "/" + file + ".json").c_str());
    rescan();
  }
  void rescan() {
    discovery::rescan_service_folder();
    settle();
  }
  static discovery::TxtEntries txt(const std::string& album, const std::string& since = "0", const std::string& wait = "0",
                                   const std::string& env = "", const std::string& primary = "1") {
    // The id is derived from `since`: txt("7", "10", "25") gives "hub-10", the name the log line
    // quotes. The key is fixed and matches the default of startHub(), so a hub started with
    // another key needs its own record.
    return {{"id", "hub-" + since}, {"album", album}, {"key", "hubkey"}, {"wait", wait},
            {"primary", primary},   {"since", since},  {"env", env}};
  }
  static std::string base(const MediaDouble& hub) { return "http://127.0.0.1:" + std::to_string(hub.port()); }
  static int stateRequests(const MediaDouble& d, const std::string& album = "7") {
    int n = 0;
    // Works for a hub and for the service double alike, as both serve the same path; each match
    // adds 1.
    for (const auto& r : d.requests()) n += r.path == "/api/v1/albums/" + album + "/lineup/state";
    return n;
  }
  OrvantaOnlineController& enabled() {
    auto& c = signedIn();
    c.setStageCallTurnedOn(true);
    settle();
    return c;
  }
  int lines(const std::string& text) { return logLines(text); }
  // Half a second (a hub's poll) at a time.
  template <class Pred>
  bool stepUntil(Pred pred, int halfSeconds = 40) {
    // The qualified name is required, because this template hides the base one and takes no step
    // argument. The default of 40 steps covers 20 s on the clock.
    return ControllerFixture::stepUntil(pred, 0.5, halfSeconds);
  }

  std::string services;
  std::vector<std::unique_ptr<MediaDouble>> hubs;
};

TEST_F(StageHubs, APrimaryHubOfTheAlbumBecomesTheSourceAndIsLongPolled) {
  MediaDouble& hub = startHub("7");
  // Made before the hub is announced, so the first answer already carries version 2. That is the
  // version in the "v2" log line and in the since=2 of the second request.
  hub.changeStage("7", {{"order", {"h1"}}, {"onNow", "h1"}, {"hub", {{"pending", 1}, {"confirmed", "3"}}}});
  QStringList onNows;
  OrvantaNotificationCenter::defaultCenter().addObserver(kOrvantaStageCallOnNow, this, [&](const OrvantaNotification& n) {
    onNows << n.userInfo.value("uid").toString();
  });
  auto& c = enabled();
  announce("a", hub, txt("7", "10", "25"));
  ASSERT_TRUE(stepUntil([&] { return c.hubServesSelectedAlbum() && onNows.contains("h1"); })) << fieldLog();
  EXPECT_EQ(c._hubBase.toStdString(), base(hub));
  EXPECT_EQ(c._hubWait, 25);
  EXPECT_EQ(lines("following the primary Veriz Arad hub at " + base(hub) + " for album 7 (hub-10)"), 1);
  EXPECT_EQ(lines("venue hub v2: 1 call(s) applied at the venue, waiting for Orvanta Media"), 1);
  EXPECT_EQ(lines("[Orvanta][STAGE] following the venue hub"), 1);
  // The first request takes the state whole; the next is held at the hub (its key as bearer and "k").
  ASSERT_TRUE(waitUntil([&] { return stateRequests(hub) >= 2; }));
  const auto requests = hub.requests();
  std::vector<MediaRequest> asked;
  // Other requests to the hub are filtered out, so asked[0] and asked[1] are the first two state
  // polls in order. The wait above guarantees that both exist before they are indexed.
  for (const auto& r : requests)
    if (r.path == "/api/v1/albums/7/lineup/state") asked.push_back(r);
  EXPECT_EQ(asked[0].bearer().value_or(""), "hubkey");
  EXPECT_EQ(asked[0].queryItems().at("since"), "-1");
  EXPECT_FALSE(asked[0].queryItems().count("k"));
  EXPECT_EQ(asked[1].queryItems().at("since"), "2");
  EXPECT_EQ(asked[1].queryItems().at("wait"), "25");
  EXPECT_EQ(asked[1].queryItems().at("k"), "hubkey");
  // A call at the venue answers the held request; the next one goes out at once.
  hub.changeStage("7", {{"onNow", "h2"}, {"hub", {{"pending", 0}, {"confirmed", "4"}}}});
  ASSERT_TRUE(waitUntil([&] { return onNows.contains("h2") && stateRequests(hub) >= 3; })) << fieldLog();
  EXPECT_EQ(lines("[Orvanta][STAGE] hub push v3 → applied "), 1);
  EXPECT_EQ(lines("venue hub v3: confirmed by Orvanta Media (v4)"), 1);
  EXPECT_EQ(fieldLog().find("hubkey"), std::string::npos) << "the key stays out of the log";
  EXPECT_EQ(stateRequests(media), 1) << "the service was asked only before the hub came";
  // The observer holds a reference to the local onNows, so it is removed before that variable goes
  // out of scope.
  OrvantaNotificationCenter::defaultCenter().removeObservers(this);
}

TEST_F(StageHubs, TheEarliestPrimaryHubOfTheStationsEnvironmentIsFollowedAtItsNetworkAddress) {
  MediaDouble& early = startHub("7");
  MediaDouble& late = startHub("7");
  MediaDouble& other = startHub("7");
  auto& c = enabled();
  // With since=1 this hub is the earliest of the three, so it would win if the environment were
  // not checked first.
  announce("uat", other, txt("7", "1", "0", "uat"));
  announce("late", late, txt("7", "100", "40"));
  announce("early", early, txt("7", "50"), {"127.0.0.1", "192.168.1.20"});
  ASSERT_TRUE(waitUntil([&] { return !c._hubBase.isEmpty() && c._hubBase.contains("192.168.1.20"); })) << fieldLog();
  EXPECT_EQ(c._hubBase.toStdString(), "http://192.168.1.20:" + std::to_string(early.port()));
  EXPECT_EQ(lines("Orvanta Live at " + base(other) + " is a uat hub; this is a prod build — not followed"), 1);
  // The early hub goes: the late one (wait 40 read as 25) is followed at 127.0.0.1.
  withdraw("early");
  ASSERT_TRUE(waitUntil([&] { return c._hubBase.toStdString() == base(late); })) << fieldLog();
  EXPECT_EQ(c._hubWait, 25);
  // Its record drops "primary": nobody qualifies, Orvanta Media is the source again.
  announce("late", late, txt("7", "100", "40", "", "0"));
  ASSERT_TRUE(waitUntil([&] { return c._hubBase.isEmpty(); })) << fieldLog();
  EXPECT_EQ(lines("Veriz Arad hub at " + base(late) + " no longer the primary hub — following Orvanta Media again"), 1);
}

TEST_F(StageHubs, AHubThatMovesToAnotherAlbumIsTrackedButOrvantaMediaIsTheSourceAgain) {
  MediaDouble& hub = startHub("7");
  auto& c = enabled();
  announce("a", hub, txt("7"));
  ASSERT_TRUE(stepUntil([&] { return c.hubServesSelectedAlbum() && stateRequests(hub) >= 1; })) << fieldLog();
  // The hub now runs album 8: its requests for 7 answer 409, its record says 8.
  const std::size_t from = media.requests().size();
  // The routes change on the same running double, so its port and base address stay the same and
  // the "still tracked" check below can compare them.
  installHubRoutes(hub, "8", "hubkey");
  announce("a", hub, txt("8"));
  ASSERT_TRUE(stepUntil([&] {
    return lines("now runs album 8; this Mac shoots album 7 — Orvanta Media stays the source until they match") >= 1;
  })) << fieldLog();
  EXPECT_FALSE(c.hubServesSelectedAlbum());
  EXPECT_EQ(c._hubAlbum, "8");
  EXPECT_EQ(c._hubBase.toStdString(), base(hub)) << "still tracked";
  // Looks only at requests from index `from` on and returns a copy, since the list it searches is
  // local to the call.
  auto firstServicePoll = [&]() -> std::optional<MediaRequest> {
    const auto all = media.requests();
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i].path == "/api/v1/albums/7/lineup/state") return all[i];
    return std::nullopt;
  };
  ASSERT_TRUE(stepUntil([&] { return firstServicePoll().has_value(); })) << "the service is polled";
  // A since of -1 shows that the version held from the hub is not carried over to the service,
  // whose numbering is separate.
  EXPECT_EQ(firstServicePoll()->queryItems().at("since"), "-1") << "taken whole from the new source";
}

TEST_F(StageHubs, AFailingHubIsDroppedAfterThreeFailuresAndThePollGoesOn) {
  MediaDouble& hub = startHub("7");
  hub.scriptFault(MediaFault::answer("GET", "/api/v1/albums/7/lineup/state", 500, "oops", 0));
  auto& c = enabled();
  announce("a", hub, txt("7"));
  ASSERT_TRUE(stepUntil([&] { return !c._hubBase.isEmpty(); }));
  ASSERT_TRUE(stepUntil([&] { return c._hubBase.isEmpty(); })) << fieldLog();
  // Read as soon as the base empties: fewer than three requests would mean the hub was dropped too
  // early, more that it was kept too long.
  EXPECT_EQ(stateRequests(hub), 3);
  EXPECT_EQ(lines("Veriz Arad hub at " + base(hub) + " not answering — following Orvanta Media again"), 1);
  const int asked = stateRequests(media);
  ASSERT_TRUE(stepUntil([&] { return stateRequests(media) > asked; })) << "the service is polled again";
}

// A device on the venue's Wi-Fi that poses as the hub and floods its answer,
// or drips it: each poll is cut off at the state's limit or given up at the
// poll's bound, its connection closed, and after the third the hub is dropped
// as one that does not answer.
TEST_F(StageHubs, AHubThatFloodsOrDripsItsAnswerIsCutOffAndDroppedAfterThreePolls) {
  struct Case {
    const char* what;
    bool endless;
    double drip;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"an endless body", true, 0, "/lineup/state: the answer is over 1048576 bytes, so it was cut off and not used"},
      {"a byte at a time", true, 0.05, "/lineup/state: no whole answer within 1.5 s, so the request was given up"},
  };
  // One controller runs through both cases and its log accumulates. The counts below still hold
  // per case because each expected line contains the port of that case's hub.
  auto& c = enabled();
  int dropped = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    MediaDouble& hub = startHub("7");
    MediaFault f;
    f.method = "GET";
    f.path = "/api/v1/albums/7/lineup/state";
    // A count of 0 does not switch the fault off: it meets all three polls of the hub.
    f.count = 0;
    f.endless = k.endless;
    f.drip = k.drip;
    // The opening of a JSON object that is not closed here, so what arrives before the cut is no
    // complete state. The dripped body stays far below the size limit, which leaves the time bound
    // to end it.
    f.body = R"({"order":[")";
    hub.scriptFault(f);
    const std::string file = std::string("hostile-") + (k.drip > 0 ? "drip" : "flood");
    // `dropped` serves as `since`, giving the hubs the ids "hub-0" and "hub-1" and so keeping
    // their records distinct.
    announce(file, hub, txt("7", std::to_string(dropped)));
    ASSERT_TRUE(stepUntil([&] { return c._hubBase == QString::fromStdString(base(hub)); }));
    // Allows 100 steps, 50 s on the clock, instead of the default 20 s, as three polls have to run
    // into their limit first.
    ASSERT_TRUE(stepUntil([&] { return c._hubBase.isEmpty(); }, 100)) << fieldLog();
    ++dropped;
    EXPECT_EQ(stateRequests(hub), 3);
    EXPECT_EQ(lines("[Orvanta][HTTP] GET 127.0.0.1:" + std::to_string(hub.port()) + "/api/v1/albums/7" + k.why), 3)
        << fieldLog();
    EXPECT_EQ(lines("Veriz Arad hub at " + base(hub) + " not answering — following Orvanta Media again"), 1);
    EXPECT_EQ(lines("hubkey"), 0) << "the hub's key stays out of the log";
    // Connections may close a little after the hub is dropped, so this pumps for up to 100 rounds
    // and stops early once none is open.
    for (int i = 0; i < 100 && hub.openConnections() > 0; ++i) pumpFor(50);
    EXPECT_EQ(hub.openConnections(), 0) << "no poll left holding a connection";
    const int asked = stateRequests(media);
    ASSERT_TRUE(stepUntil([&] { return stateRequests(media) > asked; })) << "the service is polled again";
    // Takes the record away so that the next case starts with its own hub as the only candidate.
    withdraw(file);
  }
}

TEST_F(StageHubs, WhenTheHubsRecordGoesOrvantaMediaIsTheSourceAgain) {
  MediaDouble& hub = startHub("7");
  auto& c = enabled();
  announce("a", hub, txt("7"));
  ASSERT_TRUE(stepUntil([&] { return c.hubServesSelectedAlbum(); }));
  withdraw("a");
  // The hub itself still runs and answers; the missing record alone is enough to end the
  // following, with no failed polls needed.
  ASSERT_TRUE(waitUntil([&] { return !c.hubServesSelectedAlbum(); }));
  EXPECT_EQ(lines("Veriz Arad hub at " + base(hub) + " gone from the WiFi — following Orvanta Media again"), 1);
}

TEST_F(StageHubs, RecordsWithoutAKeyOrWithValuesThatAreNotTextAreNeverFollowed) {
  MediaDouble& hub = startHub("7");
  auto& c = enabled();
  // Lacks the "key" entry, and its "since" is a word where a number is expected; album and primary
  // would otherwise qualify.
  announce("nokey", hub, {{"album", "7"}, {"primary", "1"}, {"since", "soon"}});
  discovery::ServiceFile f;
  f.name = "Orvanta Live bytes";
  f.type = "_orvanta-production._tcp";
  f.host = "127.0.0.1";
  f.port = hub.port();
  // The bytes 0xff and 0xfe cannot occur in UTF-8, so this album is not text, although the record
  // does have a key and is marked primary.
  f.txt = {{"album", "\xff\xfe"}, {"key", "hubkey"}, {"primary", "1"}};
  ASSERT_EQ(discovery::write_service_file(services, "bytes.json", f), "");
  rescan();
  // The predicate is always false, so this simply lets four half-second steps pass and its result
  // is ignored. Without that time the checks below could succeed before a wrong choice had a
  // chance to show.
  stepUntil([&] { return false; }, 4);
  EXPECT_TRUE(c._hubBase.isEmpty());
  EXPECT_EQ(stateRequests(hub), 0);
}

TEST_F(StageHubs, StoppingVerizAradForgetsTheHubs) {
  MediaDouble& hub = startHub("7");
  auto& c = enabled();
  announce("a", hub, txt("7"));
  ASSERT_TRUE(stepUntil([&] { return c.hubServesSelectedAlbum(); }));
  c.setStageCallTurnedOn(false);
  // Checked without waiting, so the base and the candidates must be cleared within the call
  // itself. The record is still in the folder at this point, so the candidates are emptied by the
  // switch and not by a withdrawal.
  EXPECT_TRUE(c._hubBase.isEmpty());
  EXPECT_TRUE(c._hubCandidates.empty());
  EXPECT_EQ(lines("[Orvanta][STAGE] stopped looking for a Veriz Arad hub on the WiFi"), 1);
}

}  // namespace
}  // namespace orvanta::test
