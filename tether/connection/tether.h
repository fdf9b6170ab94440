#pragma once
#include <QByteArray>
#include <QStringList>
#include <QSet>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "platform/process/child_process.h"
#include "tether/connection/connect_probe.h"
#include "tether/connection/worker_process_table.h"
#include "tether/connection/worker_protocol.h"

class OrvantaPreferences;

// Where the worker and the camera SDK live. Defaults come from the install
// prefix; tests point them elsewhere.
struct OrvantaTetherPaths {
  QString workerProgram;        // <prefix>/libexec/orvanta-tether/orvanta_cpp_worker
  QString sdkPath;              // the SDK library handed to the worker
  QString sdkFrameworkRoot;     // the folder the loader searches (LD_LIBRARY_PATH)
  QString unsetDownloadFolder;  // used while no target folder is chosen

  // The SDK library: $ORVANTA_SDK_LIBRARY, else the "OrvantaSdkLibraryPath"
  // preference, else the simulated camera <prefix>/lib/libedsim.so.
  static OrvantaTetherPaths installed(const OrvantaPreferences& prefs);
};

// One file of the camera card's listing the worker gives at a connect.
struct OrvantaCardFile {
  QString name;
  quint64 size = 0;
  quint32 time = 0;  // the camera's capture time; 0 unknown
};

// What the camera connection calls in the rest of the application. Each
// entry has a harmless default so the connection works before its
// neighbours exist; the application controller fills them in.
struct OrvantaTetherHooks {
  // Status line, cards, controls, sheets.
  std::function<void(const QString& text, const QString& kind)> setStatus;
  std::function<void()> refreshCameraStatus;
  std::function<void()> updateControls;
  std::function<void()> refreshReadyStatusIfIdle;
  std::function<void(const QString& title, const QString& message)> showAlert;
  std::function<void(const QString& title, const QString& message)> showSheetWithTitle;  // modal
  std::function<void(int code)> stopModal;  // ends the running modal sheet
  std::function<void(const QString& message)> fieldLog;
  // List and target folder.
  std::function<QString()> targetDir;             // null when none chosen
  std::function<int()> targetFolderState;         // 0 not set, 1 ok, 2..5 problems
  // The target folder looked at now: 0 not set, 1 ok, 2 offline, 3 missing, 4 not writable.
  std::function<int()> measureTargetFolderState;
  std::function<void()> verifyFolderWritability;
  std::function<int()> rowCount;
  std::function<void()> selectSavedOrFirstCSVRow;
  std::function<std::optional<qint64>()> targetFreeBytes;  // nullopt when unreadable
  std::function<void(int state)> handleTargetUnavailable;
  // Capture is paused because the target folder cannot take photos.
  std::function<bool()> capturePausedForTarget;
  // Capture settings and filing.
  std::function<QString()> selectedSaveModeLower;  // "disk", "card" or "both"
  std::function<void(const QString& path, bool recovered)> handleDownloadedPath;
  // At a connect, what the camera's card holds: the names of the frames on it
  // that never reached this station.
  std::function<QStringList(const std::vector<OrvantaCardFile>& listing)> cardFilesListed;
  // Their notice went to the field log.
  std::function<void()> cardFramesTold;
  // A connect's drain left these on the card: they are to be told with them,
  // by a station started again too.
  std::function<void(const std::vector<OrvantaCardFile>& files)> framesLeftOnCard;
  // No worker runs any more: what the last one left is taken up.
  std::function<void()> workersStopped;
  // The camera announced a frame (its name and size, empty and 0 when the
  // worker gave none): in a connect's replay (`inConnect`) of a connect
  // asked for to take in what the camera held of this connection
  // (`rescue`), or while connected, watching or not.
  std::function<void(const QString& cameraName, quint64 size, bool inConnect, bool rescue, bool watching)>
      photoAnnounced;
  // Photo arrival watch.
  std::function<void(double mediaTime)> notePhotoAnnouncedAt;
  std::function<void(double mediaTime)> notePhotoSettledAt;
  std::function<void()> resetPhotosOwed;
  std::function<bool()> photosOwed;
  std::function<void()> warnIfPhysicalCaptureIsNotReady;
  // Open watchdog.
  std::function<void()> armOpenWatchdog;
  std::function<void()> disarmOpenWatchdog;
  std::function<void()> resetOpenWatchSamples;
  std::function<void(const QString& line)> noteDaemonCpuFromOpenWatch;
  // USB camera watch.
  std::function<bool()> usbWatchArmed;
  std::function<bool()> usbSeenCanonOnce;
  std::function<bool()> usbCanonPresent;
  std::function<void()> stageFreshWorkerForCameraReturn;

  void fillDefaults();
};

// The camera connection of the application controller: the worker's life,
// its records, the connection state and the reconnect cadence. Main thread
// only; the worker's callbacks arrive there.
class OrvantaTether {
 public:
  OrvantaTether(OrvantaTetherHooks hooks, OrvantaTetherPaths paths, orvanta::ProcessLauncher& launcher,
                OrvantaWorkerProcessTable& processes, OrvantaPreferences& prefs);
  ~OrvantaTether();
  OrvantaTether(const OrvantaTether&) = delete;
  OrvantaTether& operator=(const OrvantaTether&) = delete;

  OrvantaTetherHooks& hooks() { return _hooks; }
  const OrvantaTetherPaths& paths() const { return _paths; }

  // Worker supervision.
  void startWorkerIfNeeded();
  // Returns how many were killed.
  int killStrayWorkers();
  // Ends the current worker's generation: its records and exit no longer
  // reach the connection. A worker still running is kept and read until it
  // exits, and the photos it reports are filed.
  void invalidateWorkerCallbacks();
  void consumeWorkerData(const QByteArray& data);
  // The current worker still running, or an ended generation's worker whose
  // exit notice (after its last records) has not been handled; quitting
  // waits for them.
  bool anyWorkerRunning() const;
  void sendWorkerLine(const QString& line);
  // A ready worker is asked "PRIME" every kWorkerAskSeconds while no question
  // is open; one that leaves it unanswered for kWorkerAnswerSeconds (its own
  // start-up watchdog ends it well before) is ended as if it had crashed, at
  // that moment. A download that reports progress is an answer; a session
  // open is the open watchdog's to judge.
  static constexpr double kWorkerAnswerSeconds = 20;
  static constexpr double kWorkerAskSeconds = 2;
  // A frame the worker was downloading when it was ended twice is left with
  // the camera from then on (the station's texts say "twice").
  static constexpr int kFrameStallsBeforeLeaving = 2;
  bool workerRunning() const { return _workerTask && _workerTask->isRunning(); }
  bool hasWorkerTask() const { return bool(_workerTask); }
  // The exit notice of a generation's worker; the launcher delivers it after
  // the last of the worker's output.
  void workerEnded(uint64_t generation);
  void terminateWorker() {
    if (workerRunning()) _workerTask->terminate();
  }
  QString bundleWorkerPath() const { return _paths.workerProgram; }
  QString sdkFrameworkRoot() const { return _paths.sdkFrameworkRoot; }
  QString sdkPath() const { return _paths.sdkPath; }
  static int edition() { return 1; }
  static QString splashTagline() { return QStringLiteral("Tethered capture for Canon cameras"); }

  // Worker records.
  void handleWorkerLine(const QString& line);
  // A record of an ended worker: only its photos count.
  void handleEndedWorkerLine(const QString& line);

  // Connection control.
  void connectCameraManual();
  void connectCamera();
  void disconnectCamera();
  void forceCameraReconnect();
  void handleUnexpectedDisconnect(const QString& text);
  // The frames the camera still holds of this connection (announced, never
  // arrived) are asked for as at a connect, card copy or not: the session
  // starts again and its replay saves them. False when none are owed.
  bool collectHeldPhotos();
  void scheduleAutoReconnect();
  void updateAutoWatch();
  bool saveModeChangeReachesTheCameraNow() const { return _cameraConnected; }
  void saveModeChanged();
  // On entering the application, and the worker's part of quitting.
  void kickCameraConnectNow();
  void stopWorkerForQuit();

  // Connect command and experiments.
  long connectExperiment() const;
  void setConnectExperimentFromMenu(long tag);
  // The "Reconnect Experiment" submenu in its order; tag -1 is a separator.
  struct ExperimentItem {
    long tag;
    QString title;
  };
  static std::vector<ExperimentItem> connectExperimentMenuItems();
  // The check mark of a "Reconnect Experiment" item (every item is enabled).
  bool connectExperimentItemChecked(long tag) const { return tag == connectExperiment(); }
  void sendConnectCommand();
  void sendConnectCommandNow();
  void clearSystemCameraClaim();

  // Worker (Part of the state that others read).
  std::shared_ptr<orvanta::ChildProcess> _workerTask;
  OrvantaWorkerLineCutter _stdoutBytes;
  uint64_t _workerGeneration = 0;
  uint64_t _workerTaskGeneration = 0;  // the generation _workerTask was started with
  // Ended generations whose exit notice is still to come: read until it does.
  struct EndedWorker {
    std::shared_ptr<orvanta::ChildProcess> task;
    OrvantaWorkerLineCutter bytes;
  };
  std::map<uint64_t, EndedWorker> _endedWorkers;
  bool _workerReady = false;
  bool _workerHadSession = false;
  bool _restartingWorkerForConnect = false;
  QSet<QString> _workerDownloadRoots;

  // Camera state from the worker's records.
  QString _cameraFileType;        // null: none
  QString _cameraConnectDetail;   // null: none
  QString _cameraError;           // null: none
  bool _cameraNotDetected = false;
  double _lastOpenSeconds = 0;
  bool _cameraHasCard = false;
  bool _cameraNoCardMacOnly = false;
  int64_t _cameraHoldingPhotos = 0;
  int64_t _recoveredThisConnect = 0;
  int64_t _photosLeftOnCard = 0;  // the connect drain left them on the card; told at "CONNECTED|"
  std::vector<OrvantaCardFile> _cardListing;  // read since "CARD|"
  std::optional<QStringList> _cardOnlyFrames;  // the listing's verdict; told at "CONNECTED|"
  // Named by a connect's drain as left on the card; told with the card
  // notice at the next "CONNECTED|", from a connect cut short too.
  QStringList _framesLeftOnCard;
  // Of those, the ones not yet handed to `framesLeftOnCard` (once per pass of
  // the main loop, and before the card's listing is judged).
  std::vector<OrvantaCardFile> _framesLeftOnCardToNote;
  void noteFramesLeftOnCard();
  bool _cardNoticeStands = false;              // the connect's card notice is on the status line
  bool _recoveryAlertShown = false;
  bool _cardWarningShownThisConnect = false;
  bool _storageWriteWarningShown = false;
  bool _preloadAfterReady = false;  // a staged worker loads the SDK on READY
  // Transfers announced since the connect was sent (its drain's too) that
  // have not arrived nor stayed on the card: the camera still holds them.
  int64_t _photosAnnouncedNotArrived = 0;
  // The next connect asks for every frame the camera holds ("rescue=1").
  bool _rescueHeldAtConnect = false;
  // The answer watch of the current worker.
  uint64_t _answerWatchGeneration = 0;
  std::optional<double> _primeSentAt;  // an unanswered PRIME
  std::optional<double> _downloadProgressAt;  // the current worker's last "DOWNLOADING|"
  // The frame the current worker is downloading ("DOWNLOADING|" up to its end).
  struct CameraFrame {
    QString name;
    quint64 size = 0;
    bool operator<(const CameraFrame& o) const { return std::tie(name, size) < std::tie(o.name, o.size); }
  };
  std::optional<CameraFrame> _frameInDownload;
  // How often a worker was ended while downloading a frame, for this run;
  // those ended kFrameStallsBeforeLeaving times are left with the camera
  // ("leave=" of every CONNECT).
  std::map<CameraFrame, int> _frameStalls;
  std::vector<CameraFrame> _framesLeftWithCamera;
  bool _sessionOpening = false;        // between "CONNECT_OPENING|" and the try's end
  bool _workerNotAnswering = false;    // the current worker was ended for it
  bool _readGuardUp = false;        // the card-read question is open

  // Connection flags.
  bool _connectRequested = false;
  bool _manualDisconnect = false;
  bool _pendingConnect = false;
  bool _connectCommandInFlight = false;
  bool _cameraConnected = false;
  bool _watching = false;
  bool _autoConnectSuppressed = false;
  bool _autoInitiatedConnect = false;
  bool _autoReconnectScheduled = false;
  bool _disconnectWarningShown = false;
  bool _disconnectAlertUp = false;
  bool _notWatchingCaptureWarningShown = false;
  bool _missingRowCaptureWarningShown = false;
  bool _lowLaptopStorageWarningShown = false;

  // The tethering-session probe of experiments 3 and 4.
  std::unique_ptr<OrvantaIccProbe> _iccProbe;
  double _iccProbeStartedAt = 0;

 private:
  struct Records;  // the worker records, one handler each (worker_lines.cpp)
  void log(const QString& message) { _hooks.fieldLog(message); }
  void status(const QString& text, const char* kind) { _hooks.setStatus(text, QString::fromLatin1(kind)); }
  void runCadenceStep();
  void watchWorkerAnswers();
  void checkWorkerAnswers(uint64_t generation);
  void judgeWorkerAnswerAt(double deadline);
  void judgeWorkerAnswer(uint64_t generation, double primeSentAt);
  void workerNotAnswering(double seconds);
  void noteFrameStalled(const CameraFrame& frame);
  bool _handlingEndedWorkerLine = false;
  double mediaNow() const;
  std::function<void()> guarded(std::function<void()> fn);

  OrvantaTetherHooks _hooks;
  OrvantaTetherPaths _paths;
  orvanta::ProcessLauncher& _launcher;
  OrvantaWorkerProcessTable& _processes;
  OrvantaPreferences& _prefs;
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
};
