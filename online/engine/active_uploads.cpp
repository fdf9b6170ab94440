// Active uploads and speed: one entry per running upload on the main thread,
// fed once a second from the transfer tickets, a smoothed aggregate speed and
// the batch counters of the status card.
#include <QVariantMap>

#include "online/account/online_controller.h"
#include "online/engine/core/upload_rules.h"
#include "online/engine/upload_engine.h"

namespace {
// A missing key reads as 0 in both helpers, as an invalid QVariant converts to zero.
qint64 int64Of(const QVariantMap& m, const char* key) { return m.value(QLatin1String(key)).toLongLong(); }
double doubleOf(const QVariantMap& m, const char* key) { return m.value(QLatin1String(key)).toDouble(); }
}  // namespace

void OrvantaUploadEngine::registerActiveUpload(const std::string& uuid, const std::string& name, int64_t total) {
  const bool nothingActive = c._activeUploads.isEmpty();
  // A finished batch is reset only when no upload is active, so the next upload starts counting
  // from 0.
  if (_batchTotal > 0 && _batchDone >= _batchTotal && nothingActive) _batchTotal = _batchDone = 0;
  if (_batchTotal == 0) _batchDone = 0;
  // The total never shrinks within a batch. With 2 done, 5 queued and 1 active it becomes at least
  // 2 + max(5, 2) = 7.
  _batchTotal = std::max(_batchTotal, _batchDone + std::max<int>(c._queuedCount, int(c._activeUploads.size()) + 1));
  const double t = now();
  c._activeUploads.insert(QString::fromStdString(uuid),
                          QVariantMap{{QStringLiteral("name"), name.empty() ? QStringLiteral("?") : QString::fromStdString(name)},
                                      {QStringLiteral("sent"), QVariant::fromValue<qint64>(0)},
                                      {QStringLiteral("total"), QVariant::fromValue<qint64>(total)},
                                      {QStringLiteral("winT"), t},
                                      {QStringLiteral("winSent"), QVariant::fromValue<qint64>(0)},
                                      {QStringLiteral("bps"), 0.0},
                                      {QStringLiteral("lastProgressAt"), t},
                                      {QStringLiteral("prevSent"), QVariant::fromValue<qint64>(0)}});
  if (!_speedTimerRunning) {
    _speedTimerRunning = true;
    // The callback holds a weak reference, so a tick arriving after the engine is gone does
    // nothing.
    std::weak_ptr<int> alive = _alive;
    _speedTimer.startRepeating(1.0, [this, alive] {
      if (!alive.expired()) speedTick();
    });
  }
  scheduleRefresh();
}

void OrvantaUploadEngine::updateActiveUpload(const std::string& uuid, int64_t sent, int64_t total) {
  auto it = c._activeUploads.find(QString::fromStdString(uuid));
  if (it == c._activeUploads.end()) return;
  QVariantMap e = it->toMap();
  const double t = now();
  const qint64 prev = int64Of(e, "prevSent");
  // Only bytes beyond the highest mark count towards the speed. If sent falls from 1000 to 200 and
  // later reaches 1500, just 500 are added, so resent bytes are not counted twice.
  if (sent > prev) {
    _bytesAccum += sent - prev;
    e.insert(QStringLiteral("prevSent"), QVariant::fromValue<qint64>(sent));
    e.insert(QStringLiteral("lastProgressAt"), t);
  }
  e.insert(QStringLiteral("sent"), QVariant::fromValue<qint64>(sent));
  if (total > 0) e.insert(QStringLiteral("total"), QVariant::fromValue<qint64>(total));
  const double winT = doubleOf(e, "winT");
  // The speed of one upload is measured over windows of at least 0.4 seconds, which also rules out
  // a division by zero: 500000 bytes in 0.5 seconds give 1000000 per second.
  if (t - winT >= 0.4) {
    e.insert(QStringLiteral("bps"), double(sent - int64Of(e, "winSent")) / (t - winT));
    e.insert(QStringLiteral("winT"), t);
    e.insert(QStringLiteral("winSent"), QVariant::fromValue<qint64>(sent));
  }
  *it = e;
}

// A failed upload leaves the batch counter as it was.
void OrvantaUploadEngine::unregisterActiveUpload(const std::string& uuid, bool success) {
  c._activeUploads.remove(QString::fromStdString(uuid));
  if (success) ++_batchDone;
}

void OrvantaUploadEngine::speedTick() {
  // keys() returns a copy, so the map may be changed while looping.
  for (const QString& uuid : c._activeUploads.keys())
    if (const auto ticket = ticketFor(uuid.toStdString()))
      updateActiveUpload(uuid.toStdString(), ticket->sent.load(), ticket->total.load());
  // The timer fires once a second, so the accumulated bytes are already a rate. A steady 1000000
  // gives 600000 on the first tick and 840000 on the second.
  _aggBps = 0.6 * double(_bytesAccum) + 0.4 * _aggBps;
  _bytesAccum = 0;
  // The timer outlives the last upload so that the speed fades out: from 600000 it takes seven
  // idle ticks to fall below 1024.
  if (c._activeUploads.isEmpty() && _aggBps < 1024) {
    _speedTimer.stop();
    _speedTimerRunning = false;
    _aggBps = 0;
  }
  c.refresh();
}

QString OrvantaUploadEngine::fmtSpeed(double bytesPerSecond) const {
  return QString::fromStdString(orvanta::online::fmt_speed(bytesPerSecond));
}

// Copies the main-thread values in one go; speedText is formatted from the same _aggBps, so text
// and number agree.
OrvantaEngineCardState OrvantaUploadEngine::cardState() const {
  OrvantaEngineCardState s;
  s.now = now();
  s.busyUntil = _busyUntilMain;
  s.silentUntil = _silentUntilMain;
  s.nextTryAt = _nextTryAtMain;
  s.finalizeWaiting = _finalizeWaitingMain;
  s.quotaHeld = _quotaHeld;
  s.aggBps = _aggBps;
  s.speedText = orvanta::online::fmt_speed(_aggBps);
  s.batchDone = _batchDone;
  s.batchTotal = _batchTotal;
  return s;
}
