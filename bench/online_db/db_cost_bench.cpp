// Database cost per photo as the upload queue grows.
//
// For a queue already holding N captures, one photo's road through the
// database: recorded with its queued upload, claimed, its lease renewed, and
// completed. The baseline, timed in the same run on the same kind of file,
// is one plain single-row insert committed on its own: the least a durable
// record of a photo can cost. The "x_baseline" counter is the ratio.
// A second benchmark times the lookup by path that favourites and re-sends
// make, which no index serves.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <fmt/format.h>

#include "online/db/db.h"

namespace {

using orvanta::online::Capture;
using orvanta::online::Db;
using orvanta::online::UploadItem;

// The run's scratch folder, removed when the program ends.
const std::filesystem::path& scratch_dir() {
  struct Dir {
    std::filesystem::path path;
    Dir() {
      const char* tmp = std::getenv("TMPDIR");
      path = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / fmt::format("orvanta-bench-{}", ::getpid());
      std::filesystem::create_directories(path);
    }
    ~Dir() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static Dir dir;
  return dir.path;
}

std::string scratch_file(const std::string& name) {
  const std::filesystem::path& dir = scratch_dir();
  std::filesystem::path p = dir / name;
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(p.string() + suffix);
  return p.string();
}

// N captures with queue rows, most complete, in one transaction.
void prefill(Db& db, int64_t n) {
  db.begin();
  sqlite3* c = db.connection();
  sqlite3_stmt* cap = nullptr;
  sqlite3_stmt* uq = nullptr;
  sqlite3_prepare_v2(c,
                     "INSERT INTO captures (capture_uuid, asset_idem_key, env, final_path, size_bytes,"
                     " created_at, fs_volume_id, fs_file_id, remote_asset_id)"
                     " VALUES (?1, ?2, 'prod', ?3, 1000, '2025-03-01T14:05:09Z', '2049', ?4, ?5)",
                     -1, &cap, nullptr);
  sqlite3_prepare_v2(c,
                     "INSERT INTO upload_queue (queue_uuid, env, capture_uuid, asset_idem_key, state,"
                     " created_at, updated_at) VALUES (?1, 'prod', ?2, ?3, ?4,"
                     " '2025-03-01T14:05:09Z', '2025-03-01T14:05:09Z')",
                     -1, &uq, nullptr);
  for (int64_t i = 0; i < n; ++i) {
    const std::string uuid = fmt::format("pre-{}", i);
    const std::string key = fmt::format("c-{:016x}", i);
    const std::string path = fmt::format("/T/Person {}/Person_{:04d}.jpg", i / 40, i % 40);
    const std::string ino = fmt::format("{}", 100000 + i);
    const bool done = i % 10 != 0;
    sqlite3_bind_text(cap, 1, uuid.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(cap, 2, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(cap, 3, path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(cap, 4, ino.c_str(), -1, SQLITE_TRANSIENT);
    if (done)
      sqlite3_bind_text(cap, 5, ("img-" + uuid).c_str(), -1, SQLITE_TRANSIENT);
    else
      sqlite3_bind_null(cap, 5);
    sqlite3_step(cap);
    sqlite3_reset(cap);
    sqlite3_bind_text(uq, 1, ("q-" + uuid).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(uq, 2, uuid.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(uq, 3, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(uq, 4, done ? "complete" : "left_out", -1, SQLITE_STATIC);
    sqlite3_step(uq);
    sqlite3_reset(uq);
  }
  sqlite3_finalize(cap);
  sqlite3_finalize(uq);
  db.commit();
}

// Seconds per plain committed single-row insert on a WAL file.
double baseline_seconds_per_insert() {
  sqlite3* c = nullptr;
  sqlite3_open(scratch_file("baseline.db").c_str(), &c);
  sqlite3_exec(c, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                  " CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT NOT NULL);",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(c, "INSERT INTO t (v) VALUES (?1)", -1, &st, nullptr);
  constexpr int kRounds = 2000;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    sqlite3_exec(c, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
    sqlite3_bind_text(st, 1, "/T/Person/Person_0001.jpg", -1, SQLITE_STATIC);
    sqlite3_step(st);
    sqlite3_reset(st);
    sqlite3_exec(c, "COMMIT;", nullptr, nullptr, nullptr);
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  sqlite3_finalize(st);
  sqlite3_close(c);
  return secs / kRounds;
}

void BM_PhotoThroughTheQueue(benchmark::State& state) {
  const int64_t n = state.range(0);
  Db db;
  if (!db.open(scratch_file(fmt::format("queue-{}.db", n)))) {
    state.SkipWithError(db.last_error().c_str());
    return;
  }
  prefill(db, n);
  const double baseline = baseline_seconds_per_insert();
  int64_t i = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    Capture c;
    c.capture_uuid = orvanta::online::gen_uuid();
    c.asset_idem_key = fmt::format("c-new-{}", i);
    c.env = "prod";
    c.session_id = 1;
    c.final_path = fmt::format("/T/New/New_{:05d}.jpg", i++);
    c.size_bytes = 4000000;
    c.fs_volume_id = "2049";
    c.fs_file_id = fmt::format("{}", 900000 + i);
    UploadItem item;
    bool ok = db.record_capture(c, "me", "alb", "alb", "g") &&
              db.claim_next_upload("prod", "app-worker", 180, &item) &&
              db.extend_upload_lease("prod", item.capture_uuid, 300) &&
              db.complete_upload("prod", item.capture_uuid, "img-" + item.capture_uuid);
    if (!ok) {
      state.SkipWithError(db.last_error().c_str());
      break;
    }
  }
  const double per_photo =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() /
      static_cast<double>(state.iterations() ? state.iterations() : 1);
  state.counters["x_baseline"] = per_photo / baseline;
  state.counters["baseline_us"] = baseline * 1e6;
}
BENCHMARK(BM_PhotoThroughTheQueue)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

void BM_FindCaptureByPath(benchmark::State& state) {
  const int64_t n = state.range(0);
  Db db;
  if (!db.open(scratch_file(fmt::format("find-{}.db", n)))) {
    state.SkipWithError(db.last_error().c_str());
    return;
  }
  prefill(db, n);
  const double baseline = baseline_seconds_per_insert();
  int64_t i = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const int64_t k = (i++ * 7919) % n;
    std::string uuid;
    benchmark::DoNotOptimize(
        db.find_capture_by_path("prod", fmt::format("/T/Person {}/Person_{:04d}.jpg", k / 40, k % 40), &uuid));
  }
  const double per_lookup =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() /
      static_cast<double>(state.iterations() ? state.iterations() : 1);
  state.counters["x_baseline"] = per_lookup / baseline;
}
BENCHMARK(BM_FindCaptureByPath)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
