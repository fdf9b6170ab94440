// The target folder and the selected row come back when the main window is
// built, and are written back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <fstream>

#include "base/field_log.h"
#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/main_window_host.h"
#include "list/core/grid_store.h"
#include "platform/preferences/preferences.h"
#include "sandbox_home.h"
#include "tether/connection/tether.h"
#include "tether/filing/capture_filing.h"

using ::testing::HasSubstr;

namespace {

const QString kTarget = QStringLiteral("OrvantaLastTargetDir");
const QString kRow = QStringLiteral("OrvantaLastSelectedRowIndex");

std::string fieldLog() {
  orvanta_field_log_flush();
  std::ifstream in(orvanta_field_log_path(), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class SavedPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    prefs().setBool(QStringLiteral("OrvantaOnboardingShown"), true);
    target = QString::fromStdString(orvanta::test::makeTempDir("target"));
  }
  static OrvantaPreferences& prefs() { return OrvantaPreferences::standard(); }
  static void seedList(std::size_t rows) {
    std::vector<OrvantaGridRow> r;
    for (std::size_t i = 0; i < rows; ++i) r.push_back({"Person " + std::to_string(i), "", "0", ""});
    ASSERT_TRUE(writeGridToPath(gridStorePath(), r));
  }
  long tableRow(OrvantaAppDelegate& app) {
    auto* w = app.shell().mainWindow();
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
    long saved;  // -2: no key
    long selected;
  } cases[] = {
      {"7 of 5", 5, 7, 0}, {"no key", 5, -2, 0}, {"negative", 5, -1, 0}, {"last", 5, 4, 4}, {"empty list", 0, 1, -1},
  };
  for (const auto& c : cases) {
    if (c.saved == -2)
      prefs().removeObjectForKey(kRow);
    else
      prefs().setInteger(kRow, c.saved);
    seedList(c.rows);
    OrvantaAppDelegate app;
    app.shell().buildUI();
    EXPECT_EQ(app.list()._selectedRow, c.selected) << c.name;
    if (c.selected >= 0) {
      EXPECT_EQ(tableRow(app), c.selected) << c.name;
      // Selecting saves it.
      EXPECT_EQ(prefs().integerForKey(kRow), c.selected) << c.name;
    }
  }
}

TEST_F(SavedPaths, AMissingTargetIsNotAdoptedAndIsLogged) {
  const QString gone = target + QStringLiteral("/unplugged drive");
  prefs().setString(kTarget, gone);
  OrvantaAppDelegate app;
  app.shell().buildUI();
  EXPECT_TRUE(app.shell()._targetDir.isEmpty());
  EXPECT_EQ(prefs().stringForKey(kTarget), gone) << "kept for when the drive is back";
  EXPECT_THAT(fieldLog(), HasSubstr("[Orvanta][LAUNCH] last target not reachable yet, not adopted: " + gone.toStdString()));
}

TEST_F(SavedPaths, AFirstRunIgnoresTheSavedTarget) {
  prefs().setBool(QStringLiteral("OrvantaOnboardingShown"), false);
  prefs().setString(kTarget, target);
  OrvantaAppDelegate app;
  app.shell().buildUI();
  EXPECT_TRUE(app.shell()._targetDir.isEmpty());
}

TEST_F(SavedPaths, SavingWritesWhatIsSetAndRemovesNothing) {
  OrvantaAppDelegate app;
  prefs().setString(kTarget, QStringLiteral("/earlier"));
  prefs().setInteger(kRow, 3);
  app.shell().savePersistentPaths();  // no target, no selection
  EXPECT_EQ(prefs().stringForKey(kTarget), "/earlier");
  EXPECT_EQ(prefs().integerForKey(kRow), 3);

  app.shell()._targetDir = target;
  app.list()._selectedRow = 0;
  app.shell().savePersistentPaths();
  OrvantaPreferences fromDisk(prefs().filePath());
  EXPECT_EQ(fromDisk.stringForKey(kTarget), target);
  EXPECT_EQ(fromDisk.integerForKey(kRow), 0);
}

TEST_F(SavedPaths, InTestShotModeNothingIsSelectedNorSaved) {
  prefs().setInteger(kRow, 1);
  seedList(3);
  OrvantaAppDelegate app;
  app.tether()._testShotMode = true;
  app.shell().buildUI();
  EXPECT_EQ(app.list()._selectedRow, -1);
  EXPECT_EQ(tableRow(app), -1);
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
  prefs.setBool(QStringLiteral("OrvantaOnboardingShown"), true);
  const QString key = QStringLiteral("OrvantaLastCounterValue");
  {
    OrvantaAppDelegate app;
    app.shell().buildUI();
    app.shell().mainWindow()->_counterField->setText(QStringLiteral("0"));
    app.shell().savePersistentPaths();
    EXPECT_FALSE(prefs.hasStoredValue(key)) << "a counter of 0 is not saved";
    app.shell().mainWindow()->_counterField->setText(QStringLiteral("58"));
    app.shell().savePersistentPaths();
    EXPECT_EQ(OrvantaPreferences(prefs.filePath()).integerForKey(key), 58);
  }
  OrvantaAppDelegate again;
  again.shell().buildUI();
  EXPECT_EQ(again.shell().mainWindow()->_counterField->text(), "58");
}

}  // namespace

namespace {

void writeBytes(const QString& path, const std::string& bytes) {
  std::ofstream(path.toStdString(), std::ios::binary) << bytes;
}

}  // namespace

// A run killed between a move and the list's save, or between a download and
// its filing, is taken up when the next one starts: counts come from disk, and
// what it left in the target folder is filed or cleared.
TEST_F(SavedPaths, ALaunchRecountsAndTakesUpWhatTheLastRunLeft) {
  prefs().setString(kTarget, target);
  ASSERT_TRUE(writeGridToPath(gridStorePath(), {{"Anna", "", "0", ""}, {"Ben", "", "5", ""}}));
  QDir(target).mkpath(QStringLiteral("Anna"));
  writeBytes(target + "/Anna/Anna_0001.JPG", "filed before the kill");
  writeBytes(target + "/IMG_0042.JPG", "downloaded, never filed");
  writeBytes(target + "/.IMG_0043.orvanta_tmp_7_99.JPG", "half a download");
  writeBytes(target + "/Anna/.Anna_0002.JPG.orvanta-a1B2c3D4", "half a copy");
  OrvantaAppDelegate app;
  app.shell().buildUI();
  auto& rows = app.list()._listData;
  EXPECT_EQ(rows.capturedForModelRow(0), 1);
  EXPECT_EQ(rows.capturedForModelRow(1), 0);
  EXPECT_FALSE(QFileInfo::exists(target + "/.IMG_0043.orvanta_tmp_7_99.JPG"));
  EXPECT_FALSE(QFileInfo::exists(target + "/Anna/.Anna_0002.JPG.orvanta-a1B2c3D4"));
  QDeadlineTimer deadline(10000);
  while (!app.filing().idle() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_FALSE(QFileInfo::exists(target + "/IMG_0042.JPG"));
  const QStringList recovered = QDir(target + "/Recovered from camera").entryList(QDir::Files);
  ASSERT_EQ(recovered.size(), 1) << app.shell()._lastFriendlyStatus.toStdString();
  EXPECT_EQ(app.shell()._lastFriendlyStatus,
            "1 photo an earlier run left unfiled is now in \"Recovered from camera\".");
  EXPECT_THAT(fieldLog(), HasSubstr("[Orvanta][LAUNCH] 1 photo an earlier run left unfiled in the target folder"));
  EXPECT_THAT(fieldLog(), HasSubstr("[Orvanta][LAUNCH] removed 2 unfinished temporary files of an earlier run"));
}
