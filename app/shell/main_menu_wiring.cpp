/*
 * Connects the menu bar to the operations behind it. One function gathers the launch values the
 * bar is built from. The other runs once the bar exists: it points action names at the
 * controller's facets, supplies what menu validation reads, and gives the tether facet hooks that
 * change two menu items. Handlers look up their facet, host or window when they run, so a window
 * made later is still found. The menu and the controller are held by plain pointer, so both must
 * outlive the stored handlers.
 */
#include "app/shell/main_menu_wiring.h"

#include <QAction>

#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/main_window_host.h"
#include "app/shell/backup_wiring.h"
#include "app/shell/event_data_list.h"
#include "stagecall/stage_call.h"
#include "backup/backup.h"
#include "photoops/ops/photo_ops.h"
#include "platform/mainloop/main_queue.h"
#include "platform/menu/menu.h"
#include "platform/preferences/preferences.h"
#include "sessions/help/help_windows.h"
#include "sessions/tour/coach_tour.h"
#include "tether/connection/tether.h"
#include "tether/filing/capture_filing.h"
#include "update/self_update.h"

OrvantaMainMenu::Setup orvanta_main_menu_setup(OrvantaAppDelegate& app) {
  OrvantaMainMenu::Setup s;
  s.displayVersion = app.shell()._displayVersion;
  // Each leg pointer is followed without a test, so the backup facet must have made its legs
  // before this runs.
  for (const auto* leg : app.backup()._backupLegs) s.legs.push_back({leg->index, leg->label});
  for (const auto& e : OrvantaTether::connectExperimentMenuItems()) s.experiments.push_back({e.tag, e.title});
  s.followStageCall = OrvantaPreferences::standard().boolForKey(QStringLiteral("OrvantaFollowStageCall"));
  s.autoConnect = app.tether()._autoConnect;
  return s;
}

// Each name must match one in the menu's item table: setAction answers false for any other name,
// and that answer is not read here.
void orvanta_wire_main_menu(OrvantaMainMenu& menu, OrvantaAppDelegate& app) {
  OrvantaAppDelegate* a = &app;
  orvanta_wire_backup_menu(menu, app);
  // Fetched at each call instead of captured once, since the host may not exist yet; callers test
  // the result for null.
  auto host = [a]() -> OrvantaShellWindowHost* { return a->shell()._windowHost.get(); };

  menu.setAction(QStringLiteral("openSettingsFromMenu"), [host](QAction*) {
    if (auto* h = host()) h->openSettingsWindowAt(-1);
  });
  menu.setAction(QStringLiteral("checkForUpdatesInteractive"), [a](QAction*) { a->update().checkForUpdatesInteractive(); });
  menu.setAction(QStringLiteral("terminate"), [a](QAction*) {
    // Tested first because calling an empty std::function throws.
    if (a->_terminate) a->_terminate();
  });

  menu.setAction(QStringLiteral("loadCSV"), [host](QAction*) {
    if (auto* h = host()) h->loadCSV();
  });
  // Turns a main window method without arguments into a menu action. The returned handler keeps
  // only the controller and the method pointer and asks for the window at each call, so an item
  // chosen while there is no window does nothing.
  auto onWindow = [a](void (OrvantaMainWindow::*action)()) {
    return [a, action](QAction*) {
      if (OrvantaMainWindow* w = a->shell().mainWindow()) (w->*action)();
    };
  };
  menu.setAction(QStringLiteral("exportGrid"), onWindow(&OrvantaMainWindow::exportGrid));
  // "copy" and "paste" arrive here only when no text field has the focus; otherwise the menu's
  // perform acts on the field.
  menu.setAction(QStringLiteral("copy"), onWindow(&OrvantaMainWindow::copySelectedRow));
  menu.setAction(QStringLiteral("paste"), onWindow(&OrvantaMainWindow::pasteNames));
  menu.setAction(QStringLiteral("rescanTargetFolder"), [a](QAction*) { a->tether().rescanTargetFolder(); });
  menu.setAction(QStringLiteral("renameFolderInteractive"), [a](QAction*) { a->tether().renameFolderInteractive(); });
  menu.setAction(QStringLiteral("saveFavoriteImage"), [a](QAction*) { a->tether().saveFavoriteImage(); });
  menu.setAction(QStringLiteral("setFavoriteKey"), [a](QAction*) { a->tether().setFavoriteKey(); });

  menu.setAction(QStringLiteral("connectCameraManual"), [a](QAction*) { a->connection().connectCameraManual(); });
  menu.setAction(QStringLiteral("forceCameraReconnectFromOperator"),
                 [a](QAction*) { a->tether().forceCameraReconnectFromOperator(); });
  menu.setAction(QStringLiteral("disconnectCamera"), [a](QAction*) { a->connection().disconnectCamera(); });
  menu.setAction(QStringLiteral("toggleAutoConnect"), [a](QAction*) { a->tether().toggleAutoConnect(); });
  menu.setAction(QStringLiteral("pullListFromOrvantaMedia"), [a](QAction*) { a->eventDataList().pullListFromOrvantaMedia(); });
  menu.setAction(QStringLiteral("refreshFromOrvantaMedia"), [a](QAction*) { a->eventDataList().refreshFromOrvantaMedia(); });
  menu.setAction(QStringLiteral("importFolders"), [a](QAction*) { a->photoOps().importFolders(); });
  menu.setAction(QStringLiteral("followStageCallChosen"), [a](QAction*) { a->stageCall().followStageCallChosen(); });
  menu.setAction(QStringLiteral("goToStageCallPerformer"), [a](QAction*) { a->stageCall().goToStageCallPerformer(); });
  // One action serves every experiment item, so the sender's tag tells which was chosen: an item
  // tagged 2 passes 2.
  menu.setAction(QStringLiteral("setConnectExperimentFromMenu"),
                 [a](QAction* item) { a->connection().setConnectExperimentFromMenu(orvanta::menu::tag(item)); });

  menu.setAction(QStringLiteral("showHowToGuide"), [a](QAction*) { a->help().showHowToGuide(); });
  menu.setAction(QStringLiteral("showFullManual"), [a](QAction*) { a->help().showFullManual(); });
  menu.setAction(QStringLiteral("startCoachTour"), [a](QAction*) { a->tour().startCoachTour(); });
  menu.setAction(QStringLiteral("showLegalAndLicenses"), [a](QAction*) { a->shell().showLegalAndLicenses(); });
  menu.setAction(QStringLiteral("exportDiagnosticLog"), [a](QAction*) { a->shell().exportDiagnosticLog(); });

  menu.validation.previewShown = [a] {
    OrvantaMainWindow* w = a->shell().mainWindow();
    // The window is tested before its path is read, so no window counts as no preview.
    return w && !w->_currentPreviewPath.isEmpty();
  };
  menu.validation.mediaRefreshAvailableNow = [a] { return a->eventDataList().mediaRefreshAvailableNow(); };
  menu.validation.connectExperiment = [a] { return a->connection().connectExperiment(); };

  OrvantaMainMenu* m = &menu;
  a->tether().hooks().setAutoConnectMenuChecked = [m](bool on) {
    // The item handle is a QPointer, which turns null when the item is destroyed, so a later call
    // from the tether facet then does nothing.
    if (m->_autoConnectMenuItem) m->_autoConnectMenuItem->setChecked(on);
  };
  a->tether().hooks().setStarFavoriteTitle = [m](const QString& title) {
    if (m->_starFavoriteItem) orvanta::menu::setItemTitle(m->_starFavoriteItem, title);
  };
  // Comes after the hooks are set, so that a title sent from here reaches the menu item.
  a->tether().applyFavoriteKeyToUI();
}
