#include "platform/mounts/mounts.h"

#include <gtest/gtest.h>

using namespace orvanta::mounts;

TEST(Mounts, FstabListsMountPointsButNotSwapOrComments) {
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
      if (c.mounted.empty()) return std::nullopt;
      return c.mounted;
    };
    t.listed = [&] { return c.listed; };
    t.removableRoots = {"/media/anna", "/media", "/mnt"};
    EXPECT_EQ(driveIsMountedForPath(c.path, t), c.there);
  }
}
