// Kill rounds of uploads against the Orvanta Media double program. A station
// (the online side by itself, orvanta_upload_station) is killed with SIGKILL
// at each step of an upload in turn — its presign, its bytes, its finalize,
// just after the finalize's answer — and started again in the next round,
// singly and with batches; meanwhile a second station, signed in with a token
// of its own, files photos of the same names and sizes into the same
// galleries and uploads them. After the last start every photo of the first
// station must be online and its record must name an image of its own bytes,
// never the other station's. A few rounds run in the suite; tools/crash-rounds
// uploads runs more (ORVANTA_CRASH_ROUNDS, ORVANTA_CRASH_SEED) and prints the
// account.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_wait.h"
#include "media_double.h"
#include "media_program.h"
#include "online/account/core/http.h"
#include "online/db/db.h"
#include "sandbox_home.h"

namespace fs = std::filesystem;

namespace {

using orvanta::test::sha256_hex;
using Json = nlohmann::json;

const std::string kStation = std::string(ORVANTA_BUILD_DIR) + "/bin/orvanta_upload_station";
const std::string kHost = "media.orvanta.test";

void sleepMs(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// One station: its own home (database, preferences, field log), target
// folder and sign-in.
struct Station {
  std::string name, home, target, token, output;
  pid_t pid = -1;

  Station(const std::string& n, const std::string& t) : name(n), token(t) {
    home = orvanta::test::makeTempDir("station-" + n);
    target = home + "/target";
    output = home + "/output.txt";
    fs::create_directories(target);
  }
  void start() {
    std::vector<std::string> env = orvanta::test::environmentWithout(
        {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"});
    for (const char* dir : {"config", "data", "state", "cache", "runtime"}) fs::create_directories(home + "/" + dir);
    env.push_back("HOME=" + home);
    env.push_back("XDG_CONFIG_HOME=" + home + "/config");
    env.push_back("XDG_DATA_HOME=" + home + "/data");
    env.push_back("XDG_STATE_HOME=" + home + "/state");
    env.push_back("XDG_CACHE_HOME=" + home + "/cache");
    env.push_back("XDG_RUNTIME_DIR=" + home + "/runtime");
    std::ofstream(output, std::ios::trunc).close();
    pid = orvanta::test::spawnProgram({kStation, target, token}, env, output);
  }
  void kill() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    orvanta::test::waitExit(pid, 20);
    pid = -1;
  }
  // Said once all n recorded photos are uploaded and nothing waits.
  bool idleWith(size_t n) const {
    return orvanta::test::readText(output).find("IDLE " + std::to_string(n) + "\n") != std::string::npos;
  }
  std::string dbPath() const { return home + "/data/OrvantaPhotoTetherOnline/online-prod.db"; }
  std::string fieldLog() const { return orvanta::test::readText(home + "/state/Orvanta Photo Tether/field.log"); }
};

// A photo of these bytes, old enough to be taken up at once.
void file(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  const time_t when = std::time(nullptr) - 30;
  struct utimbuf t {
    when, when
  };
  ::utime(path.c_str(), &t);
}

std::string randomBytes(std::mt19937& rng, size_t n) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// What the service holds: image id -> its bytes' SHA-256, and how many
// images hold each SHA-256.
struct Online {
  std::map<std::string, std::string> shaOf;
  std::map<std::string, int> copies;
};

Online online(const std::string& state) {
  Online o;
  const Json all = Json::parse(orvanta::test::readText(state + "/uploads.json"), nullptr, false);
  if (!all.is_object() || !all.contains("albums")) return o;
  for (const auto& a : all["albums"])
    for (const auto& g : a["galleries"])
      for (const auto& im : g["images"]) {
        const std::string sha = im.value("sha256", "");
        o.shaOf[im["id"].dump()] = sha;
        ++o.copies[sha];
      }
  return o;
}

// The requests the double took, from a byte of its log on.
std::vector<Json> requestsSince(const std::string& state, size_t from) {
  std::vector<Json> out;
  const std::string log = orvanta::test::readText(state + "/requests.jsonl");
  size_t at = std::min(from, log.size());
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) break;
    const Json j = Json::parse(log.substr(at, end - at), nullptr, false);
    if (!j.is_discarded()) out.push_back(j);
    at = end + 1;
  }
  return out;
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The upload steps a round kills the station at.
enum Step { Presign, Bytes, Finalize, Answered, kSteps };
const char* kStepNames[] = {"presign", "bytes", "finalize", "answer"};

bool isStep(const Json& r, Step step) {
  const std::string method = r.value("method", ""), path = r.value("path", "");
  switch (step) {
    case Presign: return method == "POST" && (endsWith(path, "/presign") || endsWith(path, "/presign-batch"));
    case Bytes: return method == "PUT" && path.rfind("/storage/", 0) == 0;
    default: return method == "POST" && (endsWith(path, "/finalize") || endsWith(path, "/finalize-batch"));
  }
}

bool controlPost(const std::string& path, const Json& body) {
  int status = 0;
  return orvanta::online::authed_post_json("https://" + kHost + path, "", body.dump(), &status, nullptr, nullptr) &&
         status == 200;
}

TEST(UploadKillRounds, EveryPhotoIsOnlineAsItsOwnImageAfterKillsWhileAnotherStationUploadsTheSameNames) {
  const char* roundsText = std::getenv("ORVANTA_CRASH_ROUNDS");
  const int rounds = roundsText ? std::max(1, std::atoi(roundsText)) : 4;
  const char* seedText = std::getenv("ORVANTA_CRASH_SEED");
  const unsigned seed = seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10))
                                 : static_cast<unsigned>(std::random_device{}());
  std::printf("[upload kill rounds] %d rounds, seed %u\n", rounds, seed);
  std::mt19937 rng(seed);

  orvanta::test::MediaDoubleProgram media;
  std::string error;
  ASSERT_TRUE(media.start("orvanta-upload-kills", kHost, {"--album", "7:Gala", "--token", "tok-a", "--token", "tok-b"},
                          &error))
      << error;
  orvanta::online::set_http_settings(orvanta::online::http_settings_from_environment());

  Station a("a", "tok-a"), b("b", "tok-b");
  b.start();
  std::map<std::string, int> numbers;  // per person, the same numbering on both stations
  std::vector<std::string> ours;       // paths of the first station's photos
  std::set<std::string> theirs;        // SHA-256 of the second station's
  int kills[kSteps] = {}, missed = 0;

  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
    const Step step = static_cast<Step>(round % kSteps);
    const bool batched = (round / kSteps) % 2 == 1;
    ASSERT_TRUE(controlPost("/__double/version",
                            batched ? Json{{"capabilities", {{"upload_batch", true}}}} : Json::object()));
    const std::string person = round % 2 ? "Anna" : "Zoë";
    std::vector<std::pair<std::string, size_t>> names;  // file name, size
    for (int i = 0; i < 2; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "%s_%04d.JPG", person.c_str(), ++numbers[person]);
      const size_t size = 200000 + rng() % 200000;
      const std::string path = a.target + "/" + person + "/" + name;
      file(path, randomBytes(rng, size));
      ours.push_back(path);
      names.push_back({name, size});
    }

    // The first station, killed at this round's step (or after a while when
    // it never comes to it: its photos were all found online).
    const size_t from = orvanta::test::readText(media.state() + "/requests.jsonl").size();
    a.start();
    ASSERT_GT(a.pid, 0);
    const bool reached = orvanta::test::waitUntil(
        [&] {
          for (const auto& r : requestsSince(media.state(), from))
            if (isStep(r, step)) return true;
          return false;
        },
        40);
    sleepMs(step == Answered ? 100 + rng() % 300 : rng() % 40);
    a.kill();
    if (reached)
      ++kills[step];
    else
      ++missed;

    // The second station files the same names at the same sizes, with its
    // own bytes, and uploads them.
    for (const auto& [name, size] : names) {
      const std::string bytes = randomBytes(rng, size);
      theirs.insert(sha256_hex(bytes));
      file(b.target + "/" + person + "/" + name, bytes);
    }
    ASSERT_TRUE(orvanta::test::waitUntil(
        [&] {
          const Online o = online(media.state());
          for (const auto& sha : theirs)
            if (!o.copies.count(sha)) return false;
          return true;
        },
        90))
        << "the second station's photos did not arrive\n"
        << b.fieldLog();
  }

  // The last start finishes whatever the kills left.
  a.start();
  const bool idle = orvanta::test::waitUntil([&] { return a.idleWith(ours.size()); }, 180);
  a.kill();
  b.kill();
  ASSERT_TRUE(idle) << a.fieldLog();

  orvanta::online::Db db;
  ASSERT_TRUE(db.open(a.dbPath()));
  std::vector<orvanta::online::Db::AuditCapture> captures;
  db.list_captures("prod", &captures);
  ASSERT_EQ(captures.size(), ours.size());
  const Online o = online(media.state());
  int missing = 0, foreign = 0, twice = 0;
  for (const auto& c : captures) {
    std::ifstream in(c.final_path, std::ios::binary);
    const std::string sha = sha256_hex(std::string(std::istreambuf_iterator<char>(in), {}));
    const auto held = o.copies.find(sha);
    const int copies = held == o.copies.end() ? 0 : held->second;
    if (copies == 0) {
      ++missing;
      ADD_FAILURE() << c.final_path << " is not online";
    }
    if (copies > 1) ++twice;
    const auto recorded = o.shaOf.find(c.remote_asset_id);
    if (recorded == o.shaOf.end() || recorded->second != sha) {
      ++foreign;
      ADD_FAILURE() << c.final_path << " is recorded as image " << c.remote_asset_id << ", which holds "
                    << (recorded == o.shaOf.end() ? std::string("nothing")
                                                  : theirs.count(recorded->second) ? std::string("the other station's photo")
                                                                                   : recorded->second);
    }
  }
  std::printf("[upload kill rounds] %d rounds, %zu photos, seed %u: killed at presign %d, bytes %d, finalize %d, "
              "answer %d, %d without their step; %d missing online, %d foreign images recorded as ours, %d photos "
              "online twice\n",
              rounds, ours.size(), seed, kills[Presign], kills[Bytes], kills[Finalize], kills[Answered], missed,
              missing, foreign, twice);
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(foreign, 0);
}

}  // namespace
