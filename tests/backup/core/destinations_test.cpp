// Where a photo's backup copy goes, and the words a failed copy shows.
#include <gtest/gtest.h>

#include "backup/core/destinations.h"

using namespace orvanta::backup;

namespace {

// Slashes at the end of the folder or doubled in the path do not count. The match must end at a
// path component, so /TT/a.JPG is not in /T, and it minds case. The folder itself is not inside
// itself, and an empty folder name holds nothing.
TEST(Destinations, PathInsideAFolder) {
  const struct {
    const char* path;
    const char* folder;
    std::optional<std::string> rel;
  } cases[] = {
      {"/T/G1/G1_0001.JPG", "/T", "G1/G1_0001.JPG"},
      {"/T/G1/G1_0001.JPG", "/T/", "G1/G1_0001.JPG"},
      {"/T//G1/x.JPG", "/T", "G1/x.JPG"},
      {"/TT/a.JPG", "/T", std::nullopt},
      {"/T", "/T", std::nullopt},
      {"/T/", "/T", std::nullopt},
      {"/t/a.JPG", "/T", std::nullopt},
      {"", "/T", std::nullopt},
      {"/T/a.JPG", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(orvanta_path_inside(c.path, c.folder), c.rel) << c.path << " in " << c.folder;
}

TEST(Destinations, TheBackupTreeMirrorsWhicheverTargetThePhotoWasFiledUnder) {
  TargetHistory t{"/T3", "/Before", {"", "/T2", "/T1"}};
  const struct {
    const char* source;
    const char* dest;
  } cases[] = {
      {"/T3/G1/G1_0001.JPG", "/B/G1/G1_0001.JPG"},
      {"/Before/G4/G4_0002.JPG", "/B/G4/G4_0002.JPG"},
      {"/T2/G2/G2_0003.JPG", "/B/G2/G2_0003.JPG"},
      {"/T1/G3/G3_0001.JPG", "/B/G3/G3_0001.JPG"},
      {"/Elsewhere/x.JPG", "/B/x.JPG"},
      {"/T22/a.JPG", "/B/a.JPG"},
      {"/T3/loose.JPG", "/B/loose.JPG"},
  };
  for (const auto& c : cases) EXPECT_EQ(backupDestination(c.source, "/B", t), c.dest) << c.source;
  EXPECT_EQ(backupDestination("/T/G1/G1_0001.JPG", "/B", TargetHistory{"/T/", "", {}}), "/B/G1/G1_0001.JPG");
  EXPECT_EQ(backupDestination("/T3/G1/a.JPG", "/OldB", t), "/OldB/G1/a.JPG");
}

// States 2, 3 and 4 settle the reason whatever the detail says, so state 2 with a full-disk
// message still reads as a missing drive. For the other states here the detail text is searched,
// and upper or lower case makes no difference.
TEST(Destinations, FailureReasons) {
  const struct {
    long state;
    const char* detail;
    const char* reason;
  } cases[] = {
      {2, "No space left on device", "Drive not found"},
      {3, "", "No folder"},
      {4, "", "Not writable"},
      {1, "No space left on device", "Drive full"},
      {0, "NO SPACE LEFT", "Drive full"},
      {5, "Read-only file system", "Not writable"},
      {1, "Permission denied", "Not writable"},
      {1, "Operation not permitted", "Not writable"},
      {1, "incomplete copy (connection dropped)", "Retrying…"},
      {1, "Input/output error", "Copy failed"},
      {1, "", "Copy failed"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(backupFailureReasonForState(c.state, c.detail), c.reason) << c.state << " " << c.detail;
}

// The type has to match as a whole: smbfs and a bare fuse get one lane, although they resemble
// names that get three.
TEST(Destinations, NetworkSharesCopyThreeAtATime) {
  for (const char* t : {"cifs", "smb3", "nfs", "nfs4", "fuse.sshfs", "fuse.gvfsd-fuse"})
    EXPECT_EQ(lanesForFileSystem(t), 3) << t;
  for (const char* t : {"ext4", "exfat", "vfat", "btrfs", "", "smbfs", "fuse"}) EXPECT_EQ(lanesForFileSystem(t), 1) << t;
}

}  // namespace
