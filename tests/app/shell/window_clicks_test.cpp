// The main window and Settings clicked where a photographer's pointer lands:
// every press goes to the top-level window at a point, and Qt's own
// hit-testing picks the widget.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMainWindow>
#include <QFile>
#include <QMenuBar>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QTest>
#include <QToolTip>
#include <QHelpEvent>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <unistd.h>

#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/main_window_host.h"
#include "app/shell/settings_window.h"
#include "base/qt/qt_text.h"
#include "platform/menu/menu.h"
#include "app/shell/target_choice.h"
#include "backup/backup.h"
#include "kit/button.h"
#include "kit/cells.h"
#include "kit/control_factory.h"
#include "kit/layer.h"
#include "kit/name_picker.h"
#include "kit/sheets.h"
#include "kit/table_view.h"
#include "kit/theme.h"
#include "kit/themed_menu.h"
#include "kit/views.h"
#include "list/core/grid_row.h"
#include "photoops/ops/photo_ops.h"
#include "platform/mainloop/main_queue.h"
#include "sessions/shoot/shoot_sessions.h"
#include "tether/station/station.h"
#include "platform/preferences/preferences.h"
#include "tests/app/shell/launched_app.h"
#include "tests/support/child_wait.h"
#include "tests/support/sandbox_home.h"
#include "tests/support/readable_cut_check.h"
#include "tests/support/window_clicks.h"

namespace {

using orvanta::test::clickOn;
using orvanta::test::themedMenuItem;
using orvanta::test::themedMenuTitles;

class WindowClicks : public ::testing::Test {
 protected:
  void SetUp() override {
    orvanta::setMainExecutorForTesting(&clock);
    target = QDir::homePath() + "/Shoots/Gala";
    ASSERT_TRUE(QDir().mkpath(target));
    ASSERT_TRUE(orvanta::test::seedSavedShoot(target, seedRows));
    OrvantaAppDelegate::initialize();
    app = std::make_unique<OrvantaAppDelegate>();
    app->shell()._sheetPresenter = [this](const OrvantaSheetRequest& r) -> long {
      sheets << r.title;
      messages << r.message;
      lastSheet = r;
      if (r.title == "Resume your last shoot?") return 1000;
      if (onSheet)
        if (const auto answer = onSheet(r)) return *answer;
      return sheetAnswer;
    };
    app->shell()._folderChooser = [this](const OrvantaFolderQuestion& q) {
      folderTitles << q.title;
      folderQuestions << q.message;
      return QString();
    };
    app->targetChoice()._folderChooser = [this](const QString& message) {
      folderQuestions << message;
      return QString();
    };
    if (withMenuBar) app->shell().installMainMenu();
    app->shell().enterApplication();
    w = app->shell().mainWindow();
    ASSERT_NE(w, nullptr);
    settle();
  }
  void TearDown() override {
    OrvantaThemedMenu::dismiss();
    app.reset();
    orvanta::setMainExecutorForTesting(nullptr);
  }
  void settle() {
    for (int i = 0; i < 3; ++i) {
      QApplication::processEvents();
      clock.runReady();
    }
  }
  void click(QWidget* v, Qt::MouseButton b = Qt::LeftButton) {
    clickOn(v, b);
    settle();
  }
  // The display row's middle, where a pointer on the name lands.
  void clickRow(int displayRow, Qt::MouseButton b = Qt::LeftButton) {
    QTableView* t = w->_table;
    const QRect r = t->visualRect(t->model()->index(displayRow, 0));
    clickOn(t->viewport(), b, r.center());
    settle();
  }
  OrvantaSettings& settings() { return app->shell().settings(); }
  void openSettingsAt(const QString& section) {
    if (!settings().window() || !settings().window()->isVisible()) click(w->_gearButton);
    ASSERT_TRUE(settings().window() && settings().window()->isVisible());
    for (OrvantaButton* b : settings()._settingsSectionButtons)
      if (b->text() == section) return click(b);
    FAIL() << "no section " << section.toStdString();
  }
  std::vector<OrvantaDisplayRow>& rows() { return app->list()._listData._rows; }
  long selected() { return w->host().selectedRow(); }

  // What the table shows, a row per display row, as a person reads it.
  QStringList tableTexts() {
    QStringList out;
    const QAbstractItemModel* m = w->_table->model();
    for (int r = 0; r < m->rowCount(); ++r) {
      QString text;
      for (int c = 0; c < m->columnCount() && text.isEmpty(); ++c) text = m->index(r, c).data().toString();
      out << text;
    }
    return out;
  }
  // A main menu item chosen where the pointer lands: the menu's title in the
  // menu bar, then the item in the menu that opens.
  void chooseMenuItem(const QString& menuTitle, const QString& itemTitle) {
    QMenuBar* bar = w->_window->menuBar();
    ASSERT_TRUE(bar && bar->isVisible());
    QAction* top = nullptr;
    for (QAction* a : bar->actions())
      if (a->text().remove('&') == menuTitle) top = a;
    ASSERT_TRUE(top && top->menu()) << menuTitle.toStdString();
    clickOn(bar, Qt::LeftButton, bar->actionGeometry(top).center());
    QMenu* menu = top->menu();
    ASSERT_TRUE(menu->isVisible());
    for (QAction* a : menu->actions())
      if (orvanta::menu::itemTitle(a) == itemTitle) {
        clickOn(menu, Qt::LeftButton, menu->actionGeometry(a).center());
        settle();
        return;
      }
    FAIL() << "no item " << itemTitle.toStdString();
  }

  // A sheet as the kit draws it, in both looks, for docs/ (ORVANTA_SCREENSHOT_DIR).
  void saveSheetShots(const OrvantaSheetRequest& r, const QString& name) {
    const char* out = std::getenv("ORVANTA_SCREENSHOT_DIR");
    if (!out) return;
    for (const char* look : {"light", "dark"}) {
      if (OrvantaTheme::isDarkMode() != (QString(look) == "dark")) w->toggleAppearanceQuick();
      settle();
      std::unique_ptr<OrvantaSheetWindow> sheet(
          OrvantaSheets::buildSheetWithTitle(r.title, r.message, r.buttons, r.destructiveIndex, nullptr));
      sheet->grab().save(QString("%1/%2-%3.png").arg(QString::fromLocal8Bit(out), name, look));
    }
    if (OrvantaTheme::isDarkMode()) w->toggleAppearanceQuick();
    settle();
  }
  std::optional<OrvantaSheetRequest> lastSheet;

  orvanta::ManualExecutor clock;
  bool withMenuBar = false;
  std::vector<OrvantaGridRow> seedRows = {{"Anna", "", "0", ""},
                                          {"Carla", "blue dress", "0", ""},
                                          {"David", "David wears glasses", "0", ""},
                                          {"Eve", "", "0", ""}};
  QString target;
  long sheetAnswer = 1001;
  // Answers a sheet when it gives an answer (it may act on the accessory first).
  std::function<std::optional<long>(const OrvantaSheetRequest&)> onSheet;
  QStringList sheets, messages, folderQuestions, folderTitles;
  std::unique_ptr<OrvantaAppDelegate> app;
  OrvantaMainWindow* w = nullptr;
};

TEST_F(WindowClicks, TheStorageAndBackupCardsAnswerOnTheirLabelsAndBars) {
  struct Case {
    const char* what;
    QWidget* view;
  };
  const std::vector<Case> cases = {{"storage title", w->_storageTitleLabel},
                                   {"storage value", w->_storageValueLabel},
                                   {"storage bar", w->_storageBarTrack},
                                   {"backup title", w->_backupCards[0].title},
                                   {"backup value", w->_backupCards[0].value}};
  for (const Case& c : cases) {
    ASSERT_TRUE(c.view && c.view->isVisible()) << c.what;
    folderQuestions.clear();
    click(c.view);
    EXPECT_EQ(folderQuestions.size(), 1) << c.what;
    // Where the platform's global coordinates are not the window's (Qt's vnc
    // platform without a window manager), the card answers all the same.
    folderQuestions.clear();
    orvanta::test::clickOnWithGlobalShift(c.view, QPoint(400, 300));
    settle();
    EXPECT_EQ(folderQuestions.size(), 1) << c.what << ", its global position elsewhere";
  }
}

// Both legs with a folder, copying.
class BackupCardClicks : public WindowClicks {
 protected:
  void SetUp() override {
    auto& prefs = OrvantaPreferences::standard();
    for (const char* leg : {"", "2"}) {
      const QString folder = QDir::homePath() + "/Backup" + leg + "/Gala";
      ASSERT_TRUE(QDir().mkpath(folder));
      prefs.setString(QStringLiteral("OrvantaBackup%1Dir").arg(leg), folder);
      prefs.setBool(QStringLiteral("OrvantaBackup%1Enabled").arg(leg), true);
      prefs.setBool(QStringLiteral("OrvantaBackup%1On").arg(leg), true);
    }
    WindowClicks::SetUp();
  }
};

// The pause button on each backup card pauses and resumes its leg in both
// looks, and never opens the folder chooser of the card under it.
TEST_F(BackupCardClicks, ThePauseButtonsPauseAndResumeTheirLeg) {
  for (const bool dark : {false, true}) {
    if (dark) {
      openSettingsAt("General");
      click(settings()._generalDark);
      settings().window()->close();
      settle();
    }
    ASSERT_EQ(OrvantaTheme::isDarkMode(), dark);
    for (long leg : {1, 2}) {
      SCOPED_TRACE(std::string(dark ? "dark" : "light") + ", leg " + std::to_string(leg));
      const QString label = leg == 1 ? "backup" : "backup 2";
      auto& card = w->_backupCards[size_t(leg - 1)];
      auto& state = app->backup().legForIndex(leg);
      ASSERT_TRUE(card.pauseButton && card.pauseButton->isVisible());
      EXPECT_EQ(card.pauseButton->toolTip(), "Pause " + label + " copying");
      folderQuestions.clear();
      click(card.pauseButton);
      EXPECT_TRUE(folderQuestions.isEmpty()) << folderQuestions.join(" | ").toStdString();
      EXPECT_FALSE(state.enabled);
      EXPECT_EQ(card.pauseButton->toolTip(), "Resume " + label + " copying");
      click(card.pauseButton);
      EXPECT_TRUE(folderQuestions.isEmpty()) << folderQuestions.join(" | ").toStdString();
      EXPECT_TRUE(state.enabled);
      EXPECT_EQ(card.pauseButton->toolTip(), "Pause " + label + " copying");
    }
  }
}

// The tool tip Qt shows after the pointer rests on that point of the view
// (the help event its wake-up timer sends), as a top-level window on screen.
QWidget* restPointerOn(QWidget* view) {
  QToolTip::hideText();
  QApplication::processEvents();
  QWidget* top = view->window();
  const QPoint at = view->mapTo(top, view->rect().center());
  QWidget* under = top->childAt(at);
  if (!under) return nullptr;
  QHelpEvent help(QEvent::ToolTip, under->mapFrom(top, at), top->mapToGlobal(at));
  QApplication::sendEvent(under, &help);
  QApplication::processEvents();
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->inherits("QTipLabel") && w->isVisible()) return w;
  return nullptr;
}

QRect globalRect(QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

// A card's tips leave the card's buttons free: moving straight to the ▶ a
// paused leg's tip names clicks it, not the tip.
TEST_F(BackupCardClicks, ACardsTipsLeaveItsButtonsUncovered) {
  for (const bool dark : {false, true}) {
    if (OrvantaTheme::isDarkMode() != dark) w->toggleAppearanceQuick();
    settle();
    SCOPED_TRACE(dark ? "dark" : "light");
    auto& card = w->_backupCards[0];
    if (app->backup().legForIndex(1).enabled) click(card.pauseButton);
    ASSERT_FALSE(app->backup().legForIndex(1).enabled);
    struct Case {
      const char* what;
      QWidget* view;
      QString tip;  // what the tip starts with
      std::vector<QWidget*> buttons;
    };
    const std::vector<Case> cases = {
        {"paused backup value", card.value, "Backup paused — the ▶ button resumes it", {card.pauseButton}},
        {"paused backup title", card.title, "Backup: ", {card.pauseButton}},
        {"camera status", w->_cameraStatusLabel, "Camera: ", {w->_cameraRefreshButton, w->_testShotButton}},
    };
    for (const Case& c : cases) {
      ASSERT_TRUE(c.view && c.view->isVisible()) << c.what;
      QWidget* tip = restPointerOn(c.view);
      ASSERT_NE(tip, nullptr) << c.what;
      EXPECT_TRUE(QToolTip::text().startsWith(c.tip)) << c.what << ": " << QToolTip::text().toStdString();
      for (QWidget* b : c.buttons) {
        ASSERT_TRUE(b->isVisible()) << c.what;
        EXPECT_FALSE(globalRect(tip).intersects(globalRect(b)))
            << c.what << ": the tip covers the button \"" << b->toolTip().toStdString() << "\"";
      }
    }
    QToolTip::hideText();
  }
}

// The Status card cuts a status too wide for it where a reader still knows
// what it says, the whole in its tip; the choosers' titles are a few words.
TEST_F(BackupCardClicks, TextsAreCutWhereAReaderStillKnowsWhatTheySay) {
  const QString folder = QDir::homePath() + "/Backup2/Spring Recital 2026 3";
  ASSERT_TRUE(QDir().mkpath(folder));
  // Each with the end a cut keeps whole (a sign joins the words beside it,
  // a quoted name is one).
  const std::vector<std::pair<QString, QString>> statuses = {
      {"Backup ON → " + QDir::homePath() + "/Backups/Spring Recital/Gala", "Recital/Gala"},
      {"Camera is shooting RAW + JPEG.", "RAW + JPEG."},
      {"Added 2 names from dropped file.", "file."},
      {"Now shooting into “Spring Recital 2026”.", "“Spring Recital 2026”."},
  };
  for (const bool dark : {false, true}) {
    if (OrvantaTheme::isDarkMode() != dark) w->toggleAppearanceQuick();
    settle();
    SCOPED_TRACE(dark ? "dark" : "light");
    OrvantaFitCell* value = w->_statusLabel;
    for (const auto& [text, end] : statuses) {
      app->shell().setStatus(text, "good");
      settle();
      ASSERT_TRUE(value->isVisible());
      const QString shown = value->displayedText();
      ASSERT_TRUE(shown.startsWith(QString::fromUtf8("●  "))) << shown.toStdString();
      // Where the card, at its smallest size, has no room for the first word
      // and the end, the end stays.
      const OrvantaStyledText smallest = value->currentFit().text;
      const auto& dot = smallest.runs().first();
      const auto& rest = smallest.runs().last();
      const bool roomForTheFirst =
          QFontMetricsF(*dot.font).horizontalAdvance(dot.text) +
              QFontMetricsF(*rest.font).horizontalAdvance(text.split(u' ').first() + QString::fromUtf8(" … ") + end) <=
          value->width();
      orvanta::test::expectReadableCut(text, shown.mid(3), "Status card", roomForTheFirst);
      EXPECT_EQ(value->toolTip(), text);
    }
  }
  // Settings ▸ Backup: a folder name too long for the queue row leaves the row whole.
  ASSERT_TRUE(app->backup().changeBackupFolderOfLeg(app->backup().legForIndex(2), folder));
  settle();
  // The card's title names the folder's place and the folder, in whole words.
  OrvantaLabel* title = w->_backupCards[1].title;
  ASSERT_TRUE(title && title->isVisible());
  ASSERT_EQ(title->text(), "Computer | Spring Recital 2026 3");
  EXPECT_LE(title->fontMetrics().horizontalAdvance(title->displayedText()), title->contentsRect().width());
  orvanta::test::expectReadableCut(title->text(), title->displayedText(), "backup 2 card title", false);
  openSettingsAt("Backup");
  OrvantaLabel* row = settings()._legRows[1].queueLabel;
  ASSERT_TRUE(row && row->isVisible());
  EXPECT_EQ(row->toolTip(), "Backup 2 (Spring Recital 2026 3): nothing waiting");
  EXPECT_LE(row->fontMetrics().horizontalAdvance(row->displayedText()), row->contentsRect().width());
  EXPECT_TRUE(row->displayedText() == row->toolTip() || row->displayedText() == "Backup 2: nothing waiting")
      << row->displayedText().toStdString();
  settings().window()->close();
  settle();
  // The choosers: a short title, the sentence inside.
  folderTitles.clear();
  click(w->_backupCards[0].title);
  click(w->_importFoldersButton);
  EXPECT_EQ(folderTitles, QStringList({"Choose Backup Folder", "Import Folders"}));
  ASSERT_EQ(folderQuestions.size(), 2);
  EXPECT_TRUE(folderQuestions.last().startsWith("Choose the folder to import from")) << folderQuestions.last().toStdString();
}

// The ink of a card's glyph button as drawn: the pixels that stand off the
// button's own fill (taken above the glyph, inside the circle).
std::vector<std::vector<bool>> glyphInk(QWidget* button) {
  const QImage shot = button->grab().toImage();
  const int w = button->width(), h = button->height();
  const double dpr = shot.devicePixelRatio();
  auto at = [&](int x, int y) { return shot.pixelColor(QPoint(int(x * dpr), int(y * dpr))); };
  const int fill = at(w / 2, 3).lightness();
  std::vector<std::vector<bool>> ink(size_t(h), std::vector<bool>(size_t(w), false));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ink[size_t(y)][size_t(x)] = std::abs(at(x, y).lightness() - fill) > 48;
  return ink;
}

// Columns in which the ink stands upright over most of its height, in runs:
// the two bars of a pause glyph make two runs.
int uprightBars(const std::vector<std::vector<bool>>& ink) {
  int top = int(ink.size()), bottom = -1;
  for (int y = 0; y < int(ink.size()); ++y)
    for (bool b : ink[size_t(y)])
      if (b) top = std::min(top, y), bottom = std::max(bottom, y);
  if (bottom < top) return 0;
  int runs = 0;
  bool inRun = false;
  for (size_t x = 0; x < ink[0].size(); ++x) {
    int n = 0;
    for (int y = top; y <= bottom; ++y) n += ink[size_t(y)][x];
    const bool upright = n >= 0.75 * (bottom - top + 1);
    if (upright && !inRun) ++runs;
    inRun = upright;
  }
  return runs;
}

// The Camera card's test-shot glyph cannot be read as the pause glyph of the
// cards beside it: one click there puts the station in test mode.
TEST_F(BackupCardClicks, TheTestShotGlyphIsNoPauseGlyph) {
  for (const bool dark : {false, true}) {
    if (OrvantaTheme::isDarkMode() != dark) w->toggleAppearanceQuick();
    settle();
    SCOPED_TRACE(dark ? "dark" : "light");
    QWidget* test = w->_testShotButton;
    QWidget* pause = w->_backupCards[0].pauseButton;
    ASSERT_TRUE(test && test->isVisible() && pause && pause->isVisible());
    ASSERT_EQ(pause->toolTip(), "Pause backup copying");
    ASSERT_EQ(test->size(), pause->size());
    const auto a = glyphInk(test), b = glyphInk(pause);
    int both = 0, either = 0, inkOfTest = 0;
    for (size_t y = 0; y < a.size(); ++y)
      for (size_t x = 0; x < a[y].size(); ++x) {
        both += a[y][x] && b[y][x];
        either += a[y][x] || b[y][x];
        inkOfTest += a[y][x];
      }
    ASSERT_EQ(uprightBars(b), 2) << "the pause glyph as measured";
    ASSERT_GT(inkOfTest, 12) << "the test-shot glyph is drawn";
    EXPECT_LT(uprightBars(a), 2) << "the test-shot glyph stands as two bars";
    EXPECT_LT(double(both) / either, 0.4) << "the test-shot glyph covers the pause glyph's pixels";
    // A click turns test mode on, and the glyph orange at once; another turns both off.
    auto orangePixels = [&] {
      const QImage shot = test->grab().toImage();
      const QColor o = OrvantaTheme::orangeColor().color();
      int n = 0;
      for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
          const QColor c = shot.pixelColor(x, y);
          n += std::abs(c.red() - o.red()) < 40 && std::abs(c.green() - o.green()) < 40 &&
               std::abs(c.blue() - o.blue()) < 40;
        }
      return n;
    };
    click(test);
    ASSERT_TRUE(app->tether()._testShotMode);
    EXPECT_GT(orangePixels(), 8) << "the test-shot button does not show the mode";
    click(test);
    ASSERT_FALSE(app->tether()._testShotMode);
    EXPECT_EQ(orangePixels(), 0);
  }
}

// Rows of no section between sections: the own export's empty-section row
// (seven cells) and a split's new row (four).
class SectionedList : public WindowClicks {
 protected:
  void SetUp() override {
    seedRows = {{"Anna", "", "0", "", "", "", "Juniors"},
                {"Ben", "", "0", "", "", "", ""},
                {"Carla", "", "0", "", "", "", "Juniors"},
                {"Dora", "", "0", ""}};
    WindowClicks::SetUp();
  }
};

TEST_F(SectionedList, ARowOfNoSectionStandsUnderNoSectionsHeading) {
  EXPECT_EQ(tableTexts(),
            (QStringList{"JUNIORS", "Anna", "NO SECTION", "Ben", "JUNIORS", "Carla", "NO SECTION", "Dora"}));
  clickRow(3);
  EXPECT_EQ(selected(), 1);
  clickRow(2);  // a heading keeps the selection
  EXPECT_EQ(selected(), 1);
  clickRow(7);
  EXPECT_EQ(selected(), 3);
}

// The main window with its menu bar, as the launch installs it.
class WithMenuBar : public WindowClicks {
 protected:
  void SetUp() override {
    withMenuBar = true;
    WindowClicks::SetUp();
  }
};

// List ▸ Import CSV… with lists as spreadsheets and text editors write them.
TEST_F(WithMenuBar, ImportCsvTakesListsAsPeopleKeepThem) {
  const QString dir = QString::fromStdString(orvanta::test::makeTempDir("lists"));
  struct Case {
    const char* what;
    const char* file;
    std::string bytes;
    QStringList table;   // what the list shows afterwards
    QString sheet;       // the last sheet's title
    QString message;     // the start of its message
  } cases[] = {
      {"first and last names", "people.csv", "First Name,Last Name,Notes\r\nAnna,Berg,red hat\r\nCarla,Diaz,\r\n",
       {"Anna Berg", "Carla Diaz"}, "Imported 2 names", "A list exported"},
      {"a totals line", "photos.csv", "Name,Photos\nAnna,3\nBen,4\nTOTAL,7\n", {"Anna", "Ben"}, "Imported 2 names",
       "A list exported"},
      {"the UTF-8 mark before Windows-1252", "accents.csv", "\xEF\xBB\xBFName\r\nJos\xE9\r\nZo\xEB\r\n",
       {"Jos\u00e9", "Zo\u00eb"}, "Imported 2 names", "A list exported"},
      {"an undefined byte", "undefined.csv", "Name\nAna\x81\nBen\xE9\n", {"Ana\uFFFD", "Ben\u00e9"},
       "Imported 2 names", "1 character of “undefined.csv” could not be read and shows as “\uFFFD”"},
      {"a header alone", "header.csv", "Name\r\n", {"Ana\uFFFD", "Ben\u00e9"}, "No names in “header.csv”",
       "The list was left unchanged."},
  };
  sheetAnswer = 1000;  // Replace
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString path = dir + "/" + c.file;
    {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(QByteArray::fromStdString(c.bytes));
    }
    app->shell()._windowHost->_listFileChooser = [path] { return path; };
    sheets.clear();
    messages.clear();
    chooseMenuItem("List", "Import CSV…");
    EXPECT_EQ(tableTexts(), c.table);
    ASSERT_FALSE(sheets.isEmpty());
    EXPECT_EQ(sheets.last(), c.sheet);
    EXPECT_TRUE(messages.last().startsWith(c.message)) << messages.last().toStdString();
  }
  EXPECT_EQ(app->list()._listData._csvPath, ns_to_std(dir + "/undefined.csv")) << "the header alone is not remembered";
}

// A list file dropped on the empty list or on the list says what List ▸
// Import CSV… says for the same file: the same notice, whole.
TEST_F(WithMenuBar, ADropSaysWhatImportCsvSaysForTheSameFile) {
  const QString dir = QString::fromStdString(orvanta::test::makeTempDir("dropped"));
  struct File {
    const char* name;
    std::string bytes;
    QStringList names;  // what the file gives; none: the list stays as it was
    QString title;      // the notice's
    QString message;    // the start of its message
  } files[] = {
      {"people.csv", "First Name,Last Name,Notes\r\nAnna,Berg,red hat\r\nCarla,Diaz,\r\n", {"Anna Berg", "Carla Diaz"},
       "Imported 2 names", "A list exported"},
      {"names.txt", "Zoe Hand\nYuri Ito\n", {"Zoe Hand", "Yuri Ito"}, "Imported 2 names", "A list exported"},
      {"undefined.csv", "Name\nAna\x81\nBen\xE9\n", {"Ana\uFFFD", "Ben\u00e9"}, "Imported 2 names",
       "1 character of “undefined.csv” could not be read and shows as “\uFFFD”"},
      {"header.csv", "Name\r\n", {}, "No names in “header.csv”", "The list was left unchanged."},
      {"binary.csv", std::string("Ana\0Ben\n", 8), {}, "Could not read “binary.csv”", "The list was left unchanged."},
  };
  enum Road { ImportCsv, DropOnEmptyList, DropAdding, DropReplacing };
  const char* roadNames[] = {"Import CSV…", "a drop on the empty list", "a drop added to the list",
                             "a drop replacing the list"};
  const QStringList before = {"Zed"};
  auto names = [&] {
    QStringList out;
    for (const auto& r : rows()) out << QString::fromStdString(r[0]);
    return out;
  };
  auto setList = [&](const QStringList& people) {
    rows().clear();
    for (const QString& p : people) rows().push_back({p.toStdString(), "", "0", ""});
    w->applySearchFilter();
    w->updateEmptyState();
    settle();
  };
  // The drag enters where the pointer is and the files are let go there.
  auto dropFiles = [&](QWidget* on, const QString& path) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    const QPoint at = on->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(on, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(on, &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(on, &drop);
    settle();
  };
  for (const File& f : files) {
    const QString path = dir + "/" + f.name;
    {
      QFile out(path);
      ASSERT_TRUE(out.open(QIODevice::WriteOnly));
      out.write(QByteArray::fromStdString(f.bytes));
    }
    QString importTitle, importMessage;
    for (Road road : {ImportCsv, DropOnEmptyList, DropAdding, DropReplacing}) {
      SCOPED_TRACE(std::string(f.name) + " by " + roadNames[road]);
      const QStringList start = road == DropOnEmptyList ? QStringList() : before;
      setList(start);
      sheets.clear();
      messages.clear();
      onSheet = [road](const OrvantaSheetRequest& r) -> std::optional<long> {
        if (r.title == "Replace current list?") return 1000;
        if (r.title == "Add to the list, or replace it?") return road == DropReplacing ? 1001 : 1000;
        return 1000;
      };
      if (road == ImportCsv) {
        app->shell()._windowHost->_listFileChooser = [path] { return path; };
        chooseMenuItem("List", "Import CSV…");
      } else if (road == DropOnEmptyList) {
        ASSERT_TRUE(w->_emptyDropButton->isVisible());
        dropFiles(w->_emptyDropButton, path);
      } else {
        ASSERT_TRUE(w->_table->isVisible());
        dropFiles(w->_table->viewport(), path);
      }
      QStringList expected = f.names.isEmpty() ? start
                             : road == DropAdding ? start + f.names
                                                  : f.names;
      EXPECT_EQ(names(), expected) << "the list " << (f.names.isEmpty() ? "changed" : "is not what the file gave");
      ASSERT_FALSE(sheets.isEmpty()) << "nothing was said";
      EXPECT_EQ(sheets.last(), f.title);
      EXPECT_TRUE(messages.last().startsWith(f.message)) << messages.last().toStdString();
      if (road == ImportCsv) {
        importTitle = sheets.last();
        importMessage = messages.last();
      } else {
        EXPECT_EQ(sheets.last(), importTitle) << "not what Import CSV… says";
        EXPECT_EQ(messages.last(), importMessage) << "not what Import CSV… says";
      }
    }
  }
}

TEST_F(WindowClicks, TheBackupSectionsLegButtonsOpenTheLegMenu) {
  openSettingsAt("Backup");
  for (long leg : {1, 2}) {
    OrvantaButton* button = settings()._legRows[size_t(leg - 1)].button;
    ASSERT_TRUE(button->isVisible());
    EXPECT_TRUE(button->text().endsWith(": No folder")) << button->text().toStdString();
    click(button);
    const QString label = leg == 1 ? "Backup" : "Backup 2";
    // Backup 2 without a folder has no card on the main window to hide.
    ASSERT_EQ(w->_backupCards[size_t(leg - 1)].card->isVisible(), leg == 1);
    EXPECT_EQ(themedMenuTitles(), QStringList({"Choose " + label + " Folder…",
                                               "Turn " + label + (leg == 1 ? " Off (hides its card)" : " Off")}));
    folderQuestions.clear();
    click(themedMenuItem("Choose " + label + " Folder…"));
    EXPECT_EQ(folderQuestions.size(), 1) << label.toStdString();
    EXPECT_EQ(OrvantaThemedMenu::panel(), nullptr);
  }
}

TEST_F(WithMenuBar, ImportCSVSaysWhatItReadAndNamesTheNoteFieldItHas) {
  const QString file = QDir::homePath() + "/names.txt";
  // Typed one a line, without a header: the first person stays.
  std::ofstream(file.toStdString()) << "Zoe Hand\n";
  app->shell()._windowHost->_listFileChooser = [&] { return file; };
  onSheet = [](const OrvantaSheetRequest& r) -> std::optional<long> {
    if (r.title == "Replace current list?") return 1000;
    return std::nullopt;
  };
  chooseMenuItem("List", "Import CSV…");
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0][0], "Zoe Hand");
  EXPECT_EQ(app->shell()._lastFriendlyStatus, "Imported 1 name from the first column.");
  ASSERT_EQ(sheets.last(), "Imported 1 name");
  const QString notice = messages.last();
  // Nothing the reader does not do, no program of the Mac only, no Notes column.
  for (const char* untrue : {"FIRST COLUMN is imported", "skipped", "Numbers", "double-clicking the Notes column"})
    EXPECT_FALSE(notice.contains(untrue)) << untrue << " in: " << notice.toStdString();
  EXPECT_TRUE(notice.contains("Add notes in the note field under the list.")) << notice.toStdString();
  saveSheetShots(*lastSheet, "import-notice");
  // The note field it names is there, under the list.
  ASSERT_TRUE(w->_noteField->isVisible());
  EXPECT_GE(w->_noteField->mapTo(w->_window, QPoint()).y(),
            w->_table->mapTo(w->_window, QPoint(0, w->_table->height())).y() - 1);
}

TEST_F(WindowClicks, MovePhotosFromTheRowMenuAsksOnlyWhatIsSo) {
  for (const char* f : {"Anna/Anna_0001.jpg", "Carla/Carla_0001.jpg"}) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(target + "/" + f).absolutePath()));
    std::ofstream((target + "/" + f).toStdString()) << f;
  }
  onSheet = [](const OrvantaSheetRequest& r) -> std::optional<long> {
    if (auto* picker = qobject_cast<OrvantaSplitNamePicker*>(r.accessory)) {
      picker->field()->setText("Carla");
      return 1000;
    }
    return std::nullopt;  // the confirmation: cancelled
  };
  clickRow(0, Qt::RightButton);  // Anna
  click(themedMenuItem("Move Photos…"));
  ASSERT_GE(sheets.size(), 2) << sheets.join(" | ").toStdString();
  EXPECT_EQ(sheets.last(), "Move Anna's photos into \"Carla\"?");
  // Picked in the list, not dragged; no tagged folders, so no boxes below.
  EXPECT_EQ(messages.last(), "1 photo from \"Anna\" will move into \"Carla\" — merged, never overwritten.");
  saveSheetShots(*lastSheet, "move-photos-confirm");
}

TEST_F(WithMenuBar, ARawAndItsJpegAreOnePhotoInTheListAndItsSheets) {
  for (const char* f : {"Anna/Anna_0001.CR3", "Anna/Anna_0001.JPG", "Anna/Anna_0002.JPG", "Carla/Carla_0001.JPG"}) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(target + "/" + f).absolutePath()));
    std::ofstream((target + "/" + f).toStdString()) << f;
  }
  chooseMenuItem("List", "Rescan Target Folder");
  EXPECT_EQ(orvantaCell(rows()[0], OrvantaGridColumn::Captured), "2") << "two frames, three files";
  EXPECT_TRUE(w->_itemsCountLabel->text().endsWith("2 captured  |  3 photos")) << w->_itemsCountLabel->text().toStdString();
  // The move sheets count as the list does, like the split's.
  QStringList labels;
  onSheet = [&](const OrvantaSheetRequest& r) -> std::optional<long> {
    if (auto* picker = qobject_cast<OrvantaSplitNamePicker*>(r.accessory)) {
      for (int i = 0; i < picker->numberOfRows(); ++i) labels << picker->labelForRow(i);
      picker->field()->setText("Carla");
      return 1000;
    }
    return std::nullopt;
  };
  clickRow(0, Qt::RightButton);  // Anna
  click(themedMenuItem("Move Photos…"));
  EXPECT_TRUE(messages.contains("Every photo of \"Anna\" in the Target Folder “Gala” (2) moves. Search for a name "
                                "and click it to merge into that person's folder, or type a new name to create one. "
                                "RAW files move with their JPEG, and nothing is ever overwritten."))
      << messages.join(" | ").toStdString();
  EXPECT_TRUE(labels.contains("Carla   ·   1 photo")) << labels.join(" | ").toStdString();
  EXPECT_EQ(messages.last(), "2 photos from \"Anna\" will move into \"Carla\" — merged, never overwritten.");
}

TEST_F(WithMenuBar, ADisabledMenuItemIsDrawnFlatInTheDarkLook) {
  w->toggleAppearanceQuick();
  settle();
  ASSERT_TRUE(OrvantaTheme::isDarkMode());
  QMenuBar* bar = w->_window->menuBar();
  QAction* top = orvanta::menu::topLevelItem(bar, "Backup");
  ASSERT_TRUE(top && top->menu());
  clickOn(bar, Qt::LeftButton, bar->actionGeometry(top).center());
  settle();
  QMenu* menu = top->menu();
  ASSERT_TRUE(menu->isVisible());
  QAction* off = orvanta::menu::itemWithTitle(menu, "Retry Backup Now");
  ASSERT_TRUE(off && !off->isEnabled()) << "nothing waits: the item is disabled";
  const QImage shot = menu->grab().toImage();
  const QRect r = menu->actionGeometry(off);
  // Its text in the disabled colour and nothing lighter: no embossed copy.
  const int text = menu->palette().color(QPalette::Disabled, QPalette::Text).lightness();
  int lightest = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      lightest = std::max(lightest, shot.pixelColor(QPoint(x, y) * shot.devicePixelRatio()).lightness());
  EXPECT_LE(lightest, text + 8) << "the disabled text is " << text;
  menu->close();
}

TEST_F(WindowClicks, AStatusTheCardCutsCanBeReadWholeAlsoAfterItHasGone) {
  const QString text = "Veriz Arad: now shooting Benedetta Castellano-Ruiz.";
  OrvantaFitCell* value = w->_statusLabel;
  // The tip where the pointer lands on the card's value.
  auto tipUnderPointer = [&] {
    QWidget* top = w->_window;
    QWidget* hit = top->childAt(value->mapTo(top, value->rect().center()));
    QString tip;
    for (QWidget* v = hit; v && tip.isEmpty(); v = v->parentWidget()) tip = v->toolTip();
    return tip;
  };
  app->shell().setStatus(text, "good");
  settle();
  ASSERT_TRUE(value->isVisible());
  const auto fit = OrvantaFitCell::fit(value->styledText(), value->width() - 2, value->font());
  ASSERT_GT(fit.text.width(value->font()), value->width() - 2) << "the card cuts it";
  EXPECT_EQ(tipUnderPointer(), text);
  // 3.5 s on, the readiness verdict is back; the message is still there to read.
  clock.advance(4);
  settle();
  ASSERT_FALSE(value->text().contains("Benedetta")) << value->text().toStdString();
  EXPECT_TRUE(tipUnderPointer().endsWith("Last message: " + text)) << tipUnderPointer().toStdString();
  // A message that fits leaves nothing behind.
  app->shell().setStatus("Saved.", "good");
  settle();
  clock.advance(4);
  settle();
  EXPECT_FALSE(tipUnderPointer().contains("Last message")) << tipUnderPointer().toStdString();
}

TEST_F(WindowClicks, TheNoteFieldFollowsWhoeverIsHighlighted) {
  clickRow(2);  // David
  ASSERT_EQ(selected(), 2);
  EXPECT_EQ(w->_noteField->text(), "David wears glasses");

  // Delete Row from David's row menu: Carla moves into his place.
  clickRow(2, Qt::RightButton);
  click(themedMenuItem("Delete Row"));
  ASSERT_EQ(rows().size(), 3u);
  ASSERT_EQ(rows()[size_t(selected())][0], "Eve");  // the row that moved into his place
  EXPECT_EQ(w->_noteField->text(), "");
  EXPECT_EQ(w->_noteField->placeholderText(), "Note for Eve — type here, saves automatically");

  clickRow(1);  // Carla
  EXPECT_EQ(w->_noteField->text(), "blue dress");
  // Insert Row Above: the new row is highlighted and its empty note shows.
  clickRow(1, Qt::RightButton);
  click(themedMenuItem("Insert Row Above"));
  ASSERT_EQ(rows().size(), 4u);
  EXPECT_EQ(selected(), 1);
  EXPECT_EQ(w->_noteField->text(), "");
  // What is typed now is the new row's, never Carla's.
  click(w->_noteField);
  QTest::keyClicks(w->_noteField, "new one");
  EXPECT_EQ(rows()[1][1], "new one");
  EXPECT_EQ(rows()[2][0], "Carla");
  EXPECT_EQ(rows()[2][1], "blue dress");
}

TEST_F(WindowClicks, ATypedNoteIsSavedToWhomItWasTypedForWhenTheRowsMove) {
  clickRow(1);  // Carla
  click(w->_noteField);
  QTest::keyClicks(w->_noteField, " - ok");
  EXPECT_EQ(rows()[1][1], "blue dress - ok");
  // Someone is added above her while the field still shows her note.
  rows().insert(rows().begin(), {"Aaron", "", "0", ""});
  QTest::keyClicks(w->_noteField, "!");
  EXPECT_EQ(rows()[2][0], "Carla");
  EXPECT_EQ(rows()[2][1], "blue dress - ok!");
  EXPECT_EQ(rows()[1][1], "") << "Anna's note stays as it was";
}

TEST_F(WindowClicks, StartNewShootEmptiesAndDisablesTheNoteField) {
  clickRow(1);
  ASSERT_EQ(w->_noteField->text(), "blue dress");
  openSettingsAt("General");
  sheetAnswer = 1000;                                                // "Start a new shoot?" → Start New Shoot
  app->sessions()._modalObserver = [](QDialog* d) { d->reject(); };  // the New Shoot window: set up later
  click(settings()._resetButton);
  ASSERT_TRUE(sheets.contains("Start a new shoot?")) << sheets.join(", ").toStdString();
  ASSERT_TRUE(rows().empty());
  EXPECT_EQ(w->_noteField->text(), "");
  EXPECT_FALSE(w->_noteField->isEnabled());
  EXPECT_EQ(w->_noteField->placeholderText(), "Note for the selected name");
}

TEST_F(WindowClicks, TheDarkLookFromGeneralRestylesThePage) {
  openSettingsAt("General");
  ASSERT_FALSE(OrvantaTheme::isDarkMode());
  const QColor light = OrvantaTheme::softBorderColor().color();
  click(settings()._generalDark);
  ASSERT_TRUE(OrvantaTheme::isDarkMode());
  ASSERT_TRUE(settings()._pageSeparator);
  const QColor dark = OrvantaTheme::softBorderColor().color();
  ASSERT_NE(dark, light);
  EXPECT_EQ(OrvantaLayer::of(settings()._pageSeparator)->background.color(), dark);
  click(settings()._generalLight);
  EXPECT_EQ(OrvantaLayer::of(settings()._pageSeparator)->background.color(), light);
}

TEST_F(WindowClicks, ASixLetterTagShowsWholeInTheTopBar) {
  w->host().setTags({{"Formal", "_FORMAL", false}, {"B", "_B", true}});
  w->rebuildSuffixButtons();
  w->layoutUI();
  settle();
  ASSERT_FALSE(w->_suffixBarChips.empty());
  for (OrvantaSuffixChip* chip : w->_suffixBarChips) {
    ASSERT_TRUE(chip->isVisible());
    const QFontMetricsF fm(chip->titleFont());
    EXPECT_LE(fm.horizontalAdvance(chip->text()), chip->width() - 8) << chip->text().toStdString();
  }
}

// The split's ‹ and › are drawn as what they do: tinted as enabled while a
// click on them moves the photo.
TEST_F(WindowClicks, TheSplitsArrowsLookAsTheyWork) {
  for (int i = 1; i <= 3; ++i) {
    QImage image(300, 200, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(40 * i, 90, 200));
    ASSERT_TRUE(QDir().mkpath(target + "/Anna"));
    ASSERT_TRUE(image.save(target + QString::asprintf("/Anna/Anna_%04d.JPG", i), "JPG"));
  }
  clickRow(0, Qt::RightButton);
  click(themedMenuItem("Split Folder…"));
  ASSERT_TRUE(app->photoOps()._splitActive);
  OrvantaButton* previous = qobject_cast<OrvantaButton*>(w->_previewPrevButton);
  OrvantaButton* next = qobject_cast<OrvantaButton*>(w->_previewNextButton);
  ASSERT_TRUE(previous && next);
  const QColor enabled = OrvantaTheme::primaryTextColor().color();
  const QColor disabled = orvanta_tertiary_label_color().color();
  const auto looks = [&](OrvantaButton* b) { return b->contentTintColor().color(); };
  ASSERT_EQ(w->_previewIndex, 0);
  EXPECT_FALSE(previous->isEnabled());
  EXPECT_EQ(looks(previous), disabled);
  EXPECT_TRUE(next->isEnabled());
  EXPECT_EQ(looks(next), enabled);

  click(next);
  ASSERT_EQ(w->_previewIndex, 1);
  EXPECT_TRUE(previous->isEnabled());
  EXPECT_EQ(looks(previous), enabled) << "‹ works now and looks it";
  click(next);
  ASSERT_EQ(w->_previewIndex, 2);
  EXPECT_FALSE(next->isEnabled());
  EXPECT_EQ(looks(next), disabled) << "› at the last photo looks as it is";
  click(previous);
  EXPECT_EQ(w->_previewIndex, 1);
  EXPECT_EQ(looks(next), enabled);
  // Both arrows at work, in both looks.
  if (const char* dir = std::getenv("ORVANTA_SCREENSHOT_DIR")) {
    for (const char* look : {"light", "dark"}) {
      if (OrvantaTheme::isDarkMode() != (std::strcmp(look, "dark") == 0)) w->toggleAppearanceQuick();
      settle();
      w->_window->grab().save(QStringLiteral("%1/range-bar-split-arrows-%2.png").arg(dir, look));
    }
  }
}

// Run on the screen the test process has (CTest's 1920 × 1200, or the ones
// the case below starts it on).
TEST_F(WindowClicks, TheWindowLiesInsideItsScreen) {
  QMainWindow* win = w->_window;
  const QRect area = win->screen()->availableGeometry();
  EXPECT_TRUE(area.contains(win->frameGeometry()))
      << "frame " << win->frameGeometry().x() << "," << win->frameGeometry().y() << " " << win->frameGeometry().width()
      << "×" << win->frameGeometry().height() << " on " << area.width() << "×" << area.height();
  EXPECT_GE(win->width(), 1010);
  EXPECT_GE(win->height(), 650);
  const QMargins frame = win->windowHandle()->frameMargins();
  if (area.width() >= 1320 + frame.left() + frame.right() && area.height() >= 840 + frame.top() + frame.bottom())
    EXPECT_EQ(win->size(), QSize(1320, 840)) << "room enough: the window keeps its size";
  // The content is laid out for the size the window got.
  EXPECT_EQ(w->_content->size(), win->centralWidget()->size());
  EXPECT_LE(w->_noteField->mapTo(win, QPoint(0, w->_noteField->height())).y(), win->height());
}

TEST(WindowOnSmallScreens, TheWindowFitsA1366By768AndA1400By900Screen) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  for (const auto& [width, height] : std::vector<std::pair<int, int>>{{1366, 768}, {1400, 900}}) {
    const std::string dir = orvanta::test::makeTempDir("screen");
    const std::string config = dir + "/screen.json";
    std::ofstream(config) << "{\"screens\": [{\"name\": \"Small\", \"x\": 0, \"y\": 0, \"width\": " << width
                          << ", \"height\": " << height
                          << ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0) env.emplace_back(*e);
    env.push_back("QT_QPA_PLATFORM=offscreen:configfile=" + config);
    const std::string log = dir + "/out.txt";
    const pid_t pid =
        orvanta::test::spawnProgram({self, "--gtest_filter=WindowClicks.TheWindowLiesInsideItsScreen"}, env, log);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(orvanta::test::waitExit(pid), 0) << width << "×" << height << "\n" << orvanta::test::readText(log);
  }
}

}  // namespace
