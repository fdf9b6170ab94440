/*
 * Moves and copies real files in temporary folders and checks that a name already in use is never
 * replaced. The calls go through FileOps, so a test can make one operation fail or slip a file in
 * just before it runs. This leads through the ways of placing a file: a rename that refuses an
 * existing name, a hard link where that is not supported, and exclusive creation where neither
 * works. Copies are also checked for leftovers.
 */
#include "tether/core/file_moves.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "filing_test_util.h"
#include "tether/core/photo_formats.h"

using namespace orvanta::tether;
using filing_test::exists;
using filing_test::readFile;
using filing_test::writeFile;

namespace {

// Fails like a system call, with -1 and errno set, while the other operations stay real and can
// serve as fallback.
FileOps failingRename(int err) {
  FileOps ops = systemFileOps();
  ops.renameNoReplace = [err](const std::string&, const std::string&) {
    errno = err;
    return -1;
  };
  return ops;
}

std::vector<std::string> entries(const std::string& dir) { return listFolder(dir).value_or(std::vector<std::string>{}); }

}  // namespace

TEST(FileMoves, RenameNeverReplaces) {
  std::string dir = orvanta::test::makeTempDir();
  writeFile(dir + "/a", "new");
  writeFile(dir + "/b", "old");
  MoveResult r = renameNoReplace(dir + "/a", dir + "/b");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, EEXIST);
  EXPECT_EQ(r.error, "File exists");
  EXPECT_EQ(readFile(dir + "/b"), "old");
  EXPECT_EQ(readFile(dir + "/a"), "new");
  EXPECT_TRUE(renameNoReplace(dir + "/a", dir + "/c").ok);
  EXPECT_EQ(readFile(dir + "/c"), "new");
  EXPECT_FALSE(exists(dir + "/a"));
}

TEST(FileMoves, LinkFallbackWhereRenameat2IsMissing) {
  std::string dir = orvanta::test::makeTempDir();
  writeFile(dir + "/a", "new");
  writeFile(dir + "/b", "old");
  // EINVAL is what the kernel gives when a file system does not support renaming without
  // replacing.
  FileOps ops = failingRename(EINVAL);
  EXPECT_EQ(renameNoReplace(dir + "/a", dir + "/b", ops).err, EEXIST);
  EXPECT_EQ(readFile(dir + "/b"), "old");
  // A link leaves the file under both names, so the old one must be removed for this to count as a
  // move.
  EXPECT_TRUE(renameNoReplace(dir + "/a", dir + "/c", ops).ok);
  EXPECT_EQ(readFile(dir + "/c"), "new");
  EXPECT_FALSE(exists(dir + "/a"));
}

TEST(FileMoves, CrossDeviceRenameIsReported) {
  std::string dir = orvanta::test::makeTempDir();
  writeFile(dir + "/a");
  // A hard link cannot cross devices either, so this error is passed on and the source stays in
  // place for a copy.
  MoveResult r = renameNoReplace(dir + "/a", dir + "/b", failingRename(EXDEV));
  EXPECT_EQ(r.err, EXDEV);
  EXPECT_EQ(r.error, "Invalid cross-device link");
  EXPECT_TRUE(exists(dir + "/a"));
}

TEST(FileMoves, CopyGoesThroughAHiddenTemporaryAndKeepsTheSource) {
  std::string from = orvanta::test::makeTempDir(), to = orvanta::test::makeTempDir();
  // This is 3 MiB, and comparing all of it below would show a copy that was cut short.
  std::string bytes(3 << 20, 'x');
  writeFile(from + "/IMG_1.JPG", bytes);
  std::vector<std::string> seenTemp;
  FileOps ops = systemFileOps();
  ops.renameNoReplace = [&](const std::string& a, const std::string& b) {
    seenTemp.push_back(a);
    return systemFileOps().renameNoReplace(a, b);
  };
  MoveResult r = copyFileNoReplace(from + "/IMG_1.JPG", to + "/Anna_0001.JPG", ops);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(readFile(to + "/Anna_0001.JPG"), bytes);
  EXPECT_TRUE(exists(from + "/IMG_1.JPG"));
  ASSERT_EQ(seenTemp.size(), 1u);
  // The two extra characters are the slash and the dot. A temporary in the target's own folder
  // keeps the last rename within one file system.
  EXPECT_EQ(seenTemp[0].substr(0, to.size() + 2), to + "/.");
  EXPECT_EQ(entries(to), std::vector<std::string>{"Anna_0001.JPG"});
}

TEST(FileMoves, CopyRefusesAnExistingTargetAndLeavesNoTemporary) {
  std::string dir = orvanta::test::makeTempDir();
  writeFile(dir + "/src", "new");
  writeFile(dir + "/dst", "old");
  MoveResult r = copyFileNoReplace(dir + "/src", dir + "/dst");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, EEXIST);
  EXPECT_NE(r.error.find("File exists"), std::string::npos);
  EXPECT_EQ(readFile(dir + "/dst"), "old");
  // A file appearing while the copy runs still wins.
  FileOps ops = systemFileOps();
  // The name is free when the copy starts and taken just before the last rename, so a check at the
  // start alone would not protect the late file.
  ops.renameNoReplace = [&](const std::string& a, const std::string& b) {
    writeFile(dir + "/late", "late");
    return systemFileOps().renameNoReplace(a, b);
  };
  r = copyFileNoReplace(dir + "/src", dir + "/late", ops);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(readFile(dir + "/late"), "late");
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"dst", "late", "src"}));
}

TEST(FileMoves, CopyWithoutAnyNoReplaceRenameCreatesExclusively) {
  std::string dir = orvanta::test::makeTempDir();
  writeFile(dir + "/src", "bytes");
  // Both ways of placing a finished temporary are now closed: the rename is unsupported and the
  // link is refused with EPERM, as on file systems without hard links.
  FileOps ops = failingRename(EINVAL);
  ops.link = [](const std::string&, const std::string&) {
    errno = EPERM;
    return -1;
  };
  MoveResult r = copyFileNoReplace(dir + "/src", dir + "/dst", ops);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(readFile(dir + "/dst"), "bytes");
  // The listing shows that this path leaves no temporary behind either.
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"dst", "src"}));
}
