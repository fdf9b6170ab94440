#include "app/shell/app_delegate.h"

#include <QCoreApplication>
#include <QVariantMap>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

#include "base/qt/qt_text.h"
#include "app/shell/backup_wiring.h"
#include "app/shell/capture_filing_wiring.h"
#include "app/shell/help_wiring.h"
#include "app/shell/tour_wiring.h"
#include "sessions/tour/coach_tour.h"
#include "app/shell/photo_ops_wiring.h"
#include "app/shell/shoot_sessions_wiring.h"
#include "app/shell/stage_call_wiring.h"
#include "stagecall/stage_call.h"
#include "app/shell/target_choice.h"
#include "app/shell/update_wiring.h"
#include "update/self_update.h"
#include "sessions/shoot/shoot_sessions.h"
#include "app/shell/event_data_list.h"
#include "app/shell/event_monitors.h"
#include "backup/backup.h"
#include "app/shell/tether_connection_wiring.h"
#include "app/shell/tether_station_wiring.h"
#include "tether/filing/capture_filing.h"
#include "tether/filing/filing_tether_wiring.h"
#include "platform/bundle/bundle.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mainloop/main_queue.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"

namespace {
constexpr double kDelayedStartSeconds = 1.15;
// How long quitting waits for a stopping worker and then for the rename queue
// (and for moves between names and imports).
constexpr double kQuitWorkerSeconds = 10;
constexpr double kQuitFilingSeconds = 30;
// How long quitting waits for requests still running on the shared pool.
constexpr double kQuitBackgroundSeconds = 5;

void waitOnTheMainLoop(const std::function<bool()>& done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
}

void OrvantaAppDelegate::initialize() {
  static bool done = false;
  if (done) return;
  done = true;
  OrvantaPreferences::standard().registerDefaults({{QStringLiteral("NSInitialToolTipDelay"), 250}});
}

OrvantaAppDelegate::OrvantaAppDelegate()
    : _shell(std::make_unique<OrvantaShell>(*this)),
      _list(std::make_unique<OrvantaListPlaceholder>(*this)),
      _tether(orvanta_make_tether_station(*this)),
      _backup(orvanta_make_backup(*this)) {
  _terminate = [] { orvanta::mainAsync([] { QCoreApplication::exit(0); }); };  // never vetoed by a window
  _quitWait = waitOnTheMainLoop;
  _backgroundIdle = [] { return orvanta::globalAsyncIdleWithin(0); };
}

OrvantaAppDelegate::~OrvantaAppDelegate() {
  OrvantaNotificationCenter::defaultCenter().removeObservers(this);
  _shell->releaseSingleInstanceLock();
}

OrvantaTether& OrvantaAppDelegate::connection() {
  if (!_connection) {
    _connection = orvanta_make_tether_connection(*this);
    _tether->attachConnection(*_connection);
    filing();
  }
  return *_connection;
}

OrvantaCaptureFiling& OrvantaAppDelegate::filing() {
  if (!_filing) {
    _filing = orvanta_make_capture_filing(*this);
    orvantaConnectFilingToTether(*_filing, connection());
    _tether->attachFiling(*_filing);
    // Watching needs names in the list; filing's hooks already read the rows.
    OrvantaCaptureFiling* f = _filing.get();
    connection().hooks().rowCount = [f] { return static_cast<int>(f->hooks().rowCount()); };
  }
  return *_filing;
}

OrvantaCoachTour& OrvantaAppDelegate::tour() {
  if (!_tour) _tour = orvanta_make_tour(*this);
  return *_tour;
}

OrvantaHelp& OrvantaAppDelegate::help() {
  if (!_help) _help = orvanta_make_help();
  return *_help;
}

OrvantaTargetChoice& OrvantaAppDelegate::targetChoice() {
  if (!_targetChoice) _targetChoice = std::make_unique<OrvantaTargetChoice>(*this);
  return *_targetChoice;
}

OrvantaShootSessions& OrvantaAppDelegate::sessions() {
  if (!_sessions) _sessions = orvanta_make_shoot_sessions(*this);
  return *_sessions;
}

OrvantaEventDataList& OrvantaAppDelegate::eventDataList() {
  if (!_eventDataList) _eventDataList = std::make_unique<OrvantaEventDataList>(*this);
  return *_eventDataList;
}

OrvantaSelfUpdate& OrvantaAppDelegate::update() {
  if (!_update) _update = orvanta_make_self_update(*this);
  return *_update;
}

OrvantaStageCall& OrvantaAppDelegate::stageCall() {
  if (!_stageCall) _stageCall = orvanta_make_stage_call(*this);
  return *_stageCall;
}

OrvantaPhotoOps& OrvantaAppDelegate::photoOps() {
  if (!_photoOps) _photoOps = orvanta_make_photo_ops(*this);
  return *_photoOps;
}

void OrvantaAppDelegate::applicationDidFinishLaunching() {
  orvanta_field_logf("[Orvanta][LAUNCH] Orvanta Tether {} ({}) starting, pid {}", orvanta::bundle::shortVersion(),
                     orvanta::bundle::bundleIdentifier(), static_cast<long>(::getpid()));

  step("sweepStaleTestShotFolders");
  _tether->sweepStaleTestShotFolders();

  step("registerNotificationObservers");
  orvanta_observe_shoot_requests(*this);

  step("acquireSingleInstanceLock");
  if (!_shell->acquireSingleInstanceLock()) {
    _lockRefused = true;
    const QString title = QStringLiteral("Orvanta Tether is already open");
    const QString message =
        QStringLiteral("Only one instance can run at a time. Please use the existing Orvanta Tether window.");
    orvanta_field_log("[Orvanta][LAUNCH] another instance holds the single-instance lock — quitting");
    std::fprintf(stderr, "%s\n%s\n", title.toUtf8().constData(), message.toUtf8().constData());
    step("showSheetWithTitle");
    _shell->showSheetWithTitle(title, message);
    step("terminate");
    if (_terminate) _terminate();
    return;
  }

  step("setLaunchValues");
  setLaunchValues();

  step("installMainMenu");
  _shell->installMainMenu();
  step("installAppIconIfAvailable");
  _shell->installAppIconIfAvailable();

  // Light/dark changes and the event monitors: least forms until the theme
  // and the key routing are built.
  step("observeAppearance");
  _shell->_appearanceObserver = true;
  step("installEventMonitors");
  _shell->eventMonitors().install();

  // Without a lock file we cannot tell whether another instance runs, and
  // its worker would be among the "strays".
  if (_shell->_instanceLockUnavailable) {
    orvanta_field_log("[Orvanta][LAUNCH] running without a single-instance lock: stray workers are left alone");
  } else {
    step("killStrayWorkers");
    connection().killStrayWorkers();
  }

  step("showSplash");
  _shell->showSplash();

  step("scheduleDelayedStart");
  std::weak_ptr<int> alive = _alive;
  orvanta_main_after(kDelayedStartSeconds, [this, alive] {
    if (alive.lock()) delayedStart();
  });
}

void OrvantaAppDelegate::setLaunchValues() {
  auto& l = *_list;
  l._selectedRow = -1;
  l._ctxMenuModelRow = -1;
  l._hoveredChip = -1;
  l._captureFilter = 0;
  l._sortMode = 0;
  l._filteredRows.clear();
  l._sectionTitles.clear();
  l._listData._csvPath.clear();
  l._suffixButtons.clear();

  _tether->_autoConnect = true;
  _tether->_detectRunning = false;

  _shell->_lastFriendlyStatus = QStringLiteral("Starting Orvanta Tether...");
  _shell->_lastStatusKind = QStringLiteral("busy");
  _shell->_storageTimer = false;

  _backup->ensureBackupLegs();
  l.loadSuffixes();
  // The connection and its filing (with the rename queue) start in their
  // launch state; nothing runs until the camera kick.
  connection();
}

void OrvantaAppDelegate::delayedStart() {
  step("closeSplash");
  _shell->closeSplash();
  step("eulaGate");
  std::weak_ptr<int> alive = _alive;
  _shell->runEulaGateThen([this, alive] {
    if (!alive.lock()) return;
    if (_launchAnnouncementWaits) {
      _launchAnnouncementWaits = false;
      postLaunchFinished();
    }
    _shell->enterApplication();
  });
}

void OrvantaAppDelegate::announceLaunchFinished() {
  if (!_lockRefused && !_shell->eulaAcceptedForCurrentVersion()) {
    orvanta_field_log("[Orvanta][LAUNCH] the online side waits for the licence to be accepted");
    _launchAnnouncementWaits = true;
    return;
  }
  postLaunchFinished();
}

void OrvantaAppDelegate::postLaunchFinished() {
  step("announceLaunchFinished");
  const QString lock = _lockRefused                       ? QStringLiteral("refused")
                       : _shell->_instanceLockFd >= 0 ? QStringLiteral("held")
                                                          : QStringLiteral("none");
  OrvantaNotificationCenter::defaultCenter().post(QStringLiteral("NSApplicationDidFinishLaunchingNotification"),
                                                  {{QStringLiteral("stationLock"), lock}});
}

bool OrvantaAppDelegate::applicationShouldTerminateAfterLastWindowClosed() const {
  return !_shell->_window.isNull() || !_shell->_eulaWindow.isNull();
}

void OrvantaAppDelegate::applicationWillTerminate() {
  if (_terminated) return;
  _terminated = true;
  step("applicationWillTerminate");

  // A second instance never set anything up; saving or flushing here could
  // only overwrite what the running instance keeps.
  if (!_lockRefused) {
    step("removeTestShotFolder");
    _tether->removeTestShotFolder();
    step("savePersistentPaths");
    _shell->savePersistentPaths();
    step("flushBackupQueueSave");
    _backup->flushBackupQueueSave();
  }

  step("stopTimers");
  _shell->stopStatusTimers();
  _shell->_storageTimer = false;
  _tether->stopAutoDetectTimer();
  if (_tour) _tour->cancelPendingStart();
  if (_update) _update->stopTimers();
  step("stopBackupRetryTimers");
  _backup->stopRetryTimers();
  step("removeAppearanceObserver");
  _shell->_appearanceObserver = false;
  step("removeEventMonitors");
  _shell->eventMonitors().remove();

  // "QUIT" to the worker and SIGTERM; a worker in the middle of a download
  // finishes it, and what it reports until it exits is filed. The rename
  // queue then finishes its jobs, so no photo is left half moved.
  step("sendWorkerQuit");
  if (_connection) {
    const bool running = _connection->workerRunning();
    _connection->stopWorkerForQuit();
    if (running) step("terminateWorker");
    if (_connection->anyWorkerRunning()) {
      step("waitForWorkerExit");
      _quitWait([this] { return !_connection->anyWorkerRunning(); }, kQuitWorkerSeconds);
    }
  }
  if (_filing && !_filing->idle()) {
    step("finishFilingJobs");
    _quitWait([this] { return _filing->idle(); }, kQuitFilingSeconds);
  }
  // A move between names tells the backups where its photos went only when it
  // ends, and an import hands each photo over on the main loop; cut short,
  // those photos would wait for "Back Up Missing Files Now".
  if (_photoOps && !_photoOps->idle()) {
    step("finishPhotoOperations");
    _quitWait([this] { return _photoOps->idle(); }, kQuitFilingSeconds);
  }
  // An update check or download on the shared pool stops rather than holding the quit.
  if (_update && _update->transferRunning()) {
    step("stopUpdateDownload");
    _update->stopForQuit();
  }
  // Online requests on the shared pool use the HTTP sessions and post to the
  // application; both are torn down once the program returns.
  if (!_backgroundIdle()) {
    step("finishBackgroundRequests");
    _quitWait(_backgroundIdle, kQuitBackgroundSeconds);
  }

  step("releaseSingleInstanceLock");
  const bool held = _shell->_instanceLockFd >= 0;
  _shell->releaseSingleInstanceLock();
  orvanta_field_logf("[Orvanta][QUIT] quitting{}", held ? "; single-instance lock released" : "");
}
