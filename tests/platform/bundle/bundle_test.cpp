/*
 * Checks how a program's own path is turned into an install prefix, and how the helper, resource
 * and library paths are built on that prefix. The first test works on plain strings, the next two
 * on the running test binary and on a prefix named by ORVANTA_PREFIX. That variable belongs to the
 * whole process, so the test that expects the build tree clears it first.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/bundle/bundle.h"
#include "sandbox_home.h"

namespace b = orvanta::bundle;
namespace fs = std::filesystem;

TEST(Bundle, PrefixOfTheLayoutsFolders) {
  struct Case {
    const char* exe;
    const char* prefix;
  } cases[] = {
      {"/opt/orvanta/bin/orvanta-tether", "/opt/orvanta"},
      {"/opt/orvanta/libexec/orvanta-tether/orvanta_cpp_worker", "/opt/orvanta"},
      {"/usr/bin/orvanta-tether", "/usr"},
      {"/home/a/build/bin/test_bundle", "/home/a/build"},
      // A program outside the layout: the folder above its own.
      {"/srv/tools/x/prog", "/srv/tools"},
      {"/libexec/orvanta-tether/w", "/"},
      {"", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(b::prefixForExecutable(c.exe), c.prefix) << c.exe;
}

TEST(Bundle, TheBuildTreeIsThePrefix) {
  unsetenv("ORVANTA_PREFIX");
  // Both sides are made canonical so that a symbolic link in the build path does not make one
  // folder compare as two.
  EXPECT_EQ(fs::canonical(b::executablePath()), fs::canonical(fs::path(ORVANTA_BUILD_DIR) / "bin/test_bundle"));
  EXPECT_EQ(fs::canonical(b::prefix()), fs::canonical(ORVANTA_BUILD_DIR));
  EXPECT_EQ(b::helperExecutablesDir(), b::prefix() + "/libexec/orvanta-tether");
  EXPECT_EQ(b::resourcesDir(), b::prefix() + "/share/orvanta-tether");
  EXPECT_EQ(b::libraryDir(), b::prefix() + "/lib");
  EXPECT_EQ(b::helperExecutable("orvanta_cpp_worker"), b::prefix() + "/libexec/orvanta-tether/orvanta_cpp_worker");
}

TEST(Bundle, OverrideNamesThePrefixAndResourcesMustExist) {
  const std::string root = orvanta::test::makeTempDir("prefix");
  setenv("ORVANTA_PREFIX", (root + "/").c_str(), 1);
  EXPECT_EQ(b::prefix(), root);
  // Nothing exists under the root yet, so the lookup gives an empty string instead of a path that
  // cannot be opened.
  EXPECT_EQ(b::resourcePath("legal/EULA.md"), "");
  fs::create_directories(root + "/share/orvanta-tether/legal");
  std::ofstream(root + "/share/orvanta-tether/legal/EULA.md") << "text";
  EXPECT_EQ(b::resourcePath("legal/EULA.md"), root + "/share/orvanta-tether/legal/EULA.md");
  EXPECT_EQ(b::resourcePath("legal"), "");  // a folder is not a resource file
  EXPECT_EQ(b::resourcePath(""), "");
  // No lib folder was made here: a library path is built without looking at the disk, unlike a
  // resource path.
  EXPECT_EQ(b::libraryFile("libx.so"), root + "/lib/libx.so");

  setenv("ORVANTA_PREFIX", "relative/prefix", 1);  // ignored: not absolute
  EXPECT_EQ(fs::canonical(b::prefix()), fs::canonical(ORVANTA_BUILD_DIR));
}

TEST(Bundle, BuildTimeValues) {
  EXPECT_EQ(b::shortVersion(), ORVANTA_TEST_PROJECT_VERSION);
  EXPECT_EQ(b::bundleIdentifier(), "com.orvanta.tether");
  (void)b::sdkVersion();  // empty unless the build records one
}
