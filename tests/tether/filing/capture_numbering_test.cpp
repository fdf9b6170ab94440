/*
 * Exercises how numbers are read back from names such as Anna_0007.JPG in a folder, how typed
 * texts become numbers, and how names are built and split. The first tests look into a folder that
 * is filled beforehand. The later ones change it between lookups, so the answers depend on state
 * kept from call to call, and a lookup before a change is what gives that state a chance to go
 * stale. The kept answers are compared with a fresh scan, a fresh count and a counter of listings
 * made.
 */
#include "tether/core/capture_numbering.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "filing_test_util.h"
#include "tether/core/photo_formats.h"

using namespace orvanta::tether;
using filing_test::writeFile;

TEST(CaptureNumbering, HighestNumberOnDisk) {
  std::string dir = orvanta::test::makeTempDir();
  for (const char* n : {"Anna_0007.JPG", "Anna_0012.CR3", "Anna_0012.JPG"}) writeFile(dir + "/" + n);
  EXPECT_EQ(maxNumberedIndexInFolder(dir, std::string("Anna")), 12);
  // With no prefix there is nothing to match, and a missing folder is treated like an empty one:
  // both give 0 rather than a failure.
  EXPECT_EQ(maxNumberedIndexInFolder(dir, std::nullopt), 0);
  EXPECT_EQ(maxNumberedIndexInFolder(dir + "/none", std::string("Anna")), 0);
}

TEST(CaptureNumbering, OnlyExactlyNumberedNamesCount) {
  std::string dir = orvanta::test::makeTempDir();
  // Each name fails in its own way: text after the digits, a letter straight after them, no
  // digits, a longer prefix, and a prefix in another case.
  for (const char* n : {"Anna_0003 (2).JPG", "Anna_12a.JPG", "Anna_.JPG", "Annabel_0099.JPG", "anna_0050.JPG"})
    writeFile(dir + "/" + n);
  EXPECT_EQ(maxNumberedIndexInFolder(dir, std::string("Anna")), 0);
  // The digits are read as a number, so extra leading zeros do not matter and 00100 is 100.
  writeFile(dir + "/Anna_00100.JPG");
  EXPECT_EQ(maxNumberedIndexInFolder(dir, std::string("Anna")), 100);
}

TEST(CaptureNumbering, ComposedAndDecomposedNamesMatch) {
  std::string dir = orvanta::test::makeTempDir();
  writeFile(dir + "/Rene\xCC\x81_0004.JPG");  // e + combining acute on disk
  // The prefix uses the single composed character, so the two spellings match only if they are
  // brought to one form before comparing.
  EXPECT_EQ(maxNumberedIndexInFolder(dir, std::string("Ren\xC3\xA9")), 4);
}

TEST(CaptureNumbering, CounterAndStartNumberTexts) {
  EXPECT_EQ(counterNumberFromText("7"), 7);
  EXPECT_EQ(counterNumberFromText("0"), 1);
  EXPECT_EQ(counterNumberFromText("-3"), 1);
  EXPECT_EQ(counterNumberFromText("abc"), 1);
  // Leading space is skipped and reading stops at the first character that is no digit, which
  // leaves 12.
  EXPECT_EQ(counterNumberFromText(" 12x"), 12);
  // Here other characters are dropped instead of ending the number, so the comma does no harm and
  // -7 gives 7, where the counter text -3 gave 1.
  EXPECT_EQ(startNumberFromText("1,250"), 1250);
  EXPECT_EQ(startNumberFromText("-7"), 7);
  EXPECT_EQ(startNumberFromText("0"), 1);
  EXPECT_EQ(startNumberFromText(""), 1);
  EXPECT_EQ(startNumberFromText("abc"), 1);
}

TEST(CaptureNumbering, NamesStemsAndExtensions) {
  // Four digits are a minimum width, not a limit: 7 is padded to 0007 while 12345 is written in
  // full.
  EXPECT_EQ(numberedBase("Anna", 7), "Anna_0007");
  EXPECT_EQ(numberedBase("Anna", 12345), "Anna_12345");
  EXPECT_EQ(captureStem("/d/.IMG_1234.JPG"), "IMG_1234");
  EXPECT_EQ(captureExtension("/d/.IMG_1234.JPG"), "JPG");
  EXPECT_EQ(captureExtension("/d/IMG_1234"), "JPG");
  EXPECT_EQ(captureExtension("/d/IMG_1234.cr3"), "cr3");
  EXPECT_EQ(captureStem("/d/IMG_1234"), "IMG_1234");
  EXPECT_EQ(nextImageNumber(7), 8);
  // Numbers end at 99999 and go back to 1, not 0.
  EXPECT_EQ(nextImageNumber(99999), 1);
}

namespace {

// The folder is made one level below the temporary one, so steps can remove, replace or rename it
// and put things beside it.
std::string numberingDir() {
  std::string dir = orvanta::test::makeTempDir() + "/Anna";
  filing_test::makeDir(dir);
  return dir;
}

// A failed assertion here leaves only this helper, not the calling test, and it needs a function
// that returns void.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// The reference for the kept count. A folder that cannot be listed counts as 0, which the step
// with the folder gone relies on.
long freshImageCount(const std::string& dir) {
  long n = 0;
  for (const auto& name : listFolder(dir).value_or(std::vector<std::string>{})) n += isImageFileName(name) ? 1 : 0;
  return n;
}

}  // namespace

// The highest number and the image count kept between photos must be what a
// fresh listing gives after any change made by hand.
TEST(CaptureNumbering, KeptHighestNumberAndCountFollowEveryChangeByHand) {
  const std::string dir = numberingDir();
  const std::string q = "'" + dir + "'";
  const std::string away = dir + "-away", elsewhere = dir + "-elsewhere.JPG";
  struct Step {
    const char* what;
    std::function<void()> change;
    long highest;
  };
  // Each step starts from what the earlier ones left, so the order is part of the test. Removing
  // Anna_0012.JPG leaves 12, because the CR3 still holds that number; removing the CR3 as well
  // drops the highest back to 7.
  const std::vector<Step> steps = {
      {"empty folder", [] {}, 0},
      {"a photo added", [&] { writeFile(dir + "/Anna_0007.JPG"); }, 7},
      {"a RAW and JPEG pair", [&] { writeFile(dir + "/Anna_0012.CR3"), writeFile(dir + "/Anna_0012.JPG"); }, 12},
      {"one of the pair removed", [&] { run("rm " + q + "/Anna_0012.JPG"); }, 12},
      {"the other removed", [&] { run("rm " + q + "/Anna_0012.CR3"); }, 7},
      {"renamed in place", [&] { run("mv " + q + "/Anna_0007.JPG " + q + "/Anna_0500.JPG"); }, 500},
      {"names that do not count",
       [&] {
         // Every number here is above 500, so a single name wrongly counted would show.
         for (const char* n : {".Anna_0900.JPG", "Anna_0901 (2).JPG", "anna_0902.JPG", "Annabel_0903.JPG", "Anna_.JPG"})
           writeFile(dir + "/" + n);
       },
       500},
      {"a name ending in a dot", [&] { writeFile(dir + "/Anna_0999."); }, 999},
      {"a folder named like a photo", [&] { run("mkdir " + q + "/Anna_1000"); }, 1000},
      {"that folder removed", [&] { run("rmdir " + q + "/Anna_1000"); }, 999},
      {"moved in from elsewhere",
       [&] { writeFile(elsewhere), run("mv '" + elsewhere + "' " + q + "/Anna_2000.JPG"); }, 2000},
      {"moved out again", [&] { run("mv " + q + "/Anna_2000.JPG '" + elsewhere + "'"); }, 999},
      {"a photo moved over another", [&] { writeFile(dir + "/x.jpg"), run("mv " + q + "/x.jpg " + q + "/Anna_0500.JPG"); },
       999},
      {"an image not numbered", [&] { writeFile(dir + "/IMG_0001.CR3"); }, 999},
      {"the folder replaced", [&] { run("rm -r " + q + " && mkdir " + q + " && touch " + q + "/Anna_0003.JPG"); }, 3},
      {"the folder moved away and another put in its place",
       [&] { run("mv " + q + " '" + away + "' && mkdir " + q + " && touch " + q + "/Anna_0042.JPG"); }, 42},
      {"the folder gone", [&] { run("rm -r " + q); }, 0},
      {"the folder back", [&] { run("mkdir " + q + " && touch " + q + "/Anna_0005.JPG"); }, 5},
  };
  for (const auto& s : steps) {
    // Checking after each step keeps a later change from hiding an earlier one that was missed.
    SCOPED_TRACE(s.what);
    s.change();
    EXPECT_EQ(maxNumberedIndexInFolder(dir, std::string("Anna")), s.highest);
    EXPECT_EQ(scanMaxNumberedIndexInFolder(dir, std::string("Anna")), s.highest);
    EXPECT_EQ(imageCountInFolder(dir), freshImageCount(dir));
  }
  // The folder moved away holds Anna_0003.JPG. An answer of 5 would mean that the state of the
  // folder now at the old path was mixed up with it.
  EXPECT_EQ(maxNumberedIndexInFolder(away, std::string("Anna")), 3);
  EXPECT_EQ(imageCountInFolder(away), 1);
}

TEST(CaptureNumbering, KeptHighestNumberComposesNamesAndPrefixes) {
  const std::string dir = numberingDir();
  const std::string composed = "Ren\xC3\xA9", decomposed = "Rene\xCC\x81";
  // This lookup comes before any file exists, so the later ones must take in names that arrive
  // afterwards.
  EXPECT_EQ(maxNumberedIndexInFolder(dir, composed), 0);
  writeFile(dir + "/" + decomposed + "_0004.JPG");
  EXPECT_EQ(maxNumberedIndexInFolder(dir, composed), 4);
  EXPECT_EQ(maxNumberedIndexInFolder(dir, decomposed), 4);
  writeFile(dir + "/" + composed + "_0009.JPG");
  EXPECT_EQ(maxNumberedIndexInFolder(dir, decomposed), 9);
  EXPECT_EQ(maxNumberedIndexInFolder(dir, std::string("Anna")), 0);  // each prefix its own
  writeFile(dir + "/Anna_0002.JPG");
  EXPECT_EQ(maxNumberedIndexInFolder(dir, std::string("Anna")), 2);
  EXPECT_EQ(maxNumberedIndexInFolder(dir, composed), 9);
}

// A folder whose changes are followed is listed once, not once per lookup; a
// flood of changes beyond what the kernel keeps sends it back to a listing.
TEST(CaptureNumbering, AFollowedFolderIsListedOnceAndAgainAfterLostNotices) {
  const std::string dir = numberingDir();
  if (!followedFolderChangesAreSeen(dir)) GTEST_SKIP() << "the test folder's file system is listed every time";
  writeFile(dir + "/Anna_0001.JPG");
  EXPECT_EQ(maxNumberedIndexInFolder(dir, std::string("Anna")), 1);
  EXPECT_EQ(imageCountInFolder(dir), 1);
  // Read after the first lookups, so the listing they needed is already included.
  const long scans = followedFolderListings();
  // These 39 photos and 78 lookups must not add one listing.
  for (int i = 2; i <= 40; ++i) {
    writeFile(dir + "/" + numberedBase("Anna", i) + ".JPG");
    EXPECT_EQ(maxNumberedIndexInFolder(dir, std::string("Anna")), i);
    EXPECT_EQ(imageCountInFolder(dir), i);
  }
  EXPECT_EQ(followedFolderListings(), scans);

  long queued = 16384;
  if (std::FILE* f = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
    if (std::fscanf(f, "%ld", &queued) != 1) queued = 16384;
    std::fclose(f);
  }
  if (queued > 100000) GTEST_SKIP() << "the kernel keeps too many notices to flood";
  const std::string a = dir + "/x", b = dir + "/y";
  writeFile(a);
  // Each pass makes two renames, so four notices. With a limit of 16384 that is 8193 passes and
  // 32772 notices, about twice what the queue holds.
  for (long i = 0; i <= queued / 2; ++i) {  // two notices each
    ASSERT_EQ(std::rename(a.c_str(), b.c_str()), 0);
    ASSERT_EQ(std::rename(b.c_str(), a.c_str()), 0);
  }
  writeFile(dir + "/Anna_0077.JPG");
  EXPECT_EQ(maxNumberedIndexInFolder(dir, std::string("Anna")), 77);
  // The 40 numbered photos and Anna_0077.JPG make 41; x is no image and is not counted.
  EXPECT_EQ(imageCountInFolder(dir), 41);
  EXPECT_GT(followedFolderListings(), scans);
}
