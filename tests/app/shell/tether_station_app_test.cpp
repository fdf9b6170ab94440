// The tethering facet inside the application: the test-shot banner and
// button, the preview through the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>

#include "kit/button.h"
#include "kit/cells.h"
#include "kit/control_factory.h"
#include "kit/geometry.h"
#include "kit/themed_menu.h"
#include "kit/views.h"
#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/target_choice.h"
#include "list/core/list_model.h"
#include "platform/mainloop/main_queue.h"
#include "platform/preferences/preferences.h"
#include "tests/app/shell/launched_app.h"
#include "tests/support/sandbox_home.h"
#include "tether/station/station.h"

namespace {

// Launches the application on a temporary target folder with a saved shoot and hands the tests its
// main window. Work for the main executor goes to the manual clock, so delays pass when a test
// advances it and not by waiting.
class StationApp : public ::testing::Test {
 protected:
  // The order matters: the clock is installed before the delegate exists, so what the launch
  // schedules lands on it, and the shoot is saved before enterApplication looks for one to resume.
  void SetUp() override {
    orvanta::setMainExecutorForTesting(&clock);
    target = QString::fromStdString(orvanta::test::makeTempDir("target"));
    ASSERT_TRUE(orvanta::test::seedSavedShoot(target));
    OrvantaAppDelegate::initialize();
    app = std::make_unique<OrvantaAppDelegate>();
    // The launch question resumes the seeded shoot.
    app->shell()._sheetPresenter = [](const OrvantaSheetRequest& r) {
      // The one question answered 1000 is the resume; other sheets get 1001, so an unexpected one
      // is not accepted by accident.
      return r.title == "Resume your last shoot?" ? 1000L : 1001L;
    };
    app->shell().enterApplication();
    w = app->shell().mainWindow();
    ASSERT_NE(w, nullptr);
  }
  void TearDown() override {
    // The app is destroyed while the clock is still the main executor, so its teardown cannot
    // reach for the real one.
    app.reset();
    orvanta::setMainExecutorForTesting(nullptr);
  }
  orvanta::ManualExecutor clock;
  QString target;
  std::unique_ptr<OrvantaAppDelegate> app;
  // Borrowed from the shell inside app, so it must not be used once app is reset.
  OrvantaMainWindow* w = nullptr;
};

TEST_F(StationApp, TheTestButtonShowsTheBannerOverThePhotoAndANameEndsTheMode) {
  ASSERT_TRUE(w->_testShotBanner->isHidden());
  w->_testShotButton->click();
  ASSERT_TRUE(app->tether()._testShotMode);
  // Test mode clears the list selection, so the later click on a name is a real change of
  // selection.
  EXPECT_EQ(app->list()._selectedRow, -1);
  EXPECT_EQ(w->_testShotButton->toolTip(), "Test mode is on — click to end it (or click any name)");
  ASSERT_FALSE(w->_testShotBanner->isHidden());
  EXPECT_EQ(w->_testShotBanner->text(), "TEST MODE — shots are not saved to the event");
  const QRectF pf = orvanta_frame(w->_preview);
  const QRectF bf = orvanta_frame(w->_testShotBanner);
  // The banner keeps 20 free of the photo's width but stops growing at 420: a photo 300 wide gives
  // 280, one 600 wide gives 420.
  EXPECT_DOUBLE_EQ(bf.width(), std::min(pf.width() - 20, 420.0));
  EXPECT_DOUBLE_EQ(bf.height(), 26);
  EXPECT_NEAR(bf.center().x(), pf.center().x(), 0.5);
  // These frames count y upwards, so bf.y() is the banner's lower edge. With the edge 34 below the
  // photo's top and a height of 26, a gap of 8 is left, which the check in Qt's downward
  // coordinates below confirms.
  EXPECT_NEAR(bf.y(), pf.y() + pf.height() - 34, 0.5);  // its lower edge 34 below the photo's top
  // On screen: inside the photo, near its top.
  const QRect on = w->_testShotBanner->geometry();
  EXPECT_TRUE(w->_preview->geometry().contains(on)) << on.x() << "," << on.y();
  EXPECT_EQ(on.top() - w->_preview->geometry().top(), 8);
  if (const char* out = std::getenv("ORVANTA_SCREENSHOT_DIR"))
    app->shell()._window->grab().save(QString::fromLocal8Bit(out) + "/test-mode.png");

  // Relayouts keep it up.
  w->layoutUI();
  EXPECT_FALSE(w->_testShotBanner->isHidden());

  // Clicking a name ends the mode, the status naming that person.
  w->selectModelRowIfVisible(1, true);
  // Runs the selection handler directly, with row 1 already selected. Bob is the name in that row
  // of the seeded shoot, and the status has to pick it up from there.
  w->tableViewSelectionDidChange();
  EXPECT_FALSE(app->tether()._testShotMode);
  EXPECT_TRUE(w->_testShotBanner->isHidden());
  EXPECT_EQ(app->shell()._lastFriendlyStatus, "Test mode off — photos file to Bob.");
  EXPECT_EQ(w->_testShotButton->toolTip(), "Test shot: photos go to the preview only, nowhere else");
}

TEST_F(StationApp, ThePreviewPaneShowsWhatTheFacetShows) {
  // The pane counts the photos in the folder of the shown file, so two files in Anna's folder give
  // "1 / 2". They are real JPEGs, so the preview can load them.
  QDir().mkpath(target + "/Anna");
  for (const char* n : {"Anna_0001.JPG", "Anna_0002.JPG"}) {
    QImage img(40, 30, QImage::Format_RGB32);
    img.fill(Qt::blue);
    ASSERT_TRUE(img.save(target + "/Anna/" + n, "JPEG"));
  }
  w->showPreviewPath(target + "/Anna/Anna_0001.JPG", true);
  EXPECT_EQ(w->_previewFilenameLabel->text(), "Anna_0001.JPG");
  EXPECT_EQ(w->_previewCountLabel->text(), "1 / 2");
  EXPECT_FALSE(w->_formatTagJpeg->isHidden());
  EXPECT_TRUE(w->_formatTagRaw->isHidden());
  w->_previewNextButton->click();
  EXPECT_EQ(w->_previewFilenameLabel->text(), "Anna_0002.JPG");
  // The index counts from 0 while the label counts from 1, so the second photo has index 1.
  EXPECT_EQ(w->_previewIndex, 1);
  EXPECT_EQ(w->_currentPreviewPath, target + "/Anna/Anna_0002.JPG");
  w->_previewJumpBackButton->click();
  // The jump stops at the first photo: 1 − 50 would be −49, and the index becomes 0. The flash
  // still names the full step of 50, not the single photo moved.
  EXPECT_EQ(w->_previewIndex, 0);
  EXPECT_FALSE(w->_jumpFlashLabel->isHidden());
  EXPECT_EQ(w->_jumpFlashLabel->text(), "−50");
  clock.advance(0.5);  // the fade begins; the label goes once it ends

  // The star under the photo copies it into the Favorites folder; a right-click opens that folder.
  const QString favorites = target + "/../Favorites";
  QDir().mkpath(favorites);
  // The path was built through "..", so it is cleaned here; the later comparison with the revealed
  // path is between plain strings.
  app->tether()._favoritesDir = QDir::cleanPath(favorites);
  QString revealed;
  // Records the path in place of opening a file manager window.
  app->shell()._fileRevealer = [&](const QString& p) { revealed = p; };
  // The jump back left the preview on the first photo, so Anna_0001.JPG is the one that must be
  // copied.
  w->_favoriteButton->click();
  EXPECT_TRUE(QFileInfo::exists(QDir::cleanPath(favorites) + "/Anna_0001.JPG"));
  EXPECT_TRUE(app->tether()._favoritedPaths.contains(target + "/Anna/Anna_0001.JPG"));
  QMouseEvent right(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), Qt::RightButton, Qt::RightButton,
                    Qt::NoModifier);
  // The press alone is sent, without a release: the menu has to open on the press.
  QApplication::sendEvent(w->_favoriteButton, &right);
  // It opens a menu of one item, which opens the folder.
  const auto items = OrvantaThemedMenu::itemButtons();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->text(), "  Open Favorites Folder");
  items[0]->click();
  EXPECT_EQ(revealed, QDir::cleanPath(favorites));
}

// Tries the same new folder twice, first declining the question and then accepting it, so the two
// runs differ in the answer alone.
TEST_F(StationApp, ChangingTheTargetAsksFirstAndRescansAfter) {
  QDir().mkpath(target + "/Anna");
  QImage img(8, 8, QImage::Format_RGB32);
  img.fill(Qt::red);
  ASSERT_TRUE(img.save(target + "/Anna/Anna_0001.JPG", "JPEG"));
  app->tether().rescanTargetFolderAddingNew(true, false);
  // Sets the starting point: Anna has one photo in the old folder. The 0 checked for the same row
  // at the end therefore shows that the counts were taken anew and not carried over.
  ASSERT_EQ(app->list()._listData.capturedForModelRow(0), 1);

  const QString next = QString::fromStdString(orvanta::test::makeTempDir("next"));
  QDir().mkpath(next + "/Cara");
  ASSERT_TRUE(img.save(next + "/Cara/Cara_0001.JPG", "JPEG"));
  app->targetChoice()._folderChooser = [&](const QString&) { return next; };
  std::vector<OrvantaSheetRequest> asked;
  long answer = 1001;
  // Keeps each request for the checks on order and number. The answer to the change question is
  // read through a reference, so setting it to 1000 later changes what this same presenter
  // returns.
  app->shell()._sheetPresenter = [&](const OrvantaSheetRequest& r) {
    asked.push_back(r);
    return r.title == "Change the target folder?" ? answer : 1001L;
  };
  app->targetChoice().selectFolder();
  // Declining ends the matter at once: the question about existing photos is not asked and the
  // target stays.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "Change the target folder?");
  EXPECT_EQ(app->shell()._targetDir, target);
  EXPECT_EQ(app->shell()._lastFriendlyStatus,
            QStringLiteral("Target folder unchanged — still \"%1\".").arg(QFileInfo(target).fileName()));

  answer = 1000;
  app->targetChoice().selectFolder();
  // Accepting adds two requests to the first one: the change question again at index 1, then the
  // one about existing photos at index 2.
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[2].title, "This folder already has photos");
  EXPECT_EQ(app->shell()._targetDir, next);
  // The full rescan adopted the new folder's name folder.
  const auto& rows = app->list()._listData._rows;
  // The two names of the seeded shoot keep their rows and Cara is added after them, so she is at
  // index 2.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2][0], "Cara");
  EXPECT_EQ(app->list()._listData.capturedForModelRow(2), 1);
  EXPECT_EQ(app->list()._listData.capturedForModelRow(0), 0);
}

}  // namespace
