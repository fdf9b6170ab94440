// Killed at any moment, a queue write leaves the old or the new queue and a
// copy never leaves a part of a photo under its backup name.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>

#include "backup/core/backup_copy.h"
#include "backup/core/queue_file.h"
#include "tests/backup/core/backup_test_util.h"

extern char** environ;

using namespace backup_test;

namespace {

const std::string kHelper = std::string(ORVANTA_BUILD_DIR) + "/bin/orvanta_backup_test_helper";

pid_t spawn(std::vector<std::string> args) {
  args.insert(args.begin(), kHelper);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Nothing of ours beyond the three streams: a child that outlives the test
  // must not hold what the test holds (a lock its runner waits for).
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, kHelper.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

void killAfter(pid_t pid, int micros) {
  ::usleep(static_cast<useconds_t>(micros));
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// The queue the helper writes as its version n.
std::vector<std::string> version(long n) {
  std::vector<std::string> q{"/T/version/" + std::to_string(n)};
  for (long k = 0; k < 1 + n % 40; ++k)
    q.push_back("/T/Zoë & <Ann>/photo_" + std::to_string(n) + "_" + std::to_string(k) + ".JPG");
  return q;
}

class BackupKill : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = orvanta::test::makeTempDir("kill");
    const unsigned seed = std::random_device{}();
    rng.seed(seed);
    RecordProperty("seed", std::to_string(seed));
    std::cerr << "seed " << seed << "\n";
  }
  std::string dir;
  std::mt19937 rng;
};

// Polls for what a live child does; the limit only guards a hang.
bool waitUntil(const std::function<bool()>& done, double seconds = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    ::usleep(500);
  }
  return true;
}

TEST_F(BackupKill, EachReadOfAQueueFileGivesOneWholeQueueThatWasWritten) {
  std::uniform_int_distribution<int> moment(0, 20'000);
  for (int i = 0; i < 50; ++i) {
    // A fresh folder each round, and the kill only once the helper has
    // written once: every round then kills it amid its rewrites, however
    // slowly it starts.
    const std::string folder = dir + "/r" + std::to_string(i);
    makeDir(folder);
    const std::string path = folder + "/backup_queue.plist";
    pid_t pid = spawn({"rewrite-queue", path});
    ASSERT_GT(pid, 0);
    if (!waitUntil([&] { return exists(path); })) killAfter(pid, 0);
    ASSERT_TRUE(exists(path)) << "round " << i << ": the helper never wrote";
    killAfter(pid, moment(rng));
    auto text = readFile(path);
    auto q = orvanta::backup::decodeQueuePlist(text);
    ASSERT_TRUE(q) << "round " << i << ": " << text.substr(0, 200);
    ASSERT_FALSE(q->empty());
    const std::string head = "/T/version/";
    ASSERT_EQ(q->front().rfind(head, 0), 0u);
    EXPECT_EQ(*q, version(std::stol(q->front().substr(head.size())))) << "round " << i;
  }
}

TEST_F(BackupKill, AKilledCopyNeverLeavesAPartialPhotoUnderItsBackupName) {
  const std::string source = dir + "/src.CR3";
  const std::string photo = photoBytes(8u << 20);
  writeFile(source, photo);
  std::uniform_int_distribution<int> moment(0, 60'000);
  int landed = 0;
  for (int i = 0; i < 20; ++i) {
    const std::string root = dir + "/b" + std::to_string(i);
    makeDir(root);
    const std::string dest = root + "/Anna/Anna_0001.CR3";
    pid_t pid = spawn({"copy", source, dest, root, "65536"});
    ASSERT_GT(pid, 0);
    killAfter(pid, moment(rng));
    if (exists(dest)) {
      EXPECT_EQ(readFile(dest), photo) << "round " << i;
      ++landed;
    }
    for (const auto& n : names(root + "/Anna"))
      EXPECT_TRUE(n == "Anna_0001.CR3" || n.find(".orvanta_tmp_") != std::string::npos) << n;
    // The next run's first copy into the folder sweeps what was left and lands.
    std::string error;
    std::uint64_t bytes = 0;
    EXPECT_EQ(orvanta::backup::orvanta_backup_copy(source, dest, root, true, nullptr, &error, &bytes), 0) << error;
    EXPECT_EQ(names(root + "/Anna"), std::vector<std::string>{"Anna_0001.CR3"});
    EXPECT_EQ(readFile(dest), photo);
  }
  std::cerr << landed << " of 20 copies had landed when killed\n";
}

}  // namespace
