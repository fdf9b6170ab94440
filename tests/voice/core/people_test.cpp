/*
 * Checks how people, hubs, addresses and audio devices are turned into what the voice feature
 * shows or decides. Most tests are tables or small hand-built inputs passed to free functions,
 * with no state carried from one test to the next. The main-thread watch runs on a fake clock
 * whose hooks must be set before the loop starts, since the loop itself drives time forward
 * through them. The device test fills a fake backend once and puts several questions to the same
 * list.
 */
#include "voice/core/people.h"

#include <gtest/gtest.h>

#include "voice/core/watchdog.h"

namespace orvanta_voice {
namespace {

TEST(VoiceNames, CleaningNames) {
  // The limit counts characters, not bytes: with a maximum of 3, É, t and a stay although they
  // take four bytes. Runs of white space become one space, control characters vanish, and no space
  // is left at either end. The 0x7F literal is split in two because a b directly after it would be
  // read as part of the hex escape.
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  } cases[] = {
      {"\tAnna \n  Berg\x07 ", 60, "Anna Berg"},
      {"   ", 60, ""},
      {"a\x7f" "b", 60, "ab"},
      {std::string(59, 'x') + " yz", 60, std::string(59, 'x')},  // the space and y would not fit together
      {std::string(58, 'x') + " yz", 60, std::string(58, 'x') + " y"},
      {"\xC3\x89tage", 3, "\xC3\x89ta"},
      {"ab\xE2\x82", 60, "ab"},  // a sequence cut by the end is dropped whole
  };
  for (const auto& c : cases) EXPECT_EQ(clean_name(c.in, c.max), c.out) << c.in;
}

TEST(VoiceNames, TeamKeysAndDisplayNames) {
  // A blank name gets the key of the default team instead of an empty key, so unnamed stations
  // meet in one team.
  EXPECT_EQ(team_key_for_name("   "), "name:team a");
  EXPECT_EQ(team_key_for_name("FRONT  Row"), "name:front row");
  // Only ASCII letters are lowered; the two bytes of É pass through unchanged while QUIPE becomes
  // quipe.
  EXPECT_EQ(team_key_for_name("\xC3\x89QUIPE"), "name:\xC3\x89quipe") << "É keeps its case";

  auto member = [](std::string name, std::string label, std::string kind = "station") {
    Member m;
    m.name = std::move(name);
    m.label = std::move(label);
    m.kind = std::move(kind);
    return m;
  };
  // Name and label are joined by a middle dot only when both say something new. An equal label is
  // not repeated, a member of kind device shows its name alone, and a missing name gives way to
  // the label, then to a fixed word.
  EXPECT_EQ(display_name(member("Ann", "Studio 2")), "Ann \xC2\xB7 Studio 2");
  EXPECT_EQ(display_name(member("Ann", "Ann")), "Ann");
  EXPECT_EQ(display_name(member("Ann", "iPad", "device")), "Ann");
  EXPECT_EQ(display_name(member("", "Studio 2")), "Studio 2");
  EXPECT_EQ(display_name(member("", "")), "Station");
}

TEST(VoicePeople, SectionsOrderAndTheOfflineRoster) {
  auto m = [](uint32_t id, std::string name, std::string key, std::string team, bool me = false,
              std::string identity = "") {
    Member x;
    x.id = id;
    x.name = std::move(name);
    x.team_key = std::move(key);
    x.team_name = std::move(team);
    x.me = me;
    x.identity = std::move(identity);
    return x;
  };
  // The list is out of order on purpose: by id, by name and by team. Two names differ only in
  // case, one team has no name, and two identities begin like roster entries though only one
  // belongs to its entry.
  const std::vector<Member> members = {
      m(5, "zed", "name:b", "B"),       m(3, "Ann", "name:zz", "Zz", false, "r1#a"),
      m(4, "ann", "name:zz", "Zz"),     m(6, "Me", "name:zz", "Zz", true),
      m(2, "Bob", "name:a", ""),        m(8, "Cy", "name:b", "B", false, "r2x"),
  };
  const std::vector<RosterEntry> roster = {{"r1", "Ann's Mac", "station"}, {"r2", "Cy's", "station"},
                                           {"r3", "Dee", "device"}};
  const auto sections = group_members(members, roster, "name:zz");
  ASSERT_EQ(sections.size(), 4u);
  EXPECT_EQ(sections[0].title, "Zz") << "the own team first";
  EXPECT_TRUE(sections[0].own_team);
  ASSERT_EQ(sections[0].members.size(), 3u);
  EXPECT_EQ(sections[0].members[0].id, 6u) << "me first";
  EXPECT_EQ(sections[0].members[1].id, 3u) << "names that differ in case only: by id";
  EXPECT_EQ(sections[0].members[2].id, 4u);
  EXPECT_EQ(sections[1].title, "B");
  // Cy has id 8 and zed id 5, so the name decides and the id only settles a tie.
  EXPECT_EQ(sections[1].members[0].name, "Cy");
  // Bob's empty team name is shown under the default title. The key name:b stands before name:a
  // here, so sections do not follow the order of their keys.
  EXPECT_EQ(sections[2].title, "Team A");
  EXPECT_TRUE(sections[3].offline);
  EXPECT_EQ(sections[3].title, "Offline");
  // A roster entry counts as present when a member's identity is the entry's own followed by # and
  // a suffix. A bare common prefix is not enough, so r2 stays in the offline list beside r3.
  ASSERT_EQ(sections[3].members.size(), 2u) << "r1 is on as r1#a; r2x does not count for r2";
  EXPECT_EQ(sections[3].members[0].name, "Cy's");
  EXPECT_EQ(sections[3].members[1].name, "Dee");
  EXPECT_FALSE(sections[3].members[0].online);
  EXPECT_TRUE(group_members({}, {}, "name:x").empty());
}

TEST(VoicePeople, TheOwnTeamIsTitledAsThisStationNamesIt) {
  Member other, me;
  other.id = 2;  // listed first, named by a venue hub that knows no album names
  other.name = "Studio";
  other.team_key = "album:7";
  other.team_name = "Album 7";
  me.id = 5;
  me.me = true;
  me.name = "Studio";
  me.team_key = "album:7";
  me.team_name = "Gala";
  // Both members share the key album:7 and so land in one section, whose title comes from the
  // member marked me, even though the other is first in the list.
  const auto sections = group_members({other, me}, {}, "album:7");
  ASSERT_EQ(sections.size(), 1u);
  EXPECT_EQ(sections[0].title, "Gala");
  ASSERT_EQ(sections[0].members.size(), 2u);
}

TEST(VoicePeople, PeersAndHubVerdicts) {
  const Member a = member_from({{"id", 9}, {"scope", "all"}, {"via", "internet"}, {"verified", 0}, {"muted", 1},
                                {"team", {{"key", "album:1"}, {"name", "Gala"}}}});
  EXPECT_EQ(a.id, 9u);
  EXPECT_TRUE(a.to_all);
  EXPECT_TRUE(a.via_internet);
  EXPECT_TRUE(a.not_verified);
  EXPECT_TRUE(a.muted);
  EXPECT_EQ(a.team_key, "album:1");
  // Values of the wrong type or range fall back to defaults instead of failing: -1 becomes id 0
  // rather than wrapping to 4294967295, and a numeric name becomes empty. A missing verified field
  // does not mark the member as unverified; an explicit 0 does.
  const Member b = member_from({{"id", -1}, {"scope", "team"}, {"via", "hub"}, {"name", 7}});
  EXPECT_EQ(b.id, 0u);
  EXPECT_FALSE(b.to_all);
  EXPECT_FALSE(b.not_verified);
  EXPECT_EQ(b.name, "");
  EXPECT_EQ(member_from({{"id", 4294967296ull}}).id, 0u);

  // Each row holds the close status, the code and whether the hub had welcomed us, then the
  // expected verdict. A close before the welcome leads to leaving and blocking, even for
  // album_changed. After a welcome, album_changed means leaving without a block, and a plain 500
  // means neither.
  struct Case {
    int status;
    std::string code;
    bool welcomed, leave, block;
  } cases[] = {{0, "", false, true, true},         {421, "", true, true, true},  {503, "", true, true, true},
               {0, "hub_closed", true, true, true}, {0, "wrong_account", true, true, true},
               {0, "album_changed", true, true, false}, {0, "album_changed", false, true, true},
               {500, "", true, false, false}};
  for (const auto& c : cases) {
    const auto v = voice_hub_after_close(c.status, c.code, c.welcomed);
    EXPECT_EQ(v.leave, c.leave) << c.status << c.code << c.welcomed;
    EXPECT_EQ(v.block, c.block) << c.status << c.code << c.welcomed;
  }
  EXPECT_EQ(voice_string(nlohmann::json(42)), "42");
  // A whole number stored as a double must print without a fraction, so both forms of 42 give the
  // same text.
  EXPECT_EQ(voice_string(nlohmann::json(42.0)), "42");
  EXPECT_EQ(voice_string(nlohmann::json()), "");
}

TEST(VoiceUrls, PortsAndQueries) {
  VoiceUrl u;
  ASSERT_TRUE(parse_voice_url("wss://relay.test/v?a=1&b", &u));
  EXPECT_EQ(voice_wss_port(u), 443);
  // The swap moves between 443 and 8443. Coming back stores port 0, meaning the scheme's default,
  // so the address is again written without a port.
  EXPECT_TRUE(voice_swap_port(u));
  EXPECT_EQ(u.text(), "wss://relay.test:8443/v?a=1&b=");
  EXPECT_TRUE(voice_swap_port(u));
  EXPECT_EQ(u.port, 0);
  ASSERT_TRUE(parse_voice_url("ws://hub.local:8080/voice/v1/ws", &u));
  // A plain ws address has no secure port: the lookup gives 0 and the swap refuses.
  EXPECT_EQ(voice_wss_port(u), 0);
  EXPECT_FALSE(voice_swap_port(u));
  // The last address fails on its port alone, as 99999 is beyond 65535.
  for (const char* bad : {"no address", "wss://", "wss://a b/", "://x", "wss://h:99999/"}) EXPECT_FALSE(parse_voice_url(bad, &u)) << bad;
  // Escaping works on UTF-8 bytes, so é becomes two escapes, and the slash is escaped too.
  EXPECT_EQ(voice_query_escape("a b&c=d/é"), "a%20b%26c%3Dd%2F%C3%A9");
}

TEST(MainWatch, AHeldMainThreadIsLoggedOnceInTwoSeconds) {
  // Fake time: sleeping moves it; the main thread runs the posted block
  // once the stall of the round has passed.
  double t = 0;
  std::vector<double> stalls = {1.0, 1.0, 0.1, 1.0};  // seconds the main thread is held each round
  std::size_t round = 0;
  std::function<void()> posted;
  double releaseAt = 0;
  std::vector<double> logged;
  MainWatch w;
  w.running = std::make_shared<std::atomic<bool>>(true);
  w.ping = std::make_shared<std::atomic<double>>(0);
  w.now = [&] { return t; };
  w.post_to_main = [&](std::function<void()> fn) {
    posted = std::move(fn);
    // A fifth post finds no stall left and is released at once, so the lookup must not run past
    // the end of the list.
    releaseAt = t + (round < stalls.size() ? stalls[round] : 0);
    ++round;
  };
  w.sleep = [&](double s) {
    t += s;
    if (posted && t >= releaseAt) {
      // The block is taken out before it runs, and the slot is cleared explicitly because a
      // moved-from std::function has no specified content.
      auto fn = std::move(posted);
      posted = nullptr;
      fn();
    }
    // The fifth post shows that the four stalls are over; clearing the flag here is what lets
    // run_main_watch return.
    if (round > stalls.size()) w.running->store(false);
  };
  w.log = [&](double ms) { logged.push_back(ms); };
  run_main_watch(w);
  // Rounds 1 and 2 are held 1 s; the second comes less than 2 s after the
  // first line. Round 4 comes later.
  ASSERT_EQ(logged.size(), 2u);
  // Stalls are given in seconds and logged in milliseconds. A block is released at the end of the
  // sleep step that reaches its time, so the measured hold can be slightly longer than the stall.
  EXPECT_NEAR(logged[0], 1000, 20);
  EXPECT_NEAR(logged[1], 1000, 20);
}

}  // namespace
}  // namespace orvanta_voice

#include "platform/audio/fake_backend.h"
#include "voice/core/devices.h"

namespace orvanta_voice {
namespace {

// One device list is put through three filters: what is offered at all, what suits each direction,
// and what a stored uid leads to.
TEST(VoiceDevices, WhatIsOfferedAndWhereItGoes) {
  auto d = [](uint32_t id, std::string name, int in, int out, std::string transport, bool hidden = false,
              bool alive = true) {
    orvanta::audio::Device x;
    x.id = id;
    x.uid = "ALSA:" + name;
    x.name = name;
    x.input_channels = in;
    x.output_channels = out;
    x.transport = transport;
    x.hidden = hidden;
    x.alive = alive;
    return x;
  };
  orvanta::audio::FakeBackend b;
  b.set_devices({d(1, "HDA Intel PCH: ALC3246 Analog (hw:0,0)", 2, 2, "builtin"),
                 d(2, "USB Headset: Audio (hw:1,0)", 1, 2, "usb"),
                 d(3, "dmix", 0, 2, "builtin", true),
                 d(4, "default", 2, 2, ""),
                 d(5, "HDA NVidia: DELL Display Audio (hw:2,3)", 0, 2, "hdmi"),
                 d(6, "Gone Mic (hw:3,0)", 1, 0, "usb", false, false),
                 d(7, "BlackHole 2ch", 2, 2, "builtin"),
                 d(8, "USB Speakers Microphone (hw:4,0)", 1, 2, "usb")},
                4, 4);
  std::vector<std::string> offered;
  for (const auto& v : voice_audio_devices(b)) offered.push_back(v.name);
  // Device 3 is hidden and 6 is not alive. Devices 4 and 7 are left out as well, although neither
  // flag is set for them.
  EXPECT_EQ(offered, (std::vector<std::string>{"HDA Intel PCH: ALC3246 Analog (hw:0,0)", "USB Headset: Audio (hw:1,0)",
                                               "HDA NVidia: DELL Display Audio (hw:2,3)",
                                               "USB Speakers Microphone (hw:4,0)"}));
  std::vector<std::string> mics, speakers;
  for (const auto& c : voice_device_choices(b, true)) mics.push_back(c.title);
  for (const auto& c : voice_device_choices(b, false)) speakers.push_back(c.title);
  // Device 5 has no input channels. Device 8 has both directions, but its name contains both
  // words, so it is in neither list while still being offered above.
  EXPECT_EQ(mics, (std::vector<std::string>{"System default", "HDA Intel PCH: ALC3246 Analog (hw:0,0)",
                                            "USB Headset: Audio (hw:1,0)"}))
      << "no microphone named like speakers or a display's audio";
  EXPECT_EQ(speakers, (std::vector<std::string>{"System default", "HDA Intel PCH: ALC3246 Analog (hw:0,0)",
                                                "USB Headset: Audio (hw:1,0)", "HDA NVidia: DELL Display Audio (hw:2,3)"}))
      << "no speakers named like a microphone";
  // The last argument picks the direction, true for input. Id 0 stands for the system default, so
  // a device that is gone or lacks that direction falls back without an error.
  EXPECT_EQ(voice_device_for_uid(b, "ALSA:USB Headset: Audio (hw:1,0)", true), 2u);
  EXPECT_EQ(voice_device_for_uid(b, "ALSA:Gone Mic (hw:3,0)", true), 0u) << "not present: the default";
  EXPECT_EQ(voice_device_for_uid(b, "ALSA:HDA NVidia: DELL Display Audio (hw:2,3)", true), 0u) << "no input";
  EXPECT_EQ(voice_device_for_uid(b, "", false), 0u);
}

}  // namespace
}  // namespace orvanta_voice
