// Photo operations inside the application: the import and the split with
// their range bar in the main window, the menus they hold, and a move between
// names on the real rename queue behind a photo being filed, and a re-send
// from the row menu that the backup copies through its queue.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>

#include "kit/button.h"
#include "kit/cells.h"
#include "kit/geometry.h"
#include "kit/themed_menu.h"
#include "kit/views.h"
#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/main_menu.h"
#include "app/shell/main_window_host.h"
#include "backup/backup.h"
#include "list/core/list_model.h"
#include "list/display/row_selection.h"
#include "photoops/ops/photo_ops.h"
#include "platform/menu/menu.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "sessions/shoot/shoot_sessions.h"
#include "qt_loop.h"
#include "tests/app/shell/launched_app.h"
#include "tests/support/sandbox_home.h"
#include "tests/tether/filing/filing_test_util.h"
#include "tether/filing/capture_filing.h"

// Runs a whole application object over real files in temporary folders and checks photo import,
// split, rename and re-send by what they leave on disk, in the list and in the buttons. The
// fixture swaps the modal sheets and the folder chooser for lambdas, so nothing waits for a
// person, and keeps the sheet titles for the tests to look up. A test starts an operation through
// a button, a menu entry or a direct call; where the work is queued, it runs the event loop until
// that work is done before reading the result. PrintTo makes gtest show QString values as text in
// failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Callers assert on the result, so a wait that runs out of its milliseconds fails the test instead
// of hanging it.
bool pumpUntil(const std::function<bool()>& done, int ms = 20000) {
  return orvanta::test::waitForEventsUntil(done, ms, [] {});
}

// A photo worth looking at in a screenshot.
void photo(const QString& path, int hue, const QString& label) {
  // QImage::save does not create missing folders, so the path is made first.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QImage image(900, 600, QImage::Format_RGB32);
  image.fill(QColor::fromHsv(hue, 90, 200));
  QPainter p(&image);
  p.setPen(Qt::white);
  QFont f;
  f.setPixelSize(90);
  p.setFont(f);
  p.drawText(image.rect(), Qt::AlignCenter, label);
  // The painter is ended before the image is saved, so the label is complete in the file.
  p.end();
  // A failed ASSERT returns from this helper only; the calling test goes on with the failure
  // recorded.
  ASSERT_TRUE(image.save(path, "JPG"));
}

class PhotoOpsApp : public ::testing::Test {
 protected:
  // The order matters: the saved shoot is on disk before the delegate exists, and both lambdas are
  // in place before enterApplication, which leads to the first sheet.
  void SetUp() override {
    target = QString::fromStdString(orvanta::test::makeTempDir("Gala"));
    card = QString::fromStdString(orvanta::test::makeTempDir("card"));
    ASSERT_TRUE(orvanta::test::seedSavedShoot(target));
    OrvantaAppDelegate::initialize();
    app = std::make_unique<OrvantaAppDelegate>();
    // The title is recorded first, then onSheet may read the request or fill in its fields, and
    // only then is the button code returned. The launch question gets 1000 whatever answer holds.
    app->shell()._sheetPresenter = [this](const OrvantaSheetRequest& r) {
      sheets << r.title;
      if (onSheet) onSheet(r);
      return r.title == "Resume your last shoot?" ? 1000L : answer;
    };
    app->shell()._folderChooser = [this](const OrvantaFolderQuestion&) { return card; };
    app->shell().installMainMenu();
    app->shell().enterApplication();
    // The launch question comes half a second after the window, on the real
    // clock; its "Resumed — ready." must not land in the middle of a test.
    ASSERT_TRUE(pumpUntil([&] { return sheets.contains("Resume your last shoot?"); }));
    // Borrowed from the application: the pointer is dead once app is reset.
    w = app->shell().mainWindow();
    ASSERT_NE(w, nullptr);
    app->shell()._window->resize(1280, 800);
    w->layoutUI();
    // The list's own index and the table's selection are set separately, so that both start on row
    // 0, Anna.
    app->list()._selectedRow = 0;
    w->selectModelRowIfVisible(0, false);
  }
  // The application goes first, while the members its lambdas use through this are still alive.
  void TearDown() override { app.reset(); }
  void shoot(const char* name) {
    if (const char* out = std::getenv("ORVANTA_SCREENSHOT_DIR"))
      app->shell()._window->grab().save(QString::fromLocal8Bit(out) + "/" + name);
  }
  // The tile images arrive some turns after a mark is set, so callers poll this instead of
  // checking once.
  bool tilesDecoded() const {
    const OrvantaPhotoOps& ops = app->photoOps();
    return !ops._markFirstImage->image().isNull() && !ops._markLastImage->image().isNull();
  }
  QString target, card;
  std::unique_ptr<OrvantaAppDelegate> app;
  OrvantaMainWindow* w = nullptr;
  QStringList sheets;
  // 1001 turns a sheet down; tests that want it confirmed set 1000.
  long answer = 1001;
  std::function<void(const OrvantaSheetRequest&)> onSheet;
};

TEST_F(PhotoOpsApp, AnImportOpensTheRangeBarInThePreviewPaneAndHoldsTheMenus) {
  for (int i = 1; i <= 6; ++i) photo(card + QString::asprintf("/DCIM/100CANON/IMG_%04d.JPG", i), 30 * i, QString::number(i));
  // The click asks the folder chooser, which hands back the card folder at once, so the import is
  // already active on the next line.
  w->_importFoldersButton->click();
  OrvantaPhotoOps& ops = app->photoOps();
  ASSERT_TRUE(ops._importActive);
  EXPECT_EQ(w->_currentPreviewPath, card + "/DCIM/100CANON/IMG_0001.JPG");
  // The buttons and tiles hang on the pane's right edge, so their expected x is worked out from
  // its real width.
  const double W = w->_rightPane->width();
  EXPECT_EQ(orvanta_frame(ops._importBannerLabel), QRectF(12, 86, W - 24, 24));
  EXPECT_EQ(orvanta_frame(ops._importFirstButton), QRectF(W - 380, 50, 84, 28));
  EXPECT_EQ(orvanta_frame(ops._markLastTile), QRectF(W - 108, 120, 96, 64));
  EXPECT_FALSE(ops._markFirstTile->isHidden());
  EXPECT_TRUE(w->_importFoldersButton->isHidden());
  EXPECT_TRUE(w->_favoriteButton->isHidden());
  // Frames count y from the bottom. The tiles start at 120 and are 64 high, so the photo may start
  // at 184 or higher up.
  EXPECT_GE(orvanta_frame(w->_preview).y(), 120 + 64) << "the photo sits above the tiles";
  EXPECT_TRUE(ops._importAddButton->isEnabled());
  EXPECT_TRUE(ops._importBannerLabel->text().endsWith("→  Anna  "));
  // The menus and buttons are held; "Import Folders…" is not.
  QMenu* camera = app->shell().mainMenu().menuTitled("Camera");
  ASSERT_NE(camera, nullptr);
  for (QAction* item : camera->actions()) {
    // Separators are left out, since only real items are expected to follow the rule that an item
    // is enabled exactly when it is the import one.
    if (item->isSeparator()) continue;
    EXPECT_EQ(item->isEnabled(), orvanta::menu::itemTitle(item).startsWith("Import Folders"))
        << orvanta::menu::itemTitle(item).toStdString();
  }
  EXPECT_FALSE(w->_gearButton->isEnabled());
  EXPECT_FALSE(w->_importFoldersButton->isEnabled());
  // Event changes are refused while it is open.
  EXPECT_EQ(app->sessions().eventChangeBlockedReason().value_or(QString()),
            "An import is still running. Finish or cancel it first, then switch.");
  // A click on another name retargets the banner.
  app->list()._selectedRow = 1;
  w->selectModelRowIfVisible(1, false);
  // The selection handler is called directly, so the banner has its new name by the next line.
  w->tableViewSelectionDidChange();
  EXPECT_TRUE(ops._importBannerLabel->text().endsWith("→  Bob  "));
  EXPECT_EQ(w->_currentPreviewPath, card + "/DCIM/100CANON/IMG_0001.JPG") << "the preview stays on the import";
  // Two steps lead from photo 1 to photo 3, so marking the last one there gives a range of three:
  // the three files expected in Bob's folder.
  w->_previewNextButton->click();
  w->_previewNextButton->click();
  ops.importMarkLast();
  EXPECT_TRUE(pumpUntil([&] { return tilesDecoded(); }));
  shoot("range-bar-import.png");

  ops._importAddButton->click();
  ASSERT_TRUE(pumpUntil([&] { return !ops._importBusy; }));
  EXPECT_EQ(QDir(target + "/Bob").entryList(QDir::Files).size(), 3);
  EXPECT_EQ(app->list()._listData._rows[1][2], "3");
  // The index counts from 0, so 3 is the fourth photo, the first one not yet added.
  EXPECT_EQ(ops._importRangeFirst, 3) << "the rest of the folder is marked";
  ops._importDoneButton->click();
  EXPECT_FALSE(ops._importActive);
  EXPECT_TRUE(w->_gearButton->isEnabled());
  ASSERT_NE(ops._importSummarySheet, nullptr);
  if (const char* out = std::getenv("ORVANTA_SCREENSHOT_DIR"))
    ops._importSummarySheet->grab().save(QString::fromLocal8Bit(out) + "/import-summary.png");
  ops.closeImportSummary();
}

TEST_F(PhotoOpsApp, AnAlertComesUpOnTheNextTurnAndNotOnceTheApplicationIsGone) {
  // The hook only queues the sheet. The test looks once before the loop turns and once after, to
  // tell a queued alert from a direct one.
  app->photoOps().hooks().showAlert("Import Stopped", "The card went away.");
  EXPECT_FALSE(sheets.contains("Import Stopped")) << "the alert returns at once";
  ASSERT_TRUE(pumpUntil([&] { return sheets.contains("Import Stopped"); }));
  app->photoOps().hooks().showAlert("Too Late", "Nobody is there to see it.");
  app.reset();
  // Gives the second alert its turn after the application is destroyed; it must be dropped, not
  // shown.
  QCoreApplication::processEvents();
  EXPECT_FALSE(sheets.contains("Too Late"));
}

TEST_F(PhotoOpsApp, ASplitShowsItsBarAndMovesTheMarkedShots) {
  for (int i = 1; i <= 8; ++i) photo(target + QString::asprintf("/Anna/Anna_%04d.JPG", i), 20 * i, QString::number(i));
  OrvantaPhotoOps& ops = app->photoOps();
  ops.beginSplitForModelRow(0);
  ASSERT_TRUE(ops._splitActive);
  EXPECT_FALSE(ops._splitApplyButton->isHidden());
  EXPECT_TRUE(ops._importAddButton->isHidden());
  w->_previewNextButton->click();
  // With the click before it this makes six steps, from index 0 to index 6. One more step before
  // the last mark makes the range 6 to 7, the same two photos that mid(6, 2) takes below.
  for (int i = 0; i < 5; ++i) w->_previewNextButton->click();
  ops.importMarkFirst();
  w->_previewNextButton->click();
  ops.importMarkLast();
  EXPECT_TRUE(ops._splitApplyButton->isEnabled());
  EXPECT_TRUE(pumpUntil([&] { return tilesDecoded(); }));
  shoot("range-bar-split.png");
  // The name is passed in directly, without going through the apply button. The two photos are
  // renumbered from 1 under Cleo.
  ops.performSplitOfFrames(w->_previewImagePaths.mid(6, 2), "Cleo");
  EXPECT_FALSE(ops._splitActive);
  EXPECT_EQ(QDir(target + "/Cleo").entryList(QDir::Files), QStringList({"Cleo_0001.JPG", "Cleo_0002.JPG"}));
  ASSERT_EQ(app->list()._listData._rows.size(), 3u);
  // The new row goes in directly after Anna, which moves Bob from index 1 to 2.
  EXPECT_EQ(app->list()._listData._rows[1][0], "Cleo");
}

TEST_F(PhotoOpsApp, AMoveWaitsOnTheRenameQueueBehindAPhotoBeingFiledAndHoldsTheBackups) {
  QStringList order;
  auto& center = OrvantaNotificationCenter::defaultCenter();
  // An empty name observes all notifications, and the address of order serves as the key for
  // removing the observer later.
  center.addObserver(QString(), &order, [&](const OrvantaNotification& n) {
    if (n.name == "OrvantaOnlineCaptureSaved" || n.name == "OrvantaOnlineFilesRelocated") order << n.name;
  });
  // Anna has a photo; the next one is being filed when Anna becomes Ada.
  QDir().mkpath(target + "/Anna");
  filing_test::writeFile((target + "/Anna/Anna_0001.JPG").toStdString());
  filing_test::writeFile((target + "/IMG_0002.JPG").toStdString());
  app->filing().handleDownloadedPath(target + "/IMG_0002.JPG");
  // The move is only asked for once the photo's rename is in the queue; otherwise nothing would be
  // ahead of it to wait for.
  ASSERT_TRUE(pumpUntil([&] { return app->filing().renameQueuedCount() > 0; }));
  OrvantaPhotoOps& ops = app->photoOps();
  ops.performInlineRenameOfRow(0, "Ada", -1);
  // The list shows the new name at once, while the files follow through the queue.
  EXPECT_EQ(app->list()._listData._rows[0][0], "Ada");
  EXPECT_EQ(app->backup().hooks().folderMovesInFlight(), 1) << "backups wait for the move";
  EXPECT_EQ(app->sessions().eventChangeBlockedReason().value_or(QString()),
            "A photo is still being saved into the current event. Try again in a moment, once it has landed.");
  // Both have to settle: the move behind the queue and the filing in front of it.
  ASSERT_TRUE(pumpUntil([&] { return ops._folderMovesInFlight == 0 && app->filing().idle(); }));
  // The notification center outlives this test, so the observer must go before order does.
  center.removeObservers(&order);
  EXPECT_FALSE(app->sessions().eventChangeBlockedReason().has_value());
  EXPECT_EQ(app->filing().renameQueuedCount(), 0u);
  const QStringList filed = QDir(target + "/Ada").entryList(QDir::Files);

  ASSERT_EQ(filed.size(), 2) << filed.join(", ").toStdString();
  for (const QString& f : filed) EXPECT_TRUE(f.startsWith("Ada_")) << f.toStdString();
  EXPECT_FALSE(QFileInfo::exists(target + "/Anna"));
  // The photo is saved under Anna first and then moved along with the older one, which is why the
  // status counts 2.
  EXPECT_EQ(order, QStringList({"OrvantaOnlineCaptureSaved", "OrvantaOnlineFilesRelocated"}));
  EXPECT_EQ(app->shell()._lastFriendlyStatus, "Moved 2 photos to \"Ada\" · renames syncing to Orvanta Media.");
}

TEST_F(PhotoOpsApp, TheRowMenusRenameAsksForTheNewNameAndRenamesTheFoldersAndPhotos) {
  auto& list = app->list()._listData;
  // With this tag set, Anna_PROOF counts as one of Anna's folders and is renamed with her.
  list._suffixes = {{"Proof", "_PROOF", false}};
  QDir().mkpath(target + "/Anna");
  QDir().mkpath(target + "/Anna_PROOF");
  filing_test::writeFile((target + "/Anna/Anna_0001.JPG").toStdString());
  filing_test::writeFile((target + "/Anna_PROOF/Anna_PROOF_0001.JPG").toStdString());
  QString field;
  onSheet = [&](const OrvantaSheetRequest& r) {
    auto* edit = r.accessory ? r.accessory->findChild<QLineEdit*>() : nullptr;
    // Sheets without a text field are left alone, so field keeps the name the rename sheet
    // offered.
    if (!edit) return;
    field = edit->text();
    edit->setText("Beth");
  };
  answer = 1000;
  const auto entries = w->rowMenuEntries(orvantaRowRef(list._rows, 0));
  const auto rename = std::find_if(entries.begin(), entries.end(), [](const OrvantaThemedMenuEntry& e) {
    return e.title == QString::fromUtf8("Rename Folder & Images…");
  });
  ASSERT_NE(rename, entries.end());
  // The entry's action is run directly, with no menu opened on screen.
  rename->action();
  EXPECT_EQ(sheets.last(), "Rename / Move Photos") << "the rename sheet, not the destination picker";
  EXPECT_EQ(field, "Anna");
  OrvantaPhotoOps& ops = app->photoOps();
  ASSERT_TRUE(pumpUntil([&] { return ops._folderMovesInFlight == 0; }));
  ASSERT_EQ(list._rows.size(), 2u) << "nothing was left behind, so no new row";
  EXPECT_EQ(list._rows[0][0], "Beth");
  EXPECT_EQ(QDir(target + "/Beth").entryList(QDir::Files), QStringList({"Beth_0001.JPG"}));
  EXPECT_EQ(QDir(target + "/Beth_PROOF").entryList(QDir::Files), QStringList({"Beth_PROOF_0001.JPG"}));
  EXPECT_FALSE(QFileInfo::exists(target + "/Anna"));
  EXPECT_FALSE(QFileInfo::exists(target + "/Anna_PROOF"));
}

TEST_F(PhotoOpsApp, TheRowMenusReSendPutsAPhotoMissingOnABackupBackInItsQueue) {
  auto& list = app->list()._listData;
  QDir().mkpath(target + "/Anna");
  filing_test::writeFile((target + "/Anna/Anna_0001.JPG").toStdString());
  const QString backupDir = QString::fromStdString(orvanta::test::makeTempDir("backup1"));
  OrvantaBackupLeg& leg = app->backup().legForIndex(1);
  leg.dir = backupDir;
  leg.on = leg.enabled = true;
  QString message;
  onSheet = [&](const OrvantaSheetRequest& r) { message = r.message; };
  answer = 1000;  // Send
  const auto entries = w->rowMenuEntries(orvantaRowRef(list._rows, 0));
  const auto resend = std::find_if(entries.begin(), entries.end(), [](const OrvantaThemedMenuEntry& e) {
    return e.title == QString::fromUtf8("Re-send to backups and Orvanta Media…");
  });
  ASSERT_NE(resend, entries.end());
  resend->action();
  // The question comes only after the loop has turned, so its title is waited for, not expected
  // right after the action.
  ASSERT_TRUE(pumpUntil([&] { return sheets.contains("Re-send Anna?"); })) << sheets.join(" | ").toStdString();
  EXPECT_TRUE(message.startsWith("Anna — 1 photo on this computer.")) << message.toStdString();
  EXPECT_TRUE(message.contains(QString::fromUtf8("\n\nBackup: 1 missing\n\n"))) << message.toStdString();
  EXPECT_FALSE(message.contains("Orvanta Media")) << "no online side in this application";
  // The copy keeps its place below the target folder: Anna/Anna_0001.JPG under the backup folder.
  ASSERT_TRUE(pumpUntil([&] { return QFileInfo::exists(backupDir + "/Anna/Anna_0001.JPG"); }))
      << "the backup copies it through its queue: " << leg.queue.join(", ").toStdString();
}

}  // namespace
