#pragma once
// Photo operations of the application controller: importing folders shot
// without the tether, splitting a person's folder between people, renaming a
// name with its folders and moving photos between names. Import and split
// share the range bar under the preview and hold the List, Camera and Backup
// menus while they are open. Main thread, except where a line says otherwise.
#include <QCache>
#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "list/core/grid_row.h"
#include "photoops/core/import_copy.h"
#include "photoops/core/import_summary.h"
#include "photoops/core/name_moves.h"
#include "photoops/core/range_bar.h"
#include "tether/core/file_moves.h"
#include "tether/core/operation_journal.h"

class OrvantaBackupLeg;
class OrvantaButton;
class OrvantaCenteredLabel;
class OrvantaImageView;
class OrvantaLabel;
class OrvantaListModel;
class OrvantaNotificationCenter;
class QDialog;
class QMenuBar;
class QWidget;

using OrvantaRelocationPairs = std::vector<std::pair<QString, QString>>;

struct OrvantaMoveIntent {
  std::vector<orvanta::tether::OperationJournal> parts;
  std::string record;  // where it is written; empty: nowhere
};

// What photo operations call in the rest of the application. Every entry has
// a harmless default; the application controller fills them in.
struct OrvantaPhotoOpsHooks {
  // Shell.
  std::function<void(const QString& text, const QString& kind)> setStatus;
  std::function<void(const QString& title, const QString& message)> showAlert;  // returns at once
  // 1000 + the pressed button.
  std::function<long(const QString& title, const QString& message, const QStringList& buttons, long destructiveIndex,
                     QWidget* accessory)>
      runSheet;
  std::function<void(const QString& message)> fieldLog;
  std::function<void()> layoutUI, updateStorageLabel, updatePathLabels, updateControls;
  // The open panel for the import's root: the chosen folder, empty for cancel.
  std::function<QString(const QString& message, const QString& prompt)> chooseImportRoot;
  // The main window (the summary's sheet hangs on it) and its right pane (the range bar).
  std::function<QWidget*()> mainWindow;
  std::function<QWidget*()> rangeBarParent;
  // The menu bar whose List, Camera and Backup menus an import or split holds.
  std::function<QMenuBar*()> mainMenuBar;
  // The settings, import and add-name buttons, and the export button (which
  // also needs rows), held while an import or split is open.
  std::function<void(bool held)> holdWindowButtons;

  // The target folder; empty when none.
  std::function<QString()> targetDir;

  // The list around its rows (the rows themselves are the list model's).
  std::function<long&()> selectedRow;
  std::function<void()> saveGridToDisk;      // reports a failed save itself
  std::function<void()> applySearchFilter;   // rebuilds the display rows and reloads the table
  std::function<void()> reloadTable;
  std::function<void(long row, bool scroll)> selectModelRowIfVisible;
  std::function<void(long row)> afterRowMutationSelect;
  std::function<QStringList(const QString& cleanedName)> foldersForRowName;
  std::function<QString(long row)> newestImageForModelRow;  // empty: none
  std::function<void()> previewSelectedRowFolder, clearPreview;

  // The preview's navigation list, its position and the photo on screen.
  std::function<QStringList*()> previewImagePaths;
  std::function<long*()> previewIndex;
  std::function<QString()> currentPreviewPath;
  std::function<void(const QString& path, bool refreshList)> showPreviewPath;
  // The bar's ±50 buttons: the preview moves by the step within its list.
  std::function<void(long step)> importJumpBy;

  // Filing.
  std::function<void(long row, const QString& savedPath)> markCaptureForRow;
  std::function<void(const QString& path)> noteFolderWithImage;
  std::function<void()> syncCapturedCountsFromDisk, rescanOutputFolders, updateAutoWatch;
  std::function<bool()> perFolderNumbering;
  std::function<QString()> counterText;  // empty: no counter field
  std::function<void(const QString&)> setCounterText;
  // The rename queue: jobs run one after another behind the photos being filed.
  std::function<void(std::function<void()>)> renameAsync;
  // A token in the set of photos being filed, under the controller's lock.
  std::function<void(const QString&)> addRenameQueuedToken, removeRenameQueuedToken;
  // Carries out a planned move of photos on disk (its record is written
  // already); called on the rename queue.
  std::function<orvanta::tether::JournalOutcome(const orvanta::tether::OperationJournal& plan)> carryOutOperation;
  // Where moves write their records (main thread); empty: none.
  std::function<QString()> operationJournalFolder;

  // Backup.
  std::function<void(const QString& path)> backupSavedFile;
  // `mirrored` runs once the copies already made have moved too.
  std::function<void(const OrvantaRelocationPairs& pairs, std::function<void()> mirrored)> relocateBackupForPairs;
  std::function<void()> processBackupQueue;
  std::function<bool()> anyBackupLegActive;

  // The Sync view of the list.
  std::function<bool()> syncViewActive;
  std::function<void()> refreshSyncTabData;

  // Re-send: the table's selected display rows and the mapping between
  // display and model rows; the backup legs in order and what a re-send
  // does with them, all on the main thread; the comparisons with the legs'
  // folders run at utility priority.
  std::function<std::vector<long>()> selectedDisplayRows;
  std::function<long(long modelRow)> displayRowForModelRow;
  std::function<long(long displayRow)> modelRowForDisplayRow;
  std::function<std::vector<OrvantaBackupLeg*>()> backupLegs;
  std::function<bool(const QString& source, const OrvantaBackupLeg& leg)> isBackupSkippedForSource;
  std::function<bool(const QString& path)> matchesBackupFormat;
  std::function<void(OrvantaBackupLeg& leg)> saveBackupQueueForLeg;
  // The Backup menu, the legs' buttons, the path labels and the backup cards.
  std::function<void()> refreshBackupViews;
  std::function<void(std::function<void()>)> runUtility;

  // The moves of a split; tests stage failures here.
  orvanta::tether::FileOps fileOps = orvanta::tether::systemFileOps();

  // Work off the main thread (user-initiated priority), and back.
  std::function<void(std::function<void()>)> runInBackground;
  std::function<void(std::function<void()>)> toMain;
  // A thumbnail of at most 384 pixels; null when the file cannot be read (any thread).
  std::function<QImage(const QString& path)> markThumbnailForPath;

  void fillDefaults();
};

class OrvantaPhotoOps {
 public:
  OrvantaPhotoOps(OrvantaPhotoOpsHooks hooks, OrvantaListModel& list, OrvantaNotificationCenter& center);
  ~OrvantaPhotoOps();
  OrvantaPhotoOps(const OrvantaPhotoOps&) = delete;
  OrvantaPhotoOps& operator=(const OrvantaPhotoOps&) = delete;

  OrvantaPhotoOpsHooks& hooks() { return _hooks; }

  // Choosing and scanning folders for import.
  void importFolders();
  QStringList scanImportRoot(const QString& root) const;
  QStringList photoFilesInFolder(const QString& folder, long* skippedOut) const;
  void beginImportSessionWithFolders(const QStringList& folders);
  void loadCurrentImportFolder();
  std::optional<QString> importDestinationFolderName() const;
  void updateImportControls();
  void importAdd() { performImportWithMode(0); }
  void importMerge() { performImportWithMode(1); }
  void importReplace();
  void importSkipFolder();
  void importToggleNumbering();
  void importFinishClicked();

  // Import copy and numbering. Replace deletes the named photos (by default
  // every photo of the destination).
  void performImportWithMode(long mode, std::optional<std::vector<std::string>> replacing = std::nullopt);
  static long originalNumberFromBase(const QString& base);

  // Import summary and hold.
  void finishImportSession();
  void showImportSummarySheet();
  void closeImportSummary();
  void setImportHold(bool hold);
  // After the window's control refresh: the held buttons stay held.
  void keepWindowButtonsHeld() {
    if (_importHeld) _hooks.holdWindowButtons(true);
  }

  // The range bar.
  bool rangeBarActive() const { return _importActive || _splitActive; }
  bool rangeBarBusy() const { return _importBusy || _splitBusy; }
  // No folder move or import copy is running or waits for its end on the
  // main thread, where it hands its photos to the backups.
  bool idle() const { return _folderMovesInFlight == 0 && !_importBusy; }
  void updateRangeBarControls();
  void buildImportControlsIfNeeded();
  void restyleImportControls();
  void layoutImportControlsInPanes();
  // The pane layout's places for the bar while it is active (points from the
  // pane's bottom-left corner): banner, the four navigation buttons and the
  // tiles' y; W the pane's width.
  struct PanePlaces {
    double width = 0;
    QRectF banner, first, jumpBack, jumpForward, last;
    std::optional<double> tilesY;
  };
  void placeRangeBarInPane(const PanePlaces& places);
  void layoutRangeMarkTilesAtY(double y, double width);
  bool rangeMarkTilesExist() const { return _markFirstTile != nullptr; }
  void importMarkFirst();
  void importMarkLast();
  void goToRangeMark(bool first);
  void markTileClicked(QWidget* clicked);
  void buildRangeMarkTiles();
  void updateRangeMarkTiles();
  const QStringList* rangeMarkFiles() const;
  QString rangeMarkPath(bool first) const;
  QString rangeMarkCaption(bool first) const;

  // Splitting a folder between people.
  void beginSplitForModelRow(long row);
  QString splitSourceFolderForModelRow(long row) const;
  void updateSplitControls();
  void splitApplyClicked();
  std::optional<QString> askSplitDestinationNameForCount(long count);
  bool splitDestinationIsSamePersonAsFolder(const QString& name, const QString& folderName) const;
  QString tagTailOfFolderName(const QString& folderName) const;
  static QStringList filesOfFrameAtPath(const QString& photo);
  void performSplitOfFrames(const QStringList& shots, const QString& name);
  void splitCancelClicked();
  void endSplitSession();

  // Renaming a name inline.
  void confirmInlineRenameOfRow(long row, const QString& typedName);
  void performInlineRenameOfRow(long row, const QString& newName, long existingRow);

  // Moving photos between names.
  void beginMovePhotosForModelRow(long row);
  void collectDestinationNames(QStringList& names, QStringList& labels, const QString& excludingFolder) const;
  // `dragged`: the fixed name came from dragging one name onto another.
  void promptMoveFromRow(long row, const std::optional<QString>& fixedTargetName, bool dragged = false);
  QStringList moveSuffixChoicesForModelRow(long row) const;
  // The photos a move of that folder takes: those in it and in its tagged
  // folders of the target folder (a person's photos under earlier targets stay).
  long photosMovingWithFolder(const QString& folder, const QStringList& choices) const;
  bool movePhotosFromRow(long row, const QString& target, const QStringList& selectedSuffixes);
  // The record of a move, written before the list changes (its folders not
  // planned yet); empty record when none could be written.
  OrvantaMoveIntent recordMoveIntent(const std::vector<std::pair<QString, QString>>& jobs, const QString& from,
                                     const QString& to);
  void moveFolderJobsInBackground(const std::vector<std::pair<QString, QString>>& jobs, const OrvantaMoveIntent& intent,
                                  const QString& from, const QString& to, bool createdRow);
  // Whether two rows are one person: cleaned, tags stripped, equal in lower case.
  bool modelRowIsSamePersonAs(long a, long b) const;

  // Re-sending a person's photos to the backups and Orvanta Media.
  std::vector<long> resendModelRowsForClickedRow(long modelRow) const;
  // The rows' photo files; omPaths (when given) gets those meant for Orvanta Media.
  QStringList resendPhotosForModelRows(const std::vector<long>& modelRows, QStringList* omPaths) const;
  // The completion gets the plan once, on the main thread.
  void resendCheckModelRows(const std::vector<long>& modelRows, std::function<void(const QVariantMap&)> completion);
  static long resendMissingTotalForPlan(const QVariantMap& plan);
  static QString resendSummaryLineForPlan(const QVariantMap& plan);
  static QStringList resendNotesForPlan(const QVariantMap& plan);
  void logResendCheck(const QVariantMap& plan);
  void beginResendForModelRow(long modelRow);
  void resendSendPlan(const QVariantMap& plan, std::function<void(const QVariantMap&)> completion);
  bool _resendBusy = false;

  // Import state.
  bool _importActive = false;
  bool _importBusy = false;
  QStringList _importSourceFolders;
  long _importFolderIndex = 0;
  QStringList _importCurrentFiles;
  long _importAssignedUpTo = 0;
  long _importRangeFirst = 0;
  long _importRangeLast = 0;
  bool _importUseOriginalNumbers = false;
  long _importedTotal = 0;
  long _importSkippedNonPhotos = 0;
  long _importFoldersTouched = 0;
  long _importSkippedRawForUpload = 0;
  std::vector<orvanta::photoops::ImportLogEntry> _importLog;
  QPointer<QDialog> _importSummarySheet;
  bool _importHeld = false;

  // Split state.
  bool _splitActive = false;
  bool _splitBusy = false;
  QString _splitFolderPath;
  long _splitSourceRow = -1;

  // Moves between names under way (the backup holds its copies meanwhile).
  long long _folderMovesInFlight = 0;

  // The range bar's controls (built once, on first use).
  OrvantaButton* _importJumpBackButton = nullptr;
  OrvantaButton* _importJumpFwdButton = nullptr;
  OrvantaButton* _importFirstButton = nullptr;
  OrvantaButton* _importLastButton = nullptr;
  OrvantaButton* _importNumberingButton = nullptr;
  OrvantaButton* _importAddButton = nullptr;
  OrvantaButton* _importMergeButton = nullptr;
  OrvantaButton* _importReplaceButton = nullptr;
  OrvantaButton* _importSkipButton = nullptr;
  OrvantaButton* _importDoneButton = nullptr;
  OrvantaButton* _splitApplyButton = nullptr;
  OrvantaButton* _splitCancelButton = nullptr;
  OrvantaCenteredLabel* _importBannerLabel = nullptr;
  QWidget* _markFirstTile = nullptr;
  QWidget* _markLastTile = nullptr;
  OrvantaImageView* _markFirstImage = nullptr;
  OrvantaImageView* _markLastImage = nullptr;
  OrvantaLabel* _markFirstCaption = nullptr;
  OrvantaLabel* _markLastCaption = nullptr;
  QString _markFirstPath;
  QString _markLastPath;
  QCache<QString, QImage> _markThumbCache;
  bool _coachImportDemo = false;

  // Tests watch the summary sheet's report text.
  QString summaryReportText() const;

 private:
  void status(const QString& text, const char* kind) { _hooks.setStatus(text, QString::fromLatin1(kind)); }
  void alert(const QString& title, const QString& message) { _hooks.showAlert(title, message); }
  std::vector<OrvantaGridRow>& rows() const;
  QString baseOf(const QString& name) const;  // tag-stripped, or the name itself
  orvanta::photoops::RangeMarks marks() const { return {_importRangeFirst, _importRangeLast}; }
  void setMarks(orvanta::photoops::RangeMarks m) {
    _importRangeFirst = m.first;
    _importRangeLast = m.last;
  }
  long shownIndex() const;
  void startImportCopy(long mode, long replaced);
  void finishImportCopy(long mode, long first, long last, const QString& source, const QString& dest,
                        long replaced, bool counterWriteBack, const orvanta::photoops::ImportCopyResult& result);
  void setSummaryText(QWidget* textView);
  // The list's tag stripping and the person's folders, as the cores take them.
  orvanta::photoops::TagStrip tagStrip() const;
  orvanta::photoops::FoldersForName personFolders() const;
  // Shows why a move cannot start while an import or split is open.
  bool refuseMoveWhileOpen();

  OrvantaPhotoOpsHooks _hooks;
  OrvantaListModel& _list;
  OrvantaNotificationCenter& _center;
  QPointer<QWidget> _summaryText;
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
};
