// Settings as a photographer meets it: opened from the gear, every section
// clicked in the sidebar, in both looks, signed out and signed in, with the
// online side running against the Orvanta Media double program. The
// Orvanta Media card signs in when clicked while signed out.
//
// A section that gains controls adds its row to kSections.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>

#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/settings_window.h"
#include "kit/button.h"
#include "kit/control_factory.h"
#include "kit/theme.h"
#include "list/core/grid_store.h"
#include "online/account/online_controller.h"
#include "program_app_fixture.h"
#include "platform/preferences/preferences.h"
#include "tests/support/window_clicks.h"
#include "voice/voice_controller.h"

namespace {

using orvanta::test::clickOn;

struct Section {
  const char* title;
  // Texts of controls that must be on the page, signed out and signed in.
  std::vector<const char*> signedOut, signedIn;
};

const Section kSections[] = {
    {"General", {"Light", "Dark", "Change…", "Check for Updates…", "↻ Start New Shoot"}, {}},
    {"Tether", {"Change…", "Both", "Disk", "Card", "Continuous", "Per name"}, {}},
    {"Backup", {"Backup: No folder", "Backup 2: No folder", "Clear Backup Queue…"}, {}},
    {"Orvanta Media",
     {"ORVANTA MEDIA SETTINGS", "SYNC", "On", "Off", "Verify sync with Orvanta Media", "ACCOUNT", "Not signed in",
      "Sign in to Orvanta Media", "ALBUM", "QUEUE", "Nothing waiting", "Clear Orvanta Media Queue…"},
     {"ORVANTA MEDIA SETTINGS", "On", "Off", "Sign out", "Open Web Interface", "ALBUM", "Clear Orvanta Media Queue…"}},
    {"Veriz Arad",
     {"VERIZ ARAD", "Enabled", "Disabled", "ALBUM", "Change…", "FOLLOW", "Follow Veriz Arad", "Manual", "STATUS",
      "THE LIST", "Pull the Event's Lineup", "Go to Veriz Arad's Performer", "ENTRY CUES",
      "Show entry cues (Enter, Music…) as tags on the names"},
     {}},
    {"Voda Zozur",
     {"VOICE SETTINGS", "VODA ZOZUR", "Enabled", "Disabled", "Sign in to Orvanta Media (the Orvanta Media section) to use voice.",
      "MICROPHONE", "SPEAKERS", "TEAM",
      "No album is selected, so you choose a team name. Stations with the same name are one team."},
     {"VOICE SETTINGS", "VODA ZOZUR", "Enabled", "Disabled", "Voda Zozur is not available on this Orvanta Media server yet.",
      "MICROPHONE", "SPEAKERS", "TEAM"}},
    {"Shortcuts", {"Change Favorite Key…"}, {}},
};

class SettingsWalk : public orvanta::test::ProgramAppFixture {
 protected:
  void SetUp() override {
    OnlineAppFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(
        startMedia("orvanta-walk-media", {"--album", "7:Gala", "--interval", "1", "--auto-approve"}));
    orvanta::setMainExecutorForTesting(&clock);
    orvanta::test::skipFirstRun();
    const QString target = QString::fromStdString(orvanta::test::makeTempDir("target"));
    ASSERT_TRUE(orvanta::test::seedSavedShoot(target, {{"Ben", "", "0", ""}}));
    OrvantaAlerts::setRunnerForTesting([this](const OrvantaAlertRequest& r) {
      alerts << r.message;
      return 1000L;
    });
    // The launch hooks the program registers, so every section has its pane.
    ASSERT_NO_FATAL_FAILURE(
        launchProgram([](const OrvantaSheetRequest& r) { return r.title == "Resume your last shoot?" ? 1000L : 1001L; }));
    ASSERT_NO_FATAL_FAILURE(waitForSignIn());
  }
  OrvantaSettings& settings() { return app->shell().settings(); }
  QWidget* settingsWindow() { return settings().window(); }
  void openSettings() {
    if (!settingsWindow() || !settingsWindow()->isVisible()) clickOn(w->_gearButton);
    settle();
    ASSERT_TRUE(settingsWindow() && settingsWindow()->isVisible());
  }
  void showSection(const QString& title) {
    for (OrvantaButton* b : settings()._settingsSectionButtons)
      if (b->isVisible() && b->text() == title) {
        clickOn(b);
        settle();
        return;
      }
    FAIL() << "no sidebar entry " << title.toStdString();
  }
  // Walks every section: the page shows its title, its pane lies on the page,
  // every control of the pane is on screen inside it, and the texts asked for
  // are there.
  void walk(bool signedIn, const QString& look) {
    ASSERT_NO_FATAL_FAILURE(openSettings());
    // A section the sidebar offers is walked too.
    QStringList offered, walked;
    for (OrvantaButton* b : settings()._settingsSectionButtons)
      if (b->isVisible()) offered << b->text();
    for (const Section& s : kSections) walked << s.title;
    EXPECT_EQ(offered, walked) << "add the section's row to kSections";
    for (const Section& s : kSections) {
      SCOPED_TRACE(std::string(s.title) + (signedIn ? ", signed in, " : ", signed out, ") + look.toStdString());
      ASSERT_NO_FATAL_FAILURE(showSection(s.title));
      EXPECT_EQ(settingsWindow()->windowTitle(), QString("Settings — ") + s.title);
      QWidget* pane = settings().settingsPaneForSection(settings()._settingsSection);
      ASSERT_TRUE(pane && pane->isVisible());
      QStringList shown;
      // Panes may build their controls into views of their own.
      for (QWidget* v : pane->findChildren<QWidget*>()) {
        if (!v->isVisible()) continue;
        EXPECT_TRUE(pane->rect().contains(QRect(v->mapTo(pane, QPoint()), v->size())))
            << v->metaObject()->className() << " outside its pane";
        if (auto* l = qobject_cast<QLabel*>(v)) shown << l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(v)) shown << b->text();
      }
      // In the dark look no button keeps the light look's white face.
      if (look == "dark") {
        const QImage face = pane->grab().toImage();
        for (auto* b : pane->findChildren<QAbstractButton*>()) {
          if (!b->isVisible() || qobject_cast<QCheckBox*>(b) || qobject_cast<QRadioButton*>(b)) continue;
          const QColor c = face.pixelColor(b->mapTo(pane, QPoint(6, b->height() / 2)) * face.devicePixelRatio());
          EXPECT_FALSE(c.red() > 235 && c.green() > 235 && c.blue() > 235)
              << "\"" << b->text().toStdString() << "\" is drawn in the light look";
        }
      }
      for (const char* t : signedIn && !s.signedIn.empty() ? s.signedIn : s.signedOut)
        EXPECT_TRUE(shown.contains(t)) << "\"" << t << "\" is not on the page: " << shown.join(" | ").toStdString();
      // No text on screen tells a Linux user to do what cannot be done here.
      static const QRegularExpression macWords(QStringLiteral("Finder|macOS|\\bMacs?\\b|⌘|⌥"));
      for (const QString& t : orvanta::test::visibleTexts(settingsWindow()))
        EXPECT_FALSE(macWords.match(t).hasMatch()) << t.toStdString();
      // Nor names what the windows lack: a tab (the sections are a sidebar),
      // a click on a greyed Enabled, the chat icon while the main window has none.
      QAbstractButton* enabled = nullptr;
      for (auto* b : pane->findChildren<QAbstractButton*>())
        if (b->isVisible() && b->text() == "Enabled") enabled = b;
      const bool chatIcon = w->_voiceToggleButton && w->_voiceToggleButton->isVisible();
      static const QRegularExpression tab(QStringLiteral("\\btabs?\\b"));
      for (const QString& t : orvanta::test::visibleTexts(settingsWindow())) {
        EXPECT_FALSE(tab.match(t).hasMatch()) << t.toStdString();
        if (enabled && !enabled->isEnabled())
          EXPECT_FALSE(t.contains("click Enabled", Qt::CaseInsensitive)) << "Enabled is greyed: " << t.toStdString();
        if (!chatIcon && t.contains("from the chat icon at the top of the main window"))
          EXPECT_TRUE(t.startsWith("Once Voda Zozur is enabled")) << "no chat icon on the main window: "
                                                                  << t.toStdString();
      }
      if (const char* out = std::getenv("ORVANTA_SCREENSHOT_DIR")) {
        QString name = QString(s.title).toLower().replace(' ', '-');
        settingsWindow()->grab().save(
            QString("%1/settings-%2-%3%4.png").arg(out, name, look, signedIn ? "-signed-in" : ""));
      }
    }
  }
  void chooseLook(const QString& look) {
    ASSERT_NO_FATAL_FAILURE(openSettings());
    ASSERT_NO_FATAL_FAILURE(showSection("General"));
    clickOn(look == "dark" ? static_cast<QWidget*>(settings()._generalDark) : settings()._generalLight);
    settle();
    ASSERT_EQ(OrvantaTheme::isDarkMode(), look == "dark");
  }

  QStringList alerts;
};

TEST_F(SettingsWalk, EverySectionInBothLooksSignedOutAndIn) {
  for (const QString look : {"light", "dark"}) {
    ASSERT_NO_FATAL_FAILURE(chooseLook(look));
    ASSERT_NO_FATAL_FAILURE(walk(false, look));
  }
  // The card signs in when clicked signed out: on the text it shows.
  clickOn(settingsWindow()->findChild<QWidget*>("orvantaSettingsClose"));
  settle();
  clickOn(w->_cloudCardValue);
  settle();
  ASSERT_TRUE(online->_loginWindow) << "a click on \"" << cardText().toStdString() << "\" opens the sign-in";
  clock.advance(1);
  ASSERT_TRUE(waitUntil([&] {
    clock.advance(1);
    return online->_signedIn;
  }));
  for (const QString look : {"dark", "light"}) {
    ASSERT_NO_FATAL_FAILURE(chooseLook(look));
    ASSERT_NO_FATAL_FAILURE(walk(true, look));
  }
}

}  // namespace
