// The open shoot session: its id, the copy kept in the preferences so the
// next run continues it, and the shoot side's requests about sessions.
#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <vector>

#include "base/field_log.h"
#include "base/qt/qt_values.h"
#include "online/account/online_controller.h"
#include "online/db/db.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mainloop/main_queue.h"
#include "platform/preferences/preferences.h"

// Keeps the current shoot session in an atomic id and mirrors it, with its album, in the
// preferences. setSessionId writes both, adoptRememberedSession restores the id at start after
// checking it against the album and the database, and closeEvent and resumeSession end or reopen a
// session on the engine queue. Selection and counts belong to the main thread: code on other
// threads reads the album from a snapshot under a mutex, and results return through mainAsync,
// guarded by the lifetime token. eventInfo answers from those main-thread copies without waiting
// for the engine queue.
QString OrvantaOnlineController::snapshotAlbumId() {
  if (QThread::currentThread() == qApp->thread()) return _selectedAlbumId;
  std::lock_guard<std::mutex> l(_snapshotMu);
  return _snapshot.albumId;
}

// One record per environment id, so switching environments neither overwrites nor picks up the
// other one's session.
QString OrvantaOnlineController::sessionKey() const {
  return QStringLiteral("OrvantaOnlineShootSession.") + QString::fromStdString(_env.env_id);
}

void OrvantaOnlineController::setSessionId(int64_t id) { setSessionId(id, std::nullopt); }

// The id in memory changes first, then the preference. An id of zero or less means no session and
// removes the record, so the next start finds nothing to continue.
void OrvantaOnlineController::setSessionId(int64_t id, const std::optional<QString>& album) {
  _sessionId.store(id);
  if (id <= 0) {
    prefs().removeObjectForKey(sessionKey());
    return;
  }
  QString albumId;
  // A missing album means "use the selected one", while an album given as an empty string is
  // stored as empty.
  if (album)
    albumId = *album;
  else
    albumId = snapshotAlbumId();
  prefs().setDictionary(sessionKey(), {{QStringLiteral("id"), QVariant::fromValue<qlonglong>(id)},
                                       {QStringLiteral("album"), albumId}});
}

// Reads the stored record alone, without asking the database whether the session is still open. A
// missing or malformed record, or an id of zero or less, gives an empty string.
QString OrvantaOnlineController::openShootAlbumId() const {
  const QVariant stored = prefs().objectForKey(sessionKey());
  if (stored.typeId() != QMetaType::QVariantMap) return {};
  const QVariantMap record = stored.toMap();
  if (orvanta_variant_integer(record.value(QStringLiteral("id"))).value_or(0) <= 0) return {};
  return orvanta_variant_text(record.value(QStringLiteral("album"))).value_or(QString());
}

void OrvantaOnlineController::adoptRememberedSession() {
  // Engine queue, inside the open at start.
  if (!_dbOk || !_db || _sessionId.load() > 0) return;
  const QVariant stored = prefs().objectForKey(sessionKey());
  const QVariantMap record = stored.typeId() == QMetaType::QVariantMap ? stored.toMap() : QVariantMap();
  const int64_t id = orvanta_variant_integer(record.value(QStringLiteral("id"))).value_or(0);
  const QString album = orvanta_variant_text(record.value(QStringLiteral("album"))).value_or(QString());
  // The snapshot may still be empty this early, so the saved album id stands in for it.
  QString current = snapshotAlbumId();
  if (current.isEmpty()) current = prefs().stringForKey(QStringLiteral("OrvantaMediaAlbumId"));
  // The session continues only if it belongs to the current album and the database still has it
  // open. Otherwise the id stays unset and the stored record is left untouched.
  if (id > 0 && album == current && _db->session_open(_env.env_id, id)) _sessionId.store(id);
}

QVariantMap OrvantaOnlineController::eventInfo() {
  // The engine queue can be held for minutes by a slow service; the count
  // comes from the copy the engine keeps up to date.
  const QString album = _selectedAlbumId;
  // The cached count is valid for one album. If it was taken for another, 0 is reported until the
  // new count arrives.
  const int32_t waiting = !album.isEmpty() && _albumWaitingFor == album ? std::max(0, _albumWaiting) : 0;
  return {{QStringLiteral("session"), QVariant::fromValue<qlonglong>(_sessionId.load())},
          {QStringLiteral("albumId"), album},
          {QStringLiteral("albumName"), album.isEmpty() ? QString() : selectedAlbumName()},
          {QStringLiteral("signedIn"), _signedIn},
          {QStringLiteral("syncOn"), _syncEnabled},
          {QStringLiteral("waiting"), waiting},
          {QStringLiteral("uploading"), int32_t(_activeUploads.size())},
          {QStringLiteral("renames"), std::max(0, _relocPendingCount)}};
}

void OrvantaOnlineController::publishAlbumWaitingCount() { publishAlbumWaitingCount(snapshotAlbumId()); }

void OrvantaOnlineController::publishAlbumWaitingCount(const QString& albumId) {
  if (!_dbOk || !_db) return;
  const int32_t n = albumId.isEmpty() ? 0 : _db->waiting_upload_count_for_album(_env.env_id, albumId.toStdString());
  // A negative result leaves the last published count in place.
  if (n < 0) return;
  std::weak_ptr<int> alive = _alive;
  orvanta::mainAsync([this, alive, albumId, n] {
    if (alive.expired()) return;
    _albumWaitingFor = albumId;
    _albumWaiting = n;
  });
}

void OrvantaOnlineController::closeEvent() {
  if (!_dbOk) return;
  // Album id and name are copied before the hop, so the session is closed under the album selected
  // at the time of the call even if the selection changes meanwhile.
  const std::string album = _selectedAlbumId.toStdString();
  const std::string name = _selectedAlbumId.isEmpty() ? std::string() : selectedAlbumName().toStdString();
  _engineQueue->async([this, album, name] {
    const int64_t id = _sessionId.load();
    if (id > 0) _db->end_session(_env.env_id, id);
    // Clears the stored record as well as the id, so the closed shoot isn't taken up at the next
    // start.
    setSessionId(0);
    const int32_t w = album.empty() ? 0 : _db->waiting_upload_count_for_album(_env.env_id, album);
    orvanta_field_logf(
        "[Orvanta][SHOOT] event closed on this Mac (shoot {}, album \"{}\"); {} waiting photo{} finish in that album",
        id, name, std::max(0, w), w == 1 ? "" : "s");
  });
}

void OrvantaOnlineController::resumeSession(int64_t id) {
  if (id <= 0 || !_dbOk) return;
  std::weak_ptr<int> alive = _alive;
  _engineQueue->async([this, alive, id] {
    const std::string env = _env.env_id;
    const int n = std::max(0, _db->resume_shoot(env, id));
    std::vector<orvanta::online::Db::ShootSummary> shoots;
    _db->recent_shoots(env, 1000, &shoots);
    // Stays unset if the id is not among the shoots returned, in which case setSessionId records
    // the currently selected album.
    std::optional<QString> album;
    for (const auto& s : shoots)
      if (s.id == id) album = QString::fromStdString(s.album_id);
    setSessionId(id, album);
    const int32_t q = _db->upload_queue_count(env);
    orvanta_field_logf("[Orvanta][SHOOT] resumed shoot {}: {} photo{} queued again", id, n, n == 1 ? "" : "s");
    orvanta::mainAsync([this, alive, q] {
      if (alive.expired()) return;
      // The queue count is updated before the pump and the redraw, so both see the photos just
      // queued again; a negative count is ignored.
      if (q >= 0) _queuedCount = q;
      kickUploadPump();
      refresh();
    });
  });
}
