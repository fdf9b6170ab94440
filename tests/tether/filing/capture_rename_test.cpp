/*
 * Files downloaded photos into a target folder as name/name_0001 and checks what is moved,
 * numbered, paired or refused. The filing call asks Host for the numbering mode and counter, for
 * the base name of a frame already filed, and for names held by an earlier target, then moves the
 * file through the FileOps it is given. A newly used number comes back through advanceCounter,
 * which also stores what the frame's next file is paired with. Host therefore carries state from
 * one photo to the next, and the order of calls within a test matters. Failures are made by
 * replacing single file operations while the rest stay real.
 */
#include "tether/core/capture_rename.h"

#include <unistd.h>

#include <cerrno>
#include <set>

#include <gtest/gtest.h>

#include "base/text.h"
#include "filing_test_util.h"
#include "tether/core/capture_numbering.h"
#include "tether/core/folder_state.h"
#include "tether/core/paths.h"
#include "tether/core/photo_formats.h"

using namespace orvanta::tether;
using filing_test::exists;
using filing_test::makeDir;
using filing_test::readFile;
using filing_test::writeFile;

namespace {

// Plays the application's side: the counter, the last-capture fields and the
// target, as the main thread would keep them.
struct Host : CaptureRenameHost {
  // Kept as text, like a field someone types into, so tests can put "text" or "-4" here;
  // numberingInputs turns it into a number.
  std::string counter = "1";
  bool perFolder = false;
  std::optional<std::string> currentTarget;
  // Most tests leave this at 0 and still expect the photo to be filed, so 0 must not be taken as a
  // full disk.
  std::uint64_t freeBytes = 0;
  // When set, this answer replaces the check of the real folder, so a target can be reported
  // offline while it exists.
  std::optional<int> forcedState;
  std::vector<int> unavailable;
  // Set together by advanceCounter and compared by pairNameFor.
  std::optional<std::string> lastStem, lastFolder, lastBase;
  std::set<std::string> previousTargetFiles;  // "folder/file"
  int wraps = 0;
  int advances = 0;

  std::uint64_t freeLaptopBytes() override { return freeBytes; }
  int stateOfDirectory(const std::optional<std::string>& t) override {
    if (forcedState) return *forcedState;
    FolderStateEnv env = systemFolderStateEnv();
    // With these roots cleared, the answer does not depend on the removable drives of the machine
    // that runs the test.
    env.removableRoots.clear();
    return orvanta::tether::stateOfDirectory(t, env);
  }
  bool previousTargetHoldsFile(const std::string& file, const std::string& folder) override {
    return previousTargetFiles.count(folder + "/" + file) > 0;
  }
  // No target at all counts as current too; only a different one is treated as replaced.
  bool targetIsCurrent(const std::optional<std::string>& t) override { return !t || t == currentTarget; }
  void postTargetUnavailable(int state) override { unavailable.push_back(state); }
  NumberingInputs numberingInputs() override { return {perFolder, counterNumberFromText(counter)}; }
  // A file pairs only if both its stem and its folder are those of the last numbered file. An
  // empty stem never pairs, since unrelated files without one would otherwise share a number.
  std::optional<std::string> pairNameFor(const std::string& stem, const std::string& folder) override {
    if (lastStem && !stem.empty() && stem == *lastStem && folder == lastFolder.value_or("")) return lastBase;
    return std::nullopt;
  }
  // Remembers the frame, then moves the counter. In continuous mode the counter only rises: with
  // 99999 in the field and 1 used, next is 2 and the field stays. Per-folder mode may lower it, as
  // from 500 to 12, and using the highest number sets it to 1.
  void advanceCounter(bool perFolderMode, const std::string& stem, const std::string& folder,
                      const std::string& base, long used) override {
    ++advances;
    lastStem = stem;
    lastFolder = folder;
    lastBase = base;
    long next = nextImageNumber(used);
    bool wrapped = used >= kMaxImageNumber;
    if (wrapped) ++wraps;
    if (perFolderMode || wrapped || integerValue(counter) < next) counter = std::to_string(next);
  }
};

struct Fixture : ::testing::Test {
  std::string downloads = orvanta::test::makeTempDir("dl");
  std::string target = orvanta::test::makeTempDir("target");
  Host host;
  // With the target current, an unusable folder is reported through postTargetUnavailable unless a
  // test changes this.
  void SetUp() override { host.currentTarget = target; }
  // The default bytes are not empty because a source of 0 bytes is refused.
  std::string shot(const std::string& name, const std::string& bytes = "jpeg-bytes") {
    writeFile(downloads + "/" + name, bytes);
    return downloads + "/" + name;
  }
  // The system's file operations, where a move of `src` crosses devices.
  static FileOps crossDeviceFrom(const std::string& src) {
    FileOps ops = systemFileOps();
    ops.renameNoReplace = [src](const std::string& a, const std::string& b) {
      // Only the move that starts from src fails. The copy's temporary is renamed into place from
      // another path, and that rename has to reach the system.
      if (a == src) {
        errno = EXDEV;
        return -1;
      }
      return systemFileOps().renameNoReplace(a, b);
    };
    return ops;
  }
  RenameOutcome file(const std::string& src, const std::string& folder = "Anna", const FileOps& ops = systemFileOps()) {
    return renameDownloadedFile(src, folder, target, host, ops);
  }
};

}  // namespace

using CaptureRename = Fixture;

TEST_F(CaptureRename, ContinuousNumberingTakesTheCounterAndSkipsTakenNames) {
  host.counter = "7";
  auto r = file(shot("IMG_0001.JPG", "first"));
  ASSERT_TRUE(r.path) << r.error.value_or("");
  EXPECT_EQ(*r.path, target + "/Anna/Anna_0007.JPG");
  EXPECT_EQ(host.counter, "8");
  EXPECT_FALSE(exists(downloads + "/IMG_0001.JPG"));

  // Putting the counter back makes the search meet Anna_0007.JPG, which is already there, and go
  // on to 8.
  host.counter = "7";
  r = file(shot("IMG_0002.JPG", "second"));
  ASSERT_TRUE(r.path);
  EXPECT_EQ(*r.path, target + "/Anna/Anna_0008.JPG");
  EXPECT_EQ(readFile(target + "/Anna/Anna_0007.JPG"), "first");
  EXPECT_EQ(readFile(target + "/Anna/Anna_0008.JPG"), "second");
}

TEST_F(CaptureRename, PerFolderNumberingResumesAfterTheHighestOnDisk) {
  host.perFolder = true;
  // This counter must not decide the number: the highest on disk is 10, across both extensions, so
  // the photo gets 11 and the field becomes 12.
  host.counter = "500";
  makeDir(target + "/Anna");
  writeFile(target + "/Anna/Anna_0003.CR3");
  writeFile(target + "/Anna/Anna_0010.JPG");
  auto r = file(shot("IMG_9.JPG"));
  ASSERT_TRUE(r.path);
  EXPECT_EQ(*r.path, target + "/Anna/Anna_0011.JPG");
  EXPECT_EQ(host.counter, "12");
  // Ben has no folder yet, so his numbers start at 1 although the field says 12.
  r = file(shot("IMG_10.JPG"), "Ben");
  ASSERT_TRUE(r.path);
  EXPECT_EQ(*r.path, target + "/Ben/Ben_0001.JPG");
}

TEST_F(CaptureRename, RawAndJpegOfOneFrameShareANumber) {
  host.counter = "42";
  auto raw = file(shot("IMG_1234.CR3"));
  // The JPEG takes over the stored base Anna_0042, so no number is used for it and advanceCounter
  // is called only once for the pair.
  auto jpg = file(shot("IMG_1234.JPG"));
  ASSERT_TRUE(raw.path && jpg.path);
  EXPECT_EQ(*raw.path, target + "/Anna/Anna_0042.CR3");
  EXPECT_EQ(*jpg.path, target + "/Anna/Anna_0042.JPG");
  EXPECT_EQ(host.counter, "43");
  EXPECT_EQ(host.advances, 1);
  // A third file of the same frame pairs too; the next frame is numbered anew.
  EXPECT_EQ(*file(shot("IMG_1234.HEIC")).path, target + "/Anna/Anna_0042.HEIC");
  EXPECT_EQ(*file(shot("IMG_1235.JPG")).path, target + "/Anna/Anna_0043.JPG");
}

TEST_F(CaptureRename, PairIsNumberedAnewWhenItsNameIsTaken) {
  host.counter = "42";
  ASSERT_TRUE(file(shot("IMG_1234.CR3")).path);
  // Another file now has the name the JPEG would share with its RAW. Sharing the number gives way
  // to keeping that file, and the JPEG takes 43, where the counter already stands.
  writeFile(target + "/Anna/Anna_0042.JPG", "someone else's");
  auto jpg = file(shot("IMG_1234.JPG"));
  ASSERT_TRUE(jpg.path);
  EXPECT_EQ(*jpg.path, target + "/Anna/Anna_0043.JPG");
  EXPECT_EQ(readFile(target + "/Anna/Anna_0042.JPG"), "someone else's");
}

TEST_F(CaptureRename, PairingDoesNotCrossFolders) {
  host.counter = "5";
  ASSERT_TRUE(file(shot("IMG_1.CR3"), "Anna").path);
  // The stem is the same but the folder is not, so this file takes the next continuous number, 6.
  EXPECT_EQ(*file(shot("IMG_1.JPG"), "Ben").path, target + "/Ben/Ben_0006.JPG");
}

TEST_F(CaptureRename, WrapAt99999) {
  host.counter = "99999";
  EXPECT_EQ(*file(shot("IMG_1.JPG")).path, target + "/Anna/Anna_99999.JPG");
  EXPECT_EQ(host.counter, "1");
  EXPECT_EQ(host.wraps, 1);
  // With 99999 taken the search wraps to 1 without a warning; the typed
  // higher number stays in the field.
  host.counter = "99999";
  EXPECT_EQ(*file(shot("IMG_2.JPG")).path, target + "/Anna/Anna_0001.JPG");
  EXPECT_EQ(host.wraps, 1);
  EXPECT_EQ(host.counter, "99999");
}

TEST_F(CaptureRename, OutOfRangeCounterStartsAtOne) {
  // The last text is a proper number but above 99999, and it falls back to 1 like the others.
  for (const char* text : {"0", "-4", "text", "123456"}) {
    SCOPED_TRACE(text);
    host.counter = text;
    // Forgetting the last frame rules out pairing. Each text also gets its own person, so number 1
    // is free every time.
    host.lastStem.reset();
    auto r = file(shot(std::string("IMG_") + text + ".JPG"), std::string("P") + text);
    ASSERT_TRUE(r.path);
    EXPECT_EQ(lastPathComponent(*r.path), std::string("P") + text + "_0001.JPG");
  }
}

TEST_F(CaptureRename, HiddenStemAndMissingExtension) {
  host.counter = "3";
  EXPECT_EQ(*file(shot(".IMG_7.JPG")).path, target + "/Anna/Anna_0003.JPG");
  EXPECT_EQ(*host.lastStem, "IMG_7");
  // A source without an extension is filed as JPG.
  EXPECT_EQ(*file(shot("IMG_8")).path, target + "/Anna/Anna_0004.JPG");
}

TEST_F(CaptureRename, SourceProblemsAreRefusedBeforeAnythingIsCreated) {
  auto r = file(downloads + "/gone.JPG");
  EXPECT_EQ(r.error, "Source file disappeared before it could be written.");
  r = file(shot("empty.JPG", ""));
  EXPECT_EQ(r.error, "Source file is 0KB. Laptop storage may be full, or the camera file did not finish writing.");
  // Neither refusal may leave a folder behind for a person whose photo was not filed.
  EXPECT_FALSE(exists(target + "/Anna"));
  EXPECT_TRUE(exists(downloads + "/empty.JPG"));
}

TEST_F(CaptureRename, RefusesWhenFreeSpaceIsBelowTheReserve) {
  std::string src = shot("IMG_1.JPG", "0123456789");
  // The source has 10 bytes, so the reserve plus 9 is one byte short, and the reserve plus 10
  // below is just enough.
  host.freeBytes = kFilingReserveBytes + 9;
  auto r = file(src);
  EXPECT_EQ(r.error, "Laptop storage is full or almost full. Free up space before continuing.");
  EXPECT_TRUE(exists(src));
  host.freeBytes = kFilingReserveBytes + 10;
  EXPECT_TRUE(file(src).path);
}

TEST_F(CaptureRename, UnusableCurrentTargetIsHandedToTheTargetProblem) {
  host.forcedState = FolderStateDriveOffline;
  std::string src = shot("IMG_1.JPG");
  auto r = file(src);
  // A result with neither path nor error is valid: the problem went to postTargetUnavailable, and
  // a caller must not take the missing error for success.
  EXPECT_FALSE(r.path);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(host.unavailable, std::vector<int>{2});
  EXPECT_TRUE(exists(src));
}

TEST_F(CaptureRename, UnusableReplacedTargetNamesWhereThePhotoIs) {
  host.forcedState = FolderStateDriveOffline;
  // With another folder current, the target passed in counts as replaced. Nothing is posted then,
  // as the current target is not the one in trouble, and the message says where the photo stays.
  host.currentTarget = "/elsewhere";
  std::string src = shot("IMG_1.JPG");
  auto r = file(src);
  EXPECT_EQ(r.error, "The folder this photo was taken for is not available. It is kept at " + src + ".");
  EXPECT_TRUE(host.unavailable.empty());
}

TEST_F(CaptureRename, NamesHeldByTheEarlierTargetAreSkipped) {
  host.counter = "1";
  // The target itself holds neither name, so only the earlier target's answer can make the search
  // pass 1 and 2.
  host.previousTargetFiles = {"Anna/Anna_0001.JPG", "Anna/Anna_0002.JPG"};
  EXPECT_EQ(*file(shot("IMG_1.JPG")).path, target + "/Anna/Anna_0003.JPG");
}

TEST_F(CaptureRename, AFileAppearingAfterTheSearchIsNeverOverwritten) {
  host.counter = "7";
  std::string src = shot("IMG_1.JPG", "camera");
  FileOps ops = systemFileOps();
  // Writes the file between the search and the move, when another program could still take the
  // chosen name. Refusing must then come from the rename itself, not from the earlier check.
  ops.renameNoReplace = [&](const std::string& a, const std::string& b) {
    if (!exists(b)) writeFile(b, "appeared");
    return systemFileOps().renameNoReplace(a, b);
  };
  auto r = file(src, "Anna", ops);
  EXPECT_FALSE(r.path);
  ASSERT_TRUE(r.error);
  EXPECT_NE(r.error->find("File exists"), std::string::npos);
  EXPECT_EQ(readFile(target + "/Anna/Anna_0007.JPG"), "appeared");
  EXPECT_EQ(readFile(src), "camera");
}

TEST_F(CaptureRename, CrossDeviceMoveCopiesThenRemovesTheSource) {
  host.counter = "7";
  std::string src = shot("IMG_1.JPG", "camera");
  auto r = file(src, "Anna", crossDeviceFrom(src));
  ASSERT_TRUE(r.path) << r.error.value_or("");
  EXPECT_EQ(readFile(*r.path), "camera");
  EXPECT_FALSE(exists(src));
  // Only the finished name may be left in the folder, with no temporary from the copy beside it.
  EXPECT_EQ(listFolder(target + "/Anna").value(), std::vector<std::string>{"Anna_0007.JPG"});
}

TEST_F(CaptureRename, ACopyWhoseFolderCannotBeSyncedKeepsTheSource) {
  std::string src = shot("IMG_1.JPG", "camera");
  FileOps ops = crossDeviceFrom(src);
  // This operation returns the error number itself, unlike the rename, which returns -1 and sets
  // errno. The photo still counts as filed, though it then exists in both places.
  ops.syncFolder = [](const std::string&) { return EIO; };
  auto r = file(src, "Anna", ops);
  ASSERT_TRUE(r.path) << r.error.value_or("");
  EXPECT_EQ(readFile(*r.path), "camera");
  EXPECT_EQ(readFile(src), "camera") << "the copy's rename may not last: the source stays";
}

TEST_F(CaptureRename, FailedMoveAndCopyKeepTheSource) {
  std::string src = shot("IMG_1.JPG", "camera");
  FileOps ops = systemFileOps();
  // Refusing every rename blocks the direct move and also the last step of a copy, so the photo
  // cannot arrive either way.
  ops.renameNoReplace = [](const std::string&, const std::string&) {
    errno = EACCES;
    return -1;
  };
  auto r = file(src, "Anna", ops);
  EXPECT_FALSE(r.path);
  ASSERT_TRUE(r.error);
  EXPECT_NE(r.error->find("Permission denied"), std::string::npos) << *r.error;
  EXPECT_EQ(readFile(src), "camera");
  // The person's folder has been made by now and stays, but empty.
  EXPECT_EQ(listFolder(target + "/Anna").value(), std::vector<std::string>{}) << "no partial copy is left";
}

// Something other than a folder where the person's folder would be: the
// photo goes beside it, into the first "<name> (n)" that is a folder or
// free, numbered there; what lies in the way is left as it is.
TEST_F(CaptureRename, AFileWhereTheFolderWouldBeSendsThePhotoBesideIt) {
  host.perFolder = true;
  writeFile(target + "/Anna", "a file where the person's folder should be");
  auto r = file(shot("IMG_1.JPG", "one"));
  ASSERT_TRUE(r.path) << r.error.value_or("");
  // The file name follows the folder really used, not the name asked for.
  EXPECT_EQ(*r.path, target + "/Anna (2)/Anna (2)_0001.JPG");
  EXPECT_EQ(r.folderName, "Anna (2)");
  EXPECT_EQ(r.fileInTheWay, std::optional<std::string>("Anna"));
  EXPECT_EQ(readFile(target + "/Anna"), "a file where the person's folder should be");
  // The stored folder has to be the one used: with target/Anna here, the RAW below would not match
  // its JPEG in pairNameFor.
  EXPECT_EQ(host.lastFolder, target + "/Anna (2)");
  // The next one follows it there, numbered on; the frame's RAW pairs with it.
  r = file(shot("IMG_2.JPG", "two"));
  ASSERT_TRUE(r.path);
  EXPECT_EQ(*r.path, target + "/Anna (2)/Anna (2)_0002.JPG");
  r = file(shot("IMG_2.CR3", "raw"));
  ASSERT_TRUE(r.path);
  EXPECT_EQ(*r.path, target + "/Anna (2)/Anna (2)_0002.CR3");

  // A link that leads nowhere, and a file at "(2)" as well: "(3)".
  ASSERT_EQ(::symlink((target + "/gone").c_str(), (target + "/Ben").c_str()), 0);
  writeFile(target + "/Ben (2)", "also in the way");
  r = file(shot("IMG_3.JPG"), "Ben");
  ASSERT_TRUE(r.path) << r.error.value_or("");
  EXPECT_EQ(*r.path, target + "/Ben (3)/Ben (3)_0001.JPG");

  // A link to a folder is the person's folder.
  makeDir(target + "/elsewhere");
  ASSERT_EQ(::symlink((target + "/elsewhere").c_str(), (target + "/Cara").c_str()), 0);
  r = file(shot("IMG_4.JPG"), "Cara");
  ASSERT_TRUE(r.path);
  EXPECT_EQ(*r.path, target + "/Cara/Cara_0001.JPG");
  // Nothing was in the way, so the caller has nothing to tell about another folder.
  EXPECT_FALSE(r.fileInTheWay);

  // A long name keeps within the folder name's bytes with its number.
  const std::string longName(kOrvantaFolderNameMaxBytes, 'd');
  writeFile(target + "/" + longName, "in the way");
  r = file(shot("IMG_5.JPG"), longName);
  ASSERT_TRUE(r.path) << r.error.value_or("");
  // The added " (2)" takes 4 bytes, so the name is cut by 4 and the whole is exactly as long as
  // the limit.
  EXPECT_EQ(r.folderName, std::string(kOrvantaFolderNameMaxBytes - 4, 'd') + " (2)");
}

TEST_F(CaptureRename, EveryNumberTakenReportsTheCopyError) {
  host.counter = "1";
  host.previousTargetFiles.clear();
  // Pretend every name is held by the earlier target except none: the last
  // candidate tried exists on disk.
  struct AllTaken : Host {
    // Refuses each name at every number, so the search can only end by running out of tries.
    bool previousTargetHoldsFile(const std::string&, const std::string&) override { return true; }
  } all;
  all.currentTarget = target;
  makeDir(target + "/Anna");
  writeFile(target + "/Anna/Anna_99999.JPG", "kept");
  // Starting at 99999, the next try is 1. The one try at the start and the 99999 from 1 upwards
  // make 100000, which is why the last name is Anna_99999.JPG again.
  all.counter = "99999";
  // The search tries 100000 names and ends on Anna_99999.JPG, which exists.
  auto r = renameDownloadedFile(shot("IMG_1.JPG"), "Anna", target, all);
  EXPECT_FALSE(r.path);
  ASSERT_TRUE(r.error);
  EXPECT_NE(r.error->find("File exists"), std::string::npos);
  EXPECT_EQ(readFile(target + "/Anna/Anna_99999.JPG"), "kept");
}
