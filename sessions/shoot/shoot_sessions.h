#pragma once
// Shoot sessions: the shoots kept in History, starting a new shoot, leaving
// an event for another, resuming a kept shoot, switching the event to another
// album, opening a list as a new event, the accessory of those sheets and the
// New Shoot dialog with the launch question. The online side is met only
// through notifications. Main thread only.
#include <QFont>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class OrvantaBackup;
class OrvantaBackupLeg;
class OrvantaNotificationCenter;
class OrvantaPreferences;
class OrvantaShootListData;
struct OrvantaListReading;
class QAbstractButton;
class QDialog;
class QLabel;
class QWidget;

// The interface kit as these windows use it; the application hands it in.
// Colours go by name: "brand", "gray" (the secondary style), "green", "red",
// "help", "ink".
struct OrvantaShootKit {
  std::function<QLabel*(const QString& text, QWidget* parent)> makeLabel;
  std::function<QAbstractButton*(const QString& title, QWidget* parent, std::function<void()> action)> makeButton;
  std::function<void(QAbstractButton*, const QString& title, const QString& color, bool enabled, double points)>
      styleButton;
  std::function<void(QLabel*, const QString& color)> setTextColor;
  // Single-line truncation of a kit label.
  std::function<void(QLabel*, Qt::TextElideMode)> setElideMode;
  std::function<QFont(double points, QFont::Weight weight)> font;
  // Fills a window's content with the application background.
  std::function<void(QWidget*)> fillWithAppBackground;

  void fillDefaults();
};

// What shoot sessions call in the rest of the application. Every entry has a
// harmless default.
struct OrvantaShootHooks {
  // Shell.
  std::function<void(const QString& text, const QString& kind)> setStatus;
  std::function<void(const QString& message)> fieldLog;
  // 1000 + the pressed button.
  std::function<long(const QString& title, const QString& message, const QStringList& buttons, long destructiveIndex,
                     QWidget* accessory)>
      runSheet;
  std::function<void()> savePersistentPaths, updatePathLabels, updateStorageLabel, layoutUI, refreshPathChips,
      updateControls;
  std::function<QString(const QString& path)> placeForFolder;
  // The folders removable drives are mounted under.
  std::function<std::vector<std::string>()> removableRoots;
  // Runs `fn` once on the main queue after `seconds`.
  std::function<void(double seconds, std::function<void()> fn)> after;
  // Wall-clock seconds since 1970.
  std::function<double()> now;

  // The names table and the fields around it.
  std::function<void()> rebuildTableColumns, reloadTable, deselectAll, clearSearchField, selectSavedOrFirstCSVRow;
  // Display rows, tag chips, the All filter and the folders known to hold photos.
  std::function<void()> clearListViewState;
  std::function<QString()> counterText;
  std::function<void(const QString&)> setCounterText;
  std::function<bool()> rowsHaveEventDataIDs;
  std::function<QStringList()> handAddedNames;
  std::function<bool(const QStringList& names)> confirmReplacingHandAddedNames;
  std::function<bool(const QString& path)> writeExportCSV;

  // Favourites and the preview.
  std::function<void(const QStringList& paths, const QVariantMap& copies)> setFavorites;
  std::function<void()> clearPreview;  // the photo, its list and the last captured path

  // The target folder.
  std::function<QString()> targetDir;
  // Sets the target with its state reset; an empty path forgets it.
  std::function<void(const QString&)> setTargetDir;
  std::function<void()> targetFolderDidChange, selectFolder, clearTargetBeforeBackupOnly;
  std::function<long(const QString& folder)> existingPhotoCountUnder;
  std::function<void(const QString& folder)> askUploadBaselineForNewTarget;
  std::function<void(const QString& earlier, const QString& successor)> rememberEarlierTarget;

  // The camera.
  std::function<bool()> watching;
  std::function<void()> stopWatching;
  std::function<void(const QString& line)> sendWorkerLine;
  std::function<void()> updateAutoWatch;
  // Photos being filed and folder moves, counted under the controller's lock.
  std::function<std::size_t()> photosBeingFiled;
  std::function<bool()> importActive, splitActive;
  std::function<bool()> firstRunThisLaunch;
  std::function<void()> clearFirstRunThisLaunch;

  // Veriz Arad.
  std::function<void(bool keepFollow)> resetStageCallKeepingFollow;
  std::function<bool()> followStageCall;
  // Turns following on or off: preference, menu item, chip and settings.
  std::function<void(bool)> setFollowStageCall;

  // The album line.
  std::function<QString()> cloudAlbumName, cloudAlbumId;
  std::function<void(const QString& name, const QString& id)> setCloudAlbum;

  // Backup legs beyond their data: menus, buttons and cards, the folder chooser.
  std::function<void()> refreshBackupViews;
  std::function<void(OrvantaBackupLeg&)> captureBackupShareInfoForLeg;
  std::function<void(OrvantaBackupLeg&)> chooseBackupFolderForLeg;

  // Panels; an empty result is a cancel.
  std::function<QString(const QString& message, const QString& startDir)> chooseFolder;
  std::function<QString(const QString& message)> chooseListFile;
  std::function<QString(const QString& proposedName)> chooseSavePath;

  void fillDefaults();
};

class OrvantaShootSessions {
 public:
  OrvantaShootSessions(OrvantaShootHooks hooks, OrvantaShootKit kit, OrvantaShootListData& list,
                       OrvantaBackup& backup, OrvantaPreferences& prefs, OrvantaNotificationCenter& center);
  ~OrvantaShootSessions();
  OrvantaShootSessions(const OrvantaShootSessions&) = delete;
  OrvantaShootSessions& operator=(const OrvantaShootSessions&) = delete;

  OrvantaShootHooks& hooks() { return _hooks; }

  // Shoot archives.
  static QStringList shootSetupKeys();
  QVariantMap onlineEventInfo();
  std::optional<QString> archiveCurrentShootSetup();
  std::optional<QString> archiveCurrentShootSetupWithInfo(const QVariantMap& info);
  QStringList shootArchiveIdsNewestFirst() const;
  QString titleForShootArchive(const QVariantMap& archive) const;
  QVariantMap archive(const QString& id) const;  // empty when none or not a dictionary

  // Starting a new shoot.
  void startNewShoot();
  bool confirmStartNewShoot();
  void performStartNewShoot();
  void clearEventScreenState();

  // Leaving an event.
  std::optional<QString> eventChangeBlockedReason() const;
  // Shows "Not just yet" and returns true when an event change is blocked.
  bool refuseBlockedEventChange();
  void leaveCurrentEventFor(const QString& newTarget);
  void handOffWaitingWorkFor(const QString& newTarget);
  void pointBackupLeg(OrvantaBackupLeg& leg, const QString& folder, bool enabled);
  std::optional<QString> folderForNewEvent(const QString& name, const QString& nextTo, const QStringList& avoid) const;

  // Resuming.
  void resumePreviousShoot();
  void confirmResumeArchive(const QString& id);
  static QString resumeMessageReplacingList(bool replacing);
  bool resumeShootArchive(const QString& id);

  // Switching album.
  void requestAlbumSwitchTo(const QString& id, const QString& name);
  void switchEventToAlbum(const QString& id, const QString& name, const QString& targetDir, bool pullEventData,
                          const QVariantMap& info);
  std::map<long, QString> newBackupFoldersNamed(const QString& name, const QStringList& besides) const;
  QString moveToNewFoldersNamed(const QString& name, const QString& target, const QString& oldTarget,
                                const std::map<long, QString>& legDirs);
  void refreshAfterEventChange();

  // Opening a list.
  void openListFromFile();
  void requestOpenListAtPath(const QString& path);
  void openList(const OrvantaListReading& list, const QString& path, const QString& albumId, const QString& albumName);

  // The sheets' accessory and list export.
  QWidget* eventSheetAccessory(bool folderLine, QWidget* extra);
  void refreshAlbumSwitchFolderLine();
  void albumSwitchChooseFolder();
  void exportCurrentListFromSheet();
  QString chooseExportPath();
  QString suggestedExportName() const;

  // The New Shoot dialog and the launch question.
  void runNewShootSetup();
  void newShootPickTarget();
  void newShootPickBackup();
  void newShootSignIn();
  void newShootPickAlbum();
  void newShootAlbumRow(long tag);
  void newShootCancel();
  void newShootConfirm();
  void askResumeOrNewShootIfNeeded();

  // Album switch and list export state while a sheet runs.
  QString _switchTargetChoice;
  QPointer<QLabel> _switchTargetValue;
  QPointer<QLabel> _sheetExportNote;
  bool _followAfterPull = false;

  // The New Shoot dialog.
  QPointer<QDialog> _newShootWindow;
  QPointer<QLabel> _newShootTargetLabel;
  QPointer<QLabel> _newShootBackupLabel;
  QPointer<QAbstractButton> _newShootGoButton;
  QPointer<QAbstractButton> _newShootAlbumButton;
  QPointer<QLabel> _newShootAlbumHint;
  bool _newShootConfirmed = false;
  QVariantList _newShootAlbums;
  QString _newShootAlbumId;
  QString _newShootAlbumName;
  QPointer<QDialog> _newShootAlbumList;
  bool _newShootReopenAfterSignIn = false;
  // Tests look at a modal window while it runs; it is shown, then this runs.
  std::function<void(QDialog*)> _modalObserver;

 private:
  void refreshScreensAndBackups();
  void log(const QString& message) const { _hooks.fieldLog(message); }
  QString targetDir() const { return _hooks.targetDir(); }
  bool listOrTargetOnScreen() const;
  long rowCount() const;
  QString gridFilePath() const;
  void runModal(QDialog* dialog);
  void restyleNewShootAlbumButton();
  void addNewShootAlbumButton(QWidget* content, bool ready, bool signedIn, bool syncOn);

  OrvantaShootHooks _hooks;
  OrvantaShootKit _kit;
  OrvantaShootListData& _list;
  OrvantaBackup& _backup;
  OrvantaPreferences& _prefs;
  OrvantaNotificationCenter& _center;
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
};
