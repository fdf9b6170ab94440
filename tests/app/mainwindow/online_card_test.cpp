// The Orvanta Media card: what the online status shows, its pause button and
// its click (offscreen).
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QPushButton>

#include "kit/button.h"
#include "kit/control_factory.h"
#include "app/mainwindow/main_window.h"
#include "minimal_host.h"
#include "platform/notifications/notification_center.h"
#include "tests/support/window_clicks.h"

namespace {

using orvanta::test::clickOn;

// Notes where the window asks for the album menu instead of opening one, so a test can check the
// anchor widget.
class CardHost : public MinimalHost {
 public:
  std::vector<QWidget*> albumMenusBelow;
  void brandAlbumClicked(QWidget* area, bool byMouse) override {
    // Calls that do not come from the mouse are ignored, so an entry in the list proves that a
    // click led here.
    if (byMouse) albumMenusBelow.push_back(area);
  }
};

// Builds a real window on a CardHost, feeds it online statuses as notifications and collects the
// names of the card's own notifications in posted, in the order they arrive.
class OnlineCard : public ::testing::Test {
 protected:
  void SetUp() override {
    win = std::make_unique<OrvantaMainWindow>(host);
    win->buildUI();
    auto& center = OrvantaNotificationCenter::defaultCenter();
    // The fixture's address is the observer key, so one removeObservers call in TearDown drops all
    // three.
    for (const char* n : {"OrvantaOnlineCardClicked", "OrvantaOnlinePauseToggled", "OrvantaOnlineCancelWaitingRequested"})
      center.addObserver(n, this, [this](const OrvantaNotification& note) { posted << note.name; });
  }
  // The lambdas capture this fixture, so they must leave the shared center before the fixture
  // dies; a later post would otherwise call into a destroyed object.
  void TearDown() override {
    OrvantaNotificationCenter::defaultCenter().removeObservers(this);
    win.reset();
  }
  // The tests read the window right after this returns, without running the event loop, so they
  // count on the status being applied within the call.
  void post(const QVariantMap& info) { OrvantaNotificationCenter::defaultCenter().post("OrvantaOnlineStatus", info); }

  // Declared before win, so it is destroyed after the window that works on it.
  CardHost host;
  std::unique_ptr<OrvantaMainWindow> win;
  QStringList posted;
};

TEST_F(OnlineCard, AStatusWithoutKeysShowsADashInTheNeutralColour) {
  post({});
  EXPECT_EQ(win->_cloudCardValue->text(), "● —");
  EXPECT_EQ(win->_cloudCardValue->textColor().name(), "OrvantaHelp");
  EXPECT_TRUE(win->_cloudSyncOn);
  EXPECT_FALSE(win->_stageActive);
  EXPECT_TRUE(win->_cloudStatusSeen);
  EXPECT_TRUE(win->_cloudSignedIn) << "without a signedIn key: true unless the text begins with Sign in";
}

TEST_F(OnlineCard, TextsStatesAndFlags) {
  struct Case {
    QVariantMap info;
    QString value;
    QString colour;
    bool signedInSyncOn;
    bool signedIn;
  };
  // The two flags differ on purpose. The bare text "Sign in" clears both, while "Sign in · 3
  // waiting" clears signedIn but leaves signedInSyncOn set. "Off" does the reverse: still signed
  // in, but sync is not on. A text that is not a string, such as 42, shows the dash, yet its state
  // still picks the colour.
  const std::vector<Case> cases = {
      {{{"text", "Up to date"}, {"state", "ok"}}, "● Up to date", "OrvantaGood", true, true},
      {{{"text", "3 queued"}, {"state", "busy"}}, "● 3 queued", "", true, true},
      {{{"text", "Sign in"}, {"state", "warn"}}, "● Sign in", "OrvantaWarning", false, false},
      {{{"text", "Sign in · 3 waiting"}, {"state", "warn"}}, "● Sign in · 3 waiting", "OrvantaWarning", true, false},
      {{{"text", "Off"}, {"state", "off"}}, "● Off", "OrvantaHelp", false, true},
      {{{"text", "Broken"}, {"state", "error"}, {"signedIn", true}}, "● Broken", "OrvantaProblem", true, true},
      {{{"text", 42}, {"state", "warn"}}, "● —", "OrvantaWarning", true, true},
  };
  for (const auto& k : cases) {
    post(k.info);
    EXPECT_EQ(win->_cloudCardValue->text(), k.value) << k.value.toStdString();
    // An empty colour in the table means it is not checked, as for the busy state.
    if (!k.colour.isEmpty()) EXPECT_EQ(win->_cloudCardValue->textColor().name(), k.colour) << k.value.toStdString();
    EXPECT_EQ(win->_cloudSignedInSyncOn, k.signedInSyncOn) << k.value.toStdString();
    EXPECT_EQ(win->_cloudSignedIn, k.signedIn) << k.value.toStdString();
  }
  // The name is text and is taken; the id is a number and is not converted to "7".
  post({{"album", "Gala"}, {"albumId", 7}});
  EXPECT_EQ(win->_cloudAlbumName, "Gala");
  EXPECT_EQ(win->_cloudAlbumId, "") << "an id that is not text counts as none";
  post({});
  EXPECT_EQ(win->_cloudAlbumName, "") << "an absent album clears the name";
}

TEST_F(OnlineCard, TooltipParagraphs) {
  const QString base =
      "Orvanta Media holds web-ready photos: JPEG, PNG, HEIC, TIFF and WebP.\n"
      "RAW files (CR2/CR3, NEF, ARW, DNG…) stay on this computer and are never uploaded.\n"
      "Shooting RAW+JPEG uploads the JPEG; the RAW stays in your target and backup folders.";
  // A count of zero adds no paragraph, so the base text stands alone.
  post({{"waitingOnDisk", 0}});
  EXPECT_EQ(win->_cloudCardHit->toolTip(), base);
  // One photo has its own wording, "1 photo … is not"; from two on it is "photos … are not".
  post({{"waitingOnDisk", 1}});
  EXPECT_EQ(win->_cloudCardHit->toolTip(),
            base + "\n\n1 photo in the target folder is not on Orvanta Media yet. Sign in and pick the album: they "
                   "upload by themselves.");
  // The extra paragraphs keep a fixed order whatever the key order in the map: waiting photos,
  // then offline, then the note, with a blank line between them.
  post({{"waitingOnDisk", 2}, {"offline", true}, {"note", "Last error: timeout"}});
  EXPECT_EQ(win->_cloudCardHit->toolTip(),
            base +
                "\n\n2 photos in the target folder are not on Orvanta Media yet. Sign in and pick the album: they "
                "upload by themselves.\n\nNo internet right now. Keep shooting — the queue holds and goes up as "
                "soon as the computer is back online.\n\nLast error: timeout");
}

TEST_F(OnlineCard, ProgressBar) {
  post({});  // the first status lays the window out
  // With a track 100 pixels wide the fill width reads as a percentage: 0.5 gives 50. Progress 0.0
  // still gives 2, so a bar that has just started can be seen.
  win->_cloudBarTrack->setGeometry(0, 0, 100, 3);
  struct Case {
    QVariant progress;
    bool shown;
    int fill;
  };
  // Both ends of 0 to 1 count as progress. Values outside it, a missing value and text that is no
  // number hide the bar.
  for (const Case& k : {Case{0.0, true, 2}, Case{1.0, true, 100}, Case{0.5, true, 50}, Case{-1.0, false, 0},
                        Case{1.2, false, 0}, Case{QVariant(), false, 0}, Case{"half", false, 0}}) {
    post({{"progress", k.progress}});
    // isVisibleTo asks whether the bar would show if the card did, so the answer does not depend
    // on the window being on screen.
    EXPECT_EQ(win->_cloudBarTrack->isVisibleTo(win->_cloudCard), k.shown) << k.progress.toString().toStdString();
    if (k.shown) EXPECT_EQ(win->_cloudBarFill->width(), k.fill);
  }
}

TEST_F(OnlineCard, ClicksAndThePauseButton) {
  post({{"text", "Sign in"}, {"canPause", false}});
  EXPECT_TRUE(win->_cloudCardHit->isEnabled());
  EXPECT_FALSE(win->_cloudPauseButton->isVisibleTo(win->_cloudCard));
  clickOn(win->_cloudCardValue);
  EXPECT_EQ(posted, QStringList{"OrvantaOnlineCardClicked"}) << "signed out, a click on the card asks for the sign-in";
  posted.clear();
  clickOn(win->_cloudCardTitle);
  EXPECT_EQ(posted, QStringList{"OrvantaOnlineCardClicked"}) << "on its title too";

  // Photos waiting while signed out: the text goes on after "Sign in", and a click still signs in.
  posted.clear();
  // The sync flag alone would suggest the album menu here, so the click has to go by the signed-in
  // flag; the two asserts make sure the status really sets up that mix.
  post({{"text", "Sign in · 6 waiting"}, {"canPause", false}, {"waitingOnDisk", 6}});
  ASSERT_TRUE(win->_cloudSignedInSyncOn);
  ASSERT_FALSE(win->_cloudSignedIn);
  clickOn(win->_cloudCardValue);
  EXPECT_EQ(posted, QStringList{"OrvantaOnlineCardClicked"});
  EXPECT_EQ(win->_onlineCardMenu, nullptr) << "no album menu without an account";

  posted.clear();
  post({{"text", "Up to date"}, {"canPause", true}, {"paused", false}});
  EXPECT_FALSE(win->_cloudCardHit->isEnabled()) << "while the pause button is offered the card takes no clicks";
  EXPECT_TRUE(win->_cloudPauseButton->isVisibleTo(win->_cloudCard));
  EXPECT_EQ(win->_cloudPauseButton->toolTip(), "Pause Orvanta Media uploads");
  // The card's hit area is disabled, so this click must post nothing, while the one on the button
  // below posts the toggle.
  clickOn(win->_cloudCardValue);
  EXPECT_TRUE(posted.isEmpty());
  clickOn(win->_cloudPauseButton);
  EXPECT_EQ(posted, QStringList{"OrvantaOnlinePauseToggled"});
  post({{"text", "Paused"}, {"canPause", true}, {"paused", true}});
  EXPECT_EQ(win->_cloudPauseButton->toolTip(), "Resume Orvanta Media uploads");

  posted.clear();
  post({{"text", "Pick album"}, {"canPause", false}});
  clickOn(win->_cloudCardValue);
  EXPECT_TRUE(posted.isEmpty()) << "signed in with sync on, the card's menu is not the sign-in";
  ASSERT_TRUE(win->_onlineCardMenu);
  // The menu is closed here so that no open popup is left when the window is torn down.
  win->_onlineCardMenu->close();
}

TEST_F(OnlineCard, SignedInWithSyncOnTheCardOpensItsMenu) {
  post({{"text", "Up to date"}, {"canPause", false}});
  // The pointer is read again after each click, so the test does not lean on one menu object being
  // kept between openings.
  const auto openMenu = [this]() -> QMenu* {
    clickOn(win->_cloudCardValue);
    return win->_onlineCardMenu;
  };
  QMenu* menu = openMenu();
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->title(), "Orvanta Media");
  // The menu's top left corner sits 4 pixels below the card's lower edge, in screen coordinates.
  EXPECT_EQ(menu->pos(), win->_cloudCard->mapToGlobal(QPoint(0, win->_cloudCard->height() + 4)));
  QStringList titles;
  for (QAction* a : menu->actions()) titles << (a->isSeparator() ? QStringLiteral("-") : a->text());
  EXPECT_EQ(titles, (QStringList{QString::fromUtf8("Change Album…"), "Pause / Resume Uploads", "-",
                                 QString::fromUtf8("Clear Orvanta Media Queue…")}));
  for (QAction* a : menu->actions()) EXPECT_TRUE(a->shortcut().isEmpty());
  // An item is chosen where the pointer lands on it.
  const auto choose = [&](int index) {
    ASSERT_TRUE(menu && menu->isVisible());
    clickOn(menu, Qt::LeftButton, menu->actionGeometry(menu->actions()[index]).center());
  };
  choose(1);
  menu = openMenu();
  choose(3);
  // Both choices are compared at once, which also shows that opening the menu twice posted nothing
  // of its own.
  EXPECT_EQ(posted, (QStringList{"OrvantaOnlinePauseToggled", "OrvantaOnlineCancelWaitingRequested"}));
  // Change Album… opens the album menu below the card while the brand's album target is hidden.
  win->_brandSubHit->hide();
  menu = openMenu();
  choose(0);
  // The anchor is the whole card, not the hidden brand target, and the request counts as made by
  // mouse.
  EXPECT_EQ(host.albumMenusBelow, std::vector<QWidget*>{win->_cloudCard});
}

TEST_F(OnlineCard, SyncSwitchShowsAndHidesTheCard) {
  post({{"syncOn", true}});
  EXPECT_TRUE(win->_cloudSyncOn);
  post({{"syncOn", false}});
  EXPECT_FALSE(win->_cloudSyncOn);
}

}  // namespace
