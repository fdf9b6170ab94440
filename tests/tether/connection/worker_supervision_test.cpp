#include <csignal>

#include "tether_fixture.h"

namespace {

bool hasEnv(const orvanta::ChildSpec& s, const std::string& entry) {
  for (const auto& e : s.environment)
    if (e == entry) return true;
  return false;
}

TEST_F(TetherTest, StartsTheWorkerWithArgumentsFolderAndEnvironment) {
  saveMode = "disk";
  t->startWorkerIfNeeded();
  ASSERT_EQ(launcher.specs.size(), 1u);
  const auto& s = launcher.specs[0];
  EXPECT_EQ(s.program, paths.workerProgram.toStdString());
  EXPECT_EQ(s.arguments, (std::vector<std::string>{target.toStdString(), paths.sdkPath.toStdString(), "disk"}));
  EXPECT_EQ(s.workingDirectory, (root + "/lib").toStdString());
  EXPECT_TRUE(hasEnv(s, "LD_LIBRARY_PATH=" + (root + "/lib").toStdString()));
  EXPECT_TRUE(hasEnv(s, "ORVANTA_VERBOSE_LOGS=0"));
  EXPECT_TRUE(hasEnv(s, "ORVANTA_DIAG=0"));
  EXPECT_TRUE(hasEnv(s, "ORVANTA_CPP_DETECT_STRATEGY=matrix"));
  EXPECT_TRUE(hasEnv(s, "ORVANTA_CPP_REGISTER_STATE_HANDLER=1"));
  EXPECT_TRUE(t->_workerDownloadRoots.contains(target));
  EXPECT_FALSE(t->_workerReady);
  // Nothing is sent before the worker says it is ready.
  EXPECT_TRUE(commands().empty());
}

TEST_F(TetherTest, WithoutTargetTheUnsetFolderIsCreatedAndRemembered) {
  target.clear();
  t->startWorkerIfNeeded();
  ASSERT_EQ(launcher.specs.size(), 1u);
  EXPECT_EQ(launcher.specs[0].arguments[0], paths.unsetDownloadFolder.toStdString());
  EXPECT_TRUE(QFileInfo(paths.unsetDownloadFolder).isDir());
  EXPECT_TRUE(t->_workerDownloadRoots.contains(paths.unsetDownloadFolder));
}

TEST_F(TetherTest, WorkingFolderFallsBackToTheWorkersFolder) {
  paths.sdkPath = root + "/nowhere/libedsim.so";
  make();
  t->startWorkerIfNeeded();
  EXPECT_EQ(launcher.specs[0].workingDirectory, (root + "/libexec/orvanta-tether").toStdString());
}

TEST_F(TetherTest, StartWhileRunningChangesNothing) {
  t->startWorkerIfNeeded();
  feed("CONNECTED|OK");
  ASSERT_TRUE(t->_workerHadSession);
  t->startWorkerIfNeeded();
  EXPECT_EQ(launcher.specs.size(), 1u);
  EXPECT_TRUE(t->_workerHadSession);
}

TEST_F(TetherTest, MissingWorkerOrTargetIsShownAndNothingStarts) {
  QFile::remove(paths.workerProgram);
  t->startWorkerIfNeeded();
  EXPECT_TRUE(launcher.specs.empty());
  ASSERT_EQ(alerts.size(), 1);
  EXPECT_EQ(alerts[0], "Worker Missing|Cannot find executable worker:\n" + paths.workerProgram);
  EXPECT_EQ(lastStatus(), "Camera worker is missing.");
  EXPECT_EQ(lastKind(), "error");

  writeExecutable(paths.workerProgram);
  target = root + "/Gone";
  t->startWorkerIfNeeded();
  EXPECT_TRUE(launcher.specs.empty());
  EXPECT_EQ(alerts.back(),
            "Target Folder Missing|The selected Target Folder no longer exists. Please choose it again.");
  EXPECT_EQ(lastStatus(), "No folder");
}

TEST_F(TetherTest, RefusedLaunchIsReportedLikeAMissingWorker) {
  launcher.failNext = true;
  t->startWorkerIfNeeded();
  EXPECT_FALSE(t->_workerTask);
  EXPECT_EQ(lastStatus(), "Camera worker is missing.");
  EXPECT_TRUE(logs.filter("worker launch failed: spawn: refused").size() == 1);
}

TEST_F(TetherTest, StrayWorkersOfThisInstallAreKilledOthersAreNot) {
  writeExecutable(root + "/elsewhere_orvanta_cpp_worker");
  procs.procs[101] = {paths.workerProgram.toStdString(), "orvanta_cpp_worker"};
  procs.procs[102] = {(root + "/libexec/orvanta-tether/../orvanta-tether/orvanta_cpp_worker").toStdString(),
                      "orvanta_cpp_worker"};
  procs.procs[103] = {(root + "/elsewhere_orvanta_cpp_worker").toStdString(), "orvanta_cpp_worker"};
  procs.procs[104] = {"", "unreadable"};
  t->startWorkerIfNeeded();
  EXPECT_EQ(procs.sent, (std::vector<std::pair<int, int>>{{101, SIGKILL}, {102, SIGKILL}}));

  // The current worker is never its own stray.
  procs.sent.clear();
  procs.procs.clear();
  procs.procs[worker().pid()] = {paths.workerProgram.toStdString(), "orvanta_cpp_worker"};
  t->killStrayWorkers();
  EXPECT_TRUE(procs.sent.empty());
}

TEST_F(TetherTest, CommandsAreDroppedWithoutARunningWorker) {
  t->sendWorkerLine("PRIME");  // no worker at all
  t->startWorkerIfNeeded();
  worker().running = false;
  t->sendWorkerLine("PRIME");
  EXPECT_TRUE(worker().written.empty());
  worker().running = true;
  t->sendWorkerLine("SET_DOWNLOAD_DIR|" + orvanta_proto_escape("/a|b"));
  EXPECT_EQ(worker().written, "SET_DOWNLOAD_DIR|/a%7Cb\n");
}

TEST_F(TetherTest, AReplacedWorkersOutputAndExitAreIgnoredButItsPhotosAreFiled) {
  t->startWorkerIfNeeded();
  FakeChild& old = worker();
  old.deliver("STATUS|Loading");  // half a line
  t->invalidateWorkerCallbacks();
  EXPECT_EQ(t->_stdoutBytes.pending(), 0);
  EXPECT_TRUE(old.reading) << "read until it exits";
  old.deliver(" Canon SDK...\nREADY|OK\nDOWNLOADED|/t/IMG_0001.JPG\nRECOVERED|/t/IMG_0002.JPG\n");
  EXPECT_FALSE(t->_workerReady);
  EXPECT_TRUE(t->_cameraConnectDetail.isNull());
  EXPECT_EQ(filed, (QStringList{"D:/t/IMG_0001.JPG", "R:/t/IMG_0002.JPG"}));
  const auto gen = t->_workerGeneration;
  old.exit();
  EXPECT_TRUE(logged(QString::asprintf(
      "[Orvanta][SWAP] termination: stale generation (gen=%ld now=%ld) — ignored", long(gen - 1), long(gen))));
  EXPECT_TRUE(t->_workerTask);  // the exit did not drop anything
}

TEST_F(TetherTest, ExitOfTheCurrentWorker) {
  struct Case {
    const char* name;
    bool restarting, manual, wanted;
    size_t launches;
    const char* status;
  };
  const Case cases[] = {
      {"restart for connect", true, false, true, 2, nullptr},
      {"lost while wanted", false, false, true, 1, "Camera connection was lost."},
      {"nothing wanted", false, false, false, 1, "Camera worker stopped."},
      {"after operator disconnect", false, true, false, 1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    launcher.specs.clear();
    statuses.clear();
    make();
    t->startWorkerIfNeeded();
    feed("READY|OK");
    t->_connectCommandInFlight = true;
    t->_restartingWorkerForConnect = c.restarting;
    t->_manualDisconnect = c.manual;
    t->_connectRequested = c.wanted;
    const int disarms = watchdogDisarms;
    worker().exit();
    EXPECT_TRUE(logged(QString::asprintf("[Orvanta][SWAP] termination: worker died, restartingForConnect=%d",
                                         c.restarting ? 1 : 0)));
    EXPECT_EQ(launcher.specs.size(), c.launches);
    EXPECT_FALSE(t->_workerReady);
    EXPECT_FALSE(t->_connectCommandInFlight);
    EXPECT_FALSE(t->_restartingWorkerForConnect);
    EXPECT_GT(watchdogDisarms, disarms);
    EXPECT_EQ(bool(t->_workerTask), c.launches == 2);
    if (c.status)
      EXPECT_EQ(lastStatus(), c.status);
    else
      EXPECT_TRUE(statuses.empty());
  }
}

TEST_F(TetherTest, QuitTerminatesWithoutWaiting) {
  connectAndWatch();
  t->stopWorkerForQuit();
  EXPECT_EQ(commands(), std::vector<std::string>{"QUIT"});
  EXPECT_EQ(worker().terms, 1);
  EXPECT_TRUE(t->_manualDisconnect);
  EXPECT_FALSE(t->_connectRequested);
  const auto gen = t->_workerGeneration;
  worker().exit();
  EXPECT_EQ(t->_workerGeneration, gen);
  EXPECT_TRUE(statuses.back().text != "Camera connection was lost.");
}

// A worker's last records reach us just before its exit notice, after the
// child has ended: whether it ended before quitting began or during it, it
// counts as running until that notice, and what it reported is filed.
TEST_F(TetherTest, QuitReadsAnEndedWorkerUntilItsExitNotice) {
  for (const bool endedBeforeQuit : {false, true}) {
    SCOPED_TRACE(endedBeforeQuit ? "ended before the quit" : "ends during the quit");
    filed.clear();
    workersStopped = 0;
    make();
    connectAndWatch();
    FakeChild& w = worker();
    if (endedBeforeQuit) w.running = false;
    t->stopWorkerForQuit();
    w.running = false;  // ended; its exit notice has not reached us yet
    EXPECT_TRUE(t->anyWorkerRunning());
    w.deliver("DOWNLOADED|/t/IMG_0002.CR3\nDOWNLOADED|/t/IMG_0002");
    w.deliver(".JPG\n");
    EXPECT_EQ(filed, (QStringList{"D:/t/IMG_0002.CR3", "D:/t/IMG_0002.JPG"}));
    EXPECT_EQ(workersStopped, 0);
    w.exit();
    EXPECT_FALSE(t->anyWorkerRunning());
    EXPECT_EQ(workersStopped, 1);
  }
}

TEST_F(TetherTest, FixedTexts) {
  EXPECT_EQ(OrvantaTether::edition(), 1);
  EXPECT_EQ(OrvantaTether::splashTagline(), "Tethered capture for Canon cameras");
}

}  // namespace

namespace {
using Cmds = std::vector<std::string>;
}

// A worker that stops answering (stopped, or hung inside the camera library)
// is asked every 2 s while no question is open; left unanswered for 20 s it
// is ended as if it had crashed, at that moment, and the station connects
// again, asking for every frame the camera still holds.
TEST_F(TetherTest, AWorkerThatStopsAnsweringIsEndedAsAfterACrash) {
  connectAndWatch();
  FakeChild& stopped = worker();
  stopped.answersPrime = false;
  clock.advance(2);
  EXPECT_EQ(commands(), Cmds{"PRIME"});
  feed("PRIME_DONE|OK");
  clock.advance(2);
  EXPECT_EQ(commands(), Cmds{"PRIME"}) << "asked again once answered";
  const double asked = clock.now();
  const size_t said = statuses.size();
  clock.advance(19.9);
  EXPECT_EQ(stopped.kills, 0);
  EXPECT_TRUE(commands().empty()) << "one question at a time";
  EXPECT_EQ(statuses.size(), said) << "nothing is said before the time is up";
  clock.advance(0.1);
  EXPECT_DOUBLE_EQ(clock.now(), asked + 20);
  EXPECT_EQ(stopped.kills, 1) << "a stopped worker takes no QUIT nor SIGTERM";
  EXPECT_TRUE(logged(QString::asprintf(
      "[Orvanta][SWAP] the camera worker (pid %d) has not answered for 20s — ending it as after a crash", stopped.pid())));
  EXPECT_EQ(lastStatus(), "The camera is not answering — restarting its connection…");
  EXPECT_EQ(lastKind(), "error");

  stopped.exit(-9);
  EXPECT_EQ(lastStatus(), "The camera was not answering — reconnecting it…");
  EXPECT_EQ(sheets, QStringList{}) << "the sheet comes on the next pass";
  clock.advance(2);
  EXPECT_EQ(sheets, QStringList{"Camera Disconnected"});
  ASSERT_EQ(launcher.children.size(), 2u);
  feed("READY|OK");
  EXPECT_EQ(commands(), Cmds{"CONNECT|both|exp=0|rescue=1"});
  feed("CONNECTED|OK");
  EXPECT_FALSE(t->_rescueHeldAtConnect) << "asked once";
}

// However the stop falls between two questions, it is said within the watch's
// time and one asking interval, never a whole watch later.
TEST_F(TetherTest, AStoppedWorkerIsFoundOutOnceTheWatchsTimeIsUp) {
  for (const double stopAfter : {0.0, 0.5, 1.9, 7.3}) {
    SCOPED_TRACE(stopAfter);
    make();
    connectAndWatch();
    clock.advance(stopAfter);
    const double stoppedAt = clock.now();
    worker().answersPrime = false;
    while (worker().kills == 0 && clock.now() < stoppedAt + 60) clock.advance(0.05);
    EXPECT_GE(clock.now() - stoppedAt, OrvantaTether::kWorkerAnswerSeconds);
    EXPECT_LE(clock.now() - stoppedAt, OrvantaTether::kWorkerAnswerSeconds + OrvantaTether::kWorkerAskSeconds + 0.05);
  }
}

// A download holds the worker's main thread for as long as the camera takes
// to send the file; the progress it reports is its answer. Only a worker that
// neither answers nor makes progress for 20 s is ended.
TEST_F(TetherTest, ADownloadThatMovesIsNotAStalledWorker) {
  connectAndWatch();
  FakeChild& w = worker();
  w.answersPrime = false;
  feed("DOWNLOADING|IMG_0001.CR3|bytes=0|size=52428800");
  for (int step = 1; step <= 5; ++step) {
    clock.advance(15);
    feed("DOWNLOADING|IMG_0001.CR3|bytes=" + std::to_string(step * 10'000'000) + "|size=52428800");
  }
  EXPECT_EQ(w.kills, 0) << "75 s of a download that moves";
  EXPECT_EQ(commands(), Cmds{"PRIME"}) << "the one question stays open meanwhile";
  EXPECT_TRUE(logged("[Orvanta][CAMERA] downloading IMG_0001.CR3 (52428800 bytes)"));
  const double lastProgress = clock.now();
  feed("DOWNLOADED|" + target.toStdString() + "/IMG_0001.CR3");
  clock.advance(19.9);
  EXPECT_EQ(w.kills, 0);
  clock.advance(0.1);
  EXPECT_EQ(w.kills, 1) << "stalled 20 s after its last progress";
  EXPECT_DOUBLE_EQ(clock.now(), lastProgress + 20);
  EXPECT_FALSE(logs.filter("ended while downloading").size()) << "the download had ended";
}

// The worker is ended twice in the middle of the same frame (the camera stops
// sending it): the station no longer asks for it, says which frame and why,
// and the frames behind it come in.
TEST_F(TetherTest, AFrameTwoWorkersStalledOnIsLeftWithTheCamera) {
  saveMode = "both";
  connectAndWatch();
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    FakeChild& w = worker();
    w.answersPrime = false;
    feed("CAPTURE_EVENT|event=0x00000208|id=7");
    feed("DOWNLOADING|IMG_0007.CR3|bytes=0|size=5000");
    feed("DOWNLOADING|IMG_0007.CR3|bytes=4096|size=5000");
    clock.advance(30);
    ASSERT_EQ(w.kills, 1);
    EXPECT_TRUE(logged(QStringLiteral("[Orvanta][CAMERA] the camera worker was ended while downloading IMG_0007.CR3 "
                                      "(%1 of 2)")
                           .arg(round)));
    w.exit(-9);
    clock.advance(2);
    feed("READY|OK");
    const Cmds sent = commands();
    ASSERT_EQ(sent.size(), 1u);
    if (round == 1) {
      EXPECT_EQ(sent[0], "CONNECT|both|exp=0|rescue=1") << "asked for once more";
      EXPECT_TRUE(alerts.isEmpty());
    } else {
      EXPECT_EQ(sent[0], "CONNECT|both|exp=0|rescue=1|leave=5000:IMG_0007.CR3");
      ASSERT_EQ(alerts.size(), 1);
      EXPECT_EQ(alerts[0],
                "Photo Not Brought In|IMG_0007.CR3 could not be brought in: the camera stopped sending it twice, so the "
                "station no longer asks for it and goes on with the photos behind it.\n\nThe photo stays on the "
                "camera. If the camera has a memory card, Import Folders… brings it in from the card.");
    }
    feed("CONNECTED|OK");
    feed("PUMP_ACTIVE_READY|OK");
    commands();
  }
  feed("LEFT_WITH_CAMERA|IMG_0007.CR3|size=5000|on_card=1");
  EXPECT_EQ(lastStatus(),
            "IMG_0007.CR3 could not be brought in: it stays on the camera's card. Import Folders… brings it in from the "
            "card.");
  EXPECT_TRUE(logged("[Orvanta][CAMERA] IMG_0007.CR3 was left with the camera (its card holds it): its transfer "
                     "stalled twice"));
  feed("LEFT_WITH_CAMERA|IMG_0007.CR3|size=5000|on_card=0");
  EXPECT_EQ(lastStatus(), "IMG_0007.CR3 could not be brought in: the camera stopped sending it. It stays on the camera.");

  // Every later connect of this run leaves it, and a name with a bar in it
  // reaches the worker whole.
  t->_framesLeftWithCamera.push_back({QStringLiteral("A|B.JPG"), 12});
  t->disconnectCamera();
  clock.advance(1);
  t->connectCamera();
  clock.advance(1);
  feed("READY|OK");
  EXPECT_EQ(commands(), Cmds{"CONNECT|both|exp=0|leave=5000:IMG_0007.CR3|leave=12:A%7CB.JPG"});
}

// Opening a session blocks the worker for as long as the camera takes (a card
// being read): the open watchdog judges that; the answer is waited for again
// from the moment the open returns.
TEST_F(TetherTest, TheAnswerWatchLeavesASessionOpenToTheOpenWatchdog) {
  connectToReadyWorker();
  EXPECT_EQ(commands(), Cmds{"CONNECT|both|exp=0"});
  FakeChild& w = worker();
  w.answersPrime = false;
  feed("CONNECT_OPENING|i=1");
  clock.advance(2);
  EXPECT_EQ(commands(), Cmds{"PRIME"});
  clock.advance(118);
  EXPECT_EQ(w.kills, 0);
  feed("CONNECT_ATTEMPT|i=1|err=0x00000000|took=120.00s");
  clock.advance(19.9);
  EXPECT_EQ(w.kills, 0);
  clock.advance(0.1);
  EXPECT_EQ(w.kills, 1);

  // Nothing wanted: it is ended all the same, and said so.
  make();
  t->startWorkerIfNeeded();
  worker().answersPrime = false;
  feed("READY|OK");
  clock.advance(22);
  EXPECT_EQ(worker().kills, 1);
  worker().exit(-9);
  EXPECT_EQ(lastStatus(), "The camera worker stopped answering and was ended.");
  EXPECT_EQ(launcher.children.size(), 2u);
}

// Right after a connect the station watches before the worker has read
// "PUMP_ACTIVE": a photo announced then is left with the camera, which is
// asked for it as at a connect.
TEST_F(TetherTest, APhotoLeftWithTheCameraWhileWatchingIsAskedFor) {
  connectAndWatch();
  feed("CAPTURE_EVENT|event=0x00000208|id=1");
  feed("WARN|CAPTURE_IGNORED_NOT_WATCHING|Start Watching is not active. Transfer left with the camera without "
       "download.");
  EXPECT_TRUE(logged("[Orvanta][CAMERA] a photo announced before watching had begun stayed with the camera"));
  EXPECT_TRUE(commands().empty());
  clock.advance(1);
  EXPECT_EQ(commands(), Cmds{"QUIT"});
  clock.advance(1.8);
  ASSERT_EQ(launcher.children.size(), 2u);
  feed("READY|OK");
  EXPECT_EQ(commands(), Cmds{"CONNECT|both|exp=0|rescue=1"});

  // A photo that arrived after all asks for nothing.
  feed("CONNECTED|OK");
  feed("PUMP_ACTIVE_READY|OK");
  commands();
  feed("CAPTURE_EVENT|event=0x00000208|id=2");
  feed("DOWNLOADED|" + target.toStdString() + "/IMG_0002.JPG");
  clock.advance(5);
  EXPECT_TRUE(commands().empty());
}

// What the camera holds after a connect: the drain's requests that neither
// arrived nor stayed on the card (a target that could not be written).
TEST_F(TetherTest, TheConnectsDrainCountsWhatItCouldNotSave) {
  struct Case {
    const char* name;
    std::vector<std::string> drain;
    bool held;
  };
  const Case cases[] = {
      {"every request saved or left on the card",
       {"CAPTURE_EVENT|id=1", "CAPTURE_EVENT|id=2", "RECOVERED|" + target.toStdString() + "/IMG_0001.JPG",
        "REPLAY|n=2|rescued=1|secs=0.10|on_card=1"},
       false},
      {"a rescue the target refused",
       {"CAPTURE_EVENT|id=1", "CAPTURE_EVENT|id=2", "RECOVERED|" + target.toStdString() + "/IMG_0001.JPG",
        "ERROR|EdsCreateFileStream failed: 0x0000E006", "REPLAY|n=2|rescued=2|secs=0.10|on_card=0"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    connectToReadyWorker();
    for (const auto& line : c.drain) feed(line);
    feed("CONNECTED|OK");
    commands();
    EXPECT_EQ(t->collectHeldPhotos(), c.held);
    EXPECT_EQ(commands(), c.held ? Cmds{"QUIT"} : Cmds{});
  }
}
