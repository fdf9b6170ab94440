// One photo to its backup path: verified, durable, never over another file.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "backup/core/backup_copy.h"
#include "backup_test_util.h"

using namespace orvanta::backup;
using namespace backup_test;
using ::testing::HasSubstr;

namespace {

// Both times stand still until a test moves them, so recorded times can be compared exactly.
struct TestClock : orvanta::Clock {
  double t = 100;
  double wall = 1'700'000'000;
  double now() const override { return t; }
  double wallNow() const override { return wall; }
};

// Copies run against real files in a temporary folder. A test replaces single system calls in
// env.ops to stage a failure and leaves the rest real; the mount table, clock and process id are
// fixed too.
class BackupCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    base = orvanta::test::makeTempDir("copy");
    makeDir(base + "/src");
    makeDir(base + "/root");
    source = base + "/src/G1_0001.JPG";
    // Larger than one chunk on purpose: with 64 KiB chunks, 300,000 bytes take four full chunks
    // (262,144) and a last one of 37,856. Tests that act on the first or second call depend on
    // this.
    writeFile(source, photoBytes(300'000));
    setMtime(source, 1'600'000'000);
    // The folder G1 is not made here; creating it under the root is part of the copy.
    dest = base + "/root/G1/G1_0001.JPG";
    env.ops = systemCopyFileOps();
    // Reads mounts at the time of the call, so a test can plug in a drive by adding an entry.
    env.folders.mountEntries = [this] { return std::optional(mounts); };
    env.folders.removableRoots = {base + "/media"};
    env.clock = &clock;
    // A fixed process id tells this run's temporaries from those of others.
    env.pid = 4242;
    env.chunkBytes = 64 * 1024;
  }
  // Error and byte count start with values that no expected result has, so a copy that forgets to
  // set them is noticed.
  int copy(bool firstUse = false, CopyProgress* p = nullptr) {
    error = "unset";
    bytes = 99;
    return orvanta_backup_copy(source, dest, base + "/root", firstUse, p, &error, &bytes, env);
  }
  // Finds temporaries of any process. Files kept aside carry another marker and are not counted.
  std::vector<std::string> leftovers(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& n : names(folder))
      if (n.find(".orvanta_tmp") != std::string::npos) out.push_back(n);
    return out;
  }

  std::string base, source, dest, error;
  std::uint64_t bytes = 0;
  std::vector<orvanta::tether::MountEntry> mounts{{"/", "ext4", "/dev/vda"}};
  TestClock clock;
  CopyEnv env;
};

TEST_F(BackupCopy, CopiesTheBytesAndTheModificationTimeAndCountsProgress) {
  CopyProgress p;
  p.startT = clock.t;
  clock.t = 105;
  // The copy starts at 100 and the clock stands at 105, so the last movement must be recorded as
  // 105.
  EXPECT_EQ(copy(true, &p), CopyCopied);
  EXPECT_EQ(error, "");
  EXPECT_EQ(bytes, 300'000u);
  EXPECT_EQ(readFile(dest), readFile(source));
  EXPECT_EQ(mtime(dest), mtime(source));
  EXPECT_EQ(p.bytes.load(), 300'000u);
  EXPECT_EQ(p.lastMovedT.load(), 105);
  EXPECT_THAT(p.destVolume, HasSubstr("ext4 at /, I/O size "));
  EXPECT_THAT(p.destVolume, HasSubstr(" KiB"));
  EXPECT_TRUE(leftovers(base + "/root/G1").empty());
}

TEST_F(BackupCopy, ReadAndWriteTakeOverWhereTheKernelCannotCopyARange) {
  // These errors mean that the call does not work for this pair of files, not that the disk
  // failed. The earlier copy is removed each round, or the photo would be found in place and
  // nothing copied.
  for (int e : {EXDEV, EINVAL, ENOSYS, EOPNOTSUPP}) {
    ::unlink(dest.c_str());
    int calls = 0;
    env.ops.copyRange = [&, e](int, int, std::size_t) -> ssize_t {
      ++calls;
      errno = e;
      return -1;
    };
    EXPECT_EQ(copy(), CopyCopied) << e;
    // One refusal is enough: the remaining chunks go by read and write without asking again.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(readFile(dest), readFile(source)) << e;
  }
}

TEST_F(BackupCopy, ThePhotoAlreadyThereIsNotCopiedAgain) {
  makeDir(base + "/root/G1");
  writeFile(dest, readFile(source));
  setMtime(dest, 1'600'000'001);  // within 2 s, as FAT drives round it
  writeFile(base + "/root/G1/x.JPG.orvanta_tmp_1_5", "stale");
  // Counts only temporaries being opened. Zero shows that no copy was begun, which the result
  // alone cannot tell, as it is CopyCopied either way.
  int opens = 0;
  env.ops.open = [&](const std::string& p, int f, mode_t m) {
    if (p.find(".orvanta_tmp") != std::string::npos) ++opens;
    return ::open(p.c_str(), f, m);
  };
  EXPECT_EQ(copy(true), CopyCopied);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(opens, 0);
  // The folder's first use sweeps all the same: it may be the only copy into
  // the folder in this run, and a killed run's temporary would stay for good.
  EXPECT_FALSE(exists(base + "/root/G1/x.JPG.orvanta_tmp_1_5"));
  writeFile(base + "/root/G1/x.JPG.orvanta_tmp_1_6", "stale");
  EXPECT_EQ(copy(false), CopyCopied);
  EXPECT_TRUE(exists(base + "/root/G1/x.JPG.orvanta_tmp_1_6")) << "only the first use sweeps";
}

TEST_F(BackupCopy, ADifferentFileAtTheBackupPathIsKeptAside) {
  struct Case {
    const char* name;
    std::string bytes;
    double mtime;
  } cases[] = {
      {"other size", "a shorter photo", 1'600'000'000},
      {"same size, other time", photoBytes(300'000, 7), 1'600'000'010},
  };
  // Each case starts with nothing but the planted file, so exactly one file can have been set
  // aside.
  for (const auto& c : cases) {
    ::system(("rm -rf '" + base + "/root/G1'").c_str());
    makeDir(base + "/root/G1");
    writeFile(dest, c.bytes);
    setMtime(dest, c.mtime);
    EXPECT_EQ(copy(), CopyCopied) << c.name;
    EXPECT_EQ(bytes, 300'000u) << c.name;
    EXPECT_EQ(readFile(dest), readFile(source)) << c.name;
    std::vector<std::string> aside;
    for (const auto& n : names(base + "/root/G1"))
      if (n.rfind("G1_0001.JPG.orvanta_prev_", 0) == 0) aside.push_back(n);
    ASSERT_EQ(aside.size(), 1u) << c.name;
    // The stranger's bytes survive under the new name; only its place is taken.
    EXPECT_EQ(readFile(base + "/root/G1/" + aside[0]), c.bytes) << c.name;
  }
}

TEST_F(BackupCopy, AFileThatAppearsDuringTheCopyIsNeverReplaced) {
  struct Case {
    const char* name;
    bool samePhoto;
  } cases[] = {{"the same photo", true}, {"another photo", false}};
  for (const auto& c : cases) {
    ::system(("rm -rf '" + base + "/root/G1'").c_str());
    makeDir(base + "/root/G1");
    bool planted = false;
    // Plants the file during the first chunk: after the destination was found free and before the
    // finished copy is moved there. Only the move itself can still notice it.
    env.ops.copyRange = [&](int in, int out, std::size_t len) {
      if (!planted) {
        planted = true;
        writeFile(dest, c.samePhoto ? readFile(source) : std::string("late arrival"));
        setMtime(dest, 1'600'000'000);
      }
      return ::copy_file_range(in, nullptr, out, nullptr, len, 0);
    };
    EXPECT_EQ(copy(), CopyCopied) << c.name;
    // The same photo, matching in size and time, counts as the backup: the temporary is dropped
    // and 0 bytes are reported. Another photo is set aside, which leaves 2 files.
    EXPECT_EQ(bytes, c.samePhoto ? 0u : 300'000u) << c.name;
    EXPECT_EQ(readFile(dest), readFile(source)) << c.name;
    const auto all = names(base + "/root/G1");
    EXPECT_EQ(all.size(), c.samePhoto ? 1u : 2u) << c.name;
    EXPECT_TRUE(leftovers(base + "/root/G1").empty()) << c.name;
  }
}

TEST_F(BackupCopy, AShortCopyIsIncompleteAndLeavesTheDestinationAlone) {
  makeDir(base + "/root/G1");
  writeFile(dest, "an earlier copy");
  struct Case {
    const char* name;
    std::function<void()> stage;
  } cases[] = {
      {"a write that drops bytes",
       [&] {
         // Without this call the copy goes through read and write, where the staged write takes
         // effect.
         env.ops.copyRange = nullptr;
         env.ops.write = [](int fd, const void* b, std::size_t n) {
           ::write(fd, b, n / 2);  // the share took half and said all
           return static_cast<ssize_t>(n);
         };
       }},
      {"a stream that ends early",
       [&] {
         int calls = 0;
         // The lambda keeps its own counter, as calls is gone once the stage returns. Two chunks
         // pass, 131,072 of 300,000 bytes, and then the stream reports its end.
         env.ops.copyRange = [calls](int in, int out, std::size_t len) mutable -> ssize_t {
           if (++calls > 2) return 0;
           return ::copy_file_range(in, nullptr, out, nullptr, len, 0);
         };
       }},
      {"a write that takes nothing",
       [&] {
         env.ops.copyRange = nullptr;
         // A write that takes 0 bytes sets no error. It has to end the copy, since repeating it
         // would go on forever.
         env.ops.write = [](int, const void*, std::size_t) -> ssize_t { return 0; };
       }},
  };
  for (const auto& c : cases) {
    // Real calls are restored first, so one case's failure does not carry over to the next.
    env.ops = systemCopyFileOps();
    c.stage();
    EXPECT_EQ(copy(), CopyFailed) << c.name;
    EXPECT_EQ(error, "incomplete copy (connection dropped)") << c.name;
    EXPECT_EQ(readFile(dest), "an earlier copy") << c.name;
    // The earlier file is still under its own name and nothing lies beside it: it may be set aside
    // only once the new copy is known to be complete.
    EXPECT_EQ(names(base + "/root/G1"), std::vector<std::string>{"G1_0001.JPG"}) << c.name;
  }
}

TEST_F(BackupCopy, SystemErrorsFailTheCopyWithTheirCLocaleText) {
  makeDir(base + "/root/G1");
  // Fails as a system call does, with errno set and -1 returned.
  auto failing = [](int e) {
    return [e](int, const void*, std::size_t) -> ssize_t {
      errno = e;
      return -1;
    };
  };
  struct Case {
    const char* name;
    std::function<void()> stage;
    const char* text;
  } cases[] = {
      {"full drive",
       [&] {
         env.ops.copyRange = nullptr;
         env.ops.write = failing(ENOSPC);
       },
       "No space left on device"},
      {"read-only drive",
       [&] {
         env.ops.open = [](const std::string& p, int f, mode_t m) {
           // Only files being created fail; the source still opens, so the error belongs to the
           // backup drive.
           if (f & O_CREAT) {
             errno = EROFS;
             return -1;
           }
           return ::open(p.c_str(), f, m);
         };
       },
       "Read-only file system"},
      {"write-back failed at close",
       [&] {
         // Remembers which descriptors belong to created files, shared by both lambdas. Close
         // really closes, then reports a failure for those alone. The number is erased because the
         // system may hand it out again.
         auto temps = std::make_shared<std::set<int>>();
         env.ops.open = [temps](const std::string& p, int f, mode_t m) {
           int fd = ::open(p.c_str(), f, m);
           if (fd >= 0 && (f & O_CREAT)) temps->insert(fd);
           return fd;
         };
         env.ops.close = [temps](int fd) {
           ::close(fd);
           if (!temps->erase(fd)) return 0;
           errno = EIO;
           return -1;
         };
       },
       "Input/output error"},
      {"sync of the copy failed",
       [&] {
         env.ops.fsync = [](int) {
           errno = EIO;
           return -1;
         };
       },
       "Input/output error"},
      {"source cannot be read",
       [&] {
         // This error is not one of those that switch to read and write, so the copy must fail
         // here.
         env.ops.copyRange = [](int, int, std::size_t) -> ssize_t {
           errno = EIO;
           return -1;
         };
       },
       "Input/output error"},
  };
  for (const auto& c : cases) {
    env.ops = systemCopyFileOps();
    c.stage();
    EXPECT_EQ(copy(), CopyFailed) << c.name;
    EXPECT_EQ(error, c.text) << c.name;
    // No bytes are reported for a failed copy, even when it failed at the sync or the close, after
    // all were written.
    EXPECT_EQ(bytes, 0u) << c.name;
    EXPECT_FALSE(exists(dest)) << c.name;
    EXPECT_TRUE(leftovers(base + "/root/G1").empty()) << c.name;
  }
}

TEST_F(BackupCopy, TheCopyIsDurableBeforeItCounts) {
  std::vector<std::string> calls;
  // Gives each descriptor its role for the log. A reused number is overwritten at the next open.
  std::map<int, std::string> fds;
  env.ops.open = [&](const std::string& p, int f, mode_t m) {
    int fd = ::open(p.c_str(), f, m);
    if (fd >= 0) fds[fd] = (f & O_DIRECTORY) ? "folder" : (f & O_CREAT) ? "temporary" : "source";
    return fd;
  };
  env.ops.fsync = [&](int fd) {
    calls.push_back("fsync " + fds[fd]);
    return ::fsync(fd);
  };
  env.ops.renameNoReplace = [&](const std::string& a, const std::string& b) {
    calls.push_back("rename");
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE);
  };
  EXPECT_EQ(copy(), CopyCopied);
  // Only the first and the last two calls are pinned: contents to disk, then the move, then the
  // folder that records the move. Moving first could leave a photo with missing contents under its
  // final name after a power cut.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls.front(), "fsync temporary");
  EXPECT_EQ(calls[calls.size() - 2], "rename");
  EXPECT_EQ(calls.back(), "fsync folder");

  // A folder that cannot confirm the move leaves the photo counted as not done.
  ::unlink(dest.c_str());
  // Only the folder's sync fails now; the file itself is synced and moved.
  env.ops.fsync = [&](int fd) {
    if (fds[fd] == "folder") {
      errno = EIO;
      return -1;
    }
    return ::fsync(fd);
  };
  EXPECT_EQ(copy(), CopyFailed);
  EXPECT_EQ(error, "Input/output error");
}

TEST_F(BackupCopy, MovesWithoutReplacingWhereTheFileSystemLacksTheFlag) {
  makeDir(base + "/root/G1");
  env.ops.renameNoReplace = [](const std::string&, const std::string&) {
    errno = EINVAL;
    return -1;
  };
  struct Case {
    const char* name;
    bool links;
  } cases[] = {{"hard links", true}, {"neither", false}};
  for (const auto& c : cases) {
    ::system(("rm -rf '" + base + "/root/G1'").c_str());
    makeDir(base + "/root/G1");
    writeFile(dest, "another photo");
    // The replaced link stays for the rest of the loop, so the case without hard links has to come
    // last.
    if (!c.links)
      env.ops.link = [](const std::string&, const std::string&) {
        errno = EPERM;
        return -1;
      };
    EXPECT_EQ(copy(), CopyCopied) << c.name;
    EXPECT_EQ(readFile(dest), readFile(source)) << c.name;
    // The destination was occupied, so the fallback has to avoid replacing in both cases: the
    // other photo is set aside and the new one takes the name.
    EXPECT_EQ(names(base + "/root/G1").size(), 2u) << c.name << ": the other photo kept aside";
    EXPECT_TRUE(leftovers(base + "/root/G1").empty()) << c.name;
  }
}

TEST_F(BackupCopy, FoldersAreCreatedOnlyUnderARootThatIsThere) {
  // Root present, person folder missing: made, and the copy lands.
  EXPECT_EQ(copy(), CopyCopied);
  EXPECT_EQ(readFile(dest), readFile(source));

  // Root missing (an unmounted share): the system's text, nothing made.
  dest = base + "/gone/G1/G1_0001.JPG";
  // Called directly because copy() always passes the fixture's own root.
  EXPECT_EQ(orvanta_backup_copy(source, dest, base + "/gone", false, nullptr, &error, &bytes, env), CopyFailed);
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_FALSE(exists(base + "/gone"));

  // An empty mount point of an unplugged drive is not the drive.
  makeDir(base + "/media");
  makeDir(base + "/media/Card");
  // The root lies below the mount point. Making it there would put the photos on the computer's
  // own disk and hide them once the drive is mounted.
  dest = base + "/media/Card/Event/G1/G1_0001.JPG";
  EXPECT_EQ(orvanta_backup_copy(source, dest, base + "/media/Card/Event", false, nullptr, &error, &bytes, env),
            CopyFailed);
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_EQ(names(base + "/media/Card"), std::vector<std::string>{});
  // Plugged in, the folders are made on it.
  makeDir(base + "/media/Card/Event");
  // The drive counts as present once the mount table lists it. Its Event folder, the root, exists
  // as well; only G1 is left to create.
  mounts.push_back({base + "/media/Card", "exfat", "/dev/sdb1"});
  EXPECT_EQ(orvanta_backup_copy(source, dest, base + "/media/Card/Event", false, nullptr, &error, &bytes, env),
            CopyCopied);
  EXPECT_EQ(readFile(dest), readFile(source));
}

TEST_F(BackupCopy, OnlyASourceKnownAbsentCountsAsGone) {
  // Only the first two errors prove that the photo is not there. The others say nothing about it,
  // so the copy fails and the photo is not taken for deleted.
  struct Case {
    const char* name;
    int err;
    int result;
  } cases[] = {
      {"deleted", ENOENT, CopySourceGone},
      {"its folder replaced by a file", ENOTDIR, CopySourceGone},
      {"the disk errs", EIO, CopyFailed},
      {"access denied", EACCES, CopyFailed},
  };
  for (const auto& c : cases) {
    env.ops.stat = [&, c](const std::string& p, struct stat* st) {
      if (p == source) {
        errno = c.err;
        return -1;
      }
      return ::stat(p.c_str(), st);
    };
    EXPECT_EQ(copy(), c.result) << c.name;
    // A source that is gone is a result, not an error, so it comes without a text.
    EXPECT_EQ(error.empty(), c.result == CopySourceGone) << c.name;
    EXPECT_FALSE(exists(dest)) << c.name;
  }
  // Deleted between the first look and the copy.
  env.ops = systemCopyFileOps();
  env.ops.open = [&](const std::string& p, int f, mode_t m) {
    // Removes the photo just as it is opened, after the first look has found it. The failing open
    // must be read as gone too.
    if (p == source) ::unlink(source.c_str());
    return ::open(p.c_str(), f, m);
  };
  EXPECT_EQ(copy(), CopySourceGone);
  EXPECT_EQ(error, "");
}

TEST_F(BackupCopy, AnEmptySourceFailsWithoutWritingAnything) {
  writeFile(source, "");
  EXPECT_EQ(copy(), CopyFailed);
  EXPECT_EQ(error, "the photo file is empty");
  // The check comes before any folder is made.
  EXPECT_FALSE(exists(base + "/root/G1"));
}

TEST_F(BackupCopy, TheFirstCopyIntoAFolderSweepsOtherRunsTemporaries) {
  makeDir(base + "/root/G1");
  const std::string folder = base + "/root/G1/";
  // Three files to tell apart: a temporary of process 17, one of this process (4242), and a file
  // kept aside. A sweep may take only the first; the second could belong to a copy under way and
  // the third is somebody's photo.
  writeFile(folder + "G1_0002.JPG.orvanta_tmp_17_600000", "old run");
  writeFile(folder + "G1_0003.JPG.orvanta_tmp_4242_600001", "this run");
  writeFile(folder + "G1_0004.JPG.orvanta_prev_600002", "kept aside");
  EXPECT_EQ(copy(false), CopyCopied);
  EXPECT_TRUE(exists(folder + "G1_0002.JPG.orvanta_tmp_17_600000")) << "only the first use sweeps";
  ::unlink(dest.c_str());
  // The copy was removed just before, so this one writes its own temporary in the folder it
  // sweeps.
  EXPECT_EQ(copy(true), CopyCopied);
  EXPECT_FALSE(exists(folder + "G1_0002.JPG.orvanta_tmp_17_600000"));
  EXPECT_TRUE(exists(folder + "G1_0003.JPG.orvanta_tmp_4242_600001"));
  EXPECT_TRUE(exists(folder + "G1_0004.JPG.orvanta_prev_600002"));
}

TEST_F(BackupCopy, NamesOfTemporaries) {
  // The closing underscore ends the number, so process 7 does not take "_77_" for its own.
  EXPECT_EQ(ownTempMarker(77), ".orvanta_tmp_77_");
  EXPECT_TRUE(isStaleTemporary("a.JPG.orvanta_tmp_7_1", 77));
  // A temporary without a process number cannot be this run's, so it is stale.
  EXPECT_TRUE(isStaleTemporary("a.JPG.orvanta_tmp", 77));
  EXPECT_FALSE(isStaleTemporary("a.JPG.orvanta_tmp_77_1", 77));
  EXPECT_FALSE(isStaleTemporary("a.JPG", 77));
  // 978307200 is the start of 2001 (UTC) in Unix time; 1.5 s later gives 1500 ms.
  EXPECT_EQ(millisSince2001(978307200.0 + 1.5), 1500.0);
}

TEST_F(BackupCopy, ProgressMovesChunkByChunkWhileTheCopyBlocks) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  int calls = 0;
  env.ops.copyRange = [&](int in, int out, std::size_t len) {
    // Holds the copy in its second chunk, so exactly one chunk, 65,536 bytes, has been counted
    // while the test looks.
    if (++calls == 2) {
      std::unique_lock<std::mutex> l(mu);
      cv.wait(l, [&] { return release; });
    }
    return ::copy_file_range(in, nullptr, out, nullptr, len, 0);
  };
  CopyProgress p;
  int result = -1;
  std::thread t([&] { result = copy(false, &p); });
  while (p.bytes.load() == 0) std::this_thread::yield();
  EXPECT_EQ(p.bytes.load(), 64u * 1024);
  // EXPECT and not ASSERT until the join: returning with the thread still running would end the
  // whole test program.
  EXPECT_FALSE(exists(dest)) << "nothing under the backup name while the copy hangs";
  {
    std::lock_guard<std::mutex> l(mu);
    // Set under the lock, so the waiting thread cannot miss it between its check and its sleep.
    release = true;
  }
  cv.notify_all();
  // result is a plain int written by the thread, so it may be read only after the join.
  t.join();
  EXPECT_EQ(result, CopyCopied);
  EXPECT_EQ(p.bytes.load(), 300'000u);
}

}  // namespace
