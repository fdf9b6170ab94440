// Entering the application builds the main window with the list as the grid
// store holds it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>

#include "app/kit/control_factory.h"
#include "app/kit/views.h"
#include "app/mainwindow/main_window.h"
#include "app/mainwindow/names_table_model.h"
#include "app/shell/app_delegate.h"
#include "app/shell/main_window_host.h"
#include "list/core/grid_store.h"
#include "list/core/list_model.h"
#include "platform/mainloop/main_queue.h"
#include "tests/support/sandbox_home.h"

namespace {

TEST(EnteredWindow, ShowsTheListFromTheGridStore) {
  orvanta::ManualExecutor clock;
  orvanta::setMainExecutorForTesting(&clock);
  {
    OrvantaListModel seed;
    seed._rows = {{"Ann", "front row", "0", "", "", "", "Juniors"}, {"Bo", "", "2", "", "", "", "Juniors"}};
    ASSERT_TRUE(seed.saveGridToDisk());
  }
  OrvantaAppDelegate::initialize();
  auto app = std::make_unique<OrvantaAppDelegate>();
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
  EXPECT_EQ(w->_statusLabel->text(), QStringLiteral("Saved: x"));

  // Entering again only brings the window forward.
  app->shell().enterApplication();
  EXPECT_EQ(app->shell().mainWindow(), w);
  app.reset();
  orvanta::setMainExecutorForTesting(nullptr);
}

}  // namespace
