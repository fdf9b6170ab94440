#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "tether/core/folder_state.h"

// What capture filing calls in the rest of the application: the list, the
// shell, the camera connection, the backups and the stage holding folder.
// Every entry has a harmless default, so filing works before its neighbours
// exist; the application controller fills them in. All run on the main thread.
struct OrvantaFilingHooks {
  // Shoot list.
  std::function<QString()> targetDir;  // null or empty: none chosen
  std::function<void(const QString&)> setTargetDir;
  std::function<QString()> selectedQueueItemName;  // the cleaned selected name; null: none
  std::function<QString(const QString&)> suffixedFolderNameFor;
  std::function<QString(const QString&)> baseNameByStrippingTags;
  std::function<long()> tableSelectedModelRow;  // model row of the table's selection; negative: none
  std::function<long()> selectedRow;            // _selectedRow
  std::function<void(long)> setSelectedRow;
  std::function<long()> rowCount;
  std::function<std::optional<QString>(long)> rowFileName;  // none: out of range or no cells
  std::function<void(long at, const QStringList& cells)> insertRow;
  std::function<long(long)> capturedForModelRow;
  std::function<void(long count, long row)> setCapturedForModelRow;
  std::function<QStringList(const QString& cleanedName)> foldersForRowName;
  // The photos of a folder as the list counts them: frames (a RAW with its JPEG is one).
  std::function<long(const QString& folder)> photoCountInFolder;
  std::function<bool()> hasRowTagChips;
  std::function<void()> clearRowTagChips;
  std::function<bool(const QString& cleanedName)> refreshTagChipsForRowSan;
  std::function<void()> saveGridToDisk;
  std::function<void()> applySearchFilter;
  // Shows a row whose count changed where it stands (its cells drawn again);
  // false when the row's place in the table may change with it (the table
  // is sorted by count, or nothing shows it), and the table is rebuilt then.
  std::function<bool(long modelRow)> showRowInPlace;
  std::function<void()> reloadTable;
  std::function<void(long row, bool scroll)> selectModelRowIfVisible;
  std::function<void()> selectFolder;
  std::function<void()> targetFolderDidChange;

  // Shell: status line, sheets, cards, controls, saved paths.
  std::function<void(const QString& text, const QString& kind)> setStatus;
  std::function<void(const QString& title, const QString& message)> showAlert;
  std::function<int(const QString& title, const QString& message, const QStringList& buttons, int destructiveIndex)>
      runSheetWithTitle;  // 1000 + the pressed button
  std::function<void()> updatePathLabels;
  std::function<void()> updateControls;
  std::function<void()> updateStorageLabel;
  std::function<void()> scheduleReadyStatusRefresh;
  std::function<void()> savePersistentPaths;
  std::function<void(const QString& text, const QString& shortLabel)> flashCounterWarning;
  std::function<void()> layoutSettingsContentSplit;  // only when the Settings content exists
  std::function<QString()> counterText;              // _counterField
  std::function<void(const QString&)> setCounterText;
  std::function<QString()> startNumberText;  // _startNumberField
  std::function<void(const QString&)> setStartNumberText;
  std::function<void()> endCounterEditing;
  std::function<bool()> hasCounterCardTitle;
  // Colour names: "orange" or "OrvantaHelp".
  std::function<void(const QString& title, const QString& colour, const QString& tooltip)> setCounterCardTitle;

  // Camera connection, test shots and preview.
  std::function<QStringList()> workerDownloadRoots;  // standardised
  std::function<bool()> watching;
  std::function<void()> stopWatching;
  std::function<void(const QString& line)> sendWorkerLine;
  std::function<void()> updateAutoWatch;
  std::function<void()> saveModeChanged;
  std::function<bool()> cameraConnected;
  std::function<QString()> cameraFileType;  // lower case; empty until reported
  std::function<long()> incrementRecoveredThisConnect;  // returns the new count
  // The frames the camera kept while capture was paused are asked for; false
  // when it keeps none.
  std::function<bool()> collectHeldPhotos;
  std::function<bool()> testShotMode;
  std::function<void(const QString& path)> fileTestShot;
  std::function<void(const QString& path)> scheduleLatestCapturePreviewAtPath;

  // Stage holding folder.
  std::function<bool()> stageHolding;
  std::function<QString()> stageHoldingFolderName;  // null: none

  // Backups.
  std::function<void(const QString& path)> backupSavedFile;
  std::function<std::vector<orvanta::tether::ContinueLeg>()> backupLegs;  // in leg order

  void fillDefaults();
};
