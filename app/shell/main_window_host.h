#pragma once
// The main window's view of the application controller: the list, the tags,
// the status line and the neighbours, reached through the facets.
#include <functional>
#include <memory>

#include "app/mainwindow/main_window_host.h"
#include "list/shoot_list.h"

class OrvantaAppDelegate;

class OrvantaShellWindowHost : public OrvantaMainWindowHost {
 public:
  explicit OrvantaShellWindowHost(OrvantaAppDelegate& app);

  // The list facet's one list.
  OrvantaShootListData& listData() { return _list; }

  std::vector<OrvantaDisplayRow>& rows() override { return _list._rows; }
  long& selectedRow() override;
  std::vector<std::string> tagSuffixes() const override;
  std::vector<std::string> tagLabels() const override;
  std::vector<bool> tagStates() const override;
  void setTagStates(const std::vector<bool>& on) override;
  std::vector<OrvantaSuffixTag> tags() const override { return _list._suffixes; }
  void setTags(const std::vector<OrvantaSuffixTag>& tags) override;
  long runSheetWithTitle(const QString& title, const QString& message, const QStringList& buttons,
                         long destructiveIndex, QWidget* accessory) override;
  void refreshCounterDisplayForSelection() override;
  void refreshSuffixChip() override;
  std::string orvantaBaseName(std::string_view name, std::set<std::string>* collected) const override {
    return _list.orvantaBaseName(name, collected);
  }
  std::string suffixedFolderNameFor(const std::string& cleanedName) const override {
    return _list.suffixedFolderNameFor(cleanedName);
  }
  std::string plainNameFromEditedValue(const std::string& edited) const override {
    return _list.orvantaPlainNameFromEditedValue(std::string_view(edited));
  }
  void saveGridToDisk() override;
  std::set<std::string> duplicateNameSet() override { return _list.duplicateNameSet(); }
  ListRead appendFirstColumnFromCSV(const QString& path) override;

  QString displayVersion() const override;
  QString targetDir() const override;
  void setStatus(const QString& text, const QString& kind) override;
  void savePersistentPaths() override;
  void restoreSavedPaths() override;
  // Replaces the list with a list file's names (the launch fallback); saves
  // nothing. The number of rows.
  long importFirstColumnFromCSV(const QString& path);
  // A saved target folder becomes the target only when it is there.
  void adoptSavedTargetAtLaunch(const QString& path);
  // Selects the saved row of the loaded list (the first row when the saved
  // one is gone), or none while the list or its table is empty.
  void selectSavedOrFirstCSVRow();
  void updatePathLabels() override;
  void updateControls() override;
  void refreshReadyStatusIfIdle() override;
  void openSettingsWindowAt(int section) override;
  void toggleSettingsPopover() override;
  void brandAlbumClicked(QWidget* clickableArea, bool byMouse) override;
  void refreshFromOrvantaMedia() override;
  void layoutSettingsContent() override;
  OrvantaSyncBackupDirs syncBackupDirs() const override;
  bool testShotMode() const override;
  void setTestShotMode(bool on, const QString& reason) override;
  void startUpdateChecks() override;
  void startAutoDetectTimer() override;
  void startUsbCameraWatch() override;
  bool perFolderNumbering() const override;
  QString lastCapturedPath() const override;
  bool showPreviewPath(const QString& path, bool refreshList) override;
  void previewPreviousImage() override;
  void previewNextImage() override;
  void previewJumpBack() override;
  void previewJumpForward() override;
  void saveFavoriteImage() override;
  void openFavoritesFolder() override;
  bool onboardingShown() const override;
  void showOnboardingOnFirstLaunch() override;
  void askResumeOrNewShootIfNeeded() override;
  void afterRowMutationSelect(long firstRow) override;
  // The backup legs' cards and the storage card's check (backup_wiring.cpp).
  bool backupShowsCard(long leg) const override;
  void backupCardClicked(long leg) override;
  void backupPauseClicked(long leg) override;
  void backupReconnectClicked(long leg) override;

  // The list's actions (main_window_host_list.cpp).
  void loadCSV() override;
  QString chooseListFile() override;
  QString chooseExportPath() override;
  void showAlert(const QString& title, const QString& message) override;
  void showNotice(const QString& title, const QString& message) override;
  void beep() override;
  void openInFileBrowser(const QString& path, bool selectFile) override;
  ListRead replaceListFromFile(const QString& path) override;
  std::vector<SendToLeg> sendToLegs() const override;
  void publishLocalOnlyNames() override { _list.publishLocalOnlyNames(); }
  void dropQueuedBackupsForLocalOnlyNames() override;
  void updateAutoWatch() override;
  void updateStorageLabel() override;
  void chooseTargetFolder() override;
  void forceCameraReconnectFromOperator() override;
  void resetImageNumber() override;
  QString placeForFolder(const QString& path) const override;
  QString desktopFolder() const override;
  SpaceReader storageSpaceReader() const override;
  void runInBackground(std::function<void()> fn) override;
  // Sizes of volumes; tests give their own.
  SpaceReader _spaceReader;
  // The panels, for tests: they answer instead of the file dialogs.
  std::function<QString()> _listFileChooser;
  std::function<void(const QString& path, bool selectFile)> _fileBrowserOpener;
  // Veriz Arad (stage_call_wiring.cpp).
  bool stageScratchedForModelRow(long row) const override;
  int stageMarksForModelRow(long row) const override;
  std::vector<std::string> stageCueTagsForModelRow(long row) const override;
  bool stageHolding() const override;
  void endStageHolding() override;
  void refreshStageChip() override;
  void stageChipClicked() override;
  void stageCardSwitchToggled() override;
  void setStageCallActive(bool active) override;
  void refreshStageSettingsPane() override;
  // Photo operations.
  bool rangeBarActive() const override;
  bool importActive() const override;
  void importFolders() override;
  bool rangeTilesExist() const override;
  void layoutRangeBar(const OrvantaPreviewPaneLayout& pane, double width) override;
  void updateImportControls() override;
  void confirmInlineRenameOfRow(const OrvantaRowRef& row, const QString& newName) override;
  void promptMoveFromRow(long modelRow) override;
  void promptMoveFromRowToName(long modelRow, const QString& fixedTargetName) override;
  void beginSplitForModelRow(long modelRow) override;
  void beginMovePhotosForModelRow(long modelRow) override;
  void beginResendForModelRow(long modelRow) override;

 private:
  // The table, selection, path labels, status and camera watch after the
  // list was replaced by a list file of a kind; the number of rows.
  long afterListReplaced(const std::string& kind);

  OrvantaAppDelegate& _app;
  OrvantaShootListData& _list;
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
};
