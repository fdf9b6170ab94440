/*
 * Checks the file side of splitting a folder, mostly on real temporary folders: which names mean
 * the same person, which files form one shot, and how shots are renumbered into another folder.
 * moveFramesInto takes one path per shot, brings the shot's other files along, and returns counts
 * of shots and files, the old and new paths, and an error text. File operations can be passed in,
 * which is how a failing rename is staged.
 */
#include "photoops/core/split_frames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "tree.h"

namespace orvanta::photoops {
namespace {

using orvanta::test::entries;
using orvanta::test::makeTempDir;
using orvanta::test::readText;
using orvanta::test::writeFile;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// "_PROOF" and "_Formal" are the known tags.
std::string strip(const std::string& name) { return orvanta::test::withoutTag(name, {"_PROOF", "_Formal"}); }

TEST(SplitFrames, SamePersonAndTagTail) {
  // Case, surrounding whitespace and a known tag are ignored, and a colon in the name matches the
  // dash in the folder name. A space inside the name still counts, and an empty name does not
  // match Ada.
  const struct {
    const char* name;
    const char* folder;
    bool same;
  } persons[] = {
      {"Ada", "Ada", true},          {"ada", "Ada_Formal", true},  {"  ADA_PROOF \n", "Ada", true},
      {"Ada:B", "Ada-B", true},      {"Beth", "Ada", false},       {"Ada B", "Ada", false},
      {"", "Ada", false},
  };
  for (const auto& p : persons)
    EXPECT_EQ(splitDestinationIsSamePersonAsFolder(p.name, p.folder, strip), p.same) << p.name << " / " << p.folder;
  EXPECT_EQ(tagTailOfFolderName("Ada_Formal", strip), "_Formal");
  EXPECT_EQ(tagTailOfFolderName("Ada", strip), "");
  // withoutTag strips a tag only when something is left in front of it. A name that is just a tag
  // therefore comes back whole, and its tail is empty.
  EXPECT_EQ(tagTailOfFolderName("_Formal", strip), "");
  EXPECT_EQ(baseOrSelf("_PROOF", strip), "_PROOF");
}

TEST(SplitFrames, AFrameIsEveryFileOfTheShotPhotoFirst) {
  const std::string S = makeTempDir("ada");
  // The last three are near misses that must stay out: a hidden companion file, a longer number
  // with the same beginning, and the same name in another case.
  for (const char* f : {"Ada_0003.JPG", "Ada_0003.CR3", "Ada_0003.xmp", "._Ada_0003.JPG", "Ada_00031.JPG", "ada_0003.jpg"})
    writeFile(S + "/" + f);
  EXPECT_THAT(orvanta::test::lastComponents(filesOfFrameAtPath(S + "/Ada_0003.JPG")),
              ElementsAre("Ada_0003.JPG", "Ada_0003.CR3", "Ada_0003.xmp"));
  EXPECT_THAT(filesOfFrameAtPath(S + "/Ada_0009.JPG"), IsEmpty());
}

TEST(SplitFrames, ShotsMoveWholeWithOneNumberEachAfterTheHighest) {
  const std::string T = makeTempDir("target");
  const std::string S = T + "/Ada", D = T + "/Beth";
  // Each file holds its own old name, so the contents read back later show which source file got
  // which number.
  for (const char* f : {"Ada_0001.JPG", "Ada_0002.JPG", "Ada_0002.CR3", "Ada_0002.xmp", "Ada_0003.JPG"})
    writeFile(S + "/" + f, f);
  writeFile(D + "/Beth_0012.JPG", "beth");
  writeFile(D + "/Beth_0014.CR3", "beth raw");
  // gone.JPG has no file on disk, so it uses up no number and causes no error. The highest number
  // in use is 14, on a CR3, so the three real shots get 15, 16 and 17.
  const auto r = moveFramesInto({S + "/Ada_0001.JPG", S + "/Ada_0002.JPG", S + "/gone.JPG", S + "/Ada_0003.JPG"}, D, "Beth");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.movedShots, 3);
  EXPECT_EQ(r.movedFiles, 5);
  EXPECT_THAT(entries(S), IsEmpty());
  // Numbers go on after the highest of any extension; the frame's files share one.
  EXPECT_THAT(entries(D), ElementsAre("Beth_0012.JPG", "Beth_0014.CR3", "Beth_0015.JPG", "Beth_0016.CR3",
                                      "Beth_0016.JPG", "Beth_0016.xmp", "Beth_0017.JPG"));
  EXPECT_EQ(readText(D + "/Beth_0016.CR3"), "Ada_0002.CR3");
  EXPECT_EQ(readText(D + "/Beth_0014.CR3"), "beth raw");
  ASSERT_EQ(r.pairs.size(), 5u);
  // Pairs follow the order of the move, with the photo ahead of its raw file. Index 0 is the
  // single file of the first shot, so the second shot starts at 1.
  EXPECT_EQ(r.pairs[1], std::make_pair(S + "/Ada_0002.JPG", D + "/Beth_0016.JPG"));
  EXPECT_EQ(r.pairs[2], std::make_pair(S + "/Ada_0002.CR3", D + "/Beth_0016.CR3"));
}

TEST(SplitFrames, AFailedFileStaysAndTheRestOfTheFrameStillMoves) {
  const std::string T = makeTempDir("target");
  const std::string S = T + "/Ada", D = T + "/Beth";
  writeFile(S + "/Ada_0001.JPG", "jpeg");
  writeFile(S + "/Ada_0001.CR3", "raw");
  orvanta::tether::FileOps ops = orvanta::tether::systemFileOps();
  const auto real = ops.renameNoReplace;
  // Fails just the raw file's rename and sets errno as a system call would, since the expected
  // error text is the message for EIO. Other renames go through to the real function.
  ops.renameNoReplace = [real](const std::string& from, const std::string& to) {
    if (from.find(".CR3") != std::string::npos) {
      errno = EIO;
      return -1;
    }
    return real(from, to);
  };
  std::filesystem::create_directories(D);
  const auto r = moveFramesInto({S + "/Ada_0001.JPG"}, D, "Beth", ops);
  // The shot counts as moved although only its JPG got across; the raw file keeps its old name in
  // the source folder.
  EXPECT_EQ(r.movedShots, 1);
  EXPECT_EQ(r.movedFiles, 1);
  EXPECT_EQ(r.error, "Input/output error");
  EXPECT_THAT(entries(S), ElementsAre("Ada_0001.CR3"));
  EXPECT_THAT(entries(D), ElementsAre("Beth_0001.JPG"));
}

TEST(SplitFrames, NumbersPastTheCeilingAreStillUsedWhenFree) {
  const std::string T = makeTempDir("target");
  const std::string S = T + "/Ada", D = T + "/Beth";
  writeFile(S + "/a.JPG");
  writeFile(D + "/Beth_1000000.CR3");
  const auto r = moveFramesInto({S + "/a.JPG"}, D, "Beth");
  EXPECT_EQ(r.movedShots, 1);
  EXPECT_EQ(r.error, "");
  // The next number up, 1000001, is free and gets used; numbering neither starts again from a low
  // number nor gives up.
  EXPECT_TRUE(orvanta::test::there(D + "/Beth_1000001.JPG"));
}

}  // namespace
}  // namespace orvanta::photoops
