/*
 * Joins the camera connection and capture filing by filling the hook table on both sides with
 * closures that hold a plain pointer to the other object. Downloaded paths, folder problems, card
 * listings and announcements go from the connection to filing; the watching flag, download roots
 * and worker commands are reached the other way. The closures run later, on calls from either
 * side, and read the live state at that moment.
 */
#include "tether/filing/filing_tether_wiring.h"

#include <cstdint>
#include <limits>

#include "base/field_log.h"
#include "tether/connection/tether.h"
#include "tether/filing/capture_filing.h"

void orvantaConnectFilingToTether(OrvantaCaptureFiling& filing, OrvantaTether& tether) {
  OrvantaCaptureFiling* f = &filing;
  OrvantaTether* t = &tether;

  OrvantaTetherHooks& th = tether.hooks();
  th.handleDownloadedPath = [f](const QString& path, bool recovered) { f->handleDownloadedPath(path, recovered); };
  th.handleTargetUnavailable = [f](int state) { f->targetProblems().handleTargetUnavailable(state); };
  th.targetFreeBytes = [f]() -> std::optional<qint64> {
    const quint64 bytes = f->targetProblems().targetFreeBytes();
    if (bytes == std::numeric_limits<quint64>::max()) return std::nullopt;  // unreadable: counts as large
    // Clamped before the cast, since a count above the signed maximum would come out negative.
    return static_cast<qint64>(std::min<quint64>(bytes, std::numeric_limits<qint64>::max()));
  };
  // This is the state last stored, which stays until something replaces it; the next entry looks
  // at the folder anew.
  th.targetFolderState = [f] { return f->targetProblems()._targetDirState; };
  th.measureTargetFolderState = [f] { return f->targetProblems().stateOfDirectory(f->hooks().targetDir()); };
  th.capturePausedForTarget = [f] { return f->targetProblems()._targetUnavailHandled; };
  th.selectedSaveModeLower = [f] { return f->settings().selectedSaveModeLower(); };
  th.cardFilesListed = [f](const std::vector<OrvantaCardFile>& listing) {
    std::vector<orvanta::tether::CardFile> files;
    files.reserve(listing.size());
    for (const OrvantaCardFile& c : listing) files.push_back({c.name.toStdString(), c.size, c.time});
    QStringList names;
    for (const auto& c : f->cardOnlyFramesAtConnect(files)) names << QString::fromStdString(c.name);
    return names;
  };
  th.framesLeftOnCard = [f](const std::vector<OrvantaCardFile>& left) {
    std::vector<orvanta::tether::CardFile> files;
    files.reserve(left.size());
    for (const OrvantaCardFile& c : left) files.push_back({c.name.toStdString(), c.size, c.time});
    f->cardFramesLeftByDrain(files);
  };
  // Only once the notice is written do the frames count as told: a station
  // stopped before that tells them at its next connect.
  th.cardFramesTold = [f] {
    orvanta_field_log_flush();
    f->cardFramesTold();
  };
  th.workersStopped = [f] { f->sweepAfterWorkerStopped(); };
  th.photoAnnounced = [f](const QString& name, quint64 size, bool inConnect, bool rescue, bool watching) {
    using A = OrvantaCaptureFiling::Announcement;
    // A connect outranks watching: inConnect with rescue gives RescueDrain even while watching,
    // and rescue has no effect once inConnect is false.
    f->photoAnnounced(name, size,
                      inConnect ? (rescue ? A::RescueDrain : A::ConnectDrain) : watching ? A::Watching : A::NotWatching);
  };

  OrvantaFilingHooks& fh = filing.hooks();
  fh.workerDownloadRoots = [t] { return QStringList(t->_workerDownloadRoots.begin(), t->_workerDownloadRoots.end()); };
  fh.watching = [t] { return t->_watching; };
  // This clears the flag and sends nothing; filing tells the worker separately through
  // sendWorkerLine.
  fh.stopWatching = [t] { t->_watching = false; };
  fh.sendWorkerLine = [t](const QString& line) { t->sendWorkerLine(line); };
  fh.updateAutoWatch = [t] { t->updateAutoWatch(); };
  fh.saveModeChanged = [t] { t->saveModeChanged(); };
  fh.cameraConnected = [t] { return t->_cameraConnected; };
  fh.cameraFileType = [t] { return t->_cameraFileType.toLower(); };
  // Counts before returning, so the first recovered photo after 0 gives 1.
  fh.incrementRecoveredThisConnect = [t] { return static_cast<long>(++t->_recoveredThisConnect); };
  fh.collectHeldPhotos = [t] { return t->collectHeldPhotos(); };
}
