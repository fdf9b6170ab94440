// Photo operations killed at random moments: a move between names, a folder
// rename, a split and an import run with a backup leg on and photos waiting
// in its queue, the station gets SIGKILL during the operation or within a
// second after it, and the real application starts again (in half the rounds
// that launch is killed too, and started once more). After it settled
// every photo must be once in its new folder under its new name, in the
// backup, and named by its new path in the upload database; a move's RAW+JPEG
// frames keep both files under one number; an import's sources are untouched. A few rounds run in the suite; the seed is printed,
// and tools/crash-rounds ops runs many more (ORVANTA_CRASH_ROUNDS,
// ORVANTA_CRASH_SEED, ORVANTA_CRASH_PHOTOS, ORVANTA_CRASH_OPS).
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/eula/resources.h"
#include "backup/core/queue_file.h"
#include "base/field_log.h"
#include "child_wait.h"
#include "list/core/grid_store.h"
#include "online/account/core/env_config.h"
#include "online/db/db.h"
#include "platform/folders/folders.h"
#include "platform/preferences/preferences.h"
#include "sandbox_home.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const std::string kApp = std::string(ORVANTA_BUILD_DIR) + "/bin/orvanta-tether";
const std::string kStation = std::string(ORVANTA_BUILD_DIR) + "/bin/orvanta_ops_station";

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
int envInt(const char* name, int fallback) { return env(name).empty() ? fallback : std::stoi(env(name)); }

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string supportFolder() { return orvanta::folders::applicationSupport() + "/Orvanta Tether"; }
std::string queuePath() { return supportFolder() + "/backup_queue.plist"; }
std::string dbPath() {
  return orvanta::folders::applicationSupport() + "/OrvantaPhotoTetherOnline/online-" +
         orvanta::online::current_build_env().env_id + ".db";
}

pid_t start(const std::vector<std::string>& argv, const std::string& output) {
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) vars.emplace_back(*e);
  vars.emplace_back("QT_QPA_PLATFORM=offscreen");
  // The restart's "Resume your last shoot?" is answered with Resume.
  vars.emplace_back("ORVANTA_AUTO_ANSWER_SHEETS=1");
  return orvanta::test::spawnProgram(argv, vars, output);
}

// Every regular file below a folder by content, hidden ones apart.
std::map<std::string, std::vector<fs::path>> byContent(const fs::path& dir, std::vector<fs::path>* hidden = nullptr) {
  std::map<std::string, std::vector<fs::path>> out;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    if (it->path().filename().string()[0] == '.') {
      if (hidden) hidden->push_back(it->path());
      continue;
    }
    out[readAll(it->path())].push_back(it->path());
  }
  return out;
}

struct Account {
  int photos = 0, lost = 0, stranded = 0, notBackedUp = 0, duplicated = 0, onlineStale = 0, hidden = 0, pairsSplit = 0;
  std::vector<std::string> details;  // the first few, to look at
  void note(const std::string& what) {
    if (details.size() < 6) details.push_back(what);
  }
  void add(const Account& a) {
    photos += a.photos;
    lost += a.lost;
    stranded += a.stranded;
    notBackedUp += a.notBackedUp;
    duplicated += a.duplicated;
    onlineStale += a.onlineStale;
    hidden += a.hidden;
    pairsSplit += a.pairsSplit;
  }
  std::string text() const {
    return std::to_string(photos) + " photos: " + std::to_string(lost) + " lost, " + std::to_string(stranded) +
           " stranded, " + std::to_string(notBackedUp) + " not backed up, " + std::to_string(duplicated) +
           " duplicated, " + std::to_string(onlineStale) + " online records on an old path, " +
           std::to_string(hidden) + " hidden temporaries, " + std::to_string(pairsSplit) +
           " RAW+JPEG pairs under two numbers";
  }
};

class Round {
 public:
  Round(std::mt19937& rng, int index, const std::string& op, int photos) : rng_(rng), op_(op), photos_(photos) {
    const std::string dir = orvanta::test::makeTempDir("round" + std::to_string(index));
    target_ = dir + "/target";
    backup_ = dir + "/backup";
    source_ = dir + "/card";
    output_ = dir + "/output.txt";
  }

  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  // A shoot on disk: Anna's photos (some already backed up, the rest waiting
  // in the queue and known to the upload database), Carla with a few.
  void prepare() {
    std::error_code ec;
    fs::remove_all(supportFolder(), ec);
    fs::remove_all(fs::path(dbPath()).parent_path(), ec);
    fs::create_directories(target_ + "/Anna");
    fs::create_directories(target_ + "/Carla");
    fs::create_directories(backup_ + "/Anna");
    fs::create_directories(supportFolder());
    auto& prefs = OrvantaPreferences::standard();
    prefs.reload();
    for (const QString& key : prefs.keysWithPrefix("Orvanta")) prefs.removeObjectForKey(key);
    prefs.setBool("OrvantaEulaAccepted", true);
    prefs.setString("OrvantaEulaAcceptedVersion", OrvantaResources::standard().currentEulaVersion());
    prefs.setBool("OrvantaOnboardingShown", true);
    prefs.setString("OrvantaLastTargetDir", QString::fromStdString(target_));
    prefs.setInteger("OrvantaLastSelectedRowIndex", 0);
    prefs.setString("OrvantaBackupDir", QString::fromStdString(backup_));
    prefs.setBool("OrvantaBackupEnabled", true);
    prefs.setBool("OrvantaBackup2On", false);
    ASSERT_TRUE(writeGridToPath(gridStorePath(), {{"Anna", "", "0", ""}, {"Carla", "", "0", ""}}));

    const int backedUp = pick(0, photos_ / 2);
    std::vector<std::string> queued;
    orvanta::online::Db db([] {
      return static_cast<int64_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count());
    });
    fs::create_directories(fs::path(dbPath()).parent_path());
    ASSERT_TRUE(db.open(dbPath()));
    const bool importing = op_ == "import";
    if (importing) fs::create_directories(source_);
    // A move's frames are shot RAW+JPEG: two files under one number.
    const bool pairs = op_ == "move";
    for (int i = 1; i <= photos_; ++i) {
      char name[32];
      if (pairs)
        std::snprintf(name, sizeof name, "Anna_%04d.%s", (i + 1) / 2, i % 2 ? "CR3" : "JPG");
      else
        std::snprintf(name, sizeof name, "%s_%04d.JPG", importing ? "IMG" : "Anna", i);
      std::string bytes = "photo " + op_ + " " + std::to_string(i) + " ";
      bytes.resize(static_cast<size_t>(pick(300, 3000)), static_cast<char>('a' + i % 26));
      const fs::path p = (importing ? fs::path(source_) : fs::path(target_) / "Anna") / name;
      std::ofstream(p, std::ios::binary) << bytes;
      photosByContent_[bytes] = p.string();
      if (importing) continue;
      if (i <= backedUp)
        std::ofstream(fs::path(backup_) / "Anna" / name, std::ios::binary) << bytes;
      else
        queued.push_back(p.string());
      orvanta::online::Capture cap;
      cap.capture_uuid = "c" + std::to_string(i);
      cap.asset_idem_key = "idem-" + cap.capture_uuid;
      cap.env = orvanta::online::current_build_env().env_id;
      cap.final_path = p.string();
      cap.size_bytes = static_cast<int64_t>(bytes.size());
      ASSERT_TRUE(db.record_capture(cap, "me", "acct", "album", "g1")) << db.last_error();
    }
    // Carla's own photos, backed up.
    for (int i = 1; i <= 3; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "Carla_%04d.JPG", i);
      const std::string bytes = "carla " + std::to_string(i);
      std::ofstream(fs::path(target_) / "Carla" / name, std::ios::binary) << bytes;
      fs::create_directories(fs::path(backup_) / "Carla");
      std::ofstream(fs::path(backup_) / "Carla" / name, std::ios::binary) << bytes;
      carla_.insert(bytes);
    }
    ASSERT_TRUE(orvanta::backup::writeQueueFile(queuePath(), queued));
  }

  // The operation, and SIGKILL at a random moment of it or soon after.
  std::vector<std::string> operation() {
    if (op_ == "move") return {"move", "Anna", "Carla"};
    if (op_ == "rename") return {"rename", "Anna", "Dora"};
    if (op_ == "split") return {"split", "Anna", "Eva", std::to_string(splitCount_ = pick(1, photos_))};
    return {"import", source_, "Anna"};
  }

  void killDuringTheOperation(int killWithinMs) {
    std::vector<std::string> argv{kStation};
    for (auto& a : operation()) argv.push_back(a);
    const pid_t pid = start(argv, output_);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(orvanta::test::waitUntil(
        [&] { return readAll(output_).find("OPERATION BEGINS") != std::string::npos; }, 90))
        << readAll(output_);
    // Half the kills in the first moments, where most of the renames are.
    killAfterMs_ = pick(0, 1) ? pick(0, 150) : pick(0, killWithinMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs_));
    endedBeforeKill_ = readAll(output_).find("OPERATION ENDS") != std::string::npos;
    ::kill(pid, SIGKILL);
    orvanta::test::waitExit(pid, 30);
  }

  // In half the rounds the launch that finishes the operation is killed too,
  // at a random moment of its first second and a half.
  void maybeKillTheRestart() {
    logBeforeRestarts_ = readAll(orvanta_field_log_path()).size();
    if (!pick(0, 1)) return;
    restartKilledAfterMs_ = pick(0, 1500);
    const pid_t pid = start({kApp}, output_);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(restartKilledAfterMs_));
    ::kill(pid, SIGKILL);
    orvanta::test::waitExit(pid, 30);
  }

  // The real application, left until the queue is empty and no record is
  // left, then quit.
  void restartAndSettle() {
    const size_t logBefore = logBeforeRestarts_;
    const size_t logAtStart = readAll(orvanta_field_log_path()).size();
    const pid_t pid = start({kApp}, output_);
    ASSERT_GT(pid, 0);
    auto settled = [&] {
      // Through its launch (the sweep of what a killed run left included):
      // a quit before that leaves the sweep to the next launch.
      const std::string log = readAll(orvanta_field_log_path());
      const size_t from = log.size() >= logAtStart ? logAtStart : 0;  // 0: the log was rotated meanwhile
      if (log.find("[Orvanta][LAUNCH] firstRun=", from) == std::string::npos) return false;
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(supportFolder(), ec))
        if (e.path().filename().string().rfind("operation-", 0) == 0) return false;
      if (!orvanta::backup::readQueueFile(queuePath()).empty()) return false;
      // Every photo of the target is in the backup.
      for (const auto& [bytes, paths] : byContent(target_))
        for (const auto& p : paths)
          if (readAll(fs::path(backup_) / fs::relative(p, target_)) != bytes) return false;
      return true;
    };
    settled_ = orvanta::test::waitUntil(settled, 120);
    ::kill(pid, SIGTERM);
    orvanta::test::waitExit(pid, 90);
    const std::string log = readAll(orvanta_field_log_path());
    finishedAtLaunch_ = log.size() > logBefore && log.find("is finished:", logBefore) != std::string::npos;
  }

  Account account() {
    Account a;
    std::vector<fs::path> hidden;
    const auto inTarget = byContent(target_, &hidden);
    const auto inBackup = byContent(backup_);
    a.hidden = static_cast<int>(hidden.size());
    for (const auto& h : hidden) {
      std::error_code sizeError;
      a.note("hidden file left: " + h.string() + " (" + std::to_string(fs::file_size(h, sizeError)) + " bytes)");
    }
    orvanta::online::Db db([] { return int64_t(0); });
    const bool dbOpen = db.open(dbPath());
    // Killed before the operation made its record: nothing of it happened,
    // and every photo is where it was.
    notBegun_ = op_ != "import";
    for (const auto& [bytes, original] : photosByContent_) {
      const auto f = inTarget.find(bytes);
      if (f == inTarget.end() || f->second.size() != 1 || f->second.front() != fs::path(original)) notBegun_ = false;
    }
    int n = 0;
    for (const auto& [bytes, original] : photosByContent_) {
      ++n;
      ++a.photos;
      const auto found = inTarget.find(bytes);
      if (op_ == "import" && readAll(original) != bytes) ++a.lost;  // a source is never touched
      if (found == inTarget.end()) {
        // An import may not have reached it: its source holds it.
        if (op_ != "import") ++a.lost, a.note("lost: " + original);
        continue;
      }
      const fs::path at = found->second.front();
      if (found->second.size() > 1)
        ++a.duplicated, a.note("twice in the target: " + at.string() + " and " + found->second[1].string());
      const std::string folder = at.parent_path().filename().string(), name = at.filename().string();
      if (!notBegun_ && !expectedPlace(original, folder, name)) ++a.stranded, a.note("stranded: " + at.string());
      const auto b = inBackup.find(bytes);
      const fs::path mirror = fs::path(backup_) / fs::relative(at, target_);
      if (b != inBackup.end() && b->second.size() > 1)
        ++a.duplicated, a.note("twice in the backup: " + b->second[0].string() + " and " + b->second[1].string());
      else if (b == inBackup.end() || b->second.front() != mirror)
        ++a.notBackedUp, a.note("not backed up: " + at.string());
      if (dbOpen && op_ != "import" && !db.find_capture_by_path(orvanta::online::current_build_env().env_id, at.string()))
        ++a.onlineStale, a.note("online record on an old path: " + at.string());
    }
    (void)n;
    // Both files of a frame keep one name: where its RAW went, its JPEG went.
    std::map<std::string, std::set<std::string>> newStems;
    for (const auto& [bytes, original] : photosByContent_) {
      const auto found = inTarget.find(bytes);
      if (found == inTarget.end()) continue;
      const fs::path at = found->second.front();
      newStems[fs::path(original).stem().string()].insert((at.parent_path().filename() / at.stem()).string());
    }
    for (const auto& [stem, places] : newStems)
      if (places.size() > 1) ++a.pairsSplit, a.note("the files of " + stem + " are under two names");
    for (const auto& bytes : carla_)
      if (!inTarget.count(bytes) || inTarget.at(bytes).size() != 1) ++a.lost;
    return a;
  }

  std::string describe() const {
    return op_ + (op_ == "split" ? " of " + std::to_string(splitCount_) : std::string()) + ", killed " +
           std::to_string(killAfterMs_) + " ms in" + (endedBeforeKill_ ? " (after it ended)" : "") +
           (restartKilledAfterMs_ >= 0 ? ", its restart killed " + std::to_string(restartKilledAfterMs_) + " ms in"
                                       : std::string()) +
           (finishedAtLaunch_ ? ", finished by a launch" : "") + (notBegun_ ? ", before it began" : "") +
           (settled_ ? "" : ", NOT SETTLED");
  }
  bool settled() const { return settled_; }

 private:
  // Where a photo must be after the operation.
  bool expectedPlace(const std::string& original, const std::string& folder, const std::string& name) const {
    if (op_ == "move") return folder == "Carla" && name.rfind("Carla_", 0) == 0;
    if (op_ == "rename") return folder == "Dora" && name.rfind("Dora_", 0) == 0;
    if (op_ == "import") return folder == "Anna" && name.rfind("Anna_", 0) == 0;
    // A split: the first shots go to Eva, the rest stay Anna's.
    const int number = std::stoi(fs::path(original).stem().string().substr(5));
    if (number <= splitCount_) return folder == "Eva" && name.rfind("Eva_", 0) == 0;
    return folder == "Anna" && fs::path(original).filename().string() == name;
  }

  std::mt19937& rng_;
  std::string op_;
  int photos_;
  int splitCount_ = 0;
  int killAfterMs_ = 0, restartKilledAfterMs_ = -1;
  size_t logBeforeRestarts_ = 0;
  bool endedBeforeKill_ = false, settled_ = false, finishedAtLaunch_ = false, notBegun_ = false;
  std::string target_, backup_, source_, output_;
  std::map<std::string, std::string> photosByContent_;  // content -> where it was
  std::set<std::string> carla_;
};

}  // namespace

TEST(OperationsCrash, EveryPhotoIsInItsNewPlaceAndBackedUpAfterKillsDuringOperations) {
  const std::string seedText = env("ORVANTA_CRASH_SEED");
  const unsigned seed = seedText.empty() ? std::random_device{}() : static_cast<unsigned>(std::stoul(seedText));
  const int rounds = envInt("ORVANTA_CRASH_ROUNDS", 4);
  const int photos = envInt("ORVANTA_CRASH_PHOTOS", 200);
  const std::string only = env("ORVANTA_CRASH_OPS");  // move, rename, split or import
  std::printf("ops crash seed: %u (ORVANTA_CRASH_SEED=%u repeats it), rounds: %d, photos: %d\n", seed, seed, rounds,
              photos);
  std::fflush(stdout);
  std::mt19937 rng(seed);
  const std::vector<std::string> ops{"move", "rename", "split", "import"};
  Account total;
  std::map<std::string, Account> perOp;
  for (int r = 0; r < rounds; ++r) {
    const std::string op = only.empty() ? ops[static_cast<size_t>(r) % ops.size()] : only;
    SCOPED_TRACE("round " + std::to_string(r) + ": " + op);
    Round round(rng, r, op, photos);
    ASSERT_NO_FATAL_FAILURE(round.prepare());
    // Up to a second and a half: during the operation, or within a second after.
    ASSERT_NO_FATAL_FAILURE(round.killDuringTheOperation(1500));
    ASSERT_NO_FATAL_FAILURE(round.maybeKillTheRestart());
    ASSERT_NO_FATAL_FAILURE(round.restartAndSettle());
    const Account a = round.account();
    std::printf("round %d: %s — %s\n", r, round.describe().c_str(), a.text().c_str());
    for (const auto& d : a.details) std::printf("    %s\n", d.c_str());
    std::fflush(stdout);
    EXPECT_TRUE(round.settled()) << round.describe();
    total.add(a);
    perOp[op].add(a);
  }
  for (const auto& [op, a] : perOp) std::printf("ops crash account, %s: %s\n", op.c_str(), a.text().c_str());
  std::printf("ops crash account (seed %u): %d rounds, %s\n", seed, rounds, total.text().c_str());
  EXPECT_EQ(total.lost, 0);
  EXPECT_EQ(total.stranded, 0);
  EXPECT_EQ(total.notBackedUp, 0);
  EXPECT_EQ(total.duplicated, 0);
  EXPECT_EQ(total.onlineStale, 0);
  EXPECT_EQ(total.hidden, 0);
  EXPECT_EQ(total.pairsSplit, 0);
}
