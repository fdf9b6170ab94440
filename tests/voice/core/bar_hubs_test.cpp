/*
 * Exercises two parts of the voice core: turning members into the bar's line and the people list,
 * and turning a hub's TXT record into a candidate from which one hub is picked. The bar cases
 * group members by team, render them at a given level of detail, then let a width and a measuring
 * function choose the level. The hub cases first settle which records are accepted, then how
 * candidates are filtered and ranked.
 */
#include <gtest/gtest.h>

#include "platform/discovery/records.h"
#include "voice/core/bar_people.h"
#include "voice/core/hubs.h"

namespace orvanta_voice {
namespace {

// ---------------------------------------------------------------- the people line

Member member(uint32_t id, std::string name, std::string label, std::string team, bool me = false) {
  Member m;
  m.id = id;
  m.name = std::move(name);
  m.label = std::move(label);
  // Grouping goes by this key, so the own team is passed to group_members in the same "name:"
  // form.
  m.team_key = "name:" + team;
  m.team_name = team;
  m.me = me;
  return m;
}

std::vector<Section> sixOfTwoTeams() {
  std::vector<Member> ms = {member(1, "Ann", "Desk 1", "crew", true), member(2, "Bea", "Desk 2", "crew"),
                            member(3, "Cy", "", "crew"),             member(4, "Dee", "Desk 4", "stage"),
                            member(5, "Eve", "Desk 5", "stage"),     member(6, "Fay", "Desk 6", "stage")};
  // Indexes are one below the ids: Bea (2) talks, Cy (3) is muted, Eve (5) has a hand up and Fay
  // (6) speaks to all teams. With one flag each, a mark in the expected text can be traced to its
  // member.
  ms[1].talking = true;
  ms[2].muted = true;
  ms[4].hand = true;
  ms[5].to_all = true;
  return group_members(ms, {}, "name:crew");
}

TEST(BarPeople, FourLevelsOfDetail) {
  const auto sections = sixOfTwoTeams();
  // Each level gives something up: level 1 shows the label in place of the name and drops notes
  // such as "(talking)", level 2 drops the team titles, and level 3 keeps the given number of
  // members and counts the rest, here 6 - 2 = 4. The "(you)" mark and the raised hand last through
  // level 2.
  EXPECT_EQ(plain_text(bar_people_at_level(sections, 0, 0)),
            "CREW  \xE2\x97\x8F Ann \xC2\xB7 Desk 1 (you)   \xE2\x97\x8F Bea \xC2\xB7 Desk 2 (talking)   \xE2\x97\x8F Cy "
            "(muted)      STAGE  \xE2\x97\x8F Dee \xC2\xB7 Desk 4   \xE2\x97\x8F \xE2\x9C\x8B Eve \xC2\xB7 Desk 5   "
            "\xE2\x97\x8F Fay \xC2\xB7 Desk 6 (to all teams)");
  EXPECT_EQ(plain_text(bar_people_at_level(sections, 1, 0)),
            "CREW  \xE2\x97\x8F Desk 1 (you)   \xE2\x97\x8F Desk 2   \xE2\x97\x8F Cy      STAGE  \xE2\x97\x8F Desk 4   "
            "\xE2\x97\x8F \xE2\x9C\x8B Desk 5   \xE2\x97\x8F Desk 6");
  EXPECT_EQ(plain_text(bar_people_at_level(sections, 2, 0)),
            "\xE2\x97\x8F Desk 1 (you)   \xE2\x97\x8F Desk 2   \xE2\x97\x8F Cy   \xE2\x97\x8F Desk 4   \xE2\x97\x8F "
            "\xE2\x9C\x8B Desk 5   \xE2\x97\x8F Desk 6");
  EXPECT_EQ(plain_text(bar_people_at_level(sections, 3, 2)),
            "\xE2\x97\x8F Desk 1 (you)   \xE2\x97\x8F Desk 2   +4 more");

  // The dots: talking green at every level; muted grey from level 1, blue at 0.
  auto dotOf = [](const Runs& runs, std::size_t nth) {
    // The && stops early, so seen grows just on dot runs and nth counts members from zero: 1 is
    // Bea, 2 is Cy. If there is no such dot, the Name style makes the expectation fail.
    std::size_t seen = 0;
    for (const auto& r : runs)
      if (r.text == "\xE2\x97\x8F " && seen++ == nth) return r.style;
    return RunStyle::Name;
  };
  for (int level = 0; level <= 3; ++level) EXPECT_EQ(dotOf(bar_people_at_level(sections, level, 6), 1), RunStyle::DotGood);
  EXPECT_EQ(dotOf(bar_people_at_level(sections, 0, 0), 2), RunStyle::DotBlue);
  EXPECT_EQ(dotOf(bar_people_at_level(sections, 1, 0), 2), RunStyle::DotGrey);
  EXPECT_TRUE(bar_people_at_level({}, 0, 0).empty());
}

TEST(BarPeople, TheFittingLevelShrinksWithTheWidth) {
  const auto sections = sixOfTwoTeams();
  // One point per byte: a stand-in for font metrics.
  const RunsWidth bytes = [](const Runs& r) { return static_cast<double>(plain_text(r).size()); };
  // Lengths are measured in bytes, where a dot alone takes three. A width one below a level's
  // length must push the line to the next level.
  const std::size_t l0 = plain_text(bar_people_at_level(sections, 0, 0)).size();
  const std::size_t l1 = plain_text(bar_people_at_level(sections, 1, 0)).size();
  const std::size_t l2 = plain_text(bar_people_at_level(sections, 2, 0)).size();
  // Level 2 comes to 81 bytes, so at 80 level 3 takes over: five members and "+1 more" make 78. At
  // 40, two members and "+4 more" make 39, while a third would bring it to 48.
  struct Case {
    double width;
    std::string ends;
  } cases[] = {
      {0, "(to all teams)"},  // not laid out yet: level 0 without trying
      {double(l0), "(to all teams)"},
      {double(l0 - 1), "STAGE  \xE2\x97\x8F Desk 4   \xE2\x97\x8F \xE2\x9C\x8B Desk 5   \xE2\x97\x8F Desk 6"},
      {double(l1 - 1), "\xE2\x97\x8F Cy   \xE2\x97\x8F Desk 4   \xE2\x97\x8F \xE2\x9C\x8B Desk 5   \xE2\x97\x8F Desk 6"},
      {double(l2 - 1), "+1 more"},
      {40, "+4 more"},
      {1, "+5 more"},  // one member kept, cut by the label
  };
  for (const auto& c : cases) {
    const std::string line = plain_text(bar_people_fitting(sections, c.width, 6, bytes));
    EXPECT_TRUE(line.size() >= c.ends.size() && line.compare(line.size() - c.ends.size(), c.ends.size(), c.ends) == 0)
        << c.width << ": " << line;
    // The last member is kept even when it overruns: at width 1 the line is still 26 bytes, so
    // that case is left out of the bound.
    if (c.width > 1) EXPECT_LE(double(line.size()), c.width == 0 ? 1e9 : c.width) << c.width;
  }
}

TEST(BarPeople, TheFittingLineIsTheMostDetailedThatFitsForAnyNumberShown) {
  // Fonts of different widths by style, and up to a hundred members of three
  // teams: the line chosen is the one the plain rule gives (each level whole,
  // then level 3 keeping N, N - 1, … members), at every width.
  const RunsWidth font = [](const Runs& runs) {
    // Unequal weights catch a search that assumes width follows the byte count. They are all
    // binary fractions, so the sums are exact and the <= comparisons do not hinge on rounding.
    double w = 0;
    for (const auto& r : runs)
      w += static_cast<double>(r.text.size()) *
           (r.style == RunStyle::Title ? 1.25 : r.style == RunStyle::Note ? 0.75 : r.style == RunStyle::More ? 1.5 : 1.0);
    return w;
  };
  auto plainRule = [&](const std::vector<Section>& sections, double width, std::size_t shown) {
    Runs line = bar_people_at_level(sections, 0, 0);
    if (width <= 0 || font(line) <= width) return line;
    for (int level : {1, 2}) {
      line = bar_people_at_level(sections, level, 0);
      if (font(line) <= width) return line;
    }
    // With no members allowed at level 3, the level 2 line stands even if it is too wide.
    if (shown == 0) return line;
    // Counting down finds the largest number of members that fits; at k == 1 the line is returned
    // whether it fits or not.
    for (std::size_t k = shown; k >= 1; --k) {
      line = bar_people_at_level(sections, 3, k);
      if (font(line) <= width || k == 1) return line;
    }
    return line;
  };
  for (std::size_t count : {1u, 6u, 100u}) {
    std::vector<Member> ms;
    for (uint32_t id = 1; id <= count; ++id) {
      // Labels run from "D" alone to "D" and eight x's, and are empty for ids divisible by four,
      // so dropping one more member does not save a constant width.
      Member m = member(id, "Name " + std::to_string(id), id % 4 ? "D" + std::string(id % 9, 'x') : "",
                        id % 3 == 0 ? "crew" : id % 3 == 1 ? "stage" : "door", id == 7);
      m.talking = id % 5 == 0;
      m.muted = id % 7 == 0;
      m.hand = id % 11 == 0;
      ms.push_back(m);
    }
    const auto sections = group_members(ms, {}, "name:crew");
    // The widths tried run from -1, which must give level 0 untested, to just past this value,
    // where level 0 fits whole.
    const double widest = font(bar_people_at_level(sections, 0, 0));
    // Fine steps where level 3 keeps few, coarse ones beyond.
    for (double width = -1; width <= widest + 2; width += width < 80 ? 0.25 : width < 400 ? 3.5 : 97.25) {
      const Runs got = bar_people_fitting(sections, width, count, font);
      ASSERT_EQ(plain_text(got), plain_text(plainRule(sections, width, count))) << count << " members, width " << width;
    }
  }
}

TEST(BarPeople, ThePeopleText) {
  std::vector<Member> ms = {member(1, "Ann", "Desk 1", "crew", true), member(2, "Bea", "", "crew")};
  // Both flags on one member show the order and the separator in which the notes are joined.
  ms[1].via_internet = true;
  ms[1].not_verified = true;
  // The roster entry matches no member present, so it is listed under OFFLINE with a hollow
  // circle.
  const auto sections = group_members(ms, {{"r9", "Front desk", "station"}}, "name:crew");
  EXPECT_EQ(people_text(sections, true),
            "YOUR TEAM \xE2\x80\x94 CREW\n"
            "\xE2\x97\x8F  Ann \xC2\xB7 Desk 1  \xC2\xB7  you\n"
            "\xE2\x97\x8F  Bea  \xC2\xB7  off site \xC2\xB7 not verified yet\n"
            "\n"
            "OFFLINE\n"
            "\xE2\x97\x8B  Front desk\n");
  EXPECT_EQ(people_text({}, true), "Nobody is on yet.");
  EXPECT_EQ(people_text({}, false), "Nobody to show yet.");
  // Upper-casing has to reach beyond ASCII: C3 A9 becomes C3 89.
  EXPECT_EQ(upper_text("\xC3\xA9quipe"), "\xC3\x89QUIPE");
}

// ---------------------------------------------------------------- hubs

std::map<std::string, std::string> txt(std::initializer_list<std::pair<const std::string, std::string>> extra) {
  // Extras overwrite entries of an acceptable base record, so a case states just what it changes.
  // They cannot remove a key, which is why the record without voice_v is written out in full.
  std::map<std::string, std::string> t = {{"voice", "8080"}, {"voice_v", "1"}, {"key", "k1"}};
  for (const auto& [k, v] : extra) t[k] = v;
  return t;
}

TEST(VoiceHubs, TxtRecords) {
  struct Case {
    std::map<std::string, std::string> txt;
    bool valid;
  } cases[] = {
      {txt({}), true},
      {txt({{"voice", "0"}}), false},
      {txt({{"voice", "65536"}}), false},
      {txt({{"voice", "008080"}}), false},  // six characters
      {txt({{"voice", "08080"}}), true},    // leading zeros within five
      {txt({{"voice", ""}}), false},
      {txt({{"voice", "80a"}}), false},
      {txt({{"voice_v", "2"}}), false},
      {{{"voice", "8080"}, {"key", "k1"}}, false},  // no voice_v
      {txt({{"key", ""}}), false},
  };
  for (const auto& c : cases) {
    VoiceHub h;
    // A refused record must leave the hub as it was, so the name is set before each attempt.
    h.name = "untouched";
    EXPECT_EQ(hub_from_txt(c.txt, "Gala hub", "192.168.1.20", &h), c.valid) << c.txt.at("voice");
    if (!c.valid) EXPECT_EQ(h.name, "untouched");
  }
  VoiceHub h;
  ASSERT_TRUE(hub_from_txt(txt({{"primary", "true"}}), "Gala hub", "192.168.1.20", &h));
  EXPECT_EQ(h.hub_id, "Gala hub") << "no hub key: the service name";
  EXPECT_EQ(h.path, "/voice/v1/ws");
  EXPECT_FALSE(h.primary) << "\"true\" is not \"1\"";
  EXPECT_FALSE(hub_from_txt(txt({}), "Gala hub", "", &h)) << "no host";

  // Values that are not UTF-8 read as empty; the later duplicate wins.
  const std::string data = orvanta::discovery::txt_data(
      {{"voice", "8080"}, {"voice_v", "1"}, {"key", "\xff\xfe"}, {"hub", "a"}, {"hub", "b"}});
  // The unreadable key stays in the map as an empty string, so at() finds it, and the record is
  // then refused like one whose key was empty from the start.
  const auto read = voice_txt(data);
  EXPECT_EQ(read.at("key"), "");
  EXPECT_EQ(read.at("hub"), "b");
  EXPECT_FALSE(hub_from_txt(read, "x", "10.0.0.2", &h));
}

TEST(VoiceHubs, TheChoice) {
  auto hub = [](std::string id, std::string album, std::string account, bool primary, std::string env = "prod") {
    VoiceHub h;
    h.name = id + " service";
    h.hub_id = id;
    h.album = std::move(album);
    h.account = std::move(account);
    h.primary = primary;
    h.env = std::move(env);
    return h;
  };
  // Where two hubs compete, the better one is listed second, so taking the first eligible one
  // would fail. Being primary outranks the id, hence Z over A. A hub of the right album may leave
  // its account empty, but not its environment.
  struct Case {
    const char* what;
    std::vector<VoiceHub> hubs;
    std::string album, account;
    std::string chosen;  // empty: none
  } cases[] = {
      {"primary first", {hub("A", "101", "", false), hub("Z", "101", "", true)}, "101", "", "Z"},
      {"two primaries: the smaller id", {hub("B", "101", "", true), hub("A", "101", "", true)}, "101", "", "A"},
      {"a prefix is smaller", {hub("AB", "101", "", false), hub("A", "101", "", false)}, "101", "", "A"},
      {"another album", {hub("A", "102", "", false)}, "101", "", ""},
      {"another environment", {hub("A", "101", "", false, "uat")}, "101", "", ""},
      {"no environment", {hub("A", "101", "", false, "")}, "101", "", ""},
      {"an empty hub account is eligible", {hub("A", "101", "", false)}, "101", "42", "A"},
      {"another account is not", {hub("A", "101", "7", false)}, "101", "42", ""},
      {"no saved account: not compared", {hub("A", "101", "7", false)}, "101", "", "A"},
      {"a typed team needs the account", {hub("A", "", "42", false)}, "", "42", "A"},
      {"a typed team without a saved account", {hub("A", "", "42", false)}, "", "", ""},
  };
  for (const auto& c : cases) {
    // With an empty album the account is what has to match, so when both are empty nothing is
    // chosen. No hub turns into an empty string here to compare with chosen.
    const auto got = pick_hub(c.hubs, "prod", c.album, c.account);
    EXPECT_EQ(got ? got->hub_id : std::string(), c.chosen) << c.what;
  }
}

}  // namespace
}  // namespace orvanta_voice
