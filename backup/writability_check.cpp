// One check, off the main thread, of every folder the station writes to: the
// active legs' folders, the target and the favourites folder. A folder that
// does not answer within 15 s is given up on and named; while that call is
// still blocked, later checks leave its folder alone, and a result that comes
// back after a newer check started is not applied.
#include <atomic>

#include <fmt/format.h>

#include "backup/backup.h"
#include "base/qt/qt_text.h"
#include "platform/mainloop/main_queue.h"
#include "platform/preferences/preferences.h"
#include "tether/core/folder_state.h"

using namespace orvanta;

namespace {

constexpr double kWatchdogSeconds = 15.0;
constexpr double kStuckLegHold = 60.0;
constexpr std::uint64_t kTargetFullBelow = 262144000;  // 250 MiB
// Negative, so none of them can collide with a leg's index, which the marker also holds.
constexpr long kBetweenSteps = -1, kTargetStep = -2, kFavoritesStep = -3;

std::string S(const QString& s) { return ns_to_std(s); }

}  // namespace

// The state of one check, shared by the worker, the watchdog and the final apply. The folders and
// skip flags are filled in before the worker starts and stay unchanged after that. The worker
// alone writes the measured states, and the main thread reads them only once the worker has posted
// back. The marker is the one field both sides touch while the worker runs, hence the atomic.
struct OrvantaBackup::WritableCheck {
  long generation = 0;
  std::shared_ptr<std::atomic<long>> marker = std::make_shared<std::atomic<long>>(kBetweenSteps);
  // The worker uses only the copied folder and skip flag. The leg pointer is followed on the main
  // thread alone and does not own the leg, which must outlive the check.
  struct LegPart {
    Leg* leg = nullptr;
    bool skipped = false;
    QString dir;
    int state = 0;
    quint64 freeBytes = 0, totalBytes = 0;
  };
  std::vector<LegPart> legs;
  QString target, favorites;
  bool targetSkipped = false, favoritesSkipped = false;
  int targetState = 0, targetWritable = 0, favoritesState = 0;
  QString stuckOn;  // the folder the watchdog gave this check up on
};

void OrvantaBackup::verifyFolderWritability() {
  // A request made while a check is running is dropped, not queued.
  if (_writableCheckInFlight) return;
  _writableCheckInFlight = true;
  auto check = std::make_shared<WritableCheck>();
  check->generation = ++_writableCheckGen;

  std::weak_ptr<int> alive = _alive;
  after(kWatchdogSeconds, [this, alive, check] {
    if (alive.lock()) writableCheckTimedOut(check);
  });

  const double t = now();
  for (Leg* leg : _backupLegs) {
    WritableCheck::LegPart part;
    part.leg = leg;
    // Skipped legs keep their last results: those still on hold after a timeout, those not active,
    // and those whose folder still has a blocked call.
    part.skipped = (leg->stallUntil && *leg->stallUntil > t) || !leg->active() ||
                   (!leg->dir.isEmpty() && _stuckFolders.contains(leg->dir));
    part.dir = leg->dir;
    check->legs.push_back(part);
  }
  check->target = _hooks.targetDir();
  check->favorites = _hooks.favoritesDir();
  check->targetSkipped = !check->target.isEmpty() && _stuckFolders.contains(check->target);
  check->favoritesSkipped = !check->favorites.isEmpty() && _stuckFolders.contains(check->favorites);

  auto env = _options.env;
  auto post = mainPoster();
  runBlocking([this, alive, check, env, post] {
    auto& marker = *check->marker;
    for (std::size_t i = 0; i < check->legs.size(); ++i) {
      auto& part = check->legs[i];
      if (part.skipped || part.dir.isEmpty()) {
        // Otherwise the marker would still name the previous leg, and the watchdog could blame a
        // folder that had already answered.
        marker = kBetweenSteps;
        continue;
      }
      marker = static_cast<long>(i);
      part.state = tether::stateOfDirectory(S(part.dir), env);
      // Space is asked for only once the folder has proved usable; otherwise both sizes stay 0.
      if (part.state == tether::FolderStateOk && env.space)
        if (auto space = env.space(S(part.dir))) {
          part.freeBytes = space->freeBytes;
          part.totalBytes = space->totalBytes;
        }
    }
    marker = kTargetStep;
    if (!check->target.isEmpty() && !check->targetSkipped) {
      check->targetState = tether::stateOfDirectory(S(check->target), env);
      // A usable target with too little room counts as full: 262143999 free bytes is full,
      // 262144000 is not. Legs have no such limit here.
      if (check->targetState == tether::FolderStateOk && env.space)
        if (auto space = env.space(S(check->target)); space && space->freeBytes < kTargetFullBelow)
          check->targetState = tether::FolderStateDriveFull;
    }
    // 0 is no folder set, 1 writable, 2 set but not usable. For a skipped target the value means
    // nothing, and applyWritableCheck passes over it.
    check->targetWritable = check->target.isEmpty() ? 0 : check->targetState == tether::FolderStateOk ? 1 : 2;
    marker = kFavoritesStep;
    if (!check->favorites.isEmpty() && !check->favoritesSkipped)
      check->favoritesState = tether::stateOfDirectory(S(check->favorites), env);
    marker = kBetweenSteps;
    // The alive token is tested on the main thread, right before the object is used, because the
    // object may be gone by the time a blocked call returns.
    post([this, alive, check] {
      if (alive.lock()) applyWritableCheck(check);
    });
  });
}

// Also takes results that come after the watchdog fired. If check 5 times out and returns before
// another starts, the generation is still 5 and its results are applied in full. Once check 6 has
// begun, check 5 only releases its stuck folder.
void OrvantaBackup::applyWritableCheck(const std::shared_ptr<WritableCheck>& check) {
  // The folder it was stuck on answers again.
  if (!check->stuckOn.isEmpty() && --_stuckFolders[check->stuckOn] <= 0) _stuckFolders.remove(check->stuckOn);
  // A newer check owns the flag and the results now.
  if (check->generation != _writableCheckGen) return;

  const bool targetMeasured = !check->targetSkipped;
  bool changed = false;
  if (targetMeasured && (check->targetWritable != _hooks.targetWritableState() ||
                         check->targetState != _hooks.targetDirState()))
    changed = true;
  if (!check->favoritesSkipped && check->favoritesState != _favDirState) changed = true;

  for (const auto& part : check->legs) {
    if (part.skipped) continue;
    Leg& leg = *part.leg;
    const int m = part.state;
    const long writable = part.dir.isEmpty() ? 0 : m == tether::FolderStateOk ? 1 : 2;
    if (writable != leg.writableState || part.freeBytes != leg.freeBytes || part.totalBytes != leg.totalBytes ||
        m != leg.dirState)
      changed = true;
    // The old state is needed below to tell a folder that came back from one that was fine all
    // along.
    const long before = leg.dirState;
    leg.writableState = writable;
    leg.freeBytes = part.freeBytes;
    leg.totalBytes = part.totalBytes;
    leg.dirState = m;
    if (m == tether::FolderStateOk) {
      // Back after it was gone, or there at last for the launch's check.
      if (before != tether::FolderStateOk && before != tether::FolderStateNotSet)
        scanLegForMissingFiles(leg, MissingScan::FolderBack);
      else if (leg.missingScanDue && leg.missingScans == 0)
        runDueMissingScans();
      // A late answer from the stuck folder ends the hold early.
      leg.stallUntil.reset();
      if (!leg.shareInfoCaptured) {
        const QString mac = pref(leg.keyMAC()), host = pref(leg.keyHost());
        // A host known only by its service name is found again by address.
        if (mac.isEmpty() || host.contains(QLatin1String("._smb._tcp")) || host.contains(QLatin1String("._afp"))) {
          leg.shareInfoCaptured = true;
          captureBackupShareInfoForLeg(leg);
        }
      }
      leg.unavailHandled = false;
    } else if (m == tether::FolderStateNotSet) {
      leg.unavailHandled = false;
    } else {
      handleBackupUnavailable(m, leg);
    }
  }

  if (!check->favoritesSkipped) {
    _favDirState = check->favoritesState;
    _hooks.setFavoritesState(_favDirState);
  }
  _writableCheckInFlight = false;
  // Makes this check's own watchdog, which may still be pending, return without doing anything.
  // The flag above must be cleared before the call below, or a new check would be refused.
  ++_writableCheckGen;

  const QString current = _hooks.targetDir();
  // The target was changed while the check ran, so its result belongs to the old folder: it is not
  // reported, and a new check starts.
  if (check->target != current) {
    verifyFolderWritability();
  } else if (targetMeasured) {
    _hooks.setTargetStates(check->targetWritable, check->targetState);
    if (current.isEmpty())
      _hooks.clearTargetUnavailHandled();
    else if (check->targetState == tether::FolderStateOk)
      _hooks.clearTargetUnavailableAndResume();
    else
      _hooks.handleTargetUnavailable(check->targetState);
  }
  if (changed) {
    updateBackupCard();
    _hooks.refreshReadyStatusIfIdle();
  }
}

// Runs 15 s after each check starts, and does nothing if the result has been applied or a newer
// check owns the flag. It frees the flag but leaves the generation alone, so a late result can
// still count.
void OrvantaBackup::writableCheckTimedOut(const std::shared_ptr<WritableCheck>& check) {
  if (_writableCheckGen != check->generation || !_writableCheckInFlight) return;
  _writableCheckInFlight = false;
  const long step = check->marker->load();
  // Until its call returns, later checks leave this folder alone rather
  // than block on it too.
  auto remember = [&](const QString& folder) {
    // An empty stuckOn means that there is no folder to release later.
    if (folder.isEmpty()) return;
    check->stuckOn = folder;
    _stuckFolders[folder] += 1;
  };
  if (step >= 0 && step < static_cast<long>(check->legs.size()) && check->legs[step].leg->active()) {
    Leg& leg = *check->legs[step].leg;
    remember(check->legs[step].dir);
    // The hold and the stuck entry end separately. With a call blocked at 0 s, the watchdog fires
    // at 15 s and the hold runs to 75 s. If the call returns at 40 s after a newer check has
    // started, the entry goes but the leg is still skipped until 75 s.
    leg.stallUntil = now() + kStuckLegHold;
    markLegOffline(leg, QStringLiteral("Slow — retrying"),
                   QString::fromStdString(fmt::format("the folder did not answer a check within {:.0f} seconds",
                                                      kWatchdogSeconds)));
    // With this state recorded, the next good result counts as a return and starts a scan for
    // missing files.
    leg.dirState = tether::FolderStateDriveOffline;
    attemptBackupDriveRecoveryForLeg(leg, false);
    updateBackupCard();
    return;
  }
  if (step == kTargetStep) remember(check->target);
  if (step == kFavoritesStep) remember(check->favorites);
  orvanta_field_log(QString::fromStdString(fmt::format(
      "[Orvanta][BACKUP] folder check did not finish in {:.0f} s, stuck on the {} — backup drives left as they were",
      kWatchdogSeconds,
      step == kTargetStep ? "Target folder" : step == kFavoritesStep ? "Favorites folder" : "folder list")));
  updateBackupCard();
}
