// The application asked to quit (SIGTERM: a logout, a shutdown, `kill`)
// while a question is open or before it was entered: nothing it keeps on
// disk changes.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/eula/resources.h"
#include "backup/core/queue_file.h"
#include "base/field_log.h"
#include "child_wait.h"
#include "list/core/grid_store.h"
#include "platform/folders/folders.h"
#include "platform/preferences/preferences.h"
#include "sandbox_home.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const std::string kApp = std::string(ORVANTA_BUILD_DIR) + "/bin/orvanta-tether";

std::string fieldLog() { return orvanta::test::readText(orvanta_field_log_path()); }
std::string queueFile(int leg) {
  return orvanta::folders::applicationSupport() + (leg == 1 ? "/Orvanta Tether/backup_queue.plist"
                                                            : "/Orvanta Tether/backup2_queue.plist");
}

pid_t startApp() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.emplace_back("QT_QPA_PLATFORM=offscreen");
  return orvanta::test::spawnProgram({kApp}, env, orvanta::test::sandboxHome() + "/app-output.txt");
}

// Starts the application and, once the field log says `marker`, asks it to
// quit; it must end cleanly.
void quitOnceLogged(const std::string& marker) {
  const pid_t app = startApp();
  ASSERT_GT(app, 0);
  ASSERT_TRUE(orvanta::test::waitUntil([&] { return fieldLog().find(marker) != std::string::npos; })) << fieldLog();
  ::kill(app, SIGTERM);
  EXPECT_EQ(orvanta::test::waitExit(app, 90), 0);
}

// A shoot on disk as a run leaves it: a target with photos, a two-name list,
// both legs with a folder and photos waiting (the legs paused, so nothing is
// copied while the test looks).
struct SavedShoot {
  std::string target, grid, queue1, queue2;
  void make() {
    target = orvanta::test::makeTempDir("target");
    const std::string legs = orvanta::test::makeTempDir("legs");
    auto& prefs = OrvantaPreferences::standard();
    prefs.setBool("OrvantaOnboardingShown", true);
    prefs.setString("OrvantaLastTargetDir", QString::fromStdString(target));
    prefs.setInteger("OrvantaLastSelectedRowIndex", 0);
    prefs.setString("OrvantaBackupDir", QString::fromStdString(legs + "/B1"));
    prefs.setBool("OrvantaBackupEnabled", false);
    prefs.setString("OrvantaBackup2Dir", QString::fromStdString(legs + "/B2"));
    prefs.setBool("OrvantaBackup2On", true);
    prefs.setBool("OrvantaBackup2Enabled", false);
    fs::create_directories(legs + "/B1");
    fs::create_directories(legs + "/B2");
    fs::create_directories(target + "/Anna");
    std::vector<std::string> photos;
    for (int i = 1; i <= 5; ++i) {
      const std::string p = target + "/Anna/Anna_000" + std::to_string(i) + ".JPG";
      std::ofstream(p, std::ios::binary) << "photo " << i;
      photos.push_back(p);
    }
    ASSERT_TRUE(writeGridToPath(gridStorePath(), {{"Anna", "note", "5", ""}, {"Bob", "", "0", ""}}));
    fs::create_directories(orvanta::folders::applicationSupport() + "/Orvanta Tether");
    ASSERT_TRUE(orvanta::backup::writeQueueFile(queueFile(1), photos));
    // Every photo waits on both legs: the launch's check of the folders adds nothing.
    ASSERT_TRUE(orvanta::backup::writeQueueFile(queueFile(2), {photos[4], photos[0], photos[1], photos[2], photos[3]}));
    grid = orvanta::test::readText(gridStorePath());
    queue1 = orvanta::test::readText(queueFile(1));
    queue2 = orvanta::test::readText(queueFile(2));
  }
};

void expectUnchanged(const SavedShoot& s) {
  auto& prefs = OrvantaPreferences::standard();
  prefs.reload();
  EXPECT_EQ(orvanta::test::readText(gridStorePath()), s.grid) << "the list file";
  EXPECT_EQ(orvanta::test::readText(queueFile(1)), s.queue1) << "leg 1's queue";
  EXPECT_EQ(orvanta::test::readText(queueFile(2)), s.queue2) << "leg 2's queue";
  EXPECT_EQ(prefs.stringForKey("OrvantaLastTargetDir").toStdString(), s.target);
  EXPECT_FALSE(prefs.stringForKey("OrvantaBackupDir").isEmpty());
  EXPECT_FALSE(prefs.stringForKey("OrvantaBackup2Dir").isEmpty());
  EXPECT_TRUE(prefs.keysWithPrefix("OrvantaShootArchive").isEmpty()) << "no archive written";
}

}  // namespace

TEST(QuitDuringQuestions, ASignalWhileTheResumeQuestionIsOpenStartsNoNewShoot) {
  SavedShoot shoot;
  ASSERT_NO_FATAL_FAILURE(shoot.make());
  auto& prefs = OrvantaPreferences::standard();
  prefs.setBool("OrvantaEulaAccepted", true);
  prefs.setString("OrvantaEulaAcceptedVersion", OrvantaResources::standard().currentEulaVersion());
  ASSERT_NO_FATAL_FAILURE(quitOnceLogged("[Orvanta][SWAP] resume dialog shown"));
  EXPECT_NE(fieldLog().find("resume dialog ended without an answer"), std::string::npos) << fieldLog();
  expectUnchanged(shoot);
}

TEST(QuitDuringQuestions, ASignalAtTheLicenceWindowLeavesTheQueuesAsTheyWere) {
  SavedShoot shoot;
  ASSERT_NO_FATAL_FAILURE(shoot.make());
  auto& prefs = OrvantaPreferences::standard();
  // A newer licence after an update: it is asked again.
  prefs.setBool("OrvantaEulaAccepted", true);
  prefs.setString("OrvantaEulaAcceptedVersion", "0");
  ASSERT_NO_FATAL_FAILURE(quitOnceLogged("[Orvanta][EULA] asking for acceptance"));
  expectUnchanged(shoot);
}

// A quit that comes while a long list loads at launch: the run ends once the
// load is over, starts nothing more (no question, no camera), and leaves the
// list and the queues as they were.
TEST(QuitDuringQuestions, ASignalWhileALongListLoadsEndsTheRunAndStartsNothingMore) {
  SavedShoot shoot;
  ASSERT_NO_FATAL_FAILURE(shoot.make());
  std::vector<OrvantaGridRow> rows{{"Anna", "note", "5", ""}};
  for (int i = 0; i < 100000; ++i) rows.push_back({"Person " + std::to_string(100000 + i), "", "0", ""});
  ASSERT_TRUE(writeGridToPath(gridStorePath(), rows));
  shoot.grid = orvanta::test::readText(gridStorePath());
  auto& prefs = OrvantaPreferences::standard();
  prefs.setBool("OrvantaEulaAccepted", true);
  prefs.setString("OrvantaEulaAcceptedVersion", OrvantaResources::standard().currentEulaVersion());
  ASSERT_NO_FATAL_FAILURE(quitOnceLogged("[Orvanta][LAUNCH] entering the application"));
  const std::string log = fieldLog();
  EXPECT_NE(log.find("a quit was asked during the launch"), std::string::npos) << log;
  EXPECT_EQ(log.find("resume dialog shown"), std::string::npos) << log;
  EXPECT_EQ(log.find("CONNECT sent"), std::string::npos) << "no camera started: " << log;
  expectUnchanged(shoot);
}
