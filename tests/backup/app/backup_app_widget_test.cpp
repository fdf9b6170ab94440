// The backup legs in the application: the cards in the top bar, the Backup
// menu's titles and actions, the card clicks and our own log-in sheet.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>

#include "kit/button.h"
#include "kit/control_factory.h"
#include "kit/views.h"

#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/backup_wiring.h"
#include "app/shell/main_menu.h"
#include "backup/backup.h"
#include "platform/mainloop/main_queue.h"
#include "platform/preferences/preferences.h"
#include "sandbox_home.h"

using ::testing::HasSubstr;

namespace {

// The window and menu are built by hand, without the launch, the worker or a camera. Tests set the
// fields of the legs directly and then read the widgets; sheets and folder questions are recorded
// instead of shown.
class BackupApp : public ::testing::Test {
 protected:
  void SetUp() override {
    orvanta::setMainExecutorForTesting(&clock);
    auto& prefs = OrvantaPreferences::standard();
    prefs.setBool("OrvantaOnboardingShown", true);
    leg1 = QString::fromStdString(orvanta::test::makeTempDir("Gala"));
    leg2 = QString::fromStdString(orvanta::test::makeTempDir("Spare"));
    prefs.setString("OrvantaBackupDir", leg1);
    prefs.setBool("OrvantaBackupEnabled", true);
    prefs.setString("OrvantaBackup2Dir", leg2);
    prefs.setBool("OrvantaBackup2Enabled", true);
    prefs.setBool("OrvantaBackupOn", true);
    prefs.setBool("OrvantaBackup2On", true);
    app = std::make_unique<OrvantaAppDelegate>();
    // Keeps a copy of each request for later checks. A test that needs something other than 1000
    // sets answer before the action that opens the sheet.
    app->shell()._sheetPresenter = [this](const OrvantaSheetRequest& r) {
      sheets.push_back(r);
      return answer ? answer(r) : 1000L;
    };
    // chosen is read when the question comes, so a test sets it just before the click or menu
    // action.
    app->shell()._folderChooser = [this](const OrvantaFolderQuestion& q) {
      chooserMessages << q.message;
      return chosen;
    };
    app->backup().ensureBackupLegs();  // as the launch does before the menu
    app->shell().installMainMenu();
    app->shell().buildUI();
    // A fixed size, since the card test compares positions and widths.
    window()->_window->resize(1320, 840);
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    // The application goes first: its callbacks use sheets, answer and chosen, which are declared
    // after app and would otherwise be destroyed before it. The manual clock is also still
    // installed at that point.
    app.reset();
    orvanta::setMainExecutorForTesting(nullptr);
  }
  OrvantaMainWindow* window() { return app->shell().mainWindow(); }
  OrvantaBackup& backup() { return app->backup(); }
  // Work from the clock can cause events and events can post new work, so the two are run in turn.
  // Three rounds are a fixed bound, not a wait for a condition.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      clock.runReady();
      QCoreApplication::processEvents();
    }
  }

  orvanta::ManualExecutor clock;
  std::unique_ptr<OrvantaAppDelegate> app;
  QString leg1, leg2, chosen;
  QStringList chooserMessages;
  std::vector<OrvantaSheetRequest> sheets;
  std::function<long(const OrvantaSheetRequest&)> answer;
};

TEST_F(BackupApp, BothCardsShowInTheTopBar) {
  OrvantaBackup& b = backup();
  ASSERT_TRUE(b._b1->active());
  ASSERT_TRUE(b._b2->active());
  auto& one = *b._b1;
  // 18 waiting and 12 done make up the batch of 30. These numbers give the "18 left" in the card
  // and a bar filled to 12 / 30 = 0.4.
  for (int i = 0; i < 18; ++i) one.queue << QStringLiteral("/T/A/A_%1.JPG").arg(i);
  one.batchDone = 12;
  one.batchTotal = 30;
  // The card counts a megabyte as 1,048,576 bytes: 2,000,000 / 1,048,576 is 1.907, shown as 1.9
  // MB/s.
  one.bps = 2'000'000;
  one.writableState = 1;
  auto& two = *b._b2;
  two.queue << "/T/B/B_1.JPG";
  two.writableState = 1;
  // Offline takes precedence in the card: its text is the reason, although the folder state is 1
  // and a photo is waiting. That photo is named in the tool tip instead, in the singular.
  two.offline = true;
  two.offlineReason = "Drive not found";
  two.offlineDetail = "no drive is mounted at the saved path — unplugged, or it came back under another name";
  b.updateBackupCard();
  settle();

  auto& c1 = window()->_backupCards[0];
  auto& c2 = window()->_backupCards[1];
  ASSERT_TRUE(c1.card && c2.card);
  EXPECT_FALSE(c1.card->isHidden());
  EXPECT_FALSE(c2.card->isHidden());
  EXPECT_EQ(c1.value->text(), QString::fromUtf8("●  18 left · 1.9 MB/s"));
  EXPECT_EQ(c2.value->text(), QString::fromUtf8("●  Drive not found"));
  EXPECT_THAT(c2.value->toolTip().toStdString(), HasSubstr("Capture continues; 1 photo will back up when the drive answers."));
  EXPECT_EQ(c1.title->text(), "Computer | " + QFileInfo(leg1).fileName());
  EXPECT_FALSE(c1.barTrack->isHidden());
  // Leg 2 has no batch under way, so its card has no bar.
  EXPECT_TRUE(c2.barTrack->isHidden());
  // The width is cut to whole pixels and never falls below 2, so a batch that has barely begun
  // still shows.
  EXPECT_EQ(c1.barFill->width(), std::max(2, int(0.4 * c1.barTrack->width())));
  EXPECT_FALSE(c1.pauseButton->isHidden());
  EXPECT_EQ(c1.pauseButton->toolTip(), "Pause backup copying");
  EXPECT_TRUE(c1.reconnectButton->isHidden()) << "no share stored";
  // Side by side, neither cut off.
  EXPECT_LE(c1.card->geometry().right(), c2.card->geometry().left());
  EXPECT_GT(c1.card->width(), 80);

  // Rendering to a file in the sandbox must succeed. The second picture is made only when the
  // environment variable names a path, for someone who wants to look at the cards.
  const QString shot = QString::fromStdString(orvanta::test::sandboxHome()) + "/backup-cards.png";
  ASSERT_TRUE(window()->_topPanel->grab().save(shot));
  if (const char* keep = std::getenv("ORVANTA_BACKUP_SCREENSHOT"))
    window()->_topPanel->grab().save(QString::fromLocal8Bit(keep));

  // Leg 2 switched off: its card leaves the row.
  b.setBackupOn(false, b._b2);
  settle();
  // The card is hidden, not deleted, so the reference taken above still holds.
  EXPECT_TRUE(c2.card->isHidden());
}

TEST_F(BackupApp, TheBackupMenuFollowsTheLegsAndActsOnThem) {
  OrvantaMainMenu& menu = app->shell().mainMenu();
  OrvantaBackup& b = backup();
  b._b1->queue << "/T/a.JPG";
  // The queue was changed behind the application's back, so the menu has to be told to read it
  // again.
  b.refreshBackupMenu();
  EXPECT_EQ(menu._backupSyncMenuItem->text(), "Retry Backup Now (1 waiting)");
  EXPECT_TRUE(menu._backupSyncMenuItem->isEnabled());
  EXPECT_EQ(menu.enableMenuItem(1)->text(), "Backup Copy: On");
  EXPECT_TRUE(menu.enableMenuItem(1)->isChecked());
  // The menu's own validation keeps what the legs decided.
  menu.perform("toggleBackupEnabled", menu.pauseMenuItem(2));
  // Pausing and switching off are separate: this action changes enabled, while toggleBackupOn
  // further down changes on. The menu item handed over decides which leg is meant.
  EXPECT_FALSE(b._b2->enabled);
  EXPECT_EQ(menu.pauseMenuItem(2)->text(), "Resume Backup 2 Copying");
  menu.validateAllMenus();
  b._b1->queue.clear();
  b.refreshBackupMenu();
  menu.validateAllMenus();
  // An empty queue disables the item and drops the count from its title, and a further validation
  // must not enable it again.
  EXPECT_FALSE(menu._backupSyncMenuItem->isEnabled());
  EXPECT_EQ(menu._backupSyncMenuItem->text(), "Retry Backup Now");

  chosen.clear();
  menu.perform("chooseBackupFolder", menu.enableMenuItem(2));
  // The wording of the question shows that the item of leg 2 reached leg 2.
  ASSERT_EQ(chooserMessages.size(), 1);
  EXPECT_THAT(chooserMessages[0].toStdString(), HasSubstr("SECOND backup folder"));
  menu.perform("toggleBackupOn", menu.enableMenuItem(1));
  EXPECT_FALSE(b._b1->on);
  EXPECT_EQ(menu.enableMenuItem(1)->text(), "Backup Copy: Off");
  // No menu item is passed, as retry and clear are not tied to one leg. With nothing waiting, each
  // only tells the user so.
  menu.perform("retryBackupNow", nullptr);
  EXPECT_EQ(app->shell()._lastFriendlyStatus, "Backup is already up to date.");
  menu.perform("clearBackupQueue", nullptr);
  ASSERT_FALSE(sheets.empty());
  EXPECT_EQ(sheets.back().title, "Nothing waiting for Backup");
}

TEST_F(BackupApp, CardClicksReachTheirLeg) {
  OrvantaBackup& b = backup();
  settle();
  auto& c2 = window()->_backupCards[1];
  chosen = leg1;  // the other leg's folder: refused
  // The click opens the folder question, and the answer is leg 1's folder. Two legs on one folder
  // would give no second copy, so a sheet refuses it.
  c2.hit->click();
  settle();
  EXPECT_THAT(chooserMessages.last().toStdString(), HasSubstr("SECOND"));
  ASSERT_FALSE(sheets.empty());
  EXPECT_EQ(sheets.back().title, "Same folder");
  c2.pauseButton->click();
  EXPECT_FALSE(b._b2->enabled);
  EXPECT_EQ(app->shell()._lastFriendlyStatus, "Backup 2 paused — the ▶ button on its card resumes it.");
}

TEST_F(BackupApp, TheLogInSheetIsOurOwnAndKeepsNothing) {
  // Plays the user: finds the fields by object name, fills them in and confirms with 1000. A sheet
  // without a form gets 1001, the cancel answer.
  answer = [](const OrvantaSheetRequest& r) -> long {
    if (!r.accessory) return 1001;
    for (auto* f : r.accessory->findChildren<QLineEdit*>()) {
      if (f->objectName() == "user") f->setText("anna");
      if (f->objectName() == "password") {
        // The typed password must not be readable on screen.
        EXPECT_EQ(f->echoMode(), QLineEdit::Password);
        f->setText("s3cret");
      }
    }
    return 1000;
  };
  orvanta::netfs::LoginQuestion q{"Password required for share Photos on nas", "guest", "", true, false, true};
  auto login = orvanta_backup_login_sheet(app->shell(), q);
  ASSERT_TRUE(login);
  // What was typed wins over the "guest" that came with the question.
  EXPECT_EQ(login->user, "anna");
  EXPECT_EQ(login->password, "s3cret");
  EXPECT_EQ(sheets.back().title, "Log in to the NAS");
  EXPECT_EQ(sheets.back().message, "Password required for share Photos on nas");
  EXPECT_EQ(sheets.back().buttons, (QStringList{"Connect", "Cancel"}));
  // Cancelled or closed: no log-in.
  answer = [](const OrvantaSheetRequest&) -> long { return 1001; };
  EXPECT_FALSE(orvanta_backup_login_sheet(app->shell(), q));
  answer = [](const OrvantaSheetRequest&) -> long { return -1000; };
  EXPECT_FALSE(orvanta_backup_login_sheet(app->shell(), q));
  // Searches the preferences file itself, so a password written under any key would be found.
  const std::string prefsText = [&] {
    QFile f(OrvantaPreferences::standard().filePath());
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
  }();
  EXPECT_THAT(prefsText, ::testing::Not(HasSubstr("s3cret")));
}

}  // namespace
