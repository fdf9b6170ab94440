// Two stations in one process, each with its own centre, preferences and
// fake audio, on voice through the double program with album 101.
#include <fstream>

#include <gtest/gtest.h>

#include "media_program.h"
#include "online/account/core/http.h"
#include "platform/websocket/websocket.h"
#include "voice_rig.h"
#include "voice_signal.h"

namespace {

using orvanta::test::json;
using orvanta::test::VoiceRig;

// Reads the double's request log from the start at each call, so a condition polled in a loop sees
// the lines added since. A log that does not exist yet gives an empty list.
std::vector<json> doubleLog(const orvanta::test::MediaDoubleProgram& media) {
  std::vector<json> out;
  std::ifstream in(media.state() + "/requests.jsonl");
  std::string line;
  while (std::getline(in, line)) out.push_back(json::parse(line, nullptr, false));
  return out;
}

// Returns the bodies of the logged WebSocket text messages whose "t" is the given type, in log
// order. The body is checked to be an object before it is read, since other log lines may carry
// none.
std::vector<json> frames(const orvanta::test::MediaDoubleProgram& media, const std::string& t) {
  std::vector<json> out;
  for (const auto& r : doubleLog(media))
    if (r.value("method", "") == "WS-TEXT" && r.contains("json") && r["json"].is_object() &&
        r["json"].value("t", "") == t)
      out.push_back(r["json"]);
  return out;
}

// Settles both stations until `pred` holds while the sockets work.
VoiceRig* g_a = nullptr;
// Both pointers must be set before the first call of until(), which follows them without a check.
VoiceRig* g_b = nullptr;
bool until(const std::function<bool()>& pred, double seconds = 20) {
  // The limit is real time, because the sockets work in real time. The controllers' own clocks
  // move only through advance(), so waiting here does not use up their time-outs.
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    for (VoiceRig* r : {g_a, g_b}) {
      r->settle();
      // The condition is never true, so the inbox runs for its full 10 ms and one pass over both
      // stations takes about 20 ms. Neither station can starve the other.
      r->inbox.runUntil([] { return false; }, 0.01);
    }
  }
  return true;
}

void station(VoiceRig& r, const std::string& token, const std::string& id, const QString& label) {
  // Everything is set before make(), which starts connecting. The token and the station id differ
  // between the two stations, while the album is the same, which puts them in one team.
  r.context[QStringLiteral("token")] = QString::fromStdString(token);
  r.context[QStringLiteral("albumId")] = QStringLiteral("101");
  r.context[QStringLiteral("albumName")] = QStringLiteral("Gala");
  r.context[QStringLiteral("installId")] = QString::fromStdString(id);
  r.computerName = label;
  r.prefs->setBool(QStringLiteral("OrvantaVoiceTurnedOn"), true);
  r.make();
}

// A's microphone: a 440 Hz tone at -20 dBFS for `seconds`, in 20 ms buffers.
void speak(VoiceRig& a, double seconds, std::size_t& offset) {
  // Fifty buffers make a second, so 0.04 s gives 2 buffers of 960 samples. The caller keeps the
  // offset between calls so that the tone continues without a jump in phase, which would disturb
  // the measured frequency.
  for (int i = 0; i < static_cast<int>(seconds * 50); ++i) {
    const auto buf = orvanta_voice::test::tone(440, -20, 960, offset);
    offset += 960;
    a.audio->push_mic(buf.data(), 960);
  }
}

TEST(VoiceConnectionEndToEnd, TwoStationsTalkThroughTheRelay) {
  const std::string fixture = orvanta::test::makeTempDir("voice-fixture") + "/fixture.json";
  // The stream is a temporary: it is closed, and the file complete, at the end of this statement,
  // before the double is started with its path.
  std::ofstream(fixture) << json{{"albums", json::array({{{"id", 101}, {"name", "Gala"}, {"role", "owner"}}})},
                                 {"voice",
                                  {{"account", {{"name", "Studio Lumen"}, {"id", 42}}},
                                   {"roster", json::array({{{"id", "r1"}, {"name", "Front desk"}, {"kind", "station"}}})}}}}
                                .dump();
  orvanta::test::MediaDoubleProgram media;
  std::string error;
  ASSERT_TRUE(media.start("orvanta-voice-e2e", "media.orvanta.test",
                          {"--fixture", fixture, "--token", "tok-a", "--token", "tok-b"}, &error))
      << error;
  orvanta::online::set_http_settings(orvanta::online::http_settings_from_environment());

  VoiceRig a(false, true), b(false, true);
  g_a = &a;
  g_b = &b;
  station(a, "tok-a", "station-a", QStringLiteral("Desk A"));
  station(b, "tok-b", "station-b", QStringLiteral("Desk B"));
  // Welcomed, both rest connected and offline.
  ASSERT_TRUE(until([&] { return a.voice->state() == 9 && b.voice->state() == 9; })) << a.voice->state() << b.voice->state();
  for (const auto& r : doubleLog(media))
    if (r.value("path", "") == "/api/v1/voice/session") {
      EXPECT_EQ(r.value("query", ""), "album_id=101");
      const std::string auth = r["headers"].value("authorization", "");
      EXPECT_TRUE(auth == "Bearer tok-a" || auth == "Bearer tok-b") << auth;
    }
  // A connected station that rests offline announces itself to nobody and keeps its audio engine
  // stopped. "hello" goes out only once it is put online below.
  EXPECT_TRUE(frames(media, "hello").empty());
  EXPECT_FALSE(a.audio->running_engine());
  EXPECT_FALSE(b.audio->running_engine());
  EXPECT_EQ(a.voice->accountName(), "Studio Lumen");
  EXPECT_EQ(a.prefs->dictionaryForKey(QStringLiteral("OrvantaVoiceMe.prod")).value("identity").toString(), "station-a");

  // Both go online and unmute.
  for (VoiceRig* r : {&a, &b}) {
    r->voice->setEnabled(true);
    r->voice->setMuted(false);
  }
  // Two "hello" messages mean one from each station. Each must also see the other before any sound
  // is sent, or the first packets could have no listener.
  ASSERT_TRUE(until([&] { return frames(media, "hello").size() == 2 && a.voice->visibleOthers() == 1 &&
                                   b.voice->visibleOthers() == 1; }));
  for (const auto& hello : frames(media, "hello")) {
    EXPECT_EQ(hello["team"], json({{"kind", "album"}, {"id", "101"}}));
    EXPECT_TRUE(hello["label"] == "Desk A" || hello["label"] == "Desk B");
  }
  EXPECT_EQ(a.voice->state(), 6);
  ASSERT_TRUE(a.audio->running_engine());
  EXPECT_TRUE(a.audio->running_engine()->microphone);

  // A's tone comes out of B's speakers: 40 ms spoken, arrived, played, in turn.
  std::size_t offset = 0;
  std::vector<float> heard;
  for (int round = 0; round < 40; ++round) {
    // The count is taken before speaking, so the wait is for a packet of this very round.
    // Speaking, arrival and playback go in step, and neither side runs ahead of the other.
    const long got = b.voice->audioReceived();
    speak(a, 0.04, offset);
    ASSERT_TRUE(until([&] { return b.voice->audioReceived() > got; })) << round;
    for (int i = 0; i < 2; ++i) {
      const auto block = b.audio->pull_speakers(960);
      heard.insert(heard.end(), block.begin(), block.end());
    }
  }
  // 40 rounds of two 960-sample pulls give 76800 samples. Only the last 48000, one second, are
  // measured, which leaves out the silence and build-up at the start.
  const std::vector<float> tail(heard.end() - 48000, heard.end());
  EXPECT_NEAR(orvanta_voice::test::dominant_frequency(tail), 440, 10);
  EXPECT_NEAR(orvanta_voice::test::level_db(tail), -20, 6);
  EXPECT_EQ(a.voice->audioReceived(), 0) << "A hears nothing of itself";

  // A mutes: nothing new reaches B; 30 s later, nobody talking, A plays out only.
  a.voice->setMuted(true);
  a.settle();
  // The report is taken once and thrown away, so that the next one covers just the second spoken
  // while muted.
  a.voice->device()->takeMicReport();
  const long beforeMute = b.voice->audioReceived();
  speak(a, 1.0, offset);
  EXPECT_NE(a.voice->device()->takeMicReport().find(", 0 packets sent"), std::string::npos);
  ASSERT_TRUE(until([&] { return frames(media, "state").size() >= 1; })) << "A's mute went out";
  EXPECT_EQ(b.voice->audioReceived(), beforeMute) << "nothing new reaches B";
  // Just past the 30 s limit the engine is expected to go on without its microphone: B is still
  // online and A must be able to hear it.
  a.advance(30.1);
  ASSERT_TRUE(until([&] { return a.audio->running_engine() && !a.audio->running_engine()->microphone; }));

  // A "bye" "restarting" backs both off; after the reconnect talking works again.
  int status = 0;
  // A control request to the double, which then says goodbye to both stations. They go to state 7
  // and wait out a back-off.
  ASSERT_TRUE(orvanta::online::authed_post_json("https://media.orvanta.test/__double/voice", "", R"({"bye":"restarting"})",
                                                &status, nullptr, nullptr));
  ASSERT_TRUE(until([&] { return a.voice->state() == 7 && b.voice->state() == 7; }));
  EXPECT_EQ(a.voice->note(), QStringLiteral("Voice is restarting…"));
  a.voice->setMuted(false);
  // The back-off runs on each station's own clock, so both have to be moved past its first second
  // by hand before they reconnect.
  a.advance(1.1);
  b.advance(1.1);
  ASSERT_TRUE(until([&] { return a.voice->state() == 6 && b.voice->state() == 6 && b.voice->visibleOthers() == 1 &&
                                   a.audio->running_engine() && a.audio->running_engine()->microphone; }));
  const long got = b.voice->audioReceived();
  speak(a, 0.2, offset);
  ASSERT_TRUE(until([&] { return b.voice->audioReceived() > got; }));

  // A third connection with A's station id takes A's place.
  orvanta::test::Inbox inbox;
  orvanta::ws::Options o;
  o.headers = {{"Authorization", "Bearer tok-a"}};
  // It uses A's token and station id, so the relay sees the same station connecting again. A must
  // end in state 8 with its engine stopped, rather than reconnect and push the newcomer out in
  // turn.
  auto third = orvanta::ws::WebSocket::connect(
      "wss://media.orvanta.test/voice/v1/relay?album_id=101&station=station-a", o, {}, inbox.deliver());
  ASSERT_TRUE(until([&] { return a.voice->state() == 8; }));
  EXPECT_FALSE(a.audio->running_engine());
  third->close();
  const std::string log = a.log();
  EXPECT_EQ(log.find("tok-a"), std::string::npos) << "no log line holds a token";
  EXPECT_EQ(log.find("tok-b"), std::string::npos);
  for (const auto& auth : frames(media, "auth")) EXPECT_FALSE(auth.contains("token"));
  // The settings reach beyond this test, so they are put back to the defaults before the double
  // goes away.
  orvanta::online::set_http_settings({});
}

}  // namespace
