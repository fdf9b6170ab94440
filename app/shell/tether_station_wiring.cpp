/*
 * Fills the callbacks that let the tethering station work without knowing the shell, the main
 * window, the list, the backup or the photo operations, and builds the station from them. The
 * callbacks look up their targets when they run, and those that need the main window cope with its
 * absence. Some hand out pointers or references to live state, so the station reads and writes the
 * application's own values. Others create small input widgets and come with a partner that reads
 * the widget and one that deletes it.
 */
#include "app/shell/tether_station_wiring.h"

#include <QFileInfo>
#include <memory>
#include <vector>

#include <QLineEdit>

#include "kit/button.h"
#include "kit/key_capture_field.h"
#include "app/mainwindow/main_window.h"
#include "tether/filing/capture_filing.h"
#include "app/shell/app_delegate.h"
#include "app/shell/backup_wiring.h"
#include "backup/backup.h"
#include "app/shell/settings_window.h"
#include "photoops/ops/photo_ops.h"
#include "app/shell/main_window_host.h"
#include "platform/preferences/preferences.h"
#include "platform/simcam/control.h"
#include "platform/usb/usb_watch.h"
#include "tether/connection/tether.h"

namespace {

// The simulated camera stands in for the vendor library: its plug is a file.
bool sdkIsSimulatedCamera(const QString& sdkPath) {
  // Only the start of the file name counts: "/opt/x/libedsim.so" matches, while a folder called
  // "libedsim" with another file in it does not.
  return QFileInfo(sdkPath).fileName().startsWith(QLatin1String("libedsim"));
}

}  // namespace

OrvantaStationHooks orvanta_tether_station_hooks(OrvantaAppDelegate& app) {
  OrvantaStationHooks h;
  OrvantaAppDelegate* a = &app;
  h.setStatus = [a](const QString& text, const QString& kind) { a->shell().setStatus(text, kind); };
  h.refreshCameraStatus = [a] { a->shell().refreshCameraStatus(); };
  h.updateControls = [a] { a->shell().updateControls(); };
  h.showAlert = [a](const QString& title, const QString& message) { a->shell().showSheetWithTitleSoon(title, message); };
  h.runSheetWithTitle = [a](const QString& title, const QString& message, const QStringList& buttons, long destructive,
                            QWidget* accessory) {
    return a->shell().runSheetWithTitle(title, message, buttons, destructive, accessory);
  };
  // Builds a new watch on each call. The SDK path is read then, so the choice of sources follows
  // the path in force when the watch is made.
  h.makeUsbWatch = [a] {
    std::vector<std::unique_ptr<orvanta::usb::UsbCameraSource>> sources;
    // The system's USB source is present in both cases; the simulated camera adds a second source
    // instead of replacing it.
    sources.push_back(std::make_unique<orvanta::usb::UdevUsbCameraSource>());
    if (sdkIsSimulatedCamera(a->connection().sdkPath()))
      sources.push_back(std::make_unique<orvanta::usb::SimulatedCameraUsbSource>(orvanta::simcam::controlDir()));
    return std::make_unique<orvanta::usb::UsbCameraWatch>(std::move(sources));
  };
  // The preview pane's state and views are the main window's.
  auto window = [a] { return a->shell().mainWindow(); };
  // This hook and the next two return addresses of fields in the main window, so a write through
  // them changes the window's state directly. They are null without a window and must not be kept
  // beyond its life.
  h.previewImagePaths = [window]() -> QStringList* { return window() ? &window()->_previewImagePaths : nullptr; };
  h.previewIndex = [window]() -> long* { return window() ? &window()->_previewIndex : nullptr; };
  h.currentPreviewPath = [window]() -> QString* { return window() ? &window()->_currentPreviewPath : nullptr; };
  h.applyPreviewToPane = [window](const QImage& image, const QString& path, const QString& counter, bool raw,
                                  const QString& format) {
    if (auto* w = window()) w->applyPreviewToPane(image, path, counter, raw, format);
  };
  // False without a window, so the caller can tell that no flash was shown.
  h.showJumpFlash = [window](const QString& text) { return window() && window()->showJumpFlash(text); };
  h.fadeJumpFlash = [window](std::function<bool()> stillCurrent) {
    // The function is moved into the window's method. Without a window it is dropped and never
    // called.
    if (auto* w = window()) w->fadeJumpFlash(std::move(stillCurrent));
  };
  // Test shots.
  h.clearRowSelection = [a, window] {
    // The list's selection is cleared first and does not depend on a window; the table is then
    // told to follow, without scrolling.
    a->list()._selectedRow = -1;
    if (auto* w = window()) w->selectModelRowIfVisible(-1, false);
  };
  h.selectedRowFileName = [a]() -> std::optional<QString> {
    const auto& rows = a->list()._listData._rows;
    const long r = a->list()._selectedRow;
    // The size is cast to a signed type because the row can be -1, which would turn into a huge
    // number in an unsigned comparison. With 3 rows, 0 to 2 pass; -1, 3 and a row without cells
    // give no name.
    if (r < 0 || r >= static_cast<long>(rows.size()) || rows[r].empty()) return std::nullopt;
    return QString::fromStdString(rows[r][0]);
  };
  h.syncNoteFieldToSelection = [window] {
    if (auto* w = window()) w->syncNoteFieldToSelection();
  };
  h.updatePathLabels = [a] { a->shell().updatePathLabels(); };
  h.verifyFolderWritability = [a] { a->backup().verifyFolderWritability(); };
  // Queued copies follow a renamed folder, and copies made move along.
  h.relocateBackupForPairs = [a](const std::vector<std::pair<QString, QString>>& pairs,
                                  std::function<void()> mirrored) { orvanta_relocate_backups(*a, pairs, std::move(mirrored)); };
  // The station's operation journal is placed in the folder of the backup queue.
  h.operationJournalFolder = [a] { return a->backup().queueFolder(); };
  h.updateStorageLabel = [a] { a->shell().updateStorageLabel(); };
  h.refreshSettingsPaths = [a] { a->shell().settings().refreshSettingsPaths(); };
  h.refreshCounterDisplayForSelection = [a] {
    if (auto& host = a->shell()._windowHost) host->refreshCounterDisplayForSelection();
  };
  h.refreshPauseButtons = [a, window] {
    // What gets refreshed is the test shot button, from the tether's mode at the time of the call.
    if (auto* w = window()) w->refreshTestShotButton(a->tether()._testShotMode);
  };
  h.layoutTestShotBanner = [window](bool on) {
    if (auto* w = window()) w->layoutTestShotBanner(on);
  };
  // Favourites.
  h.chooseFolder = [a](const QString& title, const QString& prompt, const QString& message, const QString& startDir,
                       bool canCreate) {
    auto& choose = a->shell()._folderChooser;
    // The chooser takes the message before the prompt, while this hook receives the prompt first.
    // Both are strings, so the compiler would not notice if they were swapped. Without a chooser
    // the answer is a null string, as for a cancelled choice.
    return choose ? choose({title, message, prompt, startDir, canCreate}) : QString();
  };
  h.revealInFileManager = [a](const QString& path) {
    if (a->shell()._fileRevealer) a->shell()._fileRevealer(path);
  };
  h.favoriteFormat = [a] { return a->filing().settings().favoriteFormatPref(); };
  h.setFavoriteButtonTooltip = [window](const QString& tip) {
    if (auto* w = window(); w && w->_favoriteButton) w->_favoriteButton->setToolTip(tip);
  };
  h.makeKeyCaptureField = [](const QString& key) -> QWidget* {
    // Created without a parent, so the field belongs to the caller until it goes back through
    // disposeKeyCaptureField.
    auto* f = new OrvantaKeyCaptureField();
    f->resize(412, 64);
    // The fixed size keeps a layout from stretching or shrinking the field once it is placed in a
    // sheet.
    f->setFixedSize(412, 64);
    f->setCapturedKey(key);
    return f;
  };
  h.capturedKeyOf = [](QWidget* w) {
    // The cast gives null for a null pointer or another kind of widget, and the answer is then a
    // null string.
    auto* f = qobject_cast<OrvantaKeyCaptureField*>(w);
    return f ? f->capturedKey() : QString();
  };
  h.disposeKeyCaptureField = [](QWidget* w) { delete w; };

  // Rescans and renames.
  h.rows = [a] { return &a->list()._listData._rows; };
  // A reference to the list's own selection, so a rescan that shifts rows can correct it in place.
  h.selectedRow = [a]() -> long& { return a->list()._selectedRow; };
  h.repairChipLeakedNames = [a] { return a->list()._listData.repairChipLeakedNames(); };
  h.baseNameByStrippingTags = [a](const QString& n) {
    // The list works on UTF-8 std::string and the station on QString, so the name is converted on
    // the way in and back on the way out.
    return QString::fromStdString(a->list()._listData.orvantaBaseNameByStrippingTags(n.toStdString()));
  };
  // Passed on unchanged, unlike the connection's hook of the same name, which turns an empty
  // folder into a null string.
  h.targetDir = [a] { return a->shell()._targetDir; };
  h.saveGridToDisk = [a] { a->list().saveList(); };
  h.applySearchFilter = [window] {
    if (auto* w = window()) w->applySearchFilter();
  };
  h.savePersistentPaths = [a] { a->shell().savePersistentPaths(); };
  // Without a window the sync view counts as closed.
  h.syncViewActive = [window] { return window() && window()->_syncViewActive; };
  // The range bar of an open import or split.
  h.rangeBarActive = [a] { return a->photoOps().rangeBarActive(); };
  // The photo operations own the range bar; the station only asks for its state and passes on the
  // marks for first and last.
  h.rangeBarBusy = [a] { return a->photoOps().rangeBarBusy(); };
  h.importMarkFirst = [a] { a->photoOps().importMarkFirst(); };
  h.importMarkLast = [a] { a->photoOps().importMarkLast(); };
  h.updateRangeBarControls = [a] { a->photoOps().updateRangeBarControls(); };
  h.makeTextField = [](const QString& text) -> QWidget* {
    // Follows the same pattern as the key field: no parent, a fixed size, textOfField to read it
    // and disposeField to delete it.
    auto* f = new QLineEdit(text);
    f->setFixedSize(412, 24);
    return f;
  };
  h.textOfField = [](QWidget* w) {
    auto* f = qobject_cast<QLineEdit*>(w);
    return f ? f->text() : QString();
  };
  h.disposeField = [](QWidget* w) { delete w; };
  return h;
}

std::unique_ptr<OrvantaTetherStation> orvanta_make_tether_station(OrvantaAppDelegate& app) {
  return std::make_unique<OrvantaTetherStation>(orvanta_tether_station_hooks(app), OrvantaPreferences::standard());
}
