// The online side of re-sending a person's photos: which of these photo files
// the album lacks (checked against the galleries' listings), and putting them
// back in line.
#include <QFileInfo>

#include "base/field_log.h"
#include "online/account/online_controller.h"
#include "online/db/db.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mainloop/main_queue.h"
#include "platform/preferences/preferences.h"
#include "base/qt/qt_text.h"

namespace {

// States in which a photo still has its turn coming. A failed one counts too, so neither the check
// nor the requeue below sends it again.
bool isWaitingState(const std::string& state) {
  return state == "local_saved" || state == "local_pending" || state == "uploading" || state == "paused" ||
         state == "failed";
}

// Goes by the last suffix in any case: "A.JPG" passes, "a.jpg.tmp" doesn't.
bool isOnlinePhotoName(const QString& path) {
  static const QStringList kinds{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                 QStringLiteral("webp"), QStringLiteral("gif")};
  return kinds.contains(QFileInfo(path).suffix().toLower());
}

QVariantMap notAvailable(const QString& why) {
  return {{QStringLiteral("available"), false}, {QStringLiteral("why"), why}};
}

QVariantList textList(const std::vector<std::string>& items) {
  QVariantList out;
  for (const auto& s : items) out << QString::fromStdString(s);
  return out;
}

// The capture's image is uploaded and a rename or move of it is still on
// its way: its record already names the new gallery while the image stays in
// the old one until the move is sent, so it counts as there.
bool awaitsRelocation(orvanta::online::Db& db, const std::string& env, const orvanta::online::Db::ResendStatus& s) {
  return !s.remote_asset_id.empty() && db.has_pending_relocate(env, s.capture_uuid);
}

// One path in the two forms the database is searched by, and as the caller gave it; that last form
// goes back in the answer, so the caller can match it to its own list.
struct ResendPath {
  std::string disk, plain;
  QString asGiven;
};

// The status of a path by its file-system form, then by its plain UTF-8 form.
orvanta::online::Db::ResendStatus lookUp(orvanta::online::Db& db, const std::string& env, const ResendPath& p) {
  orvanta::online::Db::ResendStatus s;
  if (!db.resend_status(env, p.disk, &s)) s = {};
  // The second form is tried only when it differs, and its result taken only when it finds a
  // record. An excluded mark from the first lookup therefore survives a second one that finds
  // nothing.
  if (!s.found && p.plain != p.disk) {
    orvanta::online::Db::ResendStatus again;
    if (db.resend_status(env, p.plain, &again) && again.found) s = again;
  }
  return s;
}

}  // namespace

// The first obstacle in this order is the one reported. Both calls below ask again, because the
// person may sign out or change the setting between the check and the requeue.
std::optional<QString> OrvantaOnlineController::resendUnavailableReason() const {
  if (!_dbOk || !_db) return orvantaLinuxWords(QStringLiteral("not set up on this Mac"));
  if (!_signedIn) return QStringLiteral("not signed in");
  if (!_syncEnabled) return QStringLiteral("sync is off");
  if (_selectedAlbumId.isEmpty()) return QStringLiteral("no album chosen");
  return std::nullopt;
}

// Sorts the given photos into missing, waiting, present and so on, and replies on the main queue.
// It sends nothing, but it does mark photos that a gallery no longer lists.
void OrvantaOnlineController::resendCheckPaths(const QVariantList& paths, OrvantaReply reply) {
  if (!reply) return;
  if (const auto why = resendUnavailableReason()) return reply(notAvailable(*why));
  std::vector<ResendPath> kept;
  for (const QVariant& v : paths) {
    // Skipped entries are left out of the "photos" count as well.
    if (v.typeId() != QMetaType::QString || !isOnlinePhotoName(v.toString())) continue;
    kept.push_back({orvanta_disk_path(v), v.toString().toUtf8().toStdString(), v.toString()});
  }
  // Album and token are copied before the hop, so the whole check works with one album and one
  // sign-in even if they change meanwhile.
  const std::string album = _selectedAlbumId.toStdString();
  const std::string token = _tokens.access_token;
  std::weak_ptr<int> alive = _alive;
  _engineQueue->async([this, alive, kept, album, token, reply] {
    const std::string env = _env.env_id;
    std::vector<std::string> requeue;
    QVariantList ingest;
    int waiting = 0, present = 0, excluded = 0, otherAlbum = 0, unverified = 0;
    // gallery id -> (capture uuid, remote asset id), in the text order of the ids
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> toVerify;
    for (const ResendPath& p : kept) {
      // The order of the tests decides, and each photo takes one branch. The album comes first, so
      // a photo of another album is never requeued here, and a pending move comes before the
      // listing check, which would look for the image in the wrong gallery.
      const orvanta::online::Db::ResendStatus s = lookUp(*_db, env, p);
      if (!s.found) {
        if (s.excluded)
          ++excluded;
        else
          ingest << p.asGiven;
      } else if (!s.album_id.empty() && s.album_id != album) {
        ++otherAlbum;
      } else if (awaitsRelocation(*_db, env, s)) {
        ++present;  // still in its old gallery until the move is sent
      } else if (!s.remote_asset_id.empty() && !s.remote_missing) {
        // Collected by gallery, so that forty photos of one gallery need one listing and not
        // forty.
        toVerify[s.gallery_id].push_back({s.capture_uuid, s.remote_asset_id});
      } else if (s.remote_asset_id.empty() && isWaitingState(s.state)) {
        ++waiting;
      } else if (s.remote_asset_id.empty() && s.state == "complete") {
        ++present;  // stored; only its image id is still to be found
      } else {
        // What remains was already marked missing, or has no image id and a state that is neither
        // waiting nor complete.
        requeue.push_back(s.capture_uuid);
      }
    }
    for (const auto& [gallery, captures] : toVerify) {
      std::optional<std::set<std::string>> listed;
      char* end = nullptr;
      // An id that is empty or doesn't start with a number gives 0, and no listing is asked for.
      const long long number = gallery.empty() ? 0 : std::strtoll(gallery.c_str(), &end, 10);
      if (number > 0 && !token.empty() && _engine) listed = _engine->galleryImageIds(std::to_string(number), token);
      for (const auto& [uuid, asset] : captures) {
        // Without a listing nothing is known, so the photo counts as present and also as
        // unverified. A failed request thus never leads to a second upload.
        if (!listed) {
          ++unverified;
          ++present;
        } else if (listed->count(asset)) {
          ++present;
        } else {
          // The mark is kept in the database because resendRequeue looks the photo up again and
          // would pass over it without this.
          _db->mark_remote_missing(env, uuid, true);
          requeue.push_back(uuid);
        }
      }
    }
    // Each kept photo is counted once: 2 to requeue, 1 to ingest, 1 waiting, 5 present and 1
    // excluded make 10. The unverified ones are already among the present and must not be added.
    const int missing = int(requeue.size()) + int(ingest.size());
    const QVariantMap answer{{QStringLiteral("available"), true},
                             {QStringLiteral("photos"), qulonglong(kept.size())},
                             {QStringLiteral("missing"), missing},
                             {QStringLiteral("requeue"), textList(requeue)},
                             {QStringLiteral("ingest"), ingest},
                             {QStringLiteral("waiting"), waiting},
                             {QStringLiteral("present"), present},
                             {QStringLiteral("excluded"), excluded},
                             {QStringLiteral("otherAlbum"), otherAlbum},
                             {QStringLiteral("unverified"), unverified}};
    orvanta::mainAsync([alive, reply, answer] {
      if (!alive.expired()) reply(answer);
    });
  });
}

// Takes the two lists the check returned, but trusts neither: every capture is looked up again,
// and every ingested path is counted from the database. The reply is optional here; the work is
// done without it.
void OrvantaOnlineController::resendRequeue(const QVariantList& requeue, const QVariantList& ingest,
                                            OrvantaReply reply) {
  if (const auto why = resendUnavailableReason()) {
    if (reply) reply(notAvailable(*why));
    return;
  }
  std::vector<std::string> uuids;
  for (const QVariant& v : requeue)
    if (v.typeId() == QMetaType::QString && !v.toString().isEmpty()) uuids.push_back(v.toString().toStdString());
  // The preferences are read here, before the hop, so the block uses the values from the time of
  // the call.
  const QString target = prefs().stringForKey(QStringLiteral("OrvantaLastTargetDir"));
  const bool baselinePending = !prefs().stringForKey(QStringLiteral("OrvantaUploadBaselinePendingRoot")).isEmpty();
  const std::string album = _selectedAlbumId.toStdString();
  const std::string token = _tokens.access_token;
  std::vector<std::string> ingestPaths;
  for (const QVariant& v : ingest)
    if (v.typeId() == QMetaType::QString && !v.toString().isEmpty()) ingestPaths.push_back(orvanta_disk_path(v));
  std::weak_ptr<int> alive = _alive;
  _engineQueue->async([=, this] {
    const std::string env = _env.env_id;
    int requeued = 0;
    for (const std::string& uuid : uuids) {
      // Only what is still missing: a photo queued again since the check, or
      // whose move still has to reach the album, is not sent a second time.
      orvanta::online::Db::ResendStatus s;
      if (!_db->resend_status_of_capture(env, uuid, &s) || !s.found) continue;
      if (awaitsRelocation(*_db, env, s)) continue;
      // A marked photo qualifies whatever its state. Without the mark, one that is "failed" has
      // its turn coming and one that is "complete" is stored, so both are passed over.
      const bool stillMissing =
          s.remote_missing || (s.remote_asset_id.empty() && !isWaitingState(s.state) && s.state != "complete");
      if (stillMissing && _db->requeue_capture(env, uuid)) ++requeued;
    }
    // Skipped while no target folder is known or an upload baseline is pending; the count below
    // then finds only paths that had a record anyway.
    if (!ingestPaths.empty() && !target.isEmpty() && !baselinePending && _engine)
      _engine->ingestNowIfTargetStillIs(target.toStdString(), album, token);
    int recorded = 0;
    // Counts the paths that have a record after the ingest, since the call above gives no number
    // that is used here.
    for (const std::string& p : ingestPaths) {
      orvanta::online::Db::ResendStatus s;
      if (_db->resend_status(env, p, &s) && s.found) ++recorded;
    }
    const int32_t queued = _db->upload_queue_count(env);
    orvanta::mainAsync([=, this] {
      if (alive.expired()) return;
      // A negative count is ignored, so the number on display stays as it was.
      if (queued >= 0) _queuedCount = queued;
      const int total = requeued + recorded;
      _lastUploadNote = total > 0 ? QStringLiteral("Re-sending %1 photo%2…").arg(total).arg(total == 1 ? "" : "s")
                                  : QStringLiteral("Nothing to re-send.");
      // Started even when nothing was requeued, so photos already in line get a push as well.
      kickUploadPump();
      refresh();
      if (reply)
        reply({{QStringLiteral("available"), true},
               {QStringLiteral("requeued"), requeued},
               {QStringLiteral("recorded"), recorded},
               {QStringLiteral("paused"), _uploadsPaused}});
    });
  });
}
