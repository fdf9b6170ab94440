#pragma once
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "kit/folder_chooser.h"
#include "platform/mainloop/default_mode_timer.h"

class OrvantaAppDelegate;
class OrvantaEulaGate;
class OrvantaEventMonitors;
class OrvantaFitCell;
class OrvantaLegal;
class OrvantaMainMenu;
class OrvantaMainWindow;
class OrvantaSettings;
class OrvantaShellWindowHost;
class QLabel;
class QMainWindow;

// A request for the application's modal sheet: the answer is 1000 plus the
// index of the clicked button.
struct OrvantaSheetRequest {
  QString title;
  QString message;
  QStringList buttons;
  long destructiveIndex = -1;
  QWidget* accessory = nullptr;
};

// The application shell's facet of the controller: the single-instance lock,
// the splash, the EULA gate, entering the application, the camera kick, the
// status line, sheets and the diagnostic export.
class OrvantaShell {
 public:
  explicit OrvantaShell(OrvantaAppDelegate& app);
  ~OrvantaShell();

  // "com.orvanta.tether.single-instance.lock" in the per-user temporary folder.
  static QString singleInstanceLockPath();
  // True when this process may run: the lock is taken, or the lock file
  // cannot be opened at all (then _instanceLockUnavailable is set).
  bool acquireSingleInstanceLock();
  void releaseSingleInstanceLock();

  void showSplash();
  void closeSplash();
  void installAppIconIfAvailable();
  // Builds the menu bar; the main window takes it when it is built.
  void installMainMenu();
  OrvantaMainMenu& mainMenu();

  // The one place where start-up meets the EULA: enters at once when the
  // current EULA version was accepted, else asks first.
  void runEulaGateThen(std::function<void()> enter);
  bool eulaAcceptedForCurrentVersion() const;
  QString currentEulaVersion() const;
  void showEulaAcceptanceScreen(std::function<void()> enter);
  void acceptEula();
  void declineEula();
  OrvantaEulaGate& eulaGate();

  void enterApplication();
  void kickCameraConnectNow();

  // The application-wide watches installed at launch (made on first use).
  OrvantaEventMonitors& eventMonitors();

  // Builds the main window once (its views are the main window object's).
  void buildUI();
  OrvantaMainWindow* mainWindow() const { return _mainWindow.get(); }
  // The path refresh: the backup buttons, the folder summary with the backup
  // state, the storage card's title and the album line, and a layout when a
  // backup card's visibility no longer matches its leg (main_window_host_list.cpp).
  void updatePathLabels();
  // The folder check and the backup cards, for the storage card's refresh.
  void updateStorageLabel();
  // Recomputes every control's title, colour, tooltip and enabled state from
  // the controller's state; from another thread it runs later on the main one.
  void updateControls();
  // Writes the target folder and the selected row to the preferences.
  void savePersistentPaths();

  // Status line: the last status, back to the readiness verdict 3.5 s after
  // the last one. Callable from any thread; the display follows on the main
  // queue from the values stored by then, so a burst ends on its last status.
  void setStatus(const QString& text, const QString& kind);
  // Sets the readiness verdict now, unless a reported status is still within
  // its 3.5 s (its return brings the verdict). Main thread.
  void refreshReadyStatusIfIdle();
  // The readiness verdict 1.25 s later (a saved photo's status stays that long).
  void scheduleReadyStatusRefresh();
  QString statusLineText() const;
  QString cameraCardStatusText() const { return _cameraCardText; }
  // Redraws the Camera card from the connection's state; callable from any thread.
  void refreshCameraStatus();
  // A notice of the launch (a damaged file kept aside, a move a killed run
  // left finished): on the status line once the launch's questions are
  // answered (a timer of the default mode waits out a sheet), one after
  // another, so none covers the other.
  void showLaunchNotice(const QString& text, const QString& kind);
  // A counter warning on the status line and the counter card for 3.5 s.
  void flashCounterWarning(const QString& message, const QString& shortLabel);
  // Quitting: the pending return to readiness and the end of a counter warning go.
  void stopStatusTimers();
  QString _cameraCardText;
  bool _statusIsReadiness = false;
  bool _lastStatusIsReadiness = false;  // the status shown is the readiness verdict
  long _statusRevertGen = 0;
  long _counterWarnGen = 0;

  long runSheetWithTitle(const QString& title, const QString& message, const QStringList& buttons,
                         long destructiveIndex, QWidget* accessory);
  void showSheetWithTitle(const QString& title, const QString& message);
  // The same sheet from the main queue, titled "Orvanta Tether" when no
  // title is given: returns at once; nothing shows once the shell is gone.
  void showSheetWithTitleSoon(const QString& title, const QString& message);

  // The Settings window (built on first open).
  OrvantaSettings& settings();

  // Help ▸ Legal & Licenses: one window, brought to the front.
  void showLegalAndLicenses();

  // Help ▸ Export Diagnostic Log…
  void exportDiagnosticLog();
  static QString diagnosticLogProposedName(const QDateTime& localNow);
  // ORVANTA_AUTO_ANSWER_SHEETS (process tests): every sheet is answered with
  // its first button, and a folder chooser that answer opens is cancelled.
  static bool answersSheetsWithoutAsking();

  // Where the interface meets the desktop; tests replace these.
  std::function<long(const OrvantaSheetRequest&)> _sheetPresenter;
  // Returns the chosen path, or an empty text when the operator cancels.
  std::function<QString(const QString& proposedName, const QString& message)> _saveChooser;
  std::function<void(const QString& path)> _fileRevealer;
  // Open panels that choose a folder: the chosen path, empty for cancel.
  std::function<QString(const OrvantaFolderQuestion& question)> _folderChooser;
  // Tests watch every status set here (main thread, as it is stored).
  std::function<void(const QString& text, const QString& kind)> _statusObserver;

  int _instanceLockFd = -1;
  bool _instanceLockUnavailable = false;
  QString _displayVersion;
  QPointer<QWidget> _splashWindow;
  QPointer<QWidget> _eulaWindow;
  QPointer<QMainWindow> _window;
  QPointer<OrvantaFitCell> _statusLabel;
  QString _targetDir;  // the target folder; empty when none
  QString _lastFriendlyStatus;
  QString _lastStatusKind;
  // The last status the Status card could not show whole: still in the
  // card's tooltip once the readiness verdict is back.
  QString _lastCutStatus;
  bool _storageTimer = false;
  bool _mainMenuInstalled = false;
  bool _appearanceObserver = false;
  std::function<void()> _eulaEnter;
  std::unique_ptr<OrvantaMainMenu> _mainMenu;
  std::unique_ptr<OrvantaLegal> _legal;
  std::unique_ptr<OrvantaEulaGate> _eulaGate;  // made on first use, from the install's resources
  std::unique_ptr<OrvantaShellWindowHost> _windowHost;
  std::unique_ptr<OrvantaMainWindow> _mainWindow;
  std::unique_ptr<OrvantaEventMonitors> _eventMonitors;
  std::unique_ptr<OrvantaSettings> _settings;

 private:
  void applyStatusDisplay();
  OrvantaAppDelegate& _app;
  unsigned long long _statusRevertTask = 0, _counterWarnTask = 0;
  void showNextLaunchNotice();
  std::vector<std::pair<QString, QString>> _launchNotices;
  std::unique_ptr<orvanta::DefaultModeTimer> _launchNoticeTimer;
  // Delayed work checks this so it does nothing once the shell is gone.
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
};
