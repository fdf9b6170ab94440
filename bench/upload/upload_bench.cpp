// The upload engine against plain curl, and its database work as the queue grows.
//
// (1) 20 photos of 25 MiB, already recorded, sent by the engine to the
//     in-process Orvanta Media double (presign, PUT, finalize; pacing lifted),
//     timed from the pump's kick to the last completion, against
//     `curl --parallel --parallel-max 10` PUTting the same files to targets the
//     same double presigned, round by round. x_curl = curl's time / the
//     engine's: 1 is as fast as curl.
// (2) The engine's database work for one new photo (its ingest pass over the
//     target, the claim, the capture read, the completion and the counts after
//     it) with 50,000 captures of earlier shoots recorded, against 1,000; the
//     target holds the same current shoot in both runs. x_1k = the 50k time /
//     the 1k time.
// The last line holds both ratios.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "bench/support/rounds.h"
#include "bench/support/verdict.h"
#include "online/account/core/json_form.h"
#include "sandbox_home.h"
#include "tests/online/engine/engine_fixture.h"

extern char** environ;

namespace {

constexpr int kPhotos = 20;
constexpr int64_t kPhotoBytes = 25 * 1024 * 1024;
constexpr int kRounds = 3;
constexpr int kDbRounds = 40;

double g_xCurl = 0, g_x1k = 0;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs a program to its end; true when it exited with 0.
bool run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class UploadBench : public orvanta::test::EngineFixture {
 public:
  void TestBody() override {
    // Real waits (the fixture shortens them for tests).
    orvanta::test::pointHttpAt(media, 1.0);
    prefs().setBool("OrvantaMediaUploadsPaused", true);
    const std::string bytes(static_cast<size_t>(kPhotoBytes), '\x5a');
    std::vector<std::string> files;
    for (int i = 0; i < kPhotos; ++i)
      files.push_back(photo(fmt::format("P{}/P{}_{:04d}.jpg", i % 4, i % 4, i), bytes));
    auto& c = startEngine();

    orvanta::bench::Rounds rounds;
    std::map<std::string, std::string> galleries;  // folder → gallery id
    // The engine: the photos recorded (with the pump paused) or, in later
    // rounds, queued again; then the kick and the wait for every completion.
    tick();
    for (int r = 0; r < kRounds; ++r) {
      if (r > 0)
        onQueue([&] {
          for (const auto& cap : captures()) controller->_db->requeue_capture("prod", cap.capture_uuid);
        });
      clock.advance(1);  // the pacer's bucket fills again
      const int before = c._uploadedTotal;
      c._uploadsPaused = false;
      const auto t0 = std::chrono::steady_clock::now();
      engine->kickUploadPump();
      if (!waitUntil([&] { return c._uploadedTotal >= before + kPhotos; }, 600000)) {
        std::fprintf(stderr, "the engine did not finish: %s\n", queueDump().c_str());
        return;
      }
      rounds.add("engine: 20 x 25 MiB, kick to last completion", seconds_since(t0));
      c._uploadsPaused = true;
      if (galleries.empty())
        onQueue([&] {
          for (const auto& [key, id] : engine->_galleryIds) galleries[key.substr(key.find('\x1f') + 1)] = id;
        });

      // curl: the same files to targets the double presigned.
      const std::string config = target + "/curl.cfg";
      {
        std::ofstream cfg(config);
        // Every transfer's own options: "next" starts the next one afresh.
        std::string common = "cacert = \"" + media.caFile() + "\"\n";
        for (const auto& entry : orvanta::test::splitCommas(media.connectTo()))
          common += "connect-to = \"" + entry + "\"\n";
        bool first = true;
        for (const auto& f : files) {
          if (!first) cfg << "next\n";
          first = false;
          cfg << common;
          const std::string folder = std::filesystem::path(f).parent_path().filename().string();
          int status = 0;
          std::string body;
          orvanta::online::authed_post_fields(
              media.origin() + "/api/v1/galleries/" + galleries[folder] + "/uploads/presign", "tok-1",
              {{"filename", std::filesystem::path(f).filename().string()},
               {"content_type", "image/jpeg"},
               {"size", std::to_string(kPhotoBytes)}},
              &status, &body, nullptr, 15);
          const auto o = orvanta::online::parse_object(body);
          if (status != 200 || !o || !o->contains("url")) {
            std::fprintf(stderr, "presign refused: %d %s\n", status, body.c_str());
            return;
          }
          cfg << "url = \"" << (*o)["url"].get<std::string>() << "\"\n";
          cfg << "upload-file = \"" << f << "\"\n";
          cfg << "output = \"/dev/null\"\n";
          cfg << "header = \"Content-Type: image/jpeg\"\n";
          for (const auto& [name, value] : (*o)["headers"].items())
            cfg << "header = \"" << name << ": " << value.get<std::string>() << "\"\n";
        }
      }
      const std::vector<std::string> args = {"curl", "-sS", "--no-progress-meter", "--fail", "--parallel", "--parallel-max", "10", "-K", config};
      const auto t1 = std::chrono::steady_clock::now();
      if (!run(args)) {
        std::fprintf(stderr, "curl failed\n");
        return;
      }
      rounds.add("curl --parallel-max 10: 20 x 25 MiB", seconds_since(t1));
    }
    g_xCurl = rounds.pairedRatio("curl --parallel-max 10: 20 x 25 MiB", "engine: 20 x 25 MiB, kick to last completion");
    for (const auto& f : files) std::filesystem::remove(f);

    // The database work for one new photo, at 1,000 and at 50,000 earlier captures.
    for (int i = 0; i < 100; ++i) photo(fmt::format("Current/Current_{:04d}.jpg", i));
    tick();  // the current shoot is recorded
    int64_t recorded = 0;
    for (int64_t size : {int64_t(1000), int64_t(50000)}) {
      onQueue([&] { prefillEarlierShoots(recorded, size); });
      recorded = size;
      const std::string lane = fmt::format("one new photo's database work at {} earlier captures", size);
      std::vector<std::string> made;
      for (int r = 0; r < kDbRounds; ++r) {
        made.push_back(photo(fmt::format("Current/New_{}_{:04d}.jpg", size, r)));
        const auto t0 = std::chrono::steady_clock::now();
        onQueue([&] { onePhotosDatabaseWork(); });
        rounds.add(lane, seconds_since(t0));
      }
      // The next run's target holds the same current shoot.
      for (const auto& f : made) std::filesystem::remove(f);
    }
    g_x1k = rounds.ratio("one new photo's database work at 50000 earlier captures",
                         "one new photo's database work at 1000 earlier captures");
    rounds.print();
  }

 private:
  // Captures of earlier shoots, complete, in other folders, up to `to` in all.
  void prefillEarlierShoots(int64_t from, int64_t to) {
    sqlite3* db = controller->_db->connection();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* cap = nullptr;
    sqlite3_stmt* uq = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO captures (capture_uuid, asset_idem_key, env, final_path, size_bytes, created_at,"
                       " fs_volume_id, fs_file_id, remote_asset_id)"
                       " VALUES (?1, ?2, 'prod', ?3, 1000, '2025-03-01T14:05:09Z', '2049', ?4, '1')",
                       -1, &cap, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO upload_queue (queue_uuid, env, capture_uuid, asset_idem_key, state, created_at,"
                       " updated_at) VALUES (?1, 'prod', ?2, ?3, 'complete', '2025-03-01T14:05:09Z',"
                       " '2025-03-01T14:05:09Z')",
                       -1, &uq, nullptr);
    for (int64_t i = from; i < to; ++i) {
      const std::string uuid = fmt::format("earlier-{}", i);
      const std::string key = fmt::format("e-{:016x}", i);
      const std::string path = fmt::format("/earlier/Shoot {}/Person {}/Person_{:04d}.jpg", i / 2000, i / 40, i % 40);
      const std::string file = fmt::format("{}", 900000 + i);
      const std::string queue = "q-" + uuid;
      sqlite3_bind_text(cap, 1, uuid.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(cap, 2, key.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(cap, 3, path.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(cap, 4, file.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(cap);
      sqlite3_reset(cap);
      sqlite3_bind_text(uq, 1, queue.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(uq, 2, uuid.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(uq, 3, key.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(uq);
      sqlite3_reset(uq);
    }
    sqlite3_finalize(cap);
    sqlite3_finalize(uq);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "ANALYZE", nullptr, nullptr, nullptr);
  }
  // What the engine does in the database for one new photo, on its queue.
  void onePhotosDatabaseWork() {
    auto& db = *controller->_db;
    engine->ingestSubfoldersOf(target, "7", "tok-1", 0);
    orvanta::online::UploadItem item;
    if (!db.claim_next_upload("prod", "app-worker", 180, &item)) return;
    orvanta::online::Db::CaptureInfo cap;
    db.get_capture("prod", item.capture_uuid, &cap);
    db.complete_upload("prod", item.capture_uuid, "4242");
    db.upload_queue_count("prod");
    db.upload_needs_attention_count("prod");
  }
};

}  // namespace

int main(int argc, char** argv) {
  orvanta::test::enterSandboxHome();
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::RegisterTest("UploadBench", "Run", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> ::testing::Test* { return new UploadBench; });
  const int rc = RUN_ALL_TESTS();
  std::printf("x_curl=%.3f x_1k=%.3f\n", g_xCurl, g_x1k);
  orvanta::bench::Verdict v;
  v.atLeast("x_curl: engine throughput / curl --parallel", rc == 0 ? g_xCurl : 0, 0.8);
  v.atMost("x_1k: engine database work per photo, 50000 / 1000 captures", rc == 0 ? g_x1k : 0, 1.5);
  return v.finish();
}
