/*
 * Stands in for a camera browsing session where there is no ImageCaptureCore: starting the probe
 * notes the time and fires at once, and firing logs the result and hands control back through
 * onReady.
 */
#include "tether/connection/connect_probe.h"

#include "platform/mainloop/main_queue.h"

OrvantaIccProbe::OrvantaIccProbe(std::function<void(const QString&)> log) : _log(std::move(log)) {}

double OrvantaIccProbe::secondsSinceStart() const { return orvanta::mainExecutor().now() - _t0; }

void OrvantaIccProbe::startWithTimeout(double /*seconds*/) {
  _t0 = orvanta::mainExecutor().now();
  _log(QString::asprintf("[Orvanta][ICC] probe start (exp=%ld) — ImageCaptureCore is not available on this system",
                         mode));
  // Nothing to browse: hand over now instead of waiting out the timeout.
  fire(QStringLiteral("unavailable"));
}

void OrvantaIccProbe::fire(const QString& reason) {
  // Only the first call counts, so onReady cannot run twice for one probe.
  if (_fired) return;
  _fired = true;
  _log(QString::asprintf("[Orvanta][ICC] probe: %s at %.2fs — session open=%d, items seen=%lu",
                         reason.toUtf8().constData(), secondsSinceStart(), _sessionOpen ? 1 : 0,
                         static_cast<unsigned long>(_itemsSeen)));
  if (mode == 3) _log(QStringLiteral("[Orvanta][ICC] exp3: keeping the session open while the SDK opens"));
  if (onReady) {
    // The copy keeps the callable alive even if the callback replaces onReady or destroys the
    // probe.
    auto ready = onReady;
    ready();
  }
}

void OrvantaIccProbe::finish() {
  _log(QString::asprintf("[Orvanta][ICC] probe finished (%lu items seen in total)",
                         static_cast<unsigned long>(_itemsSeen)));
}
