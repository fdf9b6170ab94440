/*
 * Tests how mount tables turn into answers about paths. Text in fstab and mountinfo form is parsed
 * into lists, and those lists decide whether a path's drive is present and which mount holds it. A
 * MountTable gets its data from callbacks, so most tests supply made-up tables; the last one
 * changes real mounts in a forked child and reads the system's table.
 */
#include "platform/mounts/mounts.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "sandbox_home.h"

using namespace orvanta::mounts;

TEST(Mounts, FstabListsMountPointsButNotSwapOrComments) {
  // The mount point is the second field, with a space written as octal \040, so \040drive gives
  // "/srv/photo drive". The swap line has "none" there, and the /boot line is left out because it
  // stops after two fields. A noauto entry still counts as listed.
  auto listed = parseFstab(
      "# /etc/fstab\n"
      "UUID=1 / ext4 defaults 0 1\n"
      "  \n"
      "UUID=2 none swap sw 0 0\n"
      "/dev/sdb1 /srv/photo\\040drive exfat noauto,user 0 0\n"
      "nas:/share /home/anna/nas nfs defaults 0 0\n"
      "UUID=3 /boot\n");
  EXPECT_EQ(listed, (std::vector<std::string>{"/", "/srv/photo drive", "/home/anna/nas"}));
}

// Which paths sit on a drive that is there.
TEST(Mounts, ADriveIsThereOnlyWhenSomethingIsMountedForIt) {
  // A path under a removable root needs a mount of its own below that root, and a path under a
  // listed point needs that point mounted; other paths count as there. Prefixes match whole
  // components only, so Card2 does not stand in for Card, and /srv/photos2 is not under
  // /srv/photos.
  struct Case {
    const char* name;
    std::vector<std::string> mounted;
    std::vector<std::string> listed;
    std::string path;
    bool there;
  } cases[] = {
      {"start-up disk", {"/", "/proc"}, {}, "/home/anna/Photos", true},
      {"removable drive mounted", {"/", "/media/anna/Card"}, {}, "/media/anna/Card/Event", true},
      {"removable drive unplugged", {"/", "/media/anna/Other"}, {}, "/media/anna/Card/Event", false},
      {"a similar name is another drive", {"/", "/media/anna/Card2"}, {}, "/media/anna/Card/Event", false},
      {"listed and mounted", {"/", "/srv/photos"}, {"/", "/srv/photos"}, "/srv/photos/Event", true},
      {"listed, device gone", {"/", "/proc"}, {"/", "/srv/photos"}, "/srv/photos/Event", false},
      {"listed under the home folder, gone", {"/", "/proc"}, {"/home/anna/nas"}, "/home/anna/nas", false},
      {"beside a listed point", {"/", "/proc"}, {"/srv/photos"}, "/srv/photos2/Event", true},
      {"unreadable table", {}, {"/srv/photos"}, "/srv/photos/Event", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MountTable t;
    t.mounted = [&]() -> std::optional<std::vector<std::string>> {
      // An empty list in a case stands for a table that could not be read. That is passed on as
      // nullopt, and the drive then counts as there: not knowing must not look like an unplugged
      // drive.
      if (c.mounted.empty()) return std::nullopt;
      return c.mounted;
    };
    t.listed = [&] { return c.listed; };
    t.removableRoots = {"/media/anna", "/media", "/mnt"};
    EXPECT_EQ(driveIsMountedForPath(c.path, t), c.there);
  }
}

TEST(Mounts, EntriesCarryTheTypeAndTheSource) {
  // The number of optional fields before the lone "-" varies: one in the first line, none in the
  // second, two in the third. Type and source therefore have to be found from the dash, not by a
  // fixed position. The short line yields no entry, which leaves four.
  const auto e = parseMountEntries(
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "99 22 8:17 / /media/anna/My\\040Card rw,nosuid - exfat /dev/sdb1 rw\n"
      "120 22 0:60 / /mnt/nas rw master:3 shared:7 - cifs //nas-2/Photo\\040Shoots rw,vers=3.1.1\n"
      "130 22 0:61 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
      "short line\n");
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0], MountEntry("/", "ext4", "/dev/sda1"));
  EXPECT_EQ(e[1], MountEntry("/media/anna/My Card", "exfat", "/dev/sdb1"));
  EXPECT_EQ(e[2], MountEntry("/mnt/nas", "cifs", "//nas-2/Photo Shoots"));
  EXPECT_EQ(e[3], MountEntry("/run/user/1000/gvfs", "fuse.gvfsd-fuse", "gvfsd-fuse"));
  EXPECT_EQ(parseMountInfo("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"), std::vector<std::string>{"/"});

  // A table given as entries alone answers the drive test too.
  MountTable t;
  t.entries = [] { return std::optional(std::vector<MountEntry>{{"/"}, {"/media/anna/Card"}}); };
  t.removableRoots = {"/media/anna"};
  EXPECT_TRUE(driveIsMountedForPath("/media/anna/Card/Event", t));
  EXPECT_FALSE(driveIsMountedForPath("/media/anna/Other/Event", t));
}

TEST(Mounts, TheVolumeHoldingAPathIsTheLongestMountAbove) {
  // /mnt/nas appears twice because a second mount can cover the first; the later entry is the
  // visible one, so nfs4 wins over cifs. /mnt/nasty checks that the longest match ends at a slash.
  const std::vector<MountEntry> table = {
      {"/", "ext4"}, {"/mnt", "tmpfs"}, {"/mnt/nas", "cifs", "//a/x"}, {"/mnt/nas", "nfs4", "b:/y"}, {"/mnt/nasty", "ext4"}};
  const struct {
    const char* path;
    const char* type;
  } cases[] = {
      {"/home/anna", "ext4"},  {"/mnt/nas/Event", "nfs4"}, {"/mnt/nas", "nfs4"},
      {"/mnt/nasty/x", "ext4"}, {"/mnt/other", "tmpfs"},
  };
  for (const auto& c : cases) {
    auto e = mountEntryForPath(c.path, table);
    ASSERT_TRUE(e) << c.path;
    EXPECT_EQ(e->type, c.type) << c.path;
  }
  // Without a "/" entry a path may have no mount above it, and the result is then empty.
  EXPECT_FALSE(mountEntryForPath("/x", {{"/mnt"}}));
  EXPECT_FALSE(mountEntryForPath("", table));
}

// The system's table is kept between lookups; a mount or an unmount made
// after a lookup must be in the next one. Run in a private mount namespace
// of a child process, where the test may mount (skipped where it may not).
TEST(Mounts, TheKeptSystemTableFollowsEveryMountAndUnmount) {
  const std::string dir = orvanta::test::makeTempDir("mountpoint");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // A failed expectation in the child would not reach the parent's test result, so each outcome
  // becomes an exit code. _exit avoids running the parent's exit handlers or flushing its copied
  // buffers a second time.
  if (child == 0) {
    auto has = [&] {
      const auto points = orvanta::mounts::systemMountTable().mounted();
      return points && std::find(points->begin(), points->end(), dir) != points->end();
    };
    // Making the whole tree private stops the mount below from spreading to the host through
    // shared propagation. Code 77 means the rights are lacking, which the parent turns into a
    // skip.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
    // This lookup also fills the kept table before the mount; without it the next one could pass
    // on a first read and prove nothing about refreshing.
    if (has()) _exit(1);
    if (::mount("orvanta-test", dir.c_str(), "tmpfs", 0, nullptr) != 0) _exit(77);
    if (!has()) _exit(2);
    if (!has()) _exit(3);  // and again, kept
    if (::umount(dir.c_str()) != 0 || has()) _exit(4);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1 seen before the mount, 2/3 not seen after it, 4 seen after the unmount";
}
