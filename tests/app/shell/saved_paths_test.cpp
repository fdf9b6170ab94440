// The target folder and the selected row come back when the main window is
// built, and are written back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <filesystem>
#include <fstream>

#include "base/field_log.h"
#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/main_window_host.h"
#include "list/core/grid_store.h"
#include "platform/mainloop/main_queue.h"
#include "platform/preferences/preferences.h"
#include "sandbox_home.h"
#include "tether/connection/tether.h"
#include "tether/filing/capture_filing.h"

using ::testing::HasSubstr;

namespace {

// Checks what a launch takes over from the last run, by writing preferences, the list file, a
// journal or leftover photos and then building an application on them. A delegate plus buildUI
// counts as one launch; a second delegate in the same test is the next launch and reads what the
// first one wrote. The state has to be stored before buildUI, because that is where it is read.
// The tests then compare the target folder, list, selection, counter and backup settings, and in
// places the log or the preferences file itself.
const QString kTarget = QStringLiteral("OrvantaLastTargetDir");
const QString kRow = QStringLiteral("OrvantaLastSelectedRowIndex");

// Flushes before reading, so lines still held in memory are in the text. The whole log is
// returned, and tests search it for one line.
std::string fieldLog() {
  orvanta_field_log_flush();
  std::ifstream in(orvanta_field_log_path(), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class SavedPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    // With this flag set the launch counts as a later run; without it the saved target would be
    // ignored.
    prefs().setBool(QStringLiteral("OrvantaOnboardingShown"), true);
    target = QString::fromStdString(orvanta::test::makeTempDir("target"));
  }
  static OrvantaPreferences& prefs() { return OrvantaPreferences::standard(); }
  // Writes a list of the given length, with names from "Person 0" on and a count of "0" in the
  // third column. With 0 rows it still writes a store, an empty one.
  static void seedList(std::size_t rows) {
    std::vector<OrvantaGridRow> r;
    for (std::size_t i = 0; i < rows; ++i) r.push_back({"Person " + std::to_string(i), "", "0", ""});
    ASSERT_TRUE(writeGridToPath(gridStorePath(), r));
  }
  long tableRow(OrvantaAppDelegate& app) {
    auto* w = app.shell().mainWindow();
    // The table counts the rows as displayed, so its index is turned into a model row before it is
    // compared. With nothing selected the result is -1.
    return w->display().modelRowForDisplayRow(w->tableSelectedRow());
  }
  QString target;
};

TEST_F(SavedPaths, TheTargetAndTheSelectedRowComeBack) {
  prefs().setString(kTarget, target);
  prefs().setInteger(kRow, 2);
  seedList(3);
  OrvantaAppDelegate app;
  app.shell().buildUI();
  EXPECT_EQ(app.shell()._targetDir, target);
  EXPECT_EQ(app.list()._listData._rows.size(), 3u);
  EXPECT_EQ(app.list()._selectedRow, 2);
  EXPECT_EQ(tableRow(app), 2);
  // The connection and filing see the same.
  EXPECT_EQ(app.connection().hooks().targetDir(), target);
  EXPECT_EQ(app.connection().hooks().rowCount(), 3);
}

TEST_F(SavedPaths, ASavedRowOutsideTheListOrNoneSelectsTheFirst) {
  struct Case {
    const char* name;
    std::size_t rows;
    // -1 is itself one of the tested values, so the absent key needs another mark.
    long saved;  // -2: no key
    long selected;
  } cases[] = {
      {"7 of 5", 5, 7, 0}, {"no key", 5, -2, 0}, {"negative", 5, -1, 0}, {"last", 5, 4, 4}, {"empty list", 0, 1, -1},
  };
  for (const auto& c : cases) {
    // The key has to be removed outright: the case before it has just saved its own selection, 0,
    // under the same name.
    if (c.saved == -2)
      prefs().removeObjectForKey(kRow);
    else
      prefs().setInteger(kRow, c.saved);
    // The list is written anew for each case. Index 4 is the last valid one of 5 rows and is kept,
    // while 7 and -1 fall back to row 0.
    seedList(c.rows);
    OrvantaAppDelegate app;
    app.shell().buildUI();
    EXPECT_EQ(app.list()._selectedRow, c.selected) << c.name;
    // An empty list has no row to select, so there is no table row or saved index to compare.
    if (c.selected >= 0) {
      EXPECT_EQ(tableRow(app), c.selected) << c.name;
      // Selecting saves it.
      EXPECT_EQ(prefs().integerForKey(kRow), c.selected) << c.name;
    }
  }
}

TEST_F(SavedPaths, AMissingTargetIsNotAdoptedAndIsLogged) {
  // The folder is named but never created, which is how a drive that is not plugged in looks to
  // the launch.
  const QString gone = target + QStringLiteral("/unplugged drive");
  prefs().setString(kTarget, gone);
  OrvantaAppDelegate app;
  app.shell().buildUI();
  EXPECT_TRUE(app.shell()._targetDir.isEmpty());
  EXPECT_EQ(prefs().stringForKey(kTarget), gone) << "kept for when the drive is back";
  EXPECT_THAT(fieldLog(), HasSubstr("[Orvanta][LAUNCH] last target not reachable yet, not adopted: " + gone.toStdString()));
}

TEST_F(SavedPaths, AFirstRunIgnoresTheSavedTarget) {
  // The target exists and is stored, so the onboarding flag alone keeps it from being adopted.
  prefs().setBool(QStringLiteral("OrvantaOnboardingShown"), false);
  prefs().setString(kTarget, target);
  OrvantaAppDelegate app;
  app.shell().buildUI();
  EXPECT_TRUE(app.shell()._targetDir.isEmpty());
}

TEST_F(SavedPaths, SavingWritesWhatIsSetAndRemovesNothing) {
  // No buildUI here: the object starts with an empty target and no selection, which the first save
  // needs.
  OrvantaAppDelegate app;
  prefs().setString(kTarget, QStringLiteral("/earlier"));
  prefs().setInteger(kRow, 3);
  // Empty values are skipped, not written over the stored ones. Otherwise a save before the
  // restore would lose the last folder and row.
  app.shell().savePersistentPaths();  // no target, no selection
  EXPECT_EQ(prefs().stringForKey(kTarget), "/earlier");
  EXPECT_EQ(prefs().integerForKey(kRow), 3);

  app.shell()._targetDir = target;
  app.list()._selectedRow = 0;
  app.shell().savePersistentPaths();
  // A second preferences object reads the file again, which shows that the values reached the disk
  // and not just memory.
  OrvantaPreferences fromDisk(prefs().filePath());
  EXPECT_EQ(fromDisk.stringForKey(kTarget), target);
  // Row 0 is a real selection and has to replace the 3, unlike the missing selection above.
  EXPECT_EQ(fromDisk.integerForKey(kRow), 0);
}

TEST_F(SavedPaths, InTestShotModeNothingIsSelectedNorSaved) {
  prefs().setInteger(kRow, 1);
  seedList(3);
  OrvantaAppDelegate app;
  // Set before buildUI, because the saved row would be selected there.
  app.tether()._testShotMode = true;
  app.shell().buildUI();
  EXPECT_EQ(app.list()._selectedRow, -1);
  EXPECT_EQ(tableRow(app), -1);
  // The stored row stays 1, so a run in this mode does not cost the user the old selection.
  EXPECT_EQ(prefs().integerForKey(kRow), 1);
}

}  // namespace

namespace {

TEST_F(SavedPaths, AKeyboardMoveIsWhatAReconnectSelectsAgain) {
  prefs().setString(kTarget, target);
  prefs().setInteger(kRow, 0);
  seedList(3);
  OrvantaAppDelegate app;
  app.shell().buildUI();
  ASSERT_EQ(app.list()._selectedRow, 0);
  // Two steps go from row 0 to row 2. Had the moves not been remembered, the reselection below
  // would jump back to the stored row 0.
  app.shell().mainWindow()->moveGridSelectionBy(1);
  app.shell().mainWindow()->moveGridSelectionBy(1);
  EXPECT_EQ(app.list()._selectedRow, 2);
  // The connection reselects the saved row when a camera connects.
  app.connection().hooks().selectSavedOrFirstCSVRow();
  EXPECT_EQ(app.list()._selectedRow, 2);
  EXPECT_EQ(tableRow(app), 2);
}

}  // namespace

namespace {

// The next image number is written with the paths and comes back with them,
// so continuous numbering goes on after a restart instead of starting at 1.
TEST(SavedCounter, TheNextImageNumberIsSavedAndComesBack) {
  OrvantaPreferences& prefs = OrvantaPreferences::standard();
  // These tests do without the fixture, so they mark the first run as done themselves.
  prefs.setBool(QStringLiteral("OrvantaOnboardingShown"), true);
  const QString key = QStringLiteral("OrvantaLastCounterValue");
  {
    // The block ends this application before the next one is built, as a restart would.
    OrvantaAppDelegate app;
    app.shell().buildUI();
    // 0 is tried before any number has been saved, so the check that no key exists means
    // something.
    app.shell().mainWindow()->_counterField->setText(QStringLiteral("0"));
    app.shell().savePersistentPaths();
    EXPECT_FALSE(prefs.hasStoredValue(key)) << "a counter of 0 is not saved";
    app.shell().mainWindow()->_counterField->setText(QStringLiteral("58"));
    app.shell().savePersistentPaths();
    // Read from the file through a new object, not from the one the application wrote to.
    EXPECT_EQ(OrvantaPreferences(prefs.filePath()).integerForKey(key), 58);
  }
  OrvantaAppDelegate again;
  again.shell().buildUI();
  EXPECT_EQ(again.shell().mainWindow()->_counterField->text(), "58");
}

// Photos filed after the last save moved the counter on in the filing's
// journal (a photo writes no preferences): a run stopped before its next save
// comes back with the number the photos left, not the saved one.
TEST(SavedCounter, ANumberPhotosMovedOnAfterTheLastSaveComesBack) {
  OrvantaPreferences& prefs = OrvantaPreferences::standard();
  prefs.setBool(QStringLiteral("OrvantaOnboardingShown"), true);
  prefs.setInteger(QStringLiteral("OrvantaLastCounterValue"), 7);
  {
    // The journal lives in its own block and is closed before the application uses the same
    // folder.
    orvanta::tether::CaptureJournal journal(OrvantaFilingOptions::defaultJournalFolder());
    journal.open();
    // The pair holds the number the photo took and the next one: 7 then 8, and 8 then 9. The
    // launch therefore shows 9, although the preferences say 7. The files named here do not exist,
    // so the number can only come from the record.
    journal.noteFiled("IMG_1.JPG", 1, "/gone/Anna_0007.JPG", std::pair(7L, 8L));
    journal.noteFiled("IMG_2.JPG", 1, "/gone/Anna_0008.JPG", std::pair(8L, 9L));
  }
  {
    OrvantaAppDelegate app;
    app.shell().buildUI();
    EXPECT_EQ(app.shell().mainWindow()->_counterField->text(), "9");
    // Set by hand and saved: that number holds at the next launch.
    app.shell().mainWindow()->_counterField->setText(QStringLiteral("3"));
    app.shell().savePersistentPaths();
  }
  // 3 is lower than the 9 from the journal, so a launch that simply took the higher of the two
  // numbers would fail here.
  OrvantaAppDelegate again;
  again.shell().buildUI();
  EXPECT_EQ(again.shell().mainWindow()->_counterField->text(), "3");
}

}  // namespace

namespace {

// Replaces what the file held; an empty string leaves a file of zero bytes.
void writeBytes(const QString& path, const std::string& bytes) {
  std::ofstream(path.toStdString(), std::ios::binary) << bytes;
}

}  // namespace

// A run killed between a move and the list's save, or between a download and
// its filing, is taken up when the next one starts: counts come from disk, and
// what it left in the target folder is filed or cleared.
TEST_F(SavedPaths, ALaunchRecountsAndTakesUpWhatTheLastRunLeft) {
  prefs().setString(kTarget, target);
  // The stored counts are wrong on purpose: Anna has 0 here but one photo on disk, Ben has 5 but
  // no folder. After the launch they must read 1 and 0.
  ASSERT_TRUE(writeGridToPath(gridStorePath(), {{"Anna", "", "0", ""}, {"Ben", "", "5", ""}}));
  QDir(target).mkpath(QStringLiteral("Anna"));
  writeBytes(target + "/Anna/Anna_0001.JPG", "filed before the kill");
  writeBytes(target + "/IMG_0042.JPG", "downloaded, never filed");
  writeBytes(target + "/.IMG_0043.orvanta_tmp_7_99.JPG", "half a download");  // its frame may be on the camera
  writeBytes(target + "/.IMG_0044.orvanta_tmp_8_99.JPG", "");                 // holds nothing
  writeBytes(target + "/Anna/.Anna_0002.JPG.orvanta-a1B2c3D4", "half a copy");
  // The launch question's delay stays on a clock nobody moves: the wait for
  // the filing below must not run into its modal sheet.
  orvanta::ManualExecutor clock;
  orvanta::setMainExecutorForTesting(&clock);
  // Puts the normal executor back even when an ASSERT leaves the test early. As it is declared
  // before app, it does so only after the application is gone.
  struct Restore {
    ~Restore() { orvanta::setMainExecutorForTesting(nullptr); }
  } restore;
  OrvantaAppDelegate app;
  app.shell().buildUI();
  auto& rows = app.list()._listData;
  EXPECT_EQ(rows.capturedForModelRow(0), 1);
  EXPECT_EQ(rows.capturedForModelRow(1), 0);
  // The partial download with bytes in it stays, while the empty one and the half copy go; those
  // two are the 2 in the log line below.
  EXPECT_TRUE(QFileInfo::exists(target + "/.IMG_0043.orvanta_tmp_7_99.JPG"));
  EXPECT_FALSE(QFileInfo::exists(target + "/.IMG_0044.orvanta_tmp_8_99.JPG"));
  EXPECT_FALSE(QFileInfo::exists(target + "/Anna/.Anna_0002.JPG.orvanta-a1B2c3D4"));
  // Filing goes on in the event loop, so the loop is run until filing is idle, for 10 seconds at
  // the longest.
  QDeadlineTimer deadline(10000);
  while (!app.filing().idle() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_FALSE(QFileInfo::exists(target + "/IMG_0042.JPG"));
  const QStringList recovered = QDir(target + "/Recovered from camera").entryList(QDir::Files);
  // The photo belongs to no name in the list, so it ends up in the recovery folder instead of
  // staying loose in the target.
  ASSERT_EQ(recovered.size(), 1) << app.shell()._lastFriendlyStatus.toStdString();
  EXPECT_EQ(app.shell()._lastFriendlyStatus,
            "1 photo an earlier run left unfiled is now in \"Recovered from camera\".");
  EXPECT_THAT(fieldLog(), HasSubstr("[Orvanta][LAUNCH] 1 photo an earlier run left unfiled in the target folder"));
  EXPECT_THAT(fieldLog(), HasSubstr("[Orvanta][LAUNCH] removed 2 unfinished temporary files of an earlier run"));
  EXPECT_THAT(fieldLog(), HasSubstr("[Orvanta][LAUNCH] kept 1 unfinished download until its photo is filed or seen on "
                                    "the camera's card: " + target.toStdString() + "/.IMG_0043.orvanta_tmp_7_99.JPG"));
}

#include "backup/backup.h"
#include "tether/filing/capture_filing.h"
#include "platform/mainloop/main_queue.h"

namespace {

// Returns the stored list as texts in its stored order, since the order is part of what is tested.
QStringList earlierTargets() {
  QStringList out;
  for (const QVariant& v : OrvantaPreferences::standard().arrayForKey(QStringLiteral("OrvantaEarlierTargets")))
    out << v.toString();
  return out;
}

TEST_F(SavedPaths, MissingOrWronglyTypedKeysTakeTheDefaults) {
  seedList(3);
  // The wrong values are picked to show up if they were converted: "58" would give a counter of 58
  // and the number 0 would switch syncing off.
  struct Case {
    const char* key;
    QVariant value;  // invalid: the key is absent
  } cases[] = {{"OrvantaAutoConnectV2", QStringLiteral("no")},  {"OrvantaMediaSyncEnabled", 0},
               {"OrvantaBackupOn", QStringLiteral("off")},       {"OrvantaLastSelectedRowIndex", QStringLiteral("2")},
               {"OrvantaLastTargetDir", 5},                      {"OrvantaLastCounterValue", QStringLiteral("58")},
               {"OrvantaFavoritedPaths", QStringLiteral("/a.jpg")}, {"OrvantaFavoriteCopies", QVariantList{1}}};
  // Both rounds must end with the same defaults, so one set of checks serves them.
  for (bool absent : {true, false}) {
    for (const auto& c : cases)
      prefs().setObject(QString::fromLatin1(c.key), absent ? QVariant() : c.value);
    OrvantaAppDelegate app;
    app.backup().ensureBackupLegs();  // as the launch does
    app.shell().buildUI();
    const std::string what = absent ? "absent" : "wrongly typed";
    EXPECT_TRUE(app.tether()._autoConnect) << what;
    EXPECT_TRUE(app.backup()._cloudSyncOn) << what;
    EXPECT_TRUE(app.shell().mainWindow()->_cloudSyncOn) << what;
    // The leg is switched on by default, but it is not enabled while it has no folder.
    EXPECT_TRUE(app.backup()._backupLegs[0]->on) << what;
    EXPECT_FALSE(app.backup()._backupLegs[0]->enabled) << what;
    EXPECT_EQ(app.list()._selectedRow, 0) << what;
    EXPECT_TRUE(app.shell()._targetDir.isEmpty()) << what;
    EXPECT_EQ(app.shell().mainWindow()->_counterField->text(), QStringLiteral("1")) << what;
    EXPECT_TRUE(app.tether()._favoritedPaths.isEmpty()) << what;
    EXPECT_TRUE(app.tether()._favoriteCopies.isEmpty()) << what;
  }
}

TEST_F(SavedPaths, AFirstRunRestoresOnlyFavouritesCounterAutoConnectAndUploads) {
  const QString favourites = QString::fromStdString(orvanta::test::makeTempDir("favourites"));
  const QString backupDir = QString::fromStdString(orvanta::test::makeTempDir("backup"));
  seedList(3);
  // Both rounds store the same values and differ only in the onboarding flag, so a difference in
  // the result comes from that flag. The values are written again because the first application
  // may have saved its own.
  for (bool firstRun : {true, false}) {
    prefs().setBool(QStringLiteral("OrvantaOnboardingShown"), !firstRun);
    prefs().setString(kTarget, target);
    prefs().setString(QStringLiteral("OrvantaBackupDir"), backupDir);
    prefs().setBool(QStringLiteral("OrvantaBackupEnabled"), true);
    prefs().setBool(QStringLiteral("OrvantaBackup2On"), false);
    prefs().setString(QStringLiteral("OrvantaTargetBeforeBackupOnly"), QStringLiteral("/earlier"));
    prefs().setString(QStringLiteral("OrvantaFavoritesDir"), favourites);
    // The 3 is not a path and is dropped, which leaves two entries in the restored set.
    prefs().setArray(QStringLiteral("OrvantaFavoritedPaths"), {QStringLiteral("/a.jpg"), 3, QStringLiteral("/b.jpg")});
    prefs().setDictionary(QStringLiteral("OrvantaFavoriteCopies"), {{"/a.jpg", QStringLiteral("/fav/a.jpg")}});
    prefs().setInteger(QStringLiteral("OrvantaLastCounterValue"), 41);
    prefs().setBool(QStringLiteral("OrvantaAutoConnectV2"), false);
    prefs().setBool(QStringLiteral("OrvantaMediaSyncEnabled"), false);
    OrvantaAppDelegate app;
    app.backup().ensureBackupLegs();
    app.shell().buildUI();
    const std::string what = firstRun ? "first run" : "later run";
    // Comparing with firstRun checks both directions in one line: empty on the first run, filled
    // on the later one.
    EXPECT_EQ(app.shell()._targetDir.isEmpty(), firstRun) << what;
    EXPECT_EQ(app.list()._listData._rows.empty(), firstRun) << what;
    EXPECT_EQ(app.backup()._backupLegs[0]->dir.isEmpty(), firstRun) << what;
    EXPECT_EQ(app.backup()._backupLegs[0]->enabled, !firstRun) << what;
    EXPECT_FALSE(app.backup()._backupLegs[1]->on) << what;
    EXPECT_EQ(app.filing().targetProblems().targetBeforeBackupOnly().isEmpty(), firstRun) << what;
    // Restored also on a first run.
    EXPECT_EQ(app.tether()._favoritesDir, favourites) << what;
    EXPECT_EQ(app.tether()._favoritedPaths, (QSet<QString>{"/a.jpg", "/b.jpg"})) << what;
    EXPECT_EQ(app.tether()._favoriteCopies.value("/a.jpg").toString(), QStringLiteral("/fav/a.jpg")) << what;
    EXPECT_EQ(app.shell().mainWindow()->_counterField->text(), QStringLiteral("41")) << what;
    EXPECT_FALSE(app.tether()._autoConnect) << what;
    EXPECT_FALSE(app.backup()._cloudSyncOn) << what;
  }
}

TEST_F(SavedPaths, ALegEnabledWithoutAFolderStaysOff) {
  const QString dir = QString::fromStdString(orvanta::test::makeTempDir("backup"));
  prefs().setBool(QStringLiteral("OrvantaBackupEnabled"), true);  // no folder key
  prefs().setString(QStringLiteral("OrvantaBackup2Dir"), dir);
  prefs().setBool(QStringLiteral("OrvantaBackup2Enabled"), true);
  OrvantaAppDelegate app;
  app.backup().ensureBackupLegs();
  app.shell().buildUI();
  // A leg needs both its flag and a folder. The first has only the flag and stays off, without
  // keeping the second from being restored.
  EXPECT_FALSE(app.backup()._backupLegs[0]->enabled);
  EXPECT_TRUE(app.backup()._backupLegs[1]->enabled);
  EXPECT_EQ(app.backup()._backupLegs[1]->dir, dir);
}

TEST_F(SavedPaths, AnUnreachableTargetIsKeptFirstAmongTheEarlierTargets) {
  const QString gone = target + QStringLiteral("/unplugged drive");
  // Ten entries are stored: /old/1 to /old/8, the missing folder at index 3 and the 42 at index 5.
  // With the 42 dropped and the folder moved to the front, nine remain; the list holds eight, so
  // /old/8 falls off the end.
  QVariantList stored;
  for (int i = 1; i <= 8; ++i) stored << QStringLiteral("/old/%1").arg(i);
  stored.insert(3, gone);  // already among them: moves to the front, once
  stored.insert(5, 42);    // not a text: dropped
  prefs().setArray(QStringLiteral("OrvantaEarlierTargets"), stored);
  prefs().setString(kTarget, gone);
  OrvantaAppDelegate app;
  app.shell().buildUI();
  EXPECT_TRUE(app.shell()._targetDir.isEmpty());
  const QStringList earlier = earlierTargets();
  ASSERT_EQ(earlier.size(), 8);
  EXPECT_EQ(earlier[0], gone);
  EXPECT_EQ(earlier[1], QStringLiteral("/old/1"));
  EXPECT_EQ(earlier[7], QStringLiteral("/old/7"));
}

TEST_F(SavedPaths, WithoutAGridStoreTheSavedListFileGivesTheListAndIsSaved) {
  const std::string csv = orvanta::test::makeTempDir("lists") + "/names.csv";
  // The first line is a heading and gives no row, so two names come out. "front" lands in the
  // second column.
  std::ofstream(csv) << "Name,Notes\nAnn,front\nBo,\n";
  prefs().setString(QStringLiteral("OrvantaLastCSVPath"), QString::fromStdString(csv));
  prefs().setInteger(kRow, 1);
  {
    OrvantaAppDelegate app;
    app.shell().buildUI();
    ASSERT_EQ(app.list()._listData._rows.size(), 2u);
    EXPECT_EQ(app.list()._listData._rows[0][1], "front");
    EXPECT_EQ(app.list()._selectedRow, 1);
    // The import says so.
    std::vector<QString> statuses;
    // Set after buildUI, so the texts collected are those of the import called next.
    app.shell()._statusObserver = [&](const QString& text, const QString&) { statuses.push_back(text); };
    app.shell()._windowHost->importFirstColumnFromCSV(QString::fromStdString(csv));
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), QStringLiteral("Imported 2 names.")), statuses.end());
    EXPECT_EQ(app.list()._listData._csvPath, csv);
    // A separate model loads the store from disk, which shows that the imported list was saved and
    // not just displayed.
    OrvantaListModel stored;
    ASSERT_TRUE(stored.loadGridFromDisk());
    EXPECT_EQ(stored._rows.size(), 2u);
    app.shell().savePersistentPaths();
  }
  EXPECT_EQ(prefs().stringForKey(QStringLiteral("OrvantaLastCSVPath")), QString::fromStdString(csv));
  // A saved list file that is gone is ignored.
  std::filesystem::remove(gridStorePath());
  std::filesystem::remove(csv);
  OrvantaAppDelegate again;
  again.shell().buildUI();
  EXPECT_TRUE(again.list()._listData._rows.empty());
  EXPECT_TRUE(again.list()._listData._csvPath.empty());
}


}  // namespace
