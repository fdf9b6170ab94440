// The album line and the guided tour in the application: the line follows
// the online status and opens its menu, the first launch starts the tour, the
// Help menu restarts it and a chosen folder redraws it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QFontMetricsF>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "kit/control_factory.h"
#include "kit/geometry.h"
#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/main_menu.h"
#include "app/shell/settings_window.h"
#include "photoops/ops/photo_ops.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mainloop/main_queue.h"
#include "platform/menu/menu.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "sandbox_home.h"
#include "sessions/tour/album_line.h"
#include "sessions/tour/coach_tour.h"
#include "sessions/tour/coach_view.h"
#include "app/shell/target_choice.h"
#include "kit/suffix_chip.h"
#include "kit/themed_menu.h"

namespace {

// Builds the menu and window directly, without the full launch, so each test decides whether
// onboarding counts as shown. Sheets are answered with 1000 and their titles kept. The delegate is
// a member and exists before SetUp installs the clock; the window and its delayed work come later,
// in build.
class TourApp : public ::testing::Test {
 protected:
  void SetUp() override {
    orvanta::setMainExecutorForTesting(&clock);
    app.shell()._sheetPresenter = [this](const OrvantaSheetRequest& r) {
      sheets << r.title;
      return 1000L;
    };
  }
  void TearDown() override {
    OrvantaThemedMenu::dismiss();
    // The checks cover a test that ended before build. The delegate itself goes after TearDown and
    // before the clock, since members are destroyed in reverse order.
    if (app.shell().mainWindow() && app.shell().mainWindow()->_window) app.shell().mainWindow()->_window->close();
    orvanta::setMainExecutorForTesting(nullptr);
  }
  void build(bool onboardingShown) {
    // Has to be stored before the UI is built, because it decides whether the tour is started.
    OrvantaPreferences::standard().setBool("OrvantaOnboardingShown", onboardingShown);
    app.shell().installMainMenu();
    app.shell().buildUI();
    app.shell().mainWindow()->_window->show();
    // Lets the shown window settle its layout, which the tests then click in and measure.
    QApplication::processEvents();
  }
  OrvantaMainWindow& w() { return *app.shell().mainWindow(); }

  orvanta::ManualExecutor clock;
  OrvantaAppDelegate app;
  QStringList sheets;
};

// The line has two sources: the album's name while signed in with sync on, and the target folder's
// name otherwise. The test goes from folder to album and back, and opens the menu by mouse and by
// plain activation in between.
TEST_F(TourApp, TheAlbumLineFollowsTheStatusAndOpensItsMenu) {
  app.shell()._targetDir = QString::fromStdString(orvanta::test::makeTempDir("Spring Gala"));
  const QString folderName = QFileInfo(app.shell()._targetDir).fileName();
  build(true);
  EXPECT_EQ(w()._brandSub->text(), folderName);
  EXPECT_TRUE(w()._brandSubHit->isHidden()) << "no menu before the first status";

  // The label is checked straight after the post, with no event loop or clock step between, so the
  // status has to be handled within the call.
  OrvantaNotificationCenter::defaultCenter().post(
      "OrvantaOnlineStatus", {{"text", "Up to date"}, {"signedIn", true}, {"syncOn", true}, {"album", "Gala 2026"}});
  EXPECT_EQ(w()._brandSub->text(), "Gala 2026");
  EXPECT_FALSE(w()._brandSubHit->isHidden());
  EXPECT_EQ(w()._brandSubHit->toolTip(),
            "Orvanta Media: Gala 2026\nClick for Orvanta Media albums and the lists on this computer.");
  EXPECT_EQ(w()._brandSub->displayedText(), "Gala 2026") << "not cut";
  EXPECT_GE(w()._brandSubHit->width(), int(w()._brandSub->width())) << "the whole line is clickable";

  QTest::mouseClick(w()._brandSubHit, Qt::LeftButton);
  QWidget* panel = OrvantaThemedMenu::panel();
  ASSERT_NE(panel, nullptr) << "a click opens the themed menu";
  EXPECT_EQ(orvantaOpenNativeAlbumMenu(), nullptr);
  // Closes the first menu so that the null panel checked after the next activation says something
  // about that activation.
  OrvantaThemedMenu::dismiss();

  w()._brandSubHit->click();  // as a keyboard or accessibility activation does
  ASSERT_NE(orvantaOpenNativeAlbumMenu(), nullptr) << "any other activation opens the native one";
  EXPECT_EQ(OrvantaThemedMenu::panel(), nullptr);
  orvantaOpenNativeAlbumMenu()->close();

  // Sync off: the line names the folder again.
  OrvantaNotificationCenter::defaultCenter().post("OrvantaOnlineStatus",
                                                  {{"text", "Off"}, {"signedIn", true}, {"syncOn", false}});
  EXPECT_EQ(w()._brandSub->text(), folderName);
}

TEST_F(TourApp, AFirstLaunchStartsTheTourAfterTheWindowAndAsksNothingElse) {
  build(false);
  EXPECT_TRUE(OrvantaPreferences::standard().boolForKey("OrvantaOnboardingShown")) << "set at once";
  EXPECT_FALSE(app.tour().running());
  clock.advance(0.2);
  // The online side's first status: the steps it decides are there from step 1.
  OrvantaNotificationCenter::defaultCenter().post("OrvantaOnlineStatus", {{"text", "Sign in"}, {"syncOn", true}});
  // The clock now stands at 0.2 + 0.24 = 0.44, just short of the start; the next 0.01 brings it to
  // 0.45, where the tour must be running.
  clock.advance(0.24);
  EXPECT_FALSE(app.tour().running());
  clock.advance(0.01);
  ASSERT_TRUE(app.tour().running());
  EXPECT_EQ(app.tour()._coachOverlay->parentWidget(), w()._content);
  EXPECT_EQ(app.tour()._coachTitleLbl->text(), "First — choose your Target Folder");
  // Gives a delayed question time to show up. Both the recorded sheets and the visible dialogs are
  // checked, as a dialog need not come through the presenter.
  clock.advance(2);
  EXPECT_TRUE(sheets.isEmpty()) << "no launch question on a first run";
  for (QWidget* top : QApplication::topLevelWidgets())
    EXPECT_FALSE(qobject_cast<QDialog*>(top) && top->isVisible()) << "no launch question on a first run";
}

TEST_F(TourApp, TheHelpMenuRestartsTheTourAndAChosenFolderRedrawsIt) {
  build(true);
  // Well past the 0.45 after which a first launch starts the tour.
  clock.advance(1);
  EXPECT_FALSE(app.tour().running()) << "not a first launch";
  QMenu* help = app.shell().mainMenu().menuTitled("Help");
  ASSERT_NE(help, nullptr);
  orvanta::menu::itemWithTitle(help, "Show Setup Tour")->trigger();
  ASSERT_TRUE(app.tour().running());
  // No target folder is set yet, so the first step's button asks for one instead of moving on.
  EXPECT_EQ(app.tour()._coachNextBtn->text(), "Choose Target Folder…");

  const QString folder = QString::fromStdString(orvanta::test::makeTempDir("Recital"));
  // The folder arrives through the target choice and not through the tour's own button, so the
  // tour has to redraw the step it is showing.
  app.targetChoice().useChosenTargetFolder(folder);
  EXPECT_EQ(app.tour()._coachNextBtn->text(), "Next →");
  EXPECT_TRUE(app.tour()._coachBodyLbl->text().contains("✓ Saving to  "));
  EXPECT_EQ(w()._brandSub->text(), QFileInfo(folder).fileName()) << "the album line names the new folder";

  // A press on the dimmed window reaches nothing under it.
  int clicks = 0;
  QObject::connect(w()._addSearchButton, &QAbstractButton::clicked, [&] { ++clicks; });
  // The point is mapped into the content view, which is the overlay's parent, and then used within
  // the overlay. That holds while the overlay starts at its parent's top left corner.
  const QPoint add = w()._addSearchButton->mapTo(w()._content, w()._addSearchButton->rect().center());
  QTest::mouseClick(app.tour()._coachOverlay.data(), Qt::LeftButton, {}, add);
  EXPECT_EQ(clicks, 0);
  app.tour().coachSkip();
  EXPECT_FALSE(app.tour().running());
}

TEST_F(TourApp, TheImportStepPreviewsTheRangeBarAndTheEndTakesItAway) {
  build(true);
  // With a folder chosen the first step offers "Next →", so coachAdvance can walk on without a
  // folder question.
  app.targetChoice().useChosenTargetFolder(QString::fromStdString(orvanta::test::makeTempDir("Recital")));
  app.tour().startCoachTour();
  OrvantaPhotoOps& ops = app.photoOps();
  const QString title = QString::fromUtf8("Import Folders — you decide per folder");
  const auto steps = app.tour().coachTourSteps();
  const auto step = std::find_if(steps.begin(), steps.end(), [&](const OrvantaCoachStep& s) { return s.title == title; });
  // Guards the use of step below, and tells a missing step apart from a tour that ended early.
  ASSERT_NE(step, steps.end()) << "the import step is in the tour";
  EXPECT_EQ(step->view, ops._importAddButton);
  while (app.tour().running() && app.tour()._coachTitleLbl->text() != title) app.tour().coachAdvance();
  // The loop ends at the title or at the end of the tour; a tour still running means the title was
  // reached.
  ASSERT_TRUE(app.tour().running());
  EXPECT_FALSE(ops._importAddButton->isHidden());
  EXPECT_EQ(ops._importBannerLabel->text(), "Preview — these controls appear during Import Folders");
  EXPECT_FALSE(ops._importActive) << "a preview, not an import";
  // Leaves in the middle of the tour, so the preview must be taken down by the ending and not by
  // moving to the next step.
  app.tour().coachSkip();
  EXPECT_TRUE(ops._importAddButton->isHidden());
  EXPECT_TRUE(ops._importBannerLabel->isHidden());
}

TEST_F(TourApp, TheTagsStepOutlinesTheTagButtonsInSettings) {
  build(true);
  app.targetChoice().useChosenTargetFolder(QString::fromStdString(orvanta::test::makeTempDir("Recital")));
  app.tour().startCoachTour();
  const QString title = QString::fromUtf8("Tags — keep separate looks apart (optional)");
  while (app.tour().running() && app.tour()._coachTitleLbl->text() != title) app.tour().coachAdvance();
  ASSERT_TRUE(app.tour().running()) << "the tags step is in the tour";
  QWidget* settings = app.shell().settings().window();
  ASSERT_TRUE(settings && settings->isVisible()) << "Settings opens beside the window";
  // Becomes null if the box is deleted, so the check after the skip works whether the tour deletes
  // the box or hides it.
  QPointer<QWidget> box = app.tour()._coachTagsHighlightBox.data();
  ASSERT_TRUE(box);
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(box->parentWidget(), settings);
  ASSERT_FALSE(w()._suffixButtons.empty()) << "the sample tags were added";
  for (QWidget* b : std::vector<QWidget*>{w()._suffixButtons.front(), w()._suffixManageButton}) {
    // The buttons lie somewhere inside Settings while the box's geometry is relative to the window
    // itself, so each button is brought into the window's coordinates by way of the screen.
    const QRect r(settings->mapFromGlobal(b->mapToGlobal(QPoint(0, 0))), b->size());
    EXPECT_TRUE(box->geometry().contains(r)) << "the outline goes round every tag button and Edit…";
  }
  // A chip must be at least 14 wider than its text in the 13 point semibold font: a text 40 wide
  // needs a chip of 54.
  for (OrvantaSuffixChip* chip : w()._suffixButtons)
    EXPECT_GE(chip->width(), QFontMetricsF(orvanta_semibold_system_font(13)).horizontalAdvance(chip->text()) + 14)
        << chip->text().toStdString() << " is not cut";
  if (const char* dir = std::getenv("ORVANTA_SCREENSHOT_DIR"))
    settings->grab().save(QStringLiteral("%1/tour-tags-outline.png").arg(dir));
  app.tour().coachSkip();
  EXPECT_FALSE(box && box->isVisible()) << "the end drops the outline";
  EXPECT_FALSE(settings->isVisible());
}

}  // namespace
