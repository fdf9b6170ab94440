// The application killed while photos wait for a missing backup folder: the
// next launch copies every one of them once the folder is there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "app/eula/resources.h"
#include "backup/core/queue_file.h"
#include "base/field_log.h"
#include "list/core/grid_store.h"
#include "platform/folders/folders.h"
#include "platform/preferences/preferences.h"
#include "tests/backup/core/backup_test_util.h"

extern char** environ;

using namespace backup_test;

namespace {

const std::string kApp = std::string(ORVANTA_BUILD_DIR) + "/bin/orvanta-tether";
const std::string kSimcam = std::string(ORVANTA_BUILD_DIR) + "/bin/orvanta-simcam";

pid_t spawn(const std::string& program, std::vector<std::string> args, const std::string& log) {
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.emplace_back("QT_QPA_PLATFORM=offscreen");
  // Unattended: the restart's "Resume your last shoot?" is answered with Resume.
  env.emplace_back("ORVANTA_AUTO_ANSWER_SHEETS=1");
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Nothing of ours beyond the three streams: a child that outlives the test
  // must not hold what the test holds (a lock its runner waits for).
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Polls while real processes work; the limit only guards a hang.
bool waitUntil(const std::function<bool()>& done, double seconds = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

int run(const std::string& program, std::vector<std::string> args, const std::string& log) {
  pid_t pid = spawn(program, std::move(args), log);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string fieldLog() { return readFile(orvanta_field_log_path()); }

// Kills the application when a check gives up early.
struct Running {
  pid_t pid = -1;
  ~Running() { stop(SIGKILL); }
  void stop(int sig) {
    if (pid <= 0) return;
    ::kill(pid, sig);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

size_t occurrences(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++n;
  return n;
}

// The worker tells in its record of any camera event whether it watches; a
// harmless one is sent until the answer says so, so the shots that follow
// are downloaded and not left with the camera. Each round waits for the
// worker's answer.
bool waitWatching(const std::string& log) {
  const std::string asked = "CAMERA_EVENT|event=0x00000206";
  for (int round = 0; round < 200; ++round) {
    const size_t before = occurrences(fieldLog(), asked);
    if (run(kSimcam, {"event", "object", "0x206"}, log) != 0) return false;
    std::string text;
    if (!waitUntil([&] { return occurrences(text = fieldLog(), asked) > before; })) return false;
    const size_t at = text.rfind(asked);
    const size_t end = text.find('\n', at);
    if (text.substr(at, end == std::string::npos ? std::string::npos : end - at).find("|watching=1") !=
        std::string::npos)
      return true;
  }
  return false;
}

// Every photo of the target's folder has its identical copy in the leg.
bool copied(const std::string& target, const std::string& leg) {
  const auto photos = names(target);
  if (photos.empty()) return false;
  for (const auto& n : photos)
    if (!exists(leg + "/" + n) || readFile(leg + "/" + n) != readFile(target + "/" + n)) return false;
  return true;
}

// A station over `target` with Anna's row and leg 1 on `leg` (copying or
// paused), the camera attached; started and watching.
void startWatchingStation(Running& app, const std::string& target, const std::string& leg, bool copying,
                          const std::string& log) {
  auto& prefs = OrvantaPreferences::standard();
  prefs.setBool("OrvantaEulaAccepted", true);
  prefs.setString("OrvantaEulaAcceptedVersion", OrvantaResources::standard().currentEulaVersion());
  prefs.setBool("OrvantaOnboardingShown", true);
  prefs.setString("OrvantaLastTargetDir", QString::fromStdString(target));
  prefs.setInteger("OrvantaLastSelectedRowIndex", 0);
  prefs.setString("OrvantaBackupDir", QString::fromStdString(leg));
  prefs.setBool("OrvantaBackupEnabled", copying);
  prefs.setBool("OrvantaBackup2On", false);
  ASSERT_TRUE(writeGridToPath(gridStorePath(), {{"Anna", "", "0", ""}}));
  ASSERT_EQ(run(kSimcam, {"attach"}, log), 0);
  app.pid = spawn(kApp, {}, log);
  ASSERT_GT(app.pid, 0);
  ASSERT_TRUE(waitUntil([] { return fieldLog().find("[Orvanta][SWAP] CONNECTED") != std::string::npos; }))
      << readFile(log);
  // A shot before watching starts would stay with the camera.
  ASSERT_TRUE(waitWatching(log)) << fieldLog();
}

TEST(BackupAppKill, PhotosQueuedBeforeAKillReachTheLegAfterTheRestart) {
  ASSERT_FALSE(orvanta::test::installPrivateWorker().empty());
  const std::string home = orvanta::test::sandboxHome();
  const std::string target = orvanta::test::makeTempDir("target");
  const std::string legs = orvanta::test::makeTempDir("legs");
  const std::string leg = legs + "/Event";  // missing until after the kill
  const std::string log = home + "/children.log";

  Running app;
  ASSERT_NO_FATAL_FAILURE(startWatchingStation(app, target, leg, true, log));
  ASSERT_EQ(run(kSimcam, {"shoot", "count=3"}, log), 0);
  ASSERT_TRUE(waitUntil([&] { return names(target + "/Anna").size() == 3; })) << readFile(log);
  const std::string queueFile = orvanta::folders::applicationSupport() + "/Orvanta Tether/backup_queue.plist";
  // The queue file is written a second after the first change; a crash
  // after that write finds it on disk.
  ASSERT_TRUE(waitUntil([&] { return orvanta::backup::readQueueFile(queueFile).size() == 3; }));
  app.stop(SIGKILL);
  EXPECT_FALSE(exists(leg)) << "nothing made where the folder is missing";
  EXPECT_EQ(orvanta::backup::readQueueFile(queueFile).size(), 3u);

  makeDir(leg);
  app.pid = spawn(kApp, {}, log);
  ASSERT_GT(app.pid, 0);
  ASSERT_TRUE(waitUntil([&] { return copied(target + "/Anna", leg + "/Anna"); })) << fieldLog();
  // A copy in place is off the queue only once its completion ran, which
  // logs the copy; the quit after that writes the queue without it.
  ASSERT_TRUE(waitUntil([&] {
    const std::string text = fieldLog();
    for (const auto& n : names(target + "/Anna"))
      if (text.find("[Orvanta][BACKUP] Backup: " + n + " — ") == std::string::npos) return false;
    return true;
  })) << fieldLog();
  app.stop(SIGTERM);
  EXPECT_TRUE(orvanta::backup::readQueueFile(queueFile).empty()) << "the quit wrote the empty queue";
}

// A kill within a second of a burst, before the queue file was written: the
// next launch finds the photos the leg lacks and copies every one.
TEST(BackupAppKill, PhotosFiledInTheLastSecondBeforeAKillReachTheLegAfterTheRestart) {
  ASSERT_FALSE(orvanta::test::installPrivateWorker().empty());
  const std::string home = orvanta::test::sandboxHome();
  const std::string target = orvanta::test::makeTempDir("target");
  const std::string leg = orvanta::test::makeTempDir("legs") + "/Event";
  const std::string log = home + "/children.log";
  makeDir(leg);

  // Paused: the photos only wait in the queue, which is written a second
  // after the first of them.
  Running app;
  ASSERT_NO_FATAL_FAILURE(startWatchingStation(app, target, leg, false, log));
  const std::string queueFile = orvanta::folders::applicationSupport() + "/Orvanta Tether/backup_queue.plist";
  ASSERT_EQ(run(kSimcam, {"shoot", "count=4"}, log), 0);
  ASSERT_TRUE(waitUntil([&] { return names(target + "/Anna").size() == 4; }, 60)) << readFile(log);
  app.stop(SIGKILL);
  const size_t inFile = orvanta::backup::readQueueFile(queueFile).size();
  std::printf("queue file after the kill: %zu of 4 photos\n", inFile);

  auto& prefs = OrvantaPreferences::standard();
  prefs.reload();
  prefs.setBool("OrvantaBackupEnabled", true);
  app.pid = spawn(kApp, {}, log);
  ASSERT_GT(app.pid, 0);
  ASSERT_TRUE(waitUntil([&] { return copied(target + "/Anna", leg + "/Anna"); })) << fieldLog();
  EXPECT_EQ(names(leg + "/Anna").size(), 4u);
  app.stop(SIGTERM);
}

}  // namespace
