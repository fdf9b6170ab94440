/*
 * Takes the application from launch to a running main window and carries its status texts, sheets
 * and log export. Entry goes from the single-instance lock and the splash through the EULA gate to
 * enterApplication, which builds the window and then starts the camera connection. A reported
 * status is stored by setStatus, drawn from the main queue and replaced after 3.5 seconds by a
 * readiness verdict worked out from camera, folder and list. Facets such as the settings, menu and
 * monitors are made on first use. Work queued for later holds a weak pointer to _alive where it
 * must not outlive the shell.
 */
#include "app/shell/settings_window.h"
#include "app/shell/shell.h"

#include <QCheckBox>

#include "app/eula/eula.h"
#include "app/eula/resources.h"
#include "kit/sheets.h"
#include "kit/cells.h"
#include "kit/theme.h"
#include "app/mainwindow/main_window.h"
#include "app/shell/status_line.h"
#include "app/shell/app_delegate.h"
#include "app/shell/update_wiring.h"
#include "app/shell/event_data_list.h"
#include "photoops/ops/photo_ops.h"
#include "stagecall/stage_call.h"
#include "tether/connection/tether.h"
#include "tether/core/capture_numbering.h"
#include "tether/filing/capture_filing.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QSysInfo>
#include <QUrl>
#include <QVBoxLayout>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/qt/qt_text.h"
#include "base/text.h"
#include "app/shell/app_delegate.h"
#include "kit/control_factory.h"
#include "app/mainwindow/main_window.h"
#include "app/shell/diagnostic_text.h"
#include "app/shell/event_monitors.h"
#include "stagecall/stage_call.h"
#include "app/shell/main_menu.h"
#include "app/shell/main_menu_wiring.h"
#include "app/shell/main_window_host.h"
#include "app/shell/splash.h"
#include "tether/connection/tether.h"
#include "tether/core/capture_numbering.h"
#include "platform/bundle/bundle.h"
#include "platform/dispatch/dispatch.h"
#include "platform/dispatch/quit_watch.h"
#include "platform/folders/folders.h"
#include "platform/mainloop/default_mode_timer.h"
#include "platform/mainloop/main_queue.h"
#include "platform/preferences/preferences.h"

namespace {

// The image of the first of the names that exists and loads.
QImage imageResourceNamedAny(const QStringList& names) {
  // The order of the names is the order of preference. A file that exists but cannot be decoded is
  // passed over like a missing one, so a damaged first image still leaves the second its chance; a
  // null image comes back when none loads.
  for (const QString& name : names) {
    std::string path = orvanta::bundle::resourcePath(ns_to_std(name));
    if (path.empty()) continue;
    QImageReader reader(std_to_ns(path));
    QImage image = reader.read();
    if (!image.isNull()) return image;
  }
  return {};
}

// A missing, empty or unreadable log gives an empty string, and so does one with any invalid
// UTF-8: the whole text is dropped, not just the bad bytes. The export therefore goes on without
// that part instead of failing.
QString readLogFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = f.readAll();
  if (bytes.isEmpty() || !orvanta_is_valid_utf8(std::string_view(bytes.constData(), bytes.size()))) return {};
  return QString::fromUtf8(bytes);
}

// The result is empty when the dialog is cancelled, which exportDiagnosticLog takes as the order
// to stop before anything is logged or written.
QString chooseWithFileDialog(const QString& proposedName, const QString& message) {
  const QString dir = std_to_ns(orvanta::folders::desktop());
  return QFileDialog::getSaveFileName(nullptr, message, dir + QLatin1Char('/') + proposedName,
                                      QStringLiteral("Text (*.txt)"));
}


// Asks the desktop's file manager over D-Bus to show the file itself, and waits at most 3 seconds
// for the answer, during which the calling thread is blocked. Without a session bus, or on an
// error or timeout, it falls back to opening the folder that holds the file, with nothing
// selected.
void revealInFileManager(const QString& path) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ReplyMessage) return;
  }
  QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

}  // namespace

OrvantaShell::OrvantaShell(OrvantaAppDelegate& app) : _app(app) {
  const std::string& v = orvanta::bundle::shortVersion();
  _displayVersion = v.empty() ? QStringLiteral("7.04") : std_to_ns(v);
  _sheetPresenter = [](const OrvantaSheetRequest& r) {
    return OrvantaSheets::runSheetWithTitle(r.title, r.message, r.buttons, r.destructiveIndex, r.accessory);
  };
  // The window is looked up at each call, not captured now: at this point it does not exist yet,
  // and a sheet shown before buildUI gets a null window here.
  OrvantaSheets::setMainWindowProvider([this]() -> QWidget* { return _window.data(); });
  _saveChooser = chooseWithFileDialog;
  _fileRevealer = revealInFileManager;
  _folderChooser = [](const OrvantaFolderQuestion& q) { return orvantaChooseFolder(q); };
  // Default-mode timers wait while a sheet runs or a menu is tracked.
  orvanta::setModalLoopProbe(
      [] { return QApplication::activeModalWidget() != nullptr || QApplication::activePopupWidget() != nullptr; });
}

// The order matters. The monitors go first because their hooks call settings(), which would build
// a fresh settings object if an event came in after the reset. The settings go before the main
// window because the Tether and Backup contents were built into a host that belongs to it.
OrvantaShell::~OrvantaShell() {
  _eventMonitors.reset();
  _settings.reset();
  releaseSingleInstanceLock();
  delete _splashWindow.data();
  delete _eulaWindow.data();
  _mainWindow.reset();
  delete _window.data();
}

// ---------------------------------------------------------------- lock

QString OrvantaShell::singleInstanceLockPath() {
  return std_to_ns(orvanta::folders::userTemp()) + QStringLiteral("/com.orvanta.tether.single-instance.lock");
}

// Returns false when flock refuses the lock, which is what happens while another instance holds
// it. A lock file that cannot be opened returns true with _instanceLockUnavailable set, so a file
// system problem does not keep the operator from working.
bool OrvantaShell::acquireSingleInstanceLock() {
  const QByteArray path = singleInstanceLockPath().toUtf8();
  // Close-on-exec, or the camera worker would inherit the lock and, orphaned
  // after a crash, make every later launch refuse.
  int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    _instanceLockFd = -1;
    _instanceLockUnavailable = true;
    orvanta_field_logf("[Orvanta][LAUNCH] single-instance lock file {} cannot be opened ({}): running without a lock",
                       path.constData(), std::strerror(errno));
    return true;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    _instanceLockFd = -1;
    return false;
  }
  // The lock itself decides who runs; the process id is information, so a failed write is at most
  // logged. The file outlives earlier runs and has to be emptied first: writing “87” and a newline
  // over “12345” and a newline would otherwise leave “45” behind on a second line.
  if (::ftruncate(fd, 0) == 0) {
    const std::string pid = std::to_string(static_cast<long>(::getpid())) + "\n";
    if (::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
      orvanta_field_log("[Orvanta][LAUNCH] could not write the process id into the single-instance lock file");
  }
  // The descriptor stays open for as long as the lock is wanted, since closing it would give the
  // lock up.
  _instanceLockFd = fd;
  return true;
}

// Can be called again without effect, because the descriptor is set to -1 after the first release.
// The lock file stays on disk; the next launch reuses it.
void OrvantaShell::releaseSingleInstanceLock() {
  if (_instanceLockFd < 0) return;
  ::flock(_instanceLockFd, LOCK_UN);
  ::close(_instanceLockFd);
  _instanceLockFd = -1;
}

// ---------------------------------------------------------------- splash, icon, menu

void OrvantaShell::showSplash() {
  if (_splashWindow) return;
  QImage mark = imageResourceNamedAny({QStringLiteral("orvanta_tether_splash_mark.png"),
                                       QStringLiteral("orvanta_splash_mark.png")});
  auto* splash = new OrvantaSplashWindow(mark, OrvantaTether::splashTagline(), _displayVersion);
  _splashWindow = splash;
  splash->show();
  splash->raise();
  splash->activateWindow();
}

// The splash disappears at once but is destroyed from the event loop, so this may be called from
// one of its own handlers. Clearing the pointer lets a later showSplash build a new one instead of
// returning early.
void OrvantaShell::closeSplash() {
  if (!_splashWindow) return;
  _splashWindow->hide();
  _splashWindow->deleteLater();
  _splashWindow = nullptr;
}

void OrvantaShell::installAppIconIfAvailable() {
  // When the bundle has a compiled asset catalogue, no window icon is set from here; the loose
  // image files serve only bundles without one.
  if (!orvanta::bundle::resourcePath("Assets.car").empty()) return;
  QImage icon = imageResourceNamedAny({QStringLiteral("orvanta_tether_icon.icns"),
                                       QStringLiteral("orvanta_tether_icon.png")});
  if (!icon.isNull()) QApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon)));
}

// Builds and wires the menu once, however often it is called. buildUI attaches the menu bar only
// if the menu exists by then, so this has to run before it for the bar to be attached there.
void OrvantaShell::installMainMenu() {
  if (_mainMenuInstalled) return;
  _mainMenuInstalled = true;
  mainMenu().build(orvanta_main_menu_setup(_app));
  orvanta_wire_main_menu(mainMenu(), _app);
}

OrvantaSettings& OrvantaShell::settings() {
  if (!_settings) {
    _settings = std::make_unique<OrvantaSettings>(&_app);
    // Wired in the same step as the creation, so no caller of settings() gets an object without
    // its update hooks.
    orvanta_wire_update_settings(*_settings, _app);
  }
  return *_settings;
}

OrvantaMainMenu& OrvantaShell::mainMenu() {
  if (!_mainMenu) _mainMenu = std::make_unique<OrvantaMainMenu>();
  return *_mainMenu;
}

void OrvantaShell::showLegalAndLicenses() {
  // The versions are read on the first showing and kept with the object, which is then shown again
  // on later calls.
  if (!_legal) {
    OrvantaLegalInfo info;
    info.appVersion = _displayVersion;
    info.sdkVersionFromBuild = std_to_ns(orvanta::bundle::sdkVersion());
    _legal = std::make_unique<OrvantaLegal>(OrvantaResources::standard(), info);
  }
  _legal->showLegalAndLicenses();
}

// ---------------------------------------------------------------- EULA gate

OrvantaEulaGate& OrvantaShell::eulaGate() {
  if (!_eulaGate) {
    _eulaGate = std::make_unique<OrvantaEulaGate>(OrvantaResources::standard(), OrvantaPreferences::standard(),
                                                  _displayVersion);
    _eulaGate->setDeclineHandler([this] { declineEula(); });
  }
  return *_eulaGate;
}

// The gate is made on first use, so even this const question may have to create it; hence the
// const_cast here and in the next method.
QString OrvantaShell::currentEulaVersion() const {
  return const_cast<OrvantaShell*>(this)->eulaGate().currentEulaVersion();
}

bool OrvantaShell::eulaAcceptedForCurrentVersion() const {
  return const_cast<OrvantaShell*>(this)->eulaGate().eulaAcceptedForCurrentVersion();
}

// With the current version accepted, enter runs before this returns. Otherwise it returns with the
// acceptance screen up and enter waits in _eulaEnter, so code after the call must not assume that
// the application was entered.
void OrvantaShell::runEulaGateThen(std::function<void()> enter) {
  if (eulaAcceptedForCurrentVersion()) {
    enter();
    return;
  }
  showEulaAcceptanceScreen(std::move(enter));
}

void OrvantaShell::showEulaAcceptanceScreen(std::function<void()> enter) {
  orvanta_field_log("[Orvanta][EULA] asking for acceptance of the EULA");
  _eulaEnter = std::move(enter);
  eulaGate().runEulaGateThen([this] {
    _eulaWindow = nullptr;
    // Moved out and cleared before it is called: the continuation runs once, and if it leads to
    // another acceptance screen, the new continuation stored there is not wiped afterwards.
    auto go = std::move(_eulaEnter);
    _eulaEnter = nullptr;
    if (go) go();
  });
  _eulaWindow = eulaGate().eulaWindow();
}

// The operator's acceptance: the box ticked and "Accept and Continue" pressed.
void OrvantaShell::acceptEula() {
  if (OrvantaEulaWindow* w = eulaGate().eulaWindow()) w->acceptCheckbox()->setChecked(true);
  eulaGate().acceptEula();
}

void OrvantaShell::declineEula() {
  if (_app._terminate) _app._terminate();
}

// ---------------------------------------------------------------- entering

OrvantaEventMonitors& OrvantaShell::eventMonitors() {
  if (!_eventMonitors) {
    _eventMonitors = std::make_unique<OrvantaEventMonitors>(_app);
    // The favourite key and the preview's keys belong to the tether facet.
    OrvantaMonitorHooks& h = _eventMonitors->hooks();
    // The hooks hold the application delegate and fetch the facet they need at each call. Creating
    // the monitors therefore does not create the settings or other facets, and a hook does not
    // keep a pointer to a facet that has gone.
    OrvantaAppDelegate* a = &_app;
    h.noteFavoriteModifierKey = [a](quint32 keysym, bool pressed, Qt::KeyboardModifiers mods, double at, bool editing,
                                    bool modal) {
      a->tether().noteFavoriteModifierKey(keysym, pressed, mods, at, editing, modal);
    };
    h.noteKeyPressForFavoriteModifier = [a] { a->tether().noteKeyPressForFavoriteModifier(); };
    h.favoriteKeyFiresForCharacters = [a](const QString& chars, Qt::KeyboardModifiers mods, bool editing, bool modal) {
      return a->tether().favoriteKeyFiresForCharacters(chars, mods, editing, modal);
    };
    h.saveFavoriteImage = [a] { a->tether().saveFavoriteImage(); };
    h.settingsWindow = [a] { return a->shell().settings().window(); };
    h.settingsSection = [a] { return long(a->shell().settings()._settingsSection); };
    h.showSettingsSection = [a](long n) { a->shell().settings().showSettingsSection(int(n)); };
    h.beginSplitForModelRow = [a](long row) { a->photoOps().beginSplitForModelRow(row); };
    h.listPulled = [a](const QVariantMap& p) { a->eventDataList().listPulled(p); };
    h.stageOnNowAnnounced = [a](const QVariantMap& p) { a->stageCall().stageOnNowAnnounced(p); };
    h.stageCallStateChanged = [a](const QVariantMap& p) { a->stageCall().stageCallStateChanged(p); };
    h.stageStatusReceived = [a](const QVariantMap& p) { a->stageCall().stageStatusReceived(p); };
    h.refreshStageChip = [a] { a->stageCall().refreshStageChip(); };
    h.mediaRefreshDone = [a](const QVariantMap& p) { a->eventDataList().mediaRefreshDone(p); };
    h.applyLineupRefresh = [a](const QVariantList& rows) { a->eventDataList().applyLineupRefresh(rows); };
    h.handlePreviewKeyCode = [a](int key, const QString& chars, Qt::KeyboardModifiers mods, bool modal) {
      return a->tether().handlePreviewKey(key, chars, mods, modal);
    };
    // An alert returns at once; the sheet comes up on the main queue.
    _eventMonitors->hooks().showAlert = [this, alive = std::weak_ptr<int>(_alive)](const QString& title,
                                                                                    const QString& message) {
      orvanta::mainAsync([this, alive, title, message] {
        if (!alive.expired()) showSheetWithTitle(title, message);
      });
    };
  }
  return *_eventMonitors;
}

void OrvantaShell::buildUI() {
  if (_mainWindow) return;
  // The window host comes first because the main window takes a reference to it. The main window
  // must then be built before the settings contents, which go into its _settingsContent host, and
  // controlFor is handed over once those controls exist.
  _windowHost = std::make_unique<OrvantaShellWindowHost>(_app);
  _mainWindow = std::make_unique<OrvantaMainWindow>(*_windowHost);
  _mainWindow->buildUI();
  // The Tether and Backup settings live with the window from now on.
  settings().buildTetherContent(_mainWindow->_settingsContent);
  _mainWindow->_settingsControlFor = [this](OrvantaControl c, int index) { return settings().controlFor(c, index); };
  _window = _mainWindow->_window;
  if (_mainMenu && _mainMenu->bar()) _window->setMenuBar(_mainMenu->bar());
  _statusLabel = _mainWindow->_statusLabel;
  _mainWindow->_flashCounterWarning = [this](const QString& message, const QString& shortLabel) {
    flashCounterWarning(message, shortLabel);
  };
  // What was reported before the window existed.
  if (!_lastFriendlyStatus.isEmpty()) applyStatusDisplay();
  refreshCameraStatus();
}

// On a second entry the existing window is only brought to the front, but the camera is kicked
// again as well. On the first, the path labels and controls are filled before readiness is judged,
// and the steps are named through _app.step as they start.
void OrvantaShell::enterApplication() {
  _app.step("enterApplication");
  if (_window) {
    _window->show();
    _window->raise();
    _window->activateWindow();
  } else {
    orvanta_field_log("[Orvanta][LAUNCH] entering the application");
    _app.step("buildUI");
    buildUI();
    _app.step("updatePathLabels");
    updatePathLabels();
    _app.step("updateControls");
    updateControls();
    _app.step("refreshReadyStatusIfIdle");
    refreshReadyStatusIfIdle();
    // The notice is queued, not set directly. With no other status pending, the readiness verdict
    // shows first, the notice replaces it about 1 second later, and the verdict returns 3.5
    // seconds after that. Only the file name is shown, not its path.
    const QString kept = OrvantaPreferences::standard().damagedFileKeptAs();
    if (!kept.isEmpty())
      showLaunchNotice(QStringLiteral("The settings file could not be read — it was kept as “%1” and the defaults are used.")
                    .arg(QFileInfo(kept).fileName()),
                QStringLiteral("warn"));
  }
  // A quit asked while the window was being built: nothing more starts.
  if (orvanta::quitRequested()) {
    orvanta_field_log("[Orvanta][LAUNCH] a quit was asked while entering — the camera is not started");
    return;
  }
  _app.step("kickCameraConnectNow");
  kickCameraConnectNow();
}

void OrvantaShell::kickCameraConnectNow() {
  OrvantaTether& t = _app.connection();
  orvanta_field_logf(
      "[Orvanta][SWAP] launch kick: connected={} workerRunning={} ready={} hadSession={} inFlight={} pending={} "
      "requested={}",
      int(t._cameraConnected), int(t.workerRunning()), int(t._workerReady), int(t._workerHadSession),
      int(t._connectCommandInFlight), int(t._pendingConnect), int(t._connectRequested));
  t.kickCameraConnectNow();
}

void OrvantaShell::savePersistentPaths() {
  // Only what is set is written: nothing saved is ever removed here.
  OrvantaPreferences& prefs = OrvantaPreferences::standard();
  const std::string& csv = _app.list()._listData._csvPath;
  if (!csv.empty()) prefs.setString(QStringLiteral("OrvantaLastCSVPath"), std_to_ns(csv));
  if (!_targetDir.isEmpty()) prefs.setString(QStringLiteral("OrvantaLastTargetDir"), _targetDir);
  // Row 0 is a real selection, so the test is for negative values. With nothing selected the row
  // saved earlier stays in the preferences.
  const long row = _app.list()._selectedRow;
  if (row >= 0) prefs.setInteger(QStringLiteral("OrvantaLastSelectedRowIndex"), row);
  // The next image number survives a restart, so continuous numbering goes on.
  if (_mainWindow && _mainWindow->_counterField) {
    const long long counter = orvanta::tether::integerValue(ns_to_std(_mainWindow->_counterField->text()));
    // A field that yields zero or less is not stored; the last good number stays in place.
    if (counter > 0) prefs.setInteger(QStringLiteral("OrvantaLastCounterValue"), counter);
  }
}

// ---------------------------------------------------------------- status and sheets

namespace {

OrvantaColor colorFor(OrvantaStatusColor c) {
  switch (c) {
    case OrvantaStatusColor::Good: return OrvantaTheme::greenColor();
    case OrvantaStatusColor::Problem: return OrvantaTheme::redColor();
    case OrvantaStatusColor::Warning: return OrvantaTheme::orangeColor();
    // Help leaves the switch and takes the colour below, as would a value outside the enum. With
    // no default label, a compiler that checks enum switches can point out a status colour added
    // later.
    case OrvantaStatusColor::Help: break;
  }
  return orvanta_theme_help();
}

// The first two are equal so that a counter warning's orange field and its status text, set
// together in flashCounterWarning, also end together. Changing one alone would leave the field
// orange after the text has gone, or the reverse.
constexpr double kStatusRevertSeconds = 3.5;
constexpr double kCounterWarningSeconds = 3.5;
constexpr double kReadyAfterSavedSeconds = 1.25;

}  // namespace

// May be called from any thread; off the main thread the call is queued and nothing is stored
// until it runs there. The texts are stored and the observer is told at once, while the label
// follows from the main queue. A null kind counts as “neutral”.
void OrvantaShell::setStatus(const QString& text, const QString& kind) {
  // The stored fields and the generation change on the main thread only.
  if (!orvanta::isMainThread()) {
    orvanta::mainAsync([this, alive = std::weak_ptr<int>(_alive), text, kind] {
      if (!alive.expired()) setStatus(text, kind);
    });
    return;
  }
  _lastFriendlyStatus = text.isNull() ? QString(QLatin1String("")) : text;
  _lastStatusKind = kind.isNull() ? QStringLiteral("neutral") : kind;
  // Copied because the drawing happens later: by then refreshReadyStatusIfIdle has set
  // _statusIsReadiness back to false, and applyStatusDisplay could no longer tell a verdict from a
  // reported message.
  _lastStatusIsReadiness = _statusIsReadiness;
  if (_statusObserver) _statusObserver(_lastFriendlyStatus, _lastStatusKind);
  std::weak_ptr<int> alive = _alive;
  // A readiness verdict gets no return of its own. If it did, each verdict would set off the next
  // one every 3.5 seconds for as long as the application is idle.
  if (!_statusIsReadiness) {
    const long gen = ++_statusRevertGen;
    // Only the newest return can do anything; the older one goes.
    orvanta::mainExecutor().cancel(_statusRevertTask);
    _statusRevertTask = orvanta::mainExecutor().postAfterCancellable(kStatusRevertSeconds, [this, alive, gen] {
      if (alive.expired() || gen != _statusRevertGen) return;
      // Cleared before the refresh, which takes a non-zero task as a status still within its time
      // and would return without setting the verdict.
      _statusRevertTask = 0;
      refreshReadyStatusIfIdle();
    });
  }
  // The queued call draws whatever is stored when it runs. If “A” and then “B” are set in one turn
  // of the loop, both calls draw “B” and “A” is never seen on the label, though the observer was
  // told of both.
  orvanta::mainAsync([this, alive] {
    if (!alive.expired()) applyStatusDisplay();
  });
}

void OrvantaShell::applyStatusDisplay() {
  // Before the window exists nothing is lost: the text stays in _lastFriendlyStatus, and buildUI
  // calls this again once there is a label.
  if (!_statusLabel) return;
  const OrvantaStatusKindLook look = orvantaStatusKindLook(_lastStatusKind);
  _statusLabel->setText(QStringLiteral("● ") + _lastFriendlyStatus);
  styleStatusValue(_statusLabel, colorFor(look.dot));
  if (OrvantaMainWindow* w = mainWindow()) OrvantaTheme::tintStatusCard(w->_readinessCard, look.tone);
  // A message the card had to cut stays readable after it has gone: the
  // readiness verdict that follows names it in its tooltip.
  if (!_lastStatusIsReadiness) {
    // The width is measured after fitting, so a text counts as cut only if it is still too wide
    // then. With a label 202 wide the room is 200: a fitted width of 230 keeps the message for the
    // tooltip, while 150 clears any message kept earlier. Verdicts skip this block and so leave
    // the kept message alone.
    const double room = _statusLabel->width() - 2;
    const OrvantaFitCell::Fit fit = OrvantaFitCell::fit(_statusLabel->styledText(), room, _statusLabel->font());
    _lastCutStatus = fit.text.width(_statusLabel->font()) > room ? _lastFriendlyStatus : QString();
  }
  _statusLabel->setToolTip(_lastStatusIsReadiness && !_lastCutStatus.isEmpty()
                               ? QStringLiteral("%1\n\nLast message: %2").arg(_lastFriendlyStatus, _lastCutStatus)
                               : _lastFriendlyStatus);
}

void OrvantaShell::refreshReadyStatusIfIdle() {
  // Idle: no reported status is still within its time. Setting the verdict
  // at once would wipe a status (an error too) before anyone could read it;
  // its own return brings the verdict.
  if (_statusRevertTask != 0) return;
  // The flag is a side channel to setStatus, which reads it during the call below, and it must be
  // back to false before any other status is reported. Left on, that status would start no return
  // and stay until something replaced it.
  _statusIsReadiness = true;
  OrvantaTether& t = _app.connection();
  OrvantaTargetProblems& target = _app.filing().targetProblems();
  OrvantaReadinessInputs in;
  in.cameraConnected = t._cameraConnected;
  in.watching = t._watching;
  in.targetSet = !_targetDir.isEmpty();
  in.targetDirState = target._targetDirState;
  in.targetWritableState = target._targetWritableState;
  in.listHasRows = !_app.list()._listData._rows.empty();
  const OrvantaReadinessVerdict v = orvantaReadinessVerdict(in);
  // The verdict can ask for the folder's writability to be verified, which is started before the
  // verdict is shown. The text set below still comes from the inputs gathered above, so a result
  // of that check shows with a later refresh.
  if (v.verifyWritability) t.hooks().verifyFolderWritability();
  setStatus(v.text, v.kind);
  _statusIsReadiness = false;
}

void OrvantaShell::stopStatusTimers() {
  if (_launchNoticeTimer) _launchNoticeTimer->stop();
  orvanta::mainExecutor().cancel(_statusRevertTask);
  orvanta::mainExecutor().cancel(_counterWarnTask);
  // Zero means that no task is pending. Without this reset, refreshReadyStatusIfIdle would go on
  // waiting for a return that has been cancelled and would never set a verdict.
  _statusRevertTask = _counterWarnTask = 0;
}

// Asks for the verdict after 1.25 seconds but does not force it: if a status is still within its
// 3.5 seconds by then, the refresh does nothing and that status's own return brings the verdict.
void OrvantaShell::scheduleReadyStatusRefresh() {
  orvanta::mainAfter(kReadyAfterSavedSeconds, [this, alive = std::weak_ptr<int>(_alive)] {
    if (!alive.expired()) refreshReadyStatusIfIdle();
  });
}

namespace {
constexpr double kFirstLaunchNoticeSeconds = 1.0;
}

// Notices queue up and are shown one at a time. Three queued during launch appear about 1, 4.5 and
// 8 seconds after the first was queued. While the timer is active a new one just joins the queue;
// restarting it would push back the notice already due.
void OrvantaShell::showLaunchNotice(const QString& text, const QString& kind) {
  _launchNotices.emplace_back(text, kind);
  if (!_launchNoticeTimer) _launchNoticeTimer = std::make_unique<orvanta::DefaultModeTimer>();
  if (_launchNoticeTimer->isActive()) return;
  _launchNoticeTimer->startOnce(kFirstLaunchNoticeSeconds, [this] { showNextLaunchNotice(); });
}

void OrvantaShell::showNextLaunchNotice() {
  if (_launchNotices.empty()) return;
  // Copied, not referenced, because the next line removes the entry from the queue and both texts
  // are still needed for setStatus.
  const auto [text, kind] = _launchNotices.front();
  _launchNotices.erase(_launchNotices.begin());
  // Started before the status, so the next notice comes before the return to
  // readiness that falls due at the same moment.
  if (!_launchNotices.empty()) _launchNoticeTimer->startOnce(kStatusRevertSeconds, [this] { showNextLaunchNotice(); });
  setStatus(text, kind);
}

// The status is set even without a window; the orange field and title need one. The message goes
// to the status line and the title's tooltip, the short label into the title itself.
void OrvantaShell::flashCounterWarning(const QString& message, const QString& shortLabel) {
  setStatus(message, QStringLiteral("warn"));
  OrvantaMainWindow* w = mainWindow();
  if (!w || !w->_counterField) return;
  const long gen = ++_counterWarnGen;
  // Also while the field is being edited: the warning is about what was typed.
  QPalette p = w->_counterField->palette();
  p.setColor(QPalette::Text, OrvantaTheme::orangeColor().color());
  w->_counterField->setPalette(p);
  if (w->_counterCardTitle) {
    w->_counterCardTitle->setTextColor(OrvantaTheme::orangeColor());
    w->_counterCardTitle->setText(shortLabel);
    w->_counterCardTitle->setToolTip(message);
  }
  // A second warning within the 3.5 seconds replaces the pending reset, so the field stays orange
  // for the full time counted from the latest warning. The generation number covers a reset that
  // would run all the same.
  orvanta::mainExecutor().cancel(_counterWarnTask);
  _counterWarnTask = orvanta::mainExecutor().postAfterCancellable(kCounterWarningSeconds, [this, alive = std::weak_ptr<int>(_alive), gen] {
    if (alive.expired() || gen != _counterWarnGen) return;
    _counterWarnTask = 0;
    // Fetched again, since the window and its field may have gone during the wait. The normal look
    // is written out in full, so the colours, title and tooltip here have to match the card's
    // usual ones.
    OrvantaMainWindow* w = mainWindow();
    if (!w || !w->_counterField) return;
    QPalette p = w->_counterField->palette();
    p.setColor(QPalette::Text, OrvantaTheme::brandTextColor().color());
    w->_counterField->setPalette(p);
    if (w->_counterCardTitle) {
      w->_counterCardTitle->setTextColor(orvanta_theme_help());
      w->_counterCardTitle->setText(QString::fromUtf8("✎ Next Image #"));
      w->_counterCardTitle->setToolTip(QString::fromUtf8("Editable — click the number to set it"));
    }
  });
}

// Gathers the state of the camera, filing, favourites and preferences into one plain struct and
// lets the main window derive its controls from that. Whatever changes one of these inputs has to
// call this for the controls to follow.
void OrvantaShell::updateControls() {
  if (!orvanta::isMainThread()) {
    orvanta::mainAsync([this] { updateControls(); });
    return;
  }
  OrvantaMainWindow* w = mainWindow();
  if (w) {
    OrvantaTether& t = _app.connection();
    OrvantaCaptureSettings& settings = _app.filing().settings();
    OrvantaControlInputs in;
    in.pendingConnect = t._pendingConnect;
    in.cameraConnected = t._cameraConnected;
    in.targetSet = !_targetDir.isEmpty();
    in.favoritesSet = !_app.tether()._favoritesDir.isEmpty();
    in.saveModeIndex = settings._saveModeIndex;
    // A null type leaves the input at its default. Lower case makes “JPG” and “jpg” the same to
    // the window.
    if (!t._cameraFileType.isNull()) in.cameraFileType = ns_to_std(t._cameraFileType.toLower());
    in.darkMode = OrvantaTheme::storedModeIsDark(OrvantaPreferences::standard());
    in.perFolderNumbering = settings.perFolderNumbering();
    in.backupFormat = ns_to_std(settings.backupFormatPref());
    in.favoriteFormat = ns_to_std(settings.favoriteFormatPref());
    in.captured = !_windowHost->lastCapturedPath().isEmpty();
    // The window adds what it alone knows, including previewShown. The favourites test on the next
    // line reads that field and so has to come after this call.
    w->fillControlInputs(in);
    in.previewInFavorites = in.previewShown && _app.tether()._favoritedPaths.contains(w->_currentPreviewPath);
    w->updateControls(in);
    // Runs after the window has set its controls, so that the general pass does not undo what is
    // held here.
    _app.photoOps().keepWindowButtonsHeld();
  }
  refreshCameraStatus();
}

void OrvantaShell::refreshCameraStatus() {
  if (!orvanta::isMainThread()) {
    orvanta::mainAsync([this, alive = std::weak_ptr<int>(_alive)] {
      if (!alive.expired()) refreshCameraStatus();
    });
    return;
  }
  const OrvantaTether& t = _app.connection();
  const OrvantaTetherStation& station = _app.tether();
  OrvantaCameraCardInputs in;
  in.connected = t._cameraConnected;
  in.photosNotArriving = station._photosNotArriving;
  in.holdingPhotos = t._cameraHoldingPhotos;
  in.noCardMacOnly = t._cameraNoCardMacOnly;
  in.usbWatchArmed = station._usbWatchArmed;
  in.canonUsbPresent = station._canonUsbPresent;
  in.cameraError = t._cameraError;
  in.cameraNotDetected = t._cameraNotDetected;
  in.pendingConnect = t._pendingConnect;
  in.connectRequested = t._connectRequested;
  in.connectDetail = t._cameraConnectDetail;
  in.autoInitiatedConnect = t._autoInitiatedConnect;
  in.targetSet = !_targetDir.isEmpty();
  in.autoConnect = station._autoConnect;
  in.autoConnectSuppressed = t._autoConnectSuppressed;
  in.detectRunning = station._detectRunning;
  const OrvantaCameraCardState st = orvantaCameraCardState(in);
  // Stored before the window is looked for, so the camera's word is current even while there is no
  // card to show it on.
  _cameraCardText = st.word;
  OrvantaMainWindow* w = mainWindow();
  if (!w || !w->_cameraStatusLabel) return;
  w->_cameraStatusLabel->setText(QStringLiteral("● ") + st.word);
  styleStatusValue(w->_cameraStatusLabel, colorFor(st.color));
  OrvantaTheme::tintStatusCard(w->_cameraCard, st.tone);
  w->_cameraStatusLabel->setToolTip(st.tooltip());
  w->refreshCompactCameraIcon();
}

QString OrvantaShell::statusLineText() const {
  if (!_statusLabel) return {};
  // The value shown, dot and text, as one reads it.
  QString text = _statusLabel->text();
  if (text.startsWith(QStringLiteral("●  "))) text.remove(1, 1);
  return text;
}

// Unset, empty and “0” mean no; any other value means yes, so “1” does, but so do “00” and
// “false”.
bool OrvantaShell::answersSheetsWithoutAsking() {
  const char* v = std::getenv("ORVANTA_AUTO_ANSWER_SHEETS");
  return v && *v && std::strcmp(v, "0") != 0;
}

// Returns the presenter's result. When sheets are answered without asking, or no presenter is set,
// the result is 1000 whatever the buttons are, and destructiveIndex is not looked at. A caller
// that offers a destructive choice has to order its buttons with that in mind.
long OrvantaShell::runSheetWithTitle(const QString& title, const QString& message, const QStringList& buttons,
                                     long destructiveIndex, QWidget* accessory) {
  OrvantaSheetRequest r{title, message, buttons, destructiveIndex, accessory};
  if (answersSheetsWithoutAsking()) {
    orvanta_field_log(QStringLiteral("[Orvanta][SHEET] answered without asking: ") + title);
    return 1000;
  }
  return _sheetPresenter ? _sheetPresenter(r) : 1000;
}

void OrvantaShell::showSheetWithTitle(const QString& title, const QString& message) {
  runSheetWithTitle(title, message, {QStringLiteral("OK")}, -1, nullptr);
}

// Returns before the sheet is up, for callers that must not be held while it runs. An empty title
// is replaced by the application's name.
void OrvantaShell::showSheetWithTitleSoon(const QString& title, const QString& message) {
  const QString t = title.isEmpty() ? QStringLiteral("Orvanta Tether") : title;
  orvanta::mainAsync([this, alive = std::weak_ptr<int>(_alive), t, message] {
    if (!alive.expired()) showSheetWithTitle(t, message);
  });
}

// ---------------------------------------------------------------- diagnostic export

QString OrvantaShell::diagnosticLogProposedName(const QDateTime& localNow) {
  // The time is written without a colon: at 14:07 the name ends in “-1407.txt”. Two exports within
  // the same minute get the same proposal.
  return QStringLiteral("Orvanta-Photo-Tether-log-%1.txt").arg(localNow.toString(QStringLiteral("yyyy-MM-dd-HHmm")));
}

void OrvantaShell::exportDiagnosticLog() {
  // One reading of the clock serves both the proposed file name and the date inside the text, so
  // the two agree even if the dialog stays open for a long time.
  const double wall = orvanta::systemClock().wallNow();
  const QDateTime localNow = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(wall * 1000.0));
  const QString message = QStringLiteral(
      "Saves the diagnostic log of connection and upload events. It holds no photos and no names from your list.");
  const QString path = _saveChooser ? _saveChooser(diagnosticLogProposedName(localNow), message) : QString();
  if (path.isEmpty()) return;

  // Logged and flushed before the log is read back, so the exported text includes the entry about
  // its own export and whatever was still buffered.
  orvanta_field_log("[Orvanta][EXPORT] diagnostic log exported by the operator");
  orvanta_field_log_flush();

  const QString logPath = std_to_ns(orvanta_field_log_path());
  OrvantaDiagnosticSnapshot s;
  s.shortVersion = std_to_ns(orvanta::bundle::shortVersion());
  s.bundleIdentifier = std_to_ns(orvanta::bundle::bundleIdentifier());
  s.osVersion = QSysInfo::prettyProductName();
  s.exportedDate = std_to_ns(orvanta_field_log_date(static_cast<std::time_t>(wall)));
  s.cameraCard = cameraCardStatusText();
  s.statusLine = statusLineText();
  s.workerRunning = _app.connection().workerRunning();
  s.connectInFlight = _app.connection()._connectCommandInFlight;
  s.rows = static_cast<unsigned long>(_app.list()._listData._rows.size());
  s.target = _targetDir;
  // The “.1” file is handed over ahead of the current log, as its own argument. Either may be
  // empty, for instance when there is no such file.
  const QString text = orvanta_diagnostic_text(s, readLogFile(logPath + QStringLiteral(".1")), readLogFile(logPath));

  QSaveFile out(path);
  // QSaveFile writes to a temporary file and puts it in place on commit. With the fallback off it
  // fails where no temporary file can be made, instead of writing straight over an existing file
  // that a failure would leave half written.
  out.setDirectWriteFallback(false);
  QString error;
  bool ok = out.open(QIODevice::WriteOnly);
  if (ok) {
    const QByteArray bytes = text.toUtf8();
    // A short write counts as a failure, and commit is then not reached, so a cut log does not
    // take the chosen name.
    ok = out.write(bytes) == bytes.size() && out.commit();
  }
  // Read before cancelWriting and the log call, while it still describes the step that failed.
  if (!ok) error = out.errorString();
  if (ok) {
    orvanta_field_log(QStringLiteral("[Orvanta][EXPORT] saved to ") + path);
    if (_fileRevealer) _fileRevealer(path);
    setStatus(QStringLiteral("Diagnostic log saved."), QStringLiteral("good"));
    return;
  }
  out.cancelWriting();
  orvanta_field_log(QStringLiteral("[Orvanta][EXPORT] could not save to ") + path + QStringLiteral(": ") + error);
  runSheetWithTitle(QStringLiteral("Couldn't save the log"), error.isEmpty() ? QStringLiteral("Unknown error") : error,
                    {QStringLiteral("OK")}, -1, nullptr);
}
