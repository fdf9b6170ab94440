// Database cost per photo as the upload queue grows.
//
// For a queue already holding 1 000, 10 000 and 50 000 captures: one photo's
// road through the database (recorded with its queued upload, claimed, its
// lease renewed, completed) and the lookup by path that favourites, re-sends
// and ingest make. The baseline, timed in the same run on the same kind of
// file, is one single-row insert committed on its own in the same journal
// mode (WAL, synchronous=NORMAL): a commit appended to the log and not
// fsynced (the log is synced at a checkpoint), so neither side waits for the
// disk and the ratio is the database work. All lanes run interleaved; figures
// are medians. The last line holds the ratios.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "bench/support/rounds.h"
#include "bench/support/verdict.h"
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
  std::filesystem::path p = scratch_dir() / name;
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(p.string() + suffix);
  return p.string();
}

std::string prefilled_path(int64_t i) { return fmt::format("/T/Person {}/Person_{:04d}.jpg", i / 40, i % 40); }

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
    const std::string path = prefilled_path(i);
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
  // As a file grown over a day of small commits stands: its log checkpointed.
  sqlite3_wal_checkpoint_v2(c, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

// Pages each commit appends to the write-ahead log: what a commit costs is
// mostly the pages it writes (and later checkpoints). The hook replaces the
// automatic checkpoint, so it checkpoints as that would (1000 pages).
struct Frames {
  int64_t written = 0;
  int last = 0;
  static int hook(void* self, sqlite3* db, const char* name, int in_log) {
    auto* f = static_cast<Frames*>(self);
    f->written += in_log >= f->last ? in_log - f->last : in_log;
    f->last = in_log;
    if (in_log >= 1000) {
      sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      f->last = 0;
    }
    return SQLITE_OK;
  }
  void attach(sqlite3* db) { sqlite3_wal_hook(db, &Frames::hook, this); }
};

// One committed single-row insert on a file set up as the queue's is: a WAL
// commit with synchronous=NORMAL, which writes the log and does not fsync it.
struct Baseline {
  sqlite3* c = nullptr;
  sqlite3_stmt* st = nullptr;
  Frames frames;
  int64_t inserts = 0;
  Baseline() {
    sqlite3_open(scratch_file("baseline.db").c_str(), &c);
    sqlite3_exec(c, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                    " CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT NOT NULL);",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(c, "INSERT INTO t (v) VALUES (?1)", -1, &st, nullptr);
    frames.attach(c);
  }
  ~Baseline() {
    sqlite3_finalize(st);
    sqlite3_close(c);
  }
  __attribute__((noinline)) void insert() {
    ++inserts;
    sqlite3_exec(c, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
    sqlite3_bind_text(st, 1, "/T/Person/Person_0001.jpg", -1, SQLITE_STATIC);
    sqlite3_step(st);
    sqlite3_reset(st);
    sqlite3_exec(c, "COMMIT;", nullptr, nullptr, nullptr);
  }
};

struct Queue {
  Db db;
  Frames frames;
  int64_t size = 0, photo = 0, lookup = 0;
  explicit Queue(int64_t n) : size(n) {
    if (!db.open(scratch_file(fmt::format("queue-{}.db", n)))) {
      std::fprintf(stderr, "open: %s\n", db.last_error().c_str());
      std::exit(1);
    }
    prefill(db, n);
    frames.attach(db.connection());
  }
};

// Named so a profiler can collect just this: valgrind --tool=callgrind
// --toggle-collect='*photoRoad*' build/bin/bench_online_db
__attribute__((noinline)) void photoRoad(Queue& q) {
  const int64_t i = q.photo++;
  Capture c;
  c.capture_uuid = orvanta::online::gen_uuid();
  c.asset_idem_key = fmt::format("c-new-{}", i);
  c.env = "prod";
  c.session_id = 1;
  c.final_path = fmt::format("/T/New/New_{:05d}.jpg", i);
  c.size_bytes = 4000000;
  c.fs_volume_id = "2049";
  c.fs_file_id = fmt::format("{}", 900000 + i);
  UploadItem item;
  const bool ok = q.db.record_capture(c, "me", "alb", "alb", "g") &&
                  q.db.claim_next_upload("prod", "app-worker", 180, &item) &&
                  q.db.extend_upload_lease("prod", item.capture_uuid, 300) &&
                  q.db.complete_upload("prod", item.capture_uuid, "img-" + item.capture_uuid);
  if (!ok) {
    std::fprintf(stderr, "road: %s\n", q.db.last_error().c_str());
    std::exit(1);
  }
}

__attribute__((noinline)) void pathLookup(Queue& q) {
  const int64_t k = (q.lookup++ * 7919) % q.size;
  std::string uuid;
  if (!q.db.find_capture_by_path("prod", prefilled_path(k), &uuid)) {
    std::fprintf(stderr, "lookup: nothing found\n");
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 1000;
  Baseline baseline;
  const int64_t sizes[] = {1000, 10000, 50000};
  std::vector<std::unique_ptr<Queue>> queues;
  for (int64_t n : sizes) queues.push_back(std::make_unique<Queue>(n));

  orvanta::bench::Rounds r;
  r.lane("single-row insert, WAL commit not fsynced (baseline)", [&] { baseline.insert(); });
  for (auto& q : queues)
    r.lane(fmt::format("photo road, {} captures", q->size), [p = q.get()] { photoRoad(*p); });
  for (auto& q : queues)
    r.lane(fmt::format("lookup by path, {} captures", q->size), [p = q.get()] { pathLookup(*p); });
  r.run(rounds);
  r.print();

  const std::string base = "single-row insert, WAL commit not fsynced (baseline)";
  std::printf("log pages written: %.1f per insert",
              static_cast<double>(baseline.frames.written) / static_cast<double>(baseline.inserts));
  for (auto& q : queues)
    std::printf(", %.1f per photo at %lld captures", static_cast<double>(q->frames.written) / static_cast<double>(q->photo),
                static_cast<long long>(q->size));
  std::printf("\n");
  for (int64_t n : sizes)
    std::printf("photo road / insert at %lld captures: %.2f\n", static_cast<long long>(n),
                r.ratio(fmt::format("photo road, {} captures", n), base));
  // The road is four commits (recorded, claimed, renewed, completed), each
  // writing the pages of the rows and indexes it changes: about 22 log pages
  // against the insert's one. Held against the insert page for page (the
  // insert's one page also carries a whole commit, so the road's pages come
  // at about 0.4 of it; 0.5 leaves room for noise, not for new work per
  // page), and for flatness as the queue grows.
  auto perPage = [&](const Queue& q) {
    const double pages = static_cast<double>(q.frames.written) / static_cast<double>(q.photo);
    const double basePages = static_cast<double>(baseline.frames.written) / static_cast<double>(baseline.inserts);
    return r.ratio(fmt::format("photo road, {} captures", q.size), base) / (pages / basePages);
  };
  orvanta::bench::Verdict v;
  v.atMost("photo road per log page / insert per log page, 1000 captures", perPage(*queues.front()), 0.5);
  v.atMost("50000 captures", perPage(*queues.back()), 0.5);
  v.atMost("photo road 50000 / 1000 captures", r.ratio("photo road, 50000 captures", "photo road, 1000 captures"), 1.25);
  v.atMost("lookup by path 50000 / 1000 captures",
           r.ratio("lookup by path, 50000 captures", "lookup by path, 1000 captures"), 2);
  return v.finish();
}
