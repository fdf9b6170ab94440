/*
 * Copies saved photos to up to two backup folders, called legs, while capture goes on.
 * backupSavedFile queues a path on the legs that want it; processBackupQueueForLeg picks the next
 * photo and hands it to a worker thread as the leg's one main copy, with side copies beside it
 * where the file system allows. Results are posted back to the main loop, where queues and leg
 * state change: the entry is taken off, or the leg goes offline and a repeating timer tries again.
 * Queues live in files and drains in preferences, and both must be loaded before they are written.
 */
#include "backup/backup.h"

#include <unistd.h>

#include <QHash>
#include <QVariantMap>
#include <algorithm>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "base/qt/qt_text.h"
#include "base/qt/qt_values.h"
#include "base/damaged_file.h"
#include "base/person_folder.h"
#include "base/text.h"
#include "backup/core/queue_file.h"
#include "platform/folders/folders.h"
#include "platform/mainloop/main_queue.h"
#include "platform/preferences/preferences.h"
#include "tether/core/file_moves.h"
#include "tether/core/paths.h"
#include "tether/core/photo_formats.h"

using namespace orvanta;

namespace {

// Changes within this second share one write of the queue file.
constexpr double kQueueWriteDelay = 1.0;
constexpr double kRetryInterval = 20.0;
constexpr double kSlowAfter = 4.0;
constexpr double kWatchInterval = 5.0;  // the smaller of 5 s and a third of the stall timeout
// How long a leg starts no copies after its main copy was given up on.
constexpr double kStallHold = 60.0;
// Counted from the last byte an abandoned copy moved, not from its start.
constexpr double kOrphanWait = 600.0;
// Holds only photos pinned to a folder other than the leg's own; the rest keep copying.
constexpr double kDrainHold = 60.0;
// Holds side copies only; the main copy goes on.
constexpr double kSideFailureHold = 20.0;
constexpr double kLaunchStepDelay = 2.0;

std::string S(const QString& s) { return ns_to_std(s); }
QString Q(const std::string& s) { return std_to_ns(s); }
QString fileName(const QString& path) { return Q(tether::lastPathComponent(S(path))); }
void logLine(const std::string& line) { orvanta_field_log(std::string_view(line)); }

}  // namespace

QString OrvantaBackupLeg::shortName() const {
  return dir.isEmpty() ? label : Q(tether::lastPathComponent(S(dir)));
}

// The set drops repeated paths before the frames are counted, so the result is not simply the
// length of the list.
long orvantaPhotosAmong(const QStringList& paths) {
  std::unordered_set<std::string> all;
  all.reserve(size_t(paths.size()));
  for (const QString& path : paths) all.insert(S(path));
  return tether::frameCountOfImageNames(all);
}

// One main copy from its start to its completion.
struct OrvantaBackup::MainCopy {
  QString source, dest, root;
  // The same in UTF-8, as the copy takes them.
  std::string sourcePath, destPath, rootPath;
  // True for the first copy into a destination folder in this run; side copies always pass false.
  bool firstUse = false;
  // Noted at the start, because the leg's drain may have changed by the time the copy ends, and a
  // failure in a pinned folder must not take the whole leg offline.
  bool hadDrain = false;
  std::shared_ptr<OrvantaCopyProgress> progress;
  Leg* leg = nullptr;
  // The leg's opGen at the start. If the two differ at completion, the copy was given up on and
  // its result no longer counts as the leg's current one.
  long generation = 0;
  // Shared with the slow timer, which may fire after this copy has ended and another has made the
  // leg busy again.
  std::shared_ptr<bool> done = std::make_shared<bool>(false);
};

OrvantaBackup::OrvantaBackup(OrvantaBackupHooks hooks, OrvantaPreferences& prefs, Options options)
    : _hooks(std::move(hooks)), _prefs(prefs), _options(std::move(options)) {
  _hooks.fillDefaults();
  if (!_options.copy) {
    // The environment is shared with the copy function, and workers hold their own copy of that
    // function, so a copy still running can use it after this object is gone.
    auto env = std::make_shared<backup::CopyEnv>();
    env->folders = _options.env;
    _options.copy = [env](const std::string& s, const std::string& d, const std::string& r, bool first,
                          OrvantaCopyProgress* p, std::string* e, std::uint64_t* b) {
      return backup::orvanta_backup_copy(s, d, r, first, p, e, b, *env);
    };
  }
}

OrvantaBackup::~OrvantaBackup() = default;

double OrvantaBackup::now() const { return mainExecutor().now(); }

// Runs fn on the main loop after a delay, unless this object has died or cancelPendingTimers came
// first. The id sits in a shared pointer because the closure is built before the executor has
// returned it; the closure needs it to take itself out of _pendingTimers.
void OrvantaBackup::after(double seconds, std::function<void()> fn) {
  Executor& ex = mainExecutor();
  auto id = std::make_shared<Executor::TaskId>(0);
  std::weak_ptr<int> alive = _alive;
  *id = ex.postAfterCancellable(seconds, [this, alive, id, fn = std::move(fn)] {
    if (!alive.lock()) return;
    _pendingTimers.erase(*id);
    fn();
  });
  if (*id) _pendingTimers[*id] = &ex;
}

void OrvantaBackup::cancelPendingTimers() {
  for (const auto& [id, ex] : _pendingTimers)
    if (ex == &mainExecutor()) ex->cancel(id);
  _pendingTimers.clear();
}

void OrvantaBackup::toMain(std::function<void()> fn) {
  if (_options.toMain)
    _options.toMain(std::move(fn));
  else
    mainAsync(std::move(fn));
}

// Makes a poster that a worker can use without touching this object: the options' function and the
// weak alive token are captured by value. The object can still die between the post and its run,
// so the posted functions check the token again on the main loop.
std::function<void(std::function<void()>)> OrvantaBackup::mainPoster() const {
  return [to = _options.toMain, alive = std::weak_ptr<int>(_alive)](std::function<void()> fn) {
    if (alive.expired()) return;
    if (to)
      to(std::move(fn));
    else
      mainAsync(std::move(fn));
  };
}

void OrvantaBackup::runBlocking(std::function<void()> fn) {
  if (_options.runBlocking)
    _options.runBlocking(std::move(fn));
  else
    std::thread(std::move(fn)).detach();
}

// ---------------------------------------------------------------- legs

void OrvantaBackup::ensureBackupLegs() {
  // The legs are made once and held by unique_ptr, so the raw Leg pointers kept in timers and
  // running copies stay valid for as long as this object lives.
  if (!_legs.empty()) return;
  _legs.push_back(std::make_unique<Leg>(1, QStringLiteral("Backup")));
  _legs.push_back(std::make_unique<Leg>(2, QStringLiteral("Backup 2")));
  _b1 = _legs[0].get();
  _b2 = _legs[1].get();
  _backupLegs = {_b1, _b2};
  _b1->on = _b2->on = true;
  _cloudSyncOn = true;
}

// Brings the legs back from preferences, then the queues, then starts copying after a short delay.
// On a first run stored folders and enabled flags are ignored, so both legs begin without a folder
// and with copying off, while the on flag is still read and defaults to true.
void OrvantaBackup::restoreBackupLegs(bool firstRun) {
  ensureBackupLegs();
  for (Leg* leg : _backupLegs) {
    // Read by type: a value of another type counts as absent. Copying is on
    // only with a folder, so an enabled key without one stays off.
    leg->on = orvanta_variant_bool(_prefs.objectForKey(leg->keyOn())).value_or(true);
    leg->dir = firstRun ? QString() : orvanta_variant_text(_prefs.objectForKey(leg->keyDir())).value_or(QString());
    leg->enabled = !firstRun && !leg->dir.isEmpty() &&
                   orvanta_variant_bool(_prefs.objectForKey(leg->keyEnabled())).value_or(false);
  }
  loadBackupQueue();
  refreshBackupMenu();
  // Once per launch every leg's folder is compared with the target: a copy
  // deleted by hand, or a photo whose queue entry the last second of a crash
  // took, is queued again.
  for (Leg* leg : _backupLegs) leg->missingScanDue = true;
  std::weak_ptr<int> alive = _alive;
  // Only active legs with waiting photos are started here. The missing scans run after that, once
  // per launch, for the legs marked due.
  after(kLaunchStepDelay, [this, alive] {
    if (!alive.lock()) return;
    for (Leg* leg : _backupLegs)
      if (leg->active() && !leg->queue.isEmpty()) processBackupQueueForLeg(*leg);
    runDueMissingScans();
  });
}

// A snapshot by value, in leg order, so the caller can keep it while the legs change.
std::vector<tether::ContinueLeg> OrvantaBackup::continueLegs() const {
  std::vector<tether::ContinueLeg> out;
  for (const Leg* leg : _backupLegs) {
    tether::ContinueLeg c;
    c.on = leg->on;
    c.configured = leg->configured();
    c.offline = leg->offline;
    c.writableState = static_cast<int>(leg->writableState);
    c.totalBytes = leg->totalBytes;
    c.freeBytes = leg->freeBytes;
    c.dir = S(leg->dir);
    c.shortName = S(leg->shortName());
    out.push_back(std::move(c));
  }
  return out;
}

bool OrvantaBackup::volumeIsMountedForPath(const QString& path) const {
  return tether::volumeIsMountedForPath(S(path), _options.env);
}

int OrvantaBackup::stateOfDirectory(const QString& path) const {
  // An empty path means no folder was chosen, which is a different state from a chosen folder that
  // is missing.
  if (path.isEmpty()) return tether::FolderStateNotSet;
  return tether::stateOfDirectory(S(path), _options.env);
}

QString OrvantaBackup::phraseForDirState(long state, const QString& noun) {
  return Q(tether::phraseForDirState(state, S(noun)));
}

// ---------------------------------------------------------------- queue files and drains

QString OrvantaBackup::queueFolder() const {
  QString folder = _options.queueFolder;
  if (folder.isEmpty()) folder = Q(folders::applicationSupport()) + QStringLiteral("/Orvanta Tether");
  folders::makePath(S(folder));  // a failure shows at the write
  return folder;
}

QString OrvantaBackup::backupQueuePathForLeg(const Leg& leg) const {
  return queueFolder() + QLatin1Char('/') + leg.queueFileName();
}

// Writes the leg's whole queue, an empty one included, and returns false when nothing was written.
// relocateBackupForPairs relies on that result to decide whether a move may be recorded as
// finished.
bool OrvantaBackup::writeQueueFile(Leg& leg) {
  const std::string path = S(backupQueuePathForLeg(leg));
  // A queue file this run has not read (a quit at the licence window, or a
  // damaged one that could not be set aside) is never written over.
  if (!leg.queueLoaded && tether::fileExists(path)) {
    if (!leg.unreadQueueLogged)
      logLine(fmt::format("[Orvanta][BACKUP] {}: {} was not read in this run — it is left as it is",
                          S(leg.label), path));
    leg.unreadQueueLogged = true;
    return false;
  }
  std::vector<std::string> paths;
  paths.reserve(leg.queue.size());
  for (const QString& p : leg.queue) paths.push_back(S(p));
  // A failed write is left for the next one; a file this run wrote is its own.
  const bool written = backup::writeQueueFile(path, paths);
  // With no file on disk the first write makes this run the owner, and later writes pass the check
  // above.
  if (written) leg.queueLoaded = true;
  return written;
}

// Asks for a save and does not wait for it. Calls within the delay join the write already
// scheduled: ten photos filed in half a second give one write, about a second after the first, and
// it holds the queue as it is by then.
void OrvantaBackup::saveBackupQueueForLeg(Leg& leg) {
  // Quitting: the main loop may not turn again, and a photo filed while the
  // quit waits must be in the file the next launch reads.
  if (_quitting) {
    leg.queueSaveScheduled = false;
    writeQueueFile(leg);
    return;
  }
  if (leg.queueSaveScheduled) return;
  leg.queueSaveScheduled = true;
  std::weak_ptr<int> alive = _alive;
  Leg* l = &leg;
  after(kQueueWriteDelay, [this, alive, l] {
    // The flag also works as a cancel: flushBackupQueueSave clears it after taking over the write,
    // and this timer then does nothing.
    if (!alive.lock() || !l->queueSaveScheduled) return;
    l->queueSaveScheduled = false;
    writeQueueFile(*l);
  });
}

// Writes every leg now, whether or not a save was waiting, so the files match memory when it
// returns, apart from a failed write or a file that was never read.
void OrvantaBackup::flushBackupQueueSave() {
  for (Leg* leg : _backupLegs) {
    leg->queueSaveScheduled = false;
    writeQueueFile(*leg);
  }
}

// Replaces each leg's queue and drain with the stored ones, so it belongs before the first photo
// is queued. A damaged file takes one of two ways: set aside, it may be written afresh and the
// missing scan refills the queue; not set aside, queueLoaded goes back to false and writeQueueFile
// refuses to touch it.
void OrvantaBackup::loadBackupQueue() {
  for (Leg* leg : _backupLegs) {
    leg->queue.clear();
    const std::string path = S(backupQueuePathForLeg(*leg));
    const backup::QueueFileReading reading = backup::readQueueFileChecked(path);
    // Paths that could still be read from a damaged file are kept as well.
    for (const auto& p : reading.paths) leg->queue << Q(p);
    leg->queueLoaded = true;
    if (reading.state == backup::QueueFileReading::State::Damaged) {
      // Kept aside, never written over; the check of the leg's folder finds
      // the photos it listed.
      std::string error;
      const auto aside = orvanta_set_damaged_file_aside(path, static_cast<std::time_t>(systemClock().wallNow()), &error);
      if (aside) {
        logLine(fmt::format("[Orvanta][BACKUP] {}: the queue file {} {} — kept as {}; the backup folder is checked for "
                            "the photos it lacks",
                            S(leg->label), path, reading.problem, *aside));
        _hooks.launchNotice(Q(fmt::format("{}'s queue file was damaged — kept as “{}”. The backup folder is checked for "
                                       "missing photos.",
                                       S(leg->label), tether::lastPathComponent(*aside))),
                         QStringLiteral("warn"));
        leg->missingScanDue = true;
        _damagedQueueLegs.insert(leg->index);
      } else {
        leg->queueLoaded = false;
        logLine(fmt::format("[Orvanta][BACKUP] {}: the queue file {} {} and cannot be set aside ({}) — it is left as "
                            "it is and not written in this run",
                            S(leg->label), path, reading.problem, error));
      }
    }
    leg->drain.clear();
    leg->drainLoaded = true;
    const QVariantMap stored = _prefs.dictionaryForKey(leg->keyDrain());
    // Values that are not text and entries without a source path are passed over, since the drain
    // maps a photo's path to a folder's path.
    for (auto it = stored.begin(); it != stored.end(); ++it)
      if (it.value().typeId() == QMetaType::QString && !it.key().isEmpty()) leg->drain.insert(it.key(), it.value().toString());
  }
}

// Writes the leg's drain, the map from a photo to the folder it is pinned to. An empty map removes
// the key instead of storing an empty dictionary.
void OrvantaBackup::saveDrainForLeg(Leg& leg) {
  // Read with the queue: before that, an empty map would remove the stored one.
  if (!leg.drainLoaded && _prefs.hasStoredValue(leg.keyDrain())) return;
  leg.drainLoaded = true;
  if (leg.drain.isEmpty()) {
    _prefs.removeObjectForKey(leg.keyDrain());
    return;
  }
  QVariantMap map;
  for (auto it = leg.drain.begin(); it != leg.drain.end(); ++it) map.insert(it.key(), it.value());
  _prefs.setDictionary(leg.keyDrain(), map);
}

void OrvantaBackup::forgetDrainOf(const QString& source, Leg& leg) {
  leg.drain.remove(source);
  saveDrainForLeg(leg);
}

bool OrvantaBackup::hasDrainEntry(const QString& source, const Leg& leg) const {
  return !leg.drain.value(source).isEmpty();
}

// The folder this photo must go to: its pinned one if the drain has it, otherwise the leg's
// current folder. With a drain of A to /old and a leg folder of /new, A goes to /old and B to
// /new.
QString OrvantaBackup::backupRootForSource(const QString& source, const Leg& leg) const {
  const QString pinned = leg.drain.value(source);
  return pinned.isEmpty() ? leg.dir : pinned;
}

// Gathers the present and earlier target folders, from which backupDestination works out where a
// photo belongs in the backup. It is built afresh for each copy, so a target changed in between
// counts from the next copy on.
backup::TargetHistory OrvantaBackup::targetHistory() const {
  backup::TargetHistory t;
  t.target = S(_hooks.targetDir());
  t.targetBeforeBackupOnly = S(_hooks.targetBeforeBackupOnly());
  for (const QVariant& v : _prefs.arrayForKey(QStringLiteral("OrvantaEarlierTargets")))
    if (v.typeId() == QMetaType::QString && !v.toString().isEmpty()) t.earlierTargets.push_back(S(v.toString()));
  return t;
}

// ---------------------------------------------------------------- engine

QString OrvantaBackup::backupFailureReasonForState(long state, const QString& detail) {
  return Q(backup::backupFailureReasonForState(state, S(detail)));
}

// Entry point for a photo that has just been saved. It queues the path on each leg that is on, has
// a folder and does not skip the photo, then starts the queues. Files outside the chosen format
// are ignored, and a null format preference is passed on as no format at all.
void OrvantaBackup::backupSavedFile(const QString& path) {
  if (path.isEmpty()) return;
  const std::string source = S(path);  // for the rules; the queues keep the path as given
  const QString format = _hooks.backupFormatPref();
  if (!tether::pathMatchesFormat(source, format.isNull() ? std::nullopt : std::optional(S(format)))) return;
  bool taken = false;
  for (Leg* leg : _backupLegs) {
    // A paused leg keeps queueing: pausing stops its copies, not its backup.
    if (!leg->on || leg->dir.isEmpty() || isBackupSkippedForPath(source, *leg)) continue;
    taken = true;
    // A path already waiting is not added or counted twice, but it still counts as taken, so the
    // queues are started for it.
    if (leg->queue.contains(path)) continue;
    leg->queue << path;
    leg->batchTotal += 1;
    saveBackupQueueForLeg(*leg);
  }
  if (!taken) return;
  refreshAfterQueueChange();
  processBackupQueue();
}

void OrvantaBackup::refreshAfterQueueChange() {
  refreshBackupMenu();
  refreshBackupButton();
  _hooks.updatePathLabels();
  updateBackupCard();
}

// A photo found gone while folders move may only have a new name: its entry
// stays for the relocation, and a photo truly gone is found again later.
bool OrvantaBackup::sourceMayBeMoving() const { return _hooks.folderMovesInFlight() > 0; }

void OrvantaBackup::processBackupQueue() {
  for (Leg* leg : _backupLegs) processBackupQueueForLeg(*leg);
}

// Decides what the leg does next and starts at most one main copy. The checks run in order: folder
// moves, a busy or idle leg, pinned photos, the stall hold, a missing drive, an abandoned copy,
// and then the pick. Where waiting may help, it leaves the retry timer running. It may be called
// at any time, as a call with nothing to do only refreshes the labels.
void OrvantaBackup::processBackupQueueForLeg(Leg& leg) {
  if (_hooks.folderMovesInFlight() > 0) return;
  // A busy leg cannot take another main copy, but newly queued photos may fill its free side
  // lanes.
  if (leg.busy && leg.enabled) startBackupHelpersForLeg(leg);
  if (leg.busy || !leg.enabled || leg.queue.isEmpty()) {
    _hooks.updatePathLabels();
    return;
  }
  if (leg.dir.isEmpty()) return;
  const double t = now();

  std::optional<QString> pick;
  // Each root is looked up once per pass, so a long queue of photos pinned to one folder costs a
  // single mount check.
  QHash<QString, bool> mountedCache;
  auto mounted = [&](const QString& root) {
    auto it = mountedCache.find(root);
    if (it == mountedCache.end()) it = mountedCache.insert(root, volumeIsMountedForPath(root));
    return it.value();
  };
  // While photos are pinned elsewhere, the first one whose own root is mounted is taken, so an
  // unplugged old drive does not block the rest. With A pinned to /old, B unpinned and a hold
  // running, A is passed over because /old is not the leg's folder, and B is picked.
  if (!leg.drain.isEmpty()) {
    const bool hold = leg.drainHoldUntil && *leg.drainHoldUntil > t;
    for (const QString& s : leg.queue) {
      if (backupHelperHolds(s, leg)) continue;
      const QString root = backupRootForSource(s, leg);
      if (hold && root != leg.dir) continue;
      if (mounted(root)) {
        pick = s;
        break;
      }
    }
    // The leg's drive is there, yet nothing can be copied now: the photos are held, their roots
    // are not mounted, or helpers have them. The leg is not offline, so it only waits for the
    // timer.
    if (!pick && mounted(leg.dir)) {
      scheduleBackupRetryForLeg(leg);
      return;
    }
  }

  if (leg.stallUntil && *leg.stallUntil > t) {
    scheduleBackupRetryForLeg(leg);
    return;
  }

  // A pinned photo goes to its own root, which was found mounted above, so a missing current drive
  // must not stop it.
  if (!(pick && hasDrainEntry(*pick, leg)) && !mounted(leg.dir)) {
    const QString reason = leg.mountProblem.isEmpty() ? QStringLiteral("Drive not found") : leg.mountProblem;
    const QString detail =
        leg.mountProblemDetail.isEmpty()
            ? QStringLiteral("no drive is mounted at the saved path — unplugged, or it came back under another name")
            : leg.mountProblemDetail;
    markLegOffline(leg, reason, detail);
    updateBackupCard();
    attemptBackupDriveRecoveryForLeg(leg, false);
    scheduleBackupRetryForLeg(leg);
    return;
  }

  // No new main copy while an abandoned one may still be writing.
  if (leg.orphan && t - leg.orphan->lastMovedT.load() < kOrphanWait) {
    scheduleBackupRetryForLeg(leg);
    return;
  }
  // The abandoned copy has moved nothing for ten minutes, so it no longer blocks the leg. If it
  // does end later, its old generation still marks it as stale.
  leg.orphan.reset();

  // Without a pinned pick the queue is served in order, leaving out the photos that side copies
  // are working on.
  if (!pick)
    for (const QString& s : leg.queue)
      if (!backupHelperHolds(s, leg)) {
        pick = s;
        break;
      }
  if (!pick) {
    _hooks.updatePathLabels();
    return;
  }
  startMainCopy(leg, *pick);
}

// Sets up the leg's state for one main copy and then starts the worker. The caller must have
// checked that the leg is free. Root and destination are fixed here, so a folder or target changed
// during the copy does not alter where it goes.
void OrvantaBackup::startMainCopy(Leg& leg, const QString& source) {
  auto copy = std::make_shared<MainCopy>();
  copy->source = source;
  copy->hadDrain = hasDrainEntry(source, leg);
  copy->root = backupRootForSource(source, leg);
  copy->sourcePath = S(source);
  copy->rootPath = S(copy->root);
  copy->destPath = backup::backupDestination(copy->sourcePath, copy->rootPath, targetHistory());
  copy->dest = Q(copy->destPath);
  const QString folder = Q(tether::deletingLastPathComponent(copy->destPath));
  // Asked before the insert on the next line, which would otherwise make every folder look used.
  copy->firstUse = !leg.sweptDirs.contains(folder);
  leg.sweptDirs.insert(folder);
  copy->leg = &leg;

  auto p = std::make_shared<OrvantaCopyProgress>();
  p->source = copy->sourcePath;
  p->startT = now();
  p->lastMovedT.store(p->startT);
  copy->progress = p;
  leg.inflight = p;
  // inflight and busy must be set before the watch and the helpers start, because both check them:
  // the helpers use inflight to leave this photo alone.
  leg.busy = true;
  leg.slow = false;
  _hooks.updatePathLabels();

  // A new number for each main copy; watchBackupCopy raises it once more when it gives up, which
  // makes this copy's number stale.
  copy->generation = ++leg.opGen;
  watchBackupCopy(p, leg, copy->generation);

  std::weak_ptr<int> alive = _alive;
  Leg* l = &leg;
  auto done = copy->done;
  after(kSlowAfter, [this, alive, l, done] {
    if (!alive.lock() || *done || !l->busy) return;
    l->slow = true;
    _hooks.updatePathLabels();
  });

  startBackupHelpersForLeg(leg);

  auto copier = _options.copy;
  auto env = _options.env;
  auto post = mainPoster();
  // The worker uses only what it captured and the copy record, never the leg. The folder's state
  // is read here too, and only after a failure, so a drive that answers slowly does not hold up
  // the main loop.
  runBlocking([this, copy, copier, env, post, alive] {
    std::string error;
    std::uint64_t bytes = 0;
    const int result =
        copier(copy->sourcePath, copy->destPath, copy->rootPath, copy->firstUse, copy->progress.get(), &error, &bytes);
    int state = tether::FolderStateOk;
    if (result == backup::CopyFailed) state = tether::stateOfDirectory(copy->rootPath, env);
    post([this, alive, copy, result, error, bytes, state] {
      if (alive.lock()) completeMainCopy(copy, result, Q(error), bytes, state);
    });
  });
}

QString OrvantaBackup::speedLine(const Leg& leg, const OrvantaCopyProgress& p, quint64 bytes, double elapsed,
                                 const char* extra) const {
  const double mb = static_cast<double>(bytes) / 1'000'000.0;
  const std::string line = fmt::format(
      "[Orvanta][BACKUP] {}: {} — {:.1f} MB in {:.1f} s = {:.1f} MB/s (data {:.2f} s at {:.1f} MB/s, other calls on "
      "the drive {:.2f} s{}){}",
      S(leg.label), tether::lastPathComponent(p.source), mb, elapsed, mb / std::max(elapsed, 0.001), p.dataSeconds,
      mb / std::max(p.dataSeconds, 0.001), p.sideSeconds, extra, elapsed >= 10.0 ? " — slow copy" : "");
  return Q(line);
}

// Takes a main copy's result back on the main loop. Folder state, log lines and the inflight and
// orphan records are handled for any copy; after that a stale copy leaves early, and only the
// current one may change busy, the queue and the retry timer.
void OrvantaBackup::completeMainCopy(const std::shared_ptr<MainCopy>& copy, int result, const QString& error,
                                     quint64 bytes, int folderState) {
  Leg& leg = *copy->leg;
  const QString& s = copy->source;
  // Done before the stale check, since the news is about the folder and holds even when the copy
  // was given up on.
  if (folderState == tether::FolderStateMissing || folderState == tether::FolderStateNotWritable)
    handleBackupUnavailable(folderState, leg);

  *copy->done = true;
  const OrvantaCopyProgress& p = *copy->progress;
  const double elapsed = now() - p.startT;
  if (bytes > 0) {
    if (!p.destVolume.empty())
      logLine(fmt::format("[Orvanta][BACKUP] {}: destination is {}", S(leg.label), p.destVolume));
    orvanta_field_log(speedLine(leg, p, bytes, elapsed, ""));
  }
  // Compared by identity, so a late copy clears only its own record and not that of a newer one.
  if (leg.orphan == copy->progress) leg.orphan.reset();
  if (leg.inflight == copy->progress) leg.inflight.reset();

  if (copy->generation != leg.opGen) {
    logLine(fmt::format("[Orvanta][BACKUP] {}: the copy given up on has ended ({}, {})", S(leg.label),
                        S(fileName(s)), result == backup::CopyCopied ? "it arrived" : "it did not arrive"));
    // The drive has answered after all, so the stall hold is lifted at once. The photo was never
    // taken off the queue and comes up again in the normal way.
    if (result == backup::CopyCopied) {
      leg.stallUntil.reset();
      processBackupQueueForLeg(leg);
    }
    return;
  }

  leg.busy = false;
  leg.slow = false;
  bool retryLater = false;
  // The order of these cases matters. A photo gone during a move is left alone, then
  // forgetGoneSource gets to follow a known move, and only a photo that arrived or is truly gone
  // reaches the branch that takes it off the queue.
  if (result == backup::CopySourceGone && sourceMayBeMoving()) {
    // The relocation at the move's end gives the entry the photo's new path.
    logLine(fmt::format("[Orvanta][BACKUP] {}: {} moved away while a move between names runs — it stays queued",
                        S(leg.label), S(fileName(s))));
  } else if (result == backup::CopySourceGone && !forgetGoneSource(leg, s)) {
    // Its new path takes its place in the queue and is copied next.
  } else if (result == backup::CopyCopied || result == backup::CopySourceGone) {
    leg.queue.removeAll(s);
    if (copy->hadDrain) forgetDrainOf(s, leg);
    saveBackupQueueForLeg(leg);
    if (result == backup::CopyCopied) leg.batchDone += 1;
    markLegBackOnline(leg);
    leg.warnedThisSession = false;
    // The batch counters start again once the queue runs empty, so the next photos begin a new
    // count.
    if (leg.queue.isEmpty()) leg.batchDone = leg.batchTotal = 0;
    refreshBackupMenu();
    _hooks.updatePathLabels();
  } else if (copy->hadDrain) {
    const QString why = error.isEmpty() ? phraseForDirState(folderState, QStringLiteral("folder")) : error;
    const long n = static_cast<long>(leg.drain.size());
    logLine(fmt::format(
        "[Orvanta][BACKUP] {}: the old folder {} is not taking photos ({}) — its {} waiting photo{} are held for a "
        "minute",
        S(leg.label), S(copy->root), S(why), n, backup::plural(n)));
    // The leg stays online: only the pinned photos wait, and the call to processBackupQueueForLeg
    // below can go straight on with the others.
    leg.drainHoldUntil = now() + kDrainHold;
  } else {
    const QString reason = backupFailureReasonForState(folderState, error);
    const QString detail = error.isEmpty() ? phraseForDirState(folderState, QStringLiteral("backup folder"))
                                           : QStringLiteral("%1 (%2)").arg(error, fileName(s));
    // A photo that fails while its folder is fine goes to the end of the
    // line, so it never holds the photos behind it.
    if (folderState == tether::FolderStateOk && volumeIsMountedForPath(leg.dir) && leg.queue.size() > 1 &&
        leg.queue.removeAll(s) > 0) {
      leg.queue << s;
      saveBackupQueueForLeg(leg);
      logLine(fmt::format("[Orvanta][BACKUP] {}: {} did not copy ({}) — it waits at the end of the queue",
                          S(leg.label), S(fileName(s)), S(error.isEmpty() ? reason : error)));
    }
    markLegOffline(leg, reason, detail);
    attemptBackupDriveRecoveryForLeg(leg, false);
    // One warning per outage: later failures stay quiet until a photo leaves the queue as copied
    // or gone and resets the flag.
    if (!leg.warnedThisSession) {
      leg.warnedThisSession = true;
      const long n = leg.waitingPhotos();
      const QString text = Q(fmt::format(
          "{} paused — drive not reachable{}. {} photo{} waiting; capture continues and backups resume automatically.",
          S(leg.label), error.isEmpty() ? std::string() : ": " + S(error), n, backup::plural(n)));
      _hooks.setStatus(text, QStringLiteral("warn"));
      setCardValueTooltip(leg, text);
    }
    retryLater = true;
  }

  // After a failure the next try waits for the timer, since going on at once would run the same
  // failing drive in a tight loop.
  if (retryLater)
    scheduleBackupRetryForLeg(leg);
  else
    processBackupQueueForLeg(leg);
  refreshBackupMenu();
  refreshBackupButton();
  _hooks.updatePathLabels();

  if (bytes > 0 && elapsed > 0.01) {
    const double rate = static_cast<double>(bytes) / elapsed;
    // The first sample is taken as it is, later ones count half: 40 MB/s followed by 20 MB/s gives
    // 30 MB/s.
    leg.bps = leg.bps == 0 ? rate : 0.5 * rate + 0.5 * leg.bps;
  }
  if (leg.queue.isEmpty()) leg.bps = 0;
  updateBackupCard();
}

void OrvantaBackup::markLegOffline(Leg& leg, const QString& reason, const QString& detail) {
  // Logged only when the leg goes offline or the reason changes, so a drive that is away for hours
  // does not add a line at every retry.
  if (!(leg.offline && leg.offlineReason == reason)) {
    logLine(fmt::format("[Orvanta][BACKUP] {}: {} — {} (folder {}, {} waiting)", S(leg.label), S(reason),
                        detail.isEmpty() ? std::string("no detail") : S(detail), S(leg.dir),
                        static_cast<long>(leg.queue.size())));
  }
  leg.offline = true;
  leg.offlineReason = reason;
  leg.offlineDetail = detail;
}

void OrvantaBackup::markLegBackOnline(Leg& leg) {
  // Gone, not just slow or failing: a drive or share that comes back may not
  // hold what it held before.
  const bool wasGone = leg.offline && (leg.offlineReason == QLatin1String("Drive not found") ||
                                       leg.offlineReason == QLatin1String("No folder") || !leg.mountProblem.isEmpty());
  if (leg.offline)
    logLine(fmt::format("[Orvanta][BACKUP] {}: copying again (was: {})", S(leg.label),
                        leg.offlineReason.isEmpty() ? std::string("offline") : S(leg.offlineReason)));
  leg.offline = false;
  leg.offlineReason.clear();
  leg.offlineDetail.clear();
  leg.mountProblem.clear();
  leg.mountProblemDetail.clear();
  if (wasGone) scanLegForMissingFiles(leg, MissingScan::FolderBack);
}

void OrvantaBackup::scheduleBackupRetryForLeg(Leg& leg) {
  // One timer per leg: further requests keep the running one and its rhythm, so frequent failures
  // cannot push the next try away.
  if (leg.timer) return;
  // Default mode: no tick while a sheet is open or a menu is tracked.
  leg.timer = std::make_unique<DefaultModeTimer>();
  Leg* l = &leg;
  leg.timer->startRepeating(kRetryInterval, [this, l] { backupRetryTick(l); });
}

// Tries again while an active leg has photos waiting; otherwise the timer ends itself, and the
// next failure starts a new one.
void OrvantaBackup::backupRetryTick(Leg* leg) {
  if (!leg) return;
  if (!leg->queue.isEmpty() && leg->active()) {
    processBackupQueueForLeg(*leg);
    return;
  }
  stopRetryTimer(*leg);
}

void OrvantaBackup::stopRetryTimer(Leg& leg) {
  if (leg.timer) leg.timer->stop();
  leg.timer.reset();
}

// Part of quitting. A queue save still waiting for its delay is cancelled too, so its content
// reaches the disk through flushBackupQueueSave or through the next saveBackupQueueForLeg, which
// writes at once from here on.
void OrvantaBackup::stopRetryTimers() {
  for (Leg* leg : _backupLegs) stopRetryTimer(*leg);
  // At quit nothing of ours waits on the main loop any more.
  cancelPendingTimers();
  _quitting = true;
}

// ---------------------------------------------------------------- side lanes and stall watch

long OrvantaBackup::backupLanesForLeg(Leg& leg) {
  if (leg.dir.isEmpty()) return 1;
  if (leg.lanesDir == leg.dir && leg.lanes > 0) return leg.lanes;
  std::optional<mounts::MountEntry> entry;
  if (auto table = tether::mountEntriesOf(_options.env)) entry = mounts::mountEntryForPath(S(leg.dir), *table);
  const std::string type = entry ? entry->type : std::string();
  leg.lanesDir = leg.dir;
  leg.lanes = backup::lanesForFileSystem(type);
  logLine(fmt::format("[Orvanta][BACKUP] {}: {} — {} cop{} at a time", S(leg.label),
                      type.empty() ? std::string("file system unknown") : type, leg.lanes,
                      leg.lanes == 1 ? "y" : "ies"));
  return leg.lanes;
}

bool OrvantaBackup::backupHelperHolds(const QString& source, const Leg& leg) const {
  const std::string s = S(source);
  for (const auto& h : leg.helpers)
    if (h->source == s) return true;
  return false;
}

// Fills the free side lanes beside a running main copy. Nothing is started while the leg is
// offline, on hold, waiting for an abandoned copy or still has pinned photos, so side copies go
// only to the leg's current folder.
void OrvantaBackup::startBackupHelpersForLeg(Leg& leg) {
  const long lanes = backupLanesForLeg(leg);
  if (lanes <= 1) return;
  if (!leg.busy || !leg.inflight) return;
  if (!leg.active() || leg.offline || leg.orphan || _hooks.folderMovesInFlight() > 0) return;
  if (!leg.drain.isEmpty()) return;
  const double t = now();
  if ((leg.stallUntil && *leg.stallUntil > t) || (leg.helperHoldUntil && *leg.helperHoldUntil > t)) return;
  const QStringList snapshot = leg.queue;
  for (const QString& s : snapshot) {
    // One lane belongs to the main copy: with three lanes, at most two helpers run.
    if (static_cast<long>(leg.helpers.size()) >= lanes - 1) break;
    if (S(s) == leg.inflight->source || backupHelperHolds(s, leg)) continue;
    startBackupHelperFor(s, leg);
  }
}

void OrvantaBackup::startBackupHelperFor(const QString& source, Leg& leg) {
  const QString startedDir = leg.dir;
  auto p = std::make_shared<OrvantaCopyProgress>();
  p->source = S(source);
  const std::string dest = backup::backupDestination(p->source, S(backupRootForSource(source, leg)), targetHistory());
  p->startT = now();
  p->lastMovedT.store(p->startT);
  // Listed before the worker starts, so neither the main pick nor another helper can take the same
  // photo.
  leg.helpers.push_back(p);

  std::weak_ptr<int> alive = _alive;
  Leg* l = &leg;
  auto copier = _options.copy;
  auto post = mainPoster();
  runBlocking([this, alive, l, p, copier, post, startedDir, dest] {
    std::string error;
    std::uint64_t bytes = 0;
    // A side copy never sweeps: that is the main copy's first use.
    const int result = copier(p->source, dest, S(startedDir), false, p.get(), &error, &bytes);
    post([this, alive, l, p, startedDir, result, error, bytes] {
      if (alive.lock()) completeSideCopy(*l, p, startedDir, result, Q(error), bytes);
    });
  });
}

// Takes a side copy's result back. A failure neither marks the leg offline nor moves the photo: it
// stays queued for a later pass, and only side copies pause. Judging the drive is left to the main
// copy.
void OrvantaBackup::completeSideCopy(Leg& leg, const std::shared_ptr<OrvantaCopyProgress>& record,
                                     const QString& startedDir, int result, const QString& error, quint64 bytes) {
  std::erase(leg.helpers, record);
  const QString source = Q(record->source);
  const bool sameDir = leg.dir == startedDir;
  if (result == backup::CopyFailed) {
    logLine(fmt::format("[Orvanta][BACKUP] {}: side-by-side copy of {} did not land ({}) — it waits for the next pass",
                        S(leg.label), S(fileName(source)), error.isEmpty() ? std::string("no detail") : S(error)));
    leg.helperHoldUntil = now() + kSideFailureHold;
  } else if (sameDir && !hasDrainEntry(source, leg)) {
    if (result == backup::CopyCopied) {
      if (bytes > 0) orvanta_field_log(speedLine(leg, *record, bytes, now() - record->startT, "; side by side"));
      // The entry may have left the queue during the copy, and then the photo must not be counted
      // as done.
      if (leg.queue.removeAll(source) > 0) {
        leg.batchDone += 1;
        saveBackupQueueForLeg(leg);
      }
    } else if (!sourceMayBeMoving() && forgetGoneSource(leg, source)) {
      leg.queue.removeAll(source);
      saveBackupQueueForLeg(leg);
    }
  }
  if (leg.queue.isEmpty()) leg.batchDone = leg.batchTotal = 0;
  refreshBackupMenu();
  refreshBackupButton();
  _hooks.updatePathLabels();
  updateBackupCard();
  // A main copy still running may take more helpers; without one, this completion has to start the
  // next main copy itself.
  if (leg.busy)
    startBackupHelpersForLeg(leg);
  else
    processBackupQueueForLeg(leg);
}

// Checks a main copy every five seconds and posts itself again while data moves. It ends by itself
// when the copy has finished or another has taken its place. A stall is noticed at the first check
// after the timeout, so up to about five seconds late.
void OrvantaBackup::watchBackupCopy(const std::shared_ptr<OrvantaCopyProgress>& record, Leg& leg, long generation) {
  std::weak_ptr<int> alive = _alive;
  Leg* l = &leg;
  after(kWatchInterval, [this, alive, record, l, generation] {
    if (!alive.lock()) return;
    Leg& leg = *l;
    if (generation != leg.opGen || !leg.busy || leg.inflight != record) return;
    const double t = now();
    const std::uint64_t moved = record->bytes.load();
    // In the first second the time is too short for a useful rate.
    if (moved > 0 && t - record->startT > 1.0) {
      const double rate = static_cast<double>(moved) / (t - record->startT);
      leg.bps = leg.bps == 0 ? rate : 0.5 * rate + 0.5 * leg.bps;
      updateBackupCard();
    }
    if (t - record->lastMovedT.load() < backupStallTimeout()) {
      watchBackupCopy(record, leg, generation);
      return;
    }
    // Given up: its completion is stale from now on; its thread runs on
    // until the file system returns.
    leg.opGen += 1;
    leg.busy = false;
    leg.slow = false;
    leg.inflight.reset();
    leg.orphan = record;
    const QString detail = Q(fmt::format("no data moved for {:.0f} seconds ({}, {:.1f} MB copied in {:.0f} s)",
                                         backupStallTimeout(), tether::lastPathComponent(record->source),
                                         static_cast<double>(moved) / 1'000'000.0, t - record->startT));
    markLegOffline(leg, QStringLiteral("Slow — retrying"), detail);
    leg.stallUntil = t + kStallHold;
    _hooks.updatePathLabels();
    updateBackupCard();
    attemptBackupDriveRecoveryForLeg(leg, false);
    scheduleBackupRetryForLeg(leg);
  });
}

// ---------------------------------------------------------------- relocation and Send To

void OrvantaBackup::relocateBackupForPairs(const QVariantList& pairs, std::function<void()> mirrored) {
  // Called once every leg's copies have moved (at once when none move).
  auto left = std::make_shared<long>(1);
  // A queue file that could not be written to name the new paths holds the
  // move's record back: the next launch points the queue at them again.
  auto held = std::make_shared<bool>(false);
  auto oneDone = [left, held, mirrored] {
    if (--*left == 0 && mirrored && !*held) mirrored();
  };
  // Gives back the function's own count on every return, the early ones for empty input included.
  struct AtEnd {
    std::function<void()> fn;
    ~AtEnd() { fn(); }
  } atEnd{oneDone};
  const QString target = _hooks.targetDir();
  if (pairs.isEmpty() || target.isEmpty()) return;
  std::vector<std::pair<QString, QString>> moves;
  for (const QVariant& v : pairs) {
    // Entries that are not a pair of two non-empty texts are skipped, and the rest still count.
    if (v.typeId() != QMetaType::QVariantList && v.typeId() != QMetaType::QStringList) continue;
    const QVariantList pair = v.toList();
    if (pair.size() != 2 || pair[0].typeId() != QMetaType::QString || pair[1].typeId() != QMetaType::QString) continue;
    const QString from = pair[0].toString(), to = pair[1].toString();
    if (from.isEmpty() || to.isEmpty()) continue;
    moves.emplace_back(from, to);
  }
  if (moves.empty()) return;

  // Remembered for the rest of the run, so a copy that was under way during the move and finds its
  // source gone can learn the new path in forgetGoneSource.
  for (const auto& [from, to] : moves) _relocations.insert(from, to);
  for (Leg* leg : _backupLegs) {
    bool changed = false, drainChanged = false;
    for (const auto& [from, to] : moves) {
      const auto at = leg->queue.indexOf(from);
      if (at < 0) continue;
      changed = true;
      // If the new path is already waiting, the old entry is dropped instead, which keeps a photo
      // from standing in the queue twice.
      if (leg->queue.contains(to))
        leg->queue.removeAt(at);
      else
        leg->queue[at] = to;
      // The photo keeps the folder it was pinned to under its new name.
      if (leg->drain.contains(from)) {
        const QString pinned = leg->drain.take(from);
        if (!leg->drain.contains(to)) leg->drain.insert(to, pinned);
        drainChanged = true;
      }
    }
    // At once, not a second later: until the file names the new paths, a
    // crash would leave entries whose photos are gone.
    if (changed) {
      leg->queueSaveScheduled = false;
      if (!writeQueueFile(*leg)) {
        *held = true;
        // This later attempt may succeed, but held stays set, so the callback is still left out
        // for this move.
        saveBackupQueueForLeg(*leg);
      }
    }
    if (drainChanged) saveDrainForLeg(*leg);
  }

  for (Leg* leg : _backupLegs) {
    if (!leg->active()) continue;
    std::vector<std::pair<std::string, std::string>> copies;
    for (const auto& [from, to] : moves) {
      // The backup has the same layout as the target: with target /t and backup /b, a move from
      // /t/A/1.jpg to /t/B/1.jpg becomes /b/A/1.jpg to /b/B/1.jpg. A move that starts or ends
      // outside the target has no counterpart here.
      auto oldRel = backup::orvanta_path_inside(S(from), S(target));
      auto newRel = backup::orvanta_path_inside(S(to), S(target));
      if (!oldRel || !newRel) continue;
      copies.emplace_back(tether::appendingPathComponent(S(leg->dir), *oldRel),
                          tether::appendingPathComponent(S(leg->dir), *newRel));
    }
    if (copies.empty()) continue;
    leg->mirrorBusy += 1;
    updateBackupCard();
    std::weak_ptr<int> alive = _alive;
    auto post = mainPoster();
    *left += 1;
    runBlocking([this, alive, leg, copies, post, oneDone] {
      std::vector<std::string> left;
      for (const auto& [from, to] : copies) {
        // A photo not yet backed up has nothing to rename; its queue entry already has the new
        // path.
        if (!tether::fileExists(from)) continue;
        folders::makePath(tether::deletingLastPathComponent(to));
        // A copy whose new path is taken stays where it is.
        tether::renameNoReplace(from, to);
        const std::string folder = tether::deletingLastPathComponent(from);
        if (std::find(left.begin(), left.end(), folder) == left.end()) left.push_back(folder);
      }
      for (const auto& folder : left) {
        auto entries = tether::listFolder(folder);
        // rmdir removes only empty folders, so a file that arrives after the listing keeps its
        // folder.
        if (entries && entries->empty()) ::rmdir(folder.c_str());
      }
      post([this, alive, leg, oneDone] {
        if (!alive.lock()) return;
        oneDone();
        leg->mirrorBusy = std::max(0L, leg->mirrorBusy - 1);
        updateBackupCard();
        if (_hooks.syncViewActive()) _hooks.refreshSyncTabData();
      });
    });
  }
  refreshBackupMenu();
  refreshBackupButton();
}

bool OrvantaBackup::isBackupSkippedForSource(const QString& source, const Leg& leg) const {
  return isBackupSkippedForPath(S(source), leg);
}

bool OrvantaBackup::isBackupSkippedForPath(const std::string& source, const Leg& leg) const {
  auto rel = backup::orvanta_path_inside(source, S(_hooks.targetDir()));
  if (!rel) return false;
  const auto slash = rel->find('/');
  if (slash == std::string::npos || slash == 0) return false;
  // A folder beside a file lying where a person's folder would be is theirs.
  const QString folder = Q(orvanta_nfc(orvanta_folder_owner(S(_hooks.targetDir()), rel->substr(0, slash))));
  QString base = _hooks.baseNameByStrippingTags(folder);
  // A name made up of tags alone would strip to nothing, so the full name is used.
  if (base.isEmpty()) base = folder;
  return _hooks.baseNamesSkippingDestination(leg.skipToken()).contains(base);
}

void OrvantaBackup::dropQueuedBackupsForLocalOnlyNames() {
  for (Leg* leg : _backupLegs) {
    long dropped = 0;
    // Runs from the end, so removing an entry does not shift those still to be checked.
    for (auto i = leg->queue.size() - 1; i >= 0; --i) {
      if (!isBackupSkippedForSource(leg->queue[i], *leg)) continue;
      leg->queue.removeAt(i);
      ++dropped;
    }
    if (dropped == 0) continue;
    // Dropped photos leave the batch total as well, but the total never goes below zero.
    if (leg->batchTotal >= dropped) leg->batchTotal -= dropped;
    saveBackupQueueForLeg(*leg);
  }
  refreshAfterQueueChange();
}

// Returns where a photo went in this run, or an empty string when no move is known or the moves
// lead back to the start. With A to B and B to C recorded, A gives C. The limit of eight steps
// ends the walk when a photo was renamed there and back.
QString OrvantaBackup::relocatedPathFor(const QString& source) const {
  QString at = source;
  // A photo moved twice in a run (renamed, then moved on) is followed to its
  // last place.
  for (int hop = 0; hop < 8; ++hop) {
    auto it = _relocations.find(at);
    if (it == _relocations.end()) break;
    at = it.value();
  }
  return at == source ? QString() : at;
}

// Called when a copy found its source gone. False means the photo was found under a new path and
// the queue already names it, so the caller must leave the queue alone. True means it is really
// gone, and taking the entry off is left to the caller.
bool OrvantaBackup::forgetGoneSource(Leg& leg, const QString& source) {
  const QString moved = relocatedPathFor(source);
  if (!moved.isEmpty() && tether::fileExists(S(moved))) {
    const auto at = leg.queue.indexOf(source);
    if (at >= 0) {
      // As in a relocation, the new path takes the old one's place, or the old entry goes if the
      // new path is already queued.
      if (leg.queue.contains(moved))
        leg.queue.removeAt(at);
      else
        leg.queue[at] = moved;
    }
    if (leg.drain.contains(source)) {
      const QString pinned = leg.drain.take(source);
      if (!leg.drain.contains(moved)) leg.drain.insert(moved, pinned);
      saveDrainForLeg(leg);
    }
    saveBackupQueueForLeg(leg);
    logLine(fmt::format("[Orvanta][BACKUP] {}: {} was moved to {} — the queue follows it", S(leg.label), S(source),
                        S(moved)));
    return false;
  }
  logLine(fmt::format("[Orvanta][BACKUP] {}: {} is gone from the disk — taken off the queue", S(leg.label), S(source)));
  return true;
}
