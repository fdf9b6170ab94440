/*
 * Gives each hook that is still empty a default, so callers can invoke it without a check, since
 * calling an empty std::function throws std::bad_function_call. Hooks assigned beforehand are
 * kept, and a repeated call changes nothing.
 */
#include "backup/backup_hooks.h"

#include <memory>

namespace {
template <class F, class D>
void orDefault(std::function<F>& f, D d) {
  if (!f) f = std::move(d);
}
}  // namespace

void OrvantaBackupHooks::fillDefaults() {
  orDefault(targetDir, [] { return QString(); });
  orDefault(targetBeforeBackupOnly, [] { return QString(); });
  orDefault(baseNamesSkippingDestination, [](const QString&) { return QStringList(); });
  orDefault(baseNameByStrippingTags, [](const QString& n) { return n; });
  orDefault(syncViewActive, [] { return false; });
  orDefault(refreshSyncTabData, [] {});
  orDefault(backupFormatPref, [] { return QStringLiteral("both"); });
  orDefault(folderMovesInFlight, [] { return 0L; });
  orDefault(setStatus, [](const QString&, const QString&) {});
  // Copies setStatus as it is now, so setStatus must be filled first. Assigning setStatus later
  // does not redirect this default.
  orDefault(launchNotice, [status = setStatus](const QString& text, const QString& kind) { status(text, kind); });
  orDefault(updatePathLabels, [] {});
  orDefault(layoutUI, [] {});
  orDefault(refreshReadyStatusIfIdle, [] {});
  orDefault(showAlert, [](const QString&, const QString&) {});
  orDefault(showSheet, [](const QString&, const QString&) {});
  // Answers at once without asking: three buttons give 1000 + 3 - 1 = 1002, index 2.
  orDefault(runSheet, [](const QString&, const QString&, const QStringList& b, long) {
    return 1000L + static_cast<long>(b.size()) - 1;  // the last button
  });
  orDefault(chooseFolder, [](const QString&, const QString&) { return QString(); });
  orDefault(revealInFileManager, [](const QString&) {});
  orDefault(showLegMenu, [](long, const std::vector<OrvantaMenuEntry>&) {});
  orDefault(askLogin, [](const orvanta::netfs::LoginQuestion&) { return std::optional<orvanta::netfs::Login>(); });
  orDefault(showBackupCard, [](long, const OrvantaBackupCardView&) {});
  orDefault(refreshPauseButtons, [] {});
  orDefault(showBackupMenu, [](const OrvantaBackupMenuView&) {});
  orDefault(showBackupSettings, [](long, const OrvantaBackupSettingsView&) {});
  // Writable state first, folder state second, both 0 until set. The three lambdas share
  // ownership, so the pair outlives this call, and copies of the hooks see the same values.
  // Replacing only the setter leaves the default getters at their last stored values.
  auto states = std::make_shared<std::pair<int, int>>(0, 0);
  orDefault(targetWritableState, [states] { return states->first; });
  orDefault(targetDirState, [states] { return states->second; });
  orDefault(setTargetStates, [states](int w, int s) { *states = {w, s}; });
  orDefault(clearTargetUnavailHandled, [] {});
  orDefault(handleTargetUnavailable, [](int) {});
  orDefault(clearTargetUnavailableAndResume, [] {});
  orDefault(favoritesDir, [] { return QString(); });
  orDefault(setFavoritesState, [](int) {});
}
