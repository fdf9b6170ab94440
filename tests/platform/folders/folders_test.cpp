/*
 * Checks the folder lookups against the sandbox's environment variables and files. The lookups
 * follow changes made while the process runs, and the fallback test leaves its changed variables
 * in place, so the test that expects the sandbox's own values has to come before it in a shared
 * process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include "platform/folders/folders.h"
#include "sandbox_home.h"

namespace f = orvanta::folders;

TEST(Folders, FollowTheSandboxedEnvironment) {
  const std::string& h = orvanta::test::sandboxHome();
  EXPECT_EQ(f::home(), h + "/home");
  EXPECT_EQ(f::applicationSupport(), h + "/data");
  EXPECT_EQ(f::logs(), h + "/state");
  EXPECT_EQ(f::config(), h + "/config");
  EXPECT_EQ(f::userTemp(), h + "/runtime");
}

TEST(Folders, FallBackUnderHomeWhenXdgIsUnsetOrRelative) {
  unsetenv("XDG_DATA_HOME");
  // A relative value counts as unset and is not joined to the current directory.
  setenv("XDG_STATE_HOME", "relative/path", 1);
  EXPECT_EQ(f::applicationSupport(), f::home() + "/.local/share");
  EXPECT_EQ(f::logs(), f::home() + "/.local/state");
}

TEST(Folders, DesktopFromUserDirsElseHome) {
  // No user-dirs.dirs has been written yet, so the home folder is the answer.
  EXPECT_EQ(f::desktop(), f::home());
  ASSERT_TRUE(f::makePath(f::home() + "/Schreibtisch"));
  FILE* out = std::fopen((f::config() + "/user-dirs.dirs").c_str(), "w");
  ASSERT_NE(out, nullptr);
  std::fputs("# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", out);
  std::fclose(out);
  EXPECT_EQ(f::desktop(), f::home() + "/Schreibtisch");
}

TEST(Folders, MakePathCreatesParents) {
  std::string p = orvanta::test::makeTempDir() + "/a/b/c";
  EXPECT_TRUE(f::makePath(p));
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  // An existing path is a success, so callers need not check first; an empty path is a failure.
  EXPECT_TRUE(f::makePath(p));
  EXPECT_FALSE(f::makePath(""));
}
