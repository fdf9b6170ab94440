// The upload engine's operations the account side and its windows reach. The
// engine's phases, transfers and service requests come with the upload
// engine; what only calls the database is done here, and a request that
// takes a reply always gets one.
#include <QDir>
#include <QStringList>
#include <algorithm>
#include <limits>
#include <set>

#include "base/field_log.h"
#include "base/linux_words.h"
#include "base/person_folder.h"
#include "base/text.h"
#include "list/core/suffix_tags.h"
#include "online/account/core/card_text.h"
#include "online/account/online_controller.h"
#include "online/account/pane_kit.h"
#include "online/db/db.h"
#include "platform/mainloop/main_queue.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "stagecall/core/performer.h"
#include "base/qt/qt_text.h"

namespace {

// The stored tags' suffixes (OrvantaSuffixes: dictionaries with a "suffix").
std::vector<std::string> storedSuffixes(OrvantaPreferences& prefs) {
  std::vector<std::string> out;
  for (const QVariant& entry : prefs.arrayForKey(QStringLiteral("OrvantaSuffixes"))) {
    // Entries that are not dictionaries, or whose suffix is missing, not a string or empty, are
    // passed over rather than failing the whole list.
    if (entry.typeId() != QMetaType::QVariantMap) continue;
    const QVariant s = entry.toMap().value(QStringLiteral("suffix"));
    if (s.typeId() == QMetaType::QString && !s.toString().isEmpty()) out.push_back(s.toString().toStdString());
  }
  return out;
}

}  // namespace

void OrvantaOnlineController::setUpControlPlane() {
  if (_controlPlaneSetUp) return;
  // Set before the engine is called, so a second call returns at once, even one made during the
  // set-up itself.
  _controlPlaneSetUp = true;
  if (_engine) _engine->setUpControlPlane();
}

void OrvantaOnlineController::startNetworkWatch() {
  if (_pathMonitor) return;
  // The watchers may call back after the controller is gone. Each callback holds this weak pointer
  // and tests it before touching any member through this.
  std::weak_ptr<int> alive = _alive;
  _pathMonitor = _deps.makeNetworkPath();
  _pathMonitor->start([this, alive](bool usable) {
    if (!alive.expired()) networkChanged(usable);
  });
  // Has no guard of its own: the _pathMonitor test at the top keeps both watchers from being
  // started twice.
  _sleepWatch = _deps.makeSleepWatch();
  _sleepWatch->start(
      [this, alive] {
        if (alive.expired()) return;
        orvanta_field_logf("[Orvanta][SYNC] the Mac is going to sleep with {} photo{} queued", _queuedCount,
                           _queuedCount == 1 ? "" : "s");
      },
      [this, alive] {
        if (!alive.expired()) wokeFromSleep();
      });
}

void OrvantaOnlineController::networkChanged(bool usable) {
  if (usable) {
    // Only a change of state acts. A repeated "usable" report must not resume the uploads again,
    // and a repeated loss below must not log again.
    if (!_networkDown) return;
    _networkDown = false;
    _networkDownFlag.store(0);
    resumeUploadsNow(QStringLiteral("network back"));
    return;
  }
  if (_networkDown) return;
  _networkDown = true;
  // The flag repeats _networkDown, so both have to change together here and in the branch above.
  _networkDownFlag.store(1);
  orvanta_field_logf("[Orvanta][SYNC] network lost — uploads wait for it ({} queued)", _queuedCount);
  refresh();
}

void OrvantaOnlineController::wokeFromSleep() { resumeUploadsNow(QStringLiteral("woke from sleep")); }

void OrvantaOnlineController::resumeUploadsNow(const QString& reason) {
  // Cleared before the database check, so the card stops showing the offline text even when there
  // is no database to resume from.
  _offline = false;
  if (!_dbOk) return;
  if (_engine) {
    _engine->resumeUploadsNow(reason.toStdString());
  } else {
    kickUploadPump();
    refresh();
  }
}

void OrvantaOnlineController::engineTick() {
  // With an engine the whole tick is its own: the token, release gate and redraw steps below run
  // only without one.
  if (_engine) return _engine->engineTick();
  // A token counts as expired ten minutes early: with expiry at 5000 and the clock at 4500, 500
  // seconds are left, under 600, so it is handled now. Expiry is compared with wall time, while
  // the release gate below uses the main executor's clock.
  if (_signedIn && _tokenExpiresAt && *_tokenExpiresAt - wallNow() < 600) handleAuthExpired();
  if (orvanta::mainExecutor().now() - _releaseGateAskedAt > 600) checkReleaseGate();
  // A tick that starts no upload phases redraws the online displays.
  refresh();
}

// Runs on the engine queue, where it reads the database, then hands the numbers to the main
// thread, which alone assigns the members. The block runs after the new counts are in place and
// before the redraw, and it runs even when the database is unavailable.
void OrvantaOnlineController::refreshQueueCountsThen(std::function<void()> block) {
  // Engine queue.
  int32_t queued = -1, relocs = -1, favs = -1, leftOut = -1;
  OrvantaAttentionCounts attention;
  if (_dbOk && _db) {
    const std::string env = _env.env_id;
    queued = _db->upload_queue_count(env);
    attention = attentionCountsOnEngineQueue();
    relocs = _db->pending_activity_relocates(env);
    favs = _db->pending_activity_favorites(env);
    leftOut = leftOutCountOnEngineQueue();
    publishAlbumWaitingCount();
  }
  std::weak_ptr<int> alive = _alive;
  // The counts are captured by copy because this function has returned by the time the main thread
  // runs the block.
  orvanta::mainAsync([=, this] {
    if (alive.expired()) return;
    if (queued >= 0) _queuedCount = queued;
    applyAttentionCounts(attention);
    if (relocs >= 0) _relocPendingCount = relocs;
    if (favs >= 0) _favPendingCount = favs;
    if (leftOut >= 0) _excludedCount = leftOut;
    if (block) block();
    refresh();
  });
}

int32_t OrvantaOnlineController::leftOutCountOnEngineQueue() {
  if (!_dbOk || !_db) return -1;
  const int32_t exclusions = _db->upload_exclusion_count(_env.env_id);
  const int32_t leftOut = _db->left_out_upload_count(_env.env_id);
  // One failed count makes the whole answer -1. Adding them blindly would turn 3 and -1 into a
  // believable 2.
  return exclusions < 0 || leftOut < 0 ? -1 : exclusions + leftOut;
}

// Compares what is wanted with whether a hold exists, so it can be called after any change: it
// takes, releases and logs only when the two differ.
void OrvantaOnlineController::updateKeepAwake() {
  const int finalizeWaiting = _engine ? _engine->cardState().finalizeWaiting : 0;
  // Work left to finalize counts too: with an empty queue, no active upload and finalizeWaiting at
  // 2, the hold stays. Pausing, signing out, switching sync off or a required update releases it
  // whatever is queued.
  const bool wanted = _dbOk && _signedIn && _syncEnabled && !_uploadsPaused && !_updateBlocked &&
                      (_queuedCount > 0 || !_activeUploads.isEmpty() || finalizeWaiting > 0);
  if (wanted && !_keepAwake) {
    _keepAwake = _deps.keepAwake->hold("Uploading photos to Orvanta Media");
    // The log is handed to the operator (Export Diagnostic Log…): its words are this system's.
    orvanta_field_log(orvanta_linux_words(fmt::format(
        "[Orvanta][SYNC] uploading: App Nap and idle sleep held off until the queue is empty ({} queued)", _queuedCount)));
  } else if (!wanted && _keepAwake) {
    // Dropping the handle is what ends the hold, so _keepAwake must not be copied to something
    // that lives longer.
    _keepAwake.reset();
    orvanta_field_log(orvanta_linux_words("[Orvanta][SYNC] upload queue empty: the Mac may nap and sleep again"));
  }
}
void OrvantaOnlineController::scheduleInstantIngest() {
  if (_engine) _engine->scheduleInstantIngest();
}
void OrvantaOnlineController::kickUploadPump() {
  if (_engine) _engine->kickUploadPump();
}
void OrvantaOnlineController::watchdogUploads(const QString& reason) {
  if (_engine) _engine->watchdogUploads(reason.toStdString());
}
void OrvantaOnlineController::syncRelocates(const std::string& token, const std::string& albumId) {
  if (_engine) _engine->syncRelocates(token, albumId);
}
void OrvantaOnlineController::cleanupEmptyGalleries(const std::string& token) {
  if (_engine) _engine->cleanupEmptyGalleries(token);
}
std::string OrvantaOnlineController::galleryIdForName(const std::string& folderName, const std::string& albumId,
                                                      const std::string& token) {
  return _engine ? _engine->galleryIdForName(folderName, albumId, token) : std::string();
}

// Without an engine, holding-folder names match first. Otherwise the name loses its stored suffix
// tags and is compared, case included, with the names in the preferences.
bool OrvantaOnlineController::isLocalOnlyFolderName(const std::string& folderName) const {
  if (_engine) return _engine->isLocalOnlyFolderName(folderName);
  if (orvanta::online::stage::isHoldingFolderName(folderName)) return true;
  const std::string name = orvanta_nfc(folderName);
  const QVariantList names = prefs().arrayForKey(QStringLiteral("OrvantaLocalOnlyNames"));
  // Both sides are brought to composed Unicode form, so an "é" stored as one character equals an
  // "e" followed by a combining accent, as a disk name may spell it. The result is composed again
  // after the tags are stripped.
  const std::string base = orvanta_nfc(orvanta_strip_tag_suffixes(name, storedSuffixes(prefs())));
  for (const QVariant& n : names)
    if (n.typeId() == QMetaType::QString && orvanta_nfc(n.toString().toStdString()) == base) return true;
  return false;
}

void OrvantaOnlineController::dropQueuedUploadsForLocalOnlyNames() {
  if (_engine) return _engine->dropQueuedUploadsForLocalOnlyNames();
  // The folder list is built here from the preferences and the disk; only the database work moves
  // to the engine queue, with its own copy of the paths.
  const QString target = prefs().stringForKey(QStringLiteral("OrvantaLastTargetDir"));
  const QVariantList names = prefs().arrayForKey(QStringLiteral("OrvantaLocalOnlyNames"));
  if (target.isEmpty() || names.isEmpty() || !_dbOk) return;
  std::vector<std::string> folders;
  const QDir dir(target);
  // Only the direct subfolders of the last target folder are looked at, and names starting with a
  // dot are left out.
  for (const QString& entry : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
    if (entry.startsWith(QLatin1Char('.'))) continue;
    // The test is made on the owner name worked out from the target and the entry, while the full
    // path of the entry is what gets collected.
    if (isLocalOnlyFolderName(orvanta_folder_owner(orvanta_disk_path(target), orvanta_disk_path(entry))))
      folders.push_back(orvanta_disk_path(dir.filePath(entry)));
  }
  if (folders.empty()) return;
  _engineQueue->async([this, folders] {
    int dropped = 0;
    // A negative result is counted as 0, so results of 3, -1 and 2 log 5 dropped uploads instead
    // of 4.
    for (const auto& f : folders) dropped += std::max(0, _db->abandon_pending_uploads_under(_env.env_id, f));
    orvanta_field_logf("[Orvanta][SYNC] local-only folders: {} queued upload{} dropped", dropped,
                       dropped == 1 ? "" : "s");
  });
}

void OrvantaOnlineController::applyFavorite(const std::string& pathBytes, bool desired) {
  // Engine queue: the path itself, its file-system form, then its composed form.
  if (!_dbOk || !_db) return;
  const std::string env = _env.env_id;
  // The same file name can be spelled in different bytes, and the database is searched by path.
  // The given bytes go first; another form is added only when it is non-empty and differs from
  // them.
  std::vector<std::string> forms{pathBytes};
  const std::string fsForm = orvanta_disk_path(QString::fromUtf8(pathBytes.data(), int(pathBytes.size())));
  if (!fsForm.empty() && fsForm != pathBytes) forms.push_back(fsForm);
  const std::string composed = orvanta_nfc(pathBytes);
  if (!composed.empty() && composed != pathBytes) forms.push_back(composed);
  for (const auto& p : forms) {
    std::string uuid;
    // The first form that finds a capture wins and ends the search. If none does, the wish is kept
    // under the original bytes, so a later toggle of the same path replaces the earlier one.
    if (_db->find_capture_by_path(env, p, &uuid)) {
      _db->set_favorite(env, "me", uuid, desired);
      return;
    }
  }
  // Not ingested yet: the wish waits for the photo.
  _pendingFavoriteToggles[pathBytes] = desired;
}

void OrvantaOnlineController::retryPendingFavoriteToggles() {
  if (_pendingFavoriteToggles.empty()) return;
  std::map<std::string, bool> waiting;
  // The map is emptied before the loop because applyFavorite() puts a wish back when its photo is
  // still not found. Walking the live map would mean changing it during the walk.
  waiting.swap(_pendingFavoriteToggles);
  for (const auto& [path, desired] : waiting) applyFavorite(path, desired);
}

void OrvantaOnlineController::setSyncEnabled(bool on) {
  _syncEnabled = on;
  prefs().setBool(QStringLiteral("OrvantaMediaSyncEnabled"), on);
  if (on)
    kickUploadPump();
  else
    closeAlbumList();
  refresh();
}

// Tag 0 is the "on" choice; any other tag switches sync off.
void OrvantaOnlineController::enableToggled(int senderTag) { setSyncEnabled(senderTag == 0); }

void OrvantaOnlineController::toggleSyncFromMenu() { setSyncEnabled(!_syncEnabled); }

void OrvantaOnlineController::togglePaused() {
  _uploadsPaused = !_uploadsPaused;
  prefs().setBool(QStringLiteral("OrvantaMediaUploadsPaused"), _uploadsPaused);
  // Only leaving the pause needs a push to the pump; entering it just changes the flag, the
  // preference and the display.
  if (!_uploadsPaused) kickUploadPump();
  refresh();
}

// ---------------------------------------------------------------- the status card

QString orvanta_human_bytes(int64_t bytes) {
  static const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  double v = double(bytes);
  int u = 0;
  // Divides by 1024 up to TB and no further, so larger sizes stay in TB. One decimal appears only
  // above bytes and below 10: 1536 gives "1.5 KB", 10240 gives "10 KB" and 500 gives "500 B".
  while (v >= 1024 && u < 4) {
    v /= 1024;
    ++u;
  }
  const QString number = u > 0 && v < 10 ? QString::number(v, 'f', 1) : QString::number(v, 'f', 0);
  return number + QLatin1Char(' ') + QLatin1String(units[u]);
}

// Gives the card text when queued photos are held back, or nothing. The out parameters are written
// only along with a text, and the caller relies on that. The first case that fits wins: network,
// busy, silent, then a later retry.
std::optional<QString> OrvantaOnlineController::waitingCardText(QString* detail, QString* state, bool* countdown) {
  const int q = _queuedCount;
  const QString photos = QStringLiteral("%1 photo%2").arg(q).arg(q == 1 ? "" : "s");
  // Comes before the check for active uploads, so a lost network shows even while some are still
  // listed. It has no known end, so no countdown is asked for.
  if (q > 0 && (_networkDown || _offline)) {
    *state = QStringLiteral("warn");
    *detail =
        orvantaLinuxWords(
            QStringLiteral("Waiting for network. %1 %2 safe on this Mac and will upload when the network is back."))
            .arg(photos, q == 1 ? QStringLiteral("is") : QStringLiteral("are"));
    return QStringLiteral("Waiting for network · %1").arg(q);
  }
  if (q < 1 || !_activeUploads.isEmpty()) return std::nullopt;
  const OrvantaEngineCardState e = _engine ? _engine->cardState() : OrvantaEngineCardState{};
  // The deadlines come from the engine's state, so they are measured against the time in that same
  // state; a clock read separately could make the remaining time wrong.
  const double now = _engine ? e.now : orvanta::mainExecutor().now();
  const auto left = [now](double until) { return QString::fromStdString(orvanta::online::retry_in_text(until - now)); };
  if (now < e.busyUntil) {
    const QString in = left(e.busyUntil);
    *state = QStringLiteral("warn");
    *countdown = true;
    *detail = orvantaLinuxWords(QStringLiteral("Orvanta Media is busy, retrying in %1. %2 waiting on this Mac."))
                  .arg(in, photos);
    return QStringLiteral("Busy · retrying in %1").arg(in);
  }
  if (now < e.silentUntil) {
    const QString in = left(e.silentUntil);
    *state = QStringLiteral("warn");
    *countdown = true;
    *detail =
        orvantaLinuxWords(QStringLiteral("Orvanta Media is not answering, retrying in %1. %2 waiting on this Mac."))
            .arg(in, photos);
    return QStringLiteral("No answer · retrying in %1").arg(in);
  }
  // A retry due within two seconds is not announced: 1.5 seconds ahead gives no text, 5 seconds
  // ahead does. Work waiting to be finalized also suppresses it.
  if (e.nextTryAt > now + 2 && e.finalizeWaiting == 0) {
    const QString in = left(e.nextTryAt);
    const QLatin1String lastError("Last error: ");
    // Strips the prefix, so "Last error: timed out" becomes "timed out" in the detail. A note of
    // another kind leaves this empty and the shorter sentence is used.
    const QString problem = _lastUploadNote.startsWith(lastError) ? _lastUploadNote.mid(lastError.size()) : QString();
    *state = QStringLiteral("busy");
    *countdown = true;
    *detail = problem.isEmpty() ? QStringLiteral("Retrying in %1.").arg(in)
                                : QStringLiteral("Retrying in %1. Last problem: %2").arg(in, problem);
    return QStringLiteral("Retrying in %1 · %2").arg(in).arg(q);
  }
  return std::nullopt;
}

// Picks one status for the card from a ladder in which the first match wins, so the order of the
// branches is the priority. It also starts or stops the status timer, so calling it is not a pure
// read.
QVariantMap OrvantaOnlineController::cardStatusInfo() {
  QString text, state, note;
  bool countdown = false;
  // -1 means there is no progress to show; only the active upload branch replaces it.
  double progress = -1;
  const auto waiting = [this](const char* base) {
    return _waitingOnDisk > 0 ? QStringLiteral("%1 · %2 waiting").arg(QLatin1String(base)).arg(_waitingOnDisk)
                              : QString::fromLatin1(base);
  };
  const auto counted = [](const char* base, int n) {
    return n > 0 ? QStringLiteral("%1 · %2").arg(QLatin1String(base)).arg(n) : QString::fromLatin1(base);
  };
  const int q = _queuedCount;
  const int64_t remaining = _storageRemainingBytes.load();
  const OrvantaEngineCardState e = _engine ? _engine->cardState() : OrvantaEngineCardState{};
  // The waiting text writes note, state and countdown only when it applies.
  const auto waitingApplies = [&] {
    // Called from two branches. With photos queued and the network down it always finds a text, so
    // that case outranks full storage; the later call is left with the busy, silent and retry
    // cases, which rank below it.
    const std::optional<QString> waitingText = waitingCardText(&note, &state, &countdown);
    if (waitingText) text = *waitingText;
    return waitingText.has_value();
  };
  if (_updateBlocked) {
    text = QStringLiteral("Update required");
    state = QStringLiteral("warn");
  } else if (!_syncEnabled) {
    text = QStringLiteral("Off");
    state = QStringLiteral("off");
  } else if (!_signedIn) {
    text = waiting("Sign in");
    state = QStringLiteral("warn");
  } else if (_albumsBlockedReason) {
    text = QStringLiteral("Not enabled");
    state = QStringLiteral("warn");
  } else if (_selectedAlbumId.isEmpty()) {
    text = waiting("Pick album");
    state = QStringLiteral("warn");
  } else if (_uploadsPaused) {
    text = counted("Paused", q);
    state = QStringLiteral("warn");
  } else if ((_networkDown || _offline) && q > 0 && waitingApplies()) {
    // the waiting text, its network case
  } else if (e.quotaHeld) {
    text = counted("Storage full", q);
    state = QStringLiteral("warn");
  } else if (_storageFull.load()) {
    text = QStringLiteral("Storage full");
    state = QStringLiteral("warn");
  } else if (waitingApplies()) {
    // a hold, a silent service or a later retry
  } else if (!_activeUploads.isEmpty()) {
    // Below 1024 the speed is left out and only the queue count is shown.
    text = e.aggBps >= 1024 ? QStringLiteral("%1 left · %2").arg(q).arg(QString::fromStdString(e.speedText))
                            : QStringLiteral("Uploading… %1").arg(q);
    // The total is checked first to avoid dividing by zero, and the result is capped: 7 done of 5
    // gives 1.0, while 2 of 5 gives 0.4.
    if (e.batchTotal >= 1) progress = std::min(1.0, double(e.batchDone) / double(e.batchTotal));
    state = QStringLiteral("busy");
  } else if (q > 0) {
    text = QStringLiteral("%1 queued").arg(q);
    state = QStringLiteral("busy");
  } else if (_relocPendingCount > 0) {
    text = QStringLiteral("%1 rename%2").arg(_relocPendingCount).arg(_relocPendingCount == 1 ? "" : "s");
    state = QStringLiteral("busy");
  } else if (_lastUploadNote.startsWith(QLatin1String("Last error"))) {
    text = QStringLiteral("Retry pending");
    state = QStringLiteral("warn");
  } else if (_needsAttentionCount > 0) {
    text = QStringLiteral("%1 need attention").arg(_needsAttentionCount);
    // Reached only when nothing above applies. A negative figure or the largest int64 value is
    // kept out of the text, and the warning starts at 90 percent used.
    state = QStringLiteral("warn");
  } else if (remaining >= 0 && remaining < std::numeric_limits<int64_t>::max() && _storagePercentUsed.load() >= 90) {
    text = QStringLiteral("%1 left").arg(orvanta_human_bytes(remaining));
    state = QStringLiteral("warn");
  } else {
    text = _updateAvailable ? QStringLiteral("Update available") : QStringLiteral("Up to date");
    state = QStringLiteral("ok");
  }
  // The timer runs only while a countdown is on show. The isActive() test keeps a refresh between
  // ticks from restarting the second, and the first status without a countdown stops it.
  if (countdown && !_statusTimer.isActive())
    _statusTimer.startRepeating(1.0, [this] { statusTick(); });
  else if (!countdown && _statusTimer.isActive())
    _statusTimer.stop();
  return {{QStringLiteral("text"), text},
          {QStringLiteral("state"), state},
          {QStringLiteral("progress"), progress},
          {QStringLiteral("paused"), _uploadsPaused},
          {QStringLiteral("syncOn"), _syncEnabled},
          {QStringLiteral("canPause"), _syncEnabled && _signedIn},
          {QStringLiteral("needsAttention"), _needsAttentionCount},
          {QStringLiteral("queued"), _queuedCount},
          {QStringLiteral("offline"), _offline},
          {QStringLiteral("waitingOnDisk"), _waitingOnDisk},
          {QStringLiteral("note"), !note.isEmpty() ? note : _lastUploadNote},
          {QStringLiteral("album"), selectedAlbumName()},
          {QStringLiteral("albumId"), _selectedAlbumId},
          {QStringLiteral("signedIn"), _signedIn},
          {QStringLiteral("stageCall"), stageCallActive()},
          {QStringLiteral("stageCallOn"), _stageTurnedOn}};
}

// Each tick builds the status afresh, which updates the remaining time and lets cardStatusInfo()
// stop the timer when the wait is over.
void OrvantaOnlineController::statusTick() { postCardStatus(); }

void OrvantaOnlineController::postCardStatus() {
  OrvantaNotificationCenter::defaultCenter().post(kOrvantaOnlineStatus, cardStatusInfo());
}
