// The install's renames, the route reasons and the relaunch command, on
// temporary prefixes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "sandbox_home.h"
#include "update/core/install.h"
#include "update_fixture.h"

namespace fs = std::filesystem;
using namespace orvanta::update;

// The path is judged as well as the probe. A ".app" ending in either letter case, with one
// trailing slash, counts as a bundle, while a doubled slash does not. The AppTranslocation case
// has a writable probe, so its reason comes from the path alone.
TEST(UpdateRoute, ReasonsByPlaceAndRights) {
  // The flags are readOnlyVolume and parentWritable, in that order. readOnly keeps its parent
  // writable, so its reason can come only from the first flag.
  const RouteProbe writable{false, true}, readOnly{true, true}, locked{false, false};
  const std::string dev = "This copy of Orvanta Tether is not an app bundle (a development build).";
  struct Case {
    std::string path;
    RouteProbe probe;
    std::optional<std::string> reason;
  } cases[] = {
      {"/home/me/.local/opt/Orvanta Tether.app", writable, std::nullopt},
      {"/home/me/.local/opt/Orvanta Tether.APP/", writable, std::nullopt},
      {"/home/me/src/build", writable, dev},
      {"/opt/Orvanta Tether.app//", writable, dev},
      {"/private/var/folders/AppTranslocation/X/Orvanta Tether.app", writable,
       "The system is running this copy from a protected location, so it can't replace itself. Put the new version "
       "in its place by hand."},
      {"/media/disk/Orvanta Tether.app", readOnly,
       "This copy is running from a disk image or a read-only disk. Put the new version in its place by hand."},
      {"/opt/Orvanta Tether.app", locked,
       "This user can't change the folder Orvanta Tether is in. Put the new version in its place by hand (as an "
       "administrator)."},
  };
  // An empty reason means the app may replace itself where it is.
  for (const auto& c : cases) EXPECT_EQ(routeReasonForApp(c.path, c.probe), c.reason) << c.path;
}

// No bundle is created in the temporary folder, so the answer has to come from the folder that
// would hold it.
TEST(UpdateRoute, TheProbeReadsTheFolder) {
  const std::string dir = orvanta::test::makeTempDir("route");
  const auto p = probeRoute(dir + "/Orvanta Tether.app");
  EXPECT_FALSE(p.readOnlyVolume);
  EXPECT_TRUE(p.parentWritable);
  // Which flag reports /proc depends on the system and the user running the test, so either one is
  // enough.
  EXPECT_TRUE(probeRoute("/proc/1/Orvanta Tether.app").readOnlyVolume || !probeRoute("/proc/1/x.app").parentWritable);
}

TEST(UpdatePaths, PreviousCopyAndStandardizedPaths) {
  // The old copy stays in the app's own folder under a dot name, so moving it there is a plain
  // rename. A trailing slash is dropped first, or the name would come out empty.
  EXPECT_EQ(previousCopyPath("/opt/apps/Orvanta Tether.app"), "/opt/apps/.Orvanta Tether.app.previous");
  EXPECT_EQ(previousCopyPath("/opt/X.app/"), "/opt/.X.app.previous");
  EXPECT_EQ(standardizedPath("/opt//apps/./X.app/"), "/opt/apps/X.app");
  EXPECT_EQ(standardizedPath("/opt/apps/../X.app"), "/opt/X.app");
  // The shell polls process 42 with kill -0, which sends no signal, for at most 600 sleeps of 0.3
  // s, about 180 s, and then starts the app either way. "sh" fills $0, so the process id is $1 and
  // the app path $2. Passed as an argument, a path with spaces is not parsed as shell text.
  EXPECT_EQ(relaunchCommand(42, "/opt/X.app"),
            (std::vector<std::string>{"/bin/sh", "-c",
                                      "i=0; while /bin/kill -0 \"$1\" 2>/dev/null && [ $i -lt 600 ]; do /bin/sleep 0.3; "
                                      "i=$((i+1)); done; exec \"$2/bin/orvanta-tether\"",
                                      "sh", "42", "/opt/X.app"}));
}

namespace {

class Renames : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = orvanta::test::makeTempDir("install");
    app = orvanta::test::makeApp(dir, {.version = "7.4"});
    const std::string staging = dir + "/.orvanta-update-abc";
    fs::create_directories(staging);
    staged = orvanta::test::makeApp(staging, {.version = "7.5"});
    previous = previousCopyPath(app);
    // These are the real system calls. Tests replace exchange or rename to make one step fail.
    files = systemInstallFiles();
  }
  // Tells the two copies apart after a move. "(none)" means there is no readable Info.plist at
  // that path.
  std::string versionAt(const std::string& p) {
    auto info = orvanta::bundle::readPlistStrings(p + "/Contents/Info.plist");
    return info ? (*info)["CFBundleShortVersionString"] : "(none)";
  }
  std::string dir, app, staged, previous;
  InstallFiles files;
};

}  // namespace

TEST_F(Renames, TwoRenamesPutTheNewVersionInPlace) {
  const auto o = installInPlace(app, staged, previous, files);
  EXPECT_EQ(o.kind, InstallOutcome::Installed);
  EXPECT_EQ(versionAt(app), "7.5");
  EXPECT_EQ(versionAt(previous), "7.4");
  EXPECT_FALSE(fs::exists(staged));
}

TEST_F(Renames, TheSwapLeavesAnAppAtItsPathAtEveryStep) {
  // A process killed after the swap never gets to its rename: the new version
  // is in place and the old one waits in the staging folder for the sweep.
  struct Case {
    const char* what;
    // Zero calls the real rename. Any other value is returned as the error and nothing is moved.
    int renameResult;  // of the old copy to its hidden name
    bool atPrevious;
  } cases[] = {{"both steps", 0, true}, {"stopped after the swap", EIO, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder for each case. It also resets files, so that real below is the system's
    // rename and not the lambda of the case before.
    SetUp();
    auto real = files.rename;
    files.rename = [&](const std::string& from, const std::string& to) {
      EXPECT_EQ(versionAt(app), "7.5");  // the swap came first
      return c.renameResult ? c.renameResult : real(from, to);
    };
    const auto o = installInPlace(app, staged, previous, files);
    EXPECT_EQ(o.kind, InstallOutcome::Installed);
    EXPECT_EQ(versionAt(app), "7.5");
    // Failing to hide the old copy does not fail the install. previousAt then names the staged
    // path, where the swap left the old version.
    EXPECT_EQ(o.previousAt, c.atPrevious ? previous : staged);
    EXPECT_EQ(versionAt(o.previousAt), "7.4");
  }
}

TEST_F(Renames, WithoutASwapTwoRenamesDoIt) {
  // An exchange that answers EINVAL leads to the same two renames as an empty one does in the
  // tests below.
  files.exchange = [](const std::string&, const std::string&) { return EINVAL; };
  const auto o = installInPlace(app, staged, previous, files);
  EXPECT_EQ(o.kind, InstallOutcome::Installed);
  EXPECT_EQ(o.previousAt, previous);
  EXPECT_EQ(versionAt(app), "7.5");
  EXPECT_EQ(versionAt(previous), "7.4");
}

TEST_F(Renames, AFailedSecondRenameRollsBack) {
  files.exchange = {};
  auto real = files.rename;
  // The old app moves aside, the staged one fails to move in, and the rename from previous back to
  // app goes through to the real call.
  files.rename = [&](const std::string& from, const std::string& to) { return from == staged ? EIO : real(from, to); };
  const auto o = installInPlace(app, staged, previous, files);
  EXPECT_EQ(o.kind, InstallOutcome::IntoPlaceFailed);
  EXPECT_EQ(o.error, "Input/output error");
  EXPECT_TRUE(o.rolledBack);
  EXPECT_EQ(versionAt(app), "7.4");
  EXPECT_FALSE(fs::exists(previous));
  EXPECT_TRUE(fs::exists(staged));
}

TEST_F(Renames, AFailedRollBackSaysWhy) {
  files.exchange = {};
  auto real = files.rename;
  files.rename = [&](const std::string& from, const std::string& to) {
    if (from == staged) return EIO;
    if (from == previous) return EACCES;
    return real(from, to);
  };
  const auto o = installInPlace(app, staged, previous, files);
  EXPECT_EQ(o.kind, InstallOutcome::IntoPlaceFailed);
  EXPECT_FALSE(o.rolledBack);
  EXPECT_EQ(o.rollBackError, "Permission denied");
  // With the way back blocked too, the old version still exists whole under its hidden name.
  EXPECT_EQ(versionAt(previous), "7.4");
}

TEST_F(Renames, AFailedFirstRenameLeavesTheAppAlone) {
  files.exchange = {};
  orvanta::test::writeText(previous, "in the way");  // a rename never replaces
  const auto o = installInPlace(app, staged, previous, files);
  EXPECT_EQ(o.kind, InstallOutcome::AsideFailed);
  // The text belongs to EEXIST. A plain POSIX rename of a folder onto a file would give ENOTDIR
  // instead.
  EXPECT_EQ(o.error, "File exists");
  EXPECT_EQ(versionAt(app), "7.4");
}
