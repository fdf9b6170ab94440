/*
 * Follows a downloaded photo through the application's filing, from IMG_0001.JPG in a temporary
 * target folder to its renamed place, and checks the list, status text and counter afterwards. The
 * result arrives through the event loop, so each test registers for the saved notification before
 * handing over the photo, then processes events until a path is recorded or 20 seconds pass. The
 * first test enters through the connection's hooks without a window; the other two build the
 * window and call the filing directly.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>

#include <QLineEdit>

#include "app/mainwindow/main_window.h"
#include "app/shell/app_delegate.h"
#include "app/shell/main_window_host.h"
#include "tests/tether/filing/filing_test_util.h"
#include "platform/notifications/notification_center.h"
#include "tether/connection/tether.h"
#include "tether/filing/capture_filing.h"

namespace {

// The application controller's connection hands a downloaded photo to its
// filing, which files it under the selected row of the list.
TEST(FilingAppWiring, TheConnectionsPhotosAreFiledUnderTheSelectedRow) {
  OrvantaAppDelegate app;
  const QString target = QString::fromStdString(orvanta::test::makeTempDir("target"));
  app.shell()._targetDir = target;
  // Column 0 is the name and column 2 the number of photos taken, kept as text; filing one photo
  // for Ben turns his "0" into "1".
  app.list()._listData._rows = {{"Anna", "", "0", ""}, {"Ben", "", "0", ""}};
  app.list()._selectedRow = 1;
  // Repeated calls must return the same object, so that the connection and the rest of the
  // application share one filing.
  EXPECT_EQ(&app.filing(), &app.filing());

  QStringList saved;
  // The address of the local list serves as the observer's key, and the lambda writes into that
  // list.
  OrvantaNotificationCenter::defaultCenter().addObserver(
      kOrvantaOnlineCaptureSaved, &saved, [&](const OrvantaNotification& n) { saved << n.userInfo.value("path").toString(); });
  filing_test::writeFile((target + "/IMG_0001.JPG").toStdString());
  app.connection().hooks().handleDownloadedPath(target + "/IMG_0001.JPG", false);

  // The limit only matters on failure: the loop ends once a path is recorded, and after a timeout
  // the list is still empty and the assertion below fails.
  QDeadlineTimer deadline(20000);
  while (saved.isEmpty() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 50);
  // Removed before the assertions, because a failing ASSERT leaves the test at once and the
  // observer would keep a reference to a dead local.
  OrvantaNotificationCenter::defaultCenter().removeObservers(&saved);

  ASSERT_EQ(saved, QStringList{target + "/Ben/Ben_0001.JPG"});
  EXPECT_TRUE(QFileInfo(saved[0]).isFile());
  EXPECT_EQ(app.list()._listData._rows[1][2], "1");
  EXPECT_EQ(app.shell()._lastFriendlyStatus, "Saved: Ben_0001.JPG");
  EXPECT_EQ(app.connection().hooks().selectedSaveModeLower(), "both");
  EXPECT_EQ(app.connection().hooks().rowCount(), 2);
}

}  // namespace

namespace {

// With the main window built: the list behind it, its tag rule, the table's
// selection and the counter field.
TEST(FilingAppWiring, WithTheMainWindowTheListAndCounterAreTheWindows) {
  OrvantaAppDelegate app;
  const QString target = QString::fromStdString(orvanta::test::makeTempDir("target"));
  app.shell()._targetDir = target;
  app.shell().buildUI();
  // Once the window is built, the rows and suffixes are set on the window host's list, while the
  // selected row is still set through app.list().
  auto& list = app.shell()._windowHost->listData();
  list._rows = {{"Anna", "", "0", ""}, {"Ben", "", "0", ""}};
  list._suffixes = {{"Sun", "_Sun", true}};
  app.list()._selectedRow = 0;
  app.shell().mainWindow()->_counterField->setText("12");
  app.shell().mainWindow()->applySearchFilter();

  QStringList saved;
  OrvantaNotificationCenter::defaultCenter().addObserver(
      kOrvantaOnlineCaptureSaved, &saved, [&](const OrvantaNotification& n) { saved << n.userInfo.value("path").toString(); });
  filing_test::writeFile((target + "/IMG_0001.JPG").toStdString());
  app.filing().handleDownloadedPath(target + "/IMG_0001.JPG");
  QDeadlineTimer deadline(20000);
  while (saved.isEmpty() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 50);
  OrvantaNotificationCenter::defaultCenter().removeObservers(&saved);

  // Anna plus the suffix "_Sun" names both the folder and the file. The counter's 12 is padded to
  // 0012, and the field then moves on to 13.
  ASSERT_EQ(saved, QStringList{target + "/Anna_Sun/Anna_Sun_0012.JPG"});
  EXPECT_EQ(list.capturedForModelRow(0), 1);
  EXPECT_EQ(list._rows.size(), 2u);
  EXPECT_EQ(app.shell().mainWindow()->_counterField->text(), "13");
}

}  // namespace

namespace {

// A row added for a recovered photo before the selected person moves that
// person down; the saved selection follows, so a reconnect selects them again.
TEST(FilingAppWiring, ARowAddedAboveTheSelectionKeepsTheSavedPerson) {
  OrvantaAppDelegate app;
  const QString target = QString::fromStdString(orvanta::test::makeTempDir("target"));
  app.shell()._targetDir = target;
  app.shell().buildUI();
  auto& list = app.shell()._windowHost->listData();
  list._rows = {{"Anna", "", "0", ""}, {"Ben", "", "0", ""}, {"Cara", "", "0", ""}};
  auto* w = app.shell().mainWindow();
  app.list()._selectedRow = 0;
  w->applySearchFilter();

  QStringList saved;
  OrvantaNotificationCenter::defaultCenter().addObserver(
      kOrvantaOnlineCaptureSaved, &saved, [&](const OrvantaNotification& n) { saved << n.userInfo.value("path").toString(); });
  filing_test::writeFile((target + "/IMG_0001.JPG").toStdString());
  // The true marks a recovered photo, which gets a row of its own instead of going to the selected
  // person.
  app.filing().handleDownloadedPath(target + "/IMG_0001.JPG", true);
  // The operator picks Cara while the photo is being filed.
  w->selectModelRowIfVisible(2, false);
  // Called by hand so that the new choice is recorded before the events that finish the filing are
  // processed.
  w->tableViewSelectionDidChange();
  QDeadlineTimer deadline(20000);
  while (saved.isEmpty() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 50);
  OrvantaNotificationCenter::defaultCenter().removeObservers(&saved);

  ASSERT_EQ(saved.size(), 1);
  ASSERT_EQ(list._rows.size(), 4u);
  EXPECT_EQ(list._rows[1][0], "Recovered from camera");
  // The new row lands at index 1, below Anna, so Ben moves from 1 to 2 and Cara from 2 to 3.
  EXPECT_EQ(app.list()._selectedRow, 3);
  // Had the saved row stayed at 2, this call would select Ben.
  app.shell()._windowHost->selectSavedOrFirstCSVRow();
  EXPECT_EQ(app.list()._selectedRow, 3) << "a reconnect selects Cara again";
  EXPECT_EQ(list._rows[size_t(app.list()._selectedRow)][0], "Cara");
}

}  // namespace
