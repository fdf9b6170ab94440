// The upload engine's state, heartbeat and ingest of filed photos.
#include "online/engine/upload_engine.h"

#include <sys/stat.h>

#include <QFile>
#include <algorithm>
#include <chrono>
#include <thread>

#include "base/field_log.h"
#include "base/person_folder.h"
#include "base/text.h"
#include "online/account/online_controller.h"
#include "online/db/db.h"
#include "online/db/ids.h"
#include "online/db/ingestable_name.h"
#include "online/engine/core/local_only.h"
#include "online/engine/core/upload_rules.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mainloop/main_queue.h"
#include "platform/preferences/preferences.h"

using orvanta::online::FailureCategory;

namespace {

const QString kTargetKey = QStringLiteral("OrvantaLastTargetDir");
// A non-empty value means a baseline is still to be applied. applyPendingUploadBaseline() removes
// the key once the exclusion has run, and instant ingests stay off until then.
const QString kBaselineKey = QStringLiteral("OrvantaUploadBaselinePendingRoot");
const QString kLocalOnlyKey = QStringLiteral("OrvantaLocalOnlyNames");
const QString kSuffixesKey = QStringLiteral("OrvantaSuffixes");

const char* plural(long n) { return n == 1 ? "" : "s"; }

// stat() follows symbolic links, so a link to a regular file counts as one. A path that cannot be
// read is simply not a regular file.
bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string diskPath(const QString& path) { return orvanta_disk_path(QVariant(path)); }

// The "suffix" of every stored tag, on or off.
std::vector<std::string> storedSuffixes(const OrvantaPreferences& prefs) {
  // Entries that are not maps, or whose suffix is missing, empty or not a string, are passed over
  // without failing the rest.
  std::vector<std::string> out;
  for (const QVariant& entry : prefs.arrayForKey(kSuffixesKey)) {
    if (entry.typeId() != QMetaType::QVariantMap) continue;
    const QVariant s = entry.toMap().value(QStringLiteral("suffix"));
    if (s.typeId() == QMetaType::QString && !s.toString().isEmpty()) out.push_back(s.toString().toStdString());
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- creation

OrvantaUploadEngine::OrvantaUploadEngine(OrvantaOnlineController& controller)
    : OrvantaUploadEngine(controller, Deps{}) {}

OrvantaUploadEngine::OrvantaUploadEngine(OrvantaOnlineController& controller, Deps deps)
    : c(controller), _deps(std::move(deps)) {
  // Hooks left empty in Deps get the real clock, random source and sleep, so the rest of the
  // engine calls them without a test. phaseObserver gets no default and is tested where it is
  // called.
  if (!_deps.clock) _deps.clock = [] { return orvanta::mainExecutor().now(); };
  if (!_deps.random) _deps.random = orvanta::online::system_random_source();
  if (!_deps.sleep)
    _deps.sleep = [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.0, s))); };
}

OrvantaUploadEngine::~OrvantaUploadEngine() { shutdown(); }

void OrvantaUploadEngine::install() {
  OrvantaOnlineController::setEngineFactory(
      [](OrvantaOnlineController& controller) { return std::make_unique<OrvantaUploadEngine>(controller); });
}

// The order matters: resetting _alive first turns blocks still queued by onMain() and onEngine()
// into no-ops, then the transfers are cancelled, and last comes the wait for threads that still
// use this object. The destructor calls it again after an explicit shutdown, which _shutDown makes
// harmless.
void OrvantaUploadEngine::shutdown() {
  if (_shutDown) return;
  _shutDown = true;
  _alive.reset();
  _speedTimer.stop();
  {
    std::lock_guard<std::mutex> l(_ticketsLock);
    for (auto& [uuid, ticket] : _tickets) ticket->cancelled = true;
  }
  // Transfers notice the cancel within a 250 ms step and give their request
  // up to 5 s more; gallery lookups and finalizes end with their requests.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  // Both counters must reach zero, since those threads hold a plain pointer to the engine. The
  // deadline runs on steady_clock, not on _deps.clock, so a replaced clock has no say in how long
  // this waits.
  while ((_transferThreads.load() > 0 || _background.load() > 0) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

double OrvantaUploadEngine::now() const { return _deps.clock(); }

OrvantaPreferences& OrvantaUploadEngine::prefs() const { return c.prefs(); }

const std::string& OrvantaUploadEngine::env() const { return c._env.env_id; }

// Liveness is tested when the block runs, not when it is posted: a block queued before shutdown()
// and reached after it does nothing. The weak pointer is copied here because the block may not
// touch the engine to find out.
void OrvantaUploadEngine::onMain(std::function<void()> fn) {
  std::weak_ptr<int> alive = _alive;
  orvanta::mainAsync([alive, fn = std::move(fn)] {
    if (!alive.expired()) fn();
  });
}

// Has the same guard as onMain(). Without an engine queue fn is dropped, not run on the calling
// thread.
void OrvantaUploadEngine::onEngine(std::function<void()> fn) {
  if (!c._engineQueue) return;
  std::weak_ptr<int> alive = _alive;
  c._engineQueue->async([alive, fn = std::move(fn)] {
    if (!alive.expired()) fn();
  });
}

void OrvantaUploadEngine::runInBackground(std::function<void()> fn) {
  // Counted before the thread starts, so shutdown() cannot read zero between the start and the
  // first line of fn. The decrement is the thread's last use of the engine.
  ++_background;
  std::thread([this, fn = std::move(fn)] {
    fn();
    --_background;
  }).detach();
}

// ---------------------------------------------------------------- state and tick

void OrvantaUploadEngine::setEnginePhase(const std::string& phase) {
  {
    std::lock_guard<std::mutex> l(_phaseLock);
    _enginePhase = phase;
  }
  // Called after the lock is released: an observer that asks enginePhase() would otherwise
  // deadlock on the same mutex.
  if (_deps.phaseObserver) _deps.phaseObserver(phase);
}

std::string OrvantaUploadEngine::enginePhase() const {
  std::lock_guard<std::mutex> l(_phaseLock);
  return _enginePhase.empty() ? std::string("idle") : _enginePhase;
}

// Work queued for one target may run after another was chosen, so the queued blocks ask this again
// just before they ingest. An empty target matches nothing, not even an empty path.
bool OrvantaUploadEngine::targetStillIs(const QString& path) const {
  const QString target = prefs().stringForKey(kTargetKey);
  return !target.isEmpty() && target == path;
}

// Gathers bursts of changes into one refresh: the first call arms the timer, and calls during the
// next 0.25 s neither add a refresh nor push it back.
void OrvantaUploadEngine::scheduleRefresh() {
  if (_refreshArmed) return;
  _refreshArmed = true;
  std::weak_ptr<int> alive = _alive;
  orvanta::mainExecutor().postAfter(0.25, [this, alive] {
    if (alive.expired()) return;
    // Cleared before the refresh, so a change made during it can arm the next one.
    _refreshArmed = false;
    c.refresh();
  });
}

void OrvantaUploadEngine::engineTick() {
  c.watchdogUploads(QStringLiteral("tick"));
  // The token counts as expired ten minutes early: with 599 s left it is handled now, with 600 s
  // left at a later tick. Expiry is a wall-clock time, hence wallNow() and not the executor's
  // clock.
  if (c._signedIn && c._tokenExpiresAt && *c._tokenExpiresAt - c.wallNow() < 600) c.handleAuthExpired();
  if (orvanta::mainExecutor().now() - c._releaseGateAskedAt > 600) c.checkReleaseGate();

  // The order of these tests matters, because applyPendingUploadBaseline() starts work. It is
  // reached only with the database open and no pass running, and it stands before the sync switch,
  // so a baseline is applied even while syncing is off.
  if (c._updateBlocked || !c._dbOk || c._engineBusy || applyPendingUploadBaseline() || !c._syncEnabled) {
    c.refresh();
    return;
  }
  if (c._signedIn && !c._selectedAlbumId.isEmpty()) {
    const QString target = prefs().stringForKey(kTargetKey);
    if (target.isEmpty()) {
      c.refresh();
      return;
    }
    // Announced once per catch-up: the flag is cleared again further down, by a tick that finds
    // nobody signed in or no album chosen.
    if (c._waitingOnDisk > 0 && !c._announcedCatchUp) {
      c._announcedCatchUp = true;
      const int n = c._waitingOnDisk;
      c._lastUploadNote = QStringLiteral("Uploading this shoot: %1 photo%2 taken while signed out are being queued for "
                                         "Orvanta Media.")
                              .arg(n)
                              .arg(QLatin1String(plural(n)));
      orvanta_field_logf("[Orvanta][SYNC] catch-up: {} photo{} taken while signed out go up now", n, plural(n));
      c._waitingOnDisk = 0;
    }
    // Set before the pass is queued and cleared by the block that enginePass() posts at its end,
    // so ticks in between do not queue a second pass.
    c._engineBusy = true;
    _engineBusySince = now();
    // The pass works on copies taken at this tick. A changed album, token or pause takes effect
    // with the next pass, while the target is compared once more before the ingest.
    const QString targetCopy = target;
    const std::string album = c._selectedAlbumId.toStdString();
    const std::string token = c._tokens.access_token;
    const bool paused = c._uploadsPaused;
    std::weak_ptr<int> alive = _alive;
    c._engineQueue->async([this, alive, targetCopy, album, token, paused] {
      if (alive.expired()) return;
      enginePass(targetCopy.toStdString(), album, token, paused);
    });
    return;
  }
  // The disk scan lists every folder, so it runs at most every 30 s; 0 means it has not run yet.
  // After a scan at 100, a tick at 130 still waits and one at 131 scans.
  if (c._waitingScanAt == 0 || now() - c._waitingScanAt > 30) {
    c._waitingScanAt = now();
    countPhotosWaitingOnDisk();
  }
  c._announcedCatchUp = false;
  c.refresh();
}

// One full round on the engine queue. Renames and moves go before the gallery cleanup because a
// confirmed move is what notes an emptied gallery. A paused round still ingests and counts, and
// every round must reach the closing block, which releases _engineBusy.
void OrvantaUploadEngine::enginePass(const std::string& target, const std::string& albumId, const std::string& token,
                                     bool paused) {
  setEnginePhase("ingest");
  const QString targetText = QString::fromStdString(target);
  if (targetStillIs(targetText)) ingestSubfoldersOf(diskPath(targetText), albumId, token, 2);
  c.retryPendingFavoriteToggles();
  if (!paused) {
    setEnginePhase("pump");
    pumpUploads(token, albumId);
    // The pump may have run into a rate limit or a dead session, and either one skips the
    // remaining requests of this round. _passAuthDead is tested again before each later step.
    if (!(_rateLimitHoldUntil > now()) && !_passAuthDead) {
      setEnginePhase("favorites");
      syncFavorites(token);
      if (!_passAuthDead) {
        setEnginePhase("relocates");
        c.syncRelocates(token, albumId);
      }
      if (!_passAuthDead) {
        setEnginePhase("gallery cleanup");
        c.cleanupEmptyGalleries(token);
      }
    }
  }
  setEnginePhase("counts");
  const std::string e = env();
  const int32_t queued = c._db->upload_queue_count(e);
  logUploadRateIfDue(queued);
  const int32_t favs = c._db->pending_activity_favorites(e);
  const int32_t relocs = c._db->pending_activity_relocates(e);
  const OrvantaAttentionCounts attention = c.attentionCountsOnEngineQueue();
  const int32_t leftOut = c.leftOutCountOnEngineQueue();
  // The lines are built only when there is something to report. Otherwise the empty list replaces
  // the old lines on the main thread.
  const QVariantList lines =
      attention.stuck + attention.notices >= 1 ? attentionLinesOnEngineQueue() : QVariantList();
  c.publishAlbumWaitingCount(QString::fromStdString(albumId));
  onMain([this, queued, favs, relocs, attention, leftOut, lines] {
    // A negative count is no count: the figure shown before stays.
    if (queued >= 0) c._queuedCount = queued;
    if (favs >= 0) c._favPendingCount = favs;
    if (relocs >= 0) c._relocPendingCount = relocs;
    c.applyAttentionCounts(attention);
    if (leftOut >= 0) c._excludedCount = leftOut;
    c._attentionLines = lines;
    // Released after the figures are stored, so the next tick starts from this round's results.
    c._engineBusy = false;
    setEnginePhase("idle");
    c.refresh();
  });
}

QVariantList OrvantaUploadEngine::attentionLinesOnEngineQueue() { return c.attentionLinesOnEngineQueue(); }

// Turns the engine's waits into absolute times for the main thread, where 0 means no wait. Calls
// less than 0.5 s after the last one are dropped unless forced.
void OrvantaUploadEngine::publishWaitsForce(bool force) {
  const double t = now();
  if (!force && t - _waitsPublishedAt < 0.5) return;
  _waitsPublishedAt = t;
  const double busyUntil = _rateLimitHoldUntil > t ? _rateLimitHoldUntil : 0;
  double silentUntil = _serverSilentUntil > 0 ? _serverSilentUntil : 0;
  // A finalize retry counts as silence only while uploads wait for it and one has failed; the
  // later time wins. At t = 100, with silence until 95 and a retry at 110, the result is 110. With
  // no finalize waiting, 95 is already past and becomes 0.
  if (!_finalizeWait.empty() && _finalizeFailures > 0) silentUntil = std::max(silentUntil, _finalizeRetryAt);
  if (!(silentUntil > t)) silentUntil = 0;
  double nextTry = 0;
  int32_t queued = -1;
  if (c._dbOk && c._db) {
    const int64_t secs = c._db->seconds_until_next_upload(env());
    // The database gives a distance and the main thread wants a moment: 20 s at t = 100 becomes
    // 120.
    nextTry = secs > 0 ? t + double(secs) : 0;
    queued = c._db->upload_queue_count(env());
    c.publishAlbumWaitingCount();
  }
  const int finalizeWaiting = static_cast<int>(_finalizeWait.size());
  onMain([this, queued, busyUntil, silentUntil, nextTry, finalizeWaiting] {
    if (queued >= 0) c._queuedCount = queued;
    _busyUntilMain = busyUntil;
    _silentUntilMain = silentUntil;
    _nextTryAtMain = nextTry;
    _finalizeWaitingMain = finalizeWaiting;
    scheduleRefresh();
  });
}

// ---------------------------------------------------------------- ingest

std::string OrvantaUploadEngine::localOnlyBaseOf(const std::string& name) const {
  return orvanta::online::local_only_base_of(name, storedSuffixes(prefs()));
}

bool OrvantaUploadEngine::isLocalOnlyFolderName(const std::string& name) const {
  // Read from the preferences at each call, so a folder marked or unmarked counts from the next
  // question on.
  std::vector<std::string> names;
  for (const QVariant& n : prefs().arrayForKey(kLocalOnlyKey))
    if (n.typeId() == QMetaType::QString) names.push_back(n.toString().toStdString());
  return orvanta::online::is_local_only_folder_name(name, names, storedSuffixes(prefs()));
}

void OrvantaUploadEngine::rememberSession(int64_t id, const std::string& albumId) {
  c.setSessionId(id, QString::fromStdString(albumId));
}

// Takes in the direct subfolders of root. Each is tied to a mapping by volume and file id, given
// its gallery, and then ingested; a folder that fails a step is skipped and the others go on.
void OrvantaUploadEngine::ingestSubfoldersOf(const std::string& root, const std::string& albumId, const std::string&,
                                             int64_t minStable) {
  if (!c._dbOk || !c._db) return;
  const std::string e = env();
  for (const std::string& entry : orvanta::online::list_names(root)) {
    if (entry.empty() || entry[0] == '.') continue;
    const std::string folder = root + "/" + entry;
    // A folder beside a file lying where a person's folder would be goes to
    // that person's gallery.
    const std::string name = orvanta_folder_owner(root, entry);
    if (!orvanta::online::is_directory(folder) || isLocalOnlyFolderName(name)) continue;
    const orvanta::online::FileIdentity id = orvanta::online::file_identity(folder);
    // Without both ids the folder could not be recognised after a rename, so it gets no mapping;
    // the next ingest tries it again.
    if (id.fs_volume_id.empty() || id.fs_file_id.empty()) continue;
    orvanta::online::FolderMapping mapping;
    if (!c._db->ensure_mapping(e, albumId, albumId, id.fs_volume_id, id.fs_file_id, folder, name, &mapping)) continue;
    // A gallery goes by the folder's name: a folder renamed since its mapping
    // was made (a person renamed, or all their photos moved to another name)
    // has the new name's gallery, not the one its mapping recorded.
    const std::string key = orvanta::online::gallery_key(albumId, name);
    // For example, a mapping made as "A" whose folder now reads "B" must not send B's photos to
    // A's gallery. The ingest then runs with an empty gallery id.
    if (mapping.current_name != name) {
      mapping.gallery_id.clear();
    } else if (orvanta::online::is_usable_id(mapping.gallery_id) && !_galleryIds.count(key)) {
      // Fills the cache that knownGalleryId() asks before it turns to the database.
      _galleryIds[key] = mapping.gallery_id;
    } else if (mapping.gallery_id.empty() && _galleryIds.count(key)) {
      // The folder's gallery is known: its mapping keeps it for the next run.
      mapping.gallery_id = _galleryIds[key];
      c._db->set_mapping_gallery(e, mapping.mapping_uuid, mapping.gallery_id);
    }
    // The session begins with the first folder that gets this far, so a target without usable
    // folders starts none. A failed start hands on 0, which this test treats as no session.
    if (c._sessionId.load() <= 0) {
      int64_t session = 0;
      if (!c._db->start_session(e, "desktop", "me", albumId, albumId, mapping.gallery_id, mapping.mapping_uuid,
                                &session))
        session = 0;
      rememberSession(session, albumId);
    }
    orvanta::online::Db::IngestContext ctx;
    ctx.env = e;
    ctx.account_id = albumId;
    ctx.album_id = albumId;
    ctx.gallery_id = mapping.gallery_id;
    ctx.user_id = "me";
    ctx.mapping_uuid = mapping.mapping_uuid;
    ctx.session_id = c._sessionId.load();
    // Must agree with the web format test in countPhotosWaitingOnDisk(), or photos would be
    // announced as waiting that are never taken in.
    ctx.web_formats_only = true;
    const auto summary = c._db->ingest_folder(ctx, folder, minStable);
    // Galleries the ingest moved photos out of become cleanup candidates, with no failed attempts
    // yet, once no capture names them. cleanupEmptyGalleries() still asks the service before it
    // deletes one.
    for (const std::string& left : summary.left_galleries)
      if (c._db->capture_count_for_gallery(e, left) == 0) _galleryCleanup[left] = 0;
  }
}

// A burst of new photos leads to one ingest 0.3 s after the first. Sign-in, sync switch and target
// are read again after the delay, since they may have changed.
void OrvantaUploadEngine::scheduleInstantIngest() {
  if (_instantIngestScheduled || !c._dbOk || !c._signedIn || !c._syncEnabled || c._selectedAlbumId.isEmpty()) return;
  _instantIngestScheduled = true;
  std::weak_ptr<int> alive = _alive;
  orvanta::mainExecutor().postAfter(0.3, [this, alive] {
    if (alive.expired()) return;
    // Cleared before the checks below, so a return there does not block later ingests.
    _instantIngestScheduled = false;
    if (!c._signedIn || !c._syncEnabled) return;
    // With a baseline pending, an ingest now could queue the very photos it is about to exclude.
    if (!prefs().stringForKey(kBaselineKey).isEmpty()) return;
    const QString target = prefs().stringForKey(kTargetKey);
    if (target.isEmpty()) return;
    const std::string album = c._selectedAlbumId.toStdString();
    const std::string token = c._tokens.access_token;
    onEngine([this, target, album, token] {
      // A minimum of 0 takes the files in at once, where the regular pass asks for 2.
      if (targetStillIs(target)) ingestSubfoldersOf(diskPath(target), album, token, 0);
      c.retryPendingFavoriteToggles();
      const int32_t queued = c._db->upload_queue_count(env());
      onMain([this, queued] {
        if (queued >= 0) c._queuedCount = queued;
        kickUploadPump();
        c.refresh();
      });
    });
  });
}

// Returns true when it has started the exclusion, which ends the tick. _engineBusy holds off the
// passes until the photos already in the folder are excluded.
bool OrvantaUploadEngine::applyPendingUploadBaseline() {
  const QString root = prefs().stringForKey(kBaselineKey);
  if (root.isEmpty()) return false;
  c._engineBusy = true;
  _engineBusySince = now();
  const std::string rootPath = diskPath(root);
  onEngine([this, rootPath] {
    const int excluded = c._db->exclude_existing_photos(env(), rootPath);
    const int32_t leftOut = c.leftOutCountOnEngineQueue();
    onMain([this, excluded, leftOut] {
      // Removed only after the exclusion has run: if the program ends before this, the key is
      // still there and the baseline is applied at a later start.
      prefs().removeObjectForKey(kBaselineKey);
      if (leftOut >= 0) c._excludedCount = leftOut;
      if (excluded >= 1)
        c._lastUploadNote =
            QStringLiteral("%1 photo%2 already in that folder will not be uploaded. Nothing was deleted or marked as sent.")
                .arg(excluded)
                .arg(QLatin1String(plural(excluded)));
      c._engineBusy = false;
      c.refresh();
    });
  });
  return true;
}

// Counts the photos in the target's subfolders that no stored capture accounts for. It reads the
// disk and the database and records nothing.
void OrvantaUploadEngine::countPhotosWaitingOnDisk() {
  const QString target = prefs().stringForKey(kTargetKey);
  if (target.isEmpty() || !c._dbOk) {
    c._waitingOnDisk = 0;
    return;
  }
  const std::string root = diskPath(target);
  onEngine([this, root] {
    std::vector<orvanta::online::Db::AuditCapture> captures;
    c._db->list_captures(env(), &captures);
    std::set<std::string> sent;
    for (const auto& cap : captures) {
      // Stored, with or without its image id.
      if (cap.remote_asset_id.empty() && cap.state != "complete") continue;
      // Kept both as recorded and in its on-disk form, because the lookup below compares plain
      // strings and a path spelled differently would count as waiting.
      sent.insert(cap.final_path);
      sent.insert(diskPath(QString::fromUtf8(cap.final_path.data(), int(cap.final_path.size()))));
    }
    // What the ingest would record (web formats): RAW, HEIC and TIFF photos
    // stay on disk and are never waiting for the service.
    int waiting = 0;
    for (const std::string& name : orvanta::online::list_names(root)) {
      if (name[0] == '.' || isLocalOnlyFolderName(orvanta_folder_owner(root, name))) continue;
      const std::string folder = root + "/" + name;
      if (!orvanta::online::is_directory(folder)) continue;
      for (const std::string& file : orvanta::online::list_names(folder)) {
        if (file[0] == '.' || !orvanta::online::is_ingestable_name(file) || !orvanta::online::is_web_format(file))
          continue;
        const std::string path = folder + "/" + file;
        if (isRegularFile(path) && !sent.count(path)) ++waiting;
      }
    }
    onMain([this, waiting] {
      // An unchanged count causes no refresh.
      if (waiting == c._waitingOnDisk) return;
      c._waitingOnDisk = waiting;
      c.refresh();
    });
  });
}

// The marked folders are found on the calling thread, and their queued uploads are abandoned on
// the engine queue. Ownership is judged as in the ingest, so a folder dropped here is also skipped
// there.
void OrvantaUploadEngine::dropQueuedUploadsForLocalOnlyNames() {
  const QString target = prefs().stringForKey(kTargetKey);
  if (target.isEmpty() || prefs().arrayForKey(kLocalOnlyKey).isEmpty() || !c._dbOk) return;
  const std::string root = diskPath(target);
  std::vector<std::string> folders;
  for (const std::string& name : orvanta::online::list_names(root))
    if (name[0] != '.' && isLocalOnlyFolderName(orvanta_folder_owner(root, name))) folders.push_back(root + "/" + name);
  onEngine([this, folders] {
    long dropped = 0;
    // A negative result must not reduce the total: 3, -1 and 2 give 5.
    for (const auto& f : folders) dropped += std::max(0, c._db->abandon_pending_uploads_under(env(), f));
    if (dropped > 0)
      orvanta_field_logf("[Orvanta][SYNC] local-only: dropped {} queued upload{} for {} marked folder{}", dropped,
                         plural(dropped), folders.size(), plural(long(folders.size())));
    onMain([this] { c.refresh(); });
  });
}
