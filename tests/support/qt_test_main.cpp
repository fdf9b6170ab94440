#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

#include "platform/dispatch/dispatch.h"
#include "sandbox_home.h"

namespace {

// The free space of the disk the tests run on is not theirs to choose: on a
// nearly full disk a station shows "Laptop Storage Critical" once, modally, and
// a test that never expected it would wait on it forever. Tests of that alert
// give their own sizes; everywhere else it is closed as soon as it shows.
void closeLowDiskNotices() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(w);
    if (!dialog || !dialog->isVisible()) continue;
    for (const QLabel* label : dialog->findChildren<QLabel*>()) {
      if (label->text() == QLatin1String("Laptop Storage Critical")) {
        dialog->reject();
        break;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  orvanta::test::enterSandboxHome();
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  QTimer lowDisk;
  lowDisk.setInterval(100);
  QObject::connect(&lowDisk, &QTimer::timeout, &closeLowDiskNotices);
  lowDisk.start();
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  // Background work still running when the process ends would meet the
  // application and statics already torn down (the HTTP sessions, the pool).
  if (!orvanta::globalAsyncIdleWithin(30)) {
    std::fprintf(stderr, "background work still running 30 s after the last test\n");
    return 1;
  }
  return rc;
}
