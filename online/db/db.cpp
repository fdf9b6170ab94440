#include "online/db/db.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/field_log.h"
#include "online/db/schema.h"

namespace orvanta::online {

namespace {
constexpr int kBusyTimeoutMs = 5000;
}  // namespace

// ---- Stmt ------------------------------------------------------------------

Stmt::Stmt(sqlite3* db, const char* sql) : db_(db) {
  if (!db_) return;  // rc_ stays the generic error
  // Text with nothing to run prepares as SQLITE_OK with a null statement, which is why ok() tests
  // both.
  rc_ = sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr);
  if (rc_ != SQLITE_OK && stmt_) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

Stmt::Stmt(StatementCache& cache, sqlite3* db, const std::string& sql) : db_(db) {
  if (!db_) return;
  if (cache.db_ != db_) {  // a new connection: the old statements are of no use
    cache.clear();
    cache.db_ = db_;
  }
  auto it = cache.entries_.find(sql);
  if (it != cache.entries_.end() && !it->second.busy) {
    // Pointers to unordered_map entries survive later insertions and rehashing, but not clear(),
    // so the cache must not be cleared while a statement is borrowed.
    borrowed_ = &it->second;
    borrowed_->busy = true;
    stmt_ = borrowed_->stmt;
    rc_ = SQLITE_OK;
    return;
  }
  // The persistent flag tells SQLite that the statement will be kept for a long time.
  rc_ = sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
  if (rc_ != SQLITE_OK) {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    return;
  }
  if (it == cache.entries_.end()) {  // else in use further up: this one lives for the call
    // The entry is added only after a successful prepare, so text that fails never enters the
    // cache and is tried afresh next time.
    borrowed_ = &cache.entries_[sql];
    borrowed_->stmt = stmt_;
    borrowed_->busy = true;
  }
}

Stmt::~Stmt() {
  // A borrowed statement is reset so that it no longer counts as running, which could hold a lock
  // or a transaction open. Clearing the bindings keeps old values from reaching the next borrower.
  if (borrowed_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    borrowed_->busy = false;
  } else if (stmt_) {
    sqlite3_finalize(stmt_);
  }
}

void StatementCache::clear() {
  for (auto& [sql, e] : entries_)
    if (e.stmt) sqlite3_finalize(e.stmt);
  entries_.clear();
  db_ = nullptr;
}

void Stmt::bind(int i, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so temporaries may be passed. An empty string is
  // bound as '' and not as NULL, which conditions such as ?2='' rely on.
  if (stmt_) sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void Stmt::bind(int i, int64_t value) {
  if (stmt_) sqlite3_bind_int64(stmt_, i, value);
}

void Stmt::bind(int i, const std::variant<std::string, int64_t>& value) {
  if (const auto* t = std::get_if<std::string>(&value))
    bind(i, *t);
  else
    bind(i, std::get<int64_t>(value));
}

void Stmt::bind_null(int i) {
  if (stmt_) sqlite3_bind_null(stmt_, i);
}

// Without a statement the code is neither a row nor done, so step_row and step_done both give
// false.
int Stmt::step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }
bool Stmt::step_row() { return step() == SQLITE_ROW; }
bool Stmt::step_done() { return step() == SQLITE_DONE; }

void Stmt::reset() {
  if (stmt_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

std::string Stmt::col_text(int i) const {
  if (!stmt_) return {};
  // The text is fetched before its length, because sqlite3_column_text may convert the value and
  // so change the byte count.
  const unsigned char* p = sqlite3_column_text(stmt_, i);
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(stmt_, i)));
}

int64_t Stmt::col_int64(int i) const { return stmt_ ? sqlite3_column_int64(stmt_, i) : 0; }

bool Stmt::col_is_null(int i) const {
  return !stmt_ || sqlite3_column_type(stmt_, i) == SQLITE_NULL;
}

// ---- Db --------------------------------------------------------------------

Db::Db(Clock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = system_clock_micros;
}

Db::~Db() {
  // Must come before the close: statements still open would keep the connection alive as a zombie.
  statements_.clear();
  if (connection_) sqlite3_close_v2(connection_);
}

std::string Db::now(int64_t seconds) const { return now_iso8601_offset(seconds, clock_); }

int64_t Db::now_seconds() const {
  int64_t us = clock_();
  // Rounds down for times before the epoch too, where plain division would round towards zero:
  // -1500000 gives -(2499999 / 1000000) = -2, and 1500000 gives 1.
  return us >= 0 ? us / 1000000 : -((-us + 999999) / 1000000);
}

// Call it right after the failure, since sqlite3_errmsg describes the connection's most recent
// call.
void Db::set_err(const std::string& context) {
  std::string msg;
  if (!connection_) {
    msg = "no db";
  } else {
    const char* m = sqlite3_errmsg(connection_);
    msg = (m && *m) ? m : "?";
  }
  last_error_ = context + ": " + msg;
}

// Takes several statements in one text and stops at the first that fails; those before it stay in
// effect unless the caller's transaction is rolled back.
bool Db::exec(const std::string& sql) {
  if (!connection_) {
    last_error_ = "exec: no db";
    return false;
  }
  char* err = nullptr;
  int rc = sqlite3_exec(connection_, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    last_error_ = std::string("exec: ") + (err && *err ? err : "?");
    sqlite3_free(err);
    return false;
  }
  return true;
}

int32_t Db::changes() const {
  return connection_ ? static_cast<int32_t>(sqlite3_changes(connection_)) : 0;
}

// A result of 0 is a success that matched no row; only -1 is a failure. Parameters are bound by
// position, so params[0] goes to ?1.
int32_t Db::run_write(const char* sql, const std::vector<Value>& params,
                      const char* prep_context, const char* step_context) {
  Stmt st(connection_, sql);
  if (!st.ok()) {
    if (prep_context) set_err(prep_context);
    return -1;
  }
  for (size_t i = 0; i < params.size(); ++i) st.bind(static_cast<int>(i + 1), params[i]);
  if (!st.step_done()) {
    if (step_context) set_err(step_context);
    return -1;
  }
  return changes();
}

int32_t Db::run_count(const char* sql, const std::vector<Value>& params,
                      const char* prep_context) {
  Stmt st(connection_, sql);
  if (!st.ok()) {
    if (prep_context) set_err(prep_context);
    return -1;
  }
  for (size_t i = 0; i < params.size(); ++i) st.bind(static_cast<int>(i + 1), params[i]);
  // COUNT(*) gives one row even for an empty table, so no row means the step failed.
  if (!st.step_row()) return -1;
  return static_cast<int32_t>(st.col_int64(0));
}

bool Db::exec_cached(const char* sql) {
  if (!connection_) {
    last_error_ = "exec: no db";
    return false;
  }
  Stmt st(statements_, connection_, sql);
  if (st.ok() && st.step_done()) return true;
  // Read while st still exists, because its destructor calls SQLite again and could change the
  // message.
  const char* m = sqlite3_errmsg(connection_);
  last_error_ = std::string("exec: ") + (m && *m ? m : "?");
  return false;
}

// IMMEDIATE takes the write lock at once, so a competing writer is met here and not halfway
// through the work. Transactions do not nest: a second begin() before commit or rollback fails.
bool Db::begin() { return exec_cached("BEGIN IMMEDIATE;"); }
bool Db::commit() { return exec_cached("COMMIT;"); }
bool Db::rollback() { return exec_cached("ROLLBACK;"); }

// A new file reports 0; -1 means the version could not be read.
int Db::schema_version() {
  Stmt st(connection_, "PRAGMA user_version;");
  if (!st.ok() || !st.step_row()) return -1;
  return static_cast<int>(st.col_int64(0));
}

bool Db::open(const std::string& path) {
  // Also needed because the cache knows its connection by address, and a new connection may get
  // the address of the old one.
  statements_.clear();
  if (connection_) {
    sqlite3_close_v2(connection_);
    connection_ = nullptr;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    const char* m = db ? sqlite3_errmsg(db) : nullptr;
    last_error_ = std::string("open: ") + (m && *m ? m : "?");
    // SQLite can hand back a handle even when opening fails, and it still has to be closed.
    if (db) sqlite3_close_v2(db);
    return false;
  }
  connection_ = db;
  // SQLite falls back to read-only when the file cannot be written; every
  // write would then fail, so that is no open.
  if (sqlite3_db_readonly(db, "main") == 1) {
    last_error_ = "open: the database file is read-only";
    sqlite3_close_v2(connection_);
    connection_ = nullptr;
    return false;
  }
  // A short lock held by another process is waited for, not failed at once.
  sqlite3_busy_timeout(db, kBusyTimeoutMs);

  // The newer-schema check comes before the pragmas: switching the journal
  // mode writes to the file, and a file of a newer build must stay as it is.
  int stored = schema_version();
  // A stored version of 7 is refused while kSchemaVersion is 6. An unreadable version, -1, passes
  // here and is reported by migrate().
  if (stored > kSchemaVersion) {
    last_error_ = fmt::format("database was created by a newer build (schema v{} > {})", stored,
                              kSchemaVersion);
    sqlite3_close_v2(connection_);
    connection_ = nullptr;
    return false;
  }

  // These run before migrate() because SQLite ignores a change of foreign_keys inside a
  // transaction and cannot switch to WAL there.
  exec("PRAGMA journal_mode=WAL;");
  exec("PRAGMA synchronous=NORMAL;");
  exec("PRAGMA foreign_keys=ON;");
  if (!migrate()) return false;
  ensure_path_indexes();
  return true;
}

// Kept outside the numbered steps, so user_version means what it always
// meant and an older build still opens the file (a step 7 would make it
// refuse the file as newer). An index only speeds lookups: a file that cannot
// take one works as before.
void Db::ensure_path_indexes() {
  char* err = nullptr;
  if (sqlite3_exec(connection_,
                   "CREATE INDEX IF NOT EXISTS idx_cap_path ON captures (env, final_path);"
                   "CREATE INDEX IF NOT EXISTS idx_map_path ON folder_mappings (env, current_path);",
                   nullptr, nullptr, &err) != SQLITE_OK)
    orvanta_field_logf("[Orvanta][DB] lookups by path stay unindexed: {}", err && *err ? err : "?");
  sqlite3_free(err);
}

// The schema change and the new user_version share one transaction, so a run that stops in between
// leaves the file at the previous step and the step is repeated at the next open.
bool Db::run_step(int step) {
  if (!begin()) return false;
  bool ok = exec(schema::step_sql(step));
  if (ok && step == 3) backfill_file_identities();
  if (ok) ok = exec(fmt::format("PRAGMA user_version={};", step));
  if (!ok) {
    // Saved first, because a failing rollback would overwrite the reason.
    std::string why = last_error_;
    rollback();
    last_error_ = why;
    return false;
  }
  return commit();
}

// Runs only the missing steps, in order: a file at version 4 gets 5 and 6. If 6 fails, 5 stays
// committed and the next open resumes at 6.
bool Db::migrate() {
  int stored = schema_version();
  if (stored < 0) {
    set_err("migrate/version");
    return false;
  }
  for (int step = 1; step <= kSchemaVersion; ++step) {
    if (stored >= step) continue;
    if (!run_step(step)) return false;
  }
  return true;
}

void Db::backfill_file_identities() {
  std::vector<std::pair<std::string, std::string>> rows;
  {
    // All rows are read and the SELECT is finalized at the end of this block, so it is not still
    // walking captures while the loop below updates that table.
    Stmt st(connection_, "SELECT capture_uuid, final_path FROM captures;");
    if (!st.ok()) return;
    while (st.step_row()) rows.emplace_back(st.col_text(0), st.col_text(1));
  }
  Stmt up(connection_, "UPDATE captures SET fs_volume_id=?1, fs_file_id=?2 WHERE capture_uuid=?3;");
  if (!up.ok()) return;
  for (const auto& [uuid, path] : rows) {
    FileIdentity id = file_identity(path);
    if (id.fs_file_id.empty()) continue;  // gone: ingest fills it when the file is seen again
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    up.reset();
    up.bind(1, id.fs_volume_id);
    up.bind(2, id.fs_file_id);
    up.bind(3, uuid);
    up.step();  // one row's failure does not stop the others
  }
}

}  // namespace orvanta::online
