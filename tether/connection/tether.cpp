/*
 * Runs the camera worker as a child process, passes its output on line by line and replaces it
 * when it dies or falls silent. A generation number ties output and exit notices to the launch
 * they came from, so a superseded worker can still report its last photos without disturbing its
 * successor. startWorkerIfNeeded() installs those callbacks, and workerEnded() decides whether an
 * exit leads to a new worker, a reconnect or just a status. A periodic PRIME question finds a hung
 * worker; it is killed and then takes the same path as a crash. Delayed steps are wrapped by
 * guarded(), so they lapse once the tether is destroyed.
 */
#include "tether/connection/tether.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <unistd.h>

#include "base/qt/qt_text.h"
#include "platform/bundle/bundle.h"
#include "platform/folders/folders.h"
#include "platform/mainloop/main_queue.h"
#include "platform/preferences/preferences.h"

namespace {

QString standardized(const QString& path) { return QDir::cleanPath(path); }

// Resolves symbolic links, so one program reached by two paths compares equal. If that fails, the
// path is only tidied as text: /opt/a/../b/worker becomes /opt/b/worker.
std::string comparablePath(const std::string& path) {
  std::error_code ec;
  auto p = std::filesystem::weakly_canonical(std::filesystem::path(path), ec);
  return ec ? std::filesystem::path(path).lexically_normal().string() : p.string();
}

}  // namespace

// ---------------------------------------------------------------------------
// Paths and hooks

OrvantaTetherPaths OrvantaTetherPaths::installed(const OrvantaPreferences& prefs) {
  OrvantaTetherPaths p;
  p.workerProgram = std_to_ns(orvanta::bundle::helperExecutable("orvanta_cpp_worker"));
  // The environment variable wins, then the preference, then the bundled library; an empty value
  // counts as not set at each step.
  QString sdk = QString::fromLocal8Bit(qgetenv("ORVANTA_SDK_LIBRARY"));
  if (sdk.isEmpty()) sdk = prefs.stringForKey(QStringLiteral("OrvantaSdkLibraryPath"));
  if (sdk.isEmpty()) sdk = std_to_ns(orvanta::bundle::libraryFile("libedsim.so"));
  p.sdkPath = sdk;
  // Becomes the worker's LD_LIBRARY_PATH, so libraries lying next to the SDK can be found.
  p.sdkFrameworkRoot = QFileInfo(sdk).absolutePath();
  p.unsetDownloadFolder = std_to_ns(orvanta::folders::userTemp()) + QStringLiteral("/OrvantaTether-unset");
  return p;
}

// Calling an empty std::function throws, and the tether calls its hooks without checking them. A
// new hook therefore needs a default here too.
void OrvantaTetherHooks::fillDefaults() {
  if (!setStatus) setStatus = [](const QString&, const QString&) {};
  if (!refreshCameraStatus) refreshCameraStatus = [] {};
  if (!updateControls) updateControls = [] {};
  if (!refreshReadyStatusIfIdle) refreshReadyStatusIfIdle = [] {};
  if (!showAlert) showAlert = [](const QString&, const QString&) {};
  if (!showSheetWithTitle) showSheetWithTitle = [](const QString&, const QString&) {};
  if (!stopModal) stopModal = [](int) {};
  if (!fieldLog) fieldLog = [](const QString& m) { orvanta_field_log(m); };
  // With an empty target and no rows, the defaults keep updateAutoWatch() from ever starting to
  // watch.
  if (!targetDir) targetDir = [] { return QString(); };
  if (!targetFolderState) targetFolderState = [] { return 0; };
  if (!photoAnnounced) photoAnnounced = [](const QString&, quint64, bool, bool, bool) {};
  if (!measureTargetFolderState) measureTargetFolderState = [] { return 0; };
  if (!verifyFolderWritability) verifyFolderWritability = [] {};
  if (!rowCount) rowCount = [] { return 0; };
  if (!selectSavedOrFirstCSVRow) selectSavedOrFirstCSVRow = [] {};
  if (!targetFreeBytes) targetFreeBytes = [] { return std::optional<qint64>(); };
  if (!handleTargetUnavailable) handleTargetUnavailable = [](int) {};
  if (!capturePausedForTarget) capturePausedForTarget = [] { return false; };
  if (!selectedSaveModeLower) selectedSaveModeLower = [] { return QStringLiteral("both"); };
  if (!handleDownloadedPath) handleDownloadedPath = [](const QString&, bool) {};
  if (!cardFilesListed) cardFilesListed = [](const std::vector<OrvantaCardFile>&) { return QStringList(); };
  if (!cardFramesTold) cardFramesTold = [] {};
  if (!framesLeftOnCard) framesLeftOnCard = [](const std::vector<OrvantaCardFile>&) {};
  if (!workersStopped) workersStopped = [] {};
  if (!notePhotoAnnouncedAt) notePhotoAnnouncedAt = [](double) {};
  if (!notePhotoSettledAt) notePhotoSettledAt = [](double) {};
  if (!resetPhotosOwed) resetPhotosOwed = [] {};
  if (!photosOwed) photosOwed = [] { return false; };
  if (!warnIfPhysicalCaptureIsNotReady) warnIfPhysicalCaptureIsNotReady = [] {};
  if (!armOpenWatchdog) armOpenWatchdog = [] {};
  if (!disarmOpenWatchdog) disarmOpenWatchdog = [] {};
  if (!resetOpenWatchSamples) resetOpenWatchSamples = [] {};
  if (!noteDaemonCpuFromOpenWatch) noteDaemonCpuFromOpenWatch = [](const QString&) {};
  // An unarmed USB watch does not hold reconnects back, so without these hooks
  // scheduleAutoReconnect() uses its short delay.
  if (!usbWatchArmed) usbWatchArmed = [] { return false; };
  if (!usbSeenCanonOnce) usbSeenCanonOnce = [] { return false; };
  if (!usbCanonPresent) usbCanonPresent = [] { return false; };
  if (!stageFreshWorkerForCameraReturn) stageFreshWorkerForCameraReturn = [] {};
}

OrvantaTether::OrvantaTether(OrvantaTetherHooks hooks, OrvantaTetherPaths paths, orvanta::ProcessLauncher& launcher,
                             OrvantaWorkerProcessTable& processes, OrvantaPreferences& prefs)
    : _hooks(std::move(hooks)), _paths(std::move(paths)), _launcher(launcher), _processes(processes), _prefs(prefs) {
  _hooks.fillDefaults();
}

// Drops the token before the members are destroyed, so callbacks still queued find it expired and
// do nothing.
OrvantaTether::~OrvantaTether() { _alive.reset(); }

// Wraps a delayed step so that it runs only while the tether exists. The token is checked once, at
// the start, and not held during the call: the step must run on the thread that destroys the
// tether, and one that may outlive it, such as a modal sheet, has to check again itself.
std::function<void()> OrvantaTether::guarded(std::function<void()> fn) {
  std::weak_ptr<int> alive = _alive;
  return [alive, fn = std::move(fn)] {
    if (alive.lock()) fn();
  };
}

double OrvantaTether::mediaNow() const { return orvanta::mainExecutor().now(); }

// ---------------------------------------------------------------------------
// Worker supervision

void OrvantaTether::startWorkerIfNeeded() {
  // Makes the call harmless to repeat; callers use it as a fallback without knowing whether a
  // worker is already up.
  if (workerRunning()) return;
  // Marks the new worker as unused, which lets runCadenceStep() and kickCameraConnectNow() send it
  // a CONNECT without replacing it first.
  _workerHadSession = false;
  // No worker counts as current at this point, so every other listed process running the worker
  // program is a target, including a superseded worker that has not ended yet.
  killStrayWorkers();

  const QString worker = _paths.workerProgram;
  QFileInfo wi(worker);
  if (!wi.isFile() || !wi.isExecutable()) {
    _hooks.showAlert(QStringLiteral("Worker Missing"), QStringLiteral("Cannot find executable worker:\n%1").arg(worker));
    status(QStringLiteral("Camera worker is missing."), "error");
    return;
  }

  QString downloadDir;
  const QString target = _hooks.targetDir();
  if (!target.isEmpty()) {
    // A chosen folder that has gone stops the launch and is not recreated; only the unset folder
    // below is made on demand.
    if (!QFileInfo(target).isDir()) {
      _hooks.showAlert(QStringLiteral("Target Folder Missing"),
                       QStringLiteral("The selected Target Folder no longer exists. Please choose it again."));
      status(QStringLiteral("No folder"), "error");
      return;
    }
    downloadDir = target;
  } else {
    downloadDir = _paths.unsetDownloadFolder;
    QDir().mkpath(downloadDir);
  }
  _workerDownloadRoots.insert(standardized(downloadDir));

  _workerReady = false;
  _cameraConnected = false;
  _workerNotAnswering = false;
  _primeSentAt.reset();
  _downloadProgressAt.reset();
  _frameInDownload.reset();
  _sessionOpening = false;
  // Comes before the new number is taken, so a previous worker whose exit is not handled yet is
  // filed under its own generation together with its unread output.
  invalidateWorkerCallbacks();

  orvanta::ChildSpec launchSpec;
  launchSpec.program = worker.toStdString();
  // The worker takes these by position: download folder, SDK library, save mode.
  launchSpec.arguments = {downloadDir.toStdString(), _paths.sdkPath.toStdString(),
                    _hooks.selectedSaveModeLower().toStdString()};
  const QString sdkDir = standardized(QFileInfo(_paths.sdkPath).absolutePath());
  launchSpec.workingDirectory = QFileInfo(sdkDir).isDir() ? sdkDir.toStdString() : wi.absolutePath().toStdString();
  launchSpec.environment = orvanta::environmentWith({
      {"LD_LIBRARY_PATH", _paths.sdkFrameworkRoot.toStdString()},
      {"ORVANTA_VERBOSE_LOGS", "0"},
      {"ORVANTA_DIAG", "0"},
      {"ORVANTA_CPP_DETECT_STRATEGY", "matrix"},
      {"ORVANTA_CPP_REGISTER_STATE_HANDLER", "1"},
  });

  // Taken before the launch so both callbacks can carry it. If the last worker had generation 4,
  // invalidateWorkerCallbacks() moved the counter to 5 and this one gets 6: output marked 6 is
  // handled as current, while output marked 4 goes to the entry kept for 4.
  const uint64_t g = ++_workerGeneration;
  std::weak_ptr<int> alive = _alive;
  std::string error;
  auto task = _launcher.launch(
      launchSpec,
      [this, alive, g](const std::string& bytes) {
        // These callbacks take arguments, which guarded() cannot pass on, so they check the token
        // themselves.
        if (!alive.lock()) return;
        const QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
        if (g == _workerGeneration) {
          consumeWorkerData(data);
        } else if (auto it = _endedWorkers.find(g); it != _endedWorkers.end()) {
          // An ended worker has its own line buffer and its own handler, so its late lines neither
          // mix with the current worker's output nor change the connection state. Output from a
          // generation with no entry is dropped.
          it->second.bytes.consume(data, [this](const QString& line) { handleEndedWorkerLine(line); });
        }
      },
      [this, alive, g](orvanta::ChildExit) {
        if (!alive.lock()) return;
        workerEnded(g);
      },
      &error);
  if (!task) {
    log(QStringLiteral("[Orvanta][SWAP] worker launch failed: %1").arg(QString::fromStdString(error)));
    _hooks.showAlert(QStringLiteral("Worker Missing"), QStringLiteral("Cannot find executable worker:\n%1").arg(worker));
    status(QStringLiteral("Camera worker is missing."), "error");
    return;
  }
  _workerTask = std::move(task);
  // Stays behind when _workerGeneration moves on, which is how invalidateWorkerCallbacks() tells
  // whether the task belongs to the generation it is ending.
  _workerTaskGeneration = g;
}

// Kills leftover processes running the worker program, sparing the current worker, and returns how
// many were signalled.
int OrvantaTether::killStrayWorkers() {
  int killed = 0;
  const int current = workerRunning() ? _workerTask->pid() : -1;
  const int self = static_cast<int>(::getpid());
  const std::string worker = comparablePath(_paths.workerProgram.toStdString());
  for (int pid : _processes.ownPids()) {
    // On POSIX a pid of 0 or below addresses a group of processes, so such values must not reach
    // signalPid().
    if (pid <= 0 || pid == current || pid == self) continue;
    std::string exe = _processes.executablePath(pid);
    if (exe.empty()) continue;
    // Compares the resolved program path, not the name, so an unrelated program with the same file
    // name is left alone.
    if (comparablePath(exe) == worker && _processes.signalPid(pid, SIGKILL)) {
      ++killed;
      log(QString::asprintf("[Orvanta][SWAP] killed stray camera worker pid %d", pid));
    }
  }
  return killed;
}

// Cuts the current worker off by moving the generation on; its callbacks stay installed but see
// that they are stale. It does not clear _workerTask, so a caller that wants the worker gone must
// reset it afterwards.
void OrvantaTether::invalidateWorkerCallbacks() {
  const uint64_t ended = _workerGeneration++;
  // The ended generation's exit is never handled, so no restart can wait on it.
  _restartingWorkerForConnect = false;
  // The line buffer moves along with the task: if half a line had arrived before the switch, the
  // other half must be joined to it and not to the next worker's output.
  if (_workerTask && _workerTaskGeneration == ended) {
    // A worker told to stop still finishes the photo it is downloading; its
    // report must not fall on deaf ears, or the photo stays unfiled. One that
    // has just ended is kept too: its exit notice is not handled yet, so its
    // last records may still be in the pipe.
    _endedWorkers[ended] = EndedWorker{_workerTask, std::move(_stdoutBytes)};
  } else if (_workerTask) {
    // Reached when the task's generation was already ended by an earlier call, for example task 4
    // while the counter ends 5.
    _workerTask->stopReading();
  }
  // A moved-from buffer has no dependable content, and the next worker must start with an empty
  // one.
  _stdoutBytes.clear();
}

bool OrvantaTether::anyWorkerRunning() const {
  // An ended worker counts until its exit notice is handled: the child has
  // ended before its last records are read, and they are read just before
  // that notice.
  return workerRunning() || !_endedWorkers.empty();
}

void OrvantaTether::consumeWorkerData(const QByteArray& data) {
  // Output comes in pieces that need not stop at a line end, so the buffer passes on whole lines
  // and keeps the rest for the next call.
  _stdoutBytes.consume(data, [this](const QString& line) { handleWorkerLine(line); });
}

// Sends one command as a UTF-8 line. Without a running worker the line is dropped silently, so
// callers need no check, but also learn nothing. Free text such as a path must be escaped by the
// caller, because a newline in it would end the command early.
void OrvantaTether::sendWorkerLine(const QString& line) {
  if (!workerRunning()) return;
  QByteArray bytes = line.toUtf8();
  bytes.append('\n');
  _workerTask->write(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

void OrvantaTether::workerEnded(uint64_t g) {
  // Must precede anyWorkerRunning(), which counts the entries here. For the current generation
  // there is no entry and this does nothing.
  _endedWorkers.erase(g);
  // Every line it wrote has been read: what it left unreported is taken up
  // before a new worker writes there.
  if (!anyWorkerRunning()) _hooks.workersStopped();
  // The exit of a superseded worker stops here, before the connection state, which by now belongs
  // to its successor, is touched. The hook above still runs for it, since it may have been the
  // last one to finish.
  if (g != _workerGeneration) {
    log(QString::asprintf("[Orvanta][SWAP] termination: stale generation (gen=%ld now=%ld) — ignored",
                          static_cast<long>(g), static_cast<long>(_workerGeneration)));
    return;
  }
  log(QString::asprintf("[Orvanta][SWAP] termination: worker died, restartingForConnect=%d",
                        _restartingWorkerForConnect ? 1 : 0));
  // Reads the reason and clears it in one step, so the next worker's exit is not blamed on this
  // silence.
  const bool notAnswering = std::exchange(_workerNotAnswering, false);
  _workerReady = false;
  _connectCommandInFlight = false;
  _hooks.disarmOpenWatchdog();
  _cameraConnected = false;
  _workerTask.reset();
  // A planned restart is tested first, so replacing a worker for a connect shows no
  // lost-connection warning.
  if (_restartingWorkerForConnect) {
    _restartingWorkerForConnect = false;
    startWorkerIfNeeded();
  } else if (!_manualDisconnect) {
    // Only a connection somebody asked for is retried and warned about; a worker that ends while
    // no connect is wanted just changes the status.
    if (_connectRequested)
      handleUnexpectedDisconnect(notAnswering ? QStringLiteral("The camera was not answering — reconnecting it…")
                                              : QStringLiteral("Camera connection was lost."));
    else
      status(notAnswering ? QStringLiteral("The camera worker stopped answering and was ended.")
                          : QStringLiteral("Camera worker stopped."),
             "error");
  }
  _hooks.updateControls();
}

// ---------------------------------------------------------------------------
// The worker's answers

void OrvantaTether::watchWorkerAnswers() {
  // One watch per generation: a repeated call for the same worker must not start a second chain of
  // timers.
  if (_answerWatchGeneration == _workerGeneration) return;
  _answerWatchGeneration = _workerGeneration;
  // A question or progress time left from the previous worker would otherwise be counted against
  // this one.
  _primeSentAt.reset();
  _downloadProgressAt.reset();
  const uint64_t g = _workerGeneration;
  orvanta::mainAfter(kWorkerAskSeconds, guarded([this, g] { checkWorkerAnswers(g); }));
}

// Asks whenever no question is open, so a worker that stops is found out
// kWorkerAnswerSeconds after it stopped, give or take one asking interval.
void OrvantaTether::checkWorkerAnswers(uint64_t g) {
  // The watch ends with its worker's generation.
  if (g != _workerGeneration || g != _answerWatchGeneration || !workerRunning() || _workerNotAnswering) return;
  // Only one question is open at a time. While it is unanswered no further PRIME is sent, so the
  // silence is measured from the first one.
  if (!_primeSentAt) {
    const double now = mediaNow();
    _primeSentAt = now;
    sendWorkerLine(QStringLiteral("PRIME"));
    judgeWorkerAnswerAt(now + kWorkerAnswerSeconds);
  }
  // Each check plans the next, and the chain ends by itself at the test above once the worker is
  // superseded, stops or is judged hung.
  orvanta::mainAfter(kWorkerAskSeconds, guarded([this, g] { checkWorkerAnswers(g); }));
}

void OrvantaTether::judgeWorkerAnswerAt(double deadline) {
  if (!_primeSentAt) return;
  const uint64_t g = _workerGeneration;
  // The send time identifies the question. If it was answered and a new one asked meanwhile, the
  // stored time differs and this judgement lapses.
  const double sent = *_primeSentAt;
  orvanta::mainAfter(std::max(0.0, deadline - mediaNow()), guarded([this, g, sent] { judgeWorkerAnswer(g, sent); }));
}

// The open question's time is up: unanswered, with no download moving since,
// the worker is ended now. A later question has its own judgement.
void OrvantaTether::judgeWorkerAnswer(uint64_t g, double sent) {
  if (g != _workerGeneration || g != _answerWatchGeneration || !workerRunning() || _workerNotAnswering) return;
  // An answered or newer question needs no verdict here, and silence while a session is opening is
  // not held against the worker.
  if (!_primeSentAt || *_primeSentAt != sent || _sessionOpening) return;
  // Counts from the later of the question and the last download progress. If the limit were 30 s,
  // with a question at 100 s and progress at 118 s, only 12 s would have passed at 130 s, so the
  // verdict would move to 148 s.
  const double since = std::max(sent, _downloadProgressAt.value_or(sent));
  const double now = mediaNow();
  if (now - since < kWorkerAnswerSeconds) {
    judgeWorkerAnswerAt(since + kWorkerAnswerSeconds);
    return;
  }
  workerNotAnswering(now - since);
}

// Only records the reason and kills; the clean-up and the reconnect follow in workerEnded() when
// the exit notice arrives.
void OrvantaTether::workerNotAnswering(double seconds) {
  log(QString::asprintf("[Orvanta][SWAP] the camera worker (pid %d) has not answered for %.0fs — ending it as after a "
                        "crash",
                        _workerTask->pid(), seconds));
  status(QStringLiteral("The camera is not answering — restarting its connection…"), "error");
  // Set before the kill: it stops further checks of this worker and tells workerEnded() which
  // message to show.
  _workerNotAnswering = true;
  // Frames shot for this connection meanwhile may be on the card only: the
  // next connect asks for them too.
  if (_cameraConnected) _rescueHeldAtConnect = true;
  // Counted now, while the frame is still known; startWorkerIfNeeded() clears _frameInDownload for
  // the next worker.
  if (_frameInDownload) noteFrameStalled(*_frameInDownload);
  // A stopped or hung worker reads no QUIT and takes no SIGTERM.
  _workerTask->kill();
}

// The worker was ended in the middle of this frame's transfer. The next
// connect asks for it again; after the second time it is left with the
// camera, or the station would end worker after worker on it and nothing
// behind it would ever arrive.
void OrvantaTether::noteFrameStalled(const CameraFrame& frame) {
  // A new frame starts at 0, so its first stall counts as 1. The counts are not reset when a
  // worker starts, as the stalls being added up come from different workers.
  const int stalls = ++_frameStalls[frame];
  log(QStringLiteral("[Orvanta][CAMERA] the camera worker was ended while downloading %1 (%2 of %3)")
          .arg(frame.name)
          .arg(stalls)
          .arg(kFrameStallsBeforeLeaving));
  // Tests for equality so the alert appears once per frame. With a limit of 2, the first stall
  // returns here, the second goes on and a third would return again.
  if (stalls != kFrameStallsBeforeLeaving) return;
  // The listed frames are added to every CONNECT line, and the cap keeps that line from growing
  // without bound.
  if (_framesLeftWithCamera.size() < 64) _framesLeftWithCamera.push_back(frame);
  log(QStringLiteral("[Orvanta][CAMERA] %1 could not be brought in: the camera stopped sending it twice — the "
                     "station no longer asks for it")
          .arg(frame.name));
  _hooks.showAlert(
      QStringLiteral("Photo Not Brought In"),
      QStringLiteral("%1 could not be brought in: the camera stopped sending it twice, so the station no longer asks "
                     "for it and goes on with the photos behind it.\n\nThe photo stays on the camera. If the camera "
                     "has a memory card, Import Folders… brings it in from the card.")
          .arg(frame.name));
}

void OrvantaTether::noteFramesLeftOnCard() {
  if (_framesLeftOnCardToNote.empty()) return;
  // Empties the list before the hook runs, so a call made from within the hook finds nothing and
  // the same frames are not reported twice.
  _hooks.framesLeftOnCard(std::exchange(_framesLeftOnCardToNote, {}));
}

// Fetches photos the camera still holds by restarting the session, since the drain at a connect is
// what collects them. Returns true only if a restart was begun.
bool OrvantaTether::collectHeldPhotos() {
  if (!_cameraConnected || _photosAnnouncedNotArrived <= 0) return false;
  log(QString::asprintf("[Orvanta][CAMERA] the camera holds photos this station did not take (%lld transfer%s "
                        "announced, not arrived) — asking for them as at a connect",
                        static_cast<long long>(_photosAnnouncedNotArrived),
                        _photosAnnouncedNotArrived == 1 ? "" : "s"));
  // The restart leaves this flag alone, and sendConnectCommandNow() turns it into the rescue field
  // when the new CONNECT goes out.
  _rescueHeldAtConnect = true;
  forceCameraReconnect();
  return true;
}
