#pragma once
// What the main window needs of the rest of the application controller. The
// controller's shell facet implements it over the other facets; tests give a
// fake. Operations of subsystems that are not built yet have least forms
// here that do nothing, so the window works without them.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/mainwindow/main_window_layout.h"
#include "kit/themed_menu.h"
#include "list/core/suffix_tags.h"
#include "list/core/text_util.h"
#include "list/display/row_selection.h"
#include "tether/core/folder_state.h"

class QWidget;

// The first and second backup legs' folders while each is active (else empty).
struct OrvantaSyncBackupDirs {
  QString first, second;
};

class OrvantaMainWindowHost {
 public:
  virtual ~OrvantaMainWindowHost() = default;

  // The list: rows, the highlighted person, tags, the grid store.
  virtual std::vector<OrvantaDisplayRow>& rows() = 0;
  virtual long& selectedRow() = 0;
  virtual std::vector<std::string> tagSuffixes() const = 0;
  virtual std::vector<std::string> tagLabels() const = 0;
  virtual std::vector<bool> tagStates() const = 0;
  // Sets every tag's on state and stores the tags.
  virtual void setTagStates(const std::vector<bool>& on) = 0;
  // The tags whole, and a new list of them (reordered or edited), stored.
  virtual std::vector<OrvantaSuffixTag> tags() const {
    std::vector<OrvantaSuffixTag> out;
    const auto labels = tagLabels(), suffixes = tagSuffixes();
    const auto states = tagStates();
    for (std::size_t i = 0; i < suffixes.size(); ++i)
      out.push_back({i < labels.size() ? labels[i] : std::string(), suffixes[i], i < states.size() && states[i]});
    return out;
  }
  virtual void setTags(const std::vector<OrvantaSuffixTag>& tags) {
    std::vector<bool> on;
    for (const auto& t : tags) on.push_back(t.on);
    setTagStates(on);
  }
  virtual std::string orvantaBaseName(std::string_view name, std::set<std::string>* collected) const = 0;
  virtual std::string suffixedFolderNameFor(const std::string& cleanedName) const = 0;
  virtual std::string plainNameFromEditedValue(const std::string& edited) const = 0;
  virtual void saveGridToDisk() = 0;
  // Lower-cased names carried by more than one row.
  virtual std::set<std::string> duplicateNameSet() {
    std::set<std::string> seen, dup;
    for (const auto& r : rows())
      if (!r.empty()) {
        std::string n = orvanta_lowercase(orvanta_cell_text(r[0]));
        if (!seen.insert(n).second) dup.insert(n);
      }
    return dup;
  }
  // What a list file gave, read by Import CSV… or by a drop.
  struct ListRead {
    bool read = false;    // false: no reading result, everything left as it was
    long names = 0;       // the names it gave: 0 when it held none, and nothing changed
    long unreadable = 0;  // bytes of the file read as U+FFFD
  };
  // Appends the names of a list file.
  virtual ListRead appendFirstColumnFromCSV(const QString& path) { return (void)path, ListRead{}; }

  // The shell.
  virtual QString displayVersion() const { return {}; }
  virtual QString targetDir() const = 0;
  virtual void setStatus(const QString& text, const QString& kind) = 0;
  virtual void savePersistentPaths() {}
  virtual void restoreSavedPaths() {}
  virtual void updatePathLabels() {}
  virtual void updateControls() {}
  // The control refresh's row owned by the backup: its legs' buttons.
  virtual void refreshBackupButton() {}
  virtual void refreshReadyStatusIfIdle() {}
  virtual void openSettingsWindowAt(int section) { (void)section; }
  // The application's sheet: 1000 plus the clicked button's index.
  virtual long runSheetWithTitle(const QString& title, const QString& message, const QStringList& buttons,
                                 long destructiveIndex, QWidget* accessory) {
    (void)title, (void)message, (void)buttons, (void)destructiveIndex, (void)accessory;
    return 0;
  }
  // The gear button: shows the Settings window, or hides it when it is key.
  virtual void toggleSettingsPopover() {}
  // The album line: a mouse click opens the themed album menu below its
  // clickable area, any other activation the platform menu.
  virtual void brandAlbumClicked(QWidget* clickableArea, bool byMouse) { (void)clickableArea, (void)byMouse; }
  // The refresh button beside the album line.
  virtual void refreshFromOrvantaMedia() {}
  // Lays the Tether and Backup settings out again (nothing until Settings is built).
  virtual void layoutSettingsContent() {}
  virtual bool onboardingShown() const { return true; }

  // Veriz Arad: its view of a row, its card (a click, the switch), its
  // activity as the online status reports it, its Settings section.
  virtual bool stageScratchedForModelRow(long row) const { return (void)row, false; }
  virtual int stageMarksForModelRow(long row) const { return (void)row, 0; }
  virtual std::vector<std::string> stageCueTagsForModelRow(long row) const { return (void)row, std::vector<std::string>{}; }
  virtual void refreshStageChip() {}
  virtual void stageChipClicked() {}
  virtual void stageCardSwitchToggled() {}
  virtual void setStageCallActive(bool active) { (void)active; }
  virtual void refreshStageSettingsPane() {}
  // The Sync view's online counts of a person's folder: stuck and missing uploads.
  virtual std::pair<long, long> onlineSyncStuckAndMissing(const std::string& folderName) const {
    return (void)folderName, std::pair<long, long>{0, 0};
  }

  // Neighbours whose own parts come later.
  virtual bool testShotMode() const { return false; }
  // Numbering runs per name folder instead of continuously.
  virtual bool perFolderNumbering() const { return false; }
  virtual void setTestShotMode(bool on, const QString& reason) { (void)on, (void)reason; }
  virtual bool stageHolding() const { return false; }
  virtual void endStageHolding() {}
  virtual bool rangeBarActive() const { return false; }
  virtual bool importActive() const { return false; }
  // Photo operations: the pane's import button, the range bar's places in the
  // preview pane (width W), its tiles, and the import's controls after the
  // list's selection changed.
  virtual void importFolders() {}
  virtual bool rangeTilesExist() const { return false; }
  virtual void layoutRangeBar(const OrvantaPreviewPaneLayout& pane, double width) { (void)pane, (void)width; }
  virtual void updateImportControls() {}
  virtual void refreshCounterDisplayForSelection() {}
  virtual QString lastCapturedPath() const { return {}; }
  // The preview: shows a photo (false: the host leaves it to the window's
  // own least form) and steps through its folder.
  virtual bool showPreviewPath(const QString& path, bool refreshList) {
    (void)path, (void)refreshList;
    return false;
  }
  virtual void previewPreviousImage() {}
  virtual void previewNextImage() {}
  virtual void previewJumpBack() {}
  virtual void previewJumpForward() {}
  // The star under the photo: a click stars or unstars, a right-click opens the folder.
  virtual void saveFavoriteImage() {}
  virtual void openFavoritesFolder() {}
  // Asks before renaming a person's folders and photos; `row` is resolved
  // again when the question is put, so a reordered list renames the right one.
  virtual void confirmInlineRenameOfRow(const OrvantaRowRef& row, const QString& newName) {
    (void)row, (void)newName;
  }
  virtual void loadCSV() {}

  // The list's actions: panels, alerts and neighbours (tests give their own).
  // The open panel for one csv or txt file; empty when cancelled.
  virtual QString chooseListFile() { return {}; }
  // The export save panel; empty when cancelled.
  virtual QString chooseExportPath() { return {}; }
  virtual void showAlert(const QString& title, const QString& message) { (void)title, (void)message; }
  virtual void showNotice(const QString& title, const QString& message) { (void)title, (void)message; }
  virtual void beep() {}
  // Opens a folder in the file browser, or shows a file in its folder.
  virtual void openInFileBrowser(const QString& path, bool selectFile) { (void)path, (void)selectFile; }
  // Import CSV…: the list becomes the file's rows, the file is remembered as
  // the last imported list and the list saved, only when it held names.
  virtual ListRead replaceListFromFile(const QString& path) { return (void)path, ListRead{}; }
  // The backup legs in leg order, as the row menu's Send To lists them.
  struct SendToLeg {
    std::string key;  // "b1", "b2"
    QString label, shortName;
    bool hasFolder = false;
  };
  virtual std::vector<SendToLeg> sendToLegs() const { return {}; }
  virtual void publishLocalOnlyNames() {}
  virtual void dropQueuedBackupsForLocalOnlyNames() {}
  virtual void updateAutoWatch() {}
  // Photo operations on a person's row.
  virtual void promptMoveFromRow(long modelRow) { (void)modelRow; }
  // A name dropped onto another person: offers to move the row's photos into
  // the named person's folder.
  virtual void promptMoveFromRowToName(long modelRow, const QString& fixedTargetName) {
    (void)modelRow, (void)fixedTargetName;
  }
  virtual void beginSplitForModelRow(long modelRow) { (void)modelRow; }
  virtual void beginMovePhotosForModelRow(long modelRow) { (void)modelRow; }
  virtual void beginResendForModelRow(long modelRow) { (void)modelRow; }

  // The top bar's cards.
  virtual void chooseTargetFolder() {}
  virtual void forceCameraReconnectFromOperator() {}
  virtual void resetImageNumber() {}
  // "Shoot | Jones", "Computer | Jones".
  virtual QString placeForFolder(const QString& path) const { return path; }
  // The folder whose volume the storage card shows when there is no target.
  virtual QString desktopFolder() const { return {}; }
  // Reads a volume's sizes; called off the main thread.
  using SpaceReader = std::function<std::optional<orvanta::tether::VolumeSpace>(const std::string& path)>;
  virtual SpaceReader storageSpaceReader() const { return {}; }
  virtual void runInBackground(std::function<void()> fn) { fn(); }
  virtual void afterRowMutationSelect(long firstRow) { (void)firstRow; }
  // The backup legs' cards: shown or not, and their clicks (the card, its
  // pause and reconnect buttons), by leg index.
  virtual bool backupShowsCard(long leg) const { return (void)leg, false; }
  virtual void backupCardClicked(long leg) { (void)leg; }
  virtual void backupPauseClicked(long leg) { (void)leg; }
  virtual void backupReconnectClicked(long leg) { (void)leg; }
  // The backup folders the Sync view compares with: each leg's folder while
  // the leg is active, else empty.
  virtual OrvantaSyncBackupDirs syncBackupDirs() const { return {}; }
  // The start-up tail after the window's first layout, in this order.
  virtual void updateStorageLabel() {}
  virtual void refreshSuffixChip() {}
  virtual void startUpdateChecks() {}
  virtual void startAutoDetectTimer() {}
  virtual void startUsbCameraWatch() {}
  virtual void showOnboardingOnFirstLaunch() {}
  virtual void askResumeOrNewShootIfNeeded() {}
};
