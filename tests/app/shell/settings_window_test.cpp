// The Settings window inside the application: sections, the Tether, Backup,
// General and Shortcuts contents, and the favourite key from Settings.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMainWindow>
#include <QScreen>
#include <QTest>

#include "kit/button.h"
#include "kit/control_factory.h"
#include "kit/geometry.h"
#include "kit/key_capture_field.h"
#include "kit/suffix_chip.h"
#include "kit/theme.h"
#include "kit/views.h"
#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/event_monitors.h"
#include "app/shell/settings_window.h"
#include "backup/backup.h"
#include "list/core/list_model.h"
#include "platform/bundle/bundle.h"
#include "platform/mainloop/main_queue.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "tests/app/shell/launched_app.h"
#include "tests/support/sandbox_home.h"
#include "tether/filing/capture_filing.h"
#include "tether/station/station.h"

namespace {

// Opens the Settings window of a launched application and checks its sections, the positions of
// its controls, keyboard use and the values it writes back. The fixture builds the application on
// a saved shoot with a hand-moved clock and answers the sheets by lambda. Tests reach a section by
// number and then read the window's fields, the main window's controls or the preferences. The
// settings, the main window and the preferences share state such as the image counter and the
// favourite key, so several tests change one side and look at the other.
class SettingsApp : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before the application exists, so delayed work waits on this clock from the start.
    orvanta::setMainExecutorForTesting(&clock);
    // The folder lies under the home folder, so its label can be checked in the short form with
    // "~".
    target = QDir::homePath() + "/Shoots/Gala";
    ASSERT_TRUE(QDir().mkpath(target));
    ASSERT_TRUE(orvanta::test::seedSavedShoot(target));
    OrvantaAppDelegate::initialize();
    app = std::make_unique<OrvantaAppDelegate>();
    // The launch question is always answered 1000. Any other sheet goes to the test's own function
    // if there is one, and is otherwise turned down with 1001.
    app->shell()._sheetPresenter = [this](const OrvantaSheetRequest& r) -> long {
      if (r.title == "Resume your last shoot?") return 1000;
      if (sheet) return sheet(r);
      return 1001;
    };
    app->shell().enterApplication();
    w = app->shell().mainWindow();
    ASSERT_NE(w, nullptr);
    s = &app->shell().settings();
  }
  void TearDown() override {
    // The application is destroyed while its executor is still installed; only then is the clock
    // taken out.
    app.reset();
    orvanta::setMainExecutorForTesting(nullptr);
  }
  // Finds a heading by its exact text. Null means there is none, which the layout test reports by
  // name.
  OrvantaLabel* sectionLabel(const QString& text) const {
    for (OrvantaLabel* l : s->_settingsSectionLabels)
      if (l->text() == text) return l;
    return nullptr;
  }
  void snap(const QString& name) const {
    // Pending events run first, so the picture shows the finished layout. The comma keeps both
    // calls under the one condition.
    if (const char* out = std::getenv("ORVANTA_SCREENSHOT_DIR"))
      QApplication::processEvents(), s->window()->grab().save(QString::fromLocal8Bit(out) + "/" + name + ".png");
  }
  // Declared before app and therefore destroyed after it.
  orvanta::ManualExecutor clock;
  QString target;
  // Left empty unless a test wants to look at a sheet or answer it.
  std::function<long(const OrvantaSheetRequest&)> sheet;
  std::unique_ptr<OrvantaAppDelegate> app;
  OrvantaMainWindow* w = nullptr;
  OrvantaSettings* s = nullptr;
};

TEST_F(SettingsApp, OpensAtGeneralCentredAndShowsTheSectionAskedFor) {
  EXPECT_EQ(s->window(), nullptr);
  s->showSettingsSection(2);  // not built yet: nothing
  EXPECT_EQ(s->window(), nullptr);
  s->openSettingsFromMenu();
  QWidget* win = s->window();
  ASSERT_TRUE(win && win->isVisible());
  EXPECT_EQ(s->_settingsSection, 0);
  EXPECT_EQ(win->windowTitle(), "Settings — General");
  EXPECT_EQ(win->size(), QSize(800, 620));
  EXPECT_EQ(win->minimumSize(), QSize(800, 520));
  EXPECT_EQ(win->maximumSize(), QSize(800, 2000));
  const QRect area = win->screen()->availableGeometry();
  // Centres are whole pixels, so rounding may put them one apart.
  EXPECT_LE(std::abs(win->geometry().center().x() - area.center().x()), 1);
  EXPECT_LE(std::abs(win->geometry().center().y() - area.center().y()), 1);

  struct Case {
    int asked;
    int shown;
    const char* title;
  };
  // Numbers past either end go to the nearest section, 9 to 7 and -3 to 0. Section 6 is hidden and
  // leads to General, and 4 is shown as asked.
  for (const Case& c : std::vector<Case>{{9, 7, "Shortcuts"}, {-3, 0, "General"}, {6, 0, "General"}, {4, 4, "Veriz Arad"}}) {
    // Negative numbers go through showSettingsSection, because opening at -1 means keeping the
    // current section, as tested further down.
    if (c.asked >= 0)
      s->openSettingsWindowAt(c.asked);
    else
      s->showSettingsSection(c.asked);
    EXPECT_EQ(s->_settingsSection, c.shown) << c.asked;
    EXPECT_EQ(win->windowTitle(), QString("Settings — ") + c.title);
  }
  EXPECT_TRUE(s->_settingsSectionButtons[6]->isHidden());
  // Rows are 37 apart from 18 on. With button 6 hidden, button 7 takes the seventh place: 18 + 222
  // = 240.
  EXPECT_EQ(s->_settingsSectionButtons[7]->geometry().top(), 18 + 6 * 37);  // straight after Voda Zozur

  // Escape hides; the next open shows the same section.
  s->showSettingsSection(2);
  // Escape only hides the window. The object stays, so win is still valid and the section is
  // remembered.
  QTest::keyClick(win, Qt::Key_Escape);
  EXPECT_FALSE(win->isVisible());
  s->openSettingsWindowAt(-1);
  EXPECT_EQ(s->_settingsSection, 2);
  EXPECT_TRUE(win->isVisible());

  // The Close button hides too.
  auto* close = win->findChild<OrvantaButton*>("orvantaSettingsClose");
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(orvanta_frame(close), QRectF(684, 14, 96, 30));
  close->click();
  EXPECT_FALSE(win->isVisible());

  // selectSettingsTab: 0, 1, 2 (anything else 0) → Tether, Orvanta Media, Voda Zozur.
  for (auto [tab, section] : std::vector<std::pair<int, int>>{{1, 3}, {2, 5}, {0, 1}, {7, 1}}) {
    s->selectSettingsTab(tab);
    EXPECT_EQ(s->_settingsSection, section) << tab;
  }
}

TEST_F(SettingsApp, TheGearHidesOnlyAVisibleKeyWindow) {
  s->toggleSettingsPopover();
  QWidget* win = s->window();
  ASSERT_TRUE(win && win->isVisible());
  // The toggle hides the window only while it is active, so the test makes it active and confirms
  // that first.
  QApplication::setActiveWindow(win);
  ASSERT_TRUE(win->isActiveWindow());
  s->toggleSettingsPopover();
  EXPECT_FALSE(win->isVisible());
  s->toggleSettingsPopover();
  EXPECT_TRUE(win->isVisible());
  // Behind the main window: brought to the front instead.
  QApplication::setActiveWindow(w->_window);
  ASSERT_FALSE(win->isActiveWindow());
  s->toggleSettingsPopover();
  EXPECT_TRUE(win->isVisible());
}

TEST_F(SettingsApp, TheEmbedNotificationsArePostedOnEveryShowingAndEachPaneIsKept) {
  std::vector<std::pair<QString, QWidget*>> posts;
  auto& center = OrvantaNotificationCenter::defaultCenter();
  // Only its address is used, as the key under which both observers are removed.
  int observer = 0;
  for (const char* name : {"OrvantaOnlineEmbedSettings", "OrvantaVoiceEmbedSettings"})
    center.addObserver(name, &observer, [&posts, name](const OrvantaNotification& n) {
      posts.emplace_back(name, n.userInfo.value("view").value<QWidget*>());
    });
  s->openSettingsWindowAt(3);
  // Showing the section that is already open posts again. Section 0 posts nothing, so the five
  // calls give four posts: two for 3 and two for 5.
  s->showSettingsSection(3);
  s->showSettingsSection(5);
  s->showSettingsSection(0);
  s->showSettingsSection(5);
  center.removeObservers(&observer);
  ASSERT_EQ(posts.size(), 4u);
  EXPECT_EQ(posts[0].first, "OrvantaOnlineEmbedSettings");
  // The same pointer twice means the pane is kept between showings, so what was put into it is not
  // lost.
  EXPECT_EQ(posts[0].second, posts[1].second);
  EXPECT_EQ(posts[0].second, s->cloudSettingsPane());
  EXPECT_EQ(posts[0].second->size(), QSize(556, 442));
  EXPECT_EQ(posts[2].first, "OrvantaVoiceEmbedSettings");
  EXPECT_EQ(posts[2].second, posts[3].second);
  EXPECT_EQ(posts[2].second->size(), QSize(556, 418));
  EXPECT_EQ(s->settingsPaneForSection(4)->size(), QSize(556, 545));
  // Section 6 is hidden and 8 is past the last one; neither has a pane.
  EXPECT_EQ(s->settingsPaneForSection(6), nullptr);
  EXPECT_EQ(s->settingsPaneForSection(8), nullptr);
}

TEST_F(SettingsApp, UpAndDownWalkTheVisibleSectionsButNotInAField) {
  // The arrow keys are handled by the event monitors, so they are put in for this test and taken
  // out at its end.
  app->shell().eventMonitors().install();
  s->openSettingsWindowAt(5);
  QWidget* win = s->window();
  QApplication::setActiveWindow(win);
  ASSERT_TRUE(win->isActiveWindow());
  QTest::keyClick(win, Qt::Key_Down);
  // Down from 5 skips the hidden 6. At 7, the last section, a further Down changes nothing.
  EXPECT_EQ(s->_settingsSection, 7);
  QTest::keyClick(win, Qt::Key_Down);
  EXPECT_EQ(s->_settingsSection, 7);
  QTest::keyClick(win, Qt::Key_Up);
  EXPECT_EQ(s->_settingsSection, 5);
  // In the Tether section's start-number field the arrows move the caret.
  s->showSettingsSection(1);
  ASSERT_NE(s->_startNumberField, nullptr);
  // The field needs the focus, since it is the focus that decides between moving the caret and
  // changing the section.
  s->_startNumberField->setFocus();
  QTest::keyClick(s->_startNumberField, Qt::Key_Up);
  EXPECT_EQ(s->_settingsSection, 1);
  app->shell().eventMonitors().remove();
}

TEST_F(SettingsApp, TetherAndBackupContentsStandWhereTheyBelong) {
  s->openSettingsWindowAt(1);
  ASSERT_EQ(s->_settingsContent->size(), QSize(556, 440));
  ASSERT_EQ(s->_backupSettingsContent->size(), QSize(556, 500));
  struct Row {
    const char* what;
    QWidget* view;
    QRectF frame;
  };
  // Frames are x, y, width and height, with y counted from the bottom: the first heading ends at
  // 426 + 14 = 440, the height of its content. Three choices in a row are 180 wide with gaps of 8,
  // so the third starts at 376 and ends at 556, the full width. Two choices are 274 wide and end
  // there too.
  const std::vector<Row> rows = {
      {"TARGET FOLDER", sectionLabel("TARGET FOLDER"), {0, 426, 556, 14}},
      {"target Change…", s->_folderButton, {436, 390, 120, 30}},
      {"target path", s->_settingsFolderPathLabel, {0, 395, 426, 18}},
      {"DESTINATION", sectionLabel("DESTINATION"), {0, 358, 556, 14}},
      {"Both", s->_destButtons[0], {0, 322, 180, 30}},
      {"Card", s->_destButtons[2], {376, 322, 180, 30}},
      {"CAMERA FILE TYPE", sectionLabel("CAMERA FILE TYPE"), {0, 290, 556, 14}},
      {"JPEG", s->_cameraTypeButtons[2], {376, 254, 180, 30}},
      {"TAGS", sectionLabel("TAGS"), {0, 222, 556, 14}},
      {"Edit…", w->_suffixManageButton, {476, 186, 80, 30}},
      {"NUMBERING", sectionLabel("NUMBERING"), {0, 154, 556, 14}},
      {"Continuous", s->_numberingButtons[0], {0, 118, 274, 30}},
      {"Per name", s->_numberingButtons[1], {282, 118, 274, 30}},
      {"Starting number", s->_startNumberLabel, {0, 86, 130, 18}},
      {"start field", s->_startNumberField, {134, 82, 90, 24}},
      {"BACKUP FOLDER", sectionLabel("BACKUP FOLDER"), {0, 486, 556, 14}},
      {"leg 1 button", s->_legRows[0].button, {426, 450, 130, 30}},
      {"leg 1 Open", s->_legRows[0].openButton, {354, 450, 64, 30}},
      {"leg 1 path", s->_legRows[0].settingsPathLabel, {0, 455, 342, 18}},
      {"leg 2 button", s->_legRows[1].button, {426, 410, 130, 30}},
      {"FAVORITES FOLDER", sectionLabel("FAVORITES FOLDER"), {0, 378, 556, 14}},
      {"favourites Change…", s->_favoritesFolderButton, {436, 342, 120, 30}},
      {"favourites Open", s->_favoritesOpenButton, {364, 342, 64, 30}},
      {"favourites path", s->_settingsFavoritesPathLabel, {0, 347, 352, 18}},
      {"BACKUP FILE TYPES", sectionLabel("BACKUP FILE TYPES"), {0, 310, 556, 14}},
      {"backup RAW", s->_backupFormatButtons[0], {0, 274, 180, 30}},
      {"FAVORITE FILE TYPES", sectionLabel("FAVORITE FILE TYPES"), {0, 242, 556, 14}},
      {"favourite Both", s->_favoriteFormatButtons[2], {376, 206, 180, 30}},
      {"QUEUE", s->_backupQueueHeader, {0, 174, 556, 14}},
      {"queue 1 clear", s->_legRows[0].clearQueueButton, {366, 138, 190, 30}},
      {"queue 1 label", s->_legRows[0].queueLabel, {0, 144, 354, 18}},
      {"queue 2 clear", s->_legRows[1].clearQueueButton, {366, 100, 190, 30}},
  };
  for (const Row& r : rows) {
    // Stops at a missing control before its frame is read, and names it.
    ASSERT_NE(r.view, nullptr) << r.what;
    EXPECT_EQ(orvanta_frame(r.view), r.frame) << r.what;
  }
  // Whatever the tags are: at least 52 wide, 6 apart, the whole label inside.
  double x = 0;
  // The tag list can vary, so the expected x is added up from the real widths: the next chip
  // starts where this one ends, plus 6.
  for (OrvantaSuffixChip* chip : w->_suffixButtons) {
    const QRectF f = orvanta_frame(chip);
    EXPECT_EQ(f.topLeft(), QPointF(x, 186));
    EXPECT_EQ(f.height(), 30);
    EXPECT_GE(f.width(), 52);
    // The text is measured in the font given here, with 14 added as room around it.
    EXPECT_GE(f.width(), QFontMetricsF(orvanta_semibold_system_font(13)).horizontalAdvance(chip->text()) + 14);
    x += f.width() + 6;
  }

  // The labels and rows before any backup folder is chosen.
  // The leg rows show what the backup facet works out.
  for (std::size_t i = 0; i < 2; ++i) {
    // The expected texts are asked from the backup itself, so the test checks that they are passed
    // on and not how they are worded.
    const OrvantaBackupSettingsView v = app->backup().settingsViewForLeg(*app->backup()._backupLegs[i]);
    EXPECT_EQ(s->_legRows[i].button->text(), v.buttonTitle);
    EXPECT_EQ(s->_legRows[i].button->toolTip(), v.buttonTip);
  }
  EXPECT_EQ(s->_legRows[0].settingsPathLabel->text(), "No backup folder");
  EXPECT_EQ(s->_legRows[1].settingsPathLabel->text(), "No second backup folder (optional)");
  EXPECT_EQ(s->_legRows[0].queueLabel->text(), "Backup: no folder chosen");
  EXPECT_EQ(s->_legRows[1].clearQueueButton->text(), "Clear Backup 2 Queue…");
  EXPECT_EQ(s->_legRows[1].openButton->toolTip(), "Open the backup 2 folder in the file manager");
  EXPECT_EQ(s->_settingsFavoritesPathLabel->text(), "No favorites folder");
  // The target under the home folder, with its full path as the tooltip.
  EXPECT_EQ(s->_settingsFolderPathLabel->text(), "~/Shoots/Gala");
  EXPECT_EQ(s->_settingsFolderPathLabel->toolTip(), target);
  // The shell's field is changed directly, so the labels are refreshed by hand. The tooltip has to
  // be emptied as well, or it would still name the old folder.
  app->shell()._targetDir.clear();
  s->refreshSettingsPaths();
  EXPECT_EQ(s->_settingsFolderPathLabel->text(), "No folder chosen");
  EXPECT_EQ(s->_settingsFolderPathLabel->toolTip(), "");

  // The control refresh styles the settings' choices.
  app->shell().updateControls();
  EXPECT_EQ(s->_destButtons[0]->text(), "Both");
  EXPECT_EQ(s->_destButtons[1]->toolTip(), "Save to the computer only");
  // Continuous is the choice in force, so its colour is taken as the mark of a selected button and
  // the others are compared with it.
  const QColor armed = s->_numberingButtons[0]->orvantaBaseColor().color();  // Continuous
  EXPECT_NE(armed, s->_numberingButtons[1]->orvantaBaseColor().color());
  EXPECT_EQ(s->_backupFormatButtons[2]->orvantaBaseColor().color(), armed);  // "both" by default
  EXPECT_NE(s->_backupFormatButtons[0]->orvantaBaseColor().color(), armed);
}

TEST_F(SettingsApp, TheStartingNumberFollowsTheNumberingModeAndKeepsWhatIsTyped) {
  s->openSettingsWindowAt(1);
  // A field can only hold the keyboard focus in the active window, and the steps below depend on
  // focus.
  QApplication::setActiveWindow(s->window());
  w->_counterField->setText("42");
  // The layout copies the main window's counter into the field, here 42.
  s->layoutSettingsContent();
  EXPECT_EQ(s->_startNumberField->text(), "42");
  s->_numberingButtons[1]->click();  // Per name
  EXPECT_EQ(OrvantaPreferences::standard().stringForKey("OrvantaNumberingMode"), "perfolder");
  EXPECT_TRUE(s->_startNumberField->isHidden());
  EXPECT_TRUE(s->_startNumberLabel->isHidden());
  s->_numberingButtons[0]->click();  // Continuous
  EXPECT_FALSE(s->_startNumberField->isHidden());

  s->_startNumberField->setFocus();
  ASSERT_TRUE(s->_startNumberField->hasFocus());
  s->_startNumberField->setText("7");
  // The counter is still 42, so a layout that filled the focused field again would wipe out the
  // typed 7.
  s->layoutSettingsContent();
  EXPECT_EQ(s->_startNumberField->text(), "7");
  // Leaving the field sets the next number.
  s->_folderButton->setFocus();
  EXPECT_EQ(w->_counterField->text(), "7");
}

TEST_F(SettingsApp, GeneralRowsAppearanceAndTheShortcutList) {
  OrvantaPreferences::standard().setString("OrvantaAppearanceMode", "dark");
  // Storing the mode alone does not change the look; it has to be applied before the window is
  // built.
  w->applyAppearance();
  ASSERT_TRUE(OrvantaTheme::isDarkMode());
  s->openSettingsWindowAt(0);
  const struct {
    const char* what;
    QWidget* view;
    double y;
  } rows[] = {{"Light", s->_generalLight, 342}, {"Dark", s->_generalDark, 342},
              {"Change…", s->_generalFavKeyButton, 270}, {"Check for Updates…", s->_generalUpdateButton, 172},
              {"Start New Shoot", s->_resetButton, 68}};
  // Only the height is compared for these rows; the widths and the x positions are left open.
  for (const auto& r : rows) EXPECT_EQ(orvanta_frame(r.view).y(), r.y) << r.what;
  EXPECT_EQ(orvanta_frame(s->_resetButton), QRectF(0, 68, 556, 32));
  EXPECT_EQ(s->_generalUpdateButton->text(), "Check for Updates…");
  EXPECT_EQ(s->_generalVersionLabel->text(), "Version " + QString::fromStdString(orvanta::bundle::shortVersion()));
  EXPECT_EQ(s->_generalFavKeyLabel->text(), "No favorite key — star with the button under the photo");
  snap("settings-general-dark");

  // Dark while dark: nothing changes. Light flips and restyles.
  s->_generalDark->click();
  EXPECT_TRUE(OrvantaTheme::isDarkMode());
  // The selected look is marked in the theme's blue. The colour is asked for again after the
  // switch to light, because it belongs to the look in force.
  EXPECT_EQ(s->_generalDark->orvantaBaseColor().color(), OrvantaTheme::blueColor().color());
  s->_generalLight->click();
  EXPECT_FALSE(OrvantaTheme::isDarkMode());
  EXPECT_EQ(OrvantaPreferences::standard().stringForKey("OrvantaAppearanceMode"), "light");
  EXPECT_EQ(s->_generalLight->orvantaBaseColor().color(), OrvantaTheme::blueColor().color());
  snap("settings-general-light");

  s->openSettingsWindowAt(7);
  ASSERT_EQ(s->_shortcutRows.size(), 7u);
  // No favourite key is stored at this point, so the row shows the text for an unset key.
  EXPECT_EQ(s->_shortcutRows[2], std::make_pair(QString("(not set)"), QString("Star the photo on screen — the favorite key")));
  EXPECT_EQ(s->_shortcutRows[6].first, "Ctrl+,");
  EXPECT_EQ(orvanta_frame(s->_shortcutsFavKeyButton), QRectF(0, 90, 200, 30));
}

TEST_F(SettingsApp, TheFavoriteKeyIsSavedFromSettingsAndCancelChangesNothing) {
  s->openSettingsWindowAt(0);
  sheet = [](const OrvantaSheetRequest& r) -> long {
    // The cast gives null for another accessory, and the sheet is then cancelled, so only the
    // expected one can save a key.
    auto* field = qobject_cast<OrvantaKeyCaptureField*>(r.accessory);
    if (r.title != "Set Favorite Key" || !field) return 1001;
    field->setCapturedKey("a");
    return 1000;  // Save
  };
  s->_generalFavKeyButton->click();
  EXPECT_EQ(OrvantaPreferences::standard().stringForKey("OrvantaFavoriteKey"), "a");
  EXPECT_EQ(s->_generalFavKeyLabel->text(), "Press A to star a photo");

  sheet = [](const OrvantaSheetRequest& r) -> long {
    // A different key is entered before cancelling. This shows that the returned button decides,
    // and not what the field holds.
    if (auto* field = qobject_cast<OrvantaKeyCaptureField*>(r.accessory)) field->setCapturedKey("mod:60");
    return 1001;  // Cancel
  };
  s->openSettingsWindowAt(7);
  s->_shortcutsFavKeyButton->click();
  EXPECT_EQ(OrvantaPreferences::standard().stringForKey("OrvantaFavoriteKey"), "a");
  // The section is shown again so that the rows are read in their current state. The stored "a"
  // appears as "A".
  s->showSettingsSection(7);
  EXPECT_EQ(s->_shortcutRows[2].first, "A");
}

TEST_F(SettingsApp, ScreenshotsOfEverySectionInBothLooks) {
  // The test only makes pictures and checks nothing, so without a folder for them it is skipped.
  if (!std::getenv("ORVANTA_SCREENSHOT_DIR")) GTEST_SKIP() << "ORVANTA_SCREENSHOT_DIR names where the pictures go";
  for (const char* look : {"light", "dark"}) {
    OrvantaPreferences::standard().setString("OrvantaAppearanceMode", look);
    // The new look is applied first and the controls are refreshed after it, so that they are
    // drawn in its colours.
    w->applyAppearance();
    app->shell().updateControls();
    for (auto [section, name] : std::vector<std::pair<int, QString>>{{0, "general"}, {1, "tether"}, {2, "backup"}, {7, "shortcuts"}}) {
      s->openSettingsWindowAt(section);
      snap(QString("settings-%1-%2").arg(name, look));
    }
  }
  // The Sync view of the list, in the last look.
  s->closeSettingsWindow();
  w->tabClicked(3);
  // Lets the tab change be laid out and painted before the window is grabbed.
  QApplication::processEvents();
  w->_window->grab().save(QString::fromLocal8Bit(std::getenv("ORVANTA_SCREENSHOT_DIR")) + "/sync-tab.png");
}

}  // namespace
