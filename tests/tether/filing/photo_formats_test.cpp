#include "tether/core/photo_formats.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "filing_test_util.h"

using namespace orvanta::tether;
using filing_test::writeFile;

TEST(PhotoFormats, ExtensionSetsInOrder) {
  EXPECT_EQ(orvanta_raw_exts().size(), 13u);
  EXPECT_EQ(orvanta_image_exts().size(), 20u);
  EXPECT_EQ(orvanta_image_exts().front(), "jpg");
  EXPECT_EQ(orvanta_image_exts()[7], "cr2");
  EXPECT_EQ(orvanta_raw_exts().back(), "pef");
}

TEST(PhotoFormats, ClassifiesByLowerCasedExtension) {
  struct Case {
    const char* path;
    bool raw, image, previewable;
    const char* format;
  } cases[] = {
      {"IMG_1.CR3", true, true, true, "RAW"},   {"img_1.cr3", true, true, true, "RAW"},
      {"IMG_1.Cr3", true, true, true, "RAW"},   {"IMG_1.RAW", true, true, false, "RAW"},
      {"a.Jpeg", false, true, true, "JPEG"},    {"a.png", false, true, true, "PNG"},
      {"a.tiff", false, true, true, "TIFF"},    {"a.heic", false, true, true, "HEIC"},
      {"/x/y/a.HEIF", false, true, true, "HEIF"}, {"notes.txt", false, false, false, "TXT"},
      {"noext", false, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(isRawPath(c.path), c.raw);
    EXPECT_EQ(isImageFileName(c.path), c.image);
    EXPECT_EQ(isPreviewableImagePath(c.path), c.previewable);
    EXPECT_EQ(formatNameForPath(c.path), c.format);
  }
}

TEST(PhotoFormats, FormatFilters) {
  EXPECT_TRUE(pathMatchesFormat("a.cr3", std::nullopt));
  EXPECT_TRUE(pathMatchesFormat("a.cr3", std::string()));
  EXPECT_TRUE(pathMatchesFormat("a.jpg", std::string("both")));
  EXPECT_TRUE(pathMatchesFormat("a.cr3", std::string("raw")));
  EXPECT_FALSE(pathMatchesFormat("a.jpg", std::string("raw")));
  EXPECT_TRUE(pathMatchesFormat("a.png", std::string("jpeg")));
  EXPECT_TRUE(pathMatchesFormat("a.heic", std::string("jpeg")));
  EXPECT_FALSE(pathMatchesFormat("a.cr3", std::string("jpeg")));
  // Any other word filters like "jpeg".
  EXPECT_FALSE(pathMatchesFormat("a.nef", std::string("tiff")));
  EXPECT_TRUE(pathMatchesFormat("a.jpg", std::string("tiff")));
}

TEST(PhotoFormats, SiblingsNeverThePathItself) {
  std::string dir = orvanta::test::makeTempDir();
  writeFile(dir + "/IMG_1.JPG");
  EXPECT_EQ(jpegSiblingForPath(dir + "/IMG_1.JPG"), std::nullopt);
  writeFile(dir + "/IMG_1.jpg");
  EXPECT_EQ(jpegSiblingForPath(dir + "/IMG_1.JPG"), dir + "/IMG_1.jpg");
  EXPECT_EQ(rawSiblingForPath(dir + "/IMG_1.JPG"), std::nullopt);
  writeFile(dir + "/IMG_1.RAW");
  EXPECT_EQ(rawSiblingForPath(dir + "/IMG_1.JPG"), std::nullopt) << "RAW is never offered as a sibling";
  writeFile(dir + "/IMG_1.cr3");
  EXPECT_EQ(rawSiblingForPath(dir + "/IMG_1.JPG"), dir + "/IMG_1.cr3");
  EXPECT_EQ(jpegSiblingForPath(dir + "/IMG_1.cr3"), dir + "/IMG_1.JPG");
}

TEST(PhotoFormats, ImageCountCountsRawAndJpegSeparately) {
  std::string dir = orvanta::test::makeTempDir();
  for (const char* n : {"Anna_0001.CR3", "Anna_0001.JPG", "Anna_0002.png", "notes.txt", ".DS_Store", "noext"})
    writeFile(dir + "/" + n);
  EXPECT_EQ(imageCountInFolder(dir), 3);
  EXPECT_EQ(imageCountInFolder(dir + "/missing"), 0);
  // As the operator counts photos: the pair is one frame.
  EXPECT_EQ(frameCountInFolder(dir), 2);
  EXPECT_EQ(frameCountInFolder(dir + "/missing"), 0);
}

// A folder big enough to be followed keeps its frame count between changes;
// every change to its photos must still show in the next count.
TEST(PhotoFormats, AFollowedFoldersFrameCountFollowsEachChange) {
  std::string dir = orvanta::test::makeTempDir();
  for (int i = 0; i < 300; ++i) writeFile(dir + "/Anna_" + std::to_string(1000 + i) + ".JPG");
  EXPECT_EQ(frameCountInFolder(dir), 300);
  EXPECT_EQ(frameCountInFolder(dir), 300) << "asked again, unchanged";
  struct Step {
    const char* what;
    std::function<void()> change;
    long frames;
  };
  const std::vector<Step> steps{
      {"a RAW beside its JPEG", [&] { writeFile(dir + "/Anna_1000.CR3"); }, 300},
      {"a RAW alone", [&] { writeFile(dir + "/Anna_2000.CR3"); }, 301},
      {"the JPEG of a pair removed", [&] { std::remove((dir + "/Anna_1000.JPG").c_str()); }, 301},
      {"the lone RAW removed", [&] { std::remove((dir + "/Anna_2000.CR3").c_str()); }, 300},
      {"a JPEG renamed into a pair", [&] { std::rename((dir + "/Anna_1001.JPG").c_str(), (dir + "/Anna_1000.JPG").c_str()); }, 299},
      {"a file that is no photo", [&] { writeFile(dir + "/notes.txt"); }, 299},
  };
  for (const auto& step : steps) {
    step.change();
    EXPECT_EQ(frameCountInFolder(dir), step.frames) << step.what;
  }
}

TEST(PhotoFormats, FramesCountARawWithItsJpegOrHeicOnce) {
  struct Case {
    const char* what;
    std::unordered_set<std::string> names;
    long frames;
  } cases[] = {
      {"a pair", {"A_1.CR3", "A_1.JPG"}, 1},
      {"RAW and HEIC", {"A_1.CR3", "A_1.heic"}, 1},
      {"a RAW alone", {"A_1.CR3"}, 1},
      {"numbers apart", {"A_1.CR3", "A_2.JPG"}, 2},
      {"a pair and a PNG", {"A_1.NEF", "A_1.JPG", "A_1.png"}, 2},
      {"two that are not RAW", {"A_1.jpg", "A_1.png"}, 2},
      {"none", {}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(frameCountOfImageNames(c.names), c.frames) << c.what;
}
