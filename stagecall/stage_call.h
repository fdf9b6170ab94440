#pragma once
// Veriz Arad's list side: the states the online side announces, kept for the
// list (caller, running order, scratched performers, the next one, cues);
// Follow Veriz Arad, which keeps the list in the running order and selects
// whoever is called on stage; the holding folder for a performer missing
// from the reviewed list; the main window's Veriz Arad card and chip; the
// Settings section. It meets the online side only through notifications and
// the rest of the application through its hooks. Main thread only.
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "stagecall/core/looks.h"
#include "stagecall/core/performer.h"

class OrvantaButton;
class OrvantaFitCell;
class OrvantaGreenSwitch;
class OrvantaLabel;
class OrvantaPreferences;
class OrvantaShootListData;
class QAction;
class QCheckBox;
class QLabel;
class QPixmap;
class QPushButton;
class QWidget;

// Veriz Arad's connection as its status reports it.
struct OrvantaStageConnection {
  bool viaHub = false;
  long http = 0;
  std::optional<QString> diag;  // none: no diagnosis yet
};

// A status report taken in: whether what the chip shows changed (hub or
// status, or a diagnosis that differs). A report without a diagnosis keeps
// the held one.
bool orvantaApplyStageStatus(OrvantaStageConnection& state, bool hub, long status, const std::optional<QString>& diag);

// The main window's views that show Veriz Arad; null before it is built.
struct OrvantaStageViews {
  QWidget* card = nullptr;
  OrvantaLabel* cardTitle = nullptr;
  OrvantaFitCell* cardValue = nullptr;
  QLabel* cardIcon = nullptr;
  QPushButton* cardHit = nullptr;
  OrvantaGreenSwitch* cardSwitch = nullptr;
  OrvantaFitCell* chip = nullptr;
  QPushButton* chipHit = nullptr;
  OrvantaLabel* banner = nullptr;
};

// What the list side calls in the rest of the application. Every entry has
// a harmless default.
struct OrvantaStageCallHooks {
  // Shell.
  std::function<void(const QString& text, const QString& kind)> setStatus;
  // 1000 + the pressed button.
  std::function<long(const QString& title, const QString& message, const QStringList& buttons)> runSheet;
  std::function<void()> layoutUI, layoutPaneSubviews, savePersistentPaths, updatePathLabels, updateControls;
  std::function<void()> refreshCounterDisplayForSelection;
  std::function<bool()> testShotMode;
  std::function<void(bool on, const QString& reason)> setTestShotMode;
  std::function<void()> pullListFromOrvantaMedia;
  std::function<void(int section)> showSettingsSection;
  // The list and its table.
  std::function<long&()> selectedRow;
  std::function<void()> saveGridToDisk;
  std::function<void()> applySearchFilter, reloadTable, clearSearchField, deselectAll, syncNoteFieldToSelection;
  std::function<void(long modelRow, bool scroll)> selectModelRowIfVisible;
  std::function<long(long modelRow)> displayRowForModelRow;
  // The main window's state and views.
  std::function<OrvantaStageViews()> views;
  std::function<bool()> cloudSignedInSyncOn;
  std::function<QString()> cloudAlbumName;
  std::function<bool()> stageCallTurnedOn;  // Enabled in Settings, as the online status says
  // The List menu's items.
  std::function<QAction*()> followItem, goToItem;
  // The Settings window's helpers; y runs from the pane's bottom and is lowered.
  std::function<OrvantaLabel*(const QString& text, QWidget* pane, double& y)> settingsHeader;
  std::function<OrvantaLabel*(const QString& text, QWidget* pane, double& y, int lines)> settingsNote;

  void fillDefaults();
};

class OrvantaStageCall {
 public:
  OrvantaStageCall(OrvantaStageCallHooks hooks, OrvantaShootListData& list, OrvantaPreferences& prefs);
  ~OrvantaStageCall();
  OrvantaStageCall(const OrvantaStageCall&) = delete;
  OrvantaStageCall& operator=(const OrvantaStageCall&) = delete;

  OrvantaStageCallHooks& hooks() { return _hooks; }

  // ---- following the announcer in the list
  void stageCallStateChanged(const QVariantMap& payload);
  // With `comingOnNow`, the performer a state puts on stage: taken into
  // the same step, so the list and the paths are written once for both.
  void applyStageOrder(const std::string& comingOnNow = {});
  int stageMarksForModelRow(long row) const;
  bool stageScratchedForModelRow(long row) const;
  std::vector<std::string> stageCueTagsForModelRow(long row) const;
  bool rowsHaveEventDataIDs() const;
  void followStageCallChosen();
  void toggleFollowStageCall();
  // Turns following on or off as a resumed shoot says: preference, menu
  // item, chip and Settings, nothing else.
  void setFollowStageCall(bool on);
  bool followStageCall() const { return _followStageCall; }
  void setStageCallActive(bool active);
  void resetStageCallKeepingFollow(bool keep);
  void stageCallMoved();
  long modelRowForStageCallUID() const;
  // The saved list is in (the window restored it): a state announced before
  // it is applied to it now.
  void listRestored();

  // ---- the performer on stage and the holding
  void stageOnNowAnnounced(const QVariantMap& payload);
  static orvanta::online::stage::NotReviewed stageNotReviewedStruct(const QVariant& value);
  void stageCallNotReviewed();
  bool stageHolding() const { return _stageHolding.has_value(); }
  // The holding folder's name made safe for the file system; none when not holding.
  std::optional<QString> stageHoldingFolderName() const;
  void endStageHolding();
  // Ends the holding when the source taken over does not have the performer on stage.
  void endStageHoldingForNewSource(bool viaHub);
  void refreshNotReviewedBanner();
  void goToStageCallPerformer();
  void selectStageCallRow(bool explicitly);
  // The performer's row selected, shown and said.
  void selectPerformerRow(long row);

  // ---- the chip, the card and the status
  void stageStatusReceived(const QVariantMap& payload);
  void refreshStageChip();
  int callerIndicator() const;
  QString callerIndicatorText() const;
  static QPixmap announcerIconForIndicator(int indicator);
  QString stageSourceLabel() const;
  void stageChipClicked();
  void stageCardSwitchToggled();
  void layoutStageChip();

  // ---- the Settings section
  QWidget* buildStageSettingsPane(int width);
  void refreshStageSettingsPane();
  void stageSettingsEnableChosen(int tag);
  void stageSettingsChangeAlbum();
  void stageSettingsFollowChosen(int tag);
  void stageSettingsPull();
  void stageSettingsCuesToggled(bool on);

  // ---- state
  bool _followStageCall = false;
  bool _stageCallInactive = true;
  std::optional<QVariantMap> _stageCaller;
  std::set<std::string> _stageScratched;
  std::vector<std::string> _stageOrder;
  std::optional<std::string> _stageNextUID;
  bool _stageStarted = false;
  bool _stageHasLineup = false;
  std::vector<std::string> _stageCueFields;
  QVariantMap _stageCues;
  bool _followAfterPull = false;
  std::optional<std::string> _stageOnNowUID;
  std::optional<QVariantMap> _stageNotReviewed;
  std::optional<QVariantMap> _stageHolding;
  OrvantaStageConnection _stage;  // HTTP status, hub and diagnosis of the last report
  QString _stageStatusLine;

  // The Settings section's controls.
  QPointer<QWidget> _stageSettingsPane;
  OrvantaButton* _stageSettingsOn = nullptr;
  OrvantaButton* _stageSettingsOff = nullptr;
  OrvantaLabel* _stageSettingsOnNote = nullptr;
  OrvantaLabel* _stageSettingsAlbum = nullptr;
  OrvantaButton* _stageSettingsChange = nullptr;
  OrvantaButton* _stageSettingsFollow = nullptr;
  OrvantaButton* _stageSettingsManual = nullptr;
  OrvantaLabel* _stageSettingsStatus = nullptr;
  OrvantaLabel* _stageSettingsList = nullptr;
  OrvantaButton* _stageSettingsPull = nullptr;
  OrvantaButton* _stageSettingsGo = nullptr;
  QCheckBox* _stageSettingsCues = nullptr;

 private:
  const std::string& uidOfRow(long row) const;
  orvanta::online::stage::StageFacts facts() const;
  void setFollowing(bool on);

  OrvantaStageCallHooks _hooks;
  OrvantaShootListData& _list;
  OrvantaPreferences& _prefs;
};
