/*
 * Runs the photo copier on real temporary folders and checks what lands on disk, what the result
 * reports and what the hooks receive. A job holds the source files in order, the destination
 * folder, a base name, a start number and the numbering mode. runImportCopy works through it with
 * three optional hooks: one for each finished copy, one for progress and one that replaces the
 * copy step itself. Emptying a folder before a replacing import, and the number that follows, is
 * checked at the end.
 */
#include "photoops/core/import_copy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>

#include "tether/core/capture_numbering.h"
#include "tree.h"

namespace orvanta::photoops {
namespace {

using orvanta::test::entries;
using orvanta::test::makeTempDir;
using orvanta::test::readText;
using orvanta::test::writeFile;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Only digits at the very end count, read as decimal despite leading zeros: "0123" gives 123. A
// base that is empty or ends in a letter gives -1, and a number too large for a long is held at
// LONG_MAX. In "Ü9" the bytes before the digit are not ASCII, and they must not disturb the
// result.
TEST(ImportCopy, CameraNumberFromTheTrailingDigits) {
  const struct {
    const char* base;
    long number;
  } cases[] = {{"IMG_0123", 123}, {"DSC01234", 1234}, {"007", 7},  {"IMG_0123a", -1},
               {"portrait", -1},  {"", -1},           {"Ü9", 9},   {"99999999999999999999999", LONG_MAX}};
  for (const auto& c : cases) EXPECT_EQ(originalNumberFromBase(c.base), c.number) << c.base;
}

// One row of the naming table. count is the number of files copied, so a RAW and JPEG pair adds
// two to it while using up one number.
struct CopyCase {
  const char* what;
  std::vector<std::string> inDestination;  // before the copy
  std::vector<std::string> sources;        // in list order
  long start;
  bool camera;
  std::vector<std::string> after;  // the destination's entries afterwards
  long count, next;
};

TEST(ImportCopy, NamesAndNumbers) {
  // In the first case 42 is free and goes to a.JPG. 43 is taken by D_0043.JPG, so b.JPG gets 44
  // and the next number is 45. In the wrap case 99999 is followed by 1, which is taken, so the
  // rest get 2 and 3 and the next number is 4.
  const CopyCase cases[] = {
      {"per-folder after D_0041, a taken name passed over", {"D_0041.jpg", "D_0043.JPG"},
       {"a.JPG", "b.JPG"}, 42, false, {"D_0041.jpg", "D_0042.JPG", "D_0043.JPG", "D_0044.JPG"}, 2, 45},
      {"continuous wrap at 99999 past a taken name", {"D_0001.JPG"}, {"x.JPG", "y.JPG", "z.JPG"}, 99999, false,
       {"D_0001.JPG", "D_0002.JPG", "D_0003.JPG", "D_99999.JPG"}, 3, 4},
      {"RAW and JPEG of one shot share a name", {}, {"IMG_0001.CR3", "IMG_0001.JPG", "IMG_0002.JPG"}, 7, false,
       {"D_0007.CR3", "D_0007.JPG", "D_0008.JPG"}, 3, 9},
      {"the same JPEG in another case gets its own number", {}, {"IMG_0001.JPG", "IMG_0001.jpg"}, 7, false,
       {"D_0007.JPG", "D_0008.jpg"}, 2, 9},
      {"camera numbers, a clash takes _2, a name without digits the running number", {"D_0123.JPG"},
       {"IMG_0123.JPG", "portrait.JPG", "IMG_0124.CR2", "IMG_0124.JPG"}, 5, true,
       {"D_0005.JPG", "D_0123.JPG", "D_0123_2.JPG", "D_0124.CR2", "D_0124.JPG"}, 4, 6},
      {"a second clash takes _3", {"D_0123.JPG", "D_0123_2.JPG"}, {"IMG_0123.JPG"}, 1, true,
       {"D_0123.JPG", "D_0123_2.JPG", "D_0123_3.JPG"}, 1, 1},
      {"no extension is copied as JPG", {}, {"IMG_7"}, 1, false, {"D_0001.JPG"}, 1, 2},
      {"a start below 1 counts as 1", {}, {"a.png"}, 0, false, {"D_0001.png"}, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string src = makeTempDir("src"), D = makeTempDir("dest");
    // Files already there hold "old" and sources hold "new" plus their name, so the content shows
    // afterwards whether a copy replaced something.
    for (const auto& f : c.inDestination) writeFile(D + "/" + f, "old");
    ImportCopyJob job;
    for (const auto& f : c.sources) {
      writeFile(src + "/" + f, "new " + f);
      job.files.push_back(src + "/" + f);
    }
    job.destFolder = D;
    job.destName = "D";
    job.startNumber = c.start;
    job.cameraNumbering = c.camera;
    std::vector<std::string> copied;
    const auto r = runImportCopy(job, {[&](const std::string& p) { copied.push_back(p); }, {}, {}});
    EXPECT_THAT(entries(D), ElementsAreArray(c.after));
    EXPECT_EQ(r.count, c.count);
    EXPECT_EQ(r.failed, 0);
    // The next number is compared only for running numbering, where it has to continue after the
    // last number given out.
    if (!c.camera) {
      EXPECT_EQ(r.nextNumber, c.next);
    }
    // This has to stop the test on a mismatch, because back() on an empty vector is undefined.
    ASSERT_EQ(copied.size(), size_t(c.count));
    EXPECT_EQ(r.lastPath, copied.back());
    for (const auto& f : c.inDestination) EXPECT_EQ(readText(D + "/" + f), "old") << f;
    for (const auto& s : c.sources) EXPECT_EQ(readText(src + "/" + s), "new " + s) << "the source is only read";
  }
}

// Files 1 to 3 are RAW and the other 22 are JPEG. Progress is reported at 10 and 20 but not at the
// end, so a caller takes the final 25 from the result.
TEST(ImportCopy, RawsCountedProgressEveryTenthAndEachCopyCompleteWhenHandedOn) {
  const std::string src = makeTempDir("src"), D = makeTempDir("dest");
  ImportCopyJob job;
  char name[32];
  for (int i = 1; i <= 25; ++i) {
    std::snprintf(name, sizeof name, "/IMG_%04d.%s", i, i <= 3 ? "CR3" : "JPG");
    // Sizes run from 1001 to 1025 bytes, so a file that reads back with fewer than 1000 bytes was
    // handed on too early.
    writeFile(src + name, std::string(size_t(1000 + i), 'x'));
    job.files.push_back(src + name);
  }
  job.destFolder = D;
  job.destName = "Ada";
  std::vector<long> progress;
  long complete = 0;
  const auto r = runImportCopy(job, {[&](const std::string& p) {
                                       // Handed on only once whole and under its final name.
                                       if (readText(p).size() >= 1000) ++complete;
                                     },
                                     [&](long count) { progress.push_back(count); }, {}});
  EXPECT_EQ(r.count, 25);
  EXPECT_EQ(r.raws, 3);
  EXPECT_EQ(complete, 25);
  EXPECT_THAT(progress, ElementsAre(10, 20));
  // Temporary files are recognised by their leading dot, which the next test relies on as well.
  for (const auto& e : entries(D)) EXPECT_NE(e[0], '.') << "no temporary is left: " << e;
}

TEST(ImportCopy, APhotoNeverAppearsUnderItsFinalNameHalfWritten) {
  const std::string src = makeTempDir("src"), D = makeTempDir("dest");
  // 3 << 20 is 3 MiB, which gives the first copy far more to write than the few bytes of the
  // second.
  writeFile(src + "/IMG_1.JPG", std::string(3 << 20, 'j'));
  writeFile(src + "/IMG_2.JPG", "small");
  // Non-blocking mode lets the read loop below end: once the queue is empty, read returns -1
  // instead of waiting for more events.
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The watch must be in place before the copy starts, since inotify reports only what happens
  // afterwards. IN_CREATE shows the name a file is first made under, IN_MOVED_TO the name it is
  // renamed to.
  ASSERT_GE(::inotify_add_watch(fd, D.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  ImportCopyJob job{{src + "/IMG_1.JPG", src + "/IMG_2.JPG"}, D, "Ada", 1, false};
  ASSERT_EQ(runImportCopy(job, {}).count, 2);
  std::vector<std::string> created, movedIn;
  // The buffer is read as inotify_event records, so it needs their alignment.
  alignas(inotify_event) char buf[8192];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    for (char* p = buf; p < buf + n;) {
      auto* e = reinterpret_cast<inotify_event*>(p);
      (e->mask & IN_CREATE ? created : movedIn).push_back(e->name);
      // Records vary in length: len counts the name with its padding, so the step is the header
      // plus len.
      p += sizeof(inotify_event) + e->len;
    }
  ::close(fd);
  EXPECT_THAT(movedIn, ElementsAre("Ada_0001.JPG", "Ada_0002.JPG"));
  for (const auto& c : created) EXPECT_EQ(c[0], '.') << "created under its final name: " << c;
}

// b.JPG is never written, so its copy fails. It still uses up number 2, which is why c.JPG becomes
// Ada_0003 and a gap stays.
TEST(ImportCopy, FailedCopiesAreCountedWithTheFirstErrorAndKeepTheirNumber) {
  const std::string src = makeTempDir("src"), D = makeTempDir("dest");
  writeFile(src + "/a.JPG");
  writeFile(src + "/c.JPG");
  ImportCopyJob job{{src + "/a.JPG", src + "/b.JPG", src + "/c.JPG"}, D, "Ada", 1, false};
  std::vector<std::string> handedOn;
  const auto r = runImportCopy(job, {[&](const std::string& p) { handedOn.push_back(p); }, {}, {}});
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(r.failed, 1);
  EXPECT_THAT(r.firstError, ::testing::HasSubstr("b.JPG"));
  EXPECT_THAT(entries(D), ElementsAre("Ada_0001.JPG", "Ada_0003.JPG"));
  EXPECT_EQ(handedOn.size(), 2u);

  // A name taken at the last moment is never replaced: the copy fails instead.
  ImportCopyJob raced{{src + "/a.JPG"}, D, "Ada", 9, false};
  // Ada_0009.JPG is free when the name is chosen. The hook then fills it before copying, so
  // copyFileNoReplace meets an existing file and its failure has to reach the result.
  const auto r2 = runImportCopy(raced, {{}, {}, [&](const std::string& from, const std::string& to) {
                                          writeFile(to, "filed meanwhile");
                                          return orvanta::tether::copyFileNoReplace(from, to);
                                        }});
  EXPECT_EQ(r2.count, 0);
  EXPECT_EQ(r2.failed, 1);
  EXPECT_EQ(readText(D + "/Ada_0009.JPG"), "filed meanwhile");
}

// The four deleted files are the JPG, the cr3, the heic and the hidden "._" companion. Video, text
// and the folder named like an image stay.
TEST(ImportCopy, ReplaceDeletesOnlyImagesAndNumberingRestartsAfterWhatIsLeft) {
  const std::string D = makeTempDir("dest");
  for (const char* f : {"D_0001.JPG", "D_0002.cr3", "._D_0001.JPG", "D_0005.MOV", "notes.txt", "D_0009.heic"})
    writeFile(D + "/" + f);
  std::filesystem::create_directory(D + "/keep.jpg");
  const auto r = deleteImagesInFolder(D);
  EXPECT_EQ(r.deleted, 4);
  EXPECT_EQ(r.failed, 0);
  EXPECT_THAT(entries(D), ElementsAre("D_0005.MOV", "keep.jpg", "notes.txt"));
  // The video D_0005.MOV still holds number 5, so numbering goes on at 6 although no image is
  // left.
  EXPECT_EQ(orvanta::tether::scanMaxNumberedIndexInFolder(D, "D") + 1, 6);
  EXPECT_EQ(deleteImagesInFolder(D + "/missing").deleted, 0);
}

}  // namespace
}  // namespace orvanta::photoops
