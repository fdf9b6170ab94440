#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "online/db/ids.h"

struct sqlite3;
struct sqlite3_stmt;

// The upload queue database: one SQLite file per service environment holding
// folder mappings, shoots, captures, the upload queue and the sync operations.
// Not safe for concurrent use: every call runs on the engine's serial queue.
namespace orvanta::online {

// One claimed upload.
struct UploadItem {
  int64_t id = 0;
  std::string queue_uuid;
  std::string env;
  std::string capture_uuid;
  std::string asset_idem_key;
  std::string state;
  int32_t retry_count = 0;
};

// Why an upload attempt failed; decides only whether the row is retried.
enum class FailureCategory : int32_t {
  Offline = 1,
  DnsFailure = 2,
  Interrupted = 3,
  TlsFailure = 4,
  AuthExpired = 5,
  NoUploadAccess = 7,
  NoGallery = 9,
  RateLimited = 12,
  ServerError = 13,
  StorageRetry = 14,
  FileMissing = 15,
  Rejected = 19,
  QuotaFull = 21,
};

// True for the categories that give "failed" (retried after the delay).
bool is_retryable(FailureCategory category);

// A condition "the row's capture_uuid is none of these", one numbered
// parameter per uuid from `first_param` upwards; empty for an empty list.
// The caller binds the uuids; they never enter the statement text.
std::string keep_clause(const std::vector<std::string>& capture_uuids, int32_t first_param);

// A prepared statement that lives for one call.
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool ok() const { return stmt_ != nullptr && rc_ == 0; }
  sqlite3_stmt* get() const { return stmt_; }

  // Parameters are numbered from 1; texts are copied at bind time.
  void bind(int i, const std::string& text);
  void bind(int i, int64_t value);
  void bind_null(int i);
  // SQLite's result code of one step.
  int step();
  bool step_row();   // a row came
  bool step_done();  // the statement finished
  void reset();

  std::string col_text(int i) const;  // empty for NULL
  int64_t col_int64(int i) const;
  bool col_is_null(int i) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = 1;
};

class Db {
 public:
  struct QueueLine {
    std::string state;
    std::string last_error_code;
    int32_t count = 0;
  };

  explicit Db(Clock clock = {});
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Opens or creates the file and brings it to the current schema.
  bool open(const std::string& path);
  bool migrate();
  int schema_version();
  bool exec(const std::string& sql);
  bool begin();
  bool commit();
  bool rollback();
  void set_err(const std::string& context);

  const std::string& last_error() const { return last_error_; }
  sqlite3* connection() const { return connection_; }
  // Now plus `seconds` as a stamp, from this object's clock.
  std::string now(int64_t seconds = 0) const;
  int64_t now_seconds() const;

  static constexpr int kSchemaVersion = 6;

  // Upload queue.
  bool claim_next_upload(const std::string& env, const std::string& owner, int32_t lease_seconds,
                         UploadItem* item);
  int32_t peek_claimable_uploads(const std::string& env, int32_t limit,
                                 std::vector<std::string>* capture_uuids);
  bool extend_upload_lease(const std::string& env, const std::string& capture_uuid,
                           int32_t lease_seconds);
  int32_t retry_now(const std::string& env, const std::vector<std::string>& codes);
  int64_t seconds_until_next_upload(const std::string& env);
  int32_t restart_uploads(const std::string& env, const std::vector<std::string>& keep);
  int32_t queue_summary(const std::string& env, std::vector<QueueLine>* lines);
  bool complete_upload(const std::string& env, const std::string& capture_uuid,
                       const std::string& remote_asset_id);
  bool fail_upload(const std::string& env, const std::string& capture_uuid,
                   FailureCategory category, const std::string& error_code,
                   const std::string& error_message, int64_t delay_ms);

 private:
  bool run_step(int step);
  void backfill_file_identities();

  sqlite3* connection_ = nullptr;
  std::string last_error_;
  Clock clock_;
};

}  // namespace orvanta::online
