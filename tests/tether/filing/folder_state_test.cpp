/*
 * Checks how a folder path is judged from the mount table, the folders on disk and the free space,
 * and what follows from that judgement: phrases, problem messages and the backup folder to
 * continue on. Most tests build a fake machine, edit its mounts or space, and ask again through
 * its environment. The folders themselves are real ones in temporary directories, so a mount can
 * vanish while its folder stays. One test replaces the space reader shared by the whole run and
 * has to put it back.
 */
#include "tether/core/folder_state.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "filing_test_util.h"

using namespace orvanta::tether;
using filing_test::makeDir;
using filing_test::writeFile;

namespace {

// A fake machine: a removable root inside the sandbox and a mount table the
// test edits.
struct Machine {
  std::string root = orvanta::test::makeTempDir("media");  // stands for /media/<user>
  // No value means the table cannot be read, which is judged differently from a table that lacks
  // the drive.
  std::optional<std::vector<std::string>> mounts = std::vector<std::string>{"/", "/proc", "/run", "/tmp"};
  std::optional<VolumeSpace> space = VolumeSpace{1ull << 40, 2ull << 40};
  // The lambdas read mounts and space when called, so an environment made earlier sees later
  // edits. They hold this, so the machine must outlive the environment.
  FolderStateEnv env() {
    FolderStateEnv e;
    e.removableRoots = {root};
    e.mountPoints = [this] { return mounts; };
    e.space = [this](const std::string&) { return space; };
    e.desktop = [] { return std::string("/desktop"); };
    return e;
  }
  // Needs a readable table, as mounts is dereferenced without a check; the same holds for unplug.
  void plugIn(const std::string& drive) {
    makeDir(root + "/" + drive);
    mounts->push_back(root + "/" + drive);
  }
  void unplug(const std::string& drive) {  // the empty mount-point folder stays behind
    std::erase(*mounts, root + "/" + drive);
  }
};

}  // namespace

TEST(FolderState, ParsesMountInfoWithEscapes) {
  // The mount point is the fifth field, with special characters written as octal escapes: \040 is
  // 32, a space, and \134 is 1*64 + 3*8 + 4 = 92, a backslash.
  auto m = parseMountInfo(
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "99 22 8:17 / /media/anna/My\\040Card rw,nosuid - exfat /dev/sdb1 rw\n"
      "100 22 0:50 / /run/media/anna/Back\\134slash rw - vfat /dev/sdc1 rw\n");
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0], "/");
  EXPECT_EQ(m[1], "/media/anna/My Card");
  EXPECT_EQ(m[2], "/run/media/anna/Back\\slash");
}

// The home folder lies outside the removable root, so an absent folder there is missing, not on an
// offline drive.
TEST(FolderState, StartUpDiskFoldersAreNeverOffline) {
  Machine m;
  auto env = m.env();
  std::string home = orvanta::test::makeTempDir("home");
  EXPECT_TRUE(volumeIsMountedForPath(home, env));
  EXPECT_EQ(stateOfDirectory(home, env), FolderStateOk);
  EXPECT_EQ(stateOfDirectory(home + "/missing", env), FolderStateMissing);
  EXPECT_EQ(stateOfDirectory(std::nullopt, env), FolderStateNotSet);
  EXPECT_EQ(stateOfDirectory(std::string(), env), FolderStateNotSet);
  // Root may write despite mode 0555, so this part would fail when run as root.
  if (::geteuid() != 0) {
    std::string ro = home + "/ro";
    makeDir(ro);
    ::chmod(ro.c_str(), 0555);
    EXPECT_EQ(stateOfDirectory(ro, env), FolderStateNotWritable);
    ::chmod(ro.c_str(), 0755);
  }
}

// A mount point the system lists (an fstab entry under /srv, under the home
// folder) whose device is gone is an ordinary folder of the start-up disk now.
TEST(FolderState, AListedMountPointWithoutItsDeviceIsOffline) {
  Machine m;
  const std::string point = orvanta::test::makeTempDir("srv") + "/photos";
  makeDir(point);
  makeDir(point + "/Event");
  auto env = m.env();
  // The point is listed by the system but not among the current mounts, which makes it and
  // everything under it offline even though the folders exist. Adding it to mounts is enough to
  // turn the state to ok.
  env.listedMountPoints = [point] { return std::vector<std::string>{"/", point}; };
  EXPECT_EQ(stateOfDirectory(point + "/Event", env), FolderStateDriveOffline);
  EXPECT_EQ(stateOfDirectory(point, env), FolderStateDriveOffline);
  m.mounts->push_back(point);
  EXPECT_EQ(stateOfDirectory(point + "/Event", env), FolderStateOk);
}

// The rows run in order on one machine, and a row with an empty arrange looks at what the rows
// before it left. Card stays plugged from the third row until it is unplugged in the seventh.
TEST(FolderState, RemovableDriveTable) {
  Machine m;
  std::string card = m.root + "/Card";
  std::string event = card + "/Event";
  struct Step {
    const char* what;
    std::function<void()> arrange;
    std::string path;
    int state;
  } steps[] = {
      {"unplugged, never seen", [] {}, event, FolderStateDriveOffline},
      {"unplugged drive root", [] {}, card, FolderStateDriveOffline},
      {"plugged, folder missing", [&] { m.plugIn("Card"); }, event, FolderStateMissing},
      {"plugged drive root", [] {}, card, FolderStateOk},
      {"a file instead of the folder", [&] { writeFile(event); }, event, FolderStateMissing},
      {"folder present", [&] { ::unlink(event.c_str()); makeDir(event); }, event, FolderStateOk},
      {"unplugged, empty mount folder left behind", [&] { m.unplug("Card"); }, card, FolderStateDriveOffline},
      {"unplugged, folder left behind", [] {}, event, FolderStateDriveOffline},
      {"mount table unreadable: a doubt is not offline", [&] { m.mounts.reset(); }, event, FolderStateOk},
  };
  for (auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.arrange();
    EXPECT_EQ(stateOfDirectory(s.path, m.env()), s.state);
  }
}

// With no table to ask, the drive's own folder under the removable root decides. Gone is absent,
// so its event folder is offline; Here exists, so only the event folder is missing.
TEST(FolderState, UnreadableTableAndMissingDriveFolderIsOffline) {
  Machine m;
  m.mounts.reset();
  EXPECT_EQ(stateOfDirectory(m.root + "/Gone/Event", m.env()), FolderStateDriveOffline);
  makeDir(m.root + "/Here");
  EXPECT_EQ(stateOfDirectory(m.root + "/Here/Event", m.env()), FolderStateMissing);
}

TEST(FolderState, MountsAboveTheRemovableRootDoNotCount) {
  Machine m;
  // This is the parent of the removable root: /a/media gives /a. A mount there holds the root
  // itself and says nothing about a drive below it.
  m.mounts = std::vector<std::string>{"/", m.root.substr(0, m.root.rfind('/'))};
  EXPECT_FALSE(volumeIsMountedForPath(m.root + "/Card/Event", m.env()));
  m.mounts->push_back(m.root + "/Card");
  EXPECT_TRUE(volumeIsMountedForPath(m.root + "/Card/Event", m.env()));
  // CardB begins with the letters of the mounted Card but is another folder, so paths must match
  // by whole components.
  EXPECT_FALSE(volumeIsMountedForPath(m.root + "/CardB/Event", m.env()));
}

// States without wording of their own, here 0, 1 and 9, get the general phrase, and the label is
// put in as given.
TEST(FolderState, Phrases) {
  EXPECT_EQ(phraseForDirState(0, "Target Folder"), "Your Target Folder is unavailable");
  EXPECT_EQ(phraseForDirState(1, "Target Folder"), "Your Target Folder is unavailable");
  EXPECT_EQ(phraseForDirState(2, "Target Folder"), "The drive holding your Target Folder is offline");
  EXPECT_EQ(phraseForDirState(3, "Target Folder"), "Your Target Folder no longer exists");
  EXPECT_EQ(phraseForDirState(4, "Target Folder"), "Your Target Folder is not writable");
  EXPECT_EQ(phraseForDirState(5, "Target Folder"), "The drive holding your Target Folder is full");
  EXPECT_EQ(phraseForDirState(9, "x"), "Your x is unavailable");
}

// The two readers answer the unknown in opposite ways: targetFreeBytes gives the largest number,
// so that a doubt does not look like a full drive, and freeLaptopBytes gives 0. Other is not
// mounted, so its target gets the largest number although the fake space would say 1000.
TEST(FolderState, FreeBytes) {
  Machine m;
  m.plugIn("Card");
  m.space = VolumeSpace{1000, 5000};
  EXPECT_EQ(targetFreeBytes(m.root + "/Card", m.env()), 1000u);
  EXPECT_EQ(targetFreeBytes(std::nullopt, m.env()), UINT64_MAX);
  EXPECT_EQ(targetFreeBytes(m.root + "/Other/x", m.env()), UINT64_MAX);
  EXPECT_EQ(freeLaptopBytes(m.root + "/Card", m.env()), 1000u);
  m.space.reset();
  EXPECT_EQ(targetFreeBytes(m.root + "/Card", m.env()), UINT64_MAX);
  EXPECT_EQ(freeLaptopBytes(m.root + "/Card", m.env()), 0u);
}

TEST(FolderState, TheSystemSpaceIsStatvfsUnlessReplaced) {
  const std::string dir = orvanta::test::makeTempDir("space");
  const auto real = volumeSpaceOf(dir);
  ASSERT_TRUE(real.has_value());
  EXPECT_GT(real->totalBytes, 0u);
  EXPECT_LE(real->freeBytes, real->totalBytes);
  EXPECT_FALSE(volumeSpaceOf(dir + "/absent").has_value());

  std::vector<std::string> asked;
  // The setter returns the reader that was in place, kept here so it can be put back. The new one
  // holds asked by reference and must not stay installed after the test.
  const SpaceReader runWide = setSystemSpaceReaderForTesting([&](const std::string& path) {
    asked.push_back(path);
    return std::optional<VolumeSpace>(VolumeSpace{7, 9});
  });
  const auto replaced = systemFolderStateEnv().space(dir);
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(replaced->freeBytes, 7u);
  EXPECT_EQ(asked, std::vector<std::string>{dir});
  setSystemSpaceReaderForTesting({});
  const auto again = systemFolderStateEnv().space(dir);
  // Put back before the asserts that follow, since a failing one ends the test at once.
  setSystemSpaceReaderForTesting(runWide);
  ASSERT_TRUE(again.has_value());
  EXPECT_GT(again->totalBytes, 0u);
  EXPECT_EQ(asked.size(), 1u) << "an empty reader gives statvfs back";
}

TEST(FolderState, PreviousTargetHoldsFileOnlyWhileMounted) {
  Machine m;
  m.plugIn("Old");
  std::string old = m.root + "/Old";
  makeDir(old + "/Anna");
  writeFile(old + "/Anna/Anna_0003.JPG");
  EXPECT_TRUE(previousTargetHoldsFile(old, "Anna_0003.JPG", "Anna", m.env()));
  EXPECT_FALSE(previousTargetHoldsFile(old, "Anna_0004.JPG", "Anna", m.env()));
  EXPECT_FALSE(previousTargetHoldsFile(std::nullopt, "Anna_0003.JPG", "Anna", m.env()));
  // The file is still on disk after this, as only the table entry goes; the answer turns false
  // because of the mount alone.
  m.unplug("Old");
  EXPECT_FALSE(previousTargetHoldsFile(old, "Anna_0003.JPG", "Anna", m.env()));
}

// Each leg differs from ok in one respect. ok itself has 0 free of 0 total bytes and is still
// taken, so a zero total is not read as a full drive; full therefore sets a total as well, with
// free space one byte under the minimum.
TEST(FolderState, LegToContinueOn) {
  ContinueLeg ok{true, true, false, 1, 0, 0, "/b1", "Backup 1"};
  ContinueLeg full = ok;
  full.totalBytes = 1000;
  full.freeBytes = kContinueMinFreeBytes - 1;
  ContinueLeg off = ok;
  off.on = false;
  ContinueLeg offline = ok;
  offline.offline = true;
  ContinueLeg unwritable = ok;
  unwritable.writableState = 2;
  ContinueLeg second = ok;
  second.dir = "/b2";
  // The answer is the index of the first usable leg: 0 when both are fine, 1 when the first is
  // full, none when no leg is usable.
  EXPECT_EQ(backupLegToContinueOn({ok, second}, std::string("/t")), 0u);
  EXPECT_EQ(backupLegToContinueOn({full, second}, std::string("/t")), 1u);
  EXPECT_EQ(backupLegToContinueOn({off, offline}, std::string("/t")), std::nullopt);
  EXPECT_EQ(backupLegToContinueOn({unwritable}, std::string("/t")), std::nullopt);
  // The closing slash must not hide that the backup and the target are the same folder.
  EXPECT_EQ(backupLegToContinueOn({ok}, std::string("/b1/")), std::nullopt) << "the target itself is no way out";
  EXPECT_EQ(backupLegToContinueOn({ok}, std::nullopt), 0u);
}

// The message names the folder by its last path component. A null leg has two wordings, chosen by
// the last argument: true says the backup drive is not available either, false that none is set
// up. Of these three, only the offline state adds that capture resumes on reconnecting.
TEST(FolderState, ProblemMessages) {
  ContinueLeg leg{true, true, false, 1, 0, 0, "/b1", "Backup 1"};
  EXPECT_EQ(targetProblemMessageForState(3, std::string("/x/Event"), &leg, true),
            "Your Target Folder \"Event\" no longer exists.\n\nCapture is paused: new photos have nowhere to be "
            "saved.\n\nYour backup folder \"Backup 1\" is available. You can continue on the backup drive only: new "
            "photos are saved there, and Orvanta Media uploads them from there. Photos already taken stay where they "
            "are.");
  EXPECT_EQ(targetProblemMessageForState(2, std::string("/x/Event"), nullptr, false),
            "The drive holding your Target Folder \"Event\" is offline.\n\nCapture is paused: new photos have "
            "nowhere to be saved.\n\nNo backup folder is set up, so there is nowhere else to save them. Choose "
            "another Target Folder to continue. If the drive was only unplugged, capture resumes when it "
            "reconnects.");
  EXPECT_EQ(targetProblemMessageForState(4, std::nullopt, nullptr, true),
            "Your Target Folder \"\" is not writable.\n\nCapture is paused: new photos have nowhere to be "
            "saved.\n\nYour backup drive is not available either, so there is nowhere else to save them. Choose "
            "another Target Folder to continue.");
}
