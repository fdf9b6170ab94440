/*
 * Checks how the station reacts when a camera comes or goes on USB, mostly through the commands
 * that reach fake worker processes. A plug or unplug makes the station choose a plan; the
 * connection then starts, retires or commands a FakeChild, whose output and exit the test supplies
 * with feed and exit. Station timeouts run on the manual clock and fire only when a test advances
 * it. The last two tests use no station: one folds a list of changes, the other watches a real
 * folder through the Qt event loop.
 */
#include <csignal>

#include "station_fixture.h"

namespace {

// One row of the plan table: set puts flags on a new connection and station, and workerRunning is
// passed in as an argument, so no worker has to be started for it.
struct PlanCase {
  const char* name;
  bool workerRunning;
  std::function<void(OrvantaTether&, OrvantaTetherStation&)> set;
  const char* plan;
};

}  // namespace

TEST_F(StationTest, ArrivalPlanTable) {
  // Turns auto-connect off as well, so that these rows show the request alone is enough to want a
  // connection.
  auto requested = [](OrvantaTether& t, OrvantaTetherStation& s) {
    t._connectRequested = true;
    s._autoConnect = false;
  };
  // Each row changes just the flags its plan depends on. For instance, a running worker that is
  // ready gives "direct", the same worker without the ready flag gives "queue-for-ready", and one
  // that already had a session gives "restart", or "none" when only auto-connect wants the camera.
  const std::vector<PlanCase> cases = {
      {"connected", true, [](OrvantaTether& t, OrvantaTetherStation&) { t._cameraConnected = true; }, "none"},
      {"operator disconnected", false, [](OrvantaTether& t, OrvantaTetherStation&) { t._manualDisconnect = true; }, "none"},
      {"staged and ready", true, [&](OrvantaTether& t, OrvantaTetherStation& s) { requested(t, s); t._workerReady = true; }, "direct"},
      {"staged, still starting", true, requested, "queue-for-ready"},
      {"staged, wanted by auto-connect", true, [](OrvantaTether& t, OrvantaTetherStation&) { t._workerReady = true; }, "direct"},
      {"worker had a session", true, [&](OrvantaTether& t, OrvantaTetherStation& s) { requested(t, s); t._workerHadSession = true; }, "restart"},
      {"connect in flight", true, [&](OrvantaTether& t, OrvantaTetherStation& s) { requested(t, s); t._connectCommandInFlight = true; }, "restart"},
      {"restart under way", true, [&](OrvantaTether& t, OrvantaTetherStation& s) { requested(t, s); t._restartingWorkerForConnect = true; }, "restart"},
      {"no worker, requested", false, requested, "restart"},
      {"no worker, auto-connect", false, [](OrvantaTether&, OrvantaTetherStation&) {}, "cold"},
      {"no worker, connect pending", false, [](OrvantaTether& t, OrvantaTetherStation&) { t._pendingConnect = true; }, "none"},
      {"auto-connect suppressed", false, [](OrvantaTether& t, OrvantaTetherStation&) { t._autoConnectSuppressed = true; }, "none"},
      {"auto-connect off", false, [](OrvantaTether&, OrvantaTetherStation& s) { s._autoConnect = false; }, "none"},
      {"used worker, auto-connect only", true, [](OrvantaTether& t, OrvantaTetherStation&) { t._workerHadSession = true; }, "none"},
  };
  for (const auto& c : cases) {
    // Both objects are built anew for each row, so flags set by one case cannot leak into the
    // next.
    make();
    makeStation();
    c.set(*t, *station);
    EXPECT_EQ(station->cameraAppearedPlanWithWorkerRunning(c.workerRunning), QString::fromLatin1(c.plan)) << c.name;
  }
}

TEST_F(StationTest, ArmingCountsTheCanonDevicesAlreadyPlugged) {
  // Must be set before the watch starts, because the fake source receives its count when the watch
  // is built.
  devicesAtStart = 1;
  station->startUsbCameraWatch();
  EXPECT_TRUE(logged("[Orvanta] USB camera watch armed (Canon devices now: 1)."));
  EXPECT_TRUE(station->_usbWatchArmed);
  EXPECT_TRUE(station->_canonUsbPresent);
  // A camera plugged in before arming counts as seen, although no arrival was reported for it.
  EXPECT_TRUE(station->_usbSawCameraOnce);
  station->startUsbCameraWatch();  // once per run
  EXPECT_EQ(logs.filter("USB camera watch armed").size(), 1);
}

TEST_F(StationTest, ArmingWithOneSourceDownOrNoneAtAll) {
  // One source that arms is enough for the watch to count as armed.
  secondSourceRefuses = true;
  station->startUsbCameraWatch();
  EXPECT_TRUE(station->_usbWatchArmed);
  EXPECT_TRUE(logged("[Orvanta] USB camera watch armed (Canon devices now: 0)."));
  EXPECT_FALSE(station->_usbSawCameraOnce);

  // Needs a new station, since the one above has already armed its watch and does so once per run.
  noUsbWatch = true;
  logs.clear();
  make();
  makeStation();
  station->startUsbCameraWatch();
  EXPECT_FALSE(station->_usbWatchArmed);
  EXPECT_TRUE(logged("[Orvanta] USB watch: IONotificationPortCreate failed; reconnect stays poll-driven."));
}

TEST_F(StationTest, UnplugStagesAFreshWorkerAndTheReplugConnectsItAtOnce) {
  devicesAtStart = 1;
  station->startUsbCameraWatch();
  connectAndWatch();
  // The first worker is kept by reference because a second one takes over later in the test.
  FakeChild& first = worker();

  // The count drops from 1 to 0, so no Canon device is left and the station stages a worker for
  // the return.
  usbA->unplug();
  EXPECT_FALSE(station->_canonUsbPresent);
  EXPECT_TRUE(logged("[Orvanta][SWAP] camera vanished — staging fresh worker"));
  EXPECT_EQ(lastStatus(), "Waiting for the camera to return (power/USB)...");
  EXPECT_FALSE(t->_cameraConnected);
  // The used worker is retired; its exit starts the staged one.
  EXPECT_EQ(first.takeCommands(), (std::vector<std::string>{"QUIT"}));
  EXPECT_EQ(first.terms, 1);
  first.exit();
  ASSERT_EQ(launcher.children.size(), 2u);
  // With no camera back yet, the staged worker is told to preload and gets no CONNECT.
  feed("READY|OK");
  EXPECT_EQ(commands(), (std::vector<std::string>{"PRELOAD"}));

  clock.advance(3);  // well within the 10 s cadence wait
  // Set by hand, as no sheet is really open; the arrival must then stop the modal loop exactly
  // once.
  t->_disconnectAlertUp = true;
  usbA->plug();
  EXPECT_TRUE(logged("[Orvanta][SWAP] camera appeared — staged worker ready, CONNECT direct"));
  EXPECT_EQ(modalStops, std::vector<int>{-1000});  // the "Camera Disconnected" sheet closes
  const auto sent = commands();
  ASSERT_FALSE(sent.empty());
  // rfind with position 0 is a prefix test, so the arguments after the bar are left unchecked.
  EXPECT_EQ(sent.back().rfind("CONNECT|", 0), 0u);
  EXPECT_TRUE(station->_canonUsbPresent);
}

TEST_F(StationTest, ReplugBeforeTheStagedWorkerIsReadyQueuesTheConnect) {
  devicesAtStart = 1;
  station->startUsbCameraWatch();
  connectAndWatch();
  usbA->unplug();
  // The exit comes before the replug, so the successor has been started but has not reported
  // READY.
  worker().exit();
  usbA->plug();
  EXPECT_TRUE(logged("[Orvanta][SWAP] camera appeared — staged worker still starting, CONNECT queued for its READY"));
  EXPECT_TRUE(t->_pendingConnect);
  EXPECT_TRUE(commands().empty());
  feed("READY|OK");
  const auto sent = commands();
  // A single command shows that the queued CONNECT takes the place of the preload.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].rfind("CONNECT|", 0), 0u);
}

// The camera returns before the used worker has finished retiring: the fresh
// worker its exit starts connects at its READY instead of preloading.
TEST_F(StationTest, ReplugWhileTheUsedWorkerIsStillRetiringConnectsItsSuccessor) {
  devicesAtStart = 1;
  station->startUsbCameraWatch();
  connectAndWatch();
  FakeChild& first = worker();
  usbA->unplug();
  EXPECT_EQ(first.takeCommands(), (std::vector<std::string>{"QUIT"}));
  // QUIT has been sent but the worker has not exited, so the restart flag is still up. That makes
  // the replug take the restart plan, as in the "restart under way" row of the table.
  ASSERT_TRUE(t->_restartingWorkerForConnect);
  usbA->plug();
  EXPECT_TRUE(logged("[Orvanta][SWAP] camera appeared — no staged worker, restart path"));
  EXPECT_TRUE(t->_pendingConnect);
  EXPECT_TRUE(first.takeCommands().empty()) << "the retiring worker is told nothing more";
  first.exit();
  // Two in total: the replug must not start a worker besides the one that follows the exit.
  ASSERT_EQ(launcher.children.size(), 2u);
  feed("READY|OK");
  const auto sent = commands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].rfind("CONNECT|", 0), 0u);
}

TEST_F(StationTest, StagingKillsAWorkerThatIgnoresQuitAfterAFraction) {
  connectAndWatch();
  FakeChild& w = worker();
  // Cleared by hand, because staging is called directly here and no USB event has marked the
  // camera as gone.
  t->_cameraConnected = false;
  station->stageFreshWorkerForCameraReturn();
  EXPECT_TRUE(logged(QString::asprintf("[Orvanta][SWAP] staging: retiring worker pid=%d", w.pid())));
  // The two steps add up to 0.81 s, which pins the kill between 0.79 s and 0.81 s after staging.
  clock.advance(0.79);
  EXPECT_EQ(w.kills, 0);
  clock.advance(0.02);
  EXPECT_EQ(w.kills, 1);
  EXPECT_TRUE(logged(QString::asprintf("[Orvanta][SWAP] staging: SIGKILL check pid=%d stillRunning=1", w.pid())));

  // Without a worker, staging starts one that preloads.
  make();
  makeStation();
  station->stageFreshWorkerForCameraReturn();
  // The launcher keeps its children across make(), so the worker killed above is the first and
  // this one the second.
  ASSERT_EQ(launcher.children.size(), 2u);
  feed("READY|OK");
  EXPECT_EQ(commands(), (std::vector<std::string>{"PRELOAD"}));

  // After a manual disconnect no return is awaited, so staging only logs the flags that held it
  // back.
  t->_manualDisconnect = true;
  station->stageFreshWorkerForCameraReturn();
  EXPECT_TRUE(logged("[Orvanta][SWAP] staging SKIPPED: manual=1 inFlight=0 restarting=0"));
}

TEST_F(StationTest, ArrivalAfterTheWorkerLostTheCameraRestartsIt) {
  devicesAtStart = 1;
  station->startUsbCameraWatch();
  connectAndWatch();
  FakeChild& w = worker();
  // The camera dropped its session but stays on USB: no staging, the cadence waits.
  feed("DISCONNECTED|");
  // The worker has already had a session, so it cannot take a direct CONNECT and has to be
  // replaced.
  EXPECT_EQ(station->cameraAppearedPlanWithWorkerRunning(true), "restart");
  // There was no unplug before this, so the camera already counts as present; the arrival must be
  // acted on all the same.
  usbA->plug();  // re-enumerated
  EXPECT_TRUE(logged("[Orvanta][SWAP] camera appeared — no staged worker, restart path"));
  // This path also tells the worker to disconnect, whereas staging sends QUIT alone.
  EXPECT_EQ(w.takeCommands(), (std::vector<std::string>{"PUMP_IDLE", "DISCONNECT", "QUIT"}));
  EXPECT_TRUE(t->_restartingWorkerForConnect);
  // SIGTERM has gone out by 0.7 s, and the next step brings the total to 1.5 s, by which time
  // SIGKILL has followed.
  clock.advance(0.7);
  EXPECT_EQ(w.terms, 1);
  clock.advance(0.8);
  EXPECT_EQ(w.kills, 1);
  EXPECT_TRUE(logged(QString::asprintf("[Orvanta][SWAP] restart: SIGKILL pid=%d (ignored QUIT and SIGTERM)", w.pid())));
  w.exit();
  feed("READY|OK");
  const auto sent = commands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].rfind("CONNECT|", 0), 0u);
}

TEST_F(StationTest, ColdArrivalConnectsAsAnAutomaticAttempt) {
  station->startUsbCameraWatch();
  usbA->plug();
  EXPECT_TRUE(t->_autoInitiatedConnect);
  EXPECT_TRUE(t->_connectRequested);
  ASSERT_EQ(launcher.children.size(), 1u);
  // Searches all recorded statuses, because a later one may have replaced this text.
  EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(),
                          [](const Shown& s) { return s.text == "Camera detected — connecting..." && s.kind == "busy"; }));
}

TEST_F(StationTest, ArrivalsOnlyMovePresenceWhenNoConnectionIsWanted) {
  station->startUsbCameraWatch();
  t->disconnectCamera();
  clock.advance(1);
  // Taken just before the plug, so that refreshes caused by the disconnect do not count.
  const int before = cardRefreshes;
  usbA->plug();
  EXPECT_TRUE(station->_canonUsbPresent);
  EXPECT_GT(cardRefreshes, before);
  EXPECT_TRUE(launcher.children.empty());

  make();
  makeStation();
  station->startUsbCameraWatch();
  // With auto-connect off and nothing requested, neither the arrival nor the detect timer may
  // start a worker.
  station->_autoConnect = false;
  usbA->plug();
  station->startAutoDetectTimer();
  clock.advance(10);
  EXPECT_TRUE(launcher.children.empty());
}

TEST_F(StationTest, RemovalWhileAnotherCanonDeviceStaysChangesNothing) {
  devicesAtStart = 2;
  station->startUsbCameraWatch();
  connectAndWatch();
  // The count goes from 2 to 1. Presence ends only at zero, so the connected worker must be left
  // alone.
  usbA->unplug();
  EXPECT_TRUE(station->_canonUsbPresent);
  EXPECT_TRUE(t->_cameraConnected);
  EXPECT_TRUE(commands().empty());
}

TEST_F(StationTest, AutoDetectTickConnectsWhenNothingGoesOnButNeverUnderASheet) {
  station->startAutoDetectTimer();
  // The modal loop probe reads this flag, so the detect ticks find a sheet open and must not
  // connect.
  modalUp = true;
  clock.advance(6);
  EXPECT_TRUE(launcher.children.empty());
  modalUp = false;
  // The timer kept running under the sheet, so one more short wait is enough for a tick to
  // connect.
  clock.advance(2.5);
  ASSERT_EQ(launcher.children.size(), 1u);
  EXPECT_TRUE(t->_autoInitiatedConnect);
  EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(),
                          [](const Shown& s) { return s.text == "Looking for camera..." && s.kind == "busy"; }));
  // The failed connect keeps the request: from here the cadence retries, not the tick.
  clock.advance(10);
  EXPECT_EQ(launcher.children.size(), 1u);
  station->stopAutoDetectTimer();
  EXPECT_FALSE(station->_detectTimer);
}

TEST_F(StationTest, ToggleAutoConnectStoresItAndSaysSo) {
  // Set first to show that the toggle lifts the suppression even when it switches auto-connect
  // off.
  t->_autoConnectSuppressed = true;
  station->toggleAutoConnect();
  EXPECT_FALSE(station->_autoConnect);
  EXPECT_FALSE(t->_autoConnectSuppressed);
  EXPECT_FALSE(menuChecked);
  EXPECT_FALSE(prefs->boolForKey("OrvantaAutoConnectV2"));
  EXPECT_EQ(lastStatus(), "Auto-connect OFF: click Connect Camera to connect.");
  station->toggleAutoConnect();
  EXPECT_TRUE(prefs->boolForKey("OrvantaAutoConnectV2"));
  EXPECT_EQ(lastStatus(), "Auto-connect ON: the camera connects on its own once a folder is set.");

  // The restore reads it back; absent means on.
  prefs->setBool("OrvantaAutoConnectV2", false);
  station->restoreSavedState();
  EXPECT_FALSE(station->_autoConnect);
  // The restore above left the setting off, so the value read next can come only from the default
  // for a missing key.
  prefs->removeObjectForKey("OrvantaAutoConnectV2");
  station->restoreSavedState();
  EXPECT_TRUE(station->_autoConnect);
}

TEST(UsbChanges, RunsOfOneKindFoldIntoOneBatch) {
  using orvanta::usb::UsbChange;
  // Only neighbours of the same kind fold together, and order is kept. Three arrivals and two
  // departures become Arrived, Left, Arrived and are not netted against each other.
  EXPECT_EQ(orvanta::usb::foldUsbChanges({UsbChange::Arrived, UsbChange::Arrived, UsbChange::Left, UsbChange::Left,
                                          UsbChange::Arrived}),
            (orvanta::usb::UsbChanges{UsbChange::Arrived, UsbChange::Left, UsbChange::Arrived}));
  EXPECT_TRUE(orvanta::usb::foldUsbChanges({}).empty());
}

#include <QCoreApplication>
#include <QElapsedTimer>

// The simulated camera's plug: its control folder's "usb" file, made after
// the watch was armed (the folder too), removed and written again.
TEST(SimulatedCameraUsb, TheUsbFileIsThePlug) {
  // Only the parent folder exists at this point, so arming has to cope with a control folder that
  // is made later.
  const QString dir = QString::fromStdString(orvanta::test::makeTempDir("simusb")) + "/orvanta-simcam";
  orvanta::usb::SimulatedCameraUsbSource source(dir.toStdString());
  std::vector<orvanta::usb::UsbChange> seen;
  // Changes are appended, since they may come in one call or spread over several.
  ASSERT_TRUE(source.arm([&](const orvanta::usb::UsbChanges& c) { seen.insert(seen.end(), c.begin(), c.end()); },
                         nullptr));
  EXPECT_EQ(source.canonDevicesNow(), 0);
  // The number is the total seen since arming, not the new ones. Running out of time fails nothing
  // here; the comparison that follows shows the shortfall.
  auto waitFor = [&](std::size_t n) {
    QElapsedTimer clock;
    clock.start();
    while (seen.size() < n && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  };
  QDir().mkpath(dir);
  // Gives the source a chance to notice the new folder before a file appears in it.
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  auto writeUsb = [&] {
    // Written under another name and then renamed, so "usb" appears with its content complete.
    // QFile::rename does not overwrite, so the old "usb" must be gone before this is called again.
    QFile f(dir + "/.usb.tmp");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("04a9:32b4 Canon EOS R6 serial=1\n");
    f.close();
    ASSERT_TRUE(QFile::rename(dir + "/.usb.tmp", dir + "/usb"));
  };
  writeUsb();
  waitFor(1);
  ASSERT_EQ(seen, (std::vector<orvanta::usb::UsbChange>{orvanta::usb::UsbChange::Arrived}));
  EXPECT_EQ(source.canonDevicesNow(), 1);
  QFile::remove(dir + "/usb");
  // The removal has to be noticed before the file is written again, or the two could pass as no
  // change.
  waitFor(2);
  writeUsb();
  waitFor(3);
  EXPECT_EQ(seen, (std::vector<orvanta::usb::UsbChange>{orvanta::usb::UsbChange::Arrived, orvanta::usb::UsbChange::Left,
                                                       orvanta::usb::UsbChange::Arrived}));
}
