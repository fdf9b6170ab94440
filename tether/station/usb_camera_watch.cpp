// Auto-detect and the USB camera watch: connect by itself, and reconnect the
// moment an unplugged camera returns.
#include <csignal>

#include "platform/mainloop/main_queue.h"
#include "platform/preferences/preferences.h"
#include "platform/usb/usb_watch.h"
#include "tether/connection/tether.h"
#include "tether/station/station.h"

// _detectTimer only records that the repeating tick is running. It keeps a second start from
// arming the tick again, and stopAutoDetectTimer resets it so that a later start works.
void OrvantaTetherStation::startAutoDetectTimer() {
  if (_detectTimer) return;
  _detectTimer = true;
  // Default mode: a tick never starts a connect under an open sheet or menu.
  _detectTick.startRepeating(kAutoDetectSeconds, [this] { autoDetectTick(); });
}

void OrvantaTetherStation::stopAutoDetectTimer() {
  _detectTick.stop();
  _detectTimer = false;
}

// Starts a connect only when nothing else is under way. A running worker alone is enough to skip
// the tick, even with no camera connected, so a worker staged for a returning camera is left to
// the USB events.
void OrvantaTetherStation::autoDetectTick() {
  OrvantaTether* t = _connection;
  if (!t || !_autoConnect) return;
  if (t->_cameraConnected || t->_pendingConnect || t->_connectRequested || t->_autoConnectSuppressed ||
      t->workerRunning())
    return;
  // Set before connectCamera, so the attempt is already marked as automatic when it begins.
  t->_autoInitiatedConnect = true;
  status(QStringLiteral("Looking for camera..."), "busy");
  t->connectCamera();
}

void OrvantaTetherStation::toggleAutoConnect() {
  _autoConnect = !_autoConnect;
  // Switching in either direction lifts the suppression. Otherwise auto-connect could be turned on
  // again and the tick would still return early.
  if (_connection) _connection->_autoConnectSuppressed = false;
  _hooks.setAutoConnectMenuChecked(_autoConnect);
  _prefs.setBool(QStringLiteral("OrvantaAutoConnectV2"), _autoConnect);
  status(_autoConnect ? QStringLiteral("Auto-connect ON: the camera connects on its own once a folder is set.")
                      : QStringLiteral("Auto-connect OFF: click Connect Camera to connect."),
         "neutral");
  _hooks.refreshCameraStatus();
}

// Safe to call repeatedly: once armed it returns at once, and after a failed attempt
// _usbWatchArmed is still false, so the next call tries again.
void OrvantaTetherStation::startUsbCameraWatch() {
  if (_usbWatchArmed) return;
  if (!_usbWatch) _usbWatch = _hooks.makeUsbWatch();
  std::vector<std::string> failures;
  std::weak_ptr<int> alive = _alive;
  const bool armed =
      _usbWatch && _usbWatch->arm(guarded([this] { usbCameraAppeared(); }), guarded([this] { usbCameraVanished(); }),
                                  &failures);
  if (!armed) {
    // Dropping the watch makes the next attempt build a new one, and makes usbCameraVanished skip
    // its recount.
    _usbWatch.reset();
    log(QStringLiteral("[Orvanta] USB watch: IONotificationPortCreate failed; reconnect stays poll-driven."));
    for (const std::string& f : failures) log(QStringLiteral("[Orvanta] USB watch: %1").arg(QString::fromStdString(f)));
    return;
  }
  // Arming can succeed with some sources missing. Those are logged and the watch stays in use.
  for (const std::string& f : failures)
    log(QStringLiteral("[Orvanta] USB watch: one source is not listening (%1)").arg(QString::fromStdString(f)));
  // Sets the starting state from what is plugged in now. A negative count is taken as 0, so -1
  // means no camera present.
  const int n = std::max(0, _usbWatch->canonDevicesNow());
  _canonUsbPresent = n > 0;
  if (n > 0) _usbSawCameraOnce = true;
  _usbWatchArmed = true;
  log(QString::asprintf("[Orvanta] USB camera watch armed (Canon devices now: %d).", n));
  _hooks.refreshCameraStatus();
}

// Needs a connection, since the pointer is used unchecked. When a connect has already been
// requested, its _autoInitiatedConnect value is kept, so an earlier request is not relabelled as
// automatic.
void OrvantaTetherStation::markConnectionWanted() {
  OrvantaTether* t = _connection;
  t->_autoReconnectScheduled = false;
  if (!t->_connectRequested) {
    t->_autoInitiatedConnect = true;
    t->_manualDisconnect = false;
    t->_connectRequested = true;
  }
}

// Only decides and changes nothing; usbCameraAppeared acts on the answer. For example, a running
// worker that already had a session gives "restart" if a connect was requested and "none" if not,
// while no worker with auto-connect on and no request gives "cold".
QString OrvantaTetherStation::cameraAppearedPlanWithWorkerRunning(bool workerRunning) const {
  const OrvantaTether* t = _connection;
  if (!t) return QStringLiteral("none");
  const bool wanted = t->_connectRequested || (_autoConnect && !t->_autoConnectSuppressed);
  if (t->_cameraConnected || t->_manualDisconnect) return QStringLiteral("none");
  // A staged worker is one that runs, has had no session, has no CONNECT under way and is not
  // being retired. It is tested before "restart", so a waiting request uses it rather than paying
  // for a new process.
  if (workerRunning && !t->_workerHadSession && !t->_connectCommandInFlight && !t->_restartingWorkerForConnect &&
      wanted)
    return t->_workerReady ? QStringLiteral("direct") : QStringLiteral("queue-for-ready");
  if (t->_connectRequested) return QStringLiteral("restart");
  if (_autoConnect && !t->_autoConnectSuppressed && !workerRunning && !t->_pendingConnect)
    return QStringLiteral("cold");
  return QStringLiteral("none");
}

void OrvantaTetherStation::usbCameraAppeared() {
  OrvantaTether* t = _connection;
  // Presence is recorded before the connection is checked, so the camera status is right even when
  // there is no connection object yet.
  _canonUsbPresent = true;
  _usbSawCameraOnce = true;
  if (t) t->_cameraNotDetected = false;
  _hooks.refreshCameraStatus();
  if (!t) return;
  t->clearSystemCameraClaim();
  if (t->_disconnectAlertUp) {
    // The flag is cleared before the modal is stopped, so code that runs as the alert closes
    // already sees it as down.
    t->_disconnectAlertUp = false;
    t->hooks().stopModal(-1000);
  }
  const QString plan = cameraAppearedPlanWithWorkerRunning(t->workerRunning());
  if (plan == QLatin1String("direct")) {
    // CONNECT goes out right below, so nothing may stay pending. The queued case sets the same
    // flag to true instead, because its CONNECT has to wait for READY.
    t->_pendingConnect = false;
    markConnectionWanted();
    log(QStringLiteral("[Orvanta][SWAP] camera appeared — staged worker ready, CONNECT direct"));
    status(QStringLiteral("Camera detected — connecting..."), "busy");
    t->sendConnectCommand();
  } else if (plan == QLatin1String("queue-for-ready")) {
    t->_pendingConnect = true;
    markConnectionWanted();
    log(QStringLiteral("[Orvanta][SWAP] camera appeared — staged worker still starting, CONNECT queued for its READY"));
    status(QStringLiteral("Camera detected — connecting..."), "busy");
  } else if (plan == QLatin1String("restart")) {
    log(QStringLiteral("[Orvanta][SWAP] camera appeared — no staged worker, restart path"));
    status(QStringLiteral("Reconnecting…"), "busy");
    reconnectNowFromUsbEvent();
  } else if (plan == QLatin1String("cold")) {
    t->_autoInitiatedConnect = true;
    status(QStringLiteral("Camera detected — connecting..."), "busy");
    t->connectCamera();
  }
  _hooks.updateControls();
}

void OrvantaTetherStation::usbCameraVanished() {
  // One device leaving does not prove that none is left, so the devices are counted again before
  // the camera is treated as gone.
  if (_usbWatch && _usbWatch->canonDevicesNow() > 0) {
    // Another Canon device, or the same one enumerated again, is there.
    _canonUsbPresent = true;
    _hooks.refreshCameraStatus();
    return;
  }
  _canonUsbPresent = false;
  _hooks.refreshCameraStatus();
  OrvantaTether* t = _connection;
  if (t && t->_cameraConnected && !t->_manualDisconnect) {
    log(QStringLiteral("[Orvanta][SWAP] camera vanished — staging fresh worker"));
    t->handleUnexpectedDisconnect(QStringLiteral("Camera unplugged. Waiting for it to return..."));
  }
}

// Replaces a worker that has been used with a fresh one, so that a returning camera can be
// connected without waiting for a process to start.
void OrvantaTetherStation::stageFreshWorkerForCameraReturn() {
  OrvantaTether* t = _connection;
  if (!t) return;
  if (t->_connectCommandInFlight || t->_manualDisconnect || t->_restartingWorkerForConnect) {
    log(QString::asprintf("[Orvanta][SWAP] staging SKIPPED: manual=%d inFlight=%d restarting=%d",
                          int(t->_manualDisconnect), int(t->_connectCommandInFlight),
                          int(t->_restartingWorkerForConnect)));
    return;
  }
  t->_preloadAfterReady = true;
  if (!t->workerRunning()) {
    t->startWorkerIfNeeded();
    return;
  }
  // Set before the worker is told to quit. From here on a returning camera is not planned as
  // "direct" to the process that is going away.
  t->_restartingWorkerForConnect = true;
  // This copy keeps the old process object alive for the delayed check, which must look at that
  // process even if _workerTask holds a newer one by then.
  std::shared_ptr<orvanta::ChildProcess> task = t->_workerTask;
  log(QString::asprintf("[Orvanta][SWAP] staging: retiring worker pid=%d", task->pid()));
  t->sendWorkerLine(QStringLiteral("QUIT"));
  task->terminate();
  orvanta::mainAfter(0.8, guarded([this, task] {
    const bool running = task->isRunning();
    log(QString::asprintf("[Orvanta][SWAP] staging: SIGKILL check pid=%d stillRunning=%d", task->pid(), int(running)));
    if (running && task->pid() > 0) task->kill();
  }));
}

// Carries out the "restart" plan. The guards are tested again here, so a connect that is already
// pending or in flight is not started twice.
void OrvantaTetherStation::reconnectNowFromUsbEvent() {
  OrvantaTether* t = _connection;
  if (!t || !t->_connectRequested || t->_manualDisconnect || t->_cameraConnected || t->_pendingConnect ||
      t->_connectCommandInFlight)
    return;
  if (t->_restartingWorkerForConnect) {
    // The camera came back while the used worker is still being retired: the
    // fresh worker its exit starts connects at its READY, not at the next
    // cadence step.
    t->_pendingConnect = true;
    return;
  }
  t->_autoReconnectScheduled = false;
  t->_pendingConnect = true;
  // A running worker gets three chances to end: QUIT now, terminate after 0.7 seconds, kill after
  // 1.5. _pendingConnect stays set meanwhile, so the request outlives the old process.
  if (t->workerRunning()) {
    t->_restartingWorkerForConnect = true;
    t->sendWorkerLine(QStringLiteral("PUMP_IDLE"));
    t->sendWorkerLine(QStringLiteral("DISCONNECT"));
    t->sendWorkerLine(QStringLiteral("QUIT"));
    std::shared_ptr<orvanta::ChildProcess> task = t->_workerTask;
    orvanta::mainAfter(0.7, [task] {
      if (task->isRunning()) task->terminate();
    });
    orvanta::mainAfter(1.5, guarded([this, task] {
      if (!task->isRunning()) return;
      log(QString::asprintf("[Orvanta][SWAP] restart: SIGKILL pid=%d (ignored QUIT and SIGTERM)", task->pid()));
      task->kill();
    }));
    return;
  }
  // With no process running, the old task and its ready flag are dropped first, so the test below
  // reflects the new start and not the previous worker.
  t->_workerTask.reset();
  t->_workerReady = false;
  t->startWorkerIfNeeded();
  // If the worker is ready as soon as the start returns, CONNECT is sent here. Otherwise
  // _pendingConnect stays set.
  if (t->_workerReady) {
    t->_pendingConnect = false;
    t->sendConnectCommand();
  }
}
