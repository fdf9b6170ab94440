#include "backup/backup_hooks.h"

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
  orDefault(updatePathLabels, [] {});
  orDefault(layoutUI, [] {});
}
