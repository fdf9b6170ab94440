/*
 * Joins the backup engine to the rest of the application. Calls out of the engine go through a
 * table of hooks, each of which finds its facet (shell, list, filing, photo operations, tethering)
 * through the controller at the moment it runs. Calls into the engine come from the Backup menu's
 * actions, the cards in the main window and the relocation of moved photos, and end in methods of
 * the controller's backup facet. Leg numbers start at 1 throughout. The window and the menu may
 * not exist when a hook runs, so the hooks that draw on them check first and otherwise do nothing.
 */
#include "app/shell/backup_wiring.h"

#include <QAction>
#include <QCursor>
#include <QFileInfo>
#include <QFormLayout>
#include <QLineEdit>
#include <QWidget>

#include "kit/control_factory.h"
#include "kit/themed_menu.h"
#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/main_menu.h"
#include "app/shell/main_window_host.h"
#include "app/shell/settings_window.h"
#include "base/qt/qt_text.h"
#include "platform/menu/menu.h"
#include "photoops/ops/photo_ops.h"
#include "platform/preferences/preferences.h"
#include "tether/filing/capture_filing.h"
#include "tether/station/station.h"

namespace {

// May be null, so each caller tests the result before using it.
OrvantaMainWindow* window(OrvantaAppDelegate* a) { return a->shell().mainWindow(); }

}  // namespace

// Asks only for what the question needs and blocks until the sheet is answered. An empty result
// means the user did not connect; in a filled one, a part that was not asked for keeps the default
// of Login.
std::optional<orvanta::netfs::Login> orvanta_backup_login_sheet(OrvantaShell& shell,
                                                                const orvanta::netfs::LoginQuestion& q) {
  // Our own sheet: the password goes from its field to the mount, in memory
  // only, and the field goes with the sheet.
  auto* accessory = new QWidget;
  auto* form = new QFormLayout(accessory);
  // The accessory is the parent of each field, so deleting it at the end frees them all.
  auto field = [&](const QString& name, const QString& label, const QString& text, bool secret) {
    auto* f = new QLineEdit(text, accessory);
    f->setObjectName(name);
    if (secret) f->setEchoMode(QLineEdit::Password);
    form->addRow(label, f);
    return f;
  };
  // A null pointer here marks a part that was not asked for; the reads after the sheet rely on
  // that.
  QLineEdit* user = q.needsUser ? field("user", "Name", std_to_ns(q.defaultUser), false) : nullptr;
  QLineEdit* domain = q.needsDomain ? field("domain", "Domain", std_to_ns(q.defaultDomain), false) : nullptr;
  QLineEdit* password = q.needsPassword ? field("password", "Password", QString(), true) : nullptr;
  const QString message = q.message.empty() ? QStringLiteral("The NAS asks for a name and password.") : std_to_ns(q.message);
  const long code = shell.runSheetWithTitle(QStringLiteral("Log in to the NAS"), message,
                                            {QStringLiteral("Connect"), QStringLiteral("Cancel")}, -1, accessory);
  std::optional<orvanta::netfs::Login> login;
  // Any code other than the one for Connect leaves the login empty, so cancelling is never
  // mistaken for a login with blank fields.
  if (code == 1000) {
    login.emplace();
    if (user) login->user = ns_to_std(user->text());
    if (domain) login->domain = ns_to_std(domain->text());
    if (password) login->password = ns_to_std(password->text());
  }
  // Must stay after the reads above, which take the text out of the field, and before the delete,
  // after which the three field pointers dangle.
  if (password) password->clear();
  delete accessory;
  return login;
}

// Runs while the controller is still being constructed, when filing and the connection do not
// exist yet. The hooks therefore keep only the controller's address and must not look up a facet
// until they are called.
OrvantaBackupHooks orvanta_backup_hooks(OrvantaAppDelegate& app) {
  OrvantaBackupHooks h;
  OrvantaAppDelegate* a = &app;
  h.targetDir = [a] { return a->shell()._targetDir; };
  h.targetBeforeBackupOnly = [a] { return a->filing().targetProblems().targetBeforeBackupOnly(); };
  h.baseNamesSkippingDestination = [a](const QString& key) {
    QStringList out;
    for (const auto& n : a->list()._listData.baseNamesSkippingDestination(ns_to_std(key))) out << std_to_ns(n);
    return out;
  };
  h.baseNameByStrippingTags = [a](const QString& name) {
    return std_to_ns(a->list()._listData.orvantaBaseNameByStrippingTags(ns_to_std(name)));
  };
  h.backupFormatPref = [a] { return a->filing().settings().backupFormatPref(); };
  h.setStatus = [a](const QString& text, const QString& kind) { a->shell().setStatus(text, kind); };
  h.launchNotice = [a](const QString& text, const QString& kind) { a->shell().showLaunchNotice(text, kind); };
  h.updatePathLabels = [a] { a->shell().updatePathLabels(); };
  h.syncViewActive = [a] { return a->shell().mainWindow() && a->shell().mainWindow()->_syncViewActive; };
  h.refreshSyncTabData = [a] {
    if (auto* w = a->shell().mainWindow()) w->refreshSyncTabData();
  };
  h.showBackupSettings = [a](long leg, const OrvantaBackupSettingsView& v) { a->shell().settings().showBackupSettings(leg, v); };
  // Asking for the count makes the photo operations if nothing has used them yet.
  h.folderMovesInFlight = [a] { return long(a->photoOps()._folderMovesInFlight); };
  h.layoutUI = [a] {
    if (auto* w = window(a)) w->layoutUI();
  };
  h.refreshReadyStatusIfIdle = [a] { a->shell().refreshReadyStatusIfIdle(); };

  // Sheets, alerts and the desktop.
  h.showAlert = [a](const QString& title, const QString& message) { a->shell().showSheetWithTitleSoon(title, message); };
  h.showSheet = [a](const QString& title, const QString& message) { a->shell().showSheetWithTitle(title, message); };
  h.runSheet = [a](const QString& title, const QString& message, const QStringList& buttons, long destructive) {
    return a->shell().runSheetWithTitle(title, message, buttons, destructive, nullptr);
  };
  h.chooseFolder = [a](const QString& title, const QString& message) {
    auto& choose = a->shell()._folderChooser;
    // Without a chooser the answer is an empty path.
    return choose ? choose({title, message, QStringLiteral("Choose"), QString(), true}) : QString();
  };
  h.revealInFileManager = [a](const QString& path) {
    if (a->shell()._fileRevealer) a->shell()._fileRevealer(path);
  };
  h.askLogin = [a](const orvanta::netfs::LoginQuestion& q) { return orvanta_backup_login_sheet(a->shell(), q); };

  // The cards, their buttons and the Backup menu.
  h.showBackupCard = [a](long leg, const OrvantaBackupCardView& v) {
    if (auto* w = window(a)) w->showBackupCard(leg, v);
  };
  h.refreshPauseButtons = [a] {
    auto* w = window(a);
    if (!w) return;
    // The engine works out how each leg's buttons should look and the window only applies it.
    for (auto* leg : a->backup()._backupLegs) w->styleBackupButtons(leg->index, a->backup().buttonsViewForLeg(*leg));
    w->refreshPauseButtons();
  };
  // The leg's pop-up menu opens below its Settings button (the one clicked),
  // or at the pointer when Settings is not on screen.
  h.showLegMenu = [a](long leg, const std::vector<OrvantaMenuEntry>& entries) {
    std::vector<OrvantaThemedMenuEntry> items;
    for (const OrvantaMenuEntry& e : entries) items.push_back(OrvantaThemedMenuEntry::item(e.title, e.action));
    const auto& rows = a->shell().settings()._legRows;
    // Legs count from 1 and rows from 0, so leg 2 takes rows[1]. The range test comes before the
    // cast because leg 0 would otherwise wrap to a huge index; a leg without a row gives null, and
    // the menu opens at the pointer.
    QWidget* below = leg >= 1 && leg <= long(rows.size()) ? rows[size_t(leg - 1)].button : nullptr;
    if (below && below->isVisible())
      OrvantaThemedMenu::showBelowView(std::move(items), below);
    else
      OrvantaThemedMenu::showAtScreenPoint(std::move(items), QCursor::pos());
  };
  h.showBackupMenu = [a](const OrvantaBackupMenuView& v) {
    // Launching makes the backup legs before it installs the main menu, so a view that comes too
    // early is dropped here.
    if (!a->shell()._mainMenuInstalled) return;
    OrvantaMainMenu& menu = a->shell().mainMenu();
    for (const auto& leg : v.legs) {
      if (QAction* item = menu.enableMenuItem(leg.index)) {
        // Only a checkable action can show a check mark, so this comes before the mark is set.
        item->setCheckable(true);
        item->setChecked(leg.checked);
        item->setText(leg.enableTitle);
      }
      if (QAction* item = menu.pauseMenuItem(leg.index)) {
        item->setText(leg.pauseTitle);
        item->setEnabled(leg.pauseEnabled);
      }
    }
    // One retry item serves all legs, so its title and state come from the view itself and not
    // from a leg.
    if (QAction* retry = menu._backupSyncMenuItem) {
      retry->setText(v.retryTitle);
      retry->setEnabled(v.retryEnabled);
    }
  };

  // The target's states are filing's; the favourites folder the tethering
  // facet's.
  h.targetWritableState = [a] { return a->filing().targetProblems()._targetWritableState; };
  h.targetDirState = [a] { return a->filing().targetProblems()._targetDirState; };
  // Only stores the two values. Reacting to a lost or returned target is left to the separate
  // hooks below.
  h.setTargetStates = [a](int writable, int state) {
    a->filing().targetProblems()._targetWritableState = writable;
    a->filing().targetProblems()._targetDirState = state;
  };
  h.clearTargetUnavailHandled = [a] { a->filing().targetProblems()._targetUnavailHandled = false; };
  h.handleTargetUnavailable = [a](int state) { a->filing().targetProblems().handleTargetUnavailable(state); };
  h.clearTargetUnavailableAndResume = [a] { a->filing().targetProblems().clearTargetUnavailableAndResume(); };
  h.favoritesDir = [a] { return a->tether()._favoritesDir; };
  h.setFavoritesState = [a](int state) { a->tether()._favDirState = state; };
  return h;
}

std::unique_ptr<OrvantaBackup> orvanta_make_backup(OrvantaAppDelegate& app) {
  return std::make_unique<OrvantaBackup>(orvanta_backup_hooks(app), OrvantaPreferences::standard());
}

void orvanta_relocate_backups(OrvantaAppDelegate& app, const std::vector<std::pair<QString, QString>>& pairs,
                              std::function<void()> mirrored) {
  QVariantList list;
  // The inner QVariant keeps each pair together: streaming a bare QVariantList would append its
  // elements one by one. Pairs (A, B) and (C, D) become [[A, B], [C, D]], not [A, B, C, D].
  for (const auto& [from, to] : pairs) list << QVariant(QVariantList{from, to});
  app.backup().relocateBackupForPairs(list, std::move(mirrored));
}

void orvanta_wire_backup_menu(OrvantaMainMenu& menu, OrvantaAppDelegate& app) {
  OrvantaAppDelegate* a = &app;
  // The item's tag carries the leg number; a call without an item yields no leg instead of reading
  // a tag from null.
  auto tag = [](QAction* item) -> std::optional<long> {
    if (!item) return std::nullopt;
    return orvanta::menu::tag(item);
  };
  menu.setAction(QStringLiteral("chooseBackupFolder"), [a, tag](QAction* i) { a->backup().chooseBackupFolder(tag(i)); });
  menu.setAction(QStringLiteral("toggleBackupOn"), [a, tag](QAction* i) { a->backup().toggleBackupOn(tag(i)); });
  menu.setAction(QStringLiteral("toggleBackupEnabled"), [a, tag](QAction* i) { a->backup().toggleBackupEnabled(tag(i)); });
  // From here on the actions concern the backups as a whole, so the clicked item is ignored.
  menu.setAction(QStringLiteral("retryBackupNow"), [a](QAction*) { a->backup().retryBackupNow(); });
  menu.setAction(QStringLiteral("wakeAndReconnectBackup"), [a](QAction*) { a->backup().wakeAndReconnectBackup(); });
  menu.setAction(QStringLiteral("backupMissingNow"), [a](QAction*) { a->backup().backupMissingNow(); });
  menu.setAction(QStringLiteral("clearBackupQueue"), [a](QAction*) { a->backup().clearBackupQueue(); });
}

// ---------------------------------------------------------------- the window's side

bool OrvantaShellWindowHost::backupShowsCard(long leg) const {
  // The order matters: the leg is looked up only for 1 or 2 and once _b1 is set. Leg 3, or a
  // question asked before that, simply gives false.
  return (leg == 1 || leg == 2) && _app.backup()._b1 && _app.backup().legForIndex(leg).showsCard();
}

// Leads to the same folder choice as the menu's chooseBackupFolder, but the card passes its leg
// directly where the menu reads it from a tag.
void OrvantaShellWindowHost::backupCardClicked(long leg) { _app.backup().chooseBackupFolder(leg); }
void OrvantaShellWindowHost::backupPauseClicked(long leg) { _app.backup().backupPauseClicked(leg); }
void OrvantaShellWindowHost::backupReconnectClicked(long leg) { _app.backup().backupReconnectClicked(leg); }

