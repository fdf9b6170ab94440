// The setup tour in the states a photographer meets it, with the online side
// live against the Orvanta Media double: signed out, signed in and up to date,
// paused, on a server that offers voice and one that does not, with tags of
// the station's own. At every step, every control its text names is there,
// visible and enabled in that state.
//
// A step that names another control adds its row to the table of controls.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/mainwindow/main_window.h"
#include "app/shell/album_menu_wiring.h"
#include "app/shell/app_delegate.h"
#include "app/shell/event_monitors.h"
#include "app/shell/settings_sections.h"
#include "app/shell/settings_window.h"
#include "app/shell/target_choice.h"
#include "kit/button.h"
#include "kit/control_factory.h"
#include "kit/suffix_chip.h"
#include "kit/switch.h"
#include "list/shoot_list.h"
#include "online/account/online_controller.h"
#include "program_app_fixture.h"
#include "platform/menu/menu.h"
#include "platform/preferences/preferences.h"
#include "sessions/tour/coach_tour.h"
#include "tests/support/window_clicks.h"
#include "voice/voice_controller.h"

namespace {

using orvanta::test::clickOn;

struct Seen {
  QString title, body;
  QStringList problems;  // of what the step named while it was on screen
};

class TourStates : public orvanta::test::ProgramAppFixture {
 protected:
  // The station launched signed out over an empty list and no target folder,
  // against a double that offers voice or not, with tags of its own or none.
  void launch(bool voiceOffered, const std::vector<OrvantaSuffixTag>& tags = {}) {
    std::vector<std::string> options = {"--album", "7:Gala", "--interval", "1", "--auto-approve"};
    if (voiceOffered) {
      const std::string fixture = orvanta::test::makeTempDir("fixture") + "/media.json";
      std::ofstream(fixture) << nlohmann::json{{"version", {{"capabilities", {{"voice", true}}}}},
                                               {"voice", {{"account", {{"name", "Studio Lumen"}, {"id", 42}}},
                                                          {"roster", nlohmann::json::array()}}}}
                                    .dump();
      options.insert(options.end(), {"--fixture", fixture});
    }
    ASSERT_NO_FATAL_FAILURE(startMedia("orvanta-tour-media", options));
    orvanta::setMainExecutorForTesting(&clock);
    clock.setWallNow(double(std::time(nullptr)));
    orvanta::test::skipFirstRun();
    target = QString::fromStdString(orvanta::test::makeTempDir("Gala"));
    if (!tags.empty()) {
      OrvantaShootListData data;
      data._suffixes = tags;
      data.saveSuffixes();
    }
    OrvantaAlerts::setRunnerForTesting([](const OrvantaAlertRequest&) { return 1000L; });
    ASSERT_NO_FATAL_FAILURE(launchProgram([](const OrvantaSheetRequest&) { return 1000L; }));
    app->targetChoice()._folderChooser = [this](const QString&) { return target; };
    ASSERT_NO_FATAL_FAILURE(waitForSignIn());
  }
  // Moves the clock on a second at a time until the condition holds.
  template <class Pred>
  bool tickUntil(Pred pred, int seconds = 40) {
    for (int i = 0; i < seconds; ++i) {
      if (waitUntil(pred, 300)) return true;
      clock.advance(1.0);
    }
    return pred();
  }
  void signIn() {
    clickOn(w->_cloudCardValue);
    settle();
    ASSERT_TRUE(tickUntil([&] { return online->_signedIn && w->_cloudCanPause; }));
    settle();
  }

  // ---- the controls a step may name, and whether they are there, visible and enabled now

  static QString shownAndEnabled(const QWidget* v) {
    if (!v) return "it is not there";
    if (!v->isVisible()) return "it is not on screen";
    return v->isEnabled() ? QString() : "it is greyed";
  }
  QString menuItem(const QString& menuTitle, const QString& itemTitle) {
    QMenuBar* bar = w->_window->menuBar();
    for (QAction* top : bar->actions()) {
      if (top->text().remove('&') != menuTitle || !top->menu()) continue;
      QMenu* menu = top->menu();
      emit menu->aboutToShow();  // as opening it sets its items
      QAction* item = orvanta::menu::itemWithTitle(menu, itemTitle);
      if (!item) return "the menu has no such item";
      if (!item->isVisible()) return "the item is hidden";
      return item->isEnabled() ? QString() : "the item is greyed";
    }
    return "there is no such menu";
  }
  QString settingsSection(const QString& title) {
    const int i = int(settingsSectionTitles().indexOf(title));
    return i < 0 || settingsSectionHidden(i) ? "Settings has no such section" : QString();
  }
  QString settingsButton(const QString& section, const QString& text) {
    if (QString no = settingsSection(section); !no.isEmpty()) return no;
    OrvantaSettings& s = app->shell().settings();
    const int i = int(settingsSectionTitles().indexOf(section));
    s.openSettingsWindowAt(i);
    settle();
    QWidget* pane = s.settingsPaneForSection(i);
    QString problem = "the section has no " + text;
    for (auto* b : pane ? pane->findChildren<QAbstractButton*>() : QList<QAbstractButton*>())
      if (b->isVisible() && b->text() == text) problem = b->isEnabled() ? QString() : text + " is greyed";
    s.closeSettingsWindow();
    settle();
    return problem;
  }
  QString albumMenuItem(const QString& title) {
    if (QString no = shownAndEnabled(w->_brandSubHit); !no.isEmpty()) return "the album line: " + no;
    for (const auto& e : orvanta_album_menu_entries(*app))
      if (e.kind == OrvantaThemedMenuEntry::Kind::Item && e.title == title)
        return e.enabled && e.action ? QString() : "the album menu's item is greyed";
    return "the album menu has no such item";
  }

  struct Named {
    QString phrase;                    // as the step says it (letter case aside)
    std::function<QString()> problem;  // empty: there, visible and enabled
  };
  std::vector<Named> controls() {
    auto item = [this](QString m, QString i) { return [this, m, i] { return menuItem(m, i); }; };
    auto section = [this](QString s) { return [this, s] { return settingsSection(s); }; };
    auto enabledIn = [this](QString s) { return [this, s] { return settingsButton(s, "Enabled"); }; };
    auto widget = [](std::function<QWidget*()> v) { return [v] { return shownAndEnabled(v()); }; };
    auto shown = [](std::function<QWidget*()> v) {
      return [v] { return v() && v()->isVisible() ? QString() : QString("it is not on screen"); };
    };
    return {
        {"Settings ▸ Backup", section("Backup")},
        {"Backup ▸ Choose Backup Folder…", item("Backup", "Choose Backup Folder…")},
        {"List ▸ Pull List from Orvanta Media…", item("List", "Pull List from Orvanta Media…")},
        {"List ▸ Import CSV…", item("List", "Import CSV…")},
        {"Camera ▸ Import Folders…", item("Camera", "Import Folders…")},
        {"Settings ▸ Tether", section("Tether")},
        {"Orvanta Media ▸ Clear Orvanta Media Queue…", item("Orvanta Media", "Clear Orvanta Media Queue…")},
        {"Orvanta Media ▸ Upload Photos Left Out…", item("Orvanta Media", "Upload Photos Left Out…")},
        {"Help ▸ Orvanta Tether Help", item("Help", "Orvanta Tether Help")},
        {"Help ▸ Show Setup Tour", item("Help", "Show Setup Tour")},
        {"click Enabled in Settings ▸ Veriz Arad", enabledIn("Veriz Arad")},
        {"click Enabled in Settings ▸ Voda Zozur", enabledIn("Voda Zozur")},
        // The card's menu comes signed in with sync on, a click signs in otherwise.
        {"Click this card for Change Album…", [this] {
           const QString no = shownAndEnabled(w->_cloudCardHit);
           return !no.isEmpty() ? no : w->_cloudSignedIn ? QString() : QString("a click signs in, it opens no menu");
         }},
        {"Click this card to sign in", [this] {
           const QString no = shownAndEnabled(w->_cloudCardHit);
           return !no.isEmpty() ? no : w->_cloudSignedIn ? QString("the station is signed in") : QString();
         }},
        {"The button on this card pauses", widget([this]() -> QWidget* { return w->_cloudPauseButton; })},
        {"Click it to change it", widget([this]() -> QWidget* { return w->_brandSubHit; })},
        {"Export This List…", [this] { return albumMenuItem("Export This List…"); }},
        {"Open a List…", [this] { return albumMenuItem("Open a List…"); }},
        {"press + to add it", widget([this]() -> QWidget* { return w->_addSearchButton; })},
        {"turn on this card's switch", widget([this]() -> QWidget* { return w->_stageCardSwitch; })},
        {"Click to join", widget([this]() -> QWidget* { return w->_voiceToggleButton; })},
        // Used once a name with photos is picked: there now, greyed until then.
        {"the ◀ ▶ arrows", shown([this]() -> QWidget* { return w->_previewNextButton; })},
        {"tap ★", shown([this]() -> QWidget* { return w->_favoriteButton; })},
    };
  }

  // Walks the tour from step 1 to its end, with Next; what each step named
  // while it was on screen is checked then, the rest once the tour is over.
  std::vector<Seen> walkTour(const QString& state) {
    std::vector<Seen> seen;
    OrvantaCoachTour& tour = app->tour();
    tour.startCoachTour();
    settle();
    for (int guard = 0; guard < 40 && tour.running(); ++guard) {
      Seen s{tour._coachTitleLbl->text(), tour._coachBodyLbl->text(), {}};
      if (s.body.contains("Click “Choose Target Folder…” below") &&
          !(tour._coachNextBtn->isVisible() && tour._coachNextBtn->text() == "Choose Target Folder…"))
        s.problems << "“Choose Target Folder…” is not below: the button reads " + tour._coachNextBtn->text();
      if (s.body.contains("The sign-in window is open") &&
          !waitUntil([&] { return online->_loginWindow && online->_loginWindow->isVisible(); }, 5000))
        s.problems << "no sign-in window is open";
      if (s.body.contains("We've added two samples")) {
        QStringList chips;
        for (OrvantaSuffixChip* c : w->_suffixButtons)
          if (c->isVisible()) chips << c->text();
        if (!chips.contains("Formal") || !chips.contains("Candid"))
          s.problems << "Settings shows the tags " + chips.join(", ") + ", not the two samples";
      }
      // Every text of the bubble shows whole.
      for (QLabel* l : {static_cast<QLabel*>(tour._coachTitleLbl), static_cast<QLabel*>(tour._coachBodyLbl)})
        if (l->heightForWidth(l->width()) > l->height() + 1)
          s.problems << QString("its text needs %1 points and has %2").arg(l->heightForWidth(l->width())).arg(l->height());
      if (const char* out = std::getenv("ORVANTA_SCREENSHOT_DIR"))
        w->_window->grab().save(QString("%1/tour-%2-%3.png")
                                    .arg(out, QString(state).replace(QRegularExpression("[^A-Za-z]+"), "-"))
                                    .arg(tour._coachIndex + 1));
      const long long at = tour._coachIndex;
      seen.push_back(s);
      tour.coachAdvance();
      settle();
      if (tour.running() && tour._coachIndex == at) {
        // The first step waits for its folder: the chooser gave one.
        settle();
        if (tour._coachIndex == at && tour._coachTitleLbl->text() == s.title && tour._coachBodyLbl->text() == s.body)
          break;
      }
    }
    tour.coachSkip();
    settle();
    EXPECT_FALSE(tour.running()) << state.toStdString();
    const auto named = controls();
    for (Seen& s : seen) {
      for (const Named& n : named)
        if (s.body.contains(n.phrase, Qt::CaseInsensitive))
          if (const QString why = n.problem(); !why.isEmpty()) s.problems << "“" + n.phrase + "”: " + why;
      // Every menu or section the step names is in the table above.
      for (qsizetype at = s.body.indexOf("▸"); at >= 0; at = s.body.indexOf("▸", at + 1)) {
        bool covered = false;
        for (const Named& n : named)
          for (qsizetype p = s.body.indexOf(n.phrase, 0, Qt::CaseInsensitive); p >= 0 && !covered;
               p = s.body.indexOf(n.phrase, p + 1, Qt::CaseInsensitive))
            covered = p <= at && at < p + n.phrase.size();
        if (!covered) s.problems << "names a place that the table of controls lacks: " + s.body.mid(at - 20, 50);
      }
      for (const QString& p : s.problems)
        ADD_FAILURE() << state.toStdString() << " — “" << s.title.toStdString() << "” says\n  "
                      << s.body.toStdString() << "\n  but " << p.toStdString();
    }
    return seen;
  }
  static const Seen* step(const std::vector<Seen>& seen, const QString& title) {
    for (const Seen& s : seen)
      if (s.title == title) return &s;
    return nullptr;
  }

  QString target;
};

// A server without voice: signed out, signed in and up to date, paused.
TEST_F(TourStates, EveryStepNamesOnlyWhatWorksSignedOutSignedInAndPaused) {
  ASSERT_NO_FATAL_FAILURE(launch(false));
  const auto signedOut = walkTour("signed out, no target folder, an empty list");
  ASSERT_TRUE(step(signedOut, "Uploads to Orvanta Media")) << "the card's step";
  ASSERT_TRUE(step(signedOut, "Voda Zozur is off"));
  EXPECT_EQ(app->shell()._targetDir, target) << "the first step's chooser set the folder";
  if (online->_loginWindow) online->_loginWindow->close();
  settle();

  ASSERT_NO_FATAL_FAILURE(signIn());
  const auto upToDate = walkTour("signed in, " + cardText());
  ASSERT_TRUE(step(upToDate, "Uploads to Orvanta Media"));
  ASSERT_TRUE(step(upToDate, "Voda Zozur is off"));

  clickOn(w->_cloudPauseButton);
  settle();
  ASSERT_TRUE(tickUntil([&] { return cardText().contains("Paused"); })) << cardText().toStdString();
  walkTour("signed in, " + cardText());
}

// A server that offers voice, and a station with tags of its own.
TEST_F(TourStates, EveryStepNamesOnlyWhatWorksWhereVoiceIsOfferedAndTagsAreTheStations) {
  ASSERT_NO_FATAL_FAILURE(launch(true, {{"Gym", "_Gym", false}}));
  ASSERT_NO_FATAL_FAILURE(signIn());
  ASSERT_TRUE(tickUntil([&] { return app->shell().eventMonitors()._voiceAllowed.value_or(false); })) << "voice offered";
  const auto seen = walkTour("signed in where voice is offered, the tag Gym");
  const Seen* voice = step(seen, "Voda Zozur is off");
  ASSERT_TRUE(voice);
  EXPECT_TRUE(voice->body.contains("click Enabled in Settings ▸ Voda Zozur")) << voice->body.toStdString();
  std::vector<std::string> labels;
  for (const auto& t : app->list()._listData._suffixes) labels.push_back(t.label);
  EXPECT_EQ(labels, std::vector<std::string>{"Gym"}) << "the tour added and took away nothing of the station's";
}

}  // namespace
