/*
 * Builds the menu bar once and ties its items to actions by name. The name is stored on the item
 * and as a key in _actions, whose entry stays empty until setAction() binds it, so build() has to
 * come first. A click goes through perform(), which offers text commands to the focused field and
 * looks up the others. Enabled states are worked out again when a menu is about to show and before
 * a shortcut is matched, so a state set directly on an item lasts only if validateMenuItem()
 * respects it.
 */
#include "app/shell/main_menu.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "platform/menu/menu.h"

namespace {

constexpr const char* kActionProperty = "orvantaAction";

// Items without a target: they go to the focused text field, and copy and
// paste reach the controller when none has the focus.
bool isTextCommand(const QString& name) {
  // These strings are action names and also the names of slots on Qt's text widgets, which
  // perform() invokes by this text. A changed spelling would break the call to the field.
  static const QStringList names = {QStringLiteral("undo"),  QStringLiteral("redo"),  QStringLiteral("cut"),
                                    QStringLiteral("copy"),  QStringLiteral("paste"), QStringLiteral("selectAll")};
  return names.contains(name);
}

QWidget* focusedTextField() {
  QWidget* w = QApplication::focusWidget();
  if (qobject_cast<QLineEdit*>(w) || qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w)) return w;
  return nullptr;
}

}  // namespace

OrvantaMainMenu::OrvantaMainMenu() = default;

OrvantaMainMenu::~OrvantaMainMenu() {
  // Until the main window takes it, the bar is ours.
  if (_bar && !_bar->parent()) delete _bar.data();
}

// The empty string stands for a null item and for one without an action, such as a caption or a
// submenu's entry.
QString OrvantaMainMenu::actionOf(const QAction* item) {
  return item ? item->property(kActionProperty).toString() : QString();
}

QMenu* OrvantaMainMenu::addMenu(const QString& title) {
  QMenu* menu = new QMenu(_bar);
  // A single ampersand would be taken as the mark of a mnemonic and vanish; "A & B" is stored as
  // "A && B" and shown as written.
  menu->setTitle(QString(title).replace(QLatin1Char('&'), QLatin1String("&&")));
  _bar->addMenu(menu);
  // validateAllMenus() and menuTitled() go through this list, so a top-level menu added by another
  // way would be missed by both.
  _menus.push_back(menu);
  connect(menu, &QMenu::aboutToShow, this, [this, menu] { validateMenu(menu); });
  return menu;
}

// An item without an action is not connected to anything. The tag tells apart items that share one
// action name, and the action can read it from the sender it receives.
QAction* OrvantaMainMenu::addItem(QMenu* menu, const QString& title, const QString& action, const QStringList& keys,
                                  long tag) {
  QAction* item = menu->addAction(QString());
  orvanta::menu::setItemTitle(item, title);
  orvanta::menu::setTag(item, tag);
  if (!keys.isEmpty()) {
    QList<QKeySequence> sequences;
    for (const QString& k : keys) sequences << QKeySequence(k);
    item->setShortcuts(sequences);
    // The Settings and help windows are key windows of the same application.
    item->setShortcutContext(Qt::ApplicationShortcut);
  }
  if (!action.isEmpty()) {
    item->setProperty(kActionProperty, action);
    // emplace() leaves an existing entry alone, so several items of one name share a single
    // action, and adding another does not clear one already bound.
    _actions.emplace(action, Action());
    connect(item, &QAction::triggered, this, [this, item] {
      // The operation sets the check mark, not the click.
      if (item->isCheckable()) item->setChecked(!item->isChecked());
      perform(actionOf(item), item);
    });
  }
  return item;
}

// A second call does nothing, so the setup is read just once; later changes of state have to be
// made on the items themselves.
void OrvantaMainMenu::build(const Setup& s) {
  if (_bar) return;
  _bar = new QMenuBar();
  _followStageCall = s.followStageCall;

  // What the platform would show from the bundle's name.
  QMenu* app = addMenu(QStringLiteral("Orvanta Tether"));
  // With neither an action nor a submenu, this caption is also kept disabled by
  // validateMenuItem().
  addItem(app, QStringLiteral("Orvanta Tether %1").arg(s.displayVersion), QString())->setEnabled(false);
  app->addSeparator();
  addItem(app, QStringLiteral("Settings…"), QStringLiteral("openSettingsFromMenu"), {QStringLiteral("Ctrl+,")});
  app->addSeparator();
  addItem(app, QStringLiteral("Check for Updates…"), QStringLiteral("checkForUpdatesInteractive"));
  app->addSeparator();
  addItem(app, QStringLiteral("Quit Orvanta Tether %1").arg(s.displayVersion), QStringLiteral("terminate"),
          {QStringLiteral("Ctrl+Q")});

  QMenu* edit = addMenu(QStringLiteral("Edit"));
  addItem(edit, QStringLiteral("Undo"), QStringLiteral("undo"), {QStringLiteral("Ctrl+Z")});
  addItem(edit, QStringLiteral("Redo"), QStringLiteral("redo"), {QStringLiteral("Ctrl+Shift+Z")});
  edit->addSeparator();
  addItem(edit, QStringLiteral("Cut"), QStringLiteral("cut"), {QStringLiteral("Ctrl+X")});
  addItem(edit, QStringLiteral("Copy"), QStringLiteral("copy"), {QStringLiteral("Ctrl+C")});
  addItem(edit, QStringLiteral("Paste"), QStringLiteral("paste"), {QStringLiteral("Ctrl+V")});
  edit->addSeparator();
  addItem(edit, QStringLiteral("Select All"), QStringLiteral("selectAll"), {QStringLiteral("Ctrl+A")});
  edit->addSeparator();
  _starFavoriteItem = addItem(edit, QStringLiteral("Star Favorite"), QStringLiteral("saveFavoriteImage"));
  addItem(edit, QStringLiteral("Set Favorite Key…"), QStringLiteral("setFavoriteKey"));
  // Called after both favourite items exist. A callback set after build() is not run from here.
  if (applyFavoriteKeyToUI) applyFavoriteKeyToUI();

  QMenu* list = addMenu(QStringLiteral("List"));
  addItem(list, QStringLiteral("Import CSV…"), QStringLiteral("loadCSV"), {QStringLiteral("Ctrl+I")});
  addItem(list, QStringLiteral("Pull List from Orvanta Media…"), QStringLiteral("pullListFromOrvantaMedia"));
  addItem(list, QStringLiteral("Refresh from Orvanta Media"), QStringLiteral("refreshFromOrvantaMedia"),
          {QStringLiteral("Ctrl+Shift+R")});
  _followStageCallItem = addItem(list, QStringLiteral("Follow Veriz Arad"), QStringLiteral("followStageCallChosen"));
  _followStageCallItem->setCheckable(true);
  _followStageCallItem->setChecked(s.followStageCall);
  _goToStageCallItem =
      addItem(list, QStringLiteral("Go to Veriz Arad's Performer"), QStringLiteral("goToStageCallPerformer"));
  // Validation returns this item's current state, so it stays disabled until something enables it
  // explicitly.
  _goToStageCallItem->setEnabled(false);
  addItem(list, QStringLiteral("Export List…"), QStringLiteral("exportGrid"), {QStringLiteral("Ctrl+E")});
  list->addSeparator();
  addItem(list, QStringLiteral("Rename a Photo Folder…"), QStringLiteral("renameFolderInteractive"));
  addItem(list, QStringLiteral("Rescan Target Folder"), QStringLiteral("rescanTargetFolder"),
          {QStringLiteral("Ctrl+R")});

  QMenu* camera = addMenu(QStringLiteral("Camera"));
  addItem(camera, QStringLiteral("Connect Now"), QStringLiteral("connectCameraManual"));
  addItem(camera, QStringLiteral("Force Reconnect (Restart Session)"),
          QStringLiteral("forceCameraReconnectFromOperator"));
  addItem(camera, QStringLiteral("Disconnect"), QStringLiteral("disconnectCamera"));
  camera->addSeparator();
  addItem(camera, QStringLiteral("Import Folders…"), QStringLiteral("importFolders"));
  camera->addSeparator();
  _autoConnectMenuItem = addItem(camera, QStringLiteral("Auto-Connect Camera"), QStringLiteral("toggleAutoConnect"));
  _autoConnectMenuItem->setCheckable(true);
  _autoConnectMenuItem->setChecked(s.autoConnect);

  QMenu* backup = addMenu(QStringLiteral("Backup"));
  // Each leg gets three items tagged with its index, and the same index is the key for
  // enableMenuItem() and pauseMenuItem(). Legs 0 and 1 give two "toggleBackupOn" items with one
  // shared action, told apart by the tags 0 and 1. The indexes must differ, or the later leg
  // replaces the earlier one in both maps.
  for (const Leg& leg : s.legs) {
    addItem(backup, QStringLiteral("Choose %1 Folder…").arg(leg.label), QStringLiteral("chooseBackupFolder"), {},
            leg.index);
    _legEnable[leg.index] =
        addItem(backup, QStringLiteral("%1 Copy: Off").arg(leg.label), QStringLiteral("toggleBackupOn"), {}, leg.index);
    _legPause[leg.index] = addItem(backup, QStringLiteral("Pause %1 Copying").arg(leg.label),
                                   QStringLiteral("toggleBackupEnabled"), {}, leg.index);
    backup->addSeparator();
  }
  _backupSyncMenuItem = addItem(backup, QStringLiteral("Retry Backup Now"), QStringLiteral("retryBackupNow"));
  addItem(backup, QStringLiteral("Wake & Reconnect Drive"), QStringLiteral("wakeAndReconnectBackup"));
  addItem(backup, QStringLiteral("Back Up Missing Files Now…"), QStringLiteral("backupMissingNow"));
  addItem(backup, QStringLiteral("Clear Backup Queue…"), QStringLiteral("clearBackupQueue"));

  // The platform's help search field has no counterpart here.
  QMenu* help = addMenu(QStringLiteral("Help"));
  addItem(help, QStringLiteral("Orvanta Tether Help"), QStringLiteral("showHowToGuide"),
          {QStringLiteral("Ctrl+?"), QStringLiteral("Ctrl+Shift+?")});
  addItem(help, QStringLiteral("Orvanta Tether Manual"), QStringLiteral("showFullManual"));
  addItem(help, QStringLiteral("Show Setup Tour"), QStringLiteral("startCoachTour"));
  help->addSeparator();
  addItem(help, QStringLiteral("Legal & Licenses"), QStringLiteral("showLegalAndLicenses"));
  help->addSeparator();
  addItem(help, QStringLiteral("Export Diagnostic Log…"), QStringLiteral("exportDiagnosticLog"));
  QMenu* experiments = help->addMenu(QStringLiteral("Reconnect Experiment"));
  // This submenu is not made by addMenu(), so it needs its own connection. It is absent from
  // _menus too, and validateAllMenus() reaches it by way of the Help menu.
  connect(experiments, &QMenu::aboutToShow, this, [this, experiments] { validateMenu(experiments); });
  for (const Experiment& e : s.experiments) {
    // A negative tag stands for a separator, so no real choice can use one.
    if (e.tag < 0) {
      experiments->addSeparator();
      continue;
    }
    // No check mark is set here; validateMenuItem() places it when the menu is validated.
    addItem(experiments, e.title, QStringLiteral("setConnectExperimentFromMenu"), {}, e.tag)->setCheckable(true);
  }

  orvanta::menu::setMainMenu(_bar);
  qApp->installEventFilter(this);
}

// False means that no item carries this name, which is also the answer for every name before
// build() has run. Binding a name again replaces its earlier action.
bool OrvantaMainMenu::setAction(const QString& name, Action action) {
  auto it = _actions.find(name);
  if (it == _actions.end()) return false;
  it->second = std::move(action);
  return true;
}

void OrvantaMainMenu::perform(const QString& name, QAction* sender) {
  if (isTextCommand(name)) {
    if (QWidget* field = focusedTextField()) {
      // The command is invoked by its slot name on whichever kind of text widget has the focus.
      QMetaObject::invokeMethod(field, name.toLatin1().constData());
      return;
    }
    // With no text field focused, copy and paste go on to their bound actions, while undo, redo,
    // cut and select all end here.
    if (name != QLatin1String("copy") && name != QLatin1String("paste")) return;
  }
  auto it = _actions.find(name);
  // A name that is not bound yet is passed over without effect, though its item may be enabled.
  if (it != _actions.end() && it->second) it->second(sender);
}

// Returns whether the item should be enabled. A validation callback that is not set counts as
// false for the favourite and refresh items.
bool OrvantaMainMenu::validateMenuItem(QAction* item) const {
  const QString name = actionOf(item);
  if (name.isEmpty()) return item->menu() != nullptr;  // the caption is never enabled
  if (name == QLatin1String("saveFavoriteImage")) return validation.previewShown && validation.previewShown();
  if (name == QLatin1String("refreshFromOrvantaMedia"))
    return validation.mediaRefreshAvailableNow && validation.mediaRefreshAvailableNow();
  if (name == QLatin1String("setConnectExperimentFromMenu")) {
    const long current = validation.connectExperiment ? validation.connectExperiment() : 0;
    // Validation also moves the check mark: with the current value 1, the item tagged 1 is checked
    // and the others are cleared. Without a callback the current value is 0.
    item->setChecked(orvanta::menu::tag(item) == current);
    return true;
  }
  // Their own subsystems set these.
  if (name == QLatin1String("followStageCallChosen") || name == QLatin1String("goToStageCallPerformer") ||
      name == QLatin1String("retryBackupNow") || name == QLatin1String("toggleBackupEnabled"))
    return item->isEnabled();
  // Copy and paste are excepted because perform() can still hand them to a bound action when no
  // text field has the focus.
  if (isTextCommand(name) && name != QLatin1String("copy") && name != QLatin1String("paste"))
    return focusedTextField() != nullptr;
  return true;
}

// A menu whose automatic enabling is off is left untouched, along with its submenus.
void OrvantaMainMenu::validateMenu(QMenu* menu) const {
  if (!menu || !orvanta::menu::autoenablesItems(menu)) return;
  for (QAction* item : menu->actions()) {
    if (item->isSeparator()) continue;
    item->setEnabled(validateMenuItem(item));
    // The entry that opens a submenu has no action name and is enabled for having a menu; the
    // items inside are then validated in turn.
    if (item->menu()) validateMenu(item->menu());
  }
}

void OrvantaMainMenu::validateAllMenus() const {
  for (const QPointer<QMenu>& m : _menus) validateMenu(m);
}

bool OrvantaMainMenu::eventFilter(QObject* watched, QEvent* event) {
  // A key equivalent is matched against the items' enabled states right
  // after this event, so they are brought up to date first.
  if (event->type() == QEvent::ShortcutOverride && _bar) validateAllMenus();
  return QObject::eventFilter(watched, event);
}

QAction* OrvantaMainMenu::enableMenuItem(long leg) const {
  auto it = _legEnable.find(leg);
  return it == _legEnable.end() ? nullptr : it->second.data();
}

QAction* OrvantaMainMenu::pauseMenuItem(long leg) const {
  auto it = _legPause.find(leg);
  return it == _legPause.end() ? nullptr : it->second.data();
}

// Only top-level menus are searched, so the title of the experiments submenu gives null. The
// comparison does not use QMenu::title() directly, since addMenu() doubles the ampersands in it.
QMenu* OrvantaMainMenu::menuTitled(const QString& title) const {
  for (const QPointer<QMenu>& m : _menus)
    if (m && orvanta::menu::menuTitle(m) == title) return m;
  return nullptr;
}

QMenuBar* OrvantaMainMenu::bar() const { return _bar.data(); }
