/*
 * Joins the stage call object to the application in both directions. One function fills a table of
 * callbacks through which the stage call reaches the shell, the list, the tether and the main
 * window, and gives that table to a new object. The window host's methods at the end carry calls
 * the other way, from the host to the stage call. The callbacks look things up at the moment they
 * run, so the main window may be absent at any time, but the application itself has to outlive the
 * object.
 */
#include "app/shell/stage_call_wiring.h"

#include <QAction>

#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/event_data_list.h"
#include "app/shell/main_menu.h"
#include "app/shell/main_window_host.h"
#include "app/shell/settings_window.h"
#include "kit/table_view.h"
#include "platform/preferences/preferences.h"
#include "stagecall/stage_call.h"

std::unique_ptr<OrvantaStageCall> orvanta_make_stage_call(OrvantaAppDelegate& app) {
  OrvantaAppDelegate* a = &app;
  // Asks the shell again on each call instead of keeping the window's pointer. The answer can be
  // null, so each hook that uses it checks first and does nothing, or returns a neutral value.
  auto window = [a] { return a->shell().mainWindow(); };
  OrvantaStageCallHooks h;
  h.setStatus = [a](const QString& text, const QString& kind) { a->shell().setStatus(text, kind); };
  h.runSheet = [a](const QString& title, const QString& message, const QStringList& buttons) {
    // The last two arguments are the destructive button's index and an accessory widget; the stage
    // call cannot choose them, so they are fixed at -1 and null.
    return a->shell().runSheetWithTitle(title, message, buttons, -1, nullptr);
  };
  h.layoutUI = [window] {
    if (auto* w = window()) w->layoutUI();
  };
  h.layoutPaneSubviews = [window] {
    if (auto* w = window()) w->layoutPaneSubviews();
  };
  h.savePersistentPaths = [a] { a->shell().savePersistentPaths(); };
  h.updatePathLabels = [a] { a->shell().updatePathLabels(); };
  h.updateControls = [a] { a->shell().updateControls(); };
  h.refreshCounterDisplayForSelection = [a] {
    if (auto& host = a->shell()._windowHost) host->refreshCounterDisplayForSelection();
  };
  h.testShotMode = [a] { return a->tether()._testShotMode; };
  h.setTestShotMode = [a](bool on, const QString& reason) { a->tether().setTestShotMode(on, reason); };
  h.pullListFromOrvantaMedia = [a] { a->eventDataList().pullListFromOrvantaMedia(); };
  h.showSettingsSection = [a](int section) { a->shell().settings().showSettingsSection(section); };
  // Returns a reference into the list, so the stage call can move the selection as well as read
  // it. Without the written return type the lambda would return a copy, and an assignment would be
  // lost.
  h.selectedRow = [a]() -> long& { return a->list()._selectedRow; };
  h.saveGridToDisk = [a] { a->list().saveList(); };
  h.applySearchFilter = [window] {
    if (auto* w = window()) w->applySearchFilter();
  };
  h.reloadTable = [window] {
    // Schedules a repaint of the visible cells and nothing more: the view is not told that rows
    // were added or removed.
    if (auto* w = window(); w && w->_table) w->_table->viewport()->update();
  };
  h.clearSearchField = [window] {
    if (auto* w = window(); w && w->_searchField) w->_searchField->clear();
  };
  h.deselectAll = [window] {
    if (auto* w = window(); w && w->_table) w->_table->clearSelection();
  };
  h.syncNoteFieldToSelection = [window] {
    if (auto* w = window()) w->syncNoteFieldToSelection();
  };
  h.selectModelRowIfVisible = [window](long row, bool scroll) {
    if (auto* w = window()) w->selectModelRowIfVisible(row, scroll);
  };
  // Turns a row of the list into the row shown on screen, which can differ while a search filter
  // is on; -1 is the answer when there is no window.
  h.displayRowForModelRow = [window](long row) -> long {
    auto* w = window();
    return w ? long(w->display().displayRowForModelRow(row)) : -1;
  };
  h.views = [window] {
    // Filled anew on each call, so the widgets belong to the window that exists now. Without a
    // window the struct goes back as it was constructed.
    OrvantaStageViews v;
    if (auto* w = window()) {
      v.card = w->_stageCard;
      v.cardTitle = w->_stageCardTitle;
      v.cardValue = w->_stageCardValue;
      v.cardIcon = w->_stageCardIcon;
      v.cardHit = w->_stageCardHit;
      v.cardSwitch = w->_stageCardSwitch;
      v.chip = w->_stageChip;
      v.chipHit = w->_stageChipHit;
      v.banner = w->_notReviewedBanner;
    }
    return v;
  };
  h.cloudSignedInSyncOn = [window] {
    auto* w = window();
    return w && w->_cloudSignedInSyncOn;
  };
  h.cloudAlbumName = [window] {
    auto* w = window();
    return w ? w->_cloudAlbumName : QString();
  };
  h.stageCallTurnedOn = [window] {
    auto* w = window();
    return w && w->_stageCallTurnedOn;
  };
  h.followItem = [a]() -> QAction* { return a->shell().mainMenu()._followStageCallItem; };
  h.goToItem = [a]() -> QAction* { return a->shell().mainMenu()._goToStageCallItem; };
  // y is passed on by reference, so a change made to it while the header is placed reaches the
  // caller.
  h.settingsHeader = [](const QString& text, QWidget* pane, double& y) {
    return OrvantaSettings::settingsHeader(text, pane, y);
  };
  h.settingsNote = [](const QString& text, QWidget* pane, double& y, int lines) {
    return OrvantaSettings::settingsNote(text, pane, y, lines);
  };
  // The lambdas hold their own copies of the pointer and of the window lookup, so nothing in the
  // moved table refers to locals of this function.
  return std::make_unique<OrvantaStageCall>(std::move(h), app.list()._listData, OrvantaPreferences::standard());
}

// The host keeps no stage state of its own: this method and those below ask the application's
// stage call each time, so the two cannot drift apart.
bool OrvantaShellWindowHost::stageScratchedForModelRow(long row) const {
  return _app.stageCall().stageScratchedForModelRow(row);
}
int OrvantaShellWindowHost::stageMarksForModelRow(long row) const { return _app.stageCall().stageMarksForModelRow(row); }
std::vector<std::string> OrvantaShellWindowHost::stageCueTagsForModelRow(long row) const {
  return _app.stageCall().stageCueTagsForModelRow(row);
}
bool OrvantaShellWindowHost::stageHolding() const { return _app.stageCall().stageHolding(); }
void OrvantaShellWindowHost::endStageHolding() { _app.stageCall().endStageHolding(); }
void OrvantaShellWindowHost::refreshStageChip() { _app.stageCall().refreshStageChip(); }
void OrvantaShellWindowHost::stageChipClicked() { _app.stageCall().stageChipClicked(); }
void OrvantaShellWindowHost::stageCardSwitchToggled() { _app.stageCall().stageCardSwitchToggled(); }
void OrvantaShellWindowHost::setStageCallActive(bool active) { _app.stageCall().setStageCallActive(active); }
void OrvantaShellWindowHost::refreshStageSettingsPane() { _app.stageCall().refreshStageSettingsPane(); }
