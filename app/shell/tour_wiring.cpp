/*
 * Connects the guided tour to the real interface. The tour names a widget and gets it from the
 * main window or the photo operations, reads a few states to decide what to show, and can open
 * settings, change tags or start the folder choice. Control also comes back: the folder choice
 * ends by calling the function at the bottom, which lays out the window and tells the tour that a
 * target was applied. The hooks keep only the application's address, so it must outlive the tour.
 */
#include "app/shell/tour_wiring.h"

#include <QApplication>
#include <QMainWindow>
#include <QPushButton>

#include "kit/button.h"
#include "kit/cells.h"
#include "kit/suffix_chip.h"
#include "kit/views.h"

#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/event_monitors.h"
#include "app/shell/main_window_host.h"
#include "app/shell/settings_sections.h"
#include "app/shell/settings_window.h"
#include "app/shell/target_choice.h"
#include "photoops/ops/photo_ops.h"
#include "platform/mainloop/main_queue.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "sessions/tour/coach_tour.h"

std::unique_ptr<OrvantaCoachTour> orvanta_make_tour(OrvantaAppDelegate& app) {
  OrvantaAppDelegate* a = &app;
  auto window = [a]() -> OrvantaMainWindow* { return a->shell().mainWindow(); };
  OrvantaCoachHooks h;
  h.mainWindow = [window]() -> QWidget* {
    OrvantaMainWindow* w = window();
    return w ? w->_window.data() : nullptr;
  };
  h.content = [window]() -> QWidget* {
    OrvantaMainWindow* w = window();
    return w ? w->_content : nullptr;
  };
  // The names are a contract with the tour's steps: an unknown name, or a widget that does not
  // exist, gives null. A name changed here must change in the steps too.
  h.view = [a, window](const QString& name) -> QWidget* {
    OrvantaMainWindow* w = window();
    if (!w) return nullptr;
    if (name == QLatin1String("backupCard")) {
      auto* c = w->backupCard(1);  // the first leg
      return c ? c->card : nullptr;
    }
    if (name == QLatin1String("cameraCard")) return w->_cameraCard;
    if (name == QLatin1String("albumLine")) return w->_brandSubHit;
    if (name == QLatin1String("emptyDrop")) return w->_emptyDropButton;
    if (name == QLatin1String("tableScroll")) return w->_tableScroll;
    if (name == QLatin1String("addButton")) return w->_addSearchButton;
    if (name == QLatin1String("stageCard")) return w->_stageCard;
    if (name == QLatin1String("favoriteButton")) return w->_favoriteButton;
    if (name == QLatin1String("importFoldersButton")) return w->_importFoldersButton;
    // The chips are rebuilt when the tags change, so the first one is looked up on each call; with
    // no tags there is none to show.
    if (name == QLatin1String("firstTagChip"))
      return w->_suffixBarChips.empty() ? nullptr : w->_suffixBarChips.front();
    if (name == QLatin1String("cloudCard")) return w->_cloudCard;
    if (name == QLatin1String("cloudPauseButton")) return w->_cloudPauseButton;
    if (name == QLatin1String("voiceButton")) return w->_voiceToggleButton;
    // This button belongs to the photo operations, yet the check at the top makes it null as well
    // when there is no main window.
    if (name == QLatin1String("importAddButton")) return a->photoOps()._importAddButton;
    return nullptr;
  };
  // The range bar's import variant, shown as a demonstration.
  h.buildImportControlsIfNeeded = [a] { a->photoOps().buildImportControlsIfNeeded(); };
  h.layoutImportControls = [a] {
    // The flag is copied before the layout runs, so that the layout works with the tour's current
    // setting, both when the demonstration starts and when it ends.
    a->photoOps()._coachImportDemo = a->tour()._coachImportDemo;
    a->photoOps().layoutImportControlsInPanes();
  };
  h.importBannerLabel = [a]() -> QLabel* { return a->photoOps()._importBannerLabel; };
  h.statusSeen = [window] { return window() && window()->_cloudStatusSeen; };
  h.signedIn = [window] { return window() && window()->_cloudSignedIn; };
  h.stageCallOn = [window] { return window() && window()->_stageActive; };
  // As the card answers a click (its click target and cloudCardClicked).
  h.cloudCardClick = [window] {
    using Click = OrvantaCoachHooks::CloudCardClick;
    OrvantaMainWindow* w = window();
    // A missing or disabled click target means that a click would do nothing, and the tour is told
    // so.
    if (!w || !w->_cloudCardHit || !w->_cloudCardHit->isEnabled()) return Click::None;
    // The menu needs both flags. Signed in with sync off still gives SignIn.
    return w->_cloudSignedInSyncOn && w->_cloudSignedIn ? Click::Menu : Click::SignIn;
  };
  // Permission that has not been decided yet counts as allowed; only a recorded refusal gives
  // false.
  h.voiceAllowed = [a] { return a->shell().eventMonitors()._voiceAllowed.value_or(true); };
  h.listEmpty = [a] { return a->list()._listData._rows.empty(); };
  h.targetDir = [a] { return a->shell()._targetDir; };
  h.selectFolder = [a] { a->targetChoice().selectFolder(); };
  h.settingsSectionList = [] { return settingsSectionList(); };
  h.tags = [a] { return a->list()._listData._suffixes; };
  h.setTags = [a, window](const std::vector<OrvantaSuffixTag>& tags) {
    // The data is replaced and saved first, and the buttons and chips are then rebuilt from it.
    // Without a window the tags are still saved.
    a->list()._listData._suffixes = tags;
    a->list()._listData.saveSuffixes();
    if (OrvantaMainWindow* w = window()) {
      w->rebuildSuffixButtons();
      w->rebuildSuffixBarChips();
      w->layoutUI();
    }
  };
  h.openSettingsWindowAt = [a](int section) { a->shell().settings().openSettingsWindowAt(section); };
  h.settingsWindow = [a] { return a->shell().settings().window(); };
  h.closeSettingsWindow = [a] { a->shell().settings().closeSettingsWindow(); };
  // The tag buttons and their Edit… button as the Tether section shows them.
  h.settingsTagButtons = [a, window] {
    // Collects the buttons in display order, with the Edit… button last. The result is empty while
    // the main window or the settings window is missing.
    std::vector<QWidget*> out;
    OrvantaMainWindow* w = window();
    QWidget* settings = a->shell().settings().window();
    if (!w || !settings) return out;
    for (OrvantaSuffixChip* chip : w->_suffixButtons)
      if (chip && chip->window() == settings && chip->isVisibleTo(settings)) out.push_back(chip);
    // The tag widgets can sit in another window, so membership is checked first. isVisibleTo then
    // asks whether the button would show within the settings window, which leaves out those on a
    // hidden section.
    if (w->_suffixManageButton && w->_suffixManageButton->window() == settings &&
        w->_suffixManageButton->isVisibleTo(settings))
      out.push_back(w->_suffixManageButton);
    return out;
  };
  h.selectSettingsTab = [a](int section) {
    OrvantaSettings& s = a->shell().settings();
    // With the window open the section is switched at once; otherwise the number is only stored.
    if (s.window()) s.showSettingsSection(section);
    else s._settingsSection = section;
  };
  h.after = [](double seconds, std::function<void()> fn) -> std::function<void()> {
    // The address is remembered so that the returned cancel function can compare it with the
    // executor in use later. An id means something only to the executor that issued it; in another
    // one it could match a different job.
    orvanta::Executor* executor = &orvanta::mainExecutor();
    const auto id = executor->postAfterCancellable(seconds, std::move(fn));
    // Only the executor it went to can take it back (tests replace the executor).
    return [executor, id] {
      if (executor == &orvanta::mainExecutor()) executor->cancel(id);
    };
  };
  h.activateApplication = [window] {
    // Checks the window object and the native window inside it, since the first can exist without
    // the second.
    if (OrvantaMainWindow* w = window(); w && w->_window) w->_window->activateWindow();
  };
  return std::make_unique<OrvantaCoachTour>(std::move(h), OrvantaPreferences::standard(),
                                            OrvantaNotificationCenter::defaultCenter());
}

void orvanta_after_target_applied(OrvantaAppDelegate& app) {
  // The layout comes first, so the tour finds the widgets in their new places when it reacts to
  // the folder.
  if (OrvantaMainWindow* w = app.shell().mainWindow()) w->layoutUI();
  app.tour().targetFolderApplied();
}
