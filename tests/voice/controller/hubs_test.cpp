// Venue hubs for voice through the service folder (no multicast): records,
// the choice, moving between relay and hub, and what a hub's close means.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/discovery/discovery.h"
#include "platform/discovery/records.h"
#include "voice_rig.h"

namespace {

using orvanta::test::json;
using orvanta::test::VoiceRig;

// Each test gets its own service folder. SetUp sets the variable before the test's rigs exist, and
// the rigs, being locals of the test, are gone before TearDown unsets it. The variable belongs to
// the whole process, so leaving it set would point later tests at this folder.
class VoiceHubsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = orvanta::test::makeTempDir("services");
    setenv("ORVANTA_SERVICE_DIRECTORY", folder.c_str(), 1);
  }
  void TearDown() override { unsetenv("ORVANTA_SERVICE_DIRECTORY"); }

  // Writes one record and rescans, so the change is seen without waiting. The file name is what
  // gone() takes; the name inside is the key in hubs(). Port 9000 is the service's own, while
  // voice connects to the port in the "voice" entry, 8080. A failed ASSERT here leaves this
  // helper, not the test that called it.
  void hub(const std::string& file, const std::string& name, orvanta::discovery::TxtEntries txt,
           std::vector<std::string> addresses = {"192.168.1.20"}) {
    orvanta::discovery::ServiceFile f;
    f.name = name;
    f.type = "_orvanta-production._tcp";
    // The first address is read before the list is moved away below; the other way round there
    // would be nothing left to read.
    f.host = addresses.empty() ? "" : addresses.front();
    f.port = 9000;
    f.addresses = std::move(addresses);
    f.txt = std::move(txt);
    ASSERT_EQ(orvanta::discovery::write_service_file(folder, file, f), "");
    orvanta::discovery::rescan_service_folder();
  }
  void gone(const std::string& file) {
    std::filesystem::remove(folder + "/" + file);
    orvanta::discovery::rescan_service_folder();
  }
  static orvanta::discovery::TxtEntries voiceTxt(std::string album = "101", std::string extra_key = "",
                                                 std::string extra_value = "") {
    orvanta::discovery::TxtEntries t = {{"voice", "8080"}, {"voice_v", "1"}, {"key", "hubkey"}, {"hub", "hub-1"},
                                        {"env", "prod"},   {"album", album}};
    // The extra entry is added, not put in place of an existing one. With "env" and "uat" the
    // record holds env twice, prod and then uat, and the test of the verdicts expects the later
    // value to count.
    if (!extra_key.empty()) t.emplace_back(extra_key, extra_value);
    return t;
  }
  // A station on album 101 resting connected and offline on the relay.
  void onRelay(VoiceRig& r) {
    // The album is set before the station connects. Without it the rig has a typed team, for which
    // hubs are matched by account and not by album.
    r.context[QStringLiteral("albumId")] = QStringLiteral("101");
    r.restOffline();
    ASSERT_EQ(r.voice->state(), 9);
    ASSERT_FALSE(r.voice->onHub());
  }
  std::string folder;
};

TEST_F(VoiceHubsTest, RecordsAndTheirVerdictsInTheLog) {
  VoiceRig r;
  onRelay(r);
  hub("a.json", "Gala hub", voiceTxt());
  hub("b.json", "Old hub", {{"voice", "8080"}, {"voice_v", "2"}, {"key", "k"}});
  hub("c.json", "Printer", {{"model", "x"}});
  hub("d.json", "UAT hub", voiceTxt("101", "env", "uat"));
  hub("e.json", "Loopback first", voiceTxt("101"), {"127.0.0.1", "10.0.0.7"});
  hub("f.json", "IPv6 only", voiceTxt(), {"::1"});
  r.settle();
  const auto& hubs = r.voice->hubs();
  // This stops the test if the record is absent, because at() below would throw. Records that
  // cannot be used stay in the map with usable false, so a missing entry and an unusable one are
  // different results.
  ASSERT_TRUE(hubs.count("Gala hub"));
  EXPECT_TRUE(hubs.at("Gala hub").usable);
  EXPECT_EQ(hubs.at("Gala hub").hub.host, "192.168.1.20");
  EXPECT_FALSE(hubs.at("Old hub").usable);
  EXPECT_FALSE(hubs.at("Printer").usable);
  EXPECT_EQ(hubs.at("Loopback first").hub.host, "10.0.0.7") << "a loopback address only when there is no other";
  EXPECT_FALSE(hubs.count("IPv6 only")) << "no IPv4 address: no record";
  const std::string log = r.log();
  EXPECT_NE(log.find("[Orvanta][VOICE] venue hub Gala hub on the Wi-Fi offers Voda Zozur for album 101 (192.168.1.20:8080)"),
            std::string::npos);
  EXPECT_NE(log.find("venue hub Old hub on the Wi-Fi offers a Voda Zozur this build does not speak: not used"),
            std::string::npos);
  EXPECT_NE(log.find("venue hub Printer on the Wi-Fi does not run Voda Zozur"), std::string::npos);
  EXPECT_NE(log.find("venue hub UAT hub is a uat hub; this is a prod build: not used for Voda Zozur"), std::string::npos);
  // The same verdict is logged once.
  hub("a.json", "Gala hub", voiceTxt());
  r.settle();
  const std::string again = r.log();
  // The first and the last match being the same place means there is one line. The address is part
  // of the search because another hub on album 101 may log the same words with an address of its
  // own.
  EXPECT_EQ(again.find("offers Voda Zozur for album 101 (192.168.1.20"), again.rfind("offers Voda Zozur for album 101 (192.168.1.20"));
  EXPECT_EQ(again.find("hubkey"), std::string::npos) << "the hub's key never reaches the log";
}

TEST_F(VoiceHubsTest, MovingToAHubAndBackToTheRelay) {
  VoiceRig r;
  onRelay(r);
  hub("a.json", "Gala hub", voiceTxt());
  r.settle();
  r.advance(2);
  EXPECT_FALSE(r.voice->onHub()) << "a hub must be usable for 3 s first";
  // Together with the 2 s before, this makes 3.1 s, just past the 3 s a hub has to be usable.
  r.advance(1.1);
  ASSERT_TRUE(r.voice->onHub());
  EXPECT_EQ(r.voice->state(), 5);
  // The port and the key come from the record's TXT entries, not from port 9000. The account is
  // the one saved from the relay's welcome.
  EXPECT_EQ(r.transport().url,
            "ws://192.168.1.20:8080/voice/v1/ws?env=prod&k=hubkey&station=station-1&album_id=101&account=42&identity="
            "station-1&name=Ann&kind=station");
  EXPECT_EQ(r.transport().token, "") << "no access token over plain ws to a device on the Wi-Fi";
  // The hub's welcome says verified: it still does not rewrite the saved identity.
  const QVariantMap saved = r.prefs->dictionaryForKey(QStringLiteral("OrvantaVoiceMe.prod"));
  r.transport().text({{"t", "welcome"}, {"id", 3}, {"verified", true}, {"hub", {{"name", "Gala"}, {"online", false}}},
                      {"account", {{"id", 999}}}, {"me", {{"identity", "evil"}, {"name", "Evil"}}}});
  r.settle();
  EXPECT_EQ(r.prefs->dictionaryForKey(QStringLiteral("OrvantaVoiceMe.prod")), saved);
  // This name comes from the welcome: the record calls the hub "Gala hub", the welcome "Gala", and
  // the status text uses the second.
  EXPECT_EQ(r.voice->viaHubName(), QStringLiteral("Gala"));
  r.voice->setEnabled(true);
  r.settle();
  EXPECT_EQ(r.voice->statusText(), "Connected to Studio — nobody else is on yet. Through the venue hub Gala on this Wi-Fi.");

  // Gone: after 10 s unseen the station is back on the relay.
  gone("a.json");
  // At 9 s unseen the connection is kept, and at 10.5 s it has moved. A record that drops out
  // briefly therefore does not interrupt voice.
  r.advance(9);
  EXPECT_TRUE(r.voice->onHub());
  r.advance(1.5);
  r.welcome();
  EXPECT_FALSE(r.voice->onHub());
  // rfind with position 0 matches at the start alone, so this is a test of how the address begins.
  EXPECT_EQ(r.transport().url.rfind("wss://media.orvanta.test/voice/v1/relay", 0), 0u);
  EXPECT_EQ(r.transport().token, "tok-1");
}

TEST_F(VoiceHubsTest, AHubBackWithinTenSecondsKeepsItsSince) {
  VoiceRig r;
  onRelay(r);
  hub("a.json", "Gala hub", voiceTxt());
  r.settle();
  // The record is first seen at 0 s, gone at 1 s and back at 2 s. The last advance reaches 3.1 s,
  // which is enough when counted from the first sighting; counted from the return it would be 1.1
  // s and the station would still be on the relay.
  const double since = r.voice->hubs().at("Gala hub").since;
  r.advance(1);
  gone("a.json");
  r.advance(1);
  hub("a.json", "Gala hub", voiceTxt());
  r.settle();
  EXPECT_EQ(r.voice->hubs().at("Gala hub").since, since);
  r.advance(1.1);
  EXPECT_TRUE(r.voice->onHub()) << "3 s from the first sighting, not from the return";
}

TEST_F(VoiceHubsTest, WhatAHubsCloseOrByeMeans) {
  // welcome says whether the hub has greeted the station before act runs. A close or bye before
  // that blocks hubs, even album_changed, which does not block afterwards. After the welcome 421,
  // 503, hub_closed and wrong_account block; 401, 409 and 500 leave hubs open and set a note
  // instead.
  struct Case {
    const char* what;
    bool welcome;
    std::function<void(orvanta::test::FakeVoiceTransport&)> act;
    bool blocked;
    int state;
    std::optional<QString> note;
  } cases[] = {
      {"closed before its welcome", false, [](auto& t) { t.closeWith(0); }, true, 7, std::nullopt},
      {"421", true, [](auto& t) { t.closeWith(421); }, true, 7, std::nullopt},
      {"503", true, [](auto& t) { t.closeWith(503); }, true, 7, std::nullopt},
      {"401", true, [](auto& t) { t.closeWith(401); }, false, 7, QStringLiteral("Orvanta Media is renewing this sign-in…")},
      {"409", true, [](auto& t) { t.closeWith(409); }, false, 7,
       QStringLiteral("Every voice seat on this Orvanta Media account is in use. Trying again in a minute…")},
      {"500 after the welcome", true, [](auto& t) { t.closeWith(500); }, false, 7,
       QStringLiteral("Voice lost its connection. Reconnecting…")},
      {"bye hub_closed", true, [](auto& t) { t.text({{"t", "bye"}, {"code", "hub_closed"}}); }, true, 7, std::nullopt},
      {"bye wrong_account", true, [](auto& t) { t.text({{"t", "bye"}, {"code", "wrong_account"}}); }, true, 7, std::nullopt},
      {"bye album_changed", true, [](auto& t) { t.text({{"t", "bye"}, {"code", "album_changed"}}); }, false, 7, std::nullopt},
      {"bye album_changed before its welcome", false,
       [](auto& t) { t.text({{"t", "bye"}, {"code", "album_changed"}}); }, true, 7, std::nullopt},
  };
  for (const auto& c : cases) {
    // A block belongs to one controller, so a new rig keeps one case's block from deciding the
    // next.
    VoiceRig r;
    onRelay(r);
    hub("a.json", "Gala hub", voiceTxt());
    r.settle();
    r.advance(3.1);
    ASSERT_TRUE(r.voice->onHub()) << c.what;
    if (c.welcome) r.transport().text({{"t", "welcome"}, {"id", 3}, {"hub", {{"name", "Gala"}}}});
    c.act(r.transport());
    r.settle();
    // The block is a point in time, so one that is not later than now means hubs may be used.
    EXPECT_EQ(r.voice->hubBlockedUntil() > r.voice->now(), c.blocked) << c.what;
    EXPECT_EQ(r.voice->state(), c.state) << c.what;
    EXPECT_EQ(r.voice->note(), c.note) << c.what;
    if (c.blocked) {
      // A tenth of a second is enough: a blocked hub sends the station to the relay without the
      // longer waits that its notes speak of.
      r.advance(0.1);
      EXPECT_FALSE(r.voice->onHub()) << c.what << ": the relay while hubs are blocked";
      EXPECT_EQ(r.transport().url.rfind("wss://", 0), 0u) << c.what;
    }
  }
}

// Every connection to a hub and every frame it was sent, scanned for the
// station's tokens (the current one and the last one sent to the relay).
void expectNoTokenToAHub(const VoiceRig& r, const std::vector<std::string>& tokens, const std::string& when) {
  int hubs = 0;
  for (const auto& t : r.transports) {
    if (t->url.rfind("ws://", 0) != 0) continue;
    ++hubs;
    for (const auto& token : tokens) {
      EXPECT_EQ(t->token.find(token), std::string::npos) << when << ": the upgrade's bearer";
      EXPECT_EQ(t->url.find(token), std::string::npos) << when << ": the address";
      for (const auto& frame : t->sent) EXPECT_EQ(frame.dump().find(token), std::string::npos) << when << ": " << frame.dump();
    }
    // Even an auth frame without a token is refused: a hub is not to be sent that type at all.
    EXPECT_TRUE(t->sentOfType("auth").empty()) << when;
  }
  EXPECT_GT(hubs, 0) << when;
}

TEST_F(VoiceHubsTest, NoFrameToAHubCarriesAToken) {
  for (const bool welcomeFirst : {false, true}) {
    const std::string what = welcomeFirst ? "reauth after the welcome" : "reauth before the welcome";
    VoiceRig r;
    onRelay(r);  // on the relay with tok-1: the last token sent
    // The token changes while the station is still on the relay, so the one last sent, tok-1, and
    // the current one, tok-2, differ. Either could slip into a frame for the hub, so both are
    // searched for.
    r.context[QStringLiteral("token")] = QStringLiteral("tok-2");
    const std::vector<std::string> tokens = {"tok-1", "tok-2", "tok-3"};
    hub("a.json", "Gala hub", voiceTxt());
    r.settle();
    r.advance(3.1);
    ASSERT_TRUE(r.voice->onHub()) << what;
    if (welcomeFirst) {
      r.transport().text({{"t", "welcome"}, {"id", 3}, {"hub", {{"name", "Gala"}}}});
      r.voice->setEnabled(true);
      r.settle();
      ASSERT_EQ(r.voice->state(), 6) << what;
      // A new token while live on the hub stays with the station.
      r.context[QStringLiteral("token")] = QStringLiteral("tok-3");
      r.advance(1.1);
      ASSERT_TRUE(r.voice->onHub()) << what;
    }
    // Asked for a token, the station treats the hub as one it cannot use.
    r.transport().text({{"t", "reauth"}});
    r.settle();
    expectNoTokenToAHub(r, tokens, what);
    // The block lasts 60 s, as the log line says; 59 leaves room for the time that passes while
    // settling.
    EXPECT_GT(r.voice->hubBlockedUntil(), r.voice->now() + 59) << what;
    EXPECT_EQ(r.voice->state(), 7) << what;
    r.advance(0.1);
    EXPECT_FALSE(r.voice->onHub()) << what;
    EXPECT_EQ(r.transport().url.rfind("wss://media.orvanta.test/", 0), 0u) << what;
    // The relay has to greet the station as well, so that the minute is spent on a working
    // connection and the return to the hub is a move from it.
    r.welcome();
    EXPECT_NE(r.log().find("venue hub Gala hub asked for this station's token: using the internet relay, the hub is "
                           "tried again in 60 s"),
              std::string::npos)
        << what;

    // A minute later the hub is taken again; its bye and the reconnection
    // that follows carry no token either.
    r.advance(61);
    ASSERT_TRUE(r.voice->onHub()) << what;
    r.transport().text({{"t", "welcome"}, {"id", 4}, {"hub", {{"name", "Gala"}}}});
    r.settle();
    // This bye does not block hubs, so the 5 s that follow bring the station back to the same hub.
    // The second scan then covers the hub connections from before and after it.
    r.transport().text({{"t", "bye"}, {"code", "restarting"}});
    r.settle();
    r.advance(5);
    ASSERT_TRUE(r.voice->onHub()) << what;
    r.transport().text({{"t", "welcome"}, {"id", 5}, {"hub", {{"name", "Gala"}}}});
    r.settle();
    expectNoTokenToAHub(r, tokens, what);
  }
}

TEST_F(VoiceHubsTest, ATypedTeamUsesAHubOnlyForTheSavedAccount) {
  VoiceRig r;
  r.restOffline();  // a typed team; the relay's welcome saved account 42
  // The two records differ in account and port, so the port in the address tells which was taken:
  // 8080 is account 42, 8081 account 7.
  hub("a.json", "Team hub", {{"voice", "8080"}, {"voice_v", "1"}, {"key", "k"}, {"env", "prod"}, {"voice_acct", "42"}});
  hub("b.json", "Other account", {{"voice", "8081"}, {"voice_v", "1"}, {"key", "k"}, {"env", "prod"}, {"voice_acct", "7"}});
  r.settle();
  r.advance(3.1);
  ASSERT_TRUE(r.voice->onHub());
  EXPECT_EQ(r.transport().url.find("album_id"), std::string::npos);
  EXPECT_NE(r.transport().url.find(":8080/"), std::string::npos);

  VoiceRig fresh;  // no saved identity: never a hub for a typed team
  fresh.prefs->removeObjectForKey(QStringLiteral("OrvantaVoiceMe.prod"));
  fresh.voice->setAvailable(true);
  fresh.settle();
  // This welcome names no account, so the relay gives the station nothing to match a hub with.
  // Both records are still in the folder, and after 3.1 s neither is used.
  fresh.transport().text({{"t", "welcome"}, {"id", 3}});
  fresh.settle();
  fresh.advance(3.1);
  EXPECT_FALSE(fresh.voice->onHub());
}

}  // namespace
