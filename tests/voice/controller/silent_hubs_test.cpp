// A venue hub (the hub double program, on the service folder's Wi-Fi) that
// welcomes a station and then goes quiet, in the ways a device on the venue
// network can: the station notices within the silence limit, or at once for
// a frame it would never take, and goes on as for any lost connection. The
// internet relay is the media double, on this process's loopback.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "hub_program.h"
#include "media_double.h"
#include "platform/discovery/discovery.h"
#include "platform/netroute/service_route.h"
#include "voice_rig.h"

namespace {

using orvanta::test::json;
using orvanta::test::VoiceRig;

class SilentHubs : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = orvanta::test::makeTempDir("services");
    setenv("ORVANTA_SERVICE_DIRECTORY", folder.c_str(), 1);
    orvanta::test::MediaDouble::Options o;
    o.host = "media.orvanta.test";
    relay = std::make_unique<orvanta::test::MediaDouble>(o);
    relay->acceptToken("tok-1");
    relay->setVoice(json{{"account", {{"name", "Studio"}, {"id", 42}}}});
    std::string error;
    ASSERT_TRUE(relay->start(&error)) << error;
    orvanta::net::ServiceRoute route;
    const std::string all = relay->connectTo();
    for (std::size_t pos = 0; pos <= all.size();) {
      std::size_t comma = all.find(',', pos);
      if (comma == std::string::npos) comma = all.size();
      route.connect_to.push_back(all.substr(pos, comma - pos));
      pos = comma + 1;
    }
    route.ca_file = relay->caFile();
    orvanta::net::set_service_route(route);
  }
  void TearDown() override {
    hub.reset();
    orvanta::discovery::rescan_service_folder();
    orvanta::net::set_service_route({});
    unsetenv("ORVANTA_SERVICE_DIRECTORY");
  }

  // A station of album 101 with Voda Zozur on, real connections, resting on the relay.
  void stationOnRelay(VoiceRig& r) {
    r.scriptedSession = true;
    r.context[QStringLiteral("albumId")] = QStringLiteral("101");
    r.context[QStringLiteral("albumName")] = QStringLiteral("Gala");
    r.prefs->setBool(QStringLiteral("OrvantaVoiceTurnedOn"), true);
    r.make();
    ASSERT_TRUE(r.until([&] { return r.voice->state() == 9; })) << r.voice->state();
    ASSERT_FALSE(r.voice->onHub());
  }
  void hubAppears(const std::string& silence) {
    hub = std::make_unique<orvanta::test::HubDoubleProgram>();
    std::string error;
    ASSERT_TRUE(hub->start("orvanta-silent-hub",
                           {"--album", "101", "--key", "hub-key", "--id", "hub-101", "--name", "Gala Hub", "--env", "prod",
                            "--services", folder, "--voice", "--voice-silence", silence},
                           &error))
        << error;
    orvanta::discovery::rescan_service_folder();
  }
  // The clock a second at a time (the controller's tick) until `pred` holds.
  bool tickUntil(VoiceRig& r, const std::function<bool()>& pred, int seconds = 20) {
    for (int i = 0; i < seconds; ++i) {
      if (r.until(pred, 0.3)) return true;
      r.advance(1);
    }
    return pred();
  }
  std::vector<json> hubLog() const {
    std::vector<json> lines;
    std::istringstream in(orvanta::test::readText(hub->state() + "/requests.jsonl"));
    for (std::string line; std::getline(in, line);)
      if (json j = json::parse(line, nullptr, false); j.is_object()) lines.push_back(j);
    return lines;
  }
  int hubCloseCode() const {
    for (const json& l : hubLog())
      if (l.value("method", "") == "WS-CLOSE") return l["json"].value("code", 0);
    return 0;
  }

  std::string folder;
  std::unique_ptr<orvanta::test::MediaDouble> relay;
  std::unique_ptr<orvanta::test::HubDoubleProgram> hub;
};

TEST_F(SilentHubs, AHubThatGoesQuietAfterItsWelcomeIsLeftAsALostConnection) {
  struct Case {
    const char* silence;
    bool live;      // online (state 6) rather than connected and offline (9)
    double after;   // seconds of the controller's clock from the welcome to the loss; 0: at once
    int closeCode;  // what the hub hears
    const char* why;
  } cases[] = {{"after-welcome", true, 50, 1000, "went silent (nothing heard for 50 s)"},
               {"mid-frame", false, 50, 1000, "went silent (nothing heard for 50 s)"},
               {"huge-frame", false, 0, 1009, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.silence);
    VoiceRig r(false, true);
    ASSERT_NO_FATAL_FAILURE(stationOnRelay(r));
    ASSERT_NO_FATAL_FAILURE(hubAppears(c.silence));
    // 3 s after the hub is seen the station moves to it and is welcomed.
    ASSERT_TRUE(tickUntil(r, [&] { return r.voice->onHub(); }));
    if (c.after == 0) {
      // No time passes: the close with 1009 follows the welcome.
      ASSERT_TRUE(r.until([&] { return r.voice->state() == 7; })) << r.voice->state();
      EXPECT_EQ(r.voice->note(), QStringLiteral("Voice lost its connection. Reconnecting…"));
      ASSERT_TRUE(r.until([&] { return hubCloseCode() != 0; }));
      EXPECT_EQ(hubCloseCode(), c.closeCode);
      hub.reset();
      continue;
    }
    ASSERT_TRUE(r.until([&] { return r.voice->state() == 9; }));
    const double welcomed = r.clock.now();
    if (c.live) {
      r.voice->setEnabled(true);
      r.voice->setMuted(false);
      r.settle();
      ASSERT_EQ(r.voice->state(), 6);
    }
    r.advance(c.after - 0.5);
    r.until([] { return false; }, 0.1);
    EXPECT_EQ(r.voice->state(), c.live ? 6 : 9) << "still connected " << r.clock.now() - welcomed << " s after the welcome";
    r.advance(0.6);
    ASSERT_TRUE(r.until([&] { return r.voice->state() == 7; })) << r.voice->state();
    EXPECT_EQ(r.voice->note(), QStringLiteral("Voice lost its connection. Reconnecting…"));
    const std::string log = r.log();
    EXPECT_NE(log.find(c.why), std::string::npos) << log;
    if (c.live) {
      EXPECT_NE(log.find("[Orvanta][VOICE] connection lost — reconnecting"), std::string::npos);
    }
    ASSERT_TRUE(r.until([&] { return hubCloseCode() != 0; }));
    EXPECT_EQ(hubCloseCode(), c.closeCode);
    // A lost connection after a welcome blocks no hub: after the back-off the
    // station connects to the same hub again.
    EXPECT_EQ(r.voice->hubBlockedUntil(), 0);
    r.advance(1.1);
    ASSERT_TRUE(r.until([&] { return r.voice->state() == 6 || r.voice->state() == 9; }));
    EXPECT_TRUE(r.voice->onHub());
    hub.reset();
  }
}

TEST_F(SilentHubs, AHubThatNeverWelcomesIsBlockedAndTheRelayTakesOver) {
  VoiceRig r(false, true);
  ASSERT_NO_FATAL_FAILURE(stationOnRelay(r));
  ASSERT_NO_FATAL_FAILURE(hubAppears("before-welcome"));
  ASSERT_TRUE(tickUntil(r, [&] { return r.voice->onHub(); }));
  ASSERT_EQ(r.voice->state(), 5);
  r.advance(49.5);
  EXPECT_EQ(r.voice->state(), 5) << "still connecting";
  r.advance(0.6);
  ASSERT_TRUE(r.until([&] { return r.voice->state() == 9 && !r.voice->onHub(); })) << r.voice->state();
  EXPECT_GT(r.voice->hubBlockedUntil(), r.clock.now() + 50);
  const std::string log = r.log();
  EXPECT_NE(log.find("[Orvanta][VOICE] venue hub Gala Hub did not answer: using the internet relay, the hub is tried "
                     "again in 60 s"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[Orvanta][VOICE] no usable venue hub: using the internet relay"), std::string::npos);
}

}  // namespace
