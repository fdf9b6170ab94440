// Entering the application builds the main window with the list as the grid
// store holds it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include "kit/control_factory.h"
#include "kit/views.h"
#include "app/mainwindow/main_window.h"
#include "app/mainwindow/names_table_model.h"
#include "app/shell/app_delegate.h"
#include "app/shell/main_window_host.h"
#include "list/core/grid_store.h"
#include "list/core/list_model.h"
#include "platform/mainloop/main_queue.h"
#include "platform/preferences/preferences.h"
#include "tests/support/sandbox_home.h"
#include "list/core/list_file.h"

namespace {

TEST(EnteredWindow, ShowsTheListFromTheGridStore) {
  orvanta::ManualExecutor clock;
  orvanta::setMainExecutorForTesting(&clock);
  {
    OrvantaListModel seed;
    seed._rows = {{"Ann", "front row", "0", "", "", "", "Juniors"}, {"Bo", "", "2", "", "", "", "Juniors"}};
    ASSERT_TRUE(seed.saveGridToDisk());
  }
  // A station that has run before: a first run would leave the saved list alone.
  OrvantaPreferences::standard().setBool(QStringLiteral("OrvantaOnboardingShown"), true);
  OrvantaAppDelegate::initialize();
  auto app = std::make_unique<OrvantaAppDelegate>();
  app->shell()._sheetPresenter = [](const OrvantaSheetRequest&) { return 1000L; };  // the camera kick may ask
  app->shell().enterApplication();
  auto* w = app->shell().mainWindow();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(app->shell()._window);
  EXPECT_EQ(app->shell()._window->size(), QSize(1320, 840));
  EXPECT_EQ(w->_tableModel->rowCount(), 3);  // the heading and two people
  EXPECT_TRUE(w->_emptyDropButton->isHidden());
  EXPECT_EQ(w->_itemsCountLabel->text(), QStringLiteral("2 items  |  1 captured  |  2 photos"));

  // The status line is the Status card's label.
  app->shell().setStatus(QStringLiteral("Saved: x"), QStringLiteral("good"));
  QApplication::processEvents();  // the display follows on the main queue
  EXPECT_EQ(app->shell().statusLineText(), QString::fromUtf8("● Saved: x"));

  // Entering again only brings the window forward.
  app->shell().enterApplication();
  EXPECT_EQ(app->shell().mainWindow(), w);
  app.reset();
  orvanta::setMainExecutorForTesting(nullptr);
}

}  // namespace

namespace {

// A list file in neither encoding dropped on the empty list leaves the list
// and the grid store as they were and says so.
TEST(EnteredWindow, AnUnreadableDroppedFileChangesNothingAndSaysSo) {
  orvanta::ManualExecutor clock;
  orvanta::setMainExecutorForTesting(&clock);
  OrvantaAppDelegate::initialize();
  auto app = std::make_unique<OrvantaAppDelegate>();
  QStringList notices;
  app->shell()._sheetPresenter = [&](const OrvantaSheetRequest& r) {
    notices << r.title;
    return 1000L;
  };
  app->shell().buildUI();
  auto* w = app->shell().mainWindow();
  const std::string dir = orvanta::test::makeTempDir("drop");
  const std::string path = dir + "/Unicode Text.txt";
  std::ofstream(path, std::ios::binary) << std::string("N\0a\0m\0e\0\n\0A\0n\0a\0", 16);  // UTF-16 without its mark
  EXPECT_FALSE(w->_emptyDropButton->performDrop({QUrl::fromLocalFile(QString::fromStdString(path))}));
  EXPECT_TRUE(app->list()._listData._rows.empty());
  EXPECT_FALSE(std::filesystem::exists(gridStorePath()));
  EXPECT_EQ(app->shell()._lastStatusKind, QStringLiteral("error"));
  EXPECT_EQ(app->shell()._lastFriendlyStatus,
            QString::fromUtf8("Could not read “Unicode Text.txt” — the list was left unchanged."));
  EXPECT_EQ(notices, QStringList{QString::fromUtf8("Could not read “Unicode Text.txt”")}) << "as Import CSV… says";
  app.reset();
  orvanta::setMainExecutorForTesting(nullptr);
}

}  // namespace
