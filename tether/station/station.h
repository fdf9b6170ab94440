#pragma once
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QImage>
#include <Qt>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "list/core/grid_row.h"
#include "platform/mainloop/default_mode_timer.h"
#include "tether/core/target_rescans.h"

class OrvantaCaptureFiling;
class OrvantaPreferences;
class OrvantaTether;
class QWidget;
namespace orvanta::usb {
class UsbCameraWatch;
}

// What the rest of tethering calls in the application: the shell's status
// line, log, sheets, menus and cards, and the list. Every entry has a
// harmless default; the application controller fills them in. Main thread.
struct OrvantaStationHooks {
  std::function<void(const QString& text, const QString& kind)> setStatus;
  std::function<void(const QString& message)> fieldLog;
  std::function<void()> refreshCameraStatus;
  std::function<void()> updateControls;
  std::function<void(const QString& title, const QString& message)> showAlert;  // returns at once
  // 1000 + the pressed button, or the code the sheet was stopped with.
  std::function<long(const QString& title, const QString& message, const QStringList& buttons, long destructiveIndex,
                     QWidget* accessory)>
      runSheetWithTitle;
  std::function<void(bool on)> setAutoConnectMenuChecked;
  // The USB watch to arm; null: none can be made.
  std::function<std::unique_ptr<orvanta::usb::UsbCameraWatch>()> makeUsbWatch;

  // The preview pane of the main window. The navigation list, its position
  // and the photo on screen are the window's; null while there is none.
  std::function<QStringList*()> previewImagePaths;
  std::function<long*()> previewIndex;
  std::function<QString*()> currentPreviewPath;
  // Shows a decoded photo: its file name, the counter text, the RAW chip and
  // the format chip (empty: hidden); then lays the chips out.
  std::function<void(const QImage& image, const QString& path, const QString& counter, bool rawChip,
                     const QString& formatChip)>
      applyPreviewToPane;
  // The overlay message; false when the overlay or the image view is missing.
  std::function<bool(const QString& text)> showJumpFlash;
  // Fades the overlay out over 0.25 s, then hides it if stillCurrent() holds.
  std::function<void(std::function<bool()> stillCurrent)> fadeJumpFlash;
  std::function<QImage(const QString& path)> decodePreview;
  // Work off the main thread (user-initiated priority).
  std::function<void(std::function<void()>)> runInBackground;
  // The range bar of an open import or split.
  std::function<bool()> rangeBarActive;
  std::function<bool()> rangeBarBusy;  // the import or the split is being carried out
  std::function<void()> importMarkFirst;
  std::function<void()> importMarkLast;
  std::function<void()> updateRangeBarControls;

  // Test shots: the list's selection and the controls that show the mode.
  std::function<void()> clearRowSelection;  // _selectedRow -1, the table's selection cleared
  std::function<std::optional<QString>()> selectedRowFileName;  // the cell as stored; none without a row
  std::function<void()> syncNoteFieldToSelection;
  std::function<void()> updatePathLabels;
  std::function<void()> refreshCounterDisplayForSelection;
  std::function<void()> refreshPauseButtons;
  std::function<void(bool on)> layoutTestShotBanner;
  std::function<bool(long pid)> processRuns;

  // Favourites. The folder chooser answers a path, empty for cancel; its
  // title is the window's, a few words, its message is shown inside.
  std::function<QString(const QString& title, const QString& prompt, const QString& message, const QString& startDir,
                        bool canCreate)>
      chooseFolder;
  std::function<void(const QString& path)> revealInFileManager;
  std::function<int(const QString& folder)> stateOfDirectory;
  std::function<QString()> favoriteFormat;  // "raw", "jpeg" or "both"
  std::function<void()> refreshSettingsPaths;
  std::function<void(const QString& title)> setStarFavoriteTitle;
  std::function<void(const QString& tooltip)> setFavoriteButtonTooltip;
  // The key capture field shown in the "Set Favorite Key" sheet.
  std::function<QWidget*(const QString& currentKey)> makeKeyCaptureField;
  std::function<QString(QWidget* field)> capturedKeyOf;
  std::function<void(QWidget* field)> disposeKeyCaptureField;

  // Rescans and renames: the list's rows and selection, the target folder.
  std::function<std::vector<OrvantaGridRow>*()> rows;
  std::function<long&()> selectedRow;
  std::function<long()> repairChipLeakedNames;
  std::function<QString(const QString& name)> baseNameByStrippingTags;
  std::function<QString()> targetDir;  // any thread; empty: none
  std::function<void()> saveGridToDisk;
  std::function<void()> applySearchFilter;  // rebuilds the display rows and reloads the table
  std::function<long()> backupsWaiting;     // distinct paths queued on the active legs
  std::function<bool()> cloudSyncOn;
  std::function<long()> cloudQueued;
  std::function<void()> verifyFolderWritability;
  std::function<void()> savePersistentPaths;
  std::function<void()> updateStorageLabel;
  // Queued copies follow the moved paths and the copies made move along;
  // `mirrored` runs once those have moved.
  std::function<void(const std::vector<std::pair<QString, QString>>& pairs, std::function<void()> mirrored)>
      relocateBackupForPairs;
  // Where a folder rename writes its record before the first rename; empty:
  // none is written.
  std::function<QString()> operationJournalFolder;
  std::function<bool()> syncViewActive;
  std::function<void()> refreshSyncTabData;
  // A one-line text field for a sheet.
  std::function<QWidget*(const QString& text)> makeTextField;
  std::function<QString(QWidget* field)> textOfField;
  std::function<void(QWidget* field)> disposeField;

  void fillDefaults();
};

// Two names are the same when equal after Unicode canonical composition
// (letter case counts); two missing names are the same, one is not.
bool orvanta_same_name(const std::optional<QString>& a, const std::optional<QString>& b);

// The tethering facet of the application controller beside the connection
// and filing: auto-detect and the USB camera watch, the photo arrival watch
// and the open watchdog. Main thread only.
class OrvantaTetherStation {
 public:
  OrvantaTetherStation(OrvantaStationHooks hooks, OrvantaPreferences& prefs);
  ~OrvantaTetherStation();
  OrvantaTetherStation(const OrvantaTetherStation&) = delete;
  OrvantaTetherStation& operator=(const OrvantaTetherStation&) = delete;

  OrvantaStationHooks& hooks() { return _hooks; }
  // Takes over the connection's and filing's hooks for what lives here.
  void attachConnection(OrvantaTether& connection);
  void attachFiling(OrvantaCaptureFiling& filing);
  OrvantaTether* connection() const { return _connection; }

  // Launch values read from the preferences by the restore of saved paths.
  void restoreSavedState();

  // Auto-detect and the USB camera watch.
  void startAutoDetectTimer();
  void stopAutoDetectTimer();
  void autoDetectTick();
  void toggleAutoConnect();
  void startUsbCameraWatch();
  void usbCameraAppeared();
  QString cameraAppearedPlanWithWorkerRunning(bool workerRunning) const;
  void usbCameraVanished();
  void stageFreshWorkerForCameraReturn();
  void reconnectNowFromUsbEvent();

  // Photo arrival watch.
  void notePhotoAnnouncedAt(double mediaTime);
  void notePhotoSettledAt(double mediaTime);
  void checkPhotosArrivingAt(double mediaTime);
  void resetPhotosOwed();
  void warnIfPhysicalCaptureIsNotReady();

  // Open watchdog and the card-read question. Times are the main executor's
  // monotonic seconds.
  void armOpenWatchdog();
  void armOpenWatchdogAt(double time);
  void disarmOpenWatchdog();
  void resetOpenWatchSamples();
  void noteDaemonCpuFromOpenWatch(const QString& line);
  void noteDaemonCpuFromOpenWatch(const QString& line, double at);
  bool cardReadInProgressAt(double time) const;
  QString openWatchdogVerdictAt(double time) const;
  void openWatchdogFired();
  void forceCameraReconnectFromOperator();
  bool openWatchdogArmed() const { return _openWatchdog.isActive(); }

  // Photo preview and navigation.
  void showPreviewPath(const QString& path, bool refreshList);
  void scheduleLatestCapturePreviewAtPath(const QString& path);
  void showPendingLatestCapturePreview();
  void refreshPreviewImageListAroundPath(const QString& path);
  void applyPreviewImage(const QImage& image, const QString& path);
  static QStringList computePreviewListInFolder(const QString& folder);
  static QStringList computePreviewListForFolderOf(const QString& path);
  void previewPreviousImage();
  void previewNextImage();
  void previewJumpBack() { previewJumpBy(-kPreviewJump); }
  void previewJumpForward() { previewJumpBy(kPreviewJump); }
  void previewJumpBy(long step);
  void importJumpBack() { importJumpBy(-kPreviewJump); }
  void importJumpForward() { importJumpBy(kPreviewJump); }
  void importJumpBy(long step);
  static QString jumpTitle(long direction);
  void flashJump(long step);
  void flashOverlay(const QString& text);
  // Key codes of the arrows: 123 left, 124 right. Command is Ctrl, Option
  // Alt, Control Meta.
  bool handlePreviewKeyCode(long keyCode, const QString& characters, Qt::KeyboardModifiers modifiers, bool modalUp);
  // The same from Qt's key and the characters without modifiers.
  bool handlePreviewKey(int qtKey, const QString& characters, Qt::KeyboardModifiers modifiers, bool modalUp);
  QStringList& previewPaths();
  long& previewIndexRef();
  QString& currentPreview();

  // Test shots.
  QString testShotRoot() const;
  QString testShotFolder();
  void toggleTestShotMode() { setTestShotMode(!_testShotMode, QStringLiteral("the test button")); }
  void setTestShotMode(bool on, const QString& reason);
  void layoutTestShotBanner() { _hooks.layoutTestShotBanner(_testShotMode); }
  void fileTestShot(const QString& sourcePath);
  long sweepStaleTestShotFolders();
  void removeTestShotFolder();

  // Favourites.
  void restoreFavoritesState();
  void saveFavoritesState();
  void chooseFavoritesFolder();
  bool favoritesAvailableOrWarn();
  void openFavoritesFolder();
  void saveFavoriteImage();
  void unfavoriteCurrentPhoto();
  QStringList favoriteCopyFilesForCurrentPhoto() const;
  static QString orvantaNormalizedFavoriteKey(const QString& text);
  QString favoriteKey() const;
  QString favoriteKeyDisplayName() const;
  void applyFavoriteKeyToUI();
  void setFavoriteKey();
  // Characters without modifiers (Shift applied); Command is Ctrl, Option Alt, Control Meta.
  bool favoriteKeyFiresForCharacters(const QString& characters, Qt::KeyboardModifiers modifiers, bool editingText,
                                     bool modalUp);
  // A modifier key's change, by its key code (54 to 63), with the flags then held.
  void noteFavoriteModifierEvent(long keyCode, Qt::KeyboardModifiers modifiers, double timestamp, bool editingText,
                                 bool modalUp);
  // The same from a Qt key press or release of a modifier key (its native key symbol).
  void noteFavoriteModifierKey(quint32 nativeKeysym, bool pressed, Qt::KeyboardModifiers modifiers, double timestamp,
                               bool editingText, bool modalUp);
  // Any other key press: a modifier held with it is a combination, never a tap.
  void noteKeyPressForFavoriteModifier();

  // Rescans of the target folder and the questions before it changes.
  void rescanOutputFolders();
  void rescanTargetFolderAddingNew(bool adding, bool announce);
  void rescanTargetFolder();
  long namesThatWouldBeAdoptedFrom(const QString& folder) const;
  long existingPhotoCountUnder(const QString& folder, long* folders) const;
  bool confirmTargetFolderChangeTo(const QString& folder);
  void askUploadBaselineForNewTarget(const QString& folder);
  void targetFolderDidChange();

  // Person-folder rename, written down before its first rename and told to
  // the backups and the online side when done. Main thread.
  long renameFolderAt(const QString& folder, const QString& typedName, QString* error);
  void applyFolderRenameFrom(const QString& folder, const QString& typedName);
  void renameFolderInteractive();

  // Auto-connect, auto-detect, USB watch.
  bool _autoConnect = true;
  bool _detectRunning = false;
  bool _detectTimer = false;  // the auto-detect tick runs
  bool _usbWatchArmed = false;
  bool _canonUsbPresent = false;
  bool _usbSawCameraOnce = false;
  // Photo arrival watch.
  int64_t _photosOwed = 0;
  double _photosOwedSince = 0;
  bool _photosNotArriving = false;
  // Open watchdog.
  double _openStartedAt = 0;
  double _daemonCpuLast = 0;
  double _daemonCpuLastAt = 0;
  double _daemonCpuPrev = 0;
  double _daemonCpuPrevAt = 0;
  // Test shots.
  bool _testShotMode = false;
  // Favourites, as the launch restores them (the favourites read them).
  QString _favoritesDir;
  QSet<QString> _favoritedPaths;
  QVariantMap _favoriteCopies;  // photo path -> list of copy paths
  bool _favoritesRestored = false;
  int _favDirState = 0;
  double _favModDownAt = 0;
  bool _favModCombo = false;
  QString _testShotDir;
  int64_t _testShotCount = 0;
  // Preview.
  QString _pendingPreviewPath;
  double _pendingPreviewQueuedAt = 0;
  QString _lastCapturedPath;
  int64_t _jumpFlashGen = 0;
  long _previewDecodes = 0;  // latest-capture decodes started

  static constexpr double kAutoDetectSeconds = 2.5;
  static constexpr double kArrivalCheckSeconds = 20.5;
  static constexpr double kArrivalThresholdSeconds = 20;
  static constexpr double kOpenFirstCheckSeconds = 120;
  static constexpr double kOpenRecheckSeconds = 30;
  static constexpr double kOpenCapSeconds = 480;
  static constexpr double kSampleMaxAgeSeconds = 45;
  static constexpr double kDaemonWorkingGrowth = 0.15;
  static constexpr double kLatestPreviewDelaySeconds = 0.45;
  static constexpr double kFlashSeconds = 0.45;
  static constexpr long kPreviewJump = 50;

 private:
  void log(const QString& m) { _hooks.fieldLog(m); }
  void status(const QString& text, const char* kind) { _hooks.setStatus(text, QString::fromLatin1(kind)); }
  double now() const;
  void markConnectionWanted();
  std::function<void()> guarded(std::function<void()> fn);
  void forgetFavorite(const QString& photo);
  orvanta::tether::TagStripper tagStripper() const;

  OrvantaStationHooks _hooks;
  OrvantaPreferences& _prefs;
  OrvantaTether* _connection = nullptr;
  OrvantaCaptureFiling* _filing = nullptr;
  std::unique_ptr<orvanta::usb::UsbCameraWatch> _usbWatch;
  orvanta::DefaultModeTimer _detectTick;
  orvanta::DefaultModeTimer _openWatchdog;
  orvanta::DefaultModeTimer _latestPreview;
  // The preview's state while no window holds it.
  QStringList _ownPreviewPaths;
  long _ownPreviewIndex = -1;
  QString _ownCurrentPreview;
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
};
