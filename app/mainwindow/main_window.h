#pragma once
// The main window: top bar with its cards, the split view with the list pane
// and the preview pane, their layout, and the names table's glue (display
// rows, search, filters, sort, selection, editing, notes and preview). Views
// are created once with empty frames and placed by layoutUI; views that are
// not wanted are hidden, never removed.
#include <QHash>
#include <algorithm>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "kit/cells.h"
#include "kit/suffix_chip.h"
#include "kit/text_field.h"
#include "kit/themed_menu.h"
#include "app/mainwindow/control_state.h"
#include "app/mainwindow/main_window_host.h"
#include "app/mainwindow/main_window_layout.h"
#include "app/mainwindow/tag_chip_drag.h"
#include "backup/backup_views.h"
#include "sessions/tour/album_line.h"
#include "list/display/name_cell.h"
#include "list/display/row_drag.h"
#include "app/mainwindow/sync_tab.h"
#include "platform/mainloop/default_mode_timer.h"
#include "list/display/table_display.h"

struct OrvantaAppearanceTargets;
class OrvantaButton;
class OrvantaDropZone;
class OrvantaGreenSwitch;
class OrvantaImageView;
class OrvantaLabel;
class OrvantaCenteredLabel;
class OrvantaSettingsRootView;
class OrvantaSpinner;
class OrvantaSplitView;
class OrvantaTableView;
class OrvantaNamesTableModel;
class QAbstractButton;
class QLabel;
class QLineEdit;
class QMimeData;
class QMainWindow;
class QMenu;
class QPushButton;
class QScrollArea;
class QTimer;

// The dropped items that are local files ending in .csv or .txt, in order.
QStringList orvantaDroppedListFilePaths(const QMimeData* data);
// A colour of the backup side's views by its name (backup_views.h); any
// other name is the help colour.
OrvantaColor orvantaBackupViewColour(const QString& name);
class QWidget;

class OrvantaMainWindow : public QObject, public OrvantaSuffixChipDragOwner {
  Q_OBJECT
 public:
  explicit OrvantaMainWindow(OrvantaMainWindowHost& host);
  ~OrvantaMainWindow() override;

  // Builds the window once; later calls do nothing.
  void buildUI();
  void layoutUI();
  void layoutPaneSubviews();
  void updateEmptyState();
  // The look: restyles the window's views for the stored light or dark mode.
  void applyAppearance();
  void toggleAppearanceQuick();
  void adjustTableColumnWidths();
  void refreshCompactCameraIcon();
  QLabel* compactIconForCard(QWidget* card, const QString& symbol, const QString& name);

  // The control refresh for the window's controls: every row of the decision
  // applied to the controls that exist, then the empty preview, the table,
  // the empty list and the column titles.
  void updateControls(const OrvantaControlInputs& in);
  void applyControlStates(const std::vector<OrvantaControlRow>& rows);
  // What the window itself knows of the refresh's inputs.
  void fillControlInputs(OrvantaControlInputs& in) const;
  // The resting look of the next-image field (left alone while edited).
  void styleCounterField();
  // The glyph buttons of the Camera card and the counter card.
  void refreshPauseButtons();

  // Capture tags (capture_tags.cpp): the settings buttons and the top-bar
  // chips, rebuilt from the tags and restyled by their states.
  void rebuildSuffixButtons();
  void rebuildSuffixBarChips();
  void restyleSuffixButtons();
  void restyleSuffixBarChips();
  void suffixToggled(OrvantaSuffixChip* chip);
  // Click or drag: a press that moves more than 4 points drags the chip and
  // reorders the tags; otherwise it toggles.
  void suffixChipMouseDown(OrvantaSuffixChip* chip, QMouseEvent* event) override;
  void suffixChipMouseDragged(OrvantaSuffixChip* chip, QMouseEvent* event) override;
  void suffixChipMouseUp(OrvantaSuffixChip* chip, QMouseEvent* event) override;
  // The Customize Tags sheet.
  void manageSuffixes();
  // The chip over the preview naming the tags that are on.
  void refreshSuffixChip();

  // Cell drawing (list_cells.cpp, the note's pencil in note_field.cpp): the
  // facts of a row, as the cells show them.
  OrvantaNameCell nameCellForDisplayRow(long displayRow) const;
  bool markerForDisplayRow(long displayRow) const;
  long photoCountForDisplayRow(long displayRow) const;
  bool isDisplayRowSelected(long displayRow) const;
  OrvantaCellColor syncCellColor(long displayRow, const QString& columnIdentifier) const;
  // The chips of a person's tagged folders that hold photos.
  std::vector<std::string> tagChipLabelsForRowSan(const std::string& folderName) const;
  // Recomputes a person's entry of _rowTagChips; true when the labels changed.
  bool refreshTagChipsForRowSan(const std::string& folderName);
  void clearRowTagChips() { _rowTagChips.clear(); }
  // The note pencil of a display row in the table's (viewport) coordinates;
  // empty when the row has no note.
  QRectF noteIconRectForDisplayRow(long displayRow) const;
  // The tooltip areas over the note pencils, rebuilt when rows or notes changed.
  void rebuildNoteTooltips();
  // The note a tooltip over a pencil shows, for a point in the viewport.
  QString noteTooltipAt(const QPointF& viewportPoint) const;
  // Keyed by a person's folder name: the chips of their tagged folders with photos.
  std::map<std::string, std::vector<std::string>> _rowTagChips;
  uint64_t _noteTooltipSignature = 0;
  struct NoteTooltipArea {
    QRectF rect;  // in the table's content coordinates
    long modelRow = -1;
  };
  std::vector<NoteTooltipArea> _noteTooltipAreas;

  // A transparent button behind every other subview of a card: a click on an
  // empty part of the card triggers the action.
  static QPushButton* orvanta_card_hit(QWidget* card, std::function<void()> action, int tag);

  // Divider limits: the list pane stays between 330 and 560 points wide and
  // the preview pane keeps at least 360.
  static double constrainMinCoordinate(double proposed) { return std::max(proposed, 330.0); }
  double constrainMaxCoordinate(double proposed) const;
  static double constrainSplitPosition(double proposed) { return std::min(proposed, 560.0); }
  double constrainDivider(double proposed) const;

  static QString windowTitleForVersion(const QString& displayVersion);

  // Table display, search, filters and sort (list_pane.cpp).
  void applySearchFilter();
  // A list was loaded or replaced: its search and sort keys are made now,
  // ahead of the first keystroke and the first sort.
  void makeListKeys();
  void tabClicked(int tag);
  void updateFilterButton();
  void clickColumn(const QString& identifier);
  void rebuildTableColumns();
  void updateNameColumnCount();
  std::optional<QString> selectionSummaryTooltip(QString* longText) const;
  bool isSearchActive() const;
  bool searchBoxHasFocus() const;
  void releaseSearchBoxIfEmpty();
  // The window resigns its first responder: the search field loses the keyboard.
  void releaseSearchBox();
  void clearSearch();
  void returnToHighlightedName();
  void selectModelRowIfVisible(long modelRow, bool scroll);
  void wireTableRowClick();
  void searchTextChanged();
  void counterTextChanged();
  void setSyncViewActive(bool on);

  // The Orvanta Media card: the online status, its pause button and its click.
  void observeOnlineStatus();
  void onlineStatusChanged(const QVariantMap& info);
  void refreshOnlineCardButtons();
  // The album line under the title: text, symbol, tooltip; its click.
  void refreshAlbumLine();
  bool albumMenuAvailable() const;
  OrvantaAlbumLineState albumLineState() const;
  void observeAlbumLineClicks();
  void cloudCardClicked();
  void cloudPauseClicked();

  // The Voda Zozur button, its badges and the voice bar (voice_bar.cpp): the
  // voice controller reports with OrvantaVoiceStatus and is asked with
  // OrvantaVoiceWantOnline and OrvantaVoiceEmbedBar.
  void buildVoiceBar();
  void toggleVoiceBar();
  void showVoiceBar(bool shown, bool tellVoice);
  void restyleVoiceToggle();
  void voiceStatusChanged(const QVariantMap& info);
  void themedMenuRequested(const QVariantMap& info);

  // The list's actions (list_actions.cpp): the row menu and its actions,
  // import, dropped list files, export, the clipboard and "+".
  void wireListActions();
  void showRowContextMenuForDisplayRow(long displayRow, std::optional<QPointF> screenPoint);
  std::vector<OrvantaThemedMenuEntry> rowMenuEntries(const OrvantaRowRef& row);
  void ctxInsertRow(const OrvantaRowRef& row, bool below);
  void ctxDeleteRow(const OrvantaRowRef& row);
  void ctxOpenFolder(const OrvantaRowRef& row);
  void toggleDestination(const std::string& key, const OrvantaRowRef& row);
  void loadCSV();
  // A list file as Import CSV… or a drop read it.
  struct ListFileRead {
    QString file;  // its name
    OrvantaMainWindowHost::ListRead result;
  };
  // The notice Import CSV… shows for a file, and a drop for its files: title and message.
  static std::pair<QString, QString> listImportNotice(const std::vector<ListFileRead>& files);
  // List files dropped on the list; true when names were added.
  bool importDroppedCSVPaths(const QStringList& paths);
  void exportGrid();
  void copySelectedRow();
  void pasteNames();
  void addSearchAsCSVRow();
  void revealPreviewInFinder();
  void showFavoriteMenu(QPointF screenPoint);
  // The person the row menu is open for.
  std::optional<OrvantaRowRef> _ctxMenuRow;

  // The top bar's card actions (top_bar_actions.cpp): the storage card's
  // click, the camera reconnect, the counter reset; the Computer Storage
  // card's sizes, bar, alert and title.
  void wireTopBarActions();
  void refreshStorageCard();
  void applyStorageSizes(std::uint64_t freeBytes, std::uint64_t totalBytes);
  void updateStorageBar();
  void refreshStorageTitle();
  double _storageFreeFraction = 0;
  OrvantaColor _storageBarColor;
  bool _lowLaptopStorageWarningShown = false;
  // The online card's own menu while signed in with sync on.
  void cloudCancelWaitingClicked();
  void albumChipClicked();
  QPointer<QMenu> _onlineCardMenu;

  // Row drags (row_drag.cpp): the names table's drag and drop.
  void wireRowDrag();
  bool canReorderRows() const;
  // Starts a drag of the first display row; false for a heading.
  bool writeRowsForDrag(const std::vector<long>& displayRows, QMimeData* data);
  OrvantaDragOperation validateRowDrop(const QMimeData* data, long displayRow, OrvantaDropPosition position) const;
  bool acceptRowDrop(const QMimeData* data, long displayRow, OrvantaDropPosition position);
  // The dragged person's row now, -1 when the drag names nobody or they are gone.
  long draggedModelRow(const QMimeData* data) const;
  std::optional<OrvantaRowRef> _dragRowRef;  // who the current drag carries
  // Imports list files dropped on the table; none: such drops are refused.
  std::function<void(const QStringList&)> _importDroppedListFiles;

  // Selection (selection.cpp), editing, notes (note_field.cpp) and preview
  // (preview_pane.cpp).
  void tableViewSelectionDidChange();
  void tableClicked(int column, int displayRow);
  // The same with the clicked column's identifier and the clicked row's model row.
  void tableClickedOn(const QString& columnIdentifier, long modelRow);
  void moveGridSelectionBy(long step);
  void adoptTagsFromSelectedRow();
  bool showSelectionTotalsIfMultiple();
  // A new window lies inside its screen's available area, as the platform
  // keeps new windows: shrunk to fit (never below its minimum), moved in.
  // A maximised window is left as it is.
  void keepWindowOnScreen();
  bool _frameFitted = false;
  void syncNoteFieldToSelection();
  // syncNoteFieldToSelection when the field shows someone other than the
  // highlighted person; after every rebuild of the table.
  void followSelectionInNoteField();
  void setNotePlaceholder(const QString& text);
  void refreshNoteIndicator();
  void noteTextChanged();
  std::optional<QString> selectedQueueItemName();
  std::optional<QString> newestImageForModelRow(long modelRow) const;
  void previewSelectedRowFolder();
  void showPreviewPath(const QString& path, bool refreshList);
  // The decoded photo with its file name, counter text, RAW chip and format
  // chip (empty: hidden), the chips laid out.
  void applyPreviewToPane(const QImage& image, const QString& path, const QString& counter, bool rawChip,
                          const QString& formatChip);
  // The orange test-mode banner over the photo: shown only while the mode is on.
  void layoutTestShotBanner(bool testShotMode);
  // The test button's look: orange with its own tooltip while the mode is on.
  void refreshTestShotButton(bool testShotMode);
  // The overlay message centred on the photo; false without the overlay or the image view.
  bool showJumpFlash(const QString& text);
  // Fades the overlay out over 0.25 s, then hides it while stillCurrent() holds.
  void fadeJumpFlash(std::function<bool()> stillCurrent);
  void clearPreview();
  void layoutFormatTags();
  void jumpToLastCapture();
  long modelRowOwningFolderName(const QString& folderName) const;
  std::vector<std::string> foldersForRowName(const std::string& cleanedName) const;
  // An edited name cell; returns whether the row changed at once.
  bool setEditedName(long displayRow, const QString& columnIdentifier, const QString& value);

  // The table's selected row (the one selected last), -1 for none.
  long tableSelectedRow() const;
  std::vector<long> tableSelectedRows() const;
  std::vector<long> selectedModelRows() const;
  long selectedRowCount() const { return static_cast<long>(tableSelectedRows().size()); }

  OrvantaTableDisplay& display() { return _display; }
  const OrvantaTableDisplay& display() const { return _display; }
  OrvantaMainWindowHost& host() { return _host; }

  // The window and its containers.
  QPointer<QMainWindow> _window;
  QWidget* _content = nullptr;
  QWidget* _topPanel = nullptr;
  QWidget* _statusPanel = nullptr;
  OrvantaLabel* _csvLabel = nullptr;
  OrvantaLabel* _folderLabel = nullptr;
  OrvantaSplitView* _splitView = nullptr;
  QWidget* _leftPane = nullptr;
  QWidget* _rightPane = nullptr;
  OrvantaSettingsRootView* _settingsRootView = nullptr;
  QWidget* _settingsContent = nullptr;
  std::vector<QWidget*> _settingsSectionLabels;
  QTimer* _storageTimer = nullptr;
  bool _firstRunThisLaunch = false;

  // Brand block.
  QLabel* _brandTile = nullptr;
  OrvantaLabel* _brandName = nullptr;
  OrvantaLabel* _brandSub = nullptr;
  QLabel* _brandChevron = nullptr;
  QLabel* _brandSubIcon = nullptr;
  QPushButton* _brandSubHit = nullptr;
  QPushButton* _brandRefreshButton = nullptr;
  OrvantaSpinner* _brandRefreshSpinner = nullptr;
  // Top-bar buttons.
  OrvantaButton* _gearButton = nullptr;
  OrvantaButton* _appearanceToggleButton = nullptr;
  OrvantaButton* _voiceToggleButton = nullptr;
  OrvantaLabel* _voiceBadge = nullptr;
  OrvantaLabel* _voiceHandBadge = nullptr;
  QWidget* _voiceBar = nullptr;
  // Cards.
  QWidget* _cameraCard = nullptr;
  OrvantaLabel* _cameraCardTitle = nullptr;
  OrvantaButton* _cameraRefreshButton = nullptr;
  OrvantaButton* _testShotButton = nullptr;
  OrvantaFitCell* _cameraStatusLabel = nullptr;
  QWidget* _readinessCard = nullptr;
  OrvantaLabel* _readinessCardTitle = nullptr;
  OrvantaFitCell* _statusLabel = nullptr;
  QWidget* _counterCard = nullptr;
  OrvantaLabel* _counterCardTitle = nullptr;
  OrvantaButton* _counterResetButton = nullptr;
  QLineEdit* _counterField = nullptr;
  QWidget* _storageCard = nullptr;
  QPushButton* _storageCardHit = nullptr;
  OrvantaLabel* _storageTitleLabel = nullptr;
  OrvantaFitCell* _storageValueLabel = nullptr;
  OrvantaFitCell* _storageLabel = nullptr;  // the same label as _storageValueLabel
  QWidget* _storageBarTrack = nullptr;
  QWidget* _storageBarFill = nullptr;
  QString _storageValueFull, _storageValueShort;
  QWidget* _cloudCard = nullptr;
  OrvantaLabel* _cloudCardTitle = nullptr;
  OrvantaFitCell* _cloudCardValue = nullptr;
  QWidget* _cloudBarTrack = nullptr;
  QWidget* _cloudBarFill = nullptr;
  QPushButton* _cloudCardHit = nullptr;
  OrvantaButton* _cloudPauseButton = nullptr;
  // The backup legs' cards, leg 1 first; what they show comes from the
  // backup side (showBackupCard, styleBackupButtons).
  struct BackupCardViews {
    QWidget* card = nullptr;
    OrvantaLabel* title = nullptr;
    OrvantaFitCell* value = nullptr;
    QWidget* barTrack = nullptr;
    QWidget* barFill = nullptr;
    QPushButton* hit = nullptr;
    OrvantaButton* pauseButton = nullptr;
    OrvantaButton* reconnectButton = nullptr;
    OrvantaBackupCardView shown;
  };
  BackupCardViews _backupCards[2];
  BackupCardViews* backupCard(long leg) { return leg == 1 || leg == 2 ? &_backupCards[leg - 1] : nullptr; }
  void buildBackupCardForLeg(long leg);
  void showBackupCard(long leg, const OrvantaBackupCardView& view);
  void styleBackupButtons(long leg, const OrvantaBackupButtonsView& view);
  void placeBackupBar(long leg);
  QWidget* _stageCard = nullptr;
  OrvantaLabel* _stageCardTitle = nullptr;
  OrvantaFitCell* _stageCardValue = nullptr;
  QLabel* _stageCardIcon = nullptr;
  QPushButton* _stageCardHit = nullptr;
  OrvantaGreenSwitch* _stageCardSwitch = nullptr;
  OrvantaFitCell* _stageChip = nullptr;
  QPushButton* _stageChipHit = nullptr;
  std::vector<OrvantaSuffixChip*> _suffixBarChips;
  // The tag buttons of the Tether settings (in the settings content).
  std::vector<OrvantaSuffixChip*> _suffixButtons;
  OrvantaButton* _suffixManageButton = nullptr;  // comes with the Tether settings
  // The Tether and Backup settings' controls, owned by the Settings window.
  std::function<QAbstractButton*(OrvantaControl, int)> _settingsControlFor;

  // List pane.
  OrvantaTextField* _searchField = nullptr;
  OrvantaButton* _addSearchButton = nullptr;
  OrvantaButton* _clearSearchButton = nullptr;
  std::vector<OrvantaButton*> _tabButtons;
  OrvantaButton* _syncTabButton = nullptr;
  OrvantaLabel* _itemsCountLabel = nullptr;
  OrvantaLabel* _notReviewedBanner = nullptr;
  OrvantaTextField* _noteField = nullptr;
  // Whom the note field shows; what is typed there is saved to them, found
  // again by who they are, never by where their row stood.
  std::optional<OrvantaRowRef> _notePerson;
  OrvantaButton* _exportButton = nullptr;
  OrvantaTableView* _table = nullptr;
  OrvantaNamesTableModel* _tableModel = nullptr;
  QWidget* _tableScroll = nullptr;  // the table is its own scroll view
  OrvantaDropZone* _emptyDropButton = nullptr;
  OrvantaButton* _latestButton = nullptr;
  QVariantMap _onlineSyncFolders;
  bool _onlineSyncConfigured = false;
  bool _syncViewActive = false;
  // The Sync view (sync_view.cpp): its timer, the backup recount and the cells.
  void syncViewTimerTick();
  void refreshSyncTabData();
  // Redraws the Backup and Online cells while the Sync view shows.
  void refreshSyncCells();
  OrvantaSyncCell syncCellForModelRow(long modelRow) const;
  std::string syncCellTextForModelRow(long modelRow, std::string_view column) const;
  std::optional<QString> syncCellTooltip(const QString& column, long displayRow) const;
  // _onlineSyncFolders ready for matching, made with the tags as they were.
  const std::vector<OrvantaOnlineSyncFolder>& onlineSyncFolders() const;
  mutable std::vector<OrvantaOnlineSyncFolder> _onlineSyncFolderKeys;
  mutable std::optional<std::vector<OrvantaSuffixTag>> _onlineSyncFoldersTags;  // none: to be made
  orvanta::DefaultModeTimer _syncViewTimer;
  long _syncViewTimerTicks = 0;
  OrvantaBackupSyncCounts _backupSyncCounts;
  bool _backupSyncConfigured = false;
  bool _backupCountsRefreshing = false;
  double _backupCountsRefreshingSince = 0;
  // Runs the recount; none: the shared pool. Tests run it in place.
  std::function<void(std::function<void()>)> _syncRecountRunner;
  // Runs the keying of a loaded list; none: the shared pool. Tests run it in place.
  std::function<void(std::function<void()>)> _listKeysRunner;
  uint64_t _listKeysGeneration = 0;  // the last list keyed; older keys are dropped

  // Preview pane.
  OrvantaImageView* _preview = nullptr;
  QWidget* _emptyCircleView = nullptr;
  QLabel* _emptyIconView = nullptr;
  OrvantaLabel* _emptyTitleLabel = nullptr;
  OrvantaLabel* _emptySubLabel = nullptr;
  QLabel* _previewFilenameLabel = nullptr;
  OrvantaLabel* _previewCountLabel = nullptr;
  OrvantaCenteredLabel* _formatTagRaw = nullptr;
  OrvantaCenteredLabel* _formatTagJpeg = nullptr;
  OrvantaCenteredLabel* _suffixTagChip = nullptr;
  OrvantaButton* _previewPrevButton = nullptr;
  OrvantaButton* _previewNextButton = nullptr;
  OrvantaButton* _previewJumpBackButton = nullptr;
  OrvantaButton* _previewJumpFwdButton = nullptr;
  QLabel* _jumpFlashLabel = nullptr;
  QLabel* _testShotBanner = nullptr;
  OrvantaButton* _previewRevealButton = nullptr;
  OrvantaButton* _favoriteButton = nullptr;
  OrvantaButton* _importFoldersButton = nullptr;
  QStringList _previewImagePaths;
  long _previewIndex = -1;
  QString _currentPreviewPath;

  // Layout state.
  bool _cardsCompact = false;
  std::map<QWidget*, QPointer<QLabel>> _cardIcons;
  double _pathChipRowY = 0;
  bool _searchWasActive = false;
  bool _voiceAvailable = false;
  bool _voiceBarShown = false;
  // The voice controller's last status (OrvantaVoiceStatus).
  bool _voiceEnabled = false;
  bool _voiceOnline = false;
  QString _voiceTalkIcon;
  bool _voiceLive = false;
  long _voiceOthers = 0;
  long _voiceHands = 0;
  std::optional<QString> _voiceHearsMe;
  bool _cloudSyncOn = false;
  bool _cloudSignedInSyncOn = false;
  // The online status as last posted (OrvantaOnlineStatus).
  bool _cloudPaused = false;
  long _cloudQueued = 0;
  bool _cloudCanPause = false;
  QString _cloudAlbumName;
  QString _cloudAlbumId;
  bool _cloudSignedIn = false;
  bool _stageCallTurnedOn = false;
  bool _cloudStatusSeen = false;
  bool _stageActive = false;
  bool _mediaRefreshBusy = false;

  // Counter-field warnings (short label, long text) as last flashed.
  std::function<void(const QString& text, const QString& shortLabel)> _flashCounterWarning;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildTopBar();
  void buildCards();
  void buildListPane();
  void buildPreviewPane();
  void reloadTable();
  OrvantaAppearanceTargets appearanceTargets();
  void applyCardLayout(const OrvantaCardLayout& l, QWidget* card, QWidget* title, QWidget* value, QWidget* bar,
                       QWidget* hit, QWidget* buttonA, QWidget* buttonB);

  OrvantaMainWindowHost& _host;
  OrvantaTableDisplay _display;
  std::vector<quint64> _observerTokens;
  bool _reloading = false;
  std::optional<OrvantaChipDrag> _chipDrag;
  std::vector<OrvantaSuffixChip*> _chipDragGroup;  // the visible chips of the dragged chip's group
  QString _pressedColumn;
  long _pressedModelRow = -1;
  bool _built = false;
  bool _layoutReady = false;  // every view exists
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
};
