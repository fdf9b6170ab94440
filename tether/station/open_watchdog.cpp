// The open watchdog: a session open that hangs is restarted, a slow card read
// by the desktop's camera daemon is waited for.
#include <string>

#include "platform/proc/proc_table.h"
#include "tether/connection/tether.h"
#include "tether/station/station.h"
#include "base/qt/qt_text.h"

namespace {

// "<first camera daemon>=": the daemon whose CPU time tells a card read.
QString daemonToken() { return QString::fromLatin1(orvanta::proc::kSystemCameraDaemons[0].data()) + u'='; }

}  // namespace

void OrvantaTetherStation::armOpenWatchdog() { armOpenWatchdogAt(now()); }

// Begins a new watch from nothing: the pending check is stopped and the samples are zeroed, so CPU
// readings from an earlier open cannot pass for progress in this one. A zero in a sample's time
// field means that there is no such sample.
void OrvantaTetherStation::armOpenWatchdogAt(double time) {
  _openWatchdog.stop();
  _openStartedAt = time;
  _daemonCpuLast = _daemonCpuLastAt = _daemonCpuPrev = _daemonCpuPrevAt = 0;
  // Default mode: it waits while the card-read question or a menu is open.
  _openWatchdog.startOnce(kOpenFirstCheckSeconds, [this] { openWatchdogFired(); });
}

// Stops only the timer; the start time and samples stay until resetOpenWatchSamples or the next
// arming clears them.
void OrvantaTetherStation::disarmOpenWatchdog() { _openWatchdog.stop(); }

// Leaves the timer alone. With the start time at 0, cardReadInProgressAt answers false whatever
// samples arrive later.
void OrvantaTetherStation::resetOpenWatchSamples() {
  _openStartedAt = 0;
  _daemonCpuLast = _daemonCpuLastAt = _daemonCpuPrev = _daemonCpuPrevAt = 0;
}

void OrvantaTetherStation::noteDaemonCpuFromOpenWatch(const QString& line) { noteDaemonCpuFromOpenWatch(line, now()); }

void OrvantaTetherStation::noteDaemonCpuFromOpenWatch(const QString& line, double at) {
  const QString token = daemonToken();
  qsizetype i = line.indexOf(token);
  // The token starts a field of its own ("…|gvfsd-gphoto2=…").
  while (i > 0 && line[i - 1] != u'|') i = line.indexOf(token, i + 1);
  // A search that runs out gives -1, which also ends the loop above; a match at position 0 counts
  // as a field start without a bar before it.
  if (i < 0) return;
  // Only this daemon's own field counts: "name=-" (not running) has no "cpu+".
  qsizetype end = line.indexOf(u'|', i);
  // With a 14-character token at 5 and the next bar at 30, this takes the 11 characters from 19
  // on. Without a further bar, -1 takes the rest of the line.
  const QString field = line.mid(i + token.size(), end < 0 ? -1 : end - i - token.size());
  const qsizetype c = field.indexOf(QLatin1String("cpu+"));
  if (c < 0) return;
  // "cpu+1.25s" gives 1.25. Other text after the number makes the conversion fail, and the earlier
  // samples are then kept unchanged.
  QString number = field.mid(c + 4);
  if (number.endsWith(u's')) number.chop(1);
  bool ok = false;
  const double cpu = number.toDouble(&ok);
  if (!ok) return;
  // The old reading must move to the previous slot before it is overwritten, otherwise growth
  // between samples would always be zero.
  _daemonCpuPrev = _daemonCpuLast;
  _daemonCpuPrevAt = _daemonCpuLastAt;
  _daemonCpuLast = cpu;
  _daemonCpuLastAt = at;
}

// Tells whether a restart now would interrupt a card read: a connect command is in flight, the
// open is within the cap, and a fresh sample shows enough CPU growth.
// forceCameraReconnectFromOperator asks first when this is true.
bool OrvantaTetherStation::cardReadInProgressAt(double time) const {
  if (!_connection || !_connection->_connectCommandInFlight) return false;
  const double since = time - _openStartedAt;
  if (_openStartedAt <= 0 || since < 0 || since > kOpenCapSeconds) return false;
  if (_daemonCpuLastAt <= 0 || time - _daemonCpuLastAt > kSampleMaxAgeSeconds) return false;
  // A lone sample is measured from zero: 0.8 alone counts as 0.8 of growth, while 0.8 after 0.5
  // counts as about 0.3.
  const double growth = _daemonCpuPrevAt > 0 ? _daemonCpuLast - _daemonCpuPrev : _daemonCpuLast;
  return growth >= kDaemonWorkingGrowth;
}

// openWatchdogFired compares the result with the exact word "wait"; every other text means restart
// and goes into the log as the reason. Unlike cardReadInProgressAt, "wait" needs two samples.
QString OrvantaTetherStation::openWatchdogVerdictAt(double time) const {
  if (_daemonCpuLastAt <= 0 || time - _daemonCpuLastAt > kSampleMaxAgeSeconds)
    return QStringLiteral("no daemon samples");
  if (_daemonCpuPrevAt > 0 && _daemonCpuLast - _daemonCpuPrev >= kDaemonWorkingGrowth) {
    const double since = time - _openStartedAt;
    return since < kOpenCapSeconds ? QStringLiteral("wait") : QString::asprintf("%.0fs is past the cap", since);
  }
  return QString::asprintf("the daemon idle (cpu %.2f→%.2f)", _daemonCpuPrev, _daemonCpuLast);
}

void OrvantaTetherStation::openWatchdogFired() {
  OrvantaTether* t = _connection;
  // The open may have ended since the timer was set; without a command in flight there is nothing
  // to restart.
  if (!t || !t->_connectCommandInFlight) return;
  const double at = now();
  const double since = at - _openStartedAt;
  const QString verdict = openWatchdogVerdictAt(at);
  if (verdict == QLatin1String("wait")) {
    log(QString::asprintf("[Orvanta][SWAP] open watchdog: %.0fs, camera daemon still cataloguing (cpu %.2f→%.2f) — "
                          "waiting",
                          since, _daemonCpuPrev, _daemonCpuLast));
    // The cap keeps counting from the first open.
    _openWatchdog.startOnce(kOpenRecheckSeconds, [this] { openWatchdogFired(); });
    return;
  }
  log(QStringLiteral("[Orvanta][SWAP] open watchdog: %1 with no result and %2 — doing what a relaunch does")
          .arg(QString::asprintf("%.0fs", since), verdict));
  status(QStringLiteral("Camera connection stalled — restarting it (what quitting and relaunching did)."), "neutral");
  t->forceCameraReconnect();
}

void OrvantaTetherStation::forceCameraReconnectFromOperator() {
  OrvantaTether* t = _connection;
  if (!t) return;
  const double at = now();
  if (!cardReadInProgressAt(at)) {
    t->forceCameraReconnect();
    return;
  }
  const double since = at - _openStartedAt;
  log(QString::asprintf("[Orvanta][SWAP] ⟳ during a card read (%.0fs) — asking", since));
  // Raised before the sheet and lowered as soon as it returns, whichever button was chosen.
  t->_readGuardUp = true;
  std::weak_ptr<int> alive = _alive;
  auto sheet = _hooks.runSheetWithTitle;  // modal: we may be gone when it returns
  const long code =
      sheet(QStringLiteral("Still reading the card"),
            orvantaLinuxWords(QString::asprintf(
                "macOS is reading the card's photos — %.0f seconds so far. The camera opens the moment it "
                "finishes.\n\nRestarting now starts the read over from zero and can make the camera drop off "
                "USB.",
                since)),
            {QStringLiteral("Restart Anyway"), QStringLiteral("Keep Waiting")}, 0, nullptr);
  // This comes before any member is touched, since the station may have been destroyed while the
  // sheet was up.
  if (!alive.lock()) return;
  t->_readGuardUp = false;
  // A camera that connected while the question was open is left alone, even if the answer was to
  // restart.
  if (code != 1000 || t->_cameraConnected) {
    log(QStringLiteral("[Orvanta][SWAP] ⟳ during a card read — %1")
            .arg(t->_cameraConnected ? QStringLiteral("connected while asking") : QStringLiteral("kept waiting")));
    return;
  }
  log(QStringLiteral("[Orvanta][SWAP] ⟳ during a card read — restarting anyway"));
  t->forceCameraReconnect();
}
