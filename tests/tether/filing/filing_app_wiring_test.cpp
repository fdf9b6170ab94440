/*
 * Drives one downloaded path through a real OrvantaAppDelegate, with a direct call to the
 * connection's hook in place of a camera. The outcome comes back as a notification, so the event
 * loop is pumped until a path is recorded or 20 seconds pass, and the moved file, row count and
 * status line are checked after that.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>

#include "app/shell/app_delegate.h"
#include "filing_test_util.h"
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
  app.list()._rows = {{"Anna", "", "0", ""}, {"Ben", "", "0", ""}};
  app.list()._selectedRow = 1;
  // Two calls must give the same object: state kept in one filing would be lost to the next caller
  // otherwise.
  EXPECT_EQ(&app.filing(), &app.filing());

  QStringList saved;
  OrvantaNotificationCenter::defaultCenter().addObserver(
      kOrvantaOnlineCaptureSaved, &saved, [&](const OrvantaNotification& n) { saved << n.userInfo.value("path").toString(); });
  filing_test::writeFile((target + "/IMG_0001.JPG").toStdString());
  app.connection().hooks().handleDownloadedPath(target + "/IMG_0001.JPG", false);

  QDeadlineTimer deadline(20000);
  while (saved.isEmpty() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 50);
  // Removed before the assertions, since a failed ASSERT returns at once and would leave the
  // observer writing to a destroyed list.
  OrvantaNotificationCenter::defaultCenter().removeObservers(&saved);

  ASSERT_EQ(saved, QStringList{target + "/Ben/Ben_0001.JPG"});
  EXPECT_TRUE(QFileInfo(saved[0]).isFile());
  EXPECT_EQ(app.list()._rows[1][2], "1");
  EXPECT_EQ(app.shell()._lastFriendlyStatus, "Saved: Ben_0001.JPG");
  EXPECT_EQ(app.connection().hooks().selectedSaveModeLower(), "both");
}

}  // namespace
