#include "app/shell/backup_wiring.h"

#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "base/qt/qt_text.h"
#include "platform/preferences/preferences.h"
#include "tether/filing/capture_filing.h"

OrvantaBackupHooks orvanta_backup_hooks(OrvantaAppDelegate& app) {
  OrvantaBackupHooks h;
  OrvantaAppDelegate* a = &app;
  h.targetDir = [a] { return a->shell()._targetDir; };
  h.targetBeforeBackupOnly = [a] { return a->filing().targetProblems().targetBeforeBackupOnly(); };
  h.baseNamesSkippingDestination = [a](const QString& key) {
    QStringList out;
    for (const auto& n : a->list()._listData.baseNamesSkippingDestination(ns_to_std(key))) out << std_to_ns(n);
    return out;
  };
  h.baseNameByStrippingTags = [a](const QString& name) {
    return std_to_ns(a->list()._listData.orvantaBaseNameByStrippingTags(ns_to_std(name)));
  };
  h.backupFormatPref = [a] { return a->filing().settings().backupFormatPref(); };
  h.setStatus = [a](const QString& text, const QString& kind) { a->shell().setStatus(text, kind); };
  h.updatePathLabels = [a] { a->shell().updatePathLabels(); };
  h.layoutUI = [a] {
    if (auto* w = a->shell().mainWindow()) w->layoutUI();
  };
  return h;
}

std::unique_ptr<OrvantaBackup> orvanta_make_backup(OrvantaAppDelegate& app) {
  return std::make_unique<OrvantaBackup>(orvanta_backup_hooks(app), OrvantaPreferences::standard());
}
