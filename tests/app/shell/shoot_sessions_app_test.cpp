// Shoot sessions inside the application: the online side's requests, the New
// Shoot dialog in the kit's look, and the target folder's choice.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QMainWindow>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/shoot_sessions_wiring.h"
#include "app/shell/target_choice.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "sandbox_home.h"
#include "kit/control_factory.h"
#include "kit/sheets.h"
#include "sessions/shoot/shoot_sessions.h"

namespace {

// Runs the application without opening a sheet: the presenter set here notes each title in order
// and hands back `answer` as the button pressed. The lambda reads `answer` when a sheet is asked
// for, so a test may change it between two calls. Tests then compare the collected titles to learn
// which questions came up, and how many.
class ShootApp : public ::testing::Test {
 protected:
  void SetUp() override {
    app.shell()._sheetPresenter = [this](const OrvantaSheetRequest& r) {
      sheets << r.title;
      return answer;
    };
  }
  OrvantaAppDelegate app;
  QStringList sheets;
  long answer = 1001;
};

// Four requests give three titles. The one whose id is the number 7 instead of text raises no
// sheet, and the one with no name shows its id in the question.
TEST_F(ShootApp, TheOnlineSidesRequestsReachTheShootSessions) {
  answer = 1002;  // every question declined
  // The observers have to be in place before the posts below, since the posts are the only thing
  // that drives this test.
  orvanta_observe_shoot_requests(app);
  auto& center = OrvantaNotificationCenter::defaultCenter();
  center.post("OrvantaOnlineStartNewShootRequested");
  center.post("OrvantaAlbumSwitchRequested", {{"id", 7}, {"name", "Not an id"}});
  center.post("OrvantaAlbumSwitchRequested", {{"id", "7"}});
  center.post("OrvantaShootResumeRequested");
  EXPECT_EQ(sheets, QStringList({"Start a new shoot?", "Switch to “7”?", "No previous shoots yet"}));
}

// Orvanta Media ▸ Resume a Previous Shoot… with no shoot kept: a notice that
// Return and Escape close, also after a click on the window behind it.
TEST(ShootAppNotice, NoPreviousShootsClosesWithReturnAndEscape) {
  OrvantaPreferences::standard().setBool("OrvantaOnboardingShown", true);
  // No presenter is set here, unlike in the fixture, because the real sheet window and its
  // keyboard handling are what is tested.
  OrvantaAppDelegate app;
  app.shell().installMainMenu();
  app.shell().buildUI();
  QWidget* window = app.shell().mainWindow()->_window;
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  orvanta_observe_shoot_requests(app);
  struct Case {
    Qt::Key key;
    bool clickedBehind;  // the window behind the notice was clicked first
  } cases[] = {{Qt::Key_Return, false}, {Qt::Key_Escape, false}, {Qt::Key_Return, true}, {Qt::Key_Escape, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key == Qt::Key_Return ? "Return" : "Escape") + (c.clickedBehind ? " after a click" : ""));
    QString title;
    // `step` advances once per handled tick: 0 reads the title, 1 sends the key, 2 means the sheet
    // outlived the key. `waited` counts the ticks spent on focus, and 200 ticks of 5 ms make up
    // the second allowed.
    int step = 0, waited = 0;
    bool ignored = false;
    QTimer poll;
    poll.setInterval(5);
    // The post further down does not return while the sheet is up, so everything done to the sheet
    // has to happen from this timer, inside the sheet's own event loop.
    QObject::connect(&poll, &QTimer::timeout, [&] {
      OrvantaSheetWindow* s = OrvantaSheets::innermost();
      // Ticks before the sheet is visible leave `step` alone, so the sequence starts only once
      // there is something to act on.
      if (!s || !s->isVisible()) return;
      if (step == 0) {
        title = s->titleLabel()->text();
        // What the window manager does with a click on the main window.
        if (c.clickedBehind) window->windowHandle()->requestActivate();
      } else if (step == 1) {
        // The activations settle (a second at most), then the key goes where the keyboard is.
        if (QGuiApplication::focusWindow() != s->windowHandle() && ++waited < 200) return;
        // The key goes to whichever window has the focus, not straight to the sheet. If the click
        // left the focus on the main window, the key lands there, as it would for a user.
        QTest::keyClick(QGuiApplication::focusWindow(), c.key);
      } else {
        ignored = true;  // still up: the key did nothing
        // Ends the sheet's loop by hand, so a key that did nothing gives a failed expectation
        // instead of a test that hangs.
        OrvantaSheets::stopModal();
      }
      ++step;
    });
    // Must start before the post, which blocks until the sheet is closed.
    poll.start();
    QApplication::setActiveWindow(window);
    OrvantaNotificationCenter::defaultCenter().post("OrvantaShootResumeRequested");
    poll.stop();
    EXPECT_EQ(title, "No previous shoots yet");
    EXPECT_FALSE(ignored) << "the key did not close it";
    EXPECT_EQ(OrvantaSheets::runningCount(), 0);
  }
  window->close();
}

TEST_F(ShootApp, TheNewShootDialogInItsThreeAlbumStates) {
  auto& center = OrvantaNotificationCenter::defaultCenter();
  const char* out = std::getenv("ORVANTA_SCREENSHOT_DIR");
  struct Case {
    const char* name;
    // An empty map stands for the signed-out case: the observer below then posts no reply at all,
    // and the dialog has to manage without one.
    QVariantMap albums;
    const char* albumTitle;
  } cases[] = {
      {"signed-out", {}, "Sign in to Orvanta Media…"},
      {"sync-off", {{"signedIn", true}, {"syncOn", false}}, "Orvanta Media sync is off"},
      {"ready", {{"signedIn", true}, {"syncOn", true}, {"ready", true}, {"albums", QVariantList{QVariantMap{{"id", 1}}}}},
       "Choose later"},
  };
  app.shell()._targetDir = QString::fromStdString(orvanta::test::makeTempDir("Spring Gala"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Plays the online side by answering the request from within its own notification. The lambda
    // refers to this round's `c`, so it is removed at the end of the round; left in place, it
    // would answer the next round with the old state as well.
    const auto token = center.addObserver("OrvantaOnlineAlbumsRequest", this, [&](const OrvantaNotification&) {
      if (!c.albums.isEmpty()) center.post("OrvantaOnlineAlbums", c.albums);
    });
    bool shown = false;
    // Called with the dialog while it is up. It has to end with the cancel, which lets
    // `runNewShootSetup` return, and `shown` proves that the expectations in here ran at all.
    app.sessions()._modalObserver = [&](QDialog* d) {
      shown = true;
      EXPECT_EQ(app.sessions()._newShootAlbumButton->text(), c.albumTitle);
      EXPECT_EQ(app.sessions()._newShootTargetLabel->text(), app.shell()._targetDir);
      EXPECT_TRUE(app.sessions()._newShootGoButton->isEnabled());
      // Every text fits its place.
      for (QLabel* l : d->findChildren<QLabel*>())
        if (l != app.sessions()._newShootTargetLabel.data() && l != app.sessions()._newShootAlbumHint.data())
          EXPECT_LE(l->sizeHint().width(), l->width() + 2) << l->text().toStdString();
      if (out) d->grab().save(QString::fromLocal8Bit(out) + "/new-shoot-" + c.name + ".png");
      app.sessions().newShootCancel();
    };
    app.sessions().runNewShootSetup();
    EXPECT_TRUE(shown);
    center.removeObserver(token);
  }
}

TEST_F(ShootApp, TheEventSheetsAccessoryInTheKitsLook) {
  app.list()._listData._rows = {{"Anna", "", "0", ""}};
  app.shell()._targetDir = "/home/anna/Pictures/Gala";
  // Differs from the current target on purpose: the label must show the folder chosen for the
  // switch, by its last part only, and not "Gala".
  app.sessions()._switchTargetChoice = "/home/anna/Pictures/Finals 2";
  std::unique_ptr<QWidget> view(app.sessions().eventSheetAccessory(true, nullptr));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->size(), QSize(412, 60));
  EXPECT_EQ(app.sessions()._switchTargetValue->text(), "Computer | Finals 2");
  // The folder label is left out because its text depends on the path. The others must fit with no
  // slack, measured in their own font.
  for (QLabel* l : view->findChildren<QLabel*>())
    if (l != app.sessions()._switchTargetValue.data())
      EXPECT_LE(QFontMetrics(l->font()).horizontalAdvance(l->text()), l->width()) << l->text().toStdString();
  if (const char* out = std::getenv("ORVANTA_SCREENSHOT_DIR"))
    view->grab().save(QString::fromLocal8Bit(out) + "/event-accessory.png");
}

// With eight folders stored, adding "/a" in front pushes out "/t8". In the second row "/a" moves
// to the front without a duplicate, "/b" goes because it is the new target, and the number 5 is
// dropped. A stored value that is no list counts as empty.
TEST(TargetChoice, EarlierTargetsKeepEightMostRecentFirst) {
  QVariantList eight;
  for (int i = 1; i <= 8; ++i) eight << QString("/t%1").arg(i);
  struct Case {
    QVariant stored;
    QString earlier, successor;
    QStringList expected;
  } cases[] = {
      {eight, "/a", "/b", {"/a", "/t1", "/t2", "/t3", "/t4", "/t5", "/t6", "/t7"}},
      {QVariantList{"/b", "/a", 5, "/c"}, "/a", "/b", {"/a", "/c"}},
      {QString("not an array"), "/a", "/b", {"/a"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OrvantaTargetChoice::earlierTargetsAfter(c.stored, c.earlier, c.successor), c.expected);
}

TEST_F(ShootApp, ChoosingATargetWarnsAboutExternalDrivesAndRemembersTheOldOne) {
  OrvantaTargetChoice& t = app.targetChoice();
  const QString media = QString::fromStdString(orvanta::test::makeTempDir("media"));
  // Makes the temporary folder a place where drives are mounted, so "Card" below it counts as an
  // external drive without any hardware.
  t._removableRoots = {media.toStdString()};
  // One entry for each time the panel opens; the empty string is a cancelled panel. The list must
  // not run out, as `takeFirst` needs an element.
  QStringList offered = {media + "/Card/Gala", ""};
  int panels = 0;
  t._folderChooser = [&](const QString&) {
    ++panels;
    return offered.takeFirst();
  };
  app.shell()._targetDir = "/home/anna/Old";
  // The first panel gives the folder on the card, the warning is answered with 1001, and the
  // second panel gives the empty string: two panels, but one warning.
  answer = 1001;  // "Choose Another", then the panel is cancelled
  t.selectFolder();
  EXPECT_EQ(panels, 2);
  EXPECT_EQ(sheets, QStringList({"Save to an external drive?"}));
  EXPECT_EQ(app.shell()._targetDir, "/home/anna/Old");  // the cancelled panel changed nothing
  // 1000 accepts the external drive, so a single panel is enough and the old target moves to the
  // earlier ones.
  answer = 1000;
  offered = {media + "/Card/Gala"};
  t.selectFolder();
  EXPECT_EQ(app.shell()._targetDir, media + "/Card/Gala");
  EXPECT_EQ(app.shell()._lastFriendlyStatus, "Target folder selected.");
  EXPECT_EQ(OrvantaPreferences::standard().arrayForKey("OrvantaEarlierTargets"), QVariantList({"/home/anna/Old"}));
  // The same folder again records nothing more.
  t.useChosenTargetFolder(media + "/Card/Gala");
  EXPECT_EQ(OrvantaPreferences::standard().arrayForKey("OrvantaEarlierTargets").size(), 1);
  // A folder below the mount root is on a drive, while the root itself still belongs to the
  // computer.
  EXPECT_FALSE(t.folderIsOnThisComputer(media + "/Card"));
  EXPECT_TRUE(t.folderIsOnThisComputer(media));
  EXPECT_TRUE(t.folderIsOnThisComputer("/home/anna"));
}

}  // namespace
