#pragma once
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <sys/types.h>
#include <vector>

#include "platform/dispatch/dispatch.h"

class OrvantaAppDelegate;

// Least forms of the facets of the list, tether and backup subsystems: the
// launch-time state and the operations that start-up and quit call. Each is
// replaced by its subsystem's own facet; the delegate's accessors keep their
// names, so callers do not change.

class OrvantaListPlaceholder {
 public:
  explicit OrvantaListPlaceholder(OrvantaAppDelegate& app) : _app(app) {}

  long _selectedRow = -1;
  long _ctxMenuModelRow = -1;
  long _hoveredChip = -1;
  int _captureFilter = 0;
  int _sortMode = 0;
  std::vector<QStringList> _rows;
  std::vector<long> _filteredRows;
  QStringList _sectionTitles;
  std::vector<QString> _suffixButtons;
  QString _csvPath;

  // Suffix tags come from the preferences once the list subsystem exists.
  void loadSuffixes() {}

 private:
  OrvantaAppDelegate& _app;
};

class OrvantaTetherPlaceholder {
 public:
  explicit OrvantaTetherPlaceholder(OrvantaAppDelegate& app) : _app(app) {}

  // Camera worker state; no worker is started yet.
  bool _workerTask = false;         // a worker process object exists
  bool _workerTaskRunning = false;  // ... and its process runs
  pid_t _workerPid = 0;
  long _workerGeneration = 0;
  bool _workerReady = false, _workerHadSession = false, _pendingConnect = false, _cameraConnected = false;
  bool _watching = false, _cardWarningShownThisConnect = false, _manualDisconnect = false;
  bool _connectRequested = false, _autoReconnectScheduled = false, _disconnectWarningShown = false;
  bool _restartingWorkerForConnect = false, _notWatchingCaptureWarningShown = false;
  bool _lowLaptopStorageWarningShown = false, _storageWriteWarningShown = false;
  bool _missingRowCaptureWarningShown = false, _connectCommandInFlight = false;
  bool _autoConnectSuppressed = false, _autoConnect = true, _detectRunning = false;
  bool _autoInitiatedConnect = false, _testShotMode = false;
  bool _detectTimer = false;  // the auto-detect timer runs
  int _saveModeIndex = 0;
  QSet<QString> _foldersWithImages, _workerDownloadRoots, _renameQueuedPaths;
  QByteArray _stdoutBytes;
  QStringList _previewImagePaths;
  long _previewIndex = -1;
  QString _currentPreviewPath;
  std::unique_ptr<orvanta::SerialQueue> _renameSerialQueue;
  QStringList _sentWorkerLines;  // what sendWorkerLine was asked to send
  int _connectCameraCalls = 0, _forceReconnectCalls = 0, _sendConnectCommandCalls = 0;

  QString splashTagline() const { return QStringLiteral("Tethered capture for Canon cameras"); }
  bool hasWorkerTask() const { return _workerTask; }
  bool workerRunning() const { return _workerTask && _workerTaskRunning; }

  void sweepStaleTestShotFolders() {}
  void removeTestShotFolder() {}
  // The worker programs of this installation, by file name.
  static QStringList workerExecutableNames() { return {QStringLiteral("orvanta_cpp_worker")}; }
  // Kills every process of this user running one of this installation's
  // worker programs, except our own worker and ourselves; returns how many.
  int killStrayWorkers();
  void connectCamera() { ++_connectCameraCalls; }
  void forceCameraReconnect() { ++_forceReconnectCalls; }
  void sendConnectCommand() { ++_sendConnectCommandCalls; }
  void sendWorkerLine(const QString& line) {
    if (workerRunning()) _sentWorkerLines << line;
  }
  void invalidateWorkerCallbacks() {
    ++_workerGeneration;
    _stdoutBytes.clear();
  }
  void terminateWorker() {}

 private:
  OrvantaAppDelegate& _app;
};

struct OrvantaBackupLegPlaceholder {
  int index = 0;
  QString label;
  bool on = true;
  bool enabled = true;
  QString dir;
  bool timer = false;  // a retry timer is armed
};

class OrvantaBackupPlaceholder {
 public:
  explicit OrvantaBackupPlaceholder(OrvantaAppDelegate& app) : _app(app) {}

  std::vector<OrvantaBackupLegPlaceholder> _backupLegs;
  bool _cloudSyncOn = false;
  int _queueFlushes = 0;

  void ensureBackupLegs() {
    if (!_backupLegs.empty()) return;
    for (int i = 1; i <= 2; ++i) {
      OrvantaBackupLegPlaceholder leg;
      leg.index = i;
      leg.label = i == 1 ? QStringLiteral("Backup") : QStringLiteral("Backup 2");
      _backupLegs.push_back(leg);
    }
    _cloudSyncOn = true;
  }
  void flushBackupQueueSave() { ++_queueFlushes; }
  void stopRetryTimers() {
    for (auto& leg : _backupLegs) leg.timer = false;
  }

 private:
  OrvantaAppDelegate& _app;
};
