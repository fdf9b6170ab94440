// The sync audit as the operator meets it: the question from the pane's
// Verify button, the report when the engine's pass has come back, and the
// re-upload of the photos it found missing online.
#include <QStringList>

#include "kit/alerts.h"
#include "online/account/online_controller.h"
#include "online/db/db.h"
#include "platform/mainloop/main_queue.h"
#include "platform/notifications/notification_center.h"
#include "base/qt/qt_text.h"

void OrvantaOnlineController::verifySync() {
  watchdogUploads(QStringLiteral("verify"));
  if (!_dbOk || !_signedIn || _auditRunning || !_engine) return;
  // 0 asks for everything. It stays that way without a question when there is no current shoot to
  // choose.
  int64_t session = 0;
  if (_sessionId.load() > 0) {
    OrvantaAlertRequest r;
    r.message = QStringLiteral("Check this shoot, or everything?");
    r.informative = QStringLiteral(
        "Checking this shoot answers whether what you just shot arrived. Checking everything also covers earlier "
        "shoots, including galleries no longer on this device code.");
    r.buttons = {QStringLiteral("This shoot"), QStringLiteral("Everything"), QStringLiteral("Cancel")};
    r.escapeIndex = 2;
    const long answer = OrvantaAlerts::run(r);
    // Answers count from 1000 in button order: 1000 takes this shoot, 1001 leaves 0 for
    // everything, and Cancel returns before anything has started.
    if (answer == 1000)
      session = _sessionId.load();
    else if (answer != 1001)
      return;
  }
  // Set before the work is queued, so a second press is turned away by the check above until
  // syncAuditFinished clears it.
  _auditRunning = true;
  refresh();
  // Copied on this side so that the engine's thread does not read _tokens.
  const std::string token = _tokens.access_token;
  std::weak_ptr<int> alive = _alive;
  _engineQueue->async([this, alive, token, session] {
    if (!alive.expired() && _engine) _engine->runSyncAudit(token, session);
  });
}

// Takes the result of the pass. The missing list is stored before the report is shown, because the
// sheet counts its photos to decide on the re-upload button.
void OrvantaOnlineController::syncAuditFinished(const QString& report, const QVariantList& missing, bool authDead,
                                                int32_t queued, int32_t reloc) {
  _auditRunning = false;
  _missingRequeueable = missing;
  // A negative count means that none was obtained, and the last known number stays.
  if (queued >= 0) _queuedCount = queued;
  if (reloc >= 0) _relocPendingCount = reloc;
  if (authDead) handleAuthExpired();
  kickUploadPump();
  refresh();
  showAuditReport(report);
}

void OrvantaOnlineController::showAuditReport(const QString& report) {
  if (report.isEmpty()) return;
  closeAlbumList();
  OrvantaNotificationCenter::defaultCenter().post(QStringLiteral("OrvantaOnlineCloseSettings"), {});
  std::weak_ptr<int> alive = _alive;
  // The sheet follows 0.15 s after the list and the settings are told to close. The missing photos
  // are counted at that moment, not when the report was handed in.
  orvanta::mainExecutor().postAfter(0.15, [this, alive, report] {
    if (alive.expired() || !_deps.runSheet) return;
    QStringList buttons{QStringLiteral("OK")};
    const qsizetype n = _missingRequeueable.size();
    if (n > 0)
      buttons << (n == 1 ? QStringLiteral("Re-upload 1 Photo…") : QStringLiteral("Re-upload %1 Photos…").arg(n));
    // 1001 is the second button, which exists only when photos are missing.
    if (_deps.runSheet(QStringLiteral("Sync check complete"), report, buttons, -1) == 1001 && n > 0)
      confirmRequeueMissing();
  });
}

void OrvantaOnlineController::confirmRequeueMissing() {
  if (_missingRequeueable.isEmpty() || !_deps.runSheet) return;
  const qsizetype n = _missingRequeueable.size();
  QStringList names;
  // At most the first eight items are looked at, and unnamed ones are skipped.
  for (qsizetype i = 0; i < n && i < 8; ++i) {
    const QString name = _missingRequeueable[i].toMap().value(QStringLiteral("name")).toString();
    if (!name.isEmpty()) names << name;
  }
  QString list = names.join(QStringLiteral(", "));
  // Whatever is not named is counted. Of 12 photos with eight names the text ends in "and 4 more";
  // if one of those eight has no name, it says 5.
  if (names.size() < n) list += QStringLiteral(", and %1 more").arg(n - names.size());
  const QString title = n == 1 ? QStringLiteral("Re-upload 1 photo to Orvanta Media?")
                               : QStringLiteral("Re-upload %1 photos to Orvanta Media?").arg(n);
  const QString message =
      orvantaLinuxWords(
          QStringLiteral(
              "These were uploaded from this Mac and are not in the album now:\n\n%1\n\nIf they went missing, "
              "re-uploading restores them. If someone deleted them on purpose — a colleague, or from the website — "
              "this "
              "will bring them back.\n\nNothing online is deleted or changed, and your local files are untouched."))
          .arg(list);
  // Cancel comes first here, so Re-upload is 1001 and any other answer keeps the list for later.
  if (_deps.runSheet(title, message, {QStringLiteral("Cancel"), QStringLiteral("Re-upload")}, -1) != 1001) return;
  // Copied and cleared before queueing, so the same photos cannot be confirmed twice.
  const QVariantList items = _missingRequeueable;
  _missingRequeueable.clear();
  requeueMissingItems(items);
}

// Items without a uuid are dropped. The database work runs on the engine's queue, and the counts
// come back to the main queue, where the controller's fields are changed.
void OrvantaOnlineController::requeueMissingItems(const QVariantList& items) {
  if (!_dbOk || items.isEmpty()) return;
  std::vector<std::string> uuids;
  for (const QVariant& item : items) {
    const QString uuid = item.toMap().value(QStringLiteral("uuid")).toString();
    if (!uuid.isEmpty()) uuids.push_back(uuid.toStdString());
  }
  if (uuids.empty()) return;
  std::weak_ptr<int> alive = _alive;
  _engineQueue->async([this, alive, uuids] {
    int done = 0;
    // Counts the photos actually put back, which may be fewer than were asked for.
    for (const auto& uuid : uuids) done += _db->requeue_capture(_env.env_id, uuid) ? 1 : 0;
    const int32_t queued = _db->upload_queue_count(_env.env_id);
    orvanta::mainAsync([this, alive, done, queued] {
      if (alive.expired()) return;
      if (queued >= 0) _queuedCount = queued;
      _lastUploadNote = done == 0 ? QStringLiteral("Nothing to re-queue.")
                                  : QStringLiteral("Re-queued %1 photo%2 for upload…").arg(done).arg(done == 1 ? "" : "s");
      // Started after the count is updated, so the re-queued photos begin uploading without
      // waiting for another trigger.
      kickUploadPump();
      refresh();
    });
  });
}
