/*
 * Pauses capture when the target folder stops taking photos and ends the pause again.
 * handleTargetUnavailable sets _targetUnavailHandled, queues a sheet for the operator and starts a
 * repeated check of the folder. The pause ends here in one of two ways: the check finds the folder
 * usable and calls clearTargetUnavailableAndResume, or beginBackupOnlyOnLeg moves the target to a
 * backup drive. The queued sheet and the timed check test the flag again when they run, because
 * the pause may be over by then.
 */
#include "tether/filing/target_problems.h"

#include "base/qt/qt_text.h"
#include "platform/preferences/preferences.h"
#include "tether/core/paths.h"

using namespace orvanta::tether;

namespace {
// A null and an empty QString both become nullopt, so the shared folder functions see one form of
// no path.
std::optional<std::string> opt(const QString& s) {
  if (s.isEmpty()) return std::nullopt;
  return ns_to_std(s);
}
}  // namespace

OrvantaTargetProblems::OrvantaTargetProblems(OrvantaFilingHooks& hooks, OrvantaPreferences& prefs,
                                             FolderStateEnv env, OrvantaFilingQueues::Post mainAsync,
                                             std::function<void(double, std::function<void()>)> mainAfter)
    : _hooks(hooks),
      _prefs(prefs),
      _env(std::move(env)),
      _mainAsync(std::move(mainAsync)),
      _mainAfter(std::move(mainAfter)) {}

bool OrvantaTargetProblems::volumeIsMountedForPath(const QString& path) const {
  return orvanta::tether::volumeIsMountedForPath(ns_to_std(path), _env);
}

int OrvantaTargetProblems::stateOfDirectory(const QString& path) const {
  return orvanta::tether::stateOfDirectory(opt(path), _env);
}

QString OrvantaTargetProblems::phraseForDirState(long state, const QString& noun) {
  return std_to_ns(orvanta::tether::phraseForDirState(state, ns_to_std(noun)));
}

quint64 OrvantaTargetProblems::targetFreeBytes() const {
  return orvanta::tether::targetFreeBytes(opt(_hooks.targetDir()), _env);
}

quint64 OrvantaTargetProblems::freeLaptopBytes() const {
  return orvanta::tether::freeLaptopBytes(opt(_hooks.targetDir()), _env);
}

QString OrvantaTargetProblems::targetBeforeBackupOnly() const {
  std::lock_guard<std::mutex> lock(_beforeMu);
  return _targetBeforeBackupOnly;
}

void OrvantaTargetProblems::setTargetBeforeBackupOnly(const QString& path) {
  std::lock_guard<std::mutex> lock(_beforeMu);
  _targetBeforeBackupOnly = path;
}

// The lock is released before the folder is looked at, so slow disk access does not hold up
// setTargetBeforeBackupOnly.
bool OrvantaTargetProblems::previousTargetHoldsFile(const QString& fileName, const QString& folderName) const {
  return orvanta::tether::previousTargetHoldsFile(opt(targetBeforeBackupOnly()), ns_to_std(fileName),
                                                  ns_to_std(folderName), _env);
}

// Watching is stopped before the flag is tested: a repeated report still idles the worker if
// watching has started again, but brings no second sheet.
void OrvantaTargetProblems::handleTargetUnavailable(int state) {
  if (_hooks.watching()) {
    _hooks.stopWatching();
    _hooks.sendWorkerLine(QStringLiteral("PUMP_IDLE"));
  }
  if (_targetUnavailHandled) {
    _hooks.updateControls();
    return;
  }
  _targetUnavailHandled = true;
  _targetDirState = state;
  orvanta_field_log(QStringLiteral("[Orvanta] Target Folder can't be written to (state %1) — capture paused").arg(state));
  _hooks.setStatus(QStringLiteral("%1 — capture paused.").arg(phraseForDirState(state, QStringLiteral("Target Folder"))),
                   QStringLiteral("error"));
  _hooks.updateControls();
  // Queued because the sheet waits for an answer and would otherwise hold up whoever reported the
  // problem.
  _mainAsync([this, state] { presentTargetProblem(state); });
  scheduleResumeCheck();
}

bool OrvantaTargetProblems::targetTakesPhotosAgain() const {
  const QString target = _hooks.targetDir();
  if (target.isEmpty() || stateOfDirectory(target) != FolderStateOk) return false;
  // Unreadable free space comes back with all bits set and passes this test, so the folder state
  // has to be checked first.
  return targetFreeBytes() >= kContinueMinFreeBytes;
}

// The drive came back, the folder was made again, space was freed: capture
// goes on by itself, as the sheet promises.
void OrvantaTargetProblems::scheduleResumeCheck() {
  if (!_mainAfter) return;
  // The timer cannot be called back. The token expires with this object, and it must be tested
  // before any member is touched.
  std::weak_ptr<int> alive = _alive;
  _mainAfter(kResumeCheckSeconds, [this, alive] {
    if (alive.expired() || !_targetUnavailHandled) return;
    if (!targetTakesPhotosAgain()) {
      // The timer fires once, so a failed look starts the next: with checks at 15 and 30 seconds,
      // a drive back after 20 is noticed at 30.
      scheduleResumeCheck();
      return;
    }
    // What was just measured replaces the problem's state: watching starts
    // only from a usable state, and a drive that was full stays "full" to
    // everyone who reads the state until something measures it again.
    _targetDirState = FolderStateOk;
    _targetWritableState = 1;
    clearTargetUnavailableAndResume();
  });
}

std::optional<std::size_t> OrvantaTargetProblems::backupLegToContinueOn() const {
  return orvanta::tether::backupLegToContinueOn(_hooks.backupLegs(), opt(_hooks.targetDir()));
}

QString OrvantaTargetProblems::targetProblemMessageForState(int state, std::optional<std::size_t> leg) const {
  auto legs = _hooks.backupLegs();
  bool anyOnAndConfigured = false;
  for (const auto& l : legs) anyOnAndConfigured = anyOnAndConfigured || (l.on && l.configured);
  // The legs are fetched anew here, so an index past their end counts as no leg.
  const ContinueLeg* chosen = leg && *leg < legs.size() ? &legs[*leg] : nullptr;
  return std_to_ns(
      orvanta::tether::targetProblemMessageForState(state, opt(_hooks.targetDir()), chosen, anyOnAndConfigured));
}

void OrvantaTargetProblems::presentTargetProblem(int state) {
  if (!_targetUnavailHandled) return;
  auto leg = backupLegToContinueOn();
  const QString dismiss = state == 2 ? QStringLiteral("Wait for the Drive") : QStringLiteral("Not Now");
  const QString choose = QStringLiteral("Choose Another Target Folder…");
  QStringList buttons;
  if (leg) buttons << QStringLiteral("Continue on Backup Drive Only");
  buttons << choose << dismiss;
  int code = _hooks.runSheetWithTitle(QStringLiteral("The Target Folder can't be written to"),
                                      targetProblemMessageForState(state, leg), buttons, -1);
  // Codes follow the button order. With a leg, 1000 continues and 1001 chooses a folder; without
  // one, choosing moves up to 1000. Dismissing changes nothing, and the timed check goes on.
  if (leg) {
    if (code == 1000)
      continueOnBackupOnly(*leg);
    else if (code == 1001)
      _hooks.selectFolder();
  } else if (code == 1000) {
    _hooks.selectFolder();
  }
}

bool OrvantaTargetProblems::beginBackupOnlyOnLeg(std::size_t index) {
  auto legs = _hooks.backupLegs();
  // Tested before anything is stored, so false leaves the target and the pause as they were.
  if (index >= legs.size() || !legs[index].configured || legs[index].dir.empty()) return false;
  const QString dir = std_to_ns(legs[index].dir);
  _prefs.setString(kOrvantaUploadBaselinePendingRoot, dir);
  const QString target = _hooks.targetDir();
  if (!target.isEmpty()) {
    setTargetBeforeBackupOnly(target);
    _prefs.setString(kOrvantaTargetBeforeBackupOnly, target);
  }
  _hooks.setTargetDir(dir);
  // Back to the initial values, so nothing measured on the old folder is carried to the new one.
  // Clearing the flag also makes the pending check stop without running onResume.
  _targetWritableState = 0;
  _targetDirState = 0;
  _targetUnavailHandled = false;
  return true;
}

void OrvantaTargetProblems::continueOnBackupOnly(std::size_t leg) {
  const QString before = _hooks.targetDir();
  if (!beginBackupOnlyOnLeg(leg)) return;
  const QString now = _hooks.targetDir();
  orvanta_field_log(QStringLiteral("[Orvanta] continuing on the backup drive only: \"%1\" → \"%2\"").arg(before, now));
  _hooks.targetFolderDidChange();
  _hooks.setStatus(QStringLiteral("Saving to the backup drive only — \"%1\". Choose a Target Folder to change this.")
                       .arg(std_to_ns(lastPathComponent(ns_to_std(now)))),
                   QStringLiteral("warn"));
  // What the camera held while capture was paused comes in on the new target.
  _hooks.collectHeldPhotos();
}

void OrvantaTargetProblems::clearTargetUnavailableAndResume() {
  if (!_targetUnavailHandled) return;
  // Cleared before the calls below, because the connection reads this flag through
  // capturePausedForTarget and would still see a pause.
  _targetUnavailHandled = false;
  orvanta_field_log(QStringLiteral("[Orvanta] Target Folder takes photos again — capture resumes"));
  _hooks.setStatus(QStringLiteral("The Target Folder is back — capture resumed."), QStringLiteral("good"));
  // What the pause left behind comes in: photos the folder refused, and the
  // frames the camera kept meanwhile.
  if (onResume) onResume();
  // The second status replaces the first when the camera did keep frames.
  if (_hooks.collectHeldPhotos())
    _hooks.setStatus(QStringLiteral("Bringing in the photos the camera held — the Target Folder is back."),
                     QStringLiteral("busy"));
  _hooks.updateAutoWatch();
}
