// Connect, disconnect, forced restart, watching and the reconnect cadence.
#include "platform/mainloop/main_queue.h"
#include "tether/connection/tether.h"

#include <QDir>

// Clears _autoInitiatedConnect here because connectCamera() leaves that flag as its caller set it.
void OrvantaTether::connectCameraManual() {
  _autoInitiatedConnect = false;
  _autoConnectSuppressed = false;
  connectCamera();
}

// Takes one of two routes. With no worker running it starts one here; with one running it tells
// that worker to quit and lets workerEnded() start the successor. On both routes _pendingConnect
// records that a CONNECT is still owed, since a freshly launched worker is not ready yet.
void OrvantaTether::connectCamera() {
  if (_cameraConnected) {
    log(QStringLiteral("[Orvanta][SWAP] connect requested while connected — nothing to do"));
    return;
  }
  // The flag alone is not enough: a worker that died before answering leaves it set until its exit
  // is handled, and a CONNECT sent to it will get no answer.
  if (_connectCommandInFlight && workerRunning()) {
    log(QStringLiteral("[Orvanta][SWAP] connect requested while a CONNECT is being answered — letting it finish"));
    return;
  }
  _cameraConnectDetail = QString();
  _cameraError = QString();
  _manualDisconnect = false;
  _connectRequested = true;
  _autoConnectSuppressed = false;
  _disconnectWarningShown = false;
  _cardWarningShownThisConnect = false;
  _storageWriteWarningShown = false;
  _notWatchingCaptureWarningShown = false;
  _lowLaptopStorageWarningShown = false;
  _pendingConnect = true;
  status(QStringLiteral("Connecting camera..."), "busy");
  _hooks.updateControls();

  if (workerRunning()) {
    // Every connect starts from a fresh worker; its exit starts the next one.
    _restartingWorkerForConnect = true;
    sendWorkerLine(QStringLiteral("QUIT"));
    _workerTask->terminate();
    // Not after the operator disconnected or a forced restart took over.
    orvanta::mainAfter(0.75, guarded([this] {
      // Covers a worker that has ended but whose exit notice has not been handled. If the exit
      // already started a successor, or the old worker still runs, startWorkerIfNeeded() returns
      // at once, so no second worker appears.
      if (_connectRequested && !_manualDisconnect) startWorkerIfNeeded();
    }));
    return;
  }
  startWorkerIfNeeded();
  if (_workerReady) {
    _pendingConnect = false;
    sendConnectCommand();
  }
}

// Sets the flags before touching the worker, because timers already queued by a connect or the
// cadence are not cancelled; they check _manualDisconnect when they fire and give up.
void OrvantaTether::disconnectCamera() {
  _autoConnectSuppressed = true;
  _connectRequested = false;
  _autoReconnectScheduled = false;
  _cameraConnected = false;
  _watching = false;
  _cardWarningShownThisConnect = true;
  _manualDisconnect = true;
  // A connect still waiting for a fresh worker must not go out after this.
  _pendingConnect = false;
  _restartingWorkerForConnect = false;

  sendWorkerLine(QStringLiteral("PUMP_IDLE"));
  sendWorkerLine(QStringLiteral("DISCONNECT"));
  sendWorkerLine(QStringLiteral("QUIT"));

  auto dropWorker = [this] {
    // This worker's exit is never handled now, so no restart can wait on it
    // and no connect sent to it will be answered.
    _restartingWorkerForConnect = false;
    _connectCommandInFlight = false;
    // Must come before the reset: it needs _workerTask to file the worker under its generation, so
    // that the last photo reports are still read.
    invalidateWorkerCallbacks();
    _workerTask.reset();
    _workerReady = false;
    // An answer that raced the disconnect cannot outlive its worker.
    _cameraConnected = false;
    _watching = false;
    _hooks.updateControls();
  };
  if (workerRunning()) {
    // The delayed step belongs to this worker only: a Connect pressed in the
    // meantime has a successor running that must be left alone.
    std::shared_ptr<orvanta::ChildProcess> task = _workerTask;
    // The worker has half a second to act on QUIT before it gets SIGTERM. If it ends sooner,
    // workerEnded() has already cleared _workerTask, the pointers differ and dropWorker() is
    // skipped.
    orvanta::mainAfter(0.5, guarded([this, task, dropWorker] {
      if (task->isRunning()) task->terminate();
      if (_workerTask == task) dropWorker();
    }));
  } else {
    dropWorker();
  }
  status(QStringLiteral("Camera disconnected."), "neutral");
  _hooks.updateControls();
}

// Replaces the session in timed steps: QUIT and SIGTERM now, SIGKILL after 0.8 s, a sweep for
// stray workers at 1.0 s and a new connect at 1.8 s. Keep that order when changing a delay, or the
// connect may start while the old worker is still alive.
void OrvantaTether::forceCameraReconnect() {
  _hooks.disarmOpenWatchdog();
  _hooks.resetOpenWatchSamples();
  _connectCommandInFlight = false;
  if (_iccProbe) {
    _iccProbe->finish();
    _iccProbe.reset();
  }
  _cameraError = QString();
  _autoConnectSuppressed = false;
  _autoInitiatedConnect = false;
  _manualDisconnect = false;
  // Makes an earlier delayed connect or cadence step give up when it fires; connectCamera() sets
  // the flag again at the end of the restart.
  _connectRequested = false;
  _autoReconnectScheduled = false;
  _cameraConnected = false;
  _watching = false;
  _cameraNotDetected = false;
  _cameraConnectDetail = QStringLiteral("Restarting session…");
  status(QStringLiteral("Forcing camera session restart…"), "busy");
  _hooks.refreshCameraStatus();

  std::shared_ptr<orvanta::ChildProcess> task;
  if (workerRunning()) {
    task = _workerTask;
    sendWorkerLine(QStringLiteral("QUIT"));
    task->terminate();
  }
  invalidateWorkerCallbacks();
  _workerTask.reset();
  _workerReady = false;
  _restartingWorkerForConnect = false;  // that worker's exit is never handled now
  _hooks.updateControls();

  // This kill is not guarded: it uses only the process it holds, so it still happens if the tether
  // is gone by then.
  if (task)
    orvanta::mainAfter(0.8, [task] {
      if (task->isRunning()) task->kill();
    });
  orvanta::mainAfter(1.0, guarded([this] { killStrayWorkers(); }));
  // An operator disconnect in the meantime has the last word.
  orvanta::mainAfter(1.8, guarded([this] {
    if (!_manualDisconnect) connectCamera();
  }));
}

// Can be called repeatedly: commands go to the worker only when watching starts or stops. Watching
// needs a connected camera, a target folder in state 0 or 1 and at least one row; losing one of
// these sets the pump idle.
void OrvantaTether::updateAutoWatch() {
  const QString target = _hooks.targetDir();
  const bool hasTarget = !target.isEmpty();
  const int state = hasTarget ? _hooks.targetFolderState() : 0;
  // State 0 asks for a folder check but does not hold watching back, as the state read above is
  // used below and 0 passes there just as 1 does.
  if (hasTarget && state == 0) _hooks.verifyFolderWritability();

  if (_cameraConnected && (state == 0 || state == 1) && hasTarget && _hooks.rowCount() > 0) {
    if (!_watching) {
      _hooks.selectSavedOrFirstCSVRow();
      _watching = true;
      _missingRowCaptureWarningShown = false;
      _notWatchingCaptureWarningShown = false;
      _workerDownloadRoots.insert(QDir::cleanPath(target));
      // Goes out before PUMP_ACTIVE because a worker launched without a target was given the unset
      // folder, and must be moved to the chosen one before pumping starts.
      sendWorkerLine(QStringLiteral("SET_DOWNLOAD_DIR|") + orvanta_proto_escape(target));
      sendWorkerLine(QStringLiteral("PUMP_ACTIVE"));
    }
  } else if (_watching) {
    _watching = false;
    sendWorkerLine(QStringLiteral("PUMP_IDLE"));
  }
  _hooks.updateControls();
  _hooks.refreshReadyStatusIfIdle();
}

void OrvantaTether::saveModeChanged() {
  // A mode that cannot be sent now is not lost: the worker's launch arguments and the CONNECT line
  // both read the selected mode afresh.
  if (!saveModeChangeReachesTheCameraNow()) {
    _hooks.updateControls();
    return;
  }
  const QString mode = _hooks.selectedSaveModeLower();
  sendWorkerLine(QStringLiteral("SET_SAVE_DEST|") + mode);
  status(QStringLiteral("Save mode changed to %1.").arg(mode.toUpper()), "good");
  _hooks.updateControls();
}

void OrvantaTether::handleUnexpectedDisconnect(const QString& text) {
  _cameraConnected = false;
  _watching = false;
  // One that is still open says it already: a second would stack on it.
  if (!_disconnectWarningShown && !_disconnectAlertUp) {
    // Set before posting, so a second disconnect that comes in before the sheet opens does not
    // queue another. connectCamera() clears this flag, which is why _disconnectAlertUp separately
    // covers a sheet still open from an earlier connect.
    _disconnectWarningShown = true;
    std::weak_ptr<int> alive = _alive;
    orvanta::mainExecutor().post(guarded([this, alive] {
      _disconnectAlertUp = true;
      auto sheet = _hooks.showSheetWithTitle;  // the sheet is modal: we may be gone when it closes
      sheet(QStringLiteral("Camera Disconnected"),
            QStringLiteral("The camera is no longer detected. Orvanta Tether will try to reconnect automatically. "
                           "If it does not reconnect, check the USB cable and camera power."));
      if (alive.lock()) _disconnectAlertUp = false;
    }));
  }
  status(text.isEmpty() ? QStringLiteral("Camera disconnected. Retrying...") : text, "error");
  _hooks.refreshCameraStatus();
  // The sensor's report of an absent camera is believed only once it has seen the camera; one that
  // never did may simply not work here.
  if (_hooks.usbWatchArmed() && _hooks.usbSeenCanonOnce() && !_hooks.usbCanonPresent()) {
    log(QStringLiteral("[Orvanta][SWAP] worker-detected disconnect with camera absent — staging"));
    _hooks.stageFreshWorkerForCameraReturn();
  }
  scheduleAutoReconnect();
  _hooks.updateControls();
}

// Keeps at most one retry planned. The retry comes after 2 s, or after 10 s when an armed USB
// watch reports no camera.
void OrvantaTether::scheduleAutoReconnect() {
  if (!_connectRequested || _manualDisconnect || _autoReconnectScheduled) return;
  _autoReconnectScheduled = true;
  double delay = 2.0;
  if (_hooks.usbWatchArmed() && !_hooks.usbCanonPresent()) {
    status(QStringLiteral("Waiting for the camera to return (power/USB)..."), "busy");
    delay = 10.0;
  }
  orvanta::mainAfter(delay, guarded([this] { runCadenceStep(); }));
}

// Picks the cheapest way to a new session: a ready worker that has had no session gets CONNECT
// directly, a used one is replaced, and with none running a new one is started.
void OrvantaTether::runCadenceStep() {
  // Cleared first, or scheduleAutoReconnect() below would think a retry is still planned and the
  // cadence would stop.
  _autoReconnectScheduled = false;
  if (!_connectRequested || _manualDisconnect || _cameraConnected || _connectCommandInFlight ||
      _restartingWorkerForConnect)
    return;

  if (workerRunning() && _workerReady && !_workerHadSession) {
    if (_hooks.usbWatchArmed() && _hooks.usbSeenCanonOnce() && !_hooks.usbCanonPresent()) {
      scheduleAutoReconnect();
      return;
    }
    log(QStringLiteral("[Orvanta][SWAP] cadence: staged worker gets CONNECT (missed event or unproven sensor)"));
    _pendingConnect = false;
    status(QStringLiteral("Reconnecting…"), "busy");
    sendConnectCommand();
    return;
  }

  _pendingConnect = true;
  status(QStringLiteral("Reconnecting…"), "busy");
  if (workerRunning()) {
    // The exit of this worker now leads workerEnded() to start the next one, and _pendingConnect
    // carries the connect over to it.
    _restartingWorkerForConnect = true;
    sendWorkerLine(QStringLiteral("PUMP_IDLE"));
    sendWorkerLine(QStringLiteral("DISCONNECT"));
    sendWorkerLine(QStringLiteral("QUIT"));
    std::shared_ptr<orvanta::ChildProcess> task = _workerTask;
    // Stopping escalates from QUIT now to SIGTERM at 0.7 s and SIGKILL at 1.5 s. The lambdas hold
    // this task, not _workerTask, so a successor started in between is not hit.
    orvanta::mainAfter(0.7, [task] {
      if (task->isRunning()) task->terminate();
    });
    orvanta::mainAfter(1.5, guarded([this, task] {
      if (!task->isRunning()) return;
      log(QString::asprintf("[Orvanta][SWAP] cadence: SIGKILL pid=%d (ignored QUIT and SIGTERM)", task->pid()));
      task->kill();
    }));
    _hooks.updateControls();
    return;
  }
  _workerTask.reset();
  _workerReady = false;
  startWorkerIfNeeded();
  if (_workerReady) {
    _pendingConnect = false;
    sendConnectCommand();
  }
  _hooks.updateControls();
}

// Starts a connect without the operator, and only when none is wanted or under way. A worker that
// already had a session goes through the full forced restart instead of getting a second CONNECT.
void OrvantaTether::kickCameraConnectNow() {
  if (_cameraConnected || _connectCommandInFlight || _pendingConnect || _connectRequested) return;
  _manualDisconnect = false;
  _autoConnectSuppressed = false;
  if (_workerReady && !_workerHadSession && workerRunning()) {
    _connectRequested = true;
    _autoInitiatedConnect = true;
    _pendingConnect = false;
    status(QStringLiteral("Camera detected — connecting..."), "busy");
    sendConnectCommand();
  } else if (workerRunning()) {
    forceCameraReconnect();
  } else {
    _autoInitiatedConnect = true;
    connectCamera();
  }
}

// Marks the stop as intended and invalidates the generation before SIGTERM, so neither a queued
// timer nor the worker's exit starts another worker during shutdown.
void OrvantaTether::stopWorkerForQuit() {
  _manualDisconnect = true;
  _connectRequested = false;
  sendWorkerLine(QStringLiteral("QUIT"));
  invalidateWorkerCallbacks();
  if (workerRunning()) _workerTask->terminate();
}
