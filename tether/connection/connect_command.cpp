// The connect command, the connect experiments and clearing the desktop's
// claim on the camera.
#include <csignal>

#include "platform/mainloop/main_queue.h"
#include "platform/preferences/preferences.h"
#include "tether/connection/tether.h"
#include "base/qt/qt_text.h"

namespace {
const QString kExperimentKey = QStringLiteral("OrvantaConnectExperiment");
}

long OrvantaTether::connectExperiment() const { return static_cast<long>(_prefs.integerForKey(kExperimentKey)); }

std::vector<OrvantaTether::ExperimentItem> OrvantaTether::connectExperimentMenuItems() {
  return {
      {0, QStringLiteral("0 — Off, normal behaviour")},
      {-1, QString()},
      {2, orvantaLinuxWords(QStringLiteral("2 — Leave macOS camera helpers alone"))},
      {3, orvantaLinuxWords(QStringLiteral("3 — Try macOS tethering session, keep it open"))},
      {4, orvantaLinuxWords(QStringLiteral("4 — Try macOS tethering session, then close it"))},
      {1, orvantaLinuxWords(QStringLiteral("1 — Stop macOS camera helpers mid-open (not recommended)"))},
  };
}

void OrvantaTether::setConnectExperimentFromMenu(long tag) {
  _prefs.setInteger(kExperimentKey, tag);
  log(QString::asprintf("[Orvanta][SWAP] reconnect experiment set to %ld via Help menu", tag));
  if (tag >= 1 && tag <= 4)
    status(QString::asprintf("Reconnect experiment %ld armed — it runs on the next camera reconnect. Export the log "
                             "afterwards (Help ▸ Export Diagnostic Log…).",
                             tag),
           "neutral");
  else
    status(QStringLiteral("Reconnect experiment off — normal behaviour."), "neutral");
}

void OrvantaTether::sendConnectCommand() {
  _hooks.resetPhotosOwed();
  const long e = connectExperiment();
  if (_iccProbe) {
    // Only a probe that has not handed over yet is still waiting; a fired one
    // would otherwise swallow every connect for 25 s.
    if ((e == 3 || e == 4) && !_iccProbe->fired() && mediaNow() - _iccProbeStartedAt < 25.0) {
      log(QStringLiteral("[Orvanta][SWAP] CONNECT already waiting on the ImageCapture probe — not restarting it"));
      return;
    }
    _iccProbe->finish();
    _iccProbe.reset();
  }
  if (e != 3 && e != 4) {
    sendConnectCommandNow();
    return;
  }
  log(QString::asprintf("[Orvanta][SWAP] CONNECT deferred for the ImageCapture probe (exp=%ld)", e));
  _iccProbe = std::make_unique<OrvantaIccProbe>([this](const QString& m) { log(m); });
  _iccProbe->mode = e;
  _iccProbeStartedAt = mediaNow();
  _connectCommandInFlight = true;
  _iccProbe->onReady = guarded([this] { sendConnectCommandNow(); });
  _iccProbe->startWithTimeout(20.0);
}

void OrvantaTether::sendConnectCommandNow() {
  const long e = connectExperiment();
  log(QString::asprintf("[Orvanta][SWAP] CONNECT sent (exp=%ld)", e));
  clearSystemCameraClaim();
  _hooks.resetOpenWatchSamples();
  _connectCommandInFlight = true;
  // The connect's drain announces what the camera still holds; counted anew.
  _photosAnnouncedNotArrived = 0;
  QString line = QString::asprintf("CONNECT|%s|exp=%ld", _hooks.selectedSaveModeLower().toUtf8().constData(), e);
  // Frames shot for this station that it could not take: the connect's drain
  // saves them even where the card holds them.
  if (_rescueHeldAtConnect) line += QStringLiteral("|rescue=1");
  // Frames whose transfer stalled again and again stay with the camera.
  for (const CameraFrame& f : _framesLeftWithCamera)
    line += QStringLiteral("|leave=%1:%2").arg(f.size).arg(orvanta_proto_escape(f.name));
  sendWorkerLine(line);
}

void OrvantaTether::clearSystemCameraClaim() {
  if (connectExperiment() == 2) {
    log(QStringLiteral("[Orvanta][SWAP] exp2: leaving camera daemons alone"));
    return;
  }
  const auto& names = orvanta_camera_daemon_names();
  for (const std::string& name : names)
    for (int pid : _processes.ownPids())
      if (_processes.programName(pid) == name) _processes.signalPid(pid, SIGTERM);
  log(QStringLiteral("[Orvanta][SWAP] system camera daemons cleared"));
}
