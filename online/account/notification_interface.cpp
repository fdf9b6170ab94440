// What the application asks of the online side and what it announces to it:
// the observers of the controller, the answers it posts, and the handlers that
// live with them.
#include <QWidget>

#include "base/field_log.h"
#include "base/person_folder.h"
#include "base/qt/qt_values.h"
#include "online/account/online_controller.h"
#include "online/db/db.h"
#include "platform/mainloop/main_queue.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"

namespace {

// Only a real string counts: a number that Qt could turn into text is refused, so an id or path
// sent as a number is ignored by the handlers that ask this.
bool isText(const QVariant& v) { return v.typeId() == QMetaType::QString; }
// Qt gives a QStringList a type of its own, so both kinds are accepted; toList() reads either one.
bool isList(const QVariant& v) { return v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList; }
// Anything that is no list becomes an empty one, so callers can loop over it or test its size
// without a check of their own.
QVariantList listOf(const QVariant& v) { return isList(v) ? v.toList() : QVariantList(); }

// The sender may have stored the pointer as a widget or as a plain object. An object that is no
// widget comes out of qobject_cast as null, and the embed request then does nothing.
QWidget* viewOf(const QVariant& v) {
  if (!v.isValid()) return nullptr;
  if (v.canConvert<QWidget*>()) return v.value<QWidget*>();
  if (v.canConvert<QObject*>()) return qobject_cast<QWidget*>(v.value<QObject*>());
  return nullptr;
}

}  // namespace

// start() calls this before it creates the engine queue and opens the database. A handler that
// queues engine work therefore has to test _db or _dbOk first, as filesRelocated(),
// favoriteMarked() and resetForNewShoot() do.
void OrvantaOnlineController::registerApplicationObservers() {
  auto on = [this](const char* name, std::function<void(const QVariantMap&)> handler) {
    registerObserver(QString::fromLatin1(name), std::move(handler));
  };
  on("OrvantaOnlineEmbedSettings", [this](const QVariantMap& p) {
    if (QWidget* view = viewOf(p.value(QStringLiteral("view")))) embedSettingsInPane(view);
  });
  on("OrvantaOnlineCardClicked", [this](const QVariantMap&) {
    if (!_signedIn) signIn();
  });
  on("OrvantaOnlineCancelWaitingRequested", [this](const QVariantMap&) { clearUploadQueue(); });
  on("OrvantaOnlinePauseToggled", [this](const QVariantMap&) { pauseToggled(); });
  on("OrvantaOnlineSyncStatusRequest", [this](const QVariantMap&) { publishFolderSyncStatus(); });
  on("OrvantaOnlineSignInRequest", [this](const QVariantMap& p) {
    // Set before signIn() so that it holds for this attempt. A request without the key sets it to
    // false and so ends an earlier quiet one.
    _signInQuiet = p.value(QStringLiteral("quiet")).toBool();
    signIn();
  });
  // With no albums loaded the list is sent empty, so it looks the same as an account without
  // albums; "signedIn" and "syncOn" are sent beside it, and "ready" needs both.
  on("OrvantaOnlineAlbumsRequest", [this](const QVariantMap&) {
    OrvantaNotificationCenter::defaultCenter().post(
        QStringLiteral("OrvantaOnlineAlbums"),
        {{QStringLiteral("albums"), _albums ? *_albums : QVariantList()},
         {QStringLiteral("selected"), _selectedAlbumId},
         {QStringLiteral("signedIn"), _signedIn},
         {QStringLiteral("syncOn"), _syncEnabled},
         {QStringLiteral("ready"), _signedIn && _syncEnabled}});
  });
  on("OrvantaOnlineVoiceContextRequest", [this](const QVariantMap&) {
    OrvantaNotificationCenter::defaultCenter().post(QStringLiteral("OrvantaOnlineVoiceContext"), voiceContext());
  });
  on("OrvantaOnlineSelectAlbumById", [this](const QVariantMap& p) { selectAlbumById(p); });
  on("OrvantaOnlineEventInfoRequest", [this](const QVariantMap& p) {
    // Answered in place: the entries go into the map the asker sent along, before the handler
    // returns. Without such a map the event info is not gathered.
    if (OrvantaAnswer answer = orvanta_answer_from(p)) {
      const QVariantMap info = eventInfo();
      for (auto it = info.begin(); it != info.end(); ++it) answer->insert(it.key(), it.value());
    }
  });
  on("OrvantaOnlineMediaNamesRequest", [this](const QVariantMap& p) { answerMediaNames(p); });
  on("OrvantaOnlineDeselectAlbum", [this](const QVariantMap&) { deselectAlbum(); });
  on("OrvantaOnlineCloseEvent", [this](const QVariantMap&) { closeEvent(); });
  on("OrvantaOnlineResumeSession", [this](const QVariantMap& p) {
    if (const auto id = orvanta_variant_integer(p.value(QStringLiteral("session")))) resumeSession(*id);
  });
  on("OrvantaOnlineLocalOnlyChanged", [this](const QVariantMap&) { dropQueuedUploadsForLocalOnlyNames(); });
  on("OrvantaOnlineResetForNewShoot", [this](const QVariantMap&) { resetForNewShoot(); });
  on("OrvantaPullPreorderListRequested", [this](const QVariantMap&) {
    _refreshPullPending = false;
    pullPreorderList();
  });
  on("OrvantaOnlineRefreshFromMedia", [this](const QVariantMap&) { refreshFromOrvantaMedia(); });
  on("OrvantaOnlineCaptureSaved", [this](const QVariantMap&) {
    // Taken from the main executor's clock, not from wallNow(), so it may only be compared with
    // that same clock.
    _lastCaptureSavedAt = orvanta::mainExecutor().now();
    scheduleInstantIngest();
  });
  on("OrvantaOnlineResendCheck", [this](const QVariantMap& p) {
    OrvantaReply reply = orvanta_reply_from(p);
    // Without a reply to call, the check has no use and "heard" stays unset, so the asker is not
    // told that an answer is coming.
    if (!reply) return;
    if (OrvantaAnswer answer = orvanta_answer_from(p)) answer->insert(QStringLiteral("heard"), true);
    resendCheckPaths(listOf(p.value(QStringLiteral("paths"))), reply);
  });
  // Unlike the check, this goes ahead without a reply: the photos are sent either way, and an
  // empty reply is handed on as it is.
  on("OrvantaOnlineResendSend", [this](const QVariantMap& p) {
    if (OrvantaAnswer answer = orvanta_answer_from(p)) answer->insert(QStringLiteral("heard"), true);
    resendRequeue(listOf(p.value(QStringLiteral("requeue"))), listOf(p.value(QStringLiteral("ingest"))),
                  orvanta_reply_from(p));
  });
  on("OrvantaOnlineFilesRelocated", [this](const QVariantMap& p) { filesRelocated(p); });
  on("OrvantaOnlineFavorite", [this](const QVariantMap& p) { favoriteMarked(p); });
}

// Signed out, the toggle is ignored and the stored choice stays. Otherwise the new state is
// written to the preferences, where start() reads it back, and resuming also sets the uploads
// going again.
void OrvantaOnlineController::pauseToggled() {
  if (!_signedIn) return;
  _uploadsPaused = !_uploadsPaused;
  prefs().setBool(QStringLiteral("OrvantaMediaUploadsPaused"), _uploadsPaused);
  if (!_uploadsPaused) {
    watchdogUploads(QStringLiteral("resume"));
    kickUploadPump();
  }
  refresh();
}

// Answers in one of three ways: "switched" true when the id is in the loaded list; "missing" when
// signed in and it is not, which includes a list not loaded yet; "remembered" when signed out. The
// last two also carry "switched" false.
void OrvantaOnlineController::selectAlbumById(const QVariantMap& p) {
  const QVariant idValue = p.value(QStringLiteral("id"));
  if (!isText(idValue) || idValue.toString().isEmpty()) return;
  const QString id = idValue.toString();
  OrvantaAnswer answer = orvanta_answer_from(p);
  if (_albums) {
    for (int i = 0; i < int(_albums->size()); ++i) {
      // Ids may arrive as numbers or as text, so both sides are compared as text: a listed 42 or
      // 42.0 matches the asked "42".
      if (orvanta_album_id_text((*_albums)[i].toMap().value(QStringLiteral("id"))) != id) continue;
      selectAlbumAtIndex(i);
      if (answer) answer->insert(QStringLiteral("switched"), true);
      if (p.value(QStringLiteral("offerEventData")).toBool())
        offerEventDataPullForSelectedAlbum(QStringLiteral("for the new shoot"));
      return;
    }
  }
  if (_signedIn) {
    if (answer) answer->insert(QStringLiteral("missing"), true);
  } else {
    // Only the preference changes here; _selectedAlbumId keeps its value while signed out.
    prefs().setString(QStringLiteral("OrvantaMediaAlbumId"), id);
    if (answer) answer->insert(QStringLiteral("remembered"), true);
  }
  if (answer) answer->insert(QStringLiteral("switched"), false);
}

// Joins the event data lists and the preorder names kept for the selected album. Nothing is sorted
// or made unique, so a name in two lists comes twice. With no album selected "names" is not set at
// all, which differs from an album with an empty list.
void OrvantaOnlineController::answerMediaNames(const QVariantMap& p) {
  OrvantaAnswer answer = orvanta_answer_from(p);
  if (!answer || _selectedAlbumId.isEmpty()) return;
  const QVariantMap kept = cachedLineupsForAlbum(_selectedAlbumId).value_or(QVariantMap());
  QVariantList names;
  for (const QStringList& list : eventDataListsIn(kept))
    for (const QString& n : list) names << n;
  const QVariant preorder = kept.value(QStringLiteral("names"));
  if (preorder.typeId() == QMetaType::QVariantList) names << preorder.toList();
  answer->insert(QStringLiteral("names"), names);
}

void OrvantaOnlineController::filesRelocated(const QVariantMap& p) {
  // The reply comes once the new paths are written, so the mover may let its
  // record go.
  const OrvantaReply reply = orvanta_reply_from(p);
  // Says at once that the request was taken up; the reply follows later, from the engine queue's
  // job.
  if (OrvantaAnswer answer = orvanta_answer_from(p)) answer->insert(QStringLiteral("heard"), true);
  const QVariantList pairs = listOf(p.value(QStringLiteral("pairs")));
  // With nothing to move or no database the reply is still called, so the mover is not left
  // waiting.
  if (pairs.isEmpty() || !_dbOk) {
    if (reply) reply({});
    return;
  }
  // Album and token are copied before the job is queued, so the job works with the values of this
  // moment and does not read members that may change meanwhile. Signed out, the album is empty.
  const std::string album = _signedIn ? _selectedAlbumId.toStdString() : std::string();
  const std::string token = _tokens.access_token;
  const QVariant sourceValue = p.value(QStringLiteral("sourceFolder"));
  const std::string sourceFolder = isText(sourceValue) ? sourceValue.toString().toStdString() : std::string();
  const bool onlyIfTracked = p.value(QStringLiteral("onlyIfTracked")).toBool();
  struct Move {
    std::string oldPath, oldUtf8, newPath;
  };
  std::vector<Move> moves;
  for (const QVariant& pair : pairs) {
    const QVariantList two = listOf(pair);
    // A pair needs exactly an old and a new path; any other length is skipped and the rest still
    // move.
    if (two.size() != 2) continue;
    moves.push_back({orvanta_disk_path(two[0]), two[0].toString().toUtf8().toStdString(), orvanta_disk_path(two[1])});
  }
  std::weak_ptr<int> alive = _alive;
  _engineQueue->async([=, this] {
    const std::string env = _env.env_id;
    std::vector<std::string> moved;
    for (const Move& m : moves) {
      bool ok = _db->relocate_capture(env, "me", m.oldPath, m.newPath, "");
      // The capture may be recorded under the UTF-8 form of its old path. The second try is made
      // only where that differs from the disk form, as it would otherwise repeat the same lookup.
      if (!ok && m.oldUtf8 != m.oldPath) ok = _db->relocate_capture(env, "me", m.oldUtf8, m.newPath, "");
      if (ok) moved.push_back(m.newPath);
    }
    // The move knows its destination folder: its gallery is found (or made)
    // when the move is sent, and again until it is known. A photo moved into
    // a folder that stays on this computer no longer waits for an upload; one
    // already online stays where it is.
    int dropped = 0;
    for (const std::string& path : moved) {
      // For "/shoots/May/Team A/1.jpg" the parent is "/shoots/May/Team A", and
      // orvanta_folder_owner() is given "/shoots/May" and "Team A".
      const std::string parent = path.substr(0, path.rfind('/'));
      const std::string folder = orvanta_folder_owner(parent.substr(0, parent.rfind('/')),
                                                      orvanta::online::path_basename(parent));
      std::string uuid;
      if (isLocalOnlyFolderName(folder) && _db->find_capture_by_path(env, path, &uuid))
        dropped += std::max(0, _db->drop_upload_for_local_only(env, uuid, false));
    }
    if (dropped > 0)
      orvanta_field_logf("[Orvanta][SYNC] local-only: {} waiting upload{} dropped with the move", dropped,
                         dropped == 1 ? "" : "s");
    // Sent after the paths are written and before the work that uses the token, so the mover does
    // not wait for that. It touches nothing of the controller and so needs no alive test.
    if (reply) orvanta::mainAsync([reply] { reply({}); });
    // With onlyIfTracked set and no capture relocated this is false, and the source folder's
    // gallery is left alone; without the flag it is true even when nothing moved.
    const bool tracked = !onlyIfTracked || !moved.empty();
    if (!sourceFolder.empty() && !album.empty() && tracked && _engine) {
      // Only a gallery the folder already has: a folder that never uploaded
      // creates nothing online.
      _engine->noteGalleryForCleanup(_engine->knownGalleryId(sourceFolder, album));
    }
    if (!token.empty()) {
      // The order matters: the source gallery is noted above, the moves are sent, and only then
      // are empty galleries cleaned up, since a gallery can be empty only once its photos have
      // left it.
      syncRelocates(token, album);
      cleanupEmptyGalleries(token);
    }
    const int32_t pending = _db->pending_activity_relocates(env);
    orvanta::mainAsync([this, alive, pending] {
      if (alive.expired()) return;
      // A negative count is no count, so the last known one stays.
      if (pending >= 0) _relocPendingCount = pending;
      refresh();
    });
  });
}

// Clears the shown state at once, then ends the old session and abandons its waiting uploads on
// the engine queue. Work queued there earlier runs before that.
void OrvantaOnlineController::resetForNewShoot() {
  if (!_db) return;
  // Read before setSessionId(0) wipes it, as the job below still has to end that session; 0 means
  // there was none.
  const int64_t id = _sessionId.load();
  setSessionId(0);
  _selectedAlbumId.clear();
  prefs().removeObjectForKey(QStringLiteral("OrvantaMediaAlbumId"));
  _queuedCount = 0;
  _needsAttentionCount = 0;
  _noticeCount = 0;
  _lastUploadNote.clear();
  std::weak_ptr<int> alive = _alive;
  _engineQueue->async([this, alive, id] {
    if (id > 0) _db->end_session(_env.env_id, id);
    const int n = _db->abandon_pending_uploads(_env.env_id);
    orvanta::mainAsync([this, alive, n] {
      if (alive.expired()) return;
      // With nothing abandoned the note stays empty, as cleared above. One upload reads "Paused 1
      // upload", three read "Paused 3 uploads".
      if (n > 0)
        _lastUploadNote =
            QStringLiteral("Paused %1 upload%2 from the previous shoot — Resume a previous shoot to send them.")
                .arg(n)
                .arg(n == 1 ? "" : "s");
      refresh();
    });
  });
}

// Applies the mark on the engine queue, then brings the number of favorites still to be sent back
// to the main thread. A request without "desired" counts as taking the mark away.
void OrvantaOnlineController::favoriteMarked(const QVariantMap& p) {
  const QVariant path = p.value(QStringLiteral("path"));
  if (!isText(path) || path.toString().isEmpty() || !_dbOk) return;
  const std::string bytes = path.toString().toUtf8().toStdString();
  const bool desired = p.value(QStringLiteral("desired")).toBool();
  std::weak_ptr<int> alive = _alive;
  _engineQueue->async([this, alive, bytes, desired] {
    applyFavorite(bytes, desired);
    const int32_t n = _db->pending_activity_favorites(_env.env_id);
    orvanta::mainAsync([this, alive, n] {
      if (alive.expired()) return;
      // As with the moves, a negative count leaves the last known one in place.
      if (n >= 0) _favPendingCount = n;
      refresh();
    });
  });
}

// ---------------------------------------------------------------- neighbours built later


