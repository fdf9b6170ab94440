/*
 * Checks how a file name's extension decides whether it is RAW, an image, previewable or let
 * through by a format filter, how a photo's JPEG or RAW sibling is found, and how a folder's
 * images and frames are counted. The counts rest on that classification, so a fault there can show
 * up in them too. The two longest tests hold counts kept step by step against a recount from the
 * names, one with real files in temporary folders and one in memory.
 */
#include "tether/core/photo_formats.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdint>
#include <functional>
#include <unordered_set>
#include <utility>
#include <string>
#include <vector>

#include "filing_test_util.h"
#include "tether/core/capture_numbering.h"

using namespace orvanta::tether;
using filing_test::writeFile;

// Order is pinned as well as size: 20 image extensions less the 13 RAW ones leaves 7, the index at
// which cr2 must stand.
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
    // The expected name is RAW for a RAW extension and otherwise the extension in capitals, even
    // for a file that is no image; without an extension it is empty.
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
  // Here jpeg means whatever is not RAW, so PNG and HEIC pass and CR3 does not.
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
  // The search skips the path it was given but accepts a name that differs in case alone, which
  // needs a file system that keeps the two files apart.
  EXPECT_EQ(jpegSiblingForPath(dir + "/IMG_1.JPG"), dir + "/IMG_1.jpg");
  EXPECT_EQ(rawSiblingForPath(dir + "/IMG_1.JPG"), std::nullopt);
  writeFile(dir + "/IMG_1.RAW");
  EXPECT_EQ(rawSiblingForPath(dir + "/IMG_1.JPG"), std::nullopt) << "RAW is never offered as a sibling";
  writeFile(dir + "/IMG_1.cr3");
  EXPECT_EQ(rawSiblingForPath(dir + "/IMG_1.JPG"), dir + "/IMG_1.cr3");
  // Both .JPG and .jpg exist by now, and the capital form wins.
  EXPECT_EQ(jpegSiblingForPath(dir + "/IMG_1.cr3"), dir + "/IMG_1.JPG");
}

TEST(PhotoFormats, ImageCountCountsRawAndJpegSeparately) {
  std::string dir = orvanta::test::makeTempDir();
  for (const char* n : {"Anna_0001.CR3", "Anna_0001.JPG", "Anna_0002.png", "notes.txt", ".DS_Store", "noext"})
    writeFile(dir + "/" + n);
  // CR3, JPG and PNG make three images; the other three names have no image extension. As frames,
  // Anna_0001 counts once and Anna_0002 once.
  EXPECT_EQ(imageCountInFolder(dir), 3);
  EXPECT_EQ(imageCountInFolder(dir + "/missing"), 0);
  // As the operator counts photos: the pair is one frame.
  EXPECT_EQ(frameCountInFolder(dir), 2);
  EXPECT_EQ(frameCountInFolder(dir + "/missing"), 0);
}

namespace {
// The folder's counts as a fresh listing gives them: its image files and frames.
std::pair<long, long> freshCounts(const std::string& dir) {
  std::unordered_set<std::string> images;
  // A folder that cannot be listed counts as empty, giving zero for both.
  for (const std::string& n : listFolder(dir).value_or(std::vector<std::string>{}))
    if (isImageFileName(n)) images.insert(n);
  return {static_cast<long>(images.size()), frameCountOfImageNames(images)};
}
}  // namespace

// A folder big enough to be followed keeps its counts through every change to
// its photos, by filing or by hand, and is not listed again for them.
TEST(PhotoFormats, AFollowedFoldersCountsFollowEachChange) {
  const std::string dir = orvanta::test::makeTempDir();
  const std::string away = orvanta::test::makeTempDir();
  for (int i = 0; i < 300; ++i) writeFile(dir + "/Anna_" + std::to_string(1000 + i) + ".JPG");
  auto at = [&](const char* name) { return dir + "/" + name; };
  auto move = [](const std::string& from, const std::string& to) { ASSERT_EQ(std::rename(from.c_str(), to.c_str()), 0); };
  ASSERT_EQ(frameCountInFolder(dir), 300);
  ASSERT_EQ(imageCountInFolder(dir), 300);
  // Read after the first counts, because those may have to list the folder; from here on the
  // number must stand still.
  const long listings = followedFolderListings();
  struct Change {
    const char* what;
    std::function<void()> make;
  };
  // The steps run in order and build on one another's files, so moving or dropping one changes
  // what later ones test. From 300 images and 300 frames, the first four give 304 images but 303
  // frames, as Anna_2002.JPG joins the CR3 written just before it.
  const std::vector<Change> changes{
      {"a JPEG", [&] { writeFile(at("Anna_2000.JPG")); }},
      {"a RAW", [&] { writeFile(at("Anna_2001.CR3")); }},
      {"a RAW, then its JPEG: the RAW first", [&] { writeFile(at("Anna_2002.CR3")); }},
      {"a RAW, then its JPEG: the JPEG", [&] { writeFile(at("Anna_2002.JPG")); }},
      {"a JPEG, then its RAW: the JPEG first", [&] { writeFile(at("Anna_2003.JPG")); }},
      {"a JPEG, then its RAW: the RAW", [&] { writeFile(at("Anna_2003.CR3")); }},
      {"a RAW beside a JPEG there before", [&] { writeFile(at("Anna_1005.cr3")); }},
      {"a RAW with its HEIC", [&] { writeFile(at("Anna_2004.heic")), writeFile(at("Anna_2004.NEF")); }},
      {"a second JPEG of a pair", [&] { writeFile(at("Anna_2002.jpg")); }},
      {"one of two JPEGs of a pair removed", [&] { std::remove(at("Anna_2002.JPG").c_str()); }},
      {"the other JPEG of the pair removed", [&] { std::remove(at("Anna_2002.jpg").c_str()); }},
      {"the RAW of a pair removed", [&] { std::remove(at("Anna_2003.CR3").c_str()); }},
      {"a JPEG moved over another", [&] { move(at("Anna_1001.JPG"), at("Anna_1000.JPG")); }},
      {"a lone RAW moved over the RAW of a pair", [&] { move(at("Anna_2001.CR3"), at("Anna_1005.cr3")); }},
      {"a JPEG moved in over one", [&] { writeFile(away + "/x.JPG"), move(away + "/x.JPG", at("Anna_1002.JPG")); }},
      {"a JPEG moved in", [&] { writeFile(away + "/y.JPG"), move(away + "/y.JPG", at("Anna_3000.JPG")); }},
      {"a JPEG moved out", [&] { move(at("Anna_1003.JPG"), away + "/Anna_1003.JPG"); }},
      {"a JPEG renamed to its RAW's partner", [&] { move(at("Anna_1004.JPG"), at("Anna_2002.JPG")); }},
      {"a file that is no photo", [&] { writeFile(at("notes.txt")); }},
  };
  for (const auto& c : changes) {
    c.make();
    // This lists the folder directly on every pass, so the final check also needs such listings to
    // stay out of the followedFolderListings number.
    const auto [images, frames] = freshCounts(dir);
    EXPECT_EQ(imageCountInFolder(dir), images) << c.what;
    EXPECT_EQ(frameCountInFolder(dir), frames) << c.what;
  }
  EXPECT_EQ(followedFolderListings(), listings) << "the followed folder was listed again";
}

// The kept frame count against a count over the names held, after every add
// and removal of names of every kind a folder may hold, odd ones included.
TEST(PhotoFormats, KeptFramesAgreeWithACountOverTheNames) {
  // Bases that differ in case alone, or have doubled or trailing dots, test where the stem is cut:
  // A_1. with CR3 gives A_1..CR3.
  const std::vector<std::string> bases{"A_1", "A_2", "a_1", "A_1.", "A..1", "x"};
  const std::vector<std::string> exts{"CR3", "cr3", "Cr3", "NEF", "RAW", "JPG",  "jpg", "JPEG",
                                      "jpeg", "Jpg", "HEIC", "heic", "png", "tif", "txt", ""};
  std::vector<std::string> names;
  for (const auto& b : bases)
    for (const auto& e : exts) names.push_back(e.empty() ? b : b + "." + e);
  names.push_back(".CR3");
  names.push_back(".JPG");
  FolderImages kept;
  std::unordered_set<std::string> held;
  // A fixed seed makes the run repeatable, and unsigned arithmetic wraps by definition. The first
  // step gives 3554416254: shifted by 8 and taken modulo the 98 names it picks index 92, x.png,
  // and bit 4 is set, so the step is a removal from an empty set and must report false.
  std::uint32_t seed = 12345;
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 1103515245u + 12345u;
    const std::string& n = names[(seed >> 8) % names.size()];
    const bool adding = (seed >> 4) % 2 == 0;
    const bool changed = adding ? kept.add(n) : kept.remove(n);
    // Adding a name that is no image or is already held must report no change, and so must
    // removing one that is not held.
    const bool expected = adding ? isImageFileName(n) && held.insert(n).second : held.erase(n) > 0;
    ASSERT_EQ(changed, expected) << (adding ? "add " : "remove ") << n;
    ASSERT_EQ(kept.names(), held);
    ASSERT_EQ(kept.frames(), frameCountOfImageNames(held)) << "after " << (adding ? "adding " : "removing ") << n;
  }
}

TEST(PhotoFormats, FramesCountARawWithItsJpegOrHeicOnce) {
  // Files of one stem share a frame if one is RAW and the other JPEG or HEIC. A PNG stays a frame
  // of its own, and without a RAW nothing is joined.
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
