/*
 * Takes the application delegate through launch, the EULA question, the camera kick and the quit,
 * inside a sandboxed home and an install folder that starts out empty. The fixture puts a
 * hand-turned clock under the app's delays and replaces sheets, termination and the quit's waits
 * with recorders. The delegate reports its steps by name, so many tests compare the order of those
 * names, then look at the state, the lock file and the field log. A test that needs the main
 * window calls applicationDidFinishLaunching and then advances the clock by the 1.15 s of the
 * splash. Real processes and real file locks are used where the kernel's own behaviour is what
 * counts.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QIcon>
#include <QMainWindow>
#include <future>
#include <thread>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/qt/qt_text.h"
#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/event_monitors.h"
#include "app/shell/splash.h"
#include "backup/backup.h"
#include "photoops/ops/photo_ops.h"
#include "platform/bundle/bundle.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mainloop/main_queue.h"
#include "platform/preferences/preferences.h"
#include "platform/proc/proc_table.h"
#include "sandbox_home.h"
#include "tests/tether/connection/tether_fakes.h"
#include "tether/connection/tether.h"
#include "tether/filing/capture_filing.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the test.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string lockPath() { return ns_to_std(OrvantaShell::singleInstanceLockPath()); }

// The log is flushed before it is read, so that lines written just before the call are found too.
std::string fieldLog() {
  orvanta_field_log_flush();
  return readText(orvanta_field_log_path());
}

// Without this a launch stops at the EULA window once the splash closes. The default "0" is the
// version the app takes as current; another value, such as "2023-01", makes it ask again.
void acceptEula(const QString& version = QStringLiteral("0")) {
  auto& prefs = OrvantaPreferences::standard();
  prefs.setBool(QStringLiteral("OrvantaEulaAccepted"), true);
  prefs.setString(QStringLiteral("OrvantaEulaAcceptedVersion"), version);
}

// A copy of sleep(1) under a chosen name, started and waited for until it runs.
pid_t startProgramCopy(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  // Two processes may be started from one path. copy_file throws when its target exists, so the
  // second call reuses the first copy.
  if (!fs::exists(path)) {
    fs::copy_file("/bin/sleep", path);
    fs::permissions(path, fs::perms::owner_all);
  }
  pid_t pid = ::fork();
  // The child becomes the copy, which ends by itself after 60 s if nobody kills it. When exec
  // fails, _exit leaves at once, so the child does not go on running tests or the parent's exit
  // handlers.
  if (pid == 0) {
    ::execl(path.c_str(), path.c_str(), "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Between fork and exec the child still counts as the test program, and a launch that looks for
  // workers by executable would miss it. The wait therefore lasts until the process shows the
  // copy's resolved path, for at most 2000 looks 5 ms apart, about 10 s; after that the pid is
  // returned anyway.
  const std::string canonical = fs::canonical(path).string();
  for (int i = 0; i < 2000; ++i) {
    auto p = orvanta::proc::readProcess(pid);
    if (p && p->executable == canonical) break;
    ::usleep(5000);
  }
  return pid;
}

// Reaps a child: the signal that ended it, or 0 when it is still running
// (then it is killed here).
int endOf(pid_t pid) {
  int status = 0;
  // An exit without a signal gives -1, for example the 127 of a failed exec, so that 0 is left to
  // mean "still running".
  if (::waitpid(pid, &status, WNOHANG) == pid) return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return 0;
}

// Builds a delegate that has not been launched; each test decides when to launch it and how far to
// turn the clock. A test that creates its own delegate has to set the hooks it needs again.
class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the delegate is made, so that delayed work it schedules waits on the test's
    // clock and not on real time.
    orvanta::setMainExecutorForTesting(&clock);
    prefix = orvanta::test::makeTempDir("prefix");
    // A new, empty install folder: no worker and no images are in it until a test puts them there.
    // Tests fill libexec for helper programs and share for pictures.
    setenv("ORVANTA_PREFIX", prefix.c_str(), 1);
    OrvantaAppDelegate::initialize();
    app = std::make_unique<OrvantaAppDelegate>();
    app->_processTable = &processes;
    app->_stepObserver = [this](const char* s) { steps.emplace_back(s); };
    // Termination is counted instead of carried out, since it would end the test program.
    app->_terminate = [this] { ++terminateRequests; };
    // Quitting's waits run what is due once and note how long they would wait.
    app->_quitWait = [this](const std::function<bool()>& done, double seconds) {
      // The test's hook runs first, so it can bring about what the quit waits for. Events are then
      // delivered, and the condition is looked at once; a condition that needs longer is recorded
      // as not met.
      if (beforeQuitWait) beforeQuitWait();
      QCoreApplication::processEvents();
      quitWaits.emplace_back(seconds, done());
    };
    // The shared pool serves the window too (the storage card's sizes); the
    // tests of the quit steps say themselves whether it is busy.
    poolIdle = app->_backgroundIdle;
    app->_backgroundIdle = [] { return true; };
    // Sheets are kept for inspection and answered at once with the same code, so no test hangs in
    // a modal loop.
    app->shell()._sheetPresenter = [this](const OrvantaSheetRequest& r) {
      sheets.push_back(r);
      return 1000L;
    };
    app->shell()._fileRevealer = [](const QString&) {};
  }
  void TearDown() override {
    // The delegate goes while the clock and the recorders its hooks write to still exist; the main
    // executor is put back after it.
    app.reset();
    orvanta::setMainExecutorForTesting(nullptr);
  }

  // The steps from the first one of that name to the end. If the name never came the result is
  // empty, and a comparison with ElementsAre fails.
  std::vector<std::string> stepsFrom(const std::string& first) const {
    auto it = std::find(steps.begin(), steps.end(), first);
    return std::vector<std::string>(it, steps.end());
  }

  orvanta::ManualExecutor clock;
  // Signals reach only programs in this test's sandbox.
  SandboxedProcessTable processes{{orvanta::test::sandboxHome()}};
  std::string prefix;
  std::unique_ptr<OrvantaAppDelegate> app;
  std::vector<std::string> steps;
  std::vector<OrvantaSheetRequest> sheets;
  int terminateRequests = 0;
  // Set by a test to let the awaited thing happen when the quit reaches its wait. Left empty, the
  // wait just looks at the condition.
  std::function<void()> beforeQuitWait;
  std::vector<std::pair<double, bool>> quitWaits;  // the bound, and whether it was met
  std::function<bool()> poolIdle;  // the delegate's own look at the shared pool
};

}  // namespace

// One complete good run: launch, splash, main window, camera kick and quit, with the accepted EULA
// letting it pass without a question.
TEST_F(Launch, StartsWithTheSplashEntersAfterTheDelayAndQuitsCleanly) {
  acceptEula();
  // While the splash is the one window, closing it must not end the app. The answer turns to true
  // further down, once the main window is up.
  EXPECT_FALSE(app->applicationShouldTerminateAfterLastWindowClosed());
  app->applicationDidFinishLaunching();

  // ElementsAre wants the whole list in this order, so a step added to the launch has to be added
  // here. The lock is taken before the launch values are set and before stray workers are killed,
  // because both are for the owner of the lock.
  EXPECT_THAT(steps, ElementsAre("sweepStaleTestShotFolders", "registerNotificationObservers",
                                 "acquireSingleInstanceLock", "setLaunchValues", "installMainMenu",
                                 "installAppIconIfAvailable", "observeAppearance", "installEventMonitors",
                                 "killStrayWorkers", "showSplash", "scheduleDelayedStart"));

  // The lock holds our pid, and a child would not inherit it.
  EXPECT_EQ(readText(lockPath()), std::to_string(::getpid()) + "\n");
  ASSERT_GE(app->shell()._instanceLockFd, 0);
  EXPECT_TRUE(::fcntl(app->shell()._instanceLockFd, F_GETFD) & FD_CLOEXEC);

  // Launch values.
  EXPECT_EQ(app->list()._selectedRow, -1);
  EXPECT_EQ(app->list()._ctxMenuModelRow, -1);
  EXPECT_EQ(app->list()._hoveredChip, -1);
  EXPECT_TRUE(app->tether()._autoConnect);
  EXPECT_FALSE(app->connection().hasWorkerTask());
  EXPECT_EQ(app->shell()._lastFriendlyStatus, "Starting Orvanta Tether...");
  EXPECT_EQ(app->shell()._lastStatusKind, "busy");
  ASSERT_EQ(app->backup()._backupLegs.size(), 2u);
  EXPECT_EQ(app->backup()._backupLegs[0]->label, "Backup");
  EXPECT_EQ(app->backup()._backupLegs[1]->label, "Backup 2");
  EXPECT_TRUE(app->backup()._cloudSyncOn);
  ASSERT_TRUE(app->filing()._renameSerialQueue);
  EXPECT_EQ(app->filing()._renameSerialQueue->label(), "com.orvanta.tether.rename.serial");

  // The splash stays for 1.15 s.
  ASSERT_TRUE(app->shell()._splashWindow);
  EXPECT_TRUE(app->shell()._splashWindow->isVisible());
  EXPECT_EQ(app->shell()._splashWindow->size(), QSize(500, 380));
  // Both sides of the limit: at 1.14 s the splash is still there and no main window exists, and
  // the next 0.01 s reaches 1.15 s and swaps them.
  clock.advance(1.14);
  EXPECT_TRUE(app->shell()._splashWindow);
  EXPECT_FALSE(app->shell()._window);
  clock.advance(0.01);
  EXPECT_FALSE(app->shell()._splashWindow);
  ASSERT_TRUE(app->shell()._window);
  EXPECT_TRUE(app->shell()._window->isVisible());
  EXPECT_FALSE(app->shell()._eulaWindow);
  EXPECT_TRUE(app->applicationShouldTerminateAfterLastWindowClosed());
  EXPECT_EQ(app->shell().mainWindow()->_previewIndex, -1);

  // The splash closes before the EULA gate. The gate passes here, so the window is built and the
  // camera is kicked last.
  EXPECT_THAT(stepsFrom("closeSplash"),
              ElementsAre("closeSplash", "eulaGate", "enterApplication", "buildUI", "updatePathLabels",
                          "updateControls", "refreshReadyStatusIfIdle", "kickCameraConnectNow"));
  // No worker yet: the kick asks for a connection, which this install,
  // having no worker, cannot start.
  EXPECT_TRUE(app->connection()._connectRequested);
  EXPECT_TRUE(app->connection()._autoInitiatedConnect);
  EXPECT_FALSE(app->connection().hasWorkerTask());
  EXPECT_EQ(app->shell()._lastFriendlyStatus, "Camera worker is missing.");
  // Events are run before counting, so a sheet that was queued for the main loop is counted as
  // well.
  QCoreApplication::processEvents();
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].title, "Worker Missing");

  steps.clear();
  app->applicationWillTerminate();
  // The settings and the backup queue are saved first and the lock is released last, so another
  // instance cannot start while this one still writes. No waiting steps appear, because there is
  // no worker and nothing runs in the background.
  EXPECT_THAT(steps, ElementsAre("applicationWillTerminate", "removeTestShotFolder", "savePersistentPaths",
                                 "flushBackupQueueSave", "stopTimers", "stopBackupRetryTimers",
                                 "removeAppearanceObserver", "removeEventMonitors", "sendWorkerQuit",
                                 "releaseSingleInstanceLock"));
  EXPECT_EQ(app->shell()._instanceLockFd, -1);
  EXPECT_TRUE(app->connection()._manualDisconnect);
  EXPECT_FALSE(app->shell().eventMonitors().installed());
  // A fresh open has its own open file description, so flock would fail here even within the same
  // process if the app still held the lock.
  int fd = ::open(lockPath().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the lock is free after quitting";
  ::close(fd);

  const std::string log = fieldLog();
  EXPECT_THAT(log, HasSubstr("[Orvanta][LAUNCH] Orvanta Tether " + orvanta::bundle::shortVersion() +
                             " (com.orvanta.tether) starting, pid " + std::to_string(::getpid()) + "\n"));
  EXPECT_THAT(log, HasSubstr("[Orvanta][LAUNCH] entering the application\n"));
  EXPECT_THAT(log, HasSubstr("[Orvanta][SWAP] launch kick: connected=0 workerRunning=0 "));
  EXPECT_THAT(log, HasSubstr("[Orvanta][QUIT] quitting; single-instance lock released\n"));
  // The texts were all found above, so none of these positions is npos and the comparison really
  // shows their order in the log.
  EXPECT_LT(log.find("starting"), log.find("launch kick"));
  EXPECT_LT(log.find("launch kick"), log.find("[Orvanta][QUIT]"));
}

// Both the flag and the stored version must fit. With the flag set, a missing version or "2023-01"
// still asks; the flag together with "0" does not.
TEST_F(Launch, TheEulaIsAskedWhenTheCurrentVersionWasNotAccepted) {
  struct Case {
    bool accepted;
    const char* version;  // null: not stored
    bool asks;
  } cases[] = {{false, nullptr, true}, {true, nullptr, true}, {true, "2023-01", true}, {true, "0", false}};
  for (const auto& c : cases) {
    auto& prefs = OrvantaPreferences::standard();
    prefs.setBool(QStringLiteral("OrvantaEulaAccepted"), c.accepted);
    // The cases share one settings store, so a null version removes the key instead of leaving
    // behind what was stored earlier.
    if (c.version)
      prefs.setString(QStringLiteral("OrvantaEulaAcceptedVersion"), QString::fromUtf8(c.version));
    else
      prefs.removeObjectForKey(QStringLiteral("OrvantaEulaAcceptedVersion"));
    EXPECT_EQ(app->shell().eulaAcceptedForCurrentVersion(), !c.asks) << c.accepted << " " << (c.version ? c.version : "-");
  }

  // The last case left version "0" stored, so it is the cleared flag alone that makes this launch
  // ask.
  OrvantaPreferences::standard().setBool(QStringLiteral("OrvantaEulaAccepted"), false);
  app->applicationDidFinishLaunching();
  clock.advance(1.15);
  EXPECT_FALSE(app->shell()._splashWindow);
  ASSERT_TRUE(app->shell()._eulaWindow);
  EXPECT_FALSE(app->shell()._window);
  // The EULA window counts as a real window: closing it ends the app, unlike closing the splash.
  EXPECT_TRUE(app->applicationShouldTerminateAfterLastWindowClosed());
  EXPECT_FALSE(app->connection()._connectRequested);

  clock.setWallNow(1'750'000'000);
  // Accepting goes straight on into the application. The clock is not advanced, yet the main
  // window exists and a connection has been asked for by the next checks.
  app->shell().acceptEula();
  EXPECT_FALSE(app->shell()._eulaWindow);
  ASSERT_TRUE(app->shell()._window);
  EXPECT_TRUE(app->connection()._connectRequested);
  auto& prefs = OrvantaPreferences::standard();
  EXPECT_TRUE(prefs.boolForKey(QStringLiteral("OrvantaEulaAccepted")));
  EXPECT_EQ(prefs.stringForKey(QStringLiteral("OrvantaEulaAcceptedVersion")), "0");
  EXPECT_EQ(prefs.stringForKey(QStringLiteral("OrvantaEulaAcceptedAppVersion")), app->shell()._displayVersion);
  EXPECT_TRUE(prefs.hasStoredValue(QStringLiteral("OrvantaEulaAcceptedAt")));
}

// No acceptance is stored, so the launch stops at the EULA. Declining asks for termination once
// and does not build the main window.
TEST_F(Launch, DecliningTheEulaQuits) {
  app->applicationDidFinishLaunching();
  clock.advance(1.15);
  ASSERT_TRUE(app->shell()._eulaWindow);
  app->shell().declineEula();
  EXPECT_EQ(terminateRequests, 1);
  EXPECT_FALSE(app->shell()._window);
}

TEST_F(Launch, ASecondInstanceShowsTheSheetQuitsAndLeavesTheLockAlone) {
  acceptEula();
  auto& prefs = OrvantaPreferences::standard();
  prefs.setString(QStringLiteral("OrvantaLastTargetDir"), QStringLiteral("/photos/today"));
  // Compared byte for byte after the quit: a second instance must not write over the settings of
  // the one that is running.
  const std::string prefsBefore = readText(ns_to_std(prefs.filePath()));

  // Another process's lock: a separate open file description holds it.
  int holder = ::open(lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  // A foreign pid as the file's content, so that a truncated or rewritten lock file would be
  // noticed at the end.
  ASSERT_EQ(::write(holder, "4242\n", 5), 5);

  app->applicationDidFinishLaunching();
  // The launch breaks off right after the failed lock: no launch values, no menu, no splash and no
  // look for stray workers.
  EXPECT_THAT(steps, ElementsAre("sweepStaleTestShotFolders", "registerNotificationObservers",
                                 "acquireSingleInstanceLock", "showSheetWithTitle", "terminate"));
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].title, "Orvanta Tether is already open");
  EXPECT_EQ(sheets[0].message,
            "Only one instance can run at a time. Please use the existing Orvanta Tether window.");
  EXPECT_THAT(sheets[0].buttons, ElementsAre("OK"));
  EXPECT_EQ(terminateRequests, 1);
  EXPECT_FALSE(app->shell()._splashWindow);
  EXPECT_EQ(app->shell()._instanceLockFd, -1);
  EXPECT_EQ(clock.pending(), 0u) << "no delayed start";

  steps.clear();
  // Terminating still runs the quit steps, but without the lock they must leave out both saves.
  app->applicationWillTerminate();
  EXPECT_THAT(steps, Not(::testing::Contains("savePersistentPaths")));
  EXPECT_THAT(steps, Not(::testing::Contains("flushBackupQueueSave")));
  EXPECT_EQ(readText(lockPath()), "4242\n");
  EXPECT_EQ(readText(ns_to_std(prefs.filePath())), prefsBefore);
  // Still held by its owner.
  int probe = ::open(lockPath().c_str(), O_RDWR | O_CLOEXEC);
  // Were the lock released, or the file replaced by a new one, this probe would get the lock.
  EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
  ::close(probe);
  ::close(holder);
  EXPECT_THAT(fieldLog(), HasSubstr("another instance holds the single-instance lock"));
}

TEST_F(Launch, AStaleLockFileIsTakenOverAndRewritten) {
  {
    // The file exists but nobody holds a lock on it, as after a crash, when the kernel drops the
    // lock with the process. The old text is longer than a pid line, so a rewrite without
    // truncating would leave its tail and fail the comparison below.
    std::ofstream(lockPath()) << "99999999999\nleft by a crash\n";
  }
  EXPECT_TRUE(app->shell().acquireSingleInstanceLock());
  EXPECT_EQ(readText(lockPath()), std::to_string(::getpid()) + "\n");
  EXPECT_FALSE(app->shell()._instanceLockUnavailable);
  app->shell().releaseSingleInstanceLock();
  EXPECT_EQ(app->shell()._instanceLockFd, -1);
  app->shell().releaseSingleInstanceLock();  // nothing held: nothing happens
}

TEST_F(Launch, StrayWorkersAreKilledButNotOursNorOtherPrograms) {
  acceptEula();
  const std::string worker = orvanta::bundle::helperExecutable("orvanta_cpp_worker");
  // The stray and our own worker run the same executable, so only the pid tells them apart; the
  // third process differs by its path.
  pid_t stray = startProgramCopy(worker);
  pid_t ours = startProgramCopy(worker);
  pid_t other = startProgramCopy(prefix + "/libexec/orvanta-tether/some_other_helper");
  // Set before the launch, since the stray workers are looked for during it and our own pid has to
  // be known by then.
  app->connection()._workerTask = std::make_shared<FakeChild>(ours, nullptr, nullptr);

  app->applicationDidFinishLaunching();
  int status = 0;
  // Waits until the stray is gone and reaps it. If it were not killed, it would end by itself
  // after 60 s without a signal, and the next check would fail.
  ASSERT_EQ(::waitpid(stray, &status, 0), stray);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(endOf(ours), 0) << "our own worker survives";
  EXPECT_EQ(endOf(other), 0) << "another program survives";
  EXPECT_THAT(fieldLog(), HasSubstr("[Orvanta][SWAP] killed stray camera worker pid " + std::to_string(stray) + "\n"));
}

// An unusable lock file is not the same as a lock held by another instance. The launch goes on,
// but it cannot tell whether another instance is running, so it must not kill workers.
TEST_F(Launch, WithoutALockFileTheAppRunsAndLeavesWorkersAlone) {
  acceptEula();
  fs::create_directories(lockPath());  // a folder where the file should be: it cannot be opened
  pid_t worker = startProgramCopy(orvanta::bundle::helperExecutable("orvanta_cpp_worker"));

  app->applicationDidFinishLaunching();
  EXPECT_TRUE(app->shell()._instanceLockUnavailable);
  EXPECT_EQ(app->shell()._instanceLockFd, -1);
  EXPECT_THAT(steps, Not(::testing::Contains("killStrayWorkers")));
  EXPECT_THAT(steps, ::testing::Contains("showSplash"));
  EXPECT_EQ(endOf(worker), 0) << "the worker may belong to a running instance";
  clock.advance(1.15);
  EXPECT_TRUE(app->shell()._window);
  app->applicationWillTerminate();
  EXPECT_THAT(fieldLog(), HasSubstr("running without a single-instance lock: stray workers are left alone"));
}

TEST_F(Launch, QuittingWithARunningWorkerSendsQuitAndWaitsForItsExit) {
  acceptEula();
  app->applicationDidFinishLaunching();
  clock.advance(1.15);
  auto& t = app->connection();
  // The current generation's worker; its exit notice reaches the connection
  // as the launcher delivers it.
  const auto generation = t._workerGeneration;
  auto worker =
      std::make_shared<FakeChild>(4242, nullptr, [&t, generation](orvanta::ChildExit) { t.workerEnded(generation); });
  t._workerTask = worker;
  t._workerTaskGeneration = generation;
  t._connectRequested = true;
  // Half a line without its newline stays in the buffer, so the test can see that the quit drops
  // it.
  t.consumeWorkerData("READY|O");
  ASSERT_GT(t._stdoutBytes.pending(), 0);
  steps.clear();
  // The worker finishes what it was doing, then exits.
  beforeQuitWait = [&] { worker->exit(); };
  app->applicationWillTerminate();
  EXPECT_THAT(worker->takeCommands(), ElementsAre("QUIT"));
  EXPECT_EQ(worker->terms, 1) << "terminated";
  EXPECT_EQ(worker->kills, 0);
  // The quit moves on to the next generation, while the exit notice still carries the old number
  // it captured. That lets the connection tell a late notice from one about a current worker.
  EXPECT_EQ(t._workerGeneration, generation + 1);
  EXPECT_EQ(t._stdoutBytes.pending(), 0);
  EXPECT_TRUE(t._manualDisconnect);
  EXPECT_FALSE(t._connectRequested);
  // The worker is asked to quit, then terminated, then waited for; the lock is given up only after
  // that wait. No kill was needed, as the worker exits during it.
  EXPECT_THAT(stepsFrom("sendWorkerQuit"),
              ElementsAre("sendWorkerQuit", "terminateWorker", "waitForWorkerExit", "releaseSingleInstanceLock"));
  ASSERT_EQ(quitWaits.size(), 1u);
  EXPECT_EQ(quitWaits[0], std::make_pair(10.0, true)) << "bounded, and met";
  EXPECT_EQ(clock.pending(), 0u) << "no timer outlives the quit";
  app->applicationWillTerminate();  // a second call changes nothing
  EXPECT_TRUE(worker->takeCommands().empty());
  EXPECT_EQ(worker->terms, 1);
}

TEST_F(Launch, QuittingWaitsABoundedTimeForRequestsStillRunningOnTheSharedPool) {
  acceptEula();
  app->applicationDidFinishLaunching();
  clock.advance(1.15);
  // Puts back the real look at the pool, which the fixture had replaced with "idle".
  app->_backgroundIdle = poolIdle;
  // Work the window started must be finished first, so that the request below is the one thing the
  // quit has to wait for.
  ASSERT_TRUE(orvanta::globalAsyncIdleWithin(10));
  // A request that answers only once quitting waits for it.
  auto answer = std::make_shared<std::promise<void>>();
  // The future is shared so that the lambda holding it can be copied; a plain future can only be
  // moved.
  orvanta::globalAsync(orvanta::QoS::Utility, [waiting = answer->get_future().share()] { waiting.wait(); });
  beforeQuitWait = [&] { answer->set_value(); };
  steps.clear();
  app->applicationWillTerminate();
  EXPECT_THAT(stepsFrom("sendWorkerQuit"),
              ElementsAre("sendWorkerQuit", "finishBackgroundRequests", "releaseSingleInstanceLock"));
  ASSERT_EQ(quitWaits.size(), 1u);
  // Only the bound is checked, not whether it was met: after the answer the pool's thread may need
  // a moment to finish, and the fixture looks just once. The real wait for an idle pool follows.
  EXPECT_EQ(quitWaits[0].first, 5.0) << "bounded";
  EXPECT_TRUE(orvanta::globalAsyncIdleWithin(10));

  EXPECT_TRUE(poolIdle());
}

TEST_F(Launch, QuittingWaitsABoundedTimeForAMoveBetweenNamesOrAnImport) {
  acceptEula();
  app->applicationDidFinishLaunching();
  clock.advance(1.15);
  OrvantaPhotoOps& ops = app->photoOps();
  ASSERT_TRUE(ops.idle());
  // Either condition alone makes the photo operations busy, so they are tried one at a time. The
  // move is left in flight for the quit to find.
  ops._importBusy = true;
  EXPECT_FALSE(ops.idle()) << "an import copy";
  ops._importBusy = false;
  ops._folderMovesInFlight = 1;
  EXPECT_FALSE(ops.idle()) << "a move between names";
  // The move ends on the main loop while quitting waits.
  beforeQuitWait = [&] { ops._folderMovesInFlight = 0; };
  steps.clear();
  app->applicationWillTerminate();
  EXPECT_THAT(stepsFrom("sendWorkerQuit"),
              ElementsAre("sendWorkerQuit", "finishPhotoOperations", "releaseSingleInstanceLock"));
  ASSERT_EQ(quitWaits.size(), 1u);
  // Unlike the pool's request, the move ends on this same thread before the condition is looked
  // at, so "met" can be checked as well.
  EXPECT_EQ(quitWaits[0], std::make_pair(30.0, true)) << "bounded, and met";
}

// The table gives the worker's state, then which of three actions is expected. A connection that
// exists or is under way means no action. Without a running process a new connect is made; a ready
// worker with no earlier session gets a CONNECT command; any other running worker is restarted by
// force.
TEST_F(Launch, TheCameraKickFollowsTheWorkerState) {
  struct Case {
    const char* name;
    bool connected, inFlight, pending, requested, ready, hadSession, task, running;
    int connectCalls, sendConnectCalls, forceCalls;
    bool autoInitiated;
  } cases[] = {
      {"connected: nothing", true, false, false, false, true, false, true, true, 0, 0, 0, false},
      {"in flight: nothing", false, true, false, false, false, false, false, false, 0, 0, 0, false},
      {"pending: nothing", false, false, true, false, false, false, false, false, 0, 0, 0, false},
      {"requested: nothing", false, false, false, true, false, false, false, false, 0, 0, 0, false},
      {"ready, no process: connect", false, false, false, false, true, false, false, false, 1, 0, 0, true},
      {"ready and running: send connect", false, false, false, false, true, false, true, true, 0, 1, 0, true},
      {"ready, process ended: connect", false, false, false, false, true, false, true, false, 1, 0, 0, true},
      {"had a session, running: force", false, false, false, false, true, true, true, true, 0, 0, 1, false},
      {"not ready, running: force", false, false, false, false, false, false, true, true, 0, 0, 1, false},
      {"nothing at all: connect", false, false, false, false, false, false, false, false, 1, 0, 0, true},
  };
  for (const auto& c : cases) {
    // A fresh delegate per case, so that no status or flag from one row reaches the next.
    OrvantaAppDelegate a;
    a._processTable = &processes;
    auto& t = a.connection();
    t._cameraConnected = c.connected;
    t._connectCommandInFlight = c.inFlight;
    t._pendingConnect = c.pending;
    t._connectRequested = c.requested;
    t._workerReady = c.ready;
    t._workerHadSession = c.hadSession;
    std::shared_ptr<FakeChild> worker;
    if (c.task) {
      worker = std::make_shared<FakeChild>(4242, nullptr, nullptr);
      // A task may be stored although its process has ended. That row expects a new connect, just
      // as if there were no task.
      worker->running = c.running;
      t._workerTask = worker;
    }
    // Set so that the kick can be seen to clear it: it becomes false when the kick acts and stays
    // true when it does nothing.
    t._manualDisconnect = true;
    a.shell().kickCameraConnectNow();
    const auto sent = worker ? worker->takeCommands() : std::vector<std::string>{};
    // A connect starts a worker, which this install lacks.
    const int connects = a.shell()._lastFriendlyStatus == "Camera worker is missing." ? 1 : 0;
    // The three actions are recognised by what they leave behind: a status text, or a first
    // command that starts with "CONNECT|".
    const int sendConnects = !sent.empty() && sent[0].rfind("CONNECT|", 0) == 0 ? 1 : 0;
    const int forces = a.shell()._lastFriendlyStatus == "Forcing camera session restart…" ? 1 : 0;
    EXPECT_EQ(connects, c.connectCalls) << c.name;
    EXPECT_EQ(sendConnects, c.sendConnectCalls) << c.name;
    EXPECT_EQ(forces, c.forceCalls) << c.name;
    // A forced restart tells the old worker to quit, terminates it and forgets it, so that a new
    // one can take its place.
    if (forces) {
      EXPECT_THAT(sent, ElementsAre("QUIT")) << c.name;
      EXPECT_EQ(worker->terms, 1) << c.name;
      EXPECT_FALSE(t.hasWorkerTask()) << c.name;
    }
    if (!connects && !sendConnects && !forces) {
      EXPECT_TRUE(sent.empty()) << c.name;
    }
    // A forced restart does not count as an automatically started connection, whereas both kinds
    // of connect do.
    EXPECT_EQ(t._autoInitiatedConnect, c.autoInitiated) << c.name;
    const bool acted = c.connectCalls + c.sendConnectCalls + c.forceCalls > 0;
    EXPECT_EQ(t._manualDisconnect, !acted) << c.name;
    if (c.sendConnectCalls) {
      EXPECT_TRUE(t._connectRequested) << c.name;
      EXPECT_EQ(a.shell()._lastFriendlyStatus, "Camera detected — connecting...") << c.name;
      EXPECT_EQ(a.shell()._lastStatusKind, "busy") << c.name;
    }
  }
  EXPECT_THAT(fieldLog(), HasSubstr("[Orvanta][SWAP] launch kick: connected=1 workerRunning=1 "));
}

TEST_F(Launch, TheSplashMovesItsTextsUpWithoutAMark) {
  OrvantaSplashWindow bare(QImage(), QStringLiteral("Tethered capture for Canon cameras"), QStringLiteral("1.2"));
  EXPECT_EQ(bare.markView(), nullptr);
  // The positions are counted from the bottom of the 380 high window and turned into Qt's top-down
  // ones: 380 - 190 - 42 puts the title at y = 148. With a mark it is at 380 - 112 - 42 = 226, so
  // it moves up by 78 without one.
  EXPECT_EQ(bare.titleLabel()->geometry(), QRect(20, 380 - 190 - 42, 460, 42));
  EXPECT_EQ(bare.taglineLabel()->geometry(), QRect(20, 380 - 160 - 22, 460, 22));
  EXPECT_EQ(bare.versionLabel()->geometry(), QRect(20, 380 - 20 - 18, 460, 18));
  EXPECT_EQ(bare.versionLabel()->text(), "Version 1.2");

  // The second of the two names is found when the first is missing.
  fs::create_directories(prefix + "/share/orvanta-tether");
  QImage red(40, 20, QImage::Format_ARGB32);
  red.fill(QColor(200, 0, 0));
  ASSERT_TRUE(red.save(QString::fromStdString(prefix + "/share/orvanta-tether/orvanta_splash_mark.png")));
  app->shell().showSplash();
  auto* splash = static_cast<OrvantaSplashWindow*>(app->shell()._splashWindow.data());
  ASSERT_NE(splash, nullptr);
  ASSERT_NE(splash->markView(), nullptr);
  // The mark is centred across the 500 wide window: (500 - 170) / 2 = 165.
  EXPECT_EQ(splash->markView()->geometry(), QRect(165, 380 - 168 - 170, 170, 170));
  EXPECT_EQ(splash->titleLabel()->geometry(), QRect(20, 380 - 112 - 42, 460, 42));
  EXPECT_EQ(splash->taglineLabel()->text(), "Tethered capture for Canon cameras");
  EXPECT_EQ(splash->versionLabel()->text(), "Version " + app->shell()._displayVersion);
  QImage shown = splash->markView()->pixmap().toImage();
  EXPECT_EQ(shown.width(), 170);  // scaled up proportionally
  // At 170 wide the 40 by 20 picture is 85 high, so this point lies inside it. The file is solid
  // red, so white here shows that the mark is recoloured.
  EXPECT_EQ(QColor(shown.pixel(85, 40)), QColor(Qt::white));
  app->shell().closeSplash();
  EXPECT_FALSE(app->shell()._splashWindow);
  app->shell().closeSplash();  // nothing shown: nothing happens
}

TEST_F(Launch, RegisteredDefaultsAndDisplayVersion) {
  // A registered default answers reads without being stored, so the settings file holds just what
  // was really set.
  EXPECT_EQ(OrvantaPreferences::standard().integerForKey(QStringLiteral("NSInitialToolTipDelay")), 250);
  EXPECT_FALSE(OrvantaPreferences::standard().hasStoredValue(QStringLiteral("NSInitialToolTipDelay")));
  EXPECT_EQ(app->shell()._displayVersion, QString::fromStdString(orvanta::bundle::shortVersion()));
}

TEST_F(Launch, TheIconComesFromTheBundleWhenThereIsOne) {
  // The window icon belongs to the whole QApplication, so one left by an earlier test is cleared
  // first.
  QApplication::setWindowIcon(QIcon());
  app->shell().installAppIconIfAvailable();
  EXPECT_TRUE(QApplication::windowIcon().isNull()) << "no images: the default stays";
  fs::create_directories(prefix + "/share/orvanta-tether");
  QImage icon(64, 64, QImage::Format_ARGB32);
  icon.fill(Qt::green);
  ASSERT_TRUE(icon.save(QString::fromStdString(prefix + "/share/orvanta-tether/orvanta_tether_icon.png")));
  app->shell().installAppIconIfAvailable();
  EXPECT_FALSE(QApplication::windowIcon().isNull());
}

TEST_F(Launch, StatusFromAnotherThreadLandsOnTheMainThread) {
  // Joining proves that the call has returned, yet the status is unchanged until the main thread
  // handles its events. The change is handed over, not made on the calling thread.
  std::thread([this] { app->shell().setStatus(QStringLiteral("Saved: Ana_0001.jpg"), QStringLiteral("good")); }).join();
  EXPECT_EQ(app->shell()._lastStatusKind, "");
  QCoreApplication::processEvents();
  EXPECT_EQ(app->shell()._lastFriendlyStatus, "Saved: Ana_0001.jpg");
  EXPECT_EQ(app->shell()._lastStatusKind, "good");
}
