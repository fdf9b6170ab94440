// What the Voda Zozur button, its badges and its tooltip show, over the
// voice channel's states.
#include <gtest/gtest.h>

#include "app/mainwindow/voice_look.h"

namespace {

// Builds an available state; a test that needs an unavailable one changes the field afterwards.
// Left at their defaults, the trailing arguments mean no icon, nobody else on, no hands and no
// named audience.
OrvantaVoiceState state(bool enabled, bool online, bool live, bool bar, std::string icon = {}, long others = 0,
                        long hands = 0, std::optional<std::string> hearsMe = std::nullopt) {
  OrvantaVoiceState s;
  s.available = true;
  s.enabled = enabled;
  s.online = online;
  s.live = live;
  s.barShown = bar;
  s.talkIcon = std::move(icon);
  s.others = others;
  s.hands = hands;
  s.hearsMe = std::move(hearsMe);
  return s;
}

TEST(VoiceLook, TooltipsOverTheStates) {
  // Which sentence ends the tooltip depends on the bar being shown, not on being online: the last
  // case is enabled and online with its bar hidden, and still ends with this one.
  const std::string goOnline = "Click to go online and see who is on.";
  const std::string goOffline = "Click to go offline and hide the voice bar.";
  // The parts come in a fixed order, joined by semicolons: connection, who is talking, others on,
  // hands raised. A zero count drops its part. The second case passes "me" while offline and gets
  // no talking part, and a live state without hearsMe speaks of "the others".
  struct Case {
    OrvantaVoiceState s;
    std::string tooltip;
  } cases[] = {
      {state(false, false, false, false), "Voda Zozur: offline. " + goOnline},
      {state(true, false, false, true, "me", 2), "Voda Zozur: going online…; 2 others on. " + goOffline},
      {state(true, true, false, true, "idle"), "Voda Zozur: online and listening, microphone off. " + goOffline},
      {state(true, true, true, true, "idle", 0, 0, "your team (Stage B)"),
       "Voda Zozur: live, your team (Stage B) can hear you. " + goOffline},
      {state(true, true, true, true, "me", 1, 1), "Voda Zozur: live, the others can hear you; you are talking; 1 other on; "
                                                  "1 hand raised. " + goOffline},
      {state(true, true, false, false, "others", 3, 2), "Voda Zozur: online and listening, microphone off; someone is "
                                                        "talking; 3 others on; 2 hands raised. " + goOnline},
  };
  for (const auto& c : cases) EXPECT_EQ(orvantaVoiceLook(c.s).tooltip, c.tooltip);
}

TEST(VoiceLook, IconFillTintAndBorder) {
  // Offline forces the icon to "off" even when "me" is passed. A talking icon fills the button and
  // turns the tint white, and the fill suppresses the blue border: the last case has its bar shown
  // and still expects none. Without a fill, the border follows the bar.
  struct Case {
    OrvantaVoiceState s;
    std::string icon;
    OrvantaVoiceFill fill;
    OrvantaVoiceTint tint;
    bool blueBorder;
  } cases[] = {
      {state(false, false, false, false, "me"), "off", OrvantaVoiceFill::None, OrvantaVoiceTint::Primary, false},
      {state(true, false, false, true), "off", OrvantaVoiceFill::None, OrvantaVoiceTint::Primary, true},
      {state(true, true, false, true), "idle", OrvantaVoiceFill::None, OrvantaVoiceTint::Brand, true},
      {state(true, true, true, false, "me"), "me", OrvantaVoiceFill::Green, OrvantaVoiceTint::White, false},
      {state(true, true, false, true, "others"), "others", OrvantaVoiceFill::Red, OrvantaVoiceTint::White, false},
  };
  for (const auto& c : cases) {
    const OrvantaVoiceLook l = orvantaVoiceLook(c.s);
    EXPECT_EQ(l.icon, c.icon) << c.icon;
    EXPECT_EQ(l.fill, c.fill) << c.icon;
    EXPECT_EQ(l.tint, c.tint) << c.icon;
    EXPECT_EQ(l.blueBorder, c.blueBorder) << c.icon;
  }
  // The arguments are online, talking and someone else talking, tested in that order of
  // precedence: offline beats both talkers, and one's own voice beats another's.
  EXPECT_EQ(orvantaVoiceDerivedIcon(false, true, true), "off");
  EXPECT_EQ(orvantaVoiceDerivedIcon(true, true, true), "me");
  EXPECT_EQ(orvantaVoiceDerivedIcon(true, false, true), "others");
  EXPECT_EQ(orvantaVoiceDerivedIcon(true, false, false), "idle");
}

TEST(VoiceLook, Badges) {
  // A badge needs both availability and a count above zero, while its text and tooltip are filled
  // in even when it is hidden. The count text is capped past one digit, so 9 stays "9" and 10
  // becomes "9+", but the tooltip keeps the exact number. Green follows online, not the count.
  struct Case {
    bool available, online;
    long others, hands;
    bool countShown, countGreen;
    std::string countText, countTooltip;
    bool handShown;
    std::string handText, handTooltip;
  } cases[] = {
      {true, true, 0, 0, false, true, "0", "0 other stations on Voda Zozur", false, "✋0", "0 hands raised on Voda Zozur"},
      {true, true, 1, 1, true, true, "1", "1 other station on Voda Zozur", true, "✋1", "1 hand raised on Voda Zozur"},
      {true, false, 9, 3, true, false, "9", "9 other stations on Voda Zozur", true, "✋3", "3 hands raised on Voda Zozur"},
      {true, true, 10, 0, true, true, "9+", "10 other stations on Voda Zozur", false, "✋0", "0 hands raised on Voda Zozur"},
      {false, false, 4, 2, false, false, "4", "4 other stations on Voda Zozur", false, "✋2", "2 hands raised on Voda Zozur"},
  };
  for (const auto& c : cases) {
    // The one online flag is passed as enabled too, so these cases do not tell the two apart.
    OrvantaVoiceState s = state(c.online, c.online, false, false, {}, c.others, c.hands);
    // Overrides the true that state() sets, which the last case needs in order to hide badges with
    // counts of 4 and 2.
    s.available = c.available;
    const OrvantaVoiceLook l = orvantaVoiceLook(s);
    EXPECT_EQ(l.countShown, c.countShown) << c.others;
    EXPECT_EQ(l.countGreen, c.countGreen) << c.others;
    EXPECT_EQ(l.countText, c.countText);
    EXPECT_EQ(l.countTooltip, c.countTooltip);
    EXPECT_EQ(l.handShown, c.handShown) << c.hands;
    EXPECT_EQ(l.handText, c.handText);
    EXPECT_EQ(l.handTooltip, c.handTooltip);
  }
}

}  // namespace
