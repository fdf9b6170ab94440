#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

#include "platform/dispatch/dispatch.h"
#include "roomy_disk.h"
#include "sandbox_home.h"

int main(int argc, char** argv) {
  orvanta::test::clearCallerSettings();
  orvanta::test::enterSandboxHome();
  // A nearly full disk would bring up "Laptop Storage Critical" in any test
  // that shows a window.
  orvanta::test::pretendRoomyDisk();
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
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
