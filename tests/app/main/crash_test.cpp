// The station killed at random moments during bursts: the application or its
// worker gets SIGKILL while frames arrive, then everything starts again. After
// the last start every frame the simulated camera took must be filed exactly
// once and byte for byte, or still be offered by the camera, or be on its card
// with the operator told of it by name; nothing is left in the target folder's
// root and the two files of a frame are filed together. A second run pauses
// capture (the target's drive full, the target read-only) and stops the
// worker (SIGSTOP) in the middle of bursts, killing or quitting the station
// at those steps too: once the station is idle again nothing of the round
// stays with the camera. A third run shoots while the station connects (the
// camera's leftovers being drained, a worker killed and replaced mid-burst)
// and downloads frames slower than the answer watch. Each round selects a
// person of its own: every frame filed under a name is filed under the one
// selected when it was shot, and no shot is refused for want of a place to
// save it. A handful of rounds run in the suite; the seed and the account
// are printed, and tools/crash-rounds runs many more (ORVANTA_CRASH_ROUNDS,
// ORVANTA_CRASH_SEED).
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// One control command through the tool: "ok", or "error …".
std::string simcamAnswer(const std::vector<std::string>& args) {
  const std::string output = orvanta::test::sandboxHome() + "/simcam-tool.txt";
  std::remove(output.c_str());
  pid_t pid = spawn(kSimcam, args, output);
  const int status = pid > 0 ? orvanta::test::waitExit(pid, 30) : -1;
  std::ifstream in(output);
  std::string answer;
  std::getline(in, answer);
  if (status == 0) return "ok";
  return answer.empty() ? "error status " + std::to_string(status) : answer;
}
// True on "ok".
bool simcam(const std::vector<std::string>& args) { return simcamAnswer(args) == "ok"; }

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
  bool workerRunning() const { return workerPid(worker_) > 0; }
  // The worker stops as a hung process does: no answer, no output.
  bool stopWorker() {
    const pid_t w = workerPid(worker_);
    return w > 0 && ::kill(w, SIGSTOP) == 0;
  }
  bool running() const { return app_ > 0; }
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
      if (!env("ORVANTA_CRASH_SHOW_LOG").empty()) std::printf("---- %s\n%s", path.c_str(), readAll(path).c_str());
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

// The names of the list; each round selects one of them.
const std::vector<std::string> kPeople{"Anna", "Ben", "Cleo"};
const std::string kRecoveredFolder = "Recovered from camera";

// The frames the simulated camera is given, by the content of their files.
struct Shots {
  fs::path sources = orvanta::test::makeTempDir("sources");
  std::map<uint64_t, std::string> files;                 // content -> "round/shot/format"
  std::map<std::string, std::vector<uint64_t>> frames;  // "round/shot" -> its files' contents
  std::map<std::string, std::string> person;            // "round/shot" -> the name selected when shot
  std::string selected = kPeople[0];                    // the station's selection for the next shots
  int count = 0;
  int refused = 0;  // shutters the camera refused for want of a place to save

  // One frame (a JPEG, or a RAW and a JPEG) of random bytes, shot. A RAW of
  // `rawBytes` when given (a slow download). False only when the camera
  // failed otherwise; a refusal for want of a destination is counted.
  bool shoot(std::mt19937& rng, const std::string& frame, bool raw, size_t rawBytes = 0) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<std::string> args{"shoot"};
    std::vector<fs::path> written;
    for (const char* kind : raw ? std::vector<const char*>{"raw", "jpeg"} : std::vector<const char*>{"jpeg"}) {
      const std::string id = frame + "/" + kind;
      std::string bytes = "shot " + id + " ";
      const bool isRaw = std::string(kind) == "raw";
      bytes.resize(isRaw && rawBytes ? rawBytes : static_cast<size_t>(pick(40'000, isRaw ? 900'000 : 300'000)));
      for (size_t i = 16; i < bytes.size(); i += 97) bytes[i] = static_cast<char>(rng());
      std::string name = frame;
      for (char& c : name)
        if (c == '/') c = '-';
      const fs::path p = sources / (name + "." + kind);
      std::ofstream(p, std::ios::binary) << bytes;
      written.push_back(p);
      files[digest(bytes)] = id;
      frames[frame].push_back(digest(bytes));
      args.push_back(std::string(kind) + "=" + p.string());
    }
    person[frame] = selected;
    ++count;
    const std::string answer = simcamAnswer(args);
    // The camera holds the bytes now; the big sources would only fill the disk.
    for (const fs::path& p : written) std::remove(p.c_str());
    if (answer == "ok") return true;
    if (answer.find("card missing or full") == std::string::npos && answer.find("no host capacity") == std::string::npos) {
      ADD_FAILURE() << "shoot " << frame << ": " << answer;
      return false;
    }
    // Nothing was taken: no frame to account for, but a shot refused.
    std::printf("  shot %s refused: %s\n", frame.c_str(), answer.c_str());
    for (uint64_t key : frames[frame]) files.erase(key);
    frames.erase(frame);
    person.erase(frame);
    ++refused;
    return true;
  }
};

// Frames of the shots that are still with the camera: offered again (pending)
// or, when `cardToo`, only on its card.
int framesWithTheCamera(const Shots& shots, const std::string& roundPrefix, const fs::path& target, bool cardToo) {
  const auto filed = contents(target);
  const auto pending = contents(fs::path(simcamDir()) / "frames");
  const auto onCard = contents(fs::path(simcamDir()) / "card1");
  int left = 0;
  for (const auto& [frame, keys] : shots.frames) {
    if (frame.rfind(roundPrefix, 0) != 0) continue;
    bool with = false;
    for (uint64_t key : keys)
      with = with || (!filed.count(key) && (pending.count(key) || (cardToo && onCard.count(key))));
    if (with) {
      ++left;
      std::printf("  frame %s stayed with the camera\n", frame.c_str());
    }
  }
  return left;
}

// Every frame filed once and byte for byte, or still offered, or on the card
// with the operator told; nothing else in the target; the two files of a
// frame together. Prints the account.
void checkTheAccount(const Shots& shots, const fs::path& target, const std::set<std::string>& namedOnCard,
                     long reportedOnCard, unsigned seed, int rounds, const std::string& extra = {}) {
  std::vector<fs::path> hidden;
  const auto filed = contents(target, &hidden);
  const auto pending = contents(fs::path(simcamDir()) / "frames");
  const auto onCard = contents(fs::path(simcamDir()) / "card1");
  int filedOnce = 0, duplicated = 0, offered = 0, cardOnly = 0, cardOnlyTold = 0, lost = 0, strangers = 0,
      stranded = 0, pairsSplit = 0;
  std::set<std::string> cardOnlyFrames;
  for (const auto& [key, id] : shots.files) {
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
      cardOnlyFrames.insert(id.substr(0, id.rfind('/')));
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
  for (const auto& [frame, keys] : shots.frames) {
    if (keys.size() != 2) continue;
    const auto a = filed.find(keys[0]), b = filed.find(keys[1]);
    if (a == filed.end() || b == filed.end() || a->second.size() != 1 || b->second.size() != 1) continue;
    if (filedStem(a->second.front()) != filedStem(b->second.front())) {
      ++pairsSplit;
      ADD_FAILURE() << "frame " << frame << " filed apart: " << a->second.front() << " and " << b->second.front();
    }
  }
  for (const auto& [key, paths] : filed)
    if (!shots.files.count(key)) strangers += static_cast<int>(paths.size());
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(target, ec))
    if (e.is_regular_file() && isCameraNamed(e.path().filename().string())) ++stranded;
  int recovered = 0;
  for (const auto& e : fs::directory_iterator(target / kRecoveredFolder, ec))
    if (e.is_regular_file()) ++recovered;
  // Filed under a name: the name selected when the frame was shot.
  int otherPerson = 0;
  for (const auto& [frame, keys] : shots.frames) {
    const auto who = shots.person.find(frame);
    for (uint64_t key : keys) {
      const auto f = filed.find(key);
      if (f == filed.end() || who == shots.person.end()) continue;
      const std::string folder = f->second.front().parent_path().filename().string();
      if (folder == kRecoveredFolder || folder == who->second) continue;
      ++otherPerson;
      ADD_FAILURE() << "frame " << frame << ", shot for " << who->second << ", filed as " << f->second.front();
    }
  }

  std::printf(
      "crash account (seed %u): %d rounds, %d shots, %zu files: %d filed once (%d in \"Recovered from camera\"), "
      "%d still offered by the camera; lost %d, duplicated %d, stranded %d, hidden temporaries left %zu, "
      "card-only %d files of %zu frames (%d files reported, %d unnamed), pairs split %d, refused for want of a "
      "destination %d, filed under a person other than the one selected when shot %d%s; simulated camera LOST=%s\n",
      seed, rounds, shots.count, shots.files.size(), filedOnce, recovered, offered, lost, duplicated, stranded,
      hidden.size(), cardOnly, cardOnlyFrames.size(), cardOnlyTold, cardOnly - cardOnlyTold, pairsSplit, shots.refused,
      otherPerson, extra.c_str(), simcamStatus("frames_lost").c_str());
  for (const fs::path& h : hidden) std::printf("  hidden temporary left: %s\n", h.c_str());
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(duplicated, 0);
  EXPECT_EQ(stranded, 0);
  EXPECT_EQ(strangers, 0);
  EXPECT_TRUE(hidden.empty());
  EXPECT_EQ(cardOnlyTold, cardOnly) << "every frame left on a card is reported";
  EXPECT_GE(reportedOnCard, static_cast<long>(cardOnlyFrames.size())) << "the notices count frames";
  EXPECT_EQ(pairsSplit, 0);
  EXPECT_EQ(shots.refused, 0) << "shots refused for want of a destination";
  EXPECT_EQ(otherPerson, 0);
  EXPECT_EQ(simcamStatus("frames_lost"), "0");
}

struct RunSettings {
  unsigned seed;
  int rounds;
};
RunSettings runSettings(int defaultRounds) {
  const std::string seedText = env("ORVANTA_CRASH_SEED");
  const unsigned seed = seedText.empty() ? std::random_device{}() : static_cast<unsigned>(std::stoul(seedText));
  const int rounds = env("ORVANTA_CRASH_ROUNDS").empty() ? defaultRounds : std::stoi(env("ORVANTA_CRASH_ROUNDS"));
  std::printf("crash seed: %u (ORVANTA_CRASH_SEED=%u repeats it), rounds: %d\n", seed, seed, rounds);
  std::fflush(stdout);
  return {seed, rounds};
}

// The station's profile: accepted, its target, its names, the first selected.
void seedProfile(const fs::path& target) {
  auto& prefs = OrvantaPreferences::standard();
  prefs.setBool(QStringLiteral("OrvantaEulaAccepted"), true);
  prefs.setString(QStringLiteral("OrvantaEulaAcceptedVersion"), OrvantaResources::standard().currentEulaVersion());
  prefs.setBool(QStringLiteral("OrvantaOnboardingShown"), true);
  prefs.setString(QStringLiteral("OrvantaLastTargetDir"), QString::fromStdString(target.string()));
  prefs.setInteger(QStringLiteral("OrvantaLastSelectedRowIndex"), 0);
  std::vector<std::vector<std::string>> rows;
  for (const std::string& name : kPeople) rows.push_back({name, "", "0", ""});
  ASSERT_TRUE(writeGridToPath(gridStorePath(), rows));
}

// While the station is down: the name it selects at its next start, for the
// shots that follow. The station keeps the selection as a row of its list,
// which gains rows (a folder of recovered frames) as photos are filed.
void selectPerson(Shots& shots, int person) {
  const std::string& name = kPeople[static_cast<size_t>(person)];
  const auto rows = orvantaReadGridFile(gridStorePath());
  ASSERT_TRUE(rows.has_value());
  long row = -1;
  for (size_t i = 0; i < rows->size() && row < 0; ++i)
    if (!(*rows)[i].empty() && (*rows)[i][0] == name) row = static_cast<long>(i);
  ASSERT_GE(row, 0) << name << " is not in the list";
  auto& prefs = OrvantaPreferences::standard();
  prefs.reload();
  prefs.setInteger(QStringLiteral("OrvantaLastSelectedRowIndex"), row);
  shots.selected = name;
}

// Nothing waits with the camera and nothing lies in the target's root.
bool settled(const fs::path& target) {
  if (simcam({"status"}) && simcamStatus("frames_pending") != "0") return false;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(target, ec))
    if (e.is_regular_file()) return false;
  return true;
}
std::string unsettled(const fs::path& target) {
  std::string out = "frames_pending=" + simcamStatus("frames_pending") + "; in the target folder:";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(target, ec))
    if (e.is_regular_file()) out += " " + e.path().filename().string();
  return out;
}

// A last start, left alone until everything has settled, then a quit.
void lastStart(Station& station, Shots& shots, const fs::path& target, std::set<std::string>& namedOnCard,
               long& reportedOnCard) {
  selectPerson(shots, 0);
  station.start();
  ASSERT_TRUE(station.waitConnected());
  // A bound, not a pace: the frames a round left with the camera come at the
  // simulated camera's rate (as slow as 3000 kbps), several times slower on a
  // loaded machine.
  EXPECT_TRUE(orvanta::test::waitUntil([&] { return settled(target); }, 180)) << unsettled(target);
  sleepMs(1000);
  station.quitApp();
  ASSERT_TRUE(station.waitNoWorker());
  reportedOnCard += station.takeReportedOnCard(namedOnCard);
}

}  // namespace

TEST(StationCrash, EveryFrameIsAccountedForAfterKillsDuringBursts) {
  const auto [seed, rounds] = runSettings(3);
  std::mt19937 rng(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

  const std::string worker = orvanta::test::installPrivateWorker();
  ASSERT_FALSE(worker.empty());
  const fs::path target = orvanta::test::makeTempDir("target");
  seedProfile(target);
  // Frames shot while no worker holds the camera stay offered too.
  ASSERT_TRUE(simcam({"set", "replay_card_frames=1", "replay_spacing_ms=20"}));

  Shots shots;
  Station station(worker);
  long reportedOnCard = 0;
  std::set<std::string> namedOnCard;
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
    selectPerson(shots, pick(0, static_cast<int>(kPeople.size()) - 1));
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
      ASSERT_TRUE(shots.shoot(rng, std::to_string(r) + "/" + std::to_string(s), raw));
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

  lastStart(station, shots, target, namedOnCard, reportedOnCard);

  checkTheAccount(shots, target, namedOnCard, reportedOnCard, seed, rounds);
}

namespace {

// The target folder is a drive of its own (a tmpfs in this test's mount
// namespace), so it can fill up and be remounted read-only.
constexpr uint64_t kRoomyDrive = 2ull << 30;

bool remount(const fs::path& target, const std::string& options) {
  // Read-only waits for a file being written there (a download) to close.
  int error = 0;
  const bool done = orvanta::test::waitUntil(
      [&] {
        if (::mount(nullptr, target.c_str(), nullptr, MS_REMOUNT, options.c_str()) == 0) return true;
        error = errno;
        return false;
      },
      20);
  if (!done) ADD_FAILURE() << "remount " << options << ": " << std::strerror(error);
  return done;
}
// Full: less room than the station keeps free, still room for a few photos.
bool fill(const fs::path& target) {
  struct statvfs v {};
  if (::statvfs(target.c_str(), &v) != 0) return false;
  const uint64_t used = (v.f_blocks - v.f_bfree) * v.f_frsize;
  return remount(target, "size=" + std::to_string(used + (100ull << 20)));
}

size_t logCount(const std::string& needle) {
  return count(readAll(fieldLogPath() + ".1") + readAll(fieldLogPath()), needle);
}
bool logGrows(const std::string& needle, size_t from, double seconds) {
  return orvanta::test::waitUntil([&] { return logCount(needle) > from; }, seconds);
}

const std::string kInNamespace = "ORVANTA_CRASH_IN_NAMESPACE";

// Runs this test again in a user and mount namespace of its own, where it may
// mount; false when the system offers none.
bool rerunInANamespace(int* status) {
  const std::string unshare = "/usr/bin/unshare";
  const std::vector<std::string> ns{"--map-current-user", "--mount", "--keep-caps"};
  std::vector<std::string> probe{unshare};
  probe.insert(probe.end(), ns.begin(), ns.end());
  probe.push_back("/bin/true");
  const std::string probeOut = orvanta::test::sandboxHome() + "/namespace-probe.txt";
  pid_t pid = orvanta::test::spawnProgram(probe, orvanta::test::environmentWithout({}), probeOut);
  if (pid <= 0 || orvanta::test::waitExit(pid, 30) != 0) return false;

  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  std::vector<std::string> argv{unshare};
  argv.insert(argv.end(), ns.begin(), ns.end());
  argv.push_back(self.string());
  argv.push_back("--gtest_filter=StationCrash.NothingStaysWithTheCameraAfterPausesAndStalls");
  auto vars = orvanta::test::environmentWithout({kInNamespace, "ORVANTA_TEST_OWN_ENV"});
  vars.push_back(kInNamespace + "=1");
  vars.push_back("ORVANTA_TEST_OWN_ENV=" + kInNamespace);
  const std::string out = orvanta::test::sandboxHome() + "/namespace-run.txt";
  pid = orvanta::test::spawnProgram(argv, vars, out);
  if (pid <= 0) return false;
  *status = orvanta::test::waitExit(pid, 4 * 3600);
  std::fputs(readAll(out).c_str(), stdout);
  return true;
}

}  // namespace

TEST(StationCrash, NothingStaysWithTheCameraAfterPausesAndStalls) {
  if (env(kInNamespace.c_str()).empty()) {
    int status = -1;
    if (!rerunInANamespace(&status)) GTEST_SKIP() << "no user and mount namespace to give the target a drive of its own";
    EXPECT_EQ(status, 0) << "the run in its namespace failed (its output is above)";
    return;
  }
  const auto [seed, rounds] = runSettings(3);
  std::mt19937 rng(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

  const std::string worker = orvanta::test::installPrivateWorker();
  ASSERT_FALSE(worker.empty());
  const fs::path target = orvanta::test::makeTempDir("target");
  ASSERT_EQ(::mount("orvanta-target", target.c_str(), "tmpfs", 0,
                    ("size=" + std::to_string(kRoomyDrive) + ",mode=0755").c_str()),
            0)
      << std::strerror(errno);
  seedProfile(target);
  ASSERT_TRUE(simcam({"set", "replay_card_frames=1", "replay_spacing_ms=20"}));

  Shots shots;
  Station station(worker);
  long reportedOnCard = 0;
  std::set<std::string> namedOnCard;
  int leftWithTheCamera = 0, pauses = 0, stalls = 0, disrupted = 0;
  for (int r = 0; r < rounds; ++r) {
    enum Kind { Full, ReadOnly, Stop };
    const Kind kind = static_cast<Kind>(pick(0, 2));
    const bool card = pick(0, 2) != 0;
    const bool raw = pick(0, 1) == 1;
    const int rate = std::vector<int>{0, 3000}[static_cast<size_t>(pick(0, 1))];
    // The station is killed (2), quit (3) or left alone, at one of the new
    // steps: while paused or stopped (0), as it clears (1), or just after (2).
    const int disruption = pick(0, 3);
    const int when = pick(0, 2);
    const char* kindName = kind == Full ? "drive full" : kind == ReadOnly ? "read-only" : "worker stopped";
    SCOPED_TRACE("round " + std::to_string(r) + " (" + kindName + ")");
    std::printf("round %d: %s, %s, %s%s\n", r, kindName, card ? "card" : "no card", raw ? "RAW+JPEG" : "JPEG",
                disruption == 2 ? ", killed" : disruption == 3 ? ", quit" : "");
    std::fflush(stdout);
    ASSERT_TRUE(simcam({"card", card ? "insert" : "none"}));
    ASSERT_TRUE(simcam({"quality", raw ? "0x00640013" : "0x0013FF0F"}));
    ASSERT_TRUE(simcam({"set", "download_rate_kbps=" + std::to_string(rate)}));
    selectPerson(shots, pick(0, static_cast<int>(kPeople.size()) - 1));
    station.start();
    ASSERT_TRUE(station.waitConnected());

    const std::string round = std::to_string(r) + "/";
    int shot = 0;
    auto burst = [&](int n, int gapLo, int gapHi) {
      for (int i = 0; i < n; ++i) {
        EXPECT_TRUE(shots.shoot(rng, round + std::to_string(shot++), raw));
        sleepMs(pick(gapLo, gapHi));
      }
    };
    bool stopped = false;
    // A kill or quit of the station; a stopped worker stays until the next
    // start's sweep of strays ends it.
    auto disrupt = [&](int step) {
      if (disruption < 2 || step != when) return;
      ++disrupted;
      sleepMs(pick(0, 2500));
      if (disruption == 2)
        station.killApp();
      else
        station.quitApp();
      if (!stopped) {
        EXPECT_TRUE(station.waitNoWorker());
      }
      stopped = false;
      station.start();
      EXPECT_TRUE(station.waitConnected());
    };

    burst(pick(0, 2), 50, 200);
    if (kind == Stop) {
      ++stalls;
      const size_t before = logCount("has not answered for");
      burst(pick(2, 5), 20, 120);
      ASSERT_TRUE(station.stopWorker());
      stopped = true;
      disrupt(0);
      if (stopped) {
        EXPECT_TRUE(logGrows("has not answered for", before, 90)) << "the stopped worker went unnoticed";
      }
      stopped = false;
      disrupt(1);
      disrupt(2);
    } else {
      ++pauses;
      const size_t paused = logCount("can't be written to (state"), resumed = logCount("takes photos again");
      ASSERT_TRUE(kind == Full ? fill(target) : remount(target, "ro"));
      burst(pick(1, 3), 100, 300);
      EXPECT_TRUE(logGrows("can't be written to (state", paused, 60)) << "capture did not pause";
      burst(pick(1, 4), 100, 400);
      disrupt(0);
      sleepMs(pick(200, 3000));
      ASSERT_TRUE(remount(target, kind == Full ? "size=" + std::to_string(kRoomyDrive) : "rw"));
      disrupt(1);
      if (disruption < 2) {
        EXPECT_TRUE(logGrows("takes photos again", resumed, 60)) << "capture did not resume";
      }
      disrupt(2);
    }

    // Idle again: what the round shot is filed, or, after a kill or quit, on
    // the card with the operator told.
    EXPECT_TRUE(orvanta::test::waitUntil([&] { return settled(target); }, 180)) << unsettled(target);
    leftWithTheCamera += framesWithTheCamera(shots, round, target, disruption < 2);
    station.quitApp();
    ASSERT_TRUE(station.waitNoWorker());
    reportedOnCard += station.takeReportedOnCard(namedOnCard);
  }

  lastStart(station, shots, target, namedOnCard, reportedOnCard);

  checkTheAccount(shots, target, namedOnCard, reportedOnCard, seed, rounds,
                  ", " + std::to_string(pauses) + " pauses, " + std::to_string(stalls) + " stalls, " +
                      std::to_string(disrupted) + " killed or quit at a new step, left with the camera after idle " +
                      std::to_string(leftWithTheCamera));
  EXPECT_EQ(leftWithTheCamera, 0);
  ::umount(target.c_str());
}

TEST(StationCrash, EveryFrameReachesItsPersonThroughConnectsAndSlowDownloads) {
  const auto [seed, rounds] = runSettings(2);
  std::mt19937 rng(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

  const std::string worker = orvanta::test::installPrivateWorker();
  ASSERT_FALSE(worker.empty());
  const fs::path target = orvanta::test::makeTempDir("target");
  seedProfile(target);
  ASSERT_TRUE(simcam({"set", "replay_card_frames=1"}));

  Shots shots;
  Station station(worker);
  long reportedOnCard = 0;
  std::set<std::string> namedOnCard;
  int duringConnects = 0, slow = 0, slowEnded = 0, leftWithTheCamera = 0;
  for (int r = 0; r < rounds; ++r) {
    // Alternate, so the suite's few rounds see both.
    const bool slowRound = (r + static_cast<int>(seed % 2)) % 2 == 1;
    const bool card = pick(0, 2) != 0;
    const bool raw = pick(0, 1) == 1;
    // The station is killed (2) or its worker (3) in the middle, or left alone.
    const int disruption = pick(0, 3);
    const std::string round = std::to_string(r) + "/";
    int shot = 0;
    SCOPED_TRACE("round " + std::to_string(r) + (slowRound ? " (slow download)" : " (shots during connects)"));
    std::printf("round %d: %s, %s, %s%s\n", r, slowRound ? "slow download" : "shots during connects",
                card ? "card" : "no card", raw ? "RAW+JPEG" : "JPEG",
                disruption == 2 ? ", station killed" : disruption == 3 ? ", worker killed" : "");
    std::fflush(stdout);
    ASSERT_TRUE(simcam({"card", card ? "insert" : "none"}));
    ASSERT_TRUE(simcam({"quality", raw ? "0x00640013" : "0x0013FF0F"}));
    selectPerson(shots, pick(0, static_cast<int>(kPeople.size()) - 1));
    const size_t endedBefore = logCount("has not answered for");

    if (!slowRound) {
      ++duringConnects;
      ASSERT_TRUE(simcam({"set", "download_rate_kbps=" + std::to_string(pick(0, 1) * 3000),
                          "replay_spacing_ms=" + std::to_string(pick(20, 300))}));
      // Frames shot while nobody is connected: the connect drains them.
      const int waiting = pick(0, 3);
      for (int i = 0; i < waiting; ++i) ASSERT_TRUE(shots.shoot(rng, round + std::to_string(shot++), raw));
      const size_t sent = logCount("[Orvanta][SWAP] CONNECT sent");
      station.start();
      ASSERT_TRUE(orvanta::test::waitUntil([&] { return logCount("[Orvanta][SWAP] CONNECT sent") > sent; }, 40));
      // A burst from the moment the connect goes out, into its drain and past it.
      sleepMs(pick(0, 600));
      const int burst = pick(2, 6);
      const int killAfter = disruption >= 2 ? pick(0, burst - 1) : -1;
      for (int i = 0; i < burst; ++i) {
        ASSERT_TRUE(shots.shoot(rng, round + std::to_string(shot++), raw));
        if (i == killAfter) {
          // Killed as the frames come: the station connects again (the app
          // is started again) while the photographer goes on shooting.
          if (disruption == 2) {
            station.killApp();
            station.start();
          } else {
            station.killWorker();
          }
        }
        sleepMs(pick(0, 400));
      }
      EXPECT_TRUE(station.waitConnected());
    } else {
      ++slow;
      // Slower than the answer watch: a RAW of 18 to 24 MiB at 800 KiB/s.
      ASSERT_TRUE(simcam({"set", "download_rate_kbps=800"}));
      station.start();
      ASSERT_TRUE(station.waitConnected());
      const size_t big = static_cast<size_t>(pick(18, 24)) << 20;
      const std::string bigFrame = round + std::to_string(shot++);
      ASSERT_TRUE(shots.shoot(rng, bigFrame, true, big));
      const int behind = pick(1, 2);
      for (int i = 0; i < behind; ++i) {
        sleepMs(pick(100, 800));
        ASSERT_TRUE(shots.shoot(rng, round + std::to_string(shot++), false));
      }
      if (disruption >= 2) {
        sleepMs(pick(2000, 15000));
        if (disruption == 2) {
          station.killApp();
          ASSERT_TRUE(station.waitNoWorker(60));
          station.start();
        } else {
          station.killWorker();
        }
        EXPECT_TRUE(station.waitConnected());
      }
    }

    // Idle again: every frame of the round filed, or on the card and named.
    EXPECT_TRUE(orvanta::test::waitUntil([&] { return settled(target); }, 300)) << unsettled(target);
    leftWithTheCamera += framesWithTheCamera(shots, round, target, false);
    if (slowRound && disruption < 2) {
      const size_t ended = logCount("has not answered for") - endedBefore;
      if (ended > 0) std::printf("  a slow download's worker was ended %zu times\n", ended);
      slowEnded += static_cast<int>(ended);
    }
    station.quitApp();
    ASSERT_TRUE(station.waitNoWorker());
    reportedOnCard += station.takeReportedOnCard(namedOnCard);
  }

  lastStart(station, shots, target, namedOnCard, reportedOnCard);

  checkTheAccount(shots, target, namedOnCard, reportedOnCard, seed, rounds,
                  ", " + std::to_string(duringConnects) + " rounds of shots during connects, " +
                      std::to_string(slow) + " slow downloads (workers ended for not answering " +
                      std::to_string(slowEnded) + "), left with the camera after idle " +
                      std::to_string(leftWithTheCamera));
  EXPECT_EQ(slowEnded, 0) << "a download that moves is not a stalled worker";
  EXPECT_EQ(leftWithTheCamera, 0);
}
