/*
 * Gives the shoot sessions their access to the rest of the application as two sets of closures:
 * hooks that read and change shell, list, tethering, filing and backup state, and a kit that
 * builds styled widgets. Hooks look up their target when called, so they can be made before the
 * main window exists; those needing the window then do nothing or return an empty value. They hold
 * a plain pointer to the delegate, which must therefore outlive them. Requests from the online
 * side come the other way, through the event monitors' hooks into the sessions.
 */
#include "app/shell/shoot_sessions_wiring.h"
#include "stagecall/stage_call.h"

#include "app/shell/event_monitors.h"

#include <QAbstractItemView>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>

#include "kit/control_factory.h"
#include "kit/folder_chooser.h"
#include "kit/geometry.h"
#include "kit/layer.h"
#include "kit/table_view.h"
#include "kit/theme.h"
#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/event_data_list.h"
#include "app/shell/main_menu.h"
#include "app/shell/main_window_host.h"
#include "app/shell/target_choice.h"
#include "backup/backup.h"
#include "base/qt/qt_text.h"
#include "list/core/export.h"
#include "list/core/grid_row.h"
#include "photoops/ops/photo_ops.h"
#include "platform/folders/folders.h"
#include "platform/mainloop/main_queue.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "sessions/shoot/shoot_sessions.h"
#include "tether/connection/tether.h"
#include "tether/filing/capture_filing.h"

namespace {

// Turns the colour names used by the sessions into theme colours. A name not listed here, even a
// misspelled one, gives gray instead of an error.
OrvantaColor kitColor(const QString& name) {
  if (name == QLatin1String("brand")) return OrvantaTheme::brandColor();
  if (name == QLatin1String("green")) return OrvantaTheme::greenColor();
  if (name == QLatin1String("red")) return OrvantaTheme::redColor();
  if (name == QLatin1String("help")) return orvanta_theme_help();
  if (name == QLatin1String("ink")) return orvanta_theme_ink();
  return OrvantaTheme::grayColor();
}

// The kit hands out plain Qt types and takes colours by name, so the sessions can build their
// sheets without using the theme or the button and label classes directly.
OrvantaShootKit shootKit() {
  OrvantaShootKit k;
  k.makeLabel = [](const QString& text, QWidget* parent) -> QLabel* { return makeLabel(text, parent); };
  k.makeButton = [](const QString& title, QWidget* parent, std::function<void()> action) -> QAbstractButton* {
    // The button passes itself to its callback, while a session action takes no argument, so this
    // wrapper drops it. The test matters because calling an empty std::function throws; a button
    // made without an action simply ignores clicks.
    return makeButton(title, [action](OrvantaButton*) {
      if (action) action();
    }, parent);
  };
  k.styleButton = [](QAbstractButton* b, const QString& title, const QString& color, bool enabled, double points) {
    styleButton(b, title, kitColor(color), enabled, points);
  };
  k.setTextColor = [](QLabel* label, const QString& color) { orvanta_set_text_color(label, kitColor(color)); };
  k.setElideMode = [](QLabel* label, Qt::TextElideMode mode) {
    // Only an OrvantaLabel has an elide mode. For another QLabel the cast gives null and the
    // request is skipped.
    if (auto* l = qobject_cast<OrvantaLabel*>(label)) l->setElideMode(mode);
  };
  k.font = [](double points, QFont::Weight weight) { return orvanta_system_font(points, weight); };
  k.fillWithAppBackground = [](QWidget* w) { OrvantaLayer::of(w)->background = OrvantaTheme::appBackgroundColor(); };
  return k;
}

}  // namespace

OrvantaShootHooks orvanta_shoot_sessions_hooks(OrvantaAppDelegate& app) {
  OrvantaAppDelegate* a = &app;
  // Fetched anew on each use. A pointer copied here would stay null if the hooks were made before
  // buildUI, and would dangle once the window is gone.
  auto window = [a] { return a->shell().mainWindow(); };
  OrvantaShootHooks h;
  h.setStatus = [a](const QString& text, const QString& kind) { a->shell().setStatus(text, kind); };
  h.runSheet = [a](const QString& title, const QString& message, const QStringList& buttons, long destructive,
                   QWidget* accessory) { return a->shell().runSheetWithTitle(title, message, buttons, destructive, accessory); };
  h.savePersistentPaths = [a] { a->shell().savePersistentPaths(); };
  h.updatePathLabels = [a] { a->shell().updatePathLabels(); };
  h.updateControls = [a] { a->shell().updateControls(); };
  h.layoutUI = [window] {
    if (auto* w = window()) w->layoutUI();
  };
  h.removableRoots = [a] { return a->targetChoice()._removableRoots; };
  // Seconds since the epoch with a fraction for the milliseconds: 1500 ms becomes 1.5. Dividing by
  // 1000.0 rather than 1000 keeps that fraction.
  h.now = [] { return QDateTime::currentMSecsSinceEpoch() / 1000.0; };

  h.rebuildTableColumns = [window] {
    if (auto* w = window()) w->rebuildTableColumns();
  };
  h.reloadTable = [window] {
    // The table is reloaded by running the search filter again, not by a direct call on the table.
    if (auto* w = window()) w->applySearchFilter();
  };
  h.deselectAll = [window] {
    // The table is tested apart from the window, since a window may be there while its table is
    // not.
    if (auto* w = window(); w && w->_table) w->_table->clearSelection();
  };
  h.clearSearchField = [window] {
    if (auto* w = window(); w && w->_searchField) w->_searchField->clear();
  };
  h.selectSavedOrFirstCSVRow = [a] {
    // Taken by reference because the host is held in a unique_ptr, which can't be copied; an empty
    // one means there is no selection to restore.
    if (auto& host = a->shell()._windowHost) host->selectSavedOrFirstCSVRow();
  };
  // The filtered rows and the capture filter are kept both in the list and in the window's
  // display, so both copies are reset together; clearing one would leave the other showing the
  // earlier list's state. The list's own rows are left alone.
  h.clearListViewState = [a, window] {
    a->list()._selectedRow = -1;
    a->list()._filteredRows.clear();
    a->list()._captureFilter = 0;
    a->filing()._foldersWithImages.clear();
    if (auto* w = window()) {
      w->display()._filteredRows.clear();
      w->display()._captureFilter = 0;
    }
  };
  h.counterText = [window] {
    auto* w = window();
    return w && w->_counterField ? w->_counterField->text() : QString();
  };
  h.setCounterText = [window](const QString& text) {
    if (auto* w = window(); w && w->_counterField) w->_counterField->setText(text);
  };
  h.rowsHaveEventDataIDs = [a] {
    // Stops at the first row with a non-empty UID cell, so one such row is enough. An empty list
    // answers false.
    for (const auto& row : a->list()._listData._rows)
      if (!orvantaCell(row, OrvantaGridColumn::UID).empty()) return true;
    return false;
  };
  h.handAddedNames = [a] { return a->eventDataList().handAddedNamesAgainst(std::nullopt); };
  h.confirmReplacingHandAddedNames = [a](const QStringList& names) {
    return a->eventDataList().confirmReplacingHandAddedNames(names);
  };
  h.writeExportCSV = [a, window](const QString& path) {
    // Without a main window the album keeps its default values and the export is still written, so
    // a missing window doesn't block it.
    OrvantaExportAlbum album;
    if (auto* w = window()) {
      album.signedIn = w->_cloudSignedInSyncOn;
      album.albumId = ns_to_std(w->_cloudAlbumId);
      album.albumName = ns_to_std(w->_cloudAlbumName);
    }
    return writeExportCSVToPath(ns_to_std(path), a->list()._listData._rows, album);
  };

  h.setFavorites = [a](const QStringList& paths, const QVariantMap& copies) {
    // Replaces the favorites instead of adding to them. Building a set drops duplicate paths and
    // their order.
    a->tether()._favoritedPaths = QSet<QString>(paths.begin(), paths.end());
    a->tether()._favoriteCopies = copies;
  };
  h.clearPreview = [a, window] {
    // The last captured path belongs to tethering and is cleared even without a window. In the
    // window, the path list and its index go first, so the preview is cleared when no image is
    // current any more.
    a->tether()._lastCapturedPath.clear();
    if (auto* w = window()) {
      w->_previewImagePaths.clear();
      w->_previewIndex = -1;
      w->clearPreview();
    }
  };

  h.targetDir = [a] { return a->shell()._targetDir; };
  // Changes the folder in memory only: saving it and announcing the change are separate hooks,
  // savePersistentPaths and targetFolderDidChange. The problem states are reset with it because
  // they describe the previous folder and must not carry over to the new one.
  h.setTargetDir = [a](const QString& path) {
    a->shell()._targetDir = path;
    OrvantaTargetProblems& t = a->filing().targetProblems();
    t._targetWritableState = 0;
    t._targetDirState = 0;
    t._targetUnavailHandled = false;
  };
  h.targetFolderDidChange = [a] { a->targetChoice().targetFolderDidChange(); };
  h.selectFolder = [a] { a->targetChoice().selectFolder(); };
  h.clearTargetBeforeBackupOnly = [a] { a->filing().targetProblems().setTargetBeforeBackupOnly(QString()); };
  h.existingPhotoCountUnder = [a](const QString& folder) { return a->tether().existingPhotoCountUnder(folder, nullptr); };
  h.askUploadBaselineForNewTarget = [a](const QString& folder) { a->tether().askUploadBaselineForNewTarget(folder); };
  h.rememberEarlierTarget = [a](const QString& earlier, const QString& successor) {
    a->targetChoice().rememberEarlierTarget(earlier, successor);
  };

  h.watching = [a] { return a->connection()._watching; };
  // Only lowers the flag. Lines for the worker go through sendWorkerLine, which the caller has to
  // use separately.
  h.stopWatching = [a] { a->connection()._watching = false; };
  h.sendWorkerLine = [a](const QString& line) { a->connection().sendWorkerLine(line); };
  h.updateAutoWatch = [a] { a->connection().updateAutoWatch(); };
  h.photosBeingFiled = [a] { return a->filing().renameQueuedCount(); };
  h.importActive = [a] { return a->photoOps()._importActive; };
  h.splitActive = [a] { return a->photoOps()._splitActive; };
  h.firstRunThisLaunch = [window] {
    auto* w = window();
    return w && w->_firstRunThisLaunch;
  };
  h.clearFirstRunThisLaunch = [window] {
    if (auto* w = window()) w->_firstRunThisLaunch = false;
  };

  h.followStageCall = [a] { return a->stageCall().followStageCall(); };
  h.setFollowStageCall = [a](bool on) { a->stageCall().setFollowStageCall(on); };
  h.resetStageCallKeepingFollow = [a](bool keepFollow) { a->stageCall().resetStageCallKeepingFollow(keepFollow); };

  h.cloudAlbumName = [window] {
    auto* w = window();
    return w ? w->_cloudAlbumName : QString();
  };
  h.cloudAlbumId = [window] {
    auto* w = window();
    return w ? w->_cloudAlbumId : QString();
  };
  // The album's name and ID live in the main window and are set together so they can't name
  // different albums. Without a window nothing is stored, and both getters return empty text.
  h.setCloudAlbum = [window](const QString& name, const QString& id) {
    if (auto* w = window()) {
      w->_cloudAlbumName = name;
      w->_cloudAlbumId = id;
    }
  };

  h.refreshBackupViews = [a] {
    a->backup().refreshBackupMenu();
    a->backup().refreshBackupButton();
    a->backup().updateBackupCard();
  };
  h.chooseBackupFolderForLeg = [a](OrvantaBackupLeg& leg) { a->backup().chooseBackupFolderForLeg(leg); };
  h.captureBackupShareInfoForLeg = [a](OrvantaBackupLeg& leg) { a->backup().captureBackupShareInfoForLeg(leg); };

  h.chooseFolder = [](const QString& message, const QString& startDir) {
    return orvantaChooseFolder({QStringLiteral("Choose Target Folder"), message, QString(), startDir, true});
  };
  h.chooseListFile = [](const QString& message) {
    return orvantaChooseFile({QStringLiteral("Open a List"), message, QString(), std_to_ns(orvanta::folders::home())},
                             QStringLiteral("Lists (*.csv *.txt)"));
  };
  // The proposed name is joined to the desktop folder, so the dialog opens there with the name
  // filled in. Cancelling returns an empty text.
  h.chooseSavePath = [](const QString& proposedName) {
    return QFileDialog::getSaveFileName(nullptr, QString(),
                                        std_to_ns(orvanta::folders::desktop()) + QLatin1Char('/') + proposedName,
                                        QStringLiteral("CSV (*.csv)"));
  };
  return h;
}

// Unlike the hooks, the list data and the backup are looked up right here, so the delegate must be
// able to supply both by now. The caller owns the result.
std::unique_ptr<OrvantaShootSessions> orvanta_make_shoot_sessions(OrvantaAppDelegate& app) {
  return std::make_unique<OrvantaShootSessions>(orvanta_shoot_sessions_hooks(app), shootKit(), app.list()._listData,
                                                app.backup(), OrvantaPreferences::standard(),
                                                OrvantaNotificationCenter::defaultCenter());
}

void orvanta_observe_shoot_requests(OrvantaAppDelegate& app) {
  // The application's observers hand the online side's requests to the shoot sessions.
  OrvantaAppDelegate* a = &app;
  // A reference, so the assignments below reach the monitors' own hooks. They are filled before
  // the observers are registered, otherwise an early notification could find them empty.
  auto& h = app.shell().eventMonitors().hooks();
  h.startNewShoot = [a] { a->sessions().startNewShoot(); };
  h.requestAlbumSwitchTo = [a](const QString& id, const QString& name) { a->sessions().requestAlbumSwitchTo(id, name); };
  h.resumePreviousShoot = [a] { a->sessions().resumePreviousShoot(); };
  app.shell().eventMonitors().registerNotificationObservers();
}
