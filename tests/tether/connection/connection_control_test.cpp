#include <csignal>

#include "tether_fixture.h"

namespace {

using Cmds = std::vector<std::string>;

TEST_F(TetherTest, ConnectWithoutWorkerStartsOneAndConnectsOnReady) {
  t->connectCamera();
  EXPECT_TRUE(t->_connectRequested);
  EXPECT_TRUE(t->_pendingConnect);
  EXPECT_EQ(statuses.front().text, "Connecting camera...");
  EXPECT_EQ(statuses.front().kind, "busy");
  ASSERT_EQ(launcher.specs.size(), 1u);
  EXPECT_TRUE(commands().empty());
  feed("READY|OK");
  EXPECT_EQ(commands(), Cmds{"CONNECT|both|exp=0"});
  EXPECT_FALSE(t->_pendingConnect);
  EXPECT_TRUE(t->_connectCommandInFlight);
}

TEST_F(TetherTest, ConnectReplacesAnIdleWorker) {
  t->startWorkerIfNeeded();
  feed("READY|OK");
  FakeChild& idle = worker();
  t->connectCamera();
  EXPECT_EQ(idle.takeCommands(), Cmds{"QUIT"});
  EXPECT_EQ(idle.terms, 1);
  EXPECT_TRUE(t->_restartingWorkerForConnect);
  idle.exit();
  ASSERT_EQ(launcher.specs.size(), 2u);
  feed("READY|OK");
  EXPECT_EQ(commands(), Cmds{"CONNECT|both|exp=0"});
  // The 0.75 s step finds the fresh worker running and leaves it be.
  clock.advance(0.75);
  EXPECT_EQ(launcher.specs.size(), 2u);
}

TEST_F(TetherTest, ConnectWhileConnectedOrAnsweringOnlyLogs) {
  connectToReadyWorker();
  t->connectCamera();
  EXPECT_TRUE(logged("[Orvanta][SWAP] connect requested while a CONNECT is being answered — letting it finish"));
  feed("CONNECTED|OK");
  commands();
  t->connectCamera();
  EXPECT_TRUE(logged("[Orvanta][SWAP] connect requested while connected — nothing to do"));
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(launcher.specs.size(), 1u);
}

TEST_F(TetherTest, OperatorDisconnect) {
  connectAndWatch();
  FakeChild& w = worker();
  t->disconnectCamera();
  EXPECT_EQ(commands(), (Cmds{"PUMP_IDLE", "DISCONNECT", "QUIT"}));
  EXPECT_TRUE(t->_manualDisconnect);
  EXPECT_TRUE(t->_autoConnectSuppressed);
  EXPECT_TRUE(t->_cardWarningShownThisConnect);
  EXPECT_FALSE(t->_connectRequested);
  EXPECT_FALSE(t->_cameraConnected);
  EXPECT_FALSE(t->_watching);
  EXPECT_EQ(lastStatus(), "Camera disconnected.");
  EXPECT_EQ(lastKind(), "neutral");
  // Its own DISCONNECTED and exit show nothing more.
  statuses.clear();
  feed("DISCONNECTED|OK");
  clock.advance(0.5);
  EXPECT_EQ(w.terms, 1);
  EXPECT_FALSE(t->_workerTask);
  w.exit();
  EXPECT_TRUE(sheets.isEmpty());
  for (const auto& s : statuses) EXPECT_EQ(s.text, "Camera disconnected.");
}

TEST_F(TetherTest, OperatorDisconnectWithNothingRunning) {
  t->disconnectCamera();
  EXPECT_TRUE(t->_manualDisconnect);
  EXPECT_TRUE(t->_autoConnectSuppressed);
  EXPECT_EQ(lastStatus(), "Camera disconnected.");
  EXPECT_EQ(clock.pending(), 0u);
}

TEST_F(TetherTest, ConnectRightAfterDisconnectKeepsTheNewWorker) {
  connectAndWatch();
  FakeChild& old = worker();
  t->disconnectCamera();
  old.exit();  // quits at once
  t->connectCamera();
  ASSERT_EQ(launcher.specs.size(), 2u);
  FakeChild& fresh = worker();
  clock.advance(0.5);  // the disconnect's delayed step
  EXPECT_EQ(fresh.terms, 0);
  EXPECT_TRUE(fresh.reading);
  ASSERT_TRUE(t->_workerTask);
  EXPECT_EQ(t->_workerTask->pid(), fresh.pid());
  feed("READY|OK");
  EXPECT_EQ(commands(), Cmds{"CONNECT|both|exp=0"});
  feed("CONNECTED|OK");
  EXPECT_TRUE(t->_cameraConnected);
}

TEST_F(TetherTest, ForcedRestart) {
  connectAndWatch();
  FakeChild& stuck = worker();
  t->_connectCommandInFlight = true;
  t->forceCameraReconnect();
  EXPECT_EQ(commands(), Cmds{"QUIT"});
  EXPECT_EQ(stuck.terms, 1);
  EXPECT_TRUE(stuck.reading) << "a photo it still finishes is filed";
  stuck.deliverLine("DOWNLOADED|/t/IMG_0009.JPG");
  EXPECT_EQ(filed, QStringList{"D:/t/IMG_0009.JPG"});
  EXPECT_FALSE(t->_workerTask);
  EXPECT_FALSE(t->_connectRequested);
  EXPECT_FALSE(t->_connectCommandInFlight);
  EXPECT_EQ(t->_cameraConnectDetail, "Restarting session…");
  EXPECT_EQ(lastStatus(), "Forcing camera session restart…");

  procs.procs[stuck.pid()] = {paths.workerProgram.toStdString(), "orvanta_cpp_worker"};
  clock.advance(0.8);
  EXPECT_EQ(stuck.kills, 1);
  EXPECT_TRUE(procs.sent.empty());
  clock.advance(0.2);
  EXPECT_EQ(procs.sent, (std::vector<std::pair<int, int>>{{stuck.pid(), SIGKILL}}));
  procs.procs.clear();
  stuck.exit();  // its generation is over: nothing happens
  EXPECT_EQ(launcher.specs.size(), 1u);
  clock.advance(0.8);
  ASSERT_EQ(launcher.specs.size(), 2u);
  EXPECT_TRUE(t->_connectRequested);
  feed("READY|OK");
  EXPECT_EQ(commands(), Cmds{"CONNECT|both|exp=0"});
}

TEST_F(TetherTest, ForcedRestartSparesAWorkerThatQuit) {
  connectAndWatch();
  FakeChild& w = worker();
  t->forceCameraReconnect();
  w.running = false;
  clock.advance(0.8);
  EXPECT_EQ(w.kills, 0);
}

TEST_F(TetherTest, ForcedRestartWithNothingRunningStillConnects) {
  t->forceCameraReconnect();
  clock.advance(1.79);
  EXPECT_TRUE(launcher.specs.empty());
  clock.advance(0.01);
  EXPECT_EQ(launcher.specs.size(), 1u);
  EXPECT_TRUE(t->_connectRequested);
}

TEST_F(TetherTest, CadenceRestartsAWorkerThatHadASession) {
  connectAndWatch();
  FakeChild& first = worker();
  feed("DISCONNECTED|Camera shutdown/disconnect detected by the camera worker");
  EXPECT_TRUE(t->_autoReconnectScheduled);
  clock.advance(1.99);
  EXPECT_TRUE(commands().empty());
  clock.advance(0.01);
  EXPECT_EQ(first.takeCommands(), (Cmds{"PUMP_IDLE", "DISCONNECT", "QUIT"}));
  EXPECT_EQ(lastStatus(), "Reconnecting…");
  EXPECT_TRUE(t->_pendingConnect);
  EXPECT_TRUE(t->_restartingWorkerForConnect);
  clock.advance(0.7);
  EXPECT_EQ(first.terms, 1);
  EXPECT_EQ(first.kills, 0);
  clock.advance(0.8);
  EXPECT_EQ(first.kills, 1);
  EXPECT_TRUE(logged(QString::asprintf("[Orvanta][SWAP] cadence: SIGKILL pid=%d (ignored QUIT and SIGTERM)", first.pid())));
  first.exit(SIGKILL);
  ASSERT_EQ(launcher.specs.size(), 2u);
  feed("READY|OK");
  EXPECT_EQ(commands(), Cmds{"CONNECT|both|exp=0"});
}

TEST_F(TetherTest, CadenceSignalsOnlyTheWorkerItWasArmedFor) {
  connectAndWatch();
  FakeChild& first = worker();
  feed("DISCONNECTED|Camera shutdown/disconnect detected by the camera worker");
  clock.advance(2.0);
  ASSERT_TRUE(t->_restartingWorkerForConnect);
  first.exit();  // quits promptly; a fresh worker starts
  ASSERT_EQ(launcher.specs.size(), 2u);
  FakeChild& second = worker();
  clock.advance(1.5);
  EXPECT_EQ(second.terms, 0);
  EXPECT_EQ(second.kills, 0);
  EXPECT_EQ(first.kills, 0);
}

TEST_F(TetherTest, CadenceGivesAWaitingFreshWorkerTheConnect) {
  connectToReadyWorker();
  commands();
  t->_connectCommandInFlight = false;
  t->scheduleAutoReconnect();
  clock.advance(2.0);
  EXPECT_TRUE(logged("[Orvanta][SWAP] cadence: staged worker gets CONNECT (missed event or unproven sensor)"));
  EXPECT_EQ(commands(), Cmds{"CONNECT|both|exp=0"});
}

TEST_F(TetherTest, CadenceWaitsTenSecondsWhileUsbShowsNoCanon) {
  connectToReadyWorker();
  commands();
  usbArmed = true;
  usbSeen = true;
  t->_connectCommandInFlight = false;
  t->scheduleAutoReconnect();
  EXPECT_EQ(lastStatus(), "Waiting for the camera to return (power/USB)...");
  clock.advance(9.9);
  EXPECT_TRUE(t->_autoReconnectScheduled);
  clock.advance(0.1);
  // A fresh worker waits for the camera: nothing is sent, the step repeats.
  EXPECT_TRUE(commands().empty());
  EXPECT_TRUE(t->_autoReconnectScheduled);
  usbPresent = true;
  clock.advance(10.0);
  EXPECT_EQ(commands(), Cmds{"CONNECT|both|exp=0"});
}

// A worker that drops out again before the operator closed the sheet (it
// reconnected meanwhile) leaves that one sheet open: no second stacks on it.
TEST_F(TetherTest, ADisconnectWhileTheSheetIsOpenStacksNoSecondSheet) {
  connectAndWatch();
  whileSheetIsOpen = [&] {
    feed("CONNECTED|OK");
    feed("DISCONNECTED|Camera shutdown/disconnect detected by the camera worker");
    clock.runReady();
  };
  feed("DISCONNECTED|Camera shutdown/disconnect detected by the camera worker");
  clock.runReady();
  EXPECT_EQ(sheets, QStringList{"Camera Disconnected"});
  EXPECT_EQ(lastStatus(), "Camera disconnected. Retrying automatically...");
}

TEST_F(TetherTest, CadenceStopsWhenNoLongerWanted) {
  connectToReadyWorker();
  feed("ERROR|x");
  t->disconnectCamera();
  commands();
  clock.advance(5);
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(launcher.specs.size(), 1u);
}

TEST_F(TetherTest, UnexpectedDisconnectShowsTheSheetOnce) {
  connectAndWatch();
  feed("DISCONNECTED|Camera shutdown/disconnect detected by the camera worker");
  EXPECT_TRUE(sheets.isEmpty());  // on the next pass of the main loop
  clock.runReady();
  EXPECT_EQ(sheets, QStringList{"Camera Disconnected"});
  EXPECT_FALSE(t->_disconnectAlertUp);
  t->handleUnexpectedDisconnect("Camera unplugged. Waiting for it to return...");
  clock.runReady();
  EXPECT_EQ(sheets.size(), 1);
  EXPECT_EQ(lastStatus(), "Camera unplugged. Waiting for it to return...");
  t->handleUnexpectedDisconnect(QString());
  EXPECT_EQ(lastStatus(), "Camera disconnected. Retrying...");
}

TEST_F(TetherTest, UnexpectedDisconnectWithTheCameraGoneStagesAWorker) {
  connectAndWatch();
  usbArmed = true;
  usbSeen = true;
  t->handleUnexpectedDisconnect("x");
  EXPECT_TRUE(logged("[Orvanta][SWAP] worker-detected disconnect with camera absent — staging"));
  EXPECT_EQ(stagings, 1);
}

TEST_F(TetherTest, WatchingFollowsTargetFolderStateAndList) {
  connectAndWatch();
  EXPECT_TRUE(t->_watching);
  rows = 0;
  t->updateAutoWatch();
  EXPECT_FALSE(t->_watching);
  EXPECT_EQ(commands(), Cmds{"PUMP_IDLE"});
  rows = 2;
  folderState = 3;
  t->updateAutoWatch();
  EXPECT_TRUE(commands().empty());
  folderState = 0;
  target = root + "/New|Target 100%";
  QDir().mkpath(target);
  const int checks = writabilityChecks;
  t->updateAutoWatch();
  EXPECT_EQ(writabilityChecks, checks + 1);
  EXPECT_EQ(commands(), (Cmds{"SET_DOWNLOAD_DIR|" + (root + "/New%7CTarget 100%25").toStdString(), "PUMP_ACTIVE"}));
  EXPECT_TRUE(t->_workerDownloadRoots.contains(target));
  // Already watching: nothing is sent again.
  t->updateAutoWatch();
  EXPECT_TRUE(commands().empty());
}

TEST_F(TetherTest, SaveModeChangeReachesOnlyAConnectedCamera) {
  t->startWorkerIfNeeded();
  saveMode = "disk";
  t->saveModeChanged();
  EXPECT_TRUE(commands().empty());
  feed("CONNECTED|OK");
  commands();
  t->saveModeChanged();
  EXPECT_EQ(commands(), Cmds{"SET_SAVE_DEST|disk"});
  EXPECT_EQ(lastStatus(), "Save mode changed to DISK.");
  EXPECT_EQ(lastKind(), "good");
}

TEST_F(TetherTest, ManualConnectClearsTheAutomaticMarks) {
  t->_autoInitiatedConnect = true;
  t->_autoConnectSuppressed = true;
  t->connectCameraManual();
  EXPECT_FALSE(t->_autoInitiatedConnect);
  EXPECT_FALSE(t->_autoConnectSuppressed);
  EXPECT_TRUE(t->_connectRequested);
}

TEST_F(TetherTest, EnteringTheApplicationKicksTheConnection) {
  // Nothing running: an automatic connect starts a worker.
  t->kickCameraConnectNow();
  EXPECT_TRUE(t->_autoInitiatedConnect);
  EXPECT_EQ(launcher.specs.size(), 1u);
  // Already requested: nothing more.
  t->kickCameraConnectNow();
  EXPECT_EQ(launcher.specs.size(), 1u);

  // A fresh, ready worker gets the connect at once.
  make();
  t->startWorkerIfNeeded();
  feed("READY|OK");
  commands();
  t->kickCameraConnectNow();
  EXPECT_EQ(lastStatus(), "Camera detected — connecting...");
  EXPECT_EQ(commands(), Cmds{"CONNECT|both|exp=0"});
  EXPECT_TRUE(t->_connectRequested);
}

}  // namespace

namespace {

// A restart that waited on a worker's exit is given up when that worker is
// dropped, so the cadence keeps running afterwards.
TEST_F(TetherTest, DroppingAWorkerThatWasRestartingKeepsTheCadenceAlive) {
  for (int path = 0; path < 2; ++path) {
    SCOPED_TRACE(path == 0 ? "forced restart" : "operator disconnect");
    make();
    t->startWorkerIfNeeded();
    feed("READY|OK");
    t->connectCamera();  // replaces the idle worker: waits for its exit
    ASSERT_TRUE(t->_restartingWorkerForConnect);
    if (path == 0) {
      t->forceCameraReconnect();
      EXPECT_FALSE(t->_restartingWorkerForConnect);
      clock.advance(1.8);
      // The connect at 1.8 s replaces the worker the earlier connect's step started.
      if (t->_restartingWorkerForConnect) worker().exit();
    } else {
      t->disconnectCamera();
      clock.advance(0.5);
      EXPECT_FALSE(t->_restartingWorkerForConnect);
      t->connectCamera();
    }
    ASSERT_FALSE(t->_restartingWorkerForConnect);
    feed("READY|OK");
    commands();
    feed("ERROR|Camera not detected by the camera worker. LastErr=0x00000080");
    clock.advance(2.0);
    EXPECT_EQ(commands(), std::vector<std::string>{"CONNECT|both|exp=0"}) << "the cadence tried again";
  }
}

TEST_F(TetherTest, ExperimentSubmenuOrder) {
  std::vector<long> tags;
  for (const auto& item : OrvantaTether::connectExperimentMenuItems()) tags.push_back(item.tag);
  EXPECT_EQ(tags, (std::vector<long>{0, -1, 2, 3, 4, 1}));
  EXPECT_EQ(OrvantaTether::connectExperimentMenuItems()[0].title, "0 — Off, normal behaviour");
}

}  // namespace

namespace {

TEST_F(TetherTest, DisconnectRightAfterConnectStaysDisconnected) {
  t->startWorkerIfNeeded();
  feed("READY|OK");
  t->connectCamera();  // the idle worker is asked to quit; a fresh one would follow
  t->disconnectCamera();
  worker().exit();
  clock.advance(0.75);
  EXPECT_EQ(launcher.specs.size(), 1u) << "no worker is started after the disconnect";
  t->startWorkerIfNeeded();  // a worker started for another reason
  feed("READY|OK");
  EXPECT_TRUE(commands().empty()) << "the old connect request does not go out";
  EXPECT_FALSE(t->_cameraConnected);
}

}  // namespace

namespace {

TEST_F(TetherTest, ConnectWhileTheDisconnectedWorkerIsStillQuittingGetsAFreshOne) {
  connectAndWatch();
  FakeChild& old = worker();
  t->disconnectCamera();
  t->connectCamera();  // the old worker has not exited yet
  EXPECT_EQ(statuses.back().text, "Connecting camera...");
  clock.advance(0.5);  // the disconnect's step drops the worker it was armed for
  EXPECT_FALSE(t->_workerTask);
  old.exit();  // its exit no longer counts
  EXPECT_EQ(launcher.specs.size(), 1u);
  clock.advance(0.25);  // the connect's own step starts the fresh worker
  ASSERT_EQ(launcher.specs.size(), 2u);
  feed("READY|OK");
  EXPECT_EQ(commands(), std::vector<std::string>{"CONNECT|both|exp=0"});
}

}  // namespace

namespace {

TEST_F(TetherTest, TheDisconnectSheetIsMarkedUpWhileItIsOpen) {
  connectAndWatch();
  bool upDuringSheet = false;
  t->hooks().showSheetWithTitle = [&](const QString&, const QString&) {
    upDuringSheet = t->_disconnectAlertUp;
    feed("STATUS|Opening camera session...");  // worker lines are still handled meanwhile
  };
  t->handleUnexpectedDisconnect("Camera connection was lost.");
  clock.runReady();
  EXPECT_TRUE(upDuringSheet);
  EXPECT_FALSE(t->_disconnectAlertUp);
  EXPECT_EQ(t->_cameraConnectDetail, "Camera found…");
}

}  // namespace

namespace {

// The worker asked to quit has ended but its exit notice is still on its way
// when the connect's 0.75 s step starts the fresh worker: that notice no
// longer counts, so the restart it stood for must not block the cadence.
TEST_F(TetherTest, AFreshWorkerStartedBeforeTheOldExitIsHandledKeepsTheCadenceAlive) {
  t->startWorkerIfNeeded();
  feed("READY|OK");
  FakeChild& old = worker();
  t->connectCamera();
  ASSERT_TRUE(t->_restartingWorkerForConnect);
  old.running = false;  // ended; the exit notice has not reached us yet
  clock.advance(0.75);
  ASSERT_EQ(launcher.specs.size(), 2u);
  old.exit();  // stale now
  EXPECT_FALSE(t->_restartingWorkerForConnect);
  feed("READY|OK");
  EXPECT_EQ(commands(), std::vector<std::string>{"CONNECT|both|exp=0"});
  feed("ERROR|Camera not detected by the camera worker. LastErr=0x00000080");
  clock.advance(2.0);
  EXPECT_EQ(commands(), std::vector<std::string>{"CONNECT|both|exp=0"}) << "the cadence tried again";
}

// An operator disconnect inside the forced restart's 1.8 s wait is the last
// word: the restart's own connect does not override it.
TEST_F(TetherTest, DisconnectDuringAForcedRestartStaysDisconnected) {
  connectAndWatch();
  t->forceCameraReconnect();
  clock.advance(1.0);
  t->disconnectCamera();
  clock.advance(0.8);
  EXPECT_EQ(launcher.specs.size(), 1u) << "no worker is started after the disconnect";
  EXPECT_TRUE(t->_manualDisconnect);
  EXPECT_FALSE(t->_connectRequested);
  EXPECT_EQ(lastStatus(), "Camera disconnected.");
}

}  // namespace

namespace {

// A worker stuck answering a connect is dropped by the disconnect's 0.5 s
// step, so its answer never comes: the connect is no longer in flight (the
// camera card would otherwise read "Connecting…" for good).
TEST_F(TetherTest, DisconnectDroppingAWorkerMidConnectEndsTheConnectInFlight) {
  connectToReadyWorker();
  ASSERT_TRUE(t->_connectCommandInFlight);
  t->disconnectCamera();
  clock.advance(0.5);
  ASSERT_FALSE(t->_workerTask);
  EXPECT_FALSE(t->_connectCommandInFlight);
}

}  // namespace

namespace {

// The connect being answered when the operator disconnected may still report
// CONNECTED|; once the disconnect's step has dropped that worker no camera is
// connected, and the next Connect starts afresh.
TEST_F(TetherTest, AWorkerDroppedByTheDisconnectLeavesNoConnectedCamera) {
  connectToReadyWorker();
  t->disconnectCamera();
  feed("CONNECTED|OK");  // the answer to the connect, before the worker read DISCONNECT
  clock.advance(0.5);
  ASSERT_FALSE(t->_workerTask);
  EXPECT_FALSE(t->_cameraConnected);
  EXPECT_FALSE(t->_watching);
  t->connectCamera();
  EXPECT_EQ(launcher.specs.size(), 2u) << "a fresh worker is started";
}

}  // namespace
