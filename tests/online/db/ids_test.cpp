/*
 * Checks the values the database layer uses to tell things apart: random UUID text, UTC stamps
 * with their strict parser, and the volume and file ids that recognise a photo after a rename. The
 * stamp tests pass a ManualClock in as a function, so expected strings are exact. The file tests
 * create real files in a temporary directory and compare the reported ids with what stat returns,
 * or with an id taken earlier from the same file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "db_test_support.h"
#include "online/db/ids.h"

namespace orvanta::online::test {
namespace {

void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

TEST(Uuid, RandomVersionFourTextNeverRepeats) {
  const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 20000; ++i) {
    std::string u = gen_uuid();
    ASSERT_TRUE(std::regex_match(u, shape)) << u;
    ASSERT_TRUE(seen.insert(u).second) << "repeated " << u;
  }
}

TEST(Uuid, ThreadsAndChildProcessesDrawDifferentValues) {
  // A generator seeded per thread or inherited across fork would replay.
  std::string a, b;
  std::thread t1([&] { a = gen_uuid(); });
  std::thread t2([&] { b = gen_uuid(); });
  t1.join();
  t2.join();
  EXPECT_NE(a, b);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Both sides draw after the fork, so state copied from the parent would make the child's value
    // equal the parent's next one.
    std::string u = gen_uuid();
    ssize_t w = ::write(fds[1], u.data(), u.size());
    // _exit skips the exit handlers and stdio buffers inherited from the test runner, which would
    // otherwise run or flush twice. UUID text is 36 bytes.
    _exit(w == 36 ? 0 : 1);
  }
  std::string mine = gen_uuid();
  // One byte more than the UUID, zeroed, so the text is terminated after 36 bytes are read.
  char buf[37] = {};
  ASSERT_EQ(::read(fds[0], buf, 36), 36);
  ::close(fds[0]);
  ::close(fds[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_NE(mine, std::string(buf));
}

TEST(Stamp, WholeSecondsTruncatedAndOffset) {
  ManualClock c;
  // One microsecond short of 14:05:10, so rounding instead of truncating would show as second 10.
  c.micros = utc(2025, 3, 1, 14, 5, 9) * 1000000 + 999999;
  EXPECT_EQ(now_iso8601_offset(0, c.fn()), "2025-03-01T14:05:09Z");
  EXPECT_EQ(now_iso8601_offset(-300, c.fn()), "2025-03-01T14:00:09Z");
  // 36000 seconds are ten hours: 14:05:09 becomes 00:05:09 and the date must roll over to 2 March.
  EXPECT_EQ(now_iso8601_offset(36000, c.fn()), "2025-03-02T00:05:09Z");
  EXPECT_EQ(now_iso8601_offset(0).size(), 20u);  // the real clock, same form
}

TEST(Stamp, ParsesOnlyTheExactForm) {
  int64_t s = 0;
  ASSERT_TRUE(parse_iso8601("2025-03-01T14:05:09Z", &s));
  EXPECT_EQ(s, utc(2025, 3, 1, 14, 5, 9));
  // The last entry has a one-digit second and a trailing space, so it is 20 characters long like a
  // valid stamp and a length check alone would let it through. Month 13 has the right shape and
  // fails only on its range.
  for (const char* bad : {"", "2025-03-01 14:05:09Z", "2025-03-01T14:05:09", "2025-03-01T14:05:09+00:00",
                          "2025-3-01T14:05:09Z", "soon", "2025-13-01T14:05:09Z", "2025-03-01T14:05:9Z "})
    EXPECT_FALSE(parse_iso8601(bad, &s)) << bad;
}

TEST(FileIdentity, MissingPathHasNone) {
  const std::string gone = orvanta::test::makeTempDir("id") + "/nothing.jpg";
  EXPECT_EQ(volume_id_for_path(gone), "");
  FileIdentity id = file_identity(gone);
  EXPECT_EQ(id.fs_volume_id, "");
  EXPECT_EQ(id.fs_file_id, "");
}

TEST(FileIdentity, VolumeIsItsUuidOrTheDeviceNumber) {
  const std::string dir = orvanta::test::makeTempDir("id");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  std::string vol = volume_id_for_path(dir);
  if (vol.rfind("vol:", 0) == 0) {
    EXPECT_TRUE(std::regex_match(vol, std::regex("^vol:[0-9A-F]{8}-([0-9A-F]{4}-){3}[0-9A-F]{12}$")))
        << vol;
  } else {
    // Without a volume UUID the id is the decimal device number, as stat reports it for the same
    // directory.
    EXPECT_EQ(vol, std::to_string(static_cast<int64_t>(st.st_dev)));
  }
}

TEST(FileIdentity, FollowsRenamesAndMovesButNotCopiesOrNewFiles) {
  const std::string dir = orvanta::test::makeTempDir("id");
  ::mkdir((dir + "/Anna").c_str(), 0755);
  ::mkdir((dir + "/Ben").c_str(), 0755);
  const std::string a = dir + "/Anna/Anna_0001.jpg";
  write_file(a, "photo");
  const FileIdentity first = file_identity(a);
  ASSERT_FALSE(first.fs_file_id.empty());
  struct stat st {};
  ASSERT_EQ(::stat(a.c_str(), &st), 0);
  // The id starts with the inode number. Anything more follows a dot, and without a dot find
  // returns npos and substr keeps the whole text.
  EXPECT_EQ(first.fs_file_id.substr(0, first.fs_file_id.find('.')), std::to_string(st.st_ino));

  const std::string renamed = dir + "/Anna/Anna_0002.jpg";
  ASSERT_EQ(::rename(a.c_str(), renamed.c_str()), 0);
  const FileIdentity r = file_identity(renamed);
  EXPECT_EQ(r.fs_volume_id, first.fs_volume_id);
  EXPECT_EQ(r.fs_file_id, first.fs_file_id);

  const std::string moved = dir + "/Ben/Ben_0001.jpg";
  ASSERT_EQ(::rename(renamed.c_str(), moved.c_str()), 0);
  EXPECT_EQ(file_identity(moved).fs_file_id, first.fs_file_id);

  const std::string link = dir + "/link.jpg";
  ASSERT_EQ(::symlink(moved.c_str(), link.c_str()), 0);
  // A symlink has an inode of its own, so equality here shows that the identity is taken from the
  // file it points to.
  EXPECT_EQ(file_identity(link).fs_file_id, first.fs_file_id);

  const std::string copy = dir + "/Anna/copy.jpg";
  write_file(copy, "photo");
  // Equal bytes do not make an equal identity: the copy is a separate file with its own inode.
  EXPECT_NE(file_identity(copy).fs_file_id, first.fs_file_id);

  // Delete and write anew under the same name, as often as it takes the file
  // system to hand out the old inode again: the identity must still differ.
  std::set<std::string> ids{file_identity(moved).fs_file_id};
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(::unlink(moved.c_str()), 0);
    write_file(moved, "other photo");
    // The set keeps the ids of all rounds, so a new file is compared with each earlier one and not
    // just with the one it replaced.
    EXPECT_TRUE(ids.insert(file_identity(moved).fs_file_id).second) << "identity reused";
  }
}

}  // namespace
}  // namespace orvanta::online::test
