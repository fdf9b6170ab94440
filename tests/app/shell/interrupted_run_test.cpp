// A launch after a run that ended badly: a move of photos left half done, a
// settings file that cannot be read, a quit asked while the window is built.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <fstream>

#include "app/shell/app_delegate.h"
#include "launched_app.h"
#include "backup/backup.h"
#include "backup/core/queue_file.h"
#include "base/field_log.h"
#include "base/qt/qt_text.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/quit_watch.h"
#include "platform/mainloop/main_queue.h"
#include "platform/folders/folders.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "sandbox_home.h"
#include "tether/core/operation_journal.h"

using ::testing::HasSubstr;

namespace {

std::string fieldLog() {
  orvanta_field_log_flush();
  std::ifstream in(orvanta_field_log_path(), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string queueFolder() { return orvanta::folders::applicationSupport() + "/Orvanta Tether"; }

void write(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

QStringList namesIn(const QString& dir) { return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

// The application's delays on a clock the test turns.
struct ManualMainClock {
  orvanta::ManualExecutor clock;
  ManualMainClock() { orvanta::setMainExecutorForTesting(&clock); }
  ~ManualMainClock() { orvanta::setMainExecutorForTesting(nullptr); }
};

}  // namespace

// Killed a third of the way into moving Anna's photos to Carla: the next
// launch finishes the move from its record before the backups copy anything,
// the queue names the new paths at once, the online side is told, and the
// status line says what was done.
TEST(InterruptedRun, AMoveBetweenNamesLeftHalfDoneIsFinishedAtLaunch) {
  orvanta::test::skipFirstRun();
  const QString target = QString::fromStdString(orvanta::test::makeTempDir("target"));
  const QString leg = QString::fromStdString(orvanta::test::makeTempDir("leg"));
  ASSERT_TRUE(orvanta::test::seedSavedShoot(target, {{"Carla", "", "0", ""}}));
  auto& prefs = OrvantaPreferences::standard();
  prefs.setString("OrvantaBackupDir", leg);
  prefs.setBool("OrvantaBackupEnabled", false);  // paused: the queue stays to be read
  prefs.setBool("OrvantaBackup2On", false);
  std::vector<std::string> queued;
  for (int i = 1; i <= 9; ++i) {
    const QString p = target + QStringLiteral("/Anna/Anna_%1.JPG").arg(i, 4, 10, QChar('0'));
    write(p, QByteArray("photo ") + QByteArray::number(i));
    queued.push_back(ns_to_std(p));
  }
  write(target + "/Carla/Carla_0001.JPG", "carla");
  ASSERT_TRUE(orvanta::backup::writeQueueFile(queueFolder() + "/backup_queue.plist", queued));

  orvanta::tether::OperationJournal plan =
      orvanta::tether::planFolderRename(ns_to_std(target + "/Anna"), "Carla");
  plan.kind = "move";
  plan.fromName = "Anna";
  plan.toName = "Carla";
  plan.target = ns_to_std(target);
  ASSERT_TRUE(orvanta::tether::writeOperationJournal(queueFolder(), plan));
  // Three renames, then the process died.
  int left = 3;
  orvanta::tether::FileOps dying = orvanta::tether::systemFileOps();
  dying.renameNoReplace = [&left](const std::string& a, const std::string& b) {
    if (left-- <= 0) {
      errno = EIO;
      return -1;
    }
    return orvanta::tether::systemFileOps().renameNoReplace(a, b);
  };
  orvanta::tether::carryOutOperationJournal(plan, dying);
  ASSERT_EQ(namesIn(target + "/Anna").size(), 6);

  std::vector<QVariantMap> told;
  const auto token = OrvantaNotificationCenter::defaultCenter().addObserver(
      "OrvantaOnlineFilesRelocated", &told, [&](const OrvantaNotification& n) { told.push_back(n.userInfo); });
  ManualMainClock time;
  OrvantaAppDelegate app;
  QStringList statuses;
  app.shell()._statusObserver = [&](const QString& text, const QString&) { statuses << text; };
  QStringList asked;
  app.shell()._sheetPresenter = [&](const OrvantaSheetRequest& r) {
    asked << r.title;
    return 1000L;  // Resume
  };
  app.shell().buildUI();
  OrvantaNotificationCenter::defaultCenter().removeObserver(token);
  time.clock.advance(1.0);
  EXPECT_EQ(asked, QStringList{"Resume your last shoot?"});
  ASSERT_FALSE(statuses.isEmpty());
  EXPECT_EQ(statuses.last(),
            "Finished moving “Anna”'s photos to “Carla”, which the last run left half done: 6 photos moved now.")
      << "the answer to the launch question does not cover the notice";

  EXPECT_FALSE(QFileInfo::exists(target + "/Anna"));
  EXPECT_EQ(namesIn(target + "/Carla").size(), 10);
  for (const auto& step : plan.steps)
    if (step.kind == orvanta::tether::JournalStep::Kind::File)
      EXPECT_TRUE(QFileInfo::exists(std_to_ns(step.to))) << step.to;
  // The queue follows the photos at once, in its order.
  const auto file = orvanta::backup::readQueueFile(queueFolder() + "/backup_queue.plist");
  ASSERT_EQ(file.size(), 9u);
  for (std::size_t i = 0; i < file.size(); ++i) EXPECT_EQ(file[i], plan.photos[i].back());
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].value("pairs").toList().size(), 9);
  EXPECT_EQ(told[0].value("folderName").toString(), "Carla");
  EXPECT_EQ(told[0].value("sourceFolder").toString(), "Anna");
  EXPECT_TRUE(orvanta::tether::operationJournalsIn(queueFolder()).empty()) << "nobody answered: the record goes";
  EXPECT_TRUE(statuses.contains(
      "Finished moving “Anna”'s photos to “Carla”, which the last run left half done: 6 photos moved now."))
      << statuses.join("\n").toStdString();
  EXPECT_THAT(fieldLog(), HasSubstr("an interrupted move of \"Anna\" to \"Carla\" is finished"));
  EXPECT_EQ(app.list()._listData._rows.size(), 1u) << "Carla's row holds them";
}

// A record that cannot be read is kept aside, and nothing of it is done.
TEST(InterruptedRun, ARecordThatCannotBeReadIsKeptAside) {
  orvanta::test::skipFirstRun();
  const QString target = QString::fromStdString(orvanta::test::makeTempDir("target"));
  ASSERT_TRUE(orvanta::test::seedSavedShoot(target));
  const QString record = QString::fromStdString(queueFolder()) + "/operation-000000000000001-1-0001.journal";
  write(record, "orvanta operation journal 1\nkind\tmove\nstep\tfile\t/a");
  OrvantaAppDelegate app;
  app.shell().buildUI();
  EXPECT_FALSE(QFileInfo::exists(record));
  EXPECT_EQ(QDir(QString::fromStdString(queueFolder())).entryList({"operation-*.journal.damaged-*"}).size(), 1);
  EXPECT_THAT(fieldLog(), HasSubstr("cannot be read — kept as"));
}

// A settings file that cannot be read: the defaults, the status line and the
// field log say so, and the file is kept.
TEST(InterruptedRun, ADamagedSettingsFileIsReportedOnTheStatusLine) {
  const QString path = OrvantaPreferences::standard().filePath();
  write(path, "{\"OrvantaLastTargetDir\": \"/T\", \"OrvantaOnboardingShown\": tr");
  OrvantaPreferences::standard().reload();
  ASSERT_FALSE(OrvantaPreferences::standard().damagedFileKeptAs().isEmpty());
  ManualMainClock time;
  OrvantaAppDelegate app;
  QStringList statuses;
  app.shell()._statusObserver = [&](const QString& text, const QString& kind) { statuses << kind + ": " + text; };
  app.shell().enterApplication();
  time.clock.advance(1.0);
  const QString kept = QFileInfo(OrvantaPreferences::standard().damagedFileKeptAs()).fileName();
  EXPECT_TRUE(statuses.contains("warn: The settings file could not be read — it was kept as “" + kept +
                                "” and the defaults are used."))
      << statuses.join("\n").toStdString();
  EXPECT_TRUE(app.shell()._targetDir.isEmpty()) << "nothing of it is read as values";
  EXPECT_THAT(fieldLog(), HasSubstr("[Orvanta][PREFS] "));
  EXPECT_THAT(fieldLog(), HasSubstr("starting from the defaults"));
  app.applicationWillTerminate();
}

// A quit asked (a signal) while the window is built: the camera is not
// started and the launch question is not asked, so the quit runs as soon as
// the long job returns.
TEST(InterruptedRun, AQuitAskedDuringEnteringStartsNothingMore) {
  orvanta::test::skipFirstRun();
  const QString target = QString::fromStdString(orvanta::test::makeTempDir("target"));
  ASSERT_TRUE(orvanta::test::seedSavedShoot(target));
  OrvantaAppDelegate app;
  std::vector<std::string> steps;
  app._stepObserver = [&](const char* s) {
    steps.emplace_back(s);
    if (std::string(s) == "buildUI") orvanta::noteQuitRequested();
  };
  app.shell().enterApplication();
  orvanta::clearQuitRequestedForTesting();
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "kickCameraConnectNow"), 0);
  EXPECT_FALSE(app.connection().workerRunning());
  EXPECT_THAT(fieldLog(), HasSubstr("a quit was asked during the launch"));
  app.applicationWillTerminate();
}

// Notices of the launch come after its questions, one after another, so a
// later one does not cover an earlier one before it could be read.
TEST(InterruptedRun, LaunchNoticesComeOneAfterAnotherOnceNoSheetIsOpen) {
  ManualMainClock time;
  OrvantaAppDelegate app;
  QStringList statuses;
  app.shell()._statusObserver = [&](const QString& text, const QString&) { statuses << text; };
  bool sheetOpen = true;
  orvanta::setModalLoopProbe([&] { return sheetOpen; });
  app.shell().showLaunchNotice("first", "warn");
  app.shell().showLaunchNotice("second", "good");
  time.clock.advance(5);
  EXPECT_TRUE(statuses.isEmpty()) << "the launch question is open";
  sheetOpen = false;
  time.clock.advance(0.1);
  EXPECT_EQ(statuses, QStringList{"first"});
  time.clock.advance(3.4);
  EXPECT_EQ(statuses, QStringList{"first"});
  time.clock.advance(0.1);
  EXPECT_EQ(statuses, (QStringList{"first", "second"}));
  orvanta::setModalLoopProbe(nullptr);
}
