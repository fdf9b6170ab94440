// The Orvanta Media section of Settings (offscreen).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>

#include "kit/control_factory.h"
#include "kit/layer.h"
#include "controller_fixture.h"
#include "online/account/pane_kit.h"
#include "platform/menu/menu.h"

using orvanta::test::ControllerFixture;

namespace {

// The pane is embedded through the same notification in every test here that needs it, with the
// view in the payload. Most tests then write counts or flags straight into the controller, call
// refresh() or updateQueueRow(), and read texts, tips, alpha and layer values back from the
// widgets. Nothing follows such a write by itself, so the call in between is needed. The fixture
// owns the menu bar and the panes.
class SettingsPane : public ControllerFixture {
 protected:
  void TearDown() override {
    // The menu bar is detached before it is deleted, so the menu code does not keep a pointer to a
    // dead widget. The deletes accept null for tests that made no pane.
    orvanta::menu::setMainMenu(nullptr);
    delete bar;
    delete pane;
    delete pane2;
    ControllerFixture::TearDown();
  }
  OrvantaOnlineController& embedded(bool signedIn = false) {
    bar = new QMenuBar;
    bar->addMenu(QStringLiteral("Help"));
    // In place before the controller starts, so the sync item has a menu bar to go into.
    orvanta::menu::setMainMenu(bar);
    if (signedIn) {
      storeSignIn("tok-1", int64_t(clock.wallNow() + 3600));
      prefs().setString("OrvantaMediaAlbumId", "7");
    }
    auto& c = startController();
    // The pane is embedded after the account and albums have come, so its first texts already show
    // the signed-in state.
    if (signedIn) EXPECT_TRUE(waitUntil([&] { return c._albums.has_value() && !c._accountFetchInFlight; }));
    pane = new QWidget;
    // The widths and positions checked below are worked out from 556.
    pane->resize(556, 442);
    post(pane);
    return c;
  }
  void post(QWidget* view) {
    OrvantaNotificationCenter::defaultCenter().post("OrvantaOnlineEmbedSettings",
                                                    {{"view", QVariant::fromValue<QWidget*>(view)}});
  }
  // Fill and edge are read from the layer's values and not from pixels, so the pane does not have
  // to be painted.
  QColor fill(QWidget* w) { return OrvantaLayer::of(w)->background.color(); }
  bool outlined(QWidget* w) { return OrvantaLayer::of(w)->values.value("orvantaThemeEdge").toBool(); }

  QMenuBar* bar = nullptr;
  QWidget* pane = nullptr;
  QWidget* pane2 = nullptr;
};

TEST_F(SettingsPane, ThirteenRowsBuiltOncePerView) {
  auto& c = embedded();
  // Direct children only, so that widgets inside a row do not change the count.
  const int children = pane->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size();
  EXPECT_EQ(children, 17) << "title, 4 headers, On and Off, verify, account name, sign-in, open web, album, queue line, "
                             "clear and the three stuck-upload buttons";
  EXPECT_EQ(c._paneTitle->text(), "ORVANTA MEDIA SETTINGS");
  EXPECT_EQ(c._syncHeader->text(), "SYNC");
  EXPECT_EQ(c._accountHeader->text(), "ACCOUNT");
  EXPECT_EQ(c._albumHeader->text(), "ALBUM");
  EXPECT_EQ(c._queueHeader->text(), "QUEUE");
  // The button's address serves as a mark: it stays the same if the pane is kept and differs if
  // the pane is built again.
  QWidget* verify = c._verifyButton;
  post(pane);  // the same view again: not rebuilt
  EXPECT_EQ(c._verifyButton, verify);
  pane2 = new QWidget;
  pane2->resize(556, 442);
  post(pane2);
  EXPECT_NE(c._verifyButton, verify);
  EXPECT_EQ(c._verifyButton->parentWidget(), pane2) << "a new view is built anew";
  // The first pane still exists with its own labels, so this checks that a refresh now writes to
  // the new one.
  c._queuedCount = 4;
  c.refresh();
  EXPECT_EQ(c._queueCountLabel->parentWidget(), pane2);
  EXPECT_EQ(c._queueCountLabel->text(), "4 uploads waiting");
}

TEST_F(SettingsPane, SyncOff) {
  auto& c = embedded(true);
  // Index 0 is On and 1 is Off, as in `_enableButtons`. The choice in force is filled and the
  // other one is outlined.
  c.enableToggled(1);
  EXPECT_FALSE(c._syncEnabled);
  EXPECT_FALSE(prefs().boolForKey("OrvantaMediaSyncEnabled"));
  EXPECT_TRUE(outlined(c._enableButtons[0])) << "On is the outlined pill";
  EXPECT_FALSE(outlined(c._enableButtons[1]));
  EXPECT_EQ(fill(c._enableButtons[1]), QColor(51, 102, 153)) << "Off is filled";
  ASSERT_TRUE(c._syncMenuItem);
  EXPECT_EQ(orvanta::menu::itemTitle(c._syncMenuItem), "Sync: Off");
  EXPECT_FALSE(c._syncMenuItem->isChecked());
  // With sync off the rest of the pane fades to 0.4, while the On button and the title below stay
  // at 1.0, so the way back on is easy to see.
  for (QWidget* w : std::vector<QWidget*>{c._accountHeader, c._albumHeader, c._queueHeader, c._queueCountLabel,
                                          c._signInButton.data(), c._openWebButton, c._albumButton, c._verifyButton})
    EXPECT_DOUBLE_EQ(orvanta_view_alpha(w), 0.4) << w->metaObject()->className();
  EXPECT_DOUBLE_EQ(orvanta_view_alpha(c._enableButtons[0]), 1.0);
  EXPECT_DOUBLE_EQ(orvanta_view_alpha(c._paneTitle), 1.0);
  EXPECT_FALSE(c._albumButton->isEnabled());
  EXPECT_EQ(c._albumButton->text(), "Sync is off");
  EXPECT_FALSE(c._verifyButton->isEnabled());
  EXPECT_DOUBLE_EQ(orvanta_view_alpha(c._clearQueueButton), 0.4);
  EXPECT_EQ(cardText(), "Off");
  // The menu item goes the other way through the same setting, so its title, its check mark and
  // the pane all have to follow.
  c.toggleSyncFromMenu();
  EXPECT_TRUE(c._syncEnabled);
  EXPECT_EQ(orvanta::menu::itemTitle(c._syncMenuItem), "Sync: On");
  EXPECT_TRUE(c._syncMenuItem->isChecked());
  EXPECT_DOUBLE_EQ(orvanta_view_alpha(c._albumButton), 1.0);
}

TEST_F(SettingsPane, SignInLine) {
  auto& c = embedded();
  EXPECT_EQ(c._accountNameLabel->text(), "Not signed in");
  EXPECT_EQ(c._signInButton->text(), "Sign in to Orvanta Media");
  // 16 on each side leaves 524 for the button while no second button shares the row.
  EXPECT_EQ(c._signInButton->width(), 556 - 32) << "signed out: full width";
  // The pane is never shown in this test, so isVisible() would be false for everything.
  // isVisibleTo() asks whether the widget would show along with the pane.
  EXPECT_FALSE(c._openWebButton->isVisibleTo(pane));
  EXPECT_EQ(c._albumButton->text(), "Sign in first");
  c._signInButton->click();
  EXPECT_TRUE(c._loginWindow) << "the account button opens the sign-in";
  // Closes the sign-in window again before the fixture takes the controller down.
  c.cancelLogin();
}

TEST_F(SettingsPane, SignedIn) {
  auto& c = embedded(true);
  EXPECT_EQ(c._accountNameLabel->text(), "Studio Lumen");
  // This is the colour's name in the theme, not its value, so the check holds in the light and the
  // dark look.
  EXPECT_EQ(c._accountNameLabel->textColor().name(), "OrvantaInk");
  EXPECT_EQ(c._accountNameLabel->toolTip(), "Signed in ✓  Studio Lumen");
  EXPECT_EQ(c._signInButton->text(), "Sign out");
  EXPECT_TRUE(outlined(c._signInButton));
  // Signed in, two buttons share the row with a gap of 8: (556 - 32 - 8) / 2 = 258 each. The
  // second one starts at 16 + 258 + 8 = 282.
  EXPECT_EQ(c._signInButton->width(), (556 - 32 - 8) / 2);
  EXPECT_TRUE(c._openWebButton->isVisibleTo(pane));
  EXPECT_EQ(c._openWebButton->x(), 16 + (556 - 32 - 8) / 2 + 8);
  EXPECT_EQ(c._albumButton->text(), "Gala [owner]  ▾");
  EXPECT_TRUE(c._albumButton->isEnabled());
  EXPECT_TRUE(c._verifyButton->isEnabled());
  EXPECT_EQ(c._verifyButton->text(), "Verify sync with Orvanta Media");
  // Set on a pane that is already built, so refresh() alone has to disable the buttons.
  c._updateBlocked = true;
  c.refresh();
  EXPECT_FALSE(c._signInButton->isEnabled());
  EXPECT_FALSE(c._openWebButton->isEnabled());
  EXPECT_EQ(cardText(), "Update required");
}

TEST_F(SettingsPane, QueueLine) {
  auto& c = embedded(true);
  struct Case {
    int queued, attention, renames, favorites, excluded;
    QString text;
    QString colour;
    QString tip;
    bool clear;
    double alpha;
  };
  // Queued uploads and those needing attention are added up, so 3 and 2 read as 5 uploads. Photos
  // left out are not waiting: they appear in the tip alone and leave nothing to clear. Counts of
  // -1 read as nothing waiting.
  const std::vector<Case> cases = {
      {3, 2, 1, 0, 0, "5 uploads · 1 rename waiting", "OrvantaInk", "", true, 1.0},
      {0, 0, 0, 1, 0, "1 favorite waiting", "OrvantaInk", "", true, 1.0},
      {0, 0, 0, 0, 1, "Nothing waiting", "OrvantaHelp",
       "1 photo left out. Orvanta Media ▸ Upload Photos Left Out… sends them.", false, 0.55},
      {0, 0, 0, 0, 3, "Nothing waiting", "OrvantaHelp",
       "3 photos left out. Orvanta Media ▸ Upload Photos Left Out… sends them.", false, 0.55},
      {-1, -1, 0, 0, 0, "Nothing waiting", "OrvantaHelp", "", false, 0.55},
  };
  // The cases share one controller, so all five counts are set each time and nothing is left from
  // the case before.
  for (const auto& k : cases) {
    c._queuedCount = k.queued;
    c._needsAttentionCount = k.attention;
    c._relocPendingCount = k.renames;
    c._favPendingCount = k.favorites;
    c._excludedCount = k.excluded;
    c.updateQueueRow();
    EXPECT_EQ(c._queueCountLabel->text(), k.text) << k.text.toStdString();
    EXPECT_EQ(c._queueCountLabel->textColor().name(), k.colour);
    EXPECT_EQ(c._queueCountLabel->toolTip(), k.tip);
    EXPECT_EQ(c._clearQueueButton->isEnabled(), k.clear);
    // With nothing to clear the button is disabled and fades to 0.55, but keeps its outline.
    EXPECT_DOUBLE_EQ(orvanta_view_alpha(c._clearQueueButton), k.alpha);
    EXPECT_EQ(
        c._clearQueueButton->toolTip(),
        k.clear
            ? "Clear every upload, rename and favorite waiting for Orvanta Media. Files on this computer don't change."
            : k.tip);
    EXPECT_FALSE(outlined(c._clearQueueButton) == false) << "always the enabled (outlined) look";
  }
}

TEST_F(SettingsPane, StuckUploadButtons) {
  auto& c = embedded(true);
  EXPECT_FALSE(c._reviewStuckButton->isVisibleTo(pane));
  c._needsAttentionCount = 9;
  // Nine entries are more than the tip lists: it names six and sums up the rest as "and 3 more",
  // which makes the seven indented lines counted below.
  for (int i = 0; i < 9; ++i)
    c._attentionLines << QVariantMap{{"uuid", QString::number(i)}, {"name", QStringLiteral("IMG_%1.JPG").arg(i)},
                                     {"why", "Rejected"}};
  c.refresh();
  EXPECT_TRUE(c._reviewStuckButton->isVisibleTo(pane));
  EXPECT_EQ(c._reviewStuckButton->text(), "Review 9");
  EXPECT_EQ(c._retryStuckButton->text(), "Retry all");
  EXPECT_EQ(c._dismissStuckButton->text(), "Dismiss all");
  const QString tip = c._retryStuckButton->toolTip();
  EXPECT_TRUE(tip.startsWith("9 uploads stopped — Review to fix them one at a time, or act on all:\n"));
  EXPECT_EQ(tip.count("\n   "), 7);
  EXPECT_TRUE(tip.endsWith("   … and 3 more\n"));
  // The nine lines stay in the list, so it is the count that hides the buttons.
  c._needsAttentionCount = 0;
  c.refresh();
  EXPECT_FALSE(c._reviewStuckButton->isVisibleTo(pane));
}

TEST(PaneHelpers, ActivityListsAndPills) {
  const QString joiner = " · ";
  // The arguments are uploads, renames and favorites, and zeros are left out. Without a joiner the
  // last two parts are linked by "and" and earlier ones by commas; with one, it stands between the
  // parts in place of "and".
  EXPECT_EQ(orvanta_activity_list(2, 0, 1), "2 uploads and 1 favorite");
  EXPECT_EQ(orvanta_activity_list(2, 0, 1, &joiner), "2 uploads · 1 favorite");
  EXPECT_EQ(orvanta_activity_list(3, 1, 2), "3 uploads, 1 rename and 2 favorites");
  EXPECT_EQ(orvanta_activity_list(1, 0, 0), "1 upload");
  EXPECT_EQ(orvanta_activity_list(0, 0, 0), "");
  EXPECT_EQ(orvanta_activity_list(0, 0, 0, &joiner), "");

  // The title is chosen for contrast: white on a dark fill, dark ink on a light one.
  EXPECT_EQ(orvanta_pill_title_for_fill(QColor(51, 102, 153)), QColor(Qt::white));
  EXPECT_EQ(orvanta_pill_title_for_fill(QColor(Qt::white)), QColor(28, 39, 51));
  EXPECT_EQ(orvanta_pill_title_for_fill(QColor()), QColor(Qt::white)) << "no sRGB: L′ = 0.05";

  for (bool dark : {false, true}) {
    // The look is set for the whole application, so it is put back to light after the loop for the
    // tests that follow.
    orvanta_theme_set_application_dark(dark);
    OrvantaPaneButton b;
    struct Case {
      OrvantaColor tint;
      bool enabled;
      QColor background, title;
      bool edge;
    };
    // The cases run in order on one button. The outlined pill comes before the filled ones, so the
    // third case shows that filling removes the edge. A colour without a value gives the same fill
    // as the brand colour.
    const std::vector<Case> cases = {
        {orvanta_theme_secondary(), false, dark ? QColor::fromRgbF(0.2f, 0.2f, 0.2f) : QColor(223, 229, 236),
         dark ? QColor::fromRgbF(0.62f, 0.62f, 0.62f) : QColor(60, 73, 87), false},
        {orvanta_theme_secondary(), true, dark ? QColor::fromRgbF(0.115f, 0.115f, 0.115f) : QColor(Qt::white),
         dark ? QColor(156, 192, 230) : QColor(51, 102, 153), true},
        {orvanta_theme_brand(), true, QColor(51, 102, 153), QColor(Qt::white), false},
        {OrvantaColor(), true, QColor(51, 102, 153), QColor(Qt::white), false},
        {OrvantaColor::fixed(QColor(74, 88, 104)), true, QColor(74, 88, 104), QColor(Qt::white), false},
    };
    for (const auto& k : cases) {
      const QColor title = orvanta_theme_style_pill(&b, "T", k.tint, k.enabled);
      EXPECT_EQ(title, k.title) << dark;
      EXPECT_EQ(OrvantaLayer::of(&b)->background.color(), k.background) << dark;
      EXPECT_EQ(OrvantaLayer::of(&b)->values.value("orvantaThemeEdge").toBool(), k.edge) << dark;
      EXPECT_EQ(OrvantaLayer::of(&b)->borderWidth, k.edge ? 1.0 : 0.0) << dark << ": a refill removes the edge";
      EXPECT_EQ(OrvantaLayer::of(&b)->cornerRadius, 10);
    }
  }
  orvanta_theme_set_application_dark(false);
}

TEST(PaneHelpers, HumanBytes) {
  struct Case {
    int64_t bytes;
    QString text;
  };
  // Units step by 1024. Below 10 a value has one decimal and from 10 on none, so 1024 gives "1.0
  // KB" and 10240 gives "10 KB". TB is the largest unit, which is why 2048 of them do not become a
  // larger one. The int64_t comes first in the product because it would overflow an int.
  for (const Case& k : {Case{1023, "1023 B"}, Case{1024, "1.0 KB"}, Case{10 * 1024, "10 KB"},
                        Case{int64_t(1.5 * 1024 * 1024 * 1024), "1.5 GB"},
                        Case{int64_t(2048) * 1024 * 1024 * 1024 * 1024, "2048 TB"}})
    EXPECT_EQ(orvanta_human_bytes(k.bytes), k.text);
}

TEST_F(SettingsPane, CardRowsFromTheCounts) {
  auto& c = embedded(true);
  struct Case {
    std::function<void()> arrange;
    QString text;
    QString state;
  };
  // Each step changes the state the one before left, so the order matters. It also shows what
  // outranks what: with 12 queued the card still says paused, and with 1 queued and no network it
  // says waiting. Queued uploads show again once both are lifted.
  const std::vector<Case> cases = {
      {[&] { c._uploadsPaused = true; }, "Paused", "warn"},
      {[&] { c._queuedCount = 12; }, "Paused · 12", "warn"},
      {[&] { c._uploadsPaused = false; c._offline = true; c._queuedCount = 1; }, "Waiting for network · 1", "warn"},
      {[&] { c._offline = false; c._queuedCount = 7; }, "7 queued", "busy"},
      {[&] { c._queuedCount = 0; c._relocPendingCount = 1; }, "1 rename", "busy"},
      {[&] { c._relocPendingCount = 0; c._lastUploadNote = "Last error: x"; }, "Retry pending", "warn"},
      {[&] { c._lastUploadNote.clear(); c._needsAttentionCount = 2; }, "2 need attention", "warn"},
      {[&] {
         c._needsAttentionCount = 0;
         // Exactly 3 GB left with 91 percent used gives the warning. The next case raises the free
         // space alone, and the card returns to "Up to date" with the 91 still set, so the share
         // used does not warn by itself.
         c._storageRemainingBytes.store(int64_t(3) * 1024 * 1024 * 1024);
         c._storagePercentUsed.store(91);
       },
       "3.0 GB left", "warn"},
      {[&] { c._storageRemainingBytes.store(std::numeric_limits<int64_t>::max()); }, "Up to date", "ok"},
  };
  for (const auto& k : cases) {
    k.arrange();
    c.refresh();
    EXPECT_EQ(cardText(), k.text);
    // The state travels in the posted status next to the text, so the newest status is read after
    // each refresh.
    EXPECT_EQ(statuses.last().value("state").toString(), k.state) << k.text.toStdString();
  }
  // One photo, to check that the note uses the singular.
  c._offline = true;
  c._queuedCount = 1;
  c.refresh();
  EXPECT_EQ(statuses.last().value("note").toString(),
            "Waiting for network. 1 photo is safe on this computer and will upload when the network is back.");
}

TEST_F(SettingsPane, ScreenshotsInBothLooks) {
  for (bool dark : {false, true}) {
    orvanta_theme_set_application_dark(dark);
    // What the previous round made is taken down before embedded() makes it again. The pointers
    // are set to null because TearDown() deletes them too, and a stale one would be deleted twice.
    controller.reset();
    delete pane;
    pane = nullptr;
    orvanta::menu::setMainMenu(nullptr);
    delete bar;
    bar = nullptr;
    // The stored sign-in goes as well, so the second round starts from the same state as the
    // first.
    secrets->remove("com.orvanta.tether", "online-credentials-prod", nullptr);
    auto& c = embedded(true);
    c._queuedCount = 3;
    c._relocPendingCount = 1;
    c._needsAttentionCount = 2;
    c.refresh();
    // The pane is grabbed without a window behind it, so it has to paint its own background in the
    // colour of the look.
    pane->setAutoFillBackground(true);
    QPalette pal = pane->palette();
    pal.setColor(QPalette::Window, dark ? QColor::fromRgbF(0.075f, 0.075f, 0.075f) : QColor(244, 246, 249));
    pane->setPalette(pal);
    pane->show();
    const QImage shot = pane->grab().toImage();
    EXPECT_FALSE(shot.isNull());
    // Images are written only when this variable names a folder; otherwise the test just checks
    // that the pane can be drawn in both looks.
    if (const char* dir = std::getenv("ORVANTA_SCREENSHOT_DIR"))
      shot.save(QStringLiteral("%1/online-settings-%2.png").arg(dir, dark ? "dark" : "light"));
  }
  orvanta_theme_set_application_dark(false);
}

}  // namespace
