/*
 * Checks how photos are found before an import, using small folder trees built for each test. One
 * function lists the photos directly inside a folder. The other walks a root and returns the
 * folders that hold such photos, sorted by their own name rather than by path. The walk follows
 * links, so it depends on a limit on folder visits to end and on a path check to stay out of the
 * import's target.
 */
#include "photoops/core/import_scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tree.h"

namespace orvanta::photoops {
namespace {

using orvanta::test::lastComponents;
using orvanta::test::makeTempDir;
using orvanta::test::writeFile;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Numbers inside names compare by value: 2 comes before 10, where a plain string comparison would
// put IMG_10 first.
TEST(ImportScan, FolderPhotosInNameOrderWithSkippedFilesCounted) {
  const std::string d = makeTempDir("photos");
  for (const char* f : {"IMG_10.JPG", "IMG_2.JPG", "IMG_1.cr3", "clip.MOV", "IMG_2.xmp", "._IMG_0001.JPG", ".DS_Store"})
    writeFile(d + "/" + f);
  std::filesystem::create_directories(d + "/sub.jpg");  // a folder is neither
  // Starting at 5 shows that the function adds to the counter instead of resetting it, so a caller
  // can sum over several folders: 5 + 2 = 7.
  long skipped = 5;
  EXPECT_THAT(lastComponents(photoFilesInFolder(d, &skipped)), ElementsAre("IMG_1.cr3", "IMG_2.JPG", "IMG_10.JPG"));
  EXPECT_EQ(skipped, 7);  // clip.MOV and the sidecar; hidden files count nowhere
  EXPECT_THAT(photoFilesInFolder(d + "/gone", nullptr), IsEmpty());
}

// DCIM is not listed because its photos lie only in subfolders. EMPTY holds just a video and MISC
// just a hidden file, so neither of them counts as a photo folder.
TEST(ImportScan, RootAndPhotoFoldersInNameOrderHiddenOnesNeverEntered) {
  const std::string root = makeTempDir("card") + "/CARD";
  writeFile(root + "/IMG_0001.JPG");
  writeFile(root + "/DCIM/101CANON/IMG_0100.JPG");
  writeFile(root + "/DCIM/100CANON/IMG_0001.CR3");
  writeFile(root + "/DCIM/99FOLDER/a.jpg");
  writeFile(root + "/DCIM/EMPTY/clip.mov");
  writeFile(root + "/.Trashes/501/IMG_0009.JPG");
  writeFile(root + "/DCIM/.thumbs/t.jpg");
  writeFile(root + "/MISC/._IMG_0002.JPG");
  const auto found = scanImportRoot(root, "");
  EXPECT_THAT(lastComponents(found), ElementsAre("99FOLDER", "100CANON", "101CANON", "CARD"));
  EXPECT_EQ(found.back(), root);
  EXPECT_EQ(found.front(), root + "/DCIM/99FOLDER");
}

TEST(ImportScan, TheTargetFolderAndLinksIntoItAreLeftOut) {
  const std::string root = makeTempDir("home");
  writeFile(root + "/Card/IMG_0001.JPG");
  writeFile(root + "/Pictures/Gala/Ada/Ada_0001.jpg");
  writeFile(root + "/Pictures/Gala/IMG_5.JPG");
  std::filesystem::create_directory_symlink(root + "/Pictures/Gala/Ada", root + "/Card/shortcut");
  EXPECT_THAT(lastComponents(scanImportRoot(root, root + "/Pictures/Gala")), ElementsAre("Card"));
  // An empty target excludes nothing. Ada then appears twice, by its own path and through the
  // link, as links are not merged with the folder they point to.
  EXPECT_THAT(lastComponents(scanImportRoot(root, "")), ElementsAre("Ada", "Card", "Gala", "shortcut"));
  // Links are resolved before comparing. A tree contains itself but not its parent, and an empty
  // tree contains nothing.
  EXPECT_TRUE(pathWithinTree(root + "/Card/shortcut", root + "/Pictures/Gala"));
  EXPECT_TRUE(pathWithinTree(root + "/Pictures/Gala", root + "/Pictures/Gala"));
  EXPECT_FALSE(pathWithinTree(root + "/Pictures", root + "/Pictures/Gala"));
  EXPECT_FALSE(pathWithinTree(root + "/Card", ""));
}

// A/back leads to the root again, so A can be reached by ever longer paths. Each visit adds at
// most one folder, which bounds the result by the limit of 50.
TEST(ImportScan, ALinkLoopOnlySpendsTheVisits) {
  const std::string root = makeTempDir("loop");
  writeFile(root + "/A/IMG_1.JPG");
  std::filesystem::create_directory_symlink(root, root + "/A/back");
  const auto found = scanImportRoot(root, "", 50);
  EXPECT_FALSE(found.empty());
  EXPECT_LE(found.size(), 50u);
}

TEST(ImportScan, OnlyTheFirstFolderVisitsAreLookedAt) {
  const std::string root = makeTempDir("wide");
  char name[16];
  for (int i = 0; i < 45; ++i) {
    // Zero padding keeps the names the same under plain and numeric ordering, so the visit order
    // is certain.
    std::snprintf(name, sizeof name, "/d%02d", i);
    std::filesystem::create_directory(root + name);
  }
  // The root is visit 1, d00 visit 2: d38 is the 40th, d39 is never looked at.
  writeFile(root + "/d38/IMG_1.JPG");
  writeFile(root + "/d39/IMG_1.JPG");
  EXPECT_THAT(lastComponents(scanImportRoot(root, "", 40)), ElementsAre("d38"));
  EXPECT_THAT(lastComponents(scanImportRoot(root, "", 41)), ElementsAre("d38", "d39"));
}

TEST(ImportScan, AnUnreadableFolderContributesNothing) {
  // Permission bits do not stop root, so the locked folder would be read and the expectation would
  // not hold.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  const std::string root = makeTempDir("locked");
  writeFile(root + "/Locked/IMG_1.JPG");
  writeFile(root + "/Open/IMG_1.JPG");
  std::filesystem::permissions(root + "/Locked", std::filesystem::perms::none);
  EXPECT_THAT(lastComponents(scanImportRoot(root, "")), ElementsAre("Open"));
  // The owner's rights come back so that the tree can be entered and removed later.
  std::filesystem::permissions(root + "/Locked", std::filesystem::perms::owner_all);
  EXPECT_THAT(scanImportRoot(root + "/missing", ""), IsEmpty());
}

}  // namespace
}  // namespace orvanta::photoops
