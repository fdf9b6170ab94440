#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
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
  // An earlier attempt of this row whose finalize went out and whose outcome
  // was never recorded (its run was killed): the gallery and the file name
  // of that finalize; both empty otherwise, also for an attempt that ended
  // before its finalize, which cannot have made an image.
  std::string sent_gallery;
  std::string sent_filename;
};

// A finalize about to go out: the queue row's capture, its gallery and the
// file name it registers.
struct FinalizeNote {
  std::string capture_uuid;
  std::string gallery_id;
  std::string filename;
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

// One folder mapped to an online gallery.
struct FolderMapping {
  int64_t id = 0;
  std::string mapping_uuid;
  std::string env;
  std::string account_id;
  std::string album_id;
  std::string gallery_id;
  std::string fs_volume_id;
  std::string fs_file_id;
  std::string current_path;
  std::string original_name;
  std::string current_name;
  std::string gallery_status;
  int64_t local_revision = 0;
  int64_t server_revision = 0;
};

// A new capture handed to record_capture.
struct Capture {
  int64_t id = 0;  // not used when recording
  std::string capture_uuid;
  std::string asset_idem_key;
  std::string env;
  int64_t session_id = 0;
  std::string mapping_uuid;
  std::string final_path;
  std::string checksum;
  int64_t size_bytes = 0;
  std::string fs_volume_id;
  std::string fs_file_id;
};

// One claimed favourite operation.
struct FavoriteSyncItem {
  std::string op_uuid;
  std::string capture_uuid;
  std::string remote_asset_id;
  std::string idem_key;
  bool desired = false;
};

// True for the categories that give "failed" (retried after the delay).
bool is_retryable(FailureCategory category);

// A condition "the row's capture_uuid is none of these", one numbered
// parameter per uuid from `first_param` upwards; empty for an empty list.
// The caller binds the uuids; they never enter the statement text.
std::string keep_clause(const std::vector<std::string>& capture_uuids, int32_t first_param);

// The capture's content key: "c-" + 16 hex digits of the hash of
// "<sha256 hex>|<name>" when the content was read, else "s-" + the hash of
// "<size>|<name>".
uint64_t content_hash(const std::string& text);
std::string content_key(const std::string& sha256_hex, int64_t size, const std::string& name);

// The part of a path after its last "/"; empty when the path ends in "/".
std::string path_basename(const std::string& path);

// Active operations ("pending", "waiting_upload", "synchronizing") of one of
// the two operation tables, "favorite_sync_operations" or
// "asset_relocate_operations"; -1 for any other name or on failure.
int32_t count_ops(sqlite3* db, const std::string& table, const std::string& env);

// The statements of the per-photo road and the lookups by path, prepared once
// per connection instead of once per call: parsing them cost more than their
// work. A statement in use is never handed out twice.
class StatementCache {
 public:
  StatementCache() = default;
  ~StatementCache() { clear(); }
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  // Finalizes every statement; before the connection closes.
  void clear();

 private:
  friend class Stmt;
  struct Entry {
    sqlite3_stmt* stmt = nullptr;
    bool busy = false;
  };
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, Entry> entries_;
};

// A prepared statement that lives for one call, or one borrowed from a cache
// and reset, its bindings cleared, when the call ends.
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql);
  Stmt(StatementCache& cache, sqlite3* db, const std::string& sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool ok() const { return stmt_ != nullptr && rc_ == 0; }
  sqlite3_stmt* get() const { return stmt_; }

  // Parameters are numbered from 1; texts are copied at bind time.
  void bind(int i, const std::string& text);
  void bind(int i, int64_t value);
  void bind(int i, const std::variant<std::string, int64_t>& value);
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
  StatementCache::Entry* borrowed_ = nullptr;
};

class Db {
 public:
  struct QueueLine {
    std::string state;
    std::string last_error_code;
    int32_t count = 0;
  };

  struct ShootSummary {
    int64_t id = 0;
    std::string album_id;
    std::string gallery_id;
    std::string started_at;
    std::string ended_at;
    int capture_count = 0;
    int pending_count = 0;
  };

  struct IngestContext {
    std::string env;
    std::string account_id;
    std::string album_id;
    std::string gallery_id;
    std::string user_id;
    std::string mapping_uuid;
    int64_t session_id = 0;
    bool web_formats_only = false;
  };

  struct IngestSummary {
    int recorded = 0;
    int known = 0;
    int skipped = 0;
    int relocated = 0;
    int reidentified = 0;
    std::set<std::string> left_galleries;
    int excluded = 0;
  };

  struct CaptureInfo {
    std::string final_path;
    std::string gallery_id;
    std::string mapping_uuid;
    std::string folder_name;
    int64_t size_bytes = 0;
    std::string asset_idem_key;
    std::string checksum;
    std::string album_id;
  };

  struct AuditCapture {
    std::string capture_uuid;
    std::string final_path;
    std::string gallery_id;
    std::string remote_asset_id;
    std::string state;
    bool remote_missing = false;
    std::string remote_filename;
    int64_t session_id = 0;
    std::string album_id;
    int64_t size_bytes = 0;
    std::string checksum;  // "sha256:<hex>", empty when none was taken
  };

  struct ResendStatus {
    bool found = false;
    bool excluded = false;
    bool remote_missing = false;
    std::string capture_uuid;
    std::string album_id;
    std::string gallery_id;
    std::string remote_asset_id;
    std::string state;
  };

  struct AttentionItem {
    std::string capture_uuid;
    std::string final_path;
    std::string last_error_code;
    std::string last_error_msg;
  };

  // A photo that needs the photographer though its upload is done.
  struct OnlineNotice {
    enum class Kind {
      OnlineUnderAnotherName,  // its image stays in `gallery_id`; its folder is local-only now
      NeedsId,                 // stored, and the service gave no usable image id
    };
    std::string capture_uuid;
    std::string final_path;
    Kind kind = Kind::NeedsId;
    std::string gallery_id;
    std::string gallery_name;  // the folder name of the gallery's mapping; may be empty
  };

  struct RelocateSyncItem {
    std::string op_uuid;
    std::string capture_uuid;
    std::string remote_asset_id;
    std::string desired_filename;
    std::string desired_gallery_id;
    std::string idem_key;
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
  int64_t now_micros() const { return clock_(); }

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
  // Every lease is given up: for a launch that holds the station's
  // single-instance lock, the leases left belong to a run that is gone. An
  // "uploading" row becomes claimable at once, as a reclaim (it stays
  // "uploading", so bytes already stored are only finalized); a waiting row
  // loses its owner. Rows changed; -1 on failure.
  int32_t release_leases_of_ended_runs(const std::string& env);
  int32_t queue_summary(const std::string& env, std::vector<QueueLine>* lines);
  bool complete_upload(const std::string& env, const std::string& capture_uuid,
                       const std::string& remote_asset_id);
  bool fail_upload(const std::string& env, const std::string& capture_uuid,
                   FailureCategory category, const std::string& error_code,
                   const std::string& error_message, int64_t delay_ms);
  // The finalizes about to go out, in one write that changes nothing else:
  // until their outcome is recorded, a later claim hands the gallery and
  // file name on, so that a run killed after the service made the image is
  // not followed by a second copy. Kept in the queue row's otherwise unused
  // `upload_session_id` as "<gallery>/<file name>/finalize", so files of
  // earlier versions stay readable both ways: an earlier build's note (no
  // "/finalize") may stand for an attempt that never sent its finalize and
  // is not handed on, and an earlier build finds no image of the name it
  // reads from this one's and sends the photo again.
  bool note_finalize_sent(const std::string& env, const std::vector<FinalizeNote>& notes);
  // The service answered the attempt, or it could not have made an image.
  bool forget_finalize_sent(const std::string& env, const std::string& capture_uuid);
  // Whether a capture of this station holds the service's image id.
  bool remote_asset_claimed(const std::string& env, const std::string& remote_asset_id);

  // Folder mappings.
  bool ensure_mapping(const std::string& env, const std::string& account_id,
                      const std::string& album_id, const std::string& fs_volume_id,
                      const std::string& fs_file_id, const std::string& path,
                      const std::string& name, FolderMapping* mapping, bool* created = nullptr);
  bool set_capture_gallery(const std::string& env, const std::string& capture_uuid,
                           const std::string& gallery_id);
  // Records the gallery a folder mapping's folder uploads to.
  bool set_mapping_gallery(const std::string& env, const std::string& mapping_uuid,
                           const std::string& gallery_id);
  // A gallery the service no longer has: no mapping names it any more; the
  // mappings changed, -1 on failure.
  int32_t forget_gallery(const std::string& env, const std::string& gallery_id);
  // The gallery id a folder mapping of the album under that name recorded;
  // empty when none did.
  std::string mapping_gallery_id(const std::string& env, const std::string& album_id,
                                 const std::string& folder_name);

  // Shoots.
  bool start_session(const std::string& env, const std::string& device_id,
                     const std::string& user_id, const std::string& account_id,
                     const std::string& album_id, const std::string& gallery_id,
                     const std::string& mapping_uuid, int64_t* id_out = nullptr);
  bool end_session(const std::string& env, int64_t id);
  bool session_open(const std::string& env, int64_t id);
  int recent_shoots(const std::string& env, int limit, std::vector<ShootSummary>* out);
  int resume_shoot(const std::string& env, int64_t id);

  // Ingest, capture records and upload exclusions.
  IngestSummary ingest_folder(const IngestContext& context, const std::string& folder,
                              int64_t min_stable);
  bool record_capture(const Capture& capture, const std::string& user_id,
                      const std::string& account_id, const std::string& album_id,
                      const std::string& gallery_id);
  int exclude_existing_photos(const std::string& env, const std::string& root);
  int upload_exclusion_count(const std::string& env);
  int clear_upload_exclusions(const std::string& env);
  bool is_upload_excluded(const std::string& env, const std::string& path,
                          const std::string& fs_volume_id, const std::string& fs_file_id);

  // Capture lookups, audit and re-send.
  bool find_capture_by_path(const std::string& env, const std::string& path,
                            std::string* capture_uuid = nullptr);
  bool get_capture(const std::string& env, const std::string& capture_uuid, CaptureInfo* info);
  int list_captures(const std::string& env, std::vector<AuditCapture>* out);
  bool set_remote_filename(const std::string& env, const std::string& capture_uuid,
                           const std::string& name);
  bool mark_remote_missing(const std::string& env, const std::string& capture_uuid, bool missing);
  bool requeue_capture(const std::string& env, const std::string& capture_uuid);
  bool resend_status(const std::string& env, const std::string& path, ResendStatus* status);
  // The same status for a capture named by its uuid; found false when unknown.
  bool resend_status_of_capture(const std::string& env, const std::string& capture_uuid, ResendStatus* status);
  // The waiting upload of a photo moved into a local-only folder, kept as
  // "abandoned" with the code "local_only" (a move out of it revives it); an
  // upload in "uploading" only with `even_uploading`. Rows changed, -1 on
  // failure.
  int32_t drop_upload_for_local_only(const std::string& env, const std::string& capture_uuid,
                                     bool even_uploading);
  // The image id of a stored upload that had none (found by its name); false
  // when the capture has one already or on failure.
  bool adopt_remote_asset_id(const std::string& env, const std::string& capture_uuid,
                             const std::string& remote_asset_id);
  int abandon_pending_uploads(const std::string& env);
  int abandon_pending_uploads_under(const std::string& env, const std::string& folder);

  // Needs-attention, waiting and left-out uploads.
  int32_t upload_queue_count(const std::string& env);
  int32_t upload_needs_attention_count(const std::string& env);
  int32_t list_needs_attention(const std::string& env, int32_t limit,
                               std::vector<AttentionItem>* out);
  int32_t capture_count_for_gallery(const std::string& env, const std::string& gallery_id);
  int32_t retry_attention_impl(const std::string& env, const std::string& capture_uuid);
  int32_t dismiss_attention_impl(const std::string& env, const std::string& capture_uuid);
  int32_t retry_needs_attention(const std::string& env);
  int32_t dismiss_needs_attention(const std::string& env);
  int32_t retry_needs_attention_one(const std::string& env, const std::string& capture_uuid);
  int32_t dismiss_needs_attention_one(const std::string& env, const std::string& capture_uuid);
  int32_t waiting_upload_total(const std::string& env, const std::vector<std::string>& in_hand);
  int32_t leave_out_waiting_uploads(const std::string& env,
                                    const std::vector<std::string>& in_hand);
  int32_t left_out_upload_count(const std::string& env);
  int32_t send_left_out_uploads(const std::string& env);
  int32_t waiting_upload_count_for_album(const std::string& env, const std::string& album_id);
  // The photos needing attention beyond the stuck uploads (OnlineNotice),
  // oldest capture first.
  int32_t online_notice_count(const std::string& env);
  int32_t list_online_notices(const std::string& env, int32_t limit, std::vector<OnlineNotice>* out);

  // Favourite sync operations.
  bool set_favorite(const std::string& env, const std::string& user_id,
                    const std::string& capture_uuid, bool desired);
  int32_t claim_pending_favorites(const std::string& env, const std::string& user_id,
                                  int32_t limit, std::vector<FavoriteSyncItem>* out);
  bool complete_favorite_op(const std::string& op_uuid, bool desired);
  bool fail_favorite_op(const std::string& op_uuid);
  int32_t pending_activity_favorites(const std::string& env);
  int32_t clear_pending_favorites(const std::string& env);

  // Rename and move sync operations.
  bool relocate_capture(const std::string& env, const std::string& user_id,
                        const std::string& old_path, const std::string& new_path,
                        const std::string& new_gallery_id);
  int32_t claim_pending_relocates(const std::string& env, const std::string& user_id,
                                  int32_t limit, std::vector<RelocateSyncItem>* out,
                                  int64_t backoff_seconds);
  bool complete_relocate_op(const std::string& op_uuid, const std::string& sent_filename,
                            const std::string& sent_gallery_id);
  bool abandon_relocate_op(const std::string& op_uuid);
  bool fail_relocate_op(const std::string& op_uuid);
  int32_t pending_relocate_count(const std::string& env, const std::string& user_id);
  bool has_pending_relocate(const std::string& env, const std::string& capture_uuid);
  int32_t pending_activity_relocates(const std::string& env);
  int32_t clear_pending_relocates(const std::string& env);
  // The gallery a claimed operation is sent with (its wish as sent); true
  // when the operation is still "synchronizing".
  bool set_relocate_gallery(const std::string& op_uuid, const std::string& gallery_id);
  // A claimed operation whose photo now lies in a local-only folder: nothing
  // is sent ("local_only"; a later move wishes again).
  bool hold_relocate_local_only(const std::string& op_uuid);
  // Those held operations of one capture (all for ""), noted by the
  // photographer: "cleared". Operations changed, -1 on failure.
  int32_t clear_local_only_notices(const std::string& env, const std::string& capture_uuid);

 private:
  bool run_step(int step);
  // Statements of one capture, each bound ?1 env, ?2 the capture, ?3 an image
  // id and ?4 now, inside the caller's transaction; false, rolled back, when
  // one fails or when `first_must_change` and the first changed no row.
  struct CaptureStep {
    const char* context;
    const char* sql;
  };
  bool run_capture_steps(const std::vector<CaptureStep>& steps, const std::string& env,
                         const std::string& capture_uuid, const std::string& remote_asset_id, bool cached,
                         bool first_must_change);
  // Rows changed by the last write on the connection.
  int32_t changes() const;
  // A bound parameter: text or a 64-bit integer.
  using Value = std::variant<std::string, int64_t>;
  // One statement whose numbered parameters are bound in order.
  // Returns the rows changed, or -1 after recording `prep_context` or
  // `step_context` when it cannot be prepared or does not finish.
  int32_t run_write(const char* sql, const std::vector<Value>& params,
                    const char* prep_context, const char* step_context);
  // A count query with text parameters; -1 when it fails (context recorded
  // when given).
  int32_t run_count(const char* sql, const std::vector<Value>& params,
                    const char* prep_context = nullptr);
  void backfill_file_identities();
  // "BEGIN IMMEDIATE;", "COMMIT;" or "ROLLBACK;" from the cache; fails as
  // exec does.
  bool exec_cached(const char* sql);
  // Creates the indexes that serve the lookups by path when they are missing.
  void ensure_path_indexes();

  sqlite3* connection_ = nullptr;
  StatementCache statements_;
  std::string last_error_;
  Clock clock_;
};

}  // namespace orvanta::online
