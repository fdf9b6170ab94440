#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <gtest/gtest.h>

#include "base/field_log.h"
#include "platform/dispatch/dispatch.h"
#include "roomy_disk.h"
#include "sandbox_home.h"

namespace {

// The offscreen platform's own screen is 800 × 600, smaller than the main
// window; windows are kept inside their screen, so tests get a desktop's
// screen. A test that asks for another screen names its own config file.
void useRoomyOffscreenScreen() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && std::string(platform) != "offscreen") return;
  const std::string config = orvanta::test::sandboxHome() + "/offscreen-screen.json";
  std::ofstream(config) << R"({"screens": [{"name": "OffscreenScreen", "x": 0, "y": 0, "width": 1920, "height": 1200,
                              "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
  setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
  orvanta::test::clearCallerSettings();
  orvanta::test::enterSandboxHome();
  // A nearly full disk would bring up "Laptop Storage Critical" in any test
  // that shows a window.
  orvanta::test::pretendRoomyDisk();
  useRoomyOffscreenScreen();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  orvanta::test::keepEachTestApart(orvanta_field_log_reopen);
  const int rc = RUN_ALL_TESTS();
  // Background work still running when the process ends would meet the
  // application and statics already torn down (the HTTP sessions, the pool).
  if (!orvanta::globalAsyncIdleWithin(30)) {
    std::fprintf(stderr, "background work still running 30 s after the last test\n");
    return 1;
  }
  return rc;
}
