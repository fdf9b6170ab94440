// The Voda Zozur button, its badges and the voice bar, driven by posted voice
// statuses as the voice controller will post them (offscreen).
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>

#include "app/mainwindow/main_window.h"
#include "kit/button.h"
#include "kit/control_factory.h"
#include "kit/geometry.h"
#include "kit/layer.h"
#include "kit/split_view.h"
#include "kit/themed_menu.h"
#include "minimal_host.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"

namespace {

// Fixture that builds a main window over a MinimalHost, drives it with posted notifications and
// button clicks, and records in posted what the window sends back. The observers are registered in
// SetUp, before build(), so a post made during construction is recorded too.
class VoiceBar : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& center = OrvantaNotificationCenter::defaultCenter();
    // Both observers carry this as their owner, so one removeObservers(this) in TearDown drops the
    // pair. Their lambda writes into the fixture and must not outlive it.
    for (const char* n : {"OrvantaVoiceWantOnline", "OrvantaVoiceEmbedBar"})
      center.addObserver(n, this, [this](const OrvantaNotification& note) {
        // The online flag becomes part of the recorded text, as 1 or 0, so a single list
        // comparison checks the kind of each request, its value and the order.
        posted.push_back(note.name == "OrvantaVoiceWantOnline"
                             ? QStringLiteral("want online %1").arg(note.userInfo.value("online").toBool())
                             : note.name);
        if (note.name == "OrvantaVoiceEmbedBar") embedded = note.userInfo.value("view").value<QWidget*>();
      });
  }
  void TearDown() override {
    OrvantaThemedMenu::dismiss();
    // Observers go before the window, so nothing posted while the window is being destroyed lands
    // in the fixture.
    OrvantaNotificationCenter::defaultCenter().removeObservers(this);
    win.reset();
  }
  // Called by each test rather than by SetUp, so a test can seed preferences first. The last
  // layoutUI() places everything at the size the window has once it is shown.
  void build() {
    win = std::make_unique<OrvantaMainWindow>(host);
    win->buildUI();
    win->_window->resize(1320, 840);
    win->_window->show();
    QApplication::processEvents();
    win->layoutUI();
  }
  // The tests check results straight after this call without running the event loop, so they count
  // on observers being run inside post().
  void status(const QVariantMap& info) { OrvantaNotificationCenter::defaultCenter().post("OrvantaVoiceStatus", info); }
  bool barPref() { return OrvantaPreferences::standard().boolForKey("OrvantaVoiceBarShown"); }
  // Moves the gear aside: the next layout puts it back.
  void disturbLayout() { orvanta_set_frame(win->_gearButton, QRectF(0, 0, 10, 10)); }
  // A layout gives the gear a width of 46, while disturbLayout() leaves it at 10, so 46 means a
  // layout has run since.
  bool laidOut() const { return orvanta_frame(win->_gearButton).width() == 46; }
  double width() const { return win->_content->width(); }
  double height() const { return win->_content->height(); }

  // Declared before win, so the host is destroyed after the window that was built on it.
  MinimalHost host;
  std::unique_ptr<OrvantaMainWindow> win;
  QStringList posted;
  QWidget* embedded = nullptr;
};

TEST_F(VoiceBar, EverythingStartsHiddenAndThePreferenceIsWrittenFalse) {
  // Seeded true, so the false read after build() can only come from the window writing it.
  OrvantaPreferences::standard().setBool("OrvantaVoiceBarShown", true);
  build();
  EXPECT_FALSE(barPref());
  EXPECT_TRUE(win->_voiceToggleButton->isHidden());
  EXPECT_TRUE(win->_voiceBadge->isHidden());
  EXPECT_TRUE(win->_voiceHandBadge->isHidden());
  EXPECT_TRUE(win->_voiceBar->isHidden());
  EXPECT_EQ(win->_voiceBar->size(), QSize(600, 42));
  EXPECT_EQ(win->_voiceToggleButton->toolTip(), "Voda Zozur: offline. Click to go online and see who is on.");
}

TEST_F(VoiceBar, AvailabilityShowsOrHidesTheButtonAndBadgesAndLaysOutOnlyWhenItChanges) {
  build();
  // With a content width of 1320, P is 1288: the button spans 1130 to 1176, the count badge 1164
  // to 1182 and the hand badge 1122 to 1152. The badges thus overhang the button's right and left
  // edges.
  const double P = width() - 32;
  disturbLayout();
  status({{"available", true}, {"online", true}, {"others", 12}, {"hands", 2}});
  EXPECT_TRUE(laidOut());
  EXPECT_FALSE(win->_voiceToggleButton->isHidden());
  EXPECT_EQ(orvanta_frame(win->_voiceToggleButton), QRectF(P - 158, 16, 46, 46));
  EXPECT_EQ(orvanta_frame(win->_voiceBadge), QRectF(P - 124, 50, 18, 16));
  EXPECT_EQ(orvanta_frame(win->_voiceHandBadge), QRectF(P - 166, 50, 30, 16));
  EXPECT_FALSE(win->_voiceBadge->isHidden());
  EXPECT_EQ(win->_voiceBadge->text(), "9+");
  EXPECT_EQ(win->_voiceHandBadge->text(), QString::fromUtf8("✋2"));
  EXPECT_FALSE(win->_voiceHandBadge->isHidden());

  // The same availability again: restyled, not laid out.
  disturbLayout();
  // Leaving out "hands" resets it to none instead of keeping the 2 from the status before.
  status({{"available", true}, {"online", true}, {"others", 1}});
  EXPECT_FALSE(laidOut());
  EXPECT_EQ(win->_voiceBadge->toolTip(), "1 other station on Voda Zozur");
  EXPECT_TRUE(win->_voiceHandBadge->isHidden()) << "no hands";

  // Both counts are above zero here, so it is the lost availability that hides the badges.
  status({{"available", false}, {"others", 4}, {"hands", 1}});
  EXPECT_TRUE(laidOut());
  EXPECT_TRUE(win->_voiceToggleButton->isHidden());
  EXPECT_TRUE(win->_voiceBadge->isHidden());
  EXPECT_TRUE(win->_voiceHandBadge->isHidden());
  EXPECT_TRUE(posted.isEmpty());

  // A status without "available" means available.
  status({});
  EXPECT_FALSE(win->_voiceToggleButton->isHidden());
}

TEST_F(VoiceBar, ABarSwitchedOnElsewhereShowsWithoutAskingBackAndClicksTakeTheStationOfflineAndOnline) {
  build();
  // Posted first without "enabled", so the bar that appears next is due to that key alone.
  status({{"available", true}});
  // With a content height of 840, T is 754: the bar spans 720 to 762, and the split is 696 high
  // with the bar and 746 without. Showing the bar costs the split 50, the bar's own 42 and 8 more.
  const double T = height() - 86;
  // Enabled but not yet online, which is the state the tooltip below words as going online.
  status({{"available", true}, {"enabled", true}});
  EXPECT_EQ(posted, QStringList({"OrvantaVoiceEmbedBar"})) << "no OrvantaVoiceWantOnline back";
  EXPECT_EQ(embedded, win->_voiceBar);
  EXPECT_FALSE(win->_voiceBar->isHidden());
  EXPECT_EQ(orvanta_frame(win->_voiceBar), QRectF(16, T - 34, width() - 32, 42));
  EXPECT_EQ(orvanta_frame(win->_splitView).height(), T - 42 - 16) << "the split makes room under the bar";
  EXPECT_TRUE(barPref());
  EXPECT_EQ(win->_voiceToggleButton->toolTip(),
            QString::fromUtf8("Voda Zozur: going online…. Click to go offline and hide the voice bar."));

  // Online and listening: restyled without asking anything.
  posted.clear();
  status({{"available", true}, {"enabled", true}, {"online", true}});
  EXPECT_TRUE(posted.isEmpty());
  EXPECT_EQ(OrvantaLayer::of(win->_voiceToggleButton)->borderWidth, 1.5);

  // The bar is showing, so this click hides it and asks for offline; no embed request goes with
  // it.
  win->_voiceToggleButton->click();
  EXPECT_EQ(posted, QStringList({"want online 0"}));
  EXPECT_TRUE(win->_voiceBar->isHidden());
  EXPECT_EQ(orvanta_frame(win->_splitView).height(), T + 8 - 16);
  EXPECT_FALSE(barPref());

  posted.clear();
  // Cleared so that the pointer checked below has to come from the second click's own post.
  embedded = nullptr;
  win->_voiceToggleButton->click();
  EXPECT_EQ(posted, QStringList({"want online 1", "OrvantaVoiceEmbedBar"}));
  EXPECT_EQ(embedded, win->_voiceBar);
  EXPECT_FALSE(win->_voiceBar->isHidden());

  // Switched off elsewhere: the bar hides, nothing is asked back.
  posted.clear();
  status({{"available", true}, {"enabled", false}});
  EXPECT_TRUE(win->_voiceBar->isHidden());
  EXPECT_TRUE(posted.isEmpty());
}

TEST_F(VoiceBar, TheStatusIsReadWithItsDefaults) {
  build();
  // No "enabled" is given, so the bar stays hidden and the tooltip still offers to go online,
  // although the station is live.
  status({{"online", true}, {"talking", true}, {"live", true}, {"hearsMe", "every team on this account"}});
  EXPECT_EQ(win->_voiceTalkIcon, "me") << "derived when no icon is given";
  EXPECT_EQ(win->_voiceToggleButton->orvantaBaseColor().color(), OrvantaTheme::greenColor().color());
  EXPECT_EQ(win->_voiceToggleButton->toolTip(), "Voda Zozur: live, every team on this account can hear you; you are "
                                                "talking. Click to go online and see who is on.");
  // "talking" alone would derive "me"; the given icon overrides it and turns the fill red. The
  // number 5 replaces the earlier text with no value at all.
  status({{"online", true}, {"icon", "others"}, {"talking", true}, {"hearsMe", 5}});
  EXPECT_EQ(win->_voiceTalkIcon, "others") << "a given icon wins";
  EXPECT_FALSE(win->_voiceHearsMe.has_value()) << "a value that is not text clears it";
  EXPECT_EQ(win->_voiceToggleButton->orvantaBaseColor().color(), OrvantaTheme::redColor().color());
  // Being offline outranks someoneTalking when the icon is derived.
  status({{"online", false}, {"someoneTalking", true}});
  EXPECT_EQ(win->_voiceTalkIcon, "off");
  EXPECT_EQ(OrvantaLayer::of(win->_voiceToggleButton)->borderWidth, 1) << "offline and hidden: the plain card look";
}

TEST_F(VoiceBar, AThemedMenuRequestOpensBelowItsViewOnlyWhenTheViewIsInAWindow) {
  build();
  status({{"available", true}});
  int chosen = 0;
  // Four entries make only two item buttons, as the header and the separator get none; item 0 is
  // therefore Mute.
  QVariantList entries = {
      QVariantMap{{"header", true}, {"title", "VODA ZOZUR"}},
      QVariantMap{{"separator", true}},
      QVariantMap{{"title", "Mute"}, {"checkable", true}, {"checked", true},
                  {"action", QVariant::fromValue<OrvantaThemedMenuAction>([&] { ++chosen; })}},
      QVariantMap{{"title", "Leave"}, {"enabled", false}},
  };
  auto request = [&](QWidget* view, const QVariant& list) {
    OrvantaNotificationCenter::defaultCenter().post(
        "OrvantaShowThemedMenu", {{"entries", list}, {"view", QVariant::fromValue<QWidget*>(view)}});
  };
  QWidget loose;
  // The three refused requests run before any menu has opened, so a null panel shows that nothing
  // was opened, not that something was closed.
  request(&loose, entries);
  EXPECT_EQ(OrvantaThemedMenu::panel(), nullptr) << "a view in no window";
  request(win->_voiceToggleButton, QVariant("not a list"));
  EXPECT_EQ(OrvantaThemedMenu::panel(), nullptr);
  request(nullptr, entries);
  EXPECT_EQ(OrvantaThemedMenu::panel(), nullptr);

  request(win->_voiceToggleButton, entries);
  ASSERT_NE(OrvantaThemedMenu::panel(), nullptr);
  const auto items = OrvantaThemedMenu::itemButtons();
  // Fatal on a mismatch, because the lines below index the first two items.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]->text().trimmed(), QString::fromUtf8("✓  Mute"));
  EXPECT_FALSE(items[1]->isEnabled());
  OrvantaThemedMenu::clickItem(0);
  EXPECT_EQ(chosen, 1);
}

}  // namespace
