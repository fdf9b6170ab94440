/*
 * Checks which worker and SDK paths the tether connection is given and how its hooks reach the
 * shell. The first test reads the paths from a live app delegate, then follows a status and the
 * target folder across the hooks in both directions. The second resolves the paths from a
 * preferences file, where the environment variable wins over the stored value. The variable
 * belongs to the whole process, so each test clears it before resolving.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/shell/app_delegate.h"
#include "platform/bundle/bundle.h"
#include "platform/mainloop/main_queue.h"
#include "platform/preferences/preferences.h"
#include "sandbox_home.h"
#include "tether/connection/tether.h"

namespace {

TEST(TetherAppWiring, TheConnectionUsesTheInstallAndReachesTheShell) {
  unsetenv("ORVANTA_SDK_LIBRARY");
  OrvantaAppDelegate app;
  OrvantaTether& c = app.connection();
  EXPECT_EQ(&c, &app.connection());
  EXPECT_EQ(c.paths().workerProgram.toStdString(), orvanta::bundle::helperExecutable("orvanta_cpp_worker"));
  EXPECT_EQ(c.paths().sdkPath.toStdString(), orvanta::bundle::libraryFile("libedsim.so"));
  EXPECT_EQ(c.paths().sdkFrameworkRoot.toStdString(), orvanta::bundle::libraryDir());

  // No camera was connected before this; the status still has to arrive in the shell.
  c.disconnectCamera();
  EXPECT_EQ(app.shell()._lastFriendlyStatus, "Camera disconnected.");
  EXPECT_EQ(app.shell()._lastStatusKind, "neutral");
  app.shell()._targetDir = "/somewhere";
  EXPECT_EQ(c.hooks().targetDir(), "/somewhere");
}

TEST(TetherAppWiring, AnotherSdkLibraryByPreferenceOrEnvironment) {
  unsetenv("ORVANTA_SDK_LIBRARY");
  OrvantaPreferences prefs(QString::fromStdString(orvanta::test::makeTempDir("p")) + "/prefs.json");
  prefs.setString("OrvantaSdkLibraryPath", "/opt/canon/lib/libEDSDK.so");
  auto p = OrvantaTetherPaths::installed(prefs);
  EXPECT_EQ(p.sdkPath, "/opt/canon/lib/libEDSDK.so");
  EXPECT_EQ(p.sdkFrameworkRoot, "/opt/canon/lib");
  setenv("ORVANTA_SDK_LIBRARY", "/srv/sdk/libEDSDK.so", 1);
  p = OrvantaTetherPaths::installed(prefs);
  EXPECT_EQ(p.sdkPath, "/srv/sdk/libEDSDK.so");
  EXPECT_EQ(p.sdkFrameworkRoot, "/srv/sdk");
  unsetenv("ORVANTA_SDK_LIBRARY");
  // The paths in p were resolved while the variable was set; clearing it just keeps it from later
  // tests.
  EXPECT_TRUE(p.unsetDownloadFolder.endsWith("/OrvantaTether-unset"));
}

}  // namespace
