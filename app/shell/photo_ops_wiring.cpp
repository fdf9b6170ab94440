/*
 * Fills a table of hooks, small lambdas that forward to the live app, and builds the photo
 * operations object from it. The window and its host are looked up at the moment of the call, so
 * the table can be made before they exist. Hooks that need the window do nothing without it, or
 * answer with an empty or false value, a null pointer or -1. The lambdas keep the app's address,
 * so the app has to outlive the table and the object built with it.
 */
#include "app/shell/photo_ops_wiring.h"

#include <QDir>
#include <QFileDialog>
#include <QMainWindow>
#include <QVariantList>

#include "kit/button.h"
#include "kit/folder_chooser.h"
#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/backup_wiring.h"
#include "app/shell/main_window_host.h"
#include "backup/backup.h"
#include "base/qt/qt_text.h"
#include "list/display/row_selection.h"
#include "platform/notifications/notification_center.h"
#include "tether/connection/tether.h"
#include "tether/core/photo_formats.h"
#include "tether/filing/capture_filing.h"
#include "tether/filing/filing_list_wiring.h"

OrvantaPhotoOpsHooks orvanta_photo_ops_hooks(OrvantaAppDelegate& app) {
  OrvantaAppDelegate* a = &app;
  auto window = [a] { return a->shell().mainWindow(); };
  OrvantaPhotoOpsHooks h;
  h.setStatus = [a](const QString& text, const QString& kind) { a->shell().setStatus(text, kind); };
  h.showAlert = [a](const QString& title, const QString& message) { a->shell().showSheetWithTitleSoon(title, message); };
  h.runSheet = [a](const QString& title, const QString& message, const QStringList& buttons, long destructive,
                   QWidget* accessory) { return a->shell().runSheetWithTitle(title, message, buttons, destructive, accessory); };
  h.layoutUI = [window] {
    if (auto* w = window()) w->layoutUI();
  };
  // Goes by way of the window host, which forwards to the shell's updateStorageLabel; while there
  // is no host, nothing happens.
  h.updateStorageLabel = [a] {
    if (auto& host = a->shell()._windowHost) host->updateStorageLabel();
  };
  h.updatePathLabels = [a] { a->shell().updatePathLabels(); };
  h.updateControls = [a] { a->shell().updateControls(); };
  // An installed chooser answers in place of the dialog, and both get the same question. The
  // window is only the dialog's parent, so the question can be asked without one.
  h.chooseImportRoot = [a](const QString& message, const QString& prompt) {
    auto& choose = a->shell()._folderChooser;
    const OrvantaFolderQuestion q{QStringLiteral("Import Folders"), message, prompt, QDir::homePath(), false};
    if (choose) return choose(q);
    return orvantaChooseFolder(q, a->shell().mainWindow() ? a->shell().mainWindow()->_window.data() : nullptr);
  };
  h.mainWindow = [window]() -> QWidget* { return window() ? window()->_window.data() : nullptr; };
  h.rangeBarParent = [window]() -> QWidget* { return window() ? window()->_rightPane : nullptr; };
  h.holdWindowButtons = [a, window](bool held) {
    auto* w = window();
    if (!w) return;
    for (QWidget* b : {static_cast<QWidget*>(w->_gearButton), static_cast<QWidget*>(w->_importFoldersButton),
                       static_cast<QWidget*>(w->_addSearchButton)})
      if (b) b->setEnabled(!held);
    // Released does not simply mean enabled here: the export button comes back only if the list
    // has rows, so held = false with an empty list leaves it off.
    if (w->_exportButton) w->_exportButton->setEnabled(!held && !a->list()._listData._rows.empty());
  };
  h.targetDir = [a] { return a->shell()._targetDir; };

  // The return type is spelled out because a plain lambda would hand back a copy; with long& the
  // caller writes the list's own selected row.
  h.selectedRow = [a]() -> long& { return a->list()._selectedRow; };
  h.saveGridToDisk = [a] { a->list().saveList(); };
  h.applySearchFilter = [window] {
    if (auto* w = window()) w->applySearchFilter();
  };
  // Does the same as applySearchFilter above, so a change to one has to be weighed for the other.
  h.reloadTable = [window] {
    if (auto* w = window()) w->applySearchFilter();
  };
  h.selectModelRowIfVisible = [window](long row, bool scroll) {
    if (auto* w = window()) w->selectModelRowIfVisible(row, scroll);
  };
  h.afterRowMutationSelect = [a](long row) {
    if (auto& host = a->shell()._windowHost) host->afterRowMutationSelect(row);
  };
  h.foldersForRowName = [a](const QString& name) {
    return orvantaFilingFoldersForRowName(a->shell()._targetDir, name, &a->list()._listData);
  };
  h.newestImageForModelRow = [window](long row) {
    auto* w = window();
    return w ? w->newestImageForModelRow(row).value_or(QString()) : QString();
  };
  h.previewSelectedRowFolder = [window] {
    if (auto* w = window()) w->previewSelectedRowFolder();
  };
  h.clearPreview = [a, window] {
    if (auto* w = window()) w->clearPreview();
    (void)a;
  };

  // These two hand out pointers into the window's own fields, so the caller can change the preview
  // list and its index in place. They are null without a window and must not be kept past its
  // life.
  h.previewImagePaths = [window]() -> QStringList* { return window() ? &window()->_previewImagePaths : nullptr; };
  h.previewIndex = [window]() -> long* { return window() ? &window()->_previewIndex : nullptr; };
  h.currentPreviewPath = [window] { return window() ? window()->_currentPreviewPath : QString(); };
  h.showPreviewPath = [a](const QString& path, bool refresh) { a->tether().showPreviewPath(path, refresh); };
  h.importJumpBy = [a](long step) { a->tether().importJumpBy(step); };

  h.markCaptureForRow = [a](long row, const QString& path) { a->filing().markCaptureForRow(row, path); };
  h.noteFolderWithImage = [a](const QString& path) { a->filing().noteFolderWithImage(path); };
  h.syncCapturedCountsFromDisk = [a] { a->filing().syncCapturedCountsFromDisk(); };
  h.rescanOutputFolders = [a] { a->tether().rescanOutputFolders(); };
  h.updateAutoWatch = [a] { a->connection().updateAutoWatch(); };
  // Without a host the answer is false, the same as for continuous numbering.
  h.perFolderNumbering = [a] {
    auto& host = a->shell()._windowHost;
    return host && host->perFolderNumbering();
  };
  h.counterText = [window] {
    auto* w = window();
    return w && w->_counterField ? w->_counterField->text() : QString();
  };
  h.setCounterText = [window](const QString& text) {
    if (auto* w = window(); w && w->_counterField) w->_counterField->setText(text);
  };
  h.renameAsync = [a](std::function<void()> job) { a->filing().renameAsync(std::move(job)); };
  // The set of queued tokens belongs to filing and is touched under its controller lock, here and
  // in the removal below. The mutex is recursive, so a thread that already holds it does not block
  // itself.
  h.addRenameQueuedToken = [a](const QString& token) {
    std::lock_guard<std::recursive_mutex> lock(a->filing().controllerLock());
    a->filing()._renameQueuedPaths.insert(token);
  };
  h.removeRenameQueuedToken = [a](const QString& token) {
    std::lock_guard<std::recursive_mutex> lock(a->filing().controllerLock());
    a->filing()._renameQueuedPaths.remove(token);
  };
  h.carryOutOperation = [](const orvanta::tether::OperationJournal& plan) {
    return orvanta::tether::carryOutOperationJournal(plan);
  };
  // The same folder that orvanta_finish_operations_left_behind searches at launch; a record kept
  // anywhere else would not be picked up there.
  h.operationJournalFolder = [a] { return a->backup().queueFolder(); };

  h.backupSavedFile = [a](const QString& path) { a->backup().backupSavedFile(path); };
  h.relocateBackupForPairs = [a](const OrvantaRelocationPairs& pairs, std::function<void()> mirrored) {
    orvanta_relocate_backups(*a, pairs, std::move(mirrored));
  };
  h.processBackupQueue = [a] { a->backup().processBackupQueue(); };
  h.anyBackupLegActive = [a] {
    for (const auto* leg : a->backup()._backupLegs)
      if (leg->active()) return true;
    return false;
  };
  h.syncViewActive = [window] { return window() && window()->_syncViewActive; };

  h.selectedDisplayRows = [window] { return window() ? window()->tableSelectedRows() : std::vector<long>(); };
  h.displayRowForModelRow = [window](long row) {
    return window() ? long(window()->display().displayRowForModelRow(row)) : -1L;
  };
  h.modelRowForDisplayRow = [window](long row) {
    return window() ? long(window()->display().modelRowForDisplayRow(row)) : -1L;
  };
  // The legs are ensured before the list is read. What is returned is a copy of the list, but its
  // entries are pointers, so a change made through them reaches the real legs.
  h.backupLegs = [a] {
    a->backup().ensureBackupLegs();
    return a->backup()._backupLegs;
  };
  h.isBackupSkippedForSource = [a](const QString& source, const OrvantaBackupLeg& leg) {
    return a->backup().isBackupSkippedForSource(source, leg);
  };
  h.matchesBackupFormat = [a](const QString& path) {
    // Only a null preference becomes nullopt; an empty but non-null one is passed on as a format.
    const QString format = a->filing().settings().backupFormatPref();
    return orvanta::tether::pathMatchesFormat(ns_to_std(path),
                                              format.isNull() ? std::nullopt : std::optional(ns_to_std(format)));
  };
  h.saveBackupQueueForLeg = [a](OrvantaBackupLeg& leg) { a->backup().saveBackupQueueForLeg(leg); };
  h.refreshBackupViews = [a] {
    a->backup().refreshBackupMenu();
    a->shell().updatePathLabels();  // the backup buttons first
    a->backup().updateBackupCard();
  };
  return h;
}

std::unique_ptr<OrvantaPhotoOps> orvanta_make_photo_ops(OrvantaAppDelegate& app) {
  return std::make_unique<OrvantaPhotoOps>(orvanta_photo_ops_hooks(app), app.list()._listData,
                                           OrvantaNotificationCenter::defaultCenter());
}

