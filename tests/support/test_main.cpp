#include <gtest/gtest.h>

#include <cstdio>

#include "base/field_log.h"
#include "platform/dispatch/dispatch.h"
#include "roomy_disk.h"
#include "sandbox_home.h"

int main(int argc, char** argv) {
  orvanta::test::clearCallerSettings();
  orvanta::test::enterSandboxHome();
  orvanta::test::pretendRoomyDisk();
  ::testing::InitGoogleTest(&argc, argv);
  orvanta::test::keepEachTestApart(orvanta_field_log_reopen);
  const int rc = RUN_ALL_TESTS();
  // Background work still running when the process ends would meet statics
  // already torn down (the HTTP sessions, the pool itself).
  if (!orvanta::globalAsyncIdleWithin(30)) {
    std::fprintf(stderr, "background work still running 30 s after the last test\n");
    return 1;
  }
  return rc;
}
