#pragma once
// What the main window needs of the rest of the application controller. The
// controller's shell facet implements it over the other facets; tests give a
// fake. Operations of subsystems that are not built yet have least forms
// here that do nothing, so the window works without them.
#include <QString>
#include <QStringList>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "list/display/row_selection.h"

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
  virtual std::string orvantaBaseName(std::string_view name, std::set<std::string>* collected) const = 0;
  virtual std::string suffixedFolderNameFor(const std::string& cleanedName) const = 0;
  virtual std::string plainNameFromEditedValue(const std::string& edited) const = 0;
  virtual void saveGridToDisk() = 0;
  // Appends the names of a list file; the number of rows then.
  virtual void appendFirstColumnFromCSV(const QString& path) { (void)path; }

  // The shell.
  virtual QString displayVersion() const { return {}; }
  virtual QString targetDir() const = 0;
  virtual void setStatus(const QString& text, const QString& kind) = 0;
  virtual void savePersistentPaths() {}
  virtual void restoreSavedPaths() {}
  virtual void updatePathLabels() {}
  virtual void updateControls() {}
  virtual void refreshReadyStatusIfIdle() {}
  virtual void openSettingsWindowAt(int section) { (void)section; }
  // The gear button: shows the Settings window, or hides it when it is key.
  virtual void toggleSettingsPopover() {}
  virtual bool onboardingShown() const { return true; }

  // Neighbours whose own parts come later.
  virtual bool testShotMode() const { return false; }
  // Numbering runs per name folder instead of continuously.
  virtual bool perFolderNumbering() const { return false; }
  virtual void setTestShotMode(bool on, const QString& reason) { (void)on, (void)reason; }
  virtual bool stageHolding() const { return false; }
  virtual void endStageHolding() {}
  virtual bool rangeBarActive() const { return false; }
  virtual bool importActive() const { return false; }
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
  virtual void afterRowMutationSelect(long firstRow) { (void)firstRow; }
  // The start-up tail after the window's first layout, in this order.
  virtual void updateStorageLabel() {}
  virtual void refreshSuffixChip() {}
  virtual void startUpdateChecks() {}
  virtual void startAutoDetectTimer() {}
  virtual void startUsbCameraWatch() {}
  virtual void showOnboardingOnFirstLaunch() {}
  virtual void askResumeOrNewShootIfNeeded() {}
};
