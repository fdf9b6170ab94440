// The station killed at random moments during bursts: the application or its
// worker gets SIGKILL while frames arrive, then everything starts again. After
// the last start every frame the simulated camera took must be filed exactly
// once and byte for byte, or still be offered by the camera, or be on its card
// with the operator told of it by name; nothing is left in the target folder's
// root and the two files of a frame are filed together. A handful of rounds
// run in the suite; the seed and the account are printed, and
// tools/crash-rounds runs many more (ORVANTA_CRASH_ROUNDS, ORVANTA_CRASH_SEED).
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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
#include "child_wait.h"
#include "list/core/grid_store.h"
#include "platform/preferences/preferences.h"
#include "sandbox_home.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kApp = std::string(ORVANTA_BUILD_DIR) + "/bin/orvanta-tether";
const std::string kSimcam = std::string(ORVANTA_BUILD_DIR) + "/bin/orvanta-simcam";

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
std::string simcamDir() { return env("ORVANTA_SIMCAM_DIR"); }
std::string fieldLogPath() { return env("XDG_STATE_HOME") + "/Orvanta Photo Tether/field.log"; }

void sleepMs(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

pid_t spawn(const std::string& program, const std::vector<std::string>& args, const std::string& output,
            const std::vector<std::string>& extraEnv = {}) {
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) vars.emplace_back(*e);
  vars.insert(vars.end(), extraEnv.begin(), extraEnv.end());
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return orvanta::test::spawnProgram(argv, vars, output);
}

// One control command through the tool; true on "ok".
bool simcam(const std::vector<std::string>& args) {
  pid_t pid = spawn(kSimcam, args, orvanta::test::sandboxHome() + "/simcam-tool.txt");
  return pid > 0 && orvanta::test::waitExit(pid, 30) == 0;
}

std::string simcamStatus(const std::string& key) {
  std::ifstream in(simcamDir() + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return {};
}

size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The running worker of this test's private install, if any.
pid_t workerPid(const std::string& workerProgram) {
  pid_t found = -1;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code ec;
      const fs::path exe = fs::read_symlink("/proc/" + name + "/exe", ec);
      if (!ec && exe == workerProgram) found = std::stoi(name);
    }
    ::closedir(d);
  }
  return found;
}

uint64_t digest(const std::string& bytes) { return std::hash<std::string>{}(bytes) ^ (bytes.size() * 0x9E3779B97F4A7C15ull); }

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every regular file below a folder, by content.
std::map<uint64_t, std::vector<fs::path>> contents(const fs::path& dir, std::vector<fs::path>* hidden = nullptr) {
  std::map<uint64_t, std::vector<fs::path>> out;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    if (it->path().filename().string()[0] == '.') {
      if (hidden) hidden->push_back(it->path());
      continue;
    }
    out[digest(readAll(it->path()))].push_back(it->path());
  }
  return out;
}

// "Anna/Anna_0007" of ".../Anna/Anna_0007.CR3": where a file was filed and
// under which number.
std::string filedStem(const fs::path& p) { return (p.parent_path().filename() / p.stem()).string(); }

bool isCameraNamed(const std::string& name) {
  return name.rfind("IMG_", 0) == 0 || name.rfind("capture_", 0) == 0;
}

class Station {
 public:
  explicit Station(std::string worker) : worker_(std::move(worker)) {}

  void start() {
    connectedBefore_ = connectedLines();
    app_ = spawn(kApp, {}, orvanta::test::sandboxHome() + "/app-output.txt",
                 {"QT_QPA_PLATFORM=offscreen", "ORVANTA_AUTO_ANSWER_SHEETS=1"});
    ASSERT_GT(app_, 0);
  }
  // The camera connected (once more) since the start or the last call.
  bool waitConnected(double seconds = 40) {
    const size_t before = connectedBefore_;
    const bool ok = orvanta::test::waitUntil([&] { return connectedLines() > before; }, seconds);
    connectedBefore_ = connectedLines();
    return ok;
  }
  void killApp() {
    if (app_ > 0) ::kill(app_, SIGKILL);
    waitApp();
  }
  void quitApp() {
    if (app_ > 0) ::kill(app_, SIGTERM);
    waitApp();
  }
  void killWorker() {
    if (pid_t w = workerPid(worker_); w > 0) ::kill(w, SIGKILL);
  }
  // A worker left by a killed application finishes its download and ends.
  bool waitNoWorker(double seconds = 30) {
    return orvanta::test::waitUntil([&] { return workerPid(worker_) < 0; }, seconds);
  }
  // What the operator was told of frames left on the card, since the last
  // call: how many, and the camera's names of those it named.
  long takeReportedOnCard(std::set<std::string>& named) {
    long n = 0;
    for (const std::string& path : {fieldLogPath() + ".1", fieldLogPath()}) {
      std::ifstream in(path);
      for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("[Orvanta][CAMERA] ");
        if (at == std::string::npos) continue;
        const std::string rest = line.substr(at + 18);
        if (rest.find(" stayed on the camera's card") == std::string::npos) continue;
        n += std::atol(rest.c_str());
        const size_t open = rest.find(" ("), close = rest.find("): ");
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::string list = rest.substr(open + 2, close - open - 2);
        for (size_t start = 0; start <= list.size();) {
          const size_t comma = list.find(", ", start);
          named.insert(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
          if (comma == std::string::npos) break;
          start = comma + 2;
        }
      }
      std::remove(path.c_str());
    }
    connectedBefore_ = 0;
    return n;
  }

 private:
  size_t connectedLines() const { return count(readAll(fieldLogPath()) + "", "[Orvanta][SWAP] CONNECTED\n"); }
  void waitApp() {
    if (app_ > 0) orvanta::test::waitExit(app_, 60);
    app_ = -1;
  }
  std::string worker_;
  pid_t app_ = -1;
  size_t connectedBefore_ = 0;
};

}  // namespace

TEST(StationCrash, EveryFrameIsAccountedForAfterKillsDuringBursts) {
  const std::string seedText = env("ORVANTA_CRASH_SEED");
  const unsigned seed = seedText.empty() ? std::random_device{}() : static_cast<unsigned>(std::stoul(seedText));
  const int rounds = env("ORVANTA_CRASH_ROUNDS").empty() ? 3 : std::stoi(env("ORVANTA_CRASH_ROUNDS"));
  std::printf("crash seed: %u (ORVANTA_CRASH_SEED=%u repeats it), rounds: %d\n", seed, seed, rounds);
  std::fflush(stdout);
  std::mt19937 rng(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

  const std::string worker = orvanta::test::installPrivateWorker();
  ASSERT_FALSE(worker.empty());
  const fs::path target = orvanta::test::makeTempDir("target");
  auto& prefs = OrvantaPreferences::standard();
  prefs.setBool(QStringLiteral("OrvantaEulaAccepted"), true);
  prefs.setString(QStringLiteral("OrvantaEulaAcceptedVersion"), OrvantaResources::standard().currentEulaVersion());
  prefs.setBool(QStringLiteral("OrvantaOnboardingShown"), true);
  prefs.setString(QStringLiteral("OrvantaLastTargetDir"), QString::fromStdString(target.string()));
  prefs.setInteger(QStringLiteral("OrvantaLastSelectedRowIndex"), 0);
  ASSERT_TRUE(writeGridToPath(gridStorePath(), {{"Anna", "", "0", ""}}));
  // Frames shot while no worker holds the camera stay offered too.
  ASSERT_TRUE(simcam({"set", "replay_card_frames=1", "replay_spacing_ms=20"}));

  const fs::path sources = orvanta::test::makeTempDir("sources");
  std::map<uint64_t, std::string> shotFiles;  // content -> "round/shot/format"
  std::map<std::string, std::vector<uint64_t>> frames;  // "round/shot" -> its files' contents
  Station station(worker);
  long reportedOnCard = 0;
  std::set<std::string> namedOnCard;
  int shots = 0;
  for (int r = 0; r < rounds; ++r) {
    const bool card = pick(0, 2) != 0;
    const bool raw = pick(0, 1) == 1;
    const int rate = std::vector<int>{0, 3000, 20000}[static_cast<size_t>(pick(0, 2))];
    const bool killTheApp = pick(0, 1) == 1;
    const int burst = pick(3, 7);
    const int gapMs = pick(40, 300);
    // One round in eight is killed the moment the camera is connected, while
    // the station still acts on the connect.
    const int killAtMs = pick(0, 7) == 0 ? 0 : pick(0, burst * gapMs + 1200);
    SCOPED_TRACE("round " + std::to_string(r));
    ASSERT_TRUE(simcam({"card", card ? "insert" : "none"}));
    ASSERT_TRUE(simcam({"quality", raw ? "0x00640013" : "0x0013FF0F"}));
    ASSERT_TRUE(simcam({"set", "download_rate_kbps=" + std::to_string(rate)}));
    station.start();
    ASSERT_TRUE(station.waitConnected());

    const auto began = Clock::now();
    bool killed = false;
    auto killIfDue = [&] {
      if (killed || Clock::now() - began < std::chrono::milliseconds(killAtMs)) return;
      killed = true;
      if (killTheApp)
        station.killApp();
      else
        station.killWorker();
    };
    for (int s = 0; s < burst; ++s) {
      killIfDue();  // also before the first shot: a kill as the camera connects
      std::vector<std::string> args{"shoot"};
      for (const char* kind : raw ? std::vector<const char*>{"raw", "jpeg"} : std::vector<const char*>{"jpeg"}) {
        const std::string id = std::to_string(r) + "/" + std::to_string(s) + "/" + kind;
        std::string bytes = "shot " + id + " ";
        bytes.resize(static_cast<size_t>(pick(40'000, std::string(kind) == "raw" ? 900'000 : 300'000)));
        for (size_t i = 16; i < bytes.size(); i += 97) bytes[i] = static_cast<char>(rng());
        const fs::path p = sources / (std::to_string(r) + "-" + std::to_string(s) + "." + kind);
        std::ofstream(p, std::ios::binary) << bytes;
        shotFiles[digest(bytes)] = id;
        frames[std::to_string(r) + "/" + std::to_string(s)].push_back(digest(bytes));
        args.push_back(std::string(kind) + "=" + p.string());
      }
      ASSERT_TRUE(simcam(args));
      ++shots;
      const auto next = Clock::now() + std::chrono::milliseconds(gapMs);
      while (Clock::now() < next) {
        killIfDue();
        sleepMs(5);
      }
    }
    while (!killed) {
      killIfDue();
      sleepMs(5);
    }
    if (killTheApp) {
      ASSERT_TRUE(station.waitNoWorker());
    } else {
      // The station reconnects by itself and saves what the camera still held.
      EXPECT_TRUE(station.waitConnected());
      sleepMs(1500);
      station.quitApp();
      ASSERT_TRUE(station.waitNoWorker());
    }
    reportedOnCard += station.takeReportedOnCard(namedOnCard);
  }

  // A last start, left alone until everything has settled, then a quit.
  station.start();
  ASSERT_TRUE(station.waitConnected());
  auto settled = [&] {
    if (simcam({"status"}) && simcamStatus("frames_pending") != "0") return false;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(target, ec))
      if (e.is_regular_file()) return false;
    return true;
  };
  auto unsettled = [&] {
    std::string out = "frames_pending=" + simcamStatus("frames_pending") + "; in the target folder:";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(target, ec))
      if (e.is_regular_file()) out += " " + e.path().filename().string();
    return out;
  };
  // A bound, not a pace: the frames a round left with the camera come at the
  // simulated camera's rate (as slow as 3000 kbps), several times slower on a
  // loaded machine.
  EXPECT_TRUE(orvanta::test::waitUntil(settled, 180)) << unsettled();
  sleepMs(1000);
  station.quitApp();
  ASSERT_TRUE(station.waitNoWorker());
  reportedOnCard += station.takeReportedOnCard(namedOnCard);

  // The account.
  std::vector<fs::path> hidden;
  const auto filed = contents(target, &hidden);
  const auto pending = contents(fs::path(simcamDir()) / "frames");
  const auto onCard = contents(fs::path(simcamDir()) / "card1");
  int filedOnce = 0, duplicated = 0, offered = 0, cardOnly = 0, cardOnlyTold = 0, lost = 0, strangers = 0,
      stranded = 0, pairsSplit = 0;
  for (const auto& [key, id] : shotFiles) {
    const auto f = filed.find(key);
    const size_t n = f == filed.end() ? 0 : f->second.size();
    if (n == 1) {
      ++filedOnce;
    } else if (n > 1) {
      ++duplicated;
      ADD_FAILURE() << id << " filed " << n << " times";
    } else if (pending.count(key)) {
      ++offered;
    } else if (auto c = onCard.find(key); c != onCard.end()) {
      ++cardOnly;
      const std::string name = c->second.front().filename().string();
      if (namedOnCard.count(name))
        ++cardOnlyTold;
      else
        ADD_FAILURE() << id << " (" << name << ") is only on the card and nobody was told";
    } else {
      ++lost;
      ADD_FAILURE() << id << " is nowhere";
    }
  }
  // The two files of a RAW+JPEG frame, both filed: one folder, one number.
  for (const auto& [frame, keys] : frames) {
    if (keys.size() != 2) continue;
    const auto a = filed.find(keys[0]), b = filed.find(keys[1]);
    if (a == filed.end() || b == filed.end() || a->second.size() != 1 || b->second.size() != 1) continue;
    if (filedStem(a->second.front()) != filedStem(b->second.front())) {
      ++pairsSplit;
      ADD_FAILURE() << "frame " << frame << " filed apart: " << a->second.front() << " and " << b->second.front();
    }
  }
  for (const auto& [key, paths] : filed)
    if (!shotFiles.count(key)) strangers += static_cast<int>(paths.size());
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(target, ec))
    if (e.is_regular_file() && isCameraNamed(e.path().filename().string())) ++stranded;
  int recovered = 0;
  for (const auto& e : fs::directory_iterator(target / "Recovered from camera", ec))
    if (e.is_regular_file()) ++recovered;

  std::printf(
      "crash account (seed %u): %d rounds, %d shots, %zu files: %d filed once (%d in \"Recovered from camera\"), "
      "%d still offered by the camera; lost %d, duplicated %d, stranded %d, hidden temporaries left %zu, "
      "card-only %d (%d of them reported), pairs split %d; simulated camera LOST=%s\n",
      seed, rounds, shots, shotFiles.size(), filedOnce, recovered, offered, lost, duplicated, stranded, hidden.size(),
      cardOnly, cardOnlyTold, pairsSplit, simcamStatus("frames_lost").c_str());
  for (const fs::path& h : hidden) std::printf("  hidden temporary left: %s\n", h.c_str());
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(duplicated, 0);
  EXPECT_EQ(stranded, 0);
  EXPECT_EQ(strangers, 0);
  EXPECT_TRUE(hidden.empty());
  EXPECT_EQ(cardOnlyTold, cardOnly) << "every frame left on a card is reported";
  EXPECT_GE(reportedOnCard, cardOnly);
  EXPECT_EQ(pairsSplit, 0);
  EXPECT_EQ(simcamStatus("frames_lost"), "0");
}
