// Capture lookups, the sync audit's reads and marks, re-send status, and the
// removal of waiting uploads.
#include <sys/stat.h>

#include "online/db/db.h"

namespace orvanta::online {
namespace {

// Every queue state but "complete" and "abandoned".
constexpr const char* kUnfinished =
    "state IN ('local_pending','local_saved','uploading','paused','failed',"
    "'user_action_required','left_out')";

// Columns read into a ResendStatus, capture "c" left-joined with queue "q".
constexpr const char* kResendColumns =
    "SELECT c.capture_uuid, c.album_id, c.gallery_id, c.remote_asset_id, q.state, c.remote_missing"
    " FROM captures c LEFT JOIN upload_queue q ON q.capture_uuid=c.capture_uuid";

// Reads by position, so the indexes follow the column order of kResendColumns. Column 4 comes from
// the queue and is null for a capture without a queue row.
void fill_resend(const Stmt& st, Db::ResendStatus* s) {
  s->found = true;
  s->capture_uuid = st.col_text(0);
  s->album_id = st.col_text(1);
  s->gallery_id = st.col_text(2);
  s->remote_asset_id = st.col_text(3);
  s->state = st.col_text(4);
  s->remote_missing = st.col_int64(5) != 0;
}

}  // namespace

// The newest row wins when several captures share a path: of ids 3 and 9, 9 is returned. False
// means no match or a failed prepare, and only the latter calls set_err. A null capture_uuid makes
// this a plain existence check.
bool Db::find_capture_by_path(const std::string& env, const std::string& path,
                              std::string* capture_uuid) {
  Stmt st(statements_, connection_,
          "SELECT capture_uuid FROM captures WHERE env=?1 AND final_path=?2 ORDER BY id DESC LIMIT 1;");
  if (!st.ok()) {
    set_err("find_capture_by_path/prep");
    return false;
  }
  st.bind(1, env);
  st.bind(2, path);
  if (!st.step_row()) return false;
  if (capture_uuid) *capture_uuid = st.col_text(0);
  return true;
}

bool Db::get_capture(const std::string& env, const std::string& capture_uuid, CaptureInfo* info) {
  // The left join keeps a capture that has no mapping; columns 3 and 7, which come from the
  // mapping, are then null.
  Stmt st(statements_, connection_,
          "SELECT c.final_path, c.gallery_id, c.mapping_uuid, m.current_name, c.size_bytes,"
          " c.asset_idem_key, c.checksum, m.album_id"
          " FROM captures c LEFT JOIN folder_mappings m ON m.mapping_uuid=c.mapping_uuid"
          " WHERE c.env=?1 AND c.capture_uuid=?2 LIMIT 1;");
  if (!st.ok()) {
    set_err("get_capture/prep");
    return false;
  }
  st.bind(1, env);
  st.bind(2, capture_uuid);
  if (!st.step_row()) return false;
  if (info) {
    info->final_path = st.col_text(0);
    info->gallery_id = st.col_text(1);
    info->mapping_uuid = st.col_text(2);
    info->folder_name = st.col_text(3);
    info->size_bytes = st.col_int64(4);
    info->asset_idem_key = st.col_text(5);
    info->checksum = st.col_text(6);
    info->album_id = st.col_text(7);
  }
  return true;
}

// The list is cleared before the query, so a failed prepare leaves it empty and returns 0, the
// same answer as for an env without captures.
int Db::list_captures(const std::string& env, std::vector<AuditCapture>* out) {
  if (!out) return 0;
  out->clear();
  // The left joins keep captures that have no queue row or no mapping. The album is the mapping's,
  // and the capture's own only when that one is null, not when it is empty text.
  Stmt st(connection_,
          "SELECT c.capture_uuid, c.final_path, c.gallery_id, c.remote_asset_id, q.state,"
          " c.remote_missing, c.remote_filename, c.session_id, IFNULL(m.album_id, c.album_id), c.size_bytes,"
          " IFNULL(c.checksum,'') FROM captures c LEFT JOIN upload_queue q ON q.capture_uuid=c.capture_uuid"
          " LEFT JOIN folder_mappings m ON m.mapping_uuid=c.mapping_uuid"
          " WHERE c.env=?1 ORDER BY c.id;");
  if (!st.ok()) {
    set_err("list_captures/prep");
    return 0;
  }
  st.bind(1, env);
  while (st.step_row()) {
    AuditCapture a;
    a.capture_uuid = st.col_text(0);
    a.final_path = st.col_text(1);
    a.gallery_id = st.col_text(2);
    a.remote_asset_id = st.col_text(3);
    a.state = st.col_text(4);
    a.remote_missing = st.col_int64(5) != 0;
    a.remote_filename = st.col_text(6);
    a.session_id = st.col_int64(7);
    a.album_id = st.col_text(8);
    a.size_bytes = st.col_int64(9);
    a.checksum = st.col_text(10);
    out->push_back(std::move(a));
  }
  return static_cast<int>(out->size());
}

bool Db::set_remote_filename(const std::string& env, const std::string& capture_uuid,
                             const std::string& name) {
  return run_write("UPDATE captures SET remote_filename=?3 WHERE env=?1 AND capture_uuid=?2;",
                   {env, capture_uuid, name}, "set_remote_filename/prep", nullptr) >= 0;
}

bool Db::mark_remote_missing(const std::string& env, const std::string& capture_uuid, bool missing) {
  return run_write("UPDATE captures SET remote_missing=?3 WHERE env=?1 AND capture_uuid=?2;",
                   {env, capture_uuid, int64_t{missing ? 1 : 0}}, "mark_missing/prep", nullptr) >= 0;
}

// Puts a capture back to waiting, whatever state its upload was in. The three writes share one
// transaction, so a failure in one undoes the others and the capture is not left queued with its
// old image id, or without an id and not queued.
bool Db::requeue_capture(const std::string& env, const std::string& capture_uuid) {
  if (!begin()) return false;
  const std::string now_s = now();
  auto fail = [&] {
    rollback();
    return false;
  };
  // abandon_pending_uploads deletes queue rows, so there may be none to update. The insert builds
  // one from the capture, and NOT EXISTS keeps it from adding a second beside a row already there.
  if (run_write("INSERT OR IGNORE INTO upload_queue (queue_uuid, env, capture_uuid, asset_idem_key,"
                " state, created_at, updated_at)"
                " SELECT lower(hex(randomblob(16))), env, capture_uuid, asset_idem_key, 'local_saved',"
                " ?3, ?3 FROM captures c WHERE env=?1 AND capture_uuid=?2"
                " AND NOT EXISTS (SELECT 1 FROM upload_queue q WHERE q.capture_uuid=c.capture_uuid);",
                {env, capture_uuid, now_s}, "requeue/ins_prep", "requeue/ins") < 0)
    return fail();
  // adopt_remote_asset_id accepts only a capture with an empty id, so an id kept here would block
  // a later adoption.
  if (run_write("UPDATE captures SET remote_asset_id='', remote_missing=0"
                " WHERE env=?1 AND capture_uuid=?2;",
                {env, capture_uuid}, "requeue/cap", "requeue/cap") < 0)
    return fail();
  // Sent again on purpose: an earlier attempt's image is not looked for.
  if (run_write("UPDATE upload_queue SET state='local_saved', retry_count=0, next_attempt_at=NULL,"
                " lease_owner=NULL, lease_expires_at=NULL, upload_session_id=NULL, updated_at=?3"
                " WHERE env=?1 AND capture_uuid=?2;",
                {env, capture_uuid, now_s}, "requeue/queue", "requeue/queue") < 0)
    return fail();
  return commit();
}

// Looks for the file by path, then by identity, and only then asks whether it is excluded. True
// means the lookup ran, not that a capture was found: the caller must read found.
bool Db::resend_status(const std::string& env, const std::string& path, ResendStatus* status) {
  if (!status) return false;
  *status = ResendStatus{};
  FileIdentity id;
  int64_t size = -1;
  struct stat st {};
  // A file that is gone leaves id empty and size at -1, yet its capture can still be found by
  // path.
  if (::stat(path.c_str(), &st) == 0) {
    id = file_identity(path);
    size = static_cast<int64_t>(st.st_size);
  }
  {
    Stmt by_path(statements_, connection_,
                 std::string(kResendColumns) + " WHERE c.env=?1 AND c.final_path=?2 ORDER BY c.id DESC LIMIT 1;");
    if (!by_path.ok()) {
      set_err("resend_status/prep");
      return false;
    }
    by_path.bind(1, env);
    by_path.bind(2, path);
    if (by_path.step_row()) {
      fill_resend(by_path, status);
      return true;
    }
  }
  // Without an identity this search is skipped, as rows stored with an empty id could match.
  // Example: a.jpg of 5000 bytes renamed to b.jpg misses by path and is found here; a new file of
  // 7200 bytes given the same file id is not.
  if (!id.fs_file_id.empty()) {
    // A renamed file is the same photo only when its size matches too.
    Stmt by_id(connection_, (std::string(kResendColumns) +
                             " WHERE c.env=?1 AND c.fs_volume_id=?2 AND c.fs_file_id=?3"
                             " AND c.size_bytes=?4 ORDER BY c.id DESC LIMIT 1;")
                                .c_str());
    if (by_id.ok()) {
      by_id.bind(1, env);
      by_id.bind(2, id.fs_volume_id);
      by_id.bind(3, id.fs_file_id);
      by_id.bind(4, size);
      if (by_id.step_row()) {
        fill_resend(by_id, status);
        return true;
      }
    }
  }
  // Reached only when no capture was found, so excluded keeps its default whenever found is true.
  status->excluded = is_upload_excluded(env, path, id.fs_volume_id, id.fs_file_id);
  return true;
}

bool Db::resend_status_of_capture(const std::string& env, const std::string& capture_uuid,
                                  ResendStatus* status) {
  if (!status) return false;
  *status = ResendStatus{};
  Stmt st(statements_, connection_, std::string(kResendColumns) + " WHERE c.env=?1 AND c.capture_uuid=?2 LIMIT 1;");
  if (!st.ok()) {
    set_err("resend_status_of_capture/prep");
    return false;
  }
  st.bind(1, env);
  st.bind(2, capture_uuid);
  // An unknown capture still returns true, with found left at its default.
  if (st.step_row()) fill_resend(st, status);
  return true;
}

// Returns how many uploads were waiting, or -1 when the count or the delete's prepare fails. Only
// queue rows are deleted; the captures stay, so requeue_capture can build a row again.
int Db::abandon_pending_uploads(const std::string& env) {
  const std::string where = std::string(" FROM upload_queue WHERE env=?1 AND ") + kUnfinished + ";";
  const int32_t n = run_count(("SELECT COUNT(*)" + where).c_str(), {env});
  if (n < 0) return -1;
  Stmt del(connection_, ("DELETE" + where).c_str());
  if (!del.ok()) return -1;
  del.bind(1, env);
  del.step();  // the answer is what was waiting, whatever the delete did
  return n;
}

int Db::abandon_pending_uploads_under(const std::string& env, const std::string& folder) {
  if (folder.empty()) return 0;  // no folder must never mean every folder
  std::string base = folder;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // The closing slash limits the match to whole folder names: "/p/A//" becomes "/p/A/", which
  // takes "/p/A/1.jpg" but not "/p/AB/1.jpg". The root stays "/", since adding a slash would give
  // "//".
  const std::string prefix = base == "/" ? base : base + "/";
  // The prefix is compared as leading bytes, exactly: LIKE would take "%" and
  // "_" in a name as wildcards and ignore case.
  const std::string where =
      std::string(" FROM upload_queue WHERE env=?1 AND ") + kUnfinished +
      " AND capture_uuid IN (SELECT capture_uuid FROM captures WHERE env=?1"
      " AND substr(CAST(final_path AS BLOB), 1, length(CAST(?2 AS BLOB))) = CAST(?2 AS BLOB));";
  const int32_t n = run_count(("SELECT COUNT(*)" + where).c_str(), {env, prefix});
  if (n < 0) return -1;
  if (n != 0) {
    Stmt del(connection_, ("DELETE" + where).c_str());
    if (!del.ok()) return -1;
    del.bind(1, env);
    del.bind(2, prefix);
    del.step();
  }
  return n;
}

// even_uploading decides whether a row in 'uploading' is dropped too; without it a running upload
// keeps its lease and goes on. Complete and abandoned rows are in neither list, so an earlier
// reason for abandoning is kept.
int32_t Db::drop_upload_for_local_only(const std::string& env, const std::string& capture_uuid,
                                       bool even_uploading) {
  // Kept as abandoned with its reason, not deleted: a move out of the
  // local-only folder brings the upload back (relocate_capture).
  return run_write(even_uploading
                       ? "UPDATE upload_queue SET state='abandoned', last_error_code='local_only',"
                         " last_error_msg='in a local-only folder', lease_owner=NULL, lease_expires_at=NULL,"
                         " updated_at=?3 WHERE env=?1 AND capture_uuid=?2 AND state IN"
                         " ('local_pending','local_saved','uploading','paused','failed','user_action_required','left_out');"
                       : "UPDATE upload_queue SET state='abandoned', last_error_code='local_only',"
                         " last_error_msg='in a local-only folder', lease_owner=NULL, lease_expires_at=NULL,"
                         " updated_at=?3 WHERE env=?1 AND capture_uuid=?2 AND state IN"
                         " ('local_pending','local_saved','paused','failed','user_action_required','left_out');",
                   {env, capture_uuid, now()}, "drop_local_only/prep", "drop_local_only/step");
}

// Gives a capture the image id it lacks, such as one complete_upload recorded as 'needs_id'. The
// favorite gets the same id and the finished queue row loses its error note, in one transaction.
bool Db::adopt_remote_asset_id(const std::string& env, const std::string& capture_uuid,
                               const std::string& remote_asset_id) {
  // The empty check comes before begin(), so a refused id opens no transaction.
  if (remote_asset_id.empty() || !begin()) return false;
  // ?1 env, ?2 capture, ?3 the image id, ?4 now; only a capture still without one.
  static const std::vector<CaptureStep> kSteps = {
      {"adopt_id/cap",
       "UPDATE captures SET remote_asset_id=?3, remote_missing=0 WHERE env=?1 AND capture_uuid=?2"
       " AND IFNULL(remote_asset_id,'')='';"},
      {"adopt_id/fav", "UPDATE asset_favorites SET remote_asset_id=?3 WHERE env=?1 AND capture_uuid=?2;"},
      {"adopt_id/uq",
       "UPDATE upload_queue SET last_error_code=NULL, last_error_msg=NULL, updated_at=?4"
       " WHERE env=?1 AND capture_uuid=?2 AND state='complete';"},
  };
  // The last argument demands that the first step change exactly one row. A capture that has an id
  // already, or does not exist, changes 0: all is rolled back and the answer is false.
  // run_capture_steps has then ended the transaction itself, so commit is skipped.
  return run_capture_steps(kSteps, env, capture_uuid, remote_asset_id, false, true) && commit();
}

}  // namespace orvanta::online
