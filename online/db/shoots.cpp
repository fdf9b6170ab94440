// Shoots: working sessions of the station for one album.
#include <sqlite3.h>

#include "online/db/db.h"

namespace orvanta::online {

// Inserts an open shoot: ended_at is not set and so stays NULL, the mark that end_session and
// session_open look for. Both timestamps come from parameter 8 and are equal at the start.
bool Db::start_session(const std::string& env, const std::string& device_id,
                       const std::string& user_id, const std::string& account_id,
                       const std::string& album_id, const std::string& gallery_id,
                       const std::string& mapping_uuid, int64_t* id_out) {
  Stmt st(connection_,
          "INSERT INTO capture_sessions (env, device_id, user_id, account_id, album_id, gallery_id,"
          " mapping_uuid, started_at, last_activity_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?8);");
  if (!st.ok()) {
    set_err("start_session/prepare");
    return false;
  }
  const std::string now_s = now();
  // The order of this list must match parameters 1 to 8. The index is raised before use because
  // SQLite counts parameters from 1.
  for (int i = 0; const std::string* v :
                  {&env, &device_id, &user_id, &account_id, &album_id, &gallery_id, &mapping_uuid, &now_s})
    st.bind(++i, *v);
  if (!st.step_done()) {
    set_err("start_session/insert");
    return false;
  }
  // The table's integer primary key is its rowid, so this is the new shoot's id. It must be read
  // before another insert runs on the connection.
  if (id_out) *id_out = sqlite3_last_insert_rowid(connection_);
  return true;
}

// A shoot already ended keeps its first end time, as the update then matches no row. That still
// returns true: the result says the statement ran, not that a shoot was closed.
bool Db::end_session(const std::string& env, int64_t id) {
  if (id <= 0) return false;
  Stmt st(connection_,
          "UPDATE capture_sessions SET ended_at=?3, last_activity_at=?3"
          " WHERE env=?1 AND id=?2 AND ended_at IS NULL;");
  if (!st.ok()) {
    set_err("end_session/prep");
    return false;
  }
  st.bind(1, env);
  st.bind(2, id);
  st.bind(3, now());
  return st.step_done();
}

// False means ended, unknown or unreadable; a failed prepare is told apart only by the recorded
// error.
bool Db::session_open(const std::string& env, int64_t id) {
  if (id <= 0) return false;
  Stmt st(connection_, "SELECT 1 FROM capture_sessions WHERE env=?1 AND id=?2 AND ended_at IS NULL;");
  if (!st.ok()) {
    set_err("session_open/prep");
    return false;
  }
  st.bind(1, env);
  st.bind(2, id);
  return st.step_row();
}

// Lists the newest shoots first with their capture counts. A shoot without captures has no row in
// n, so the left join keeps it and COALESCE turns its counts into 0.
int Db::recent_shoots(const std::string& env, int limit, std::vector<ShootSummary>* out) {
  if (!out) return 0;
  out->clear();
  if (limit <= 0) limit = 3;
  // The captures are counted in one pass for all listed shoots rather than
  // once per shoot: no index serves captures by shoot.
  Stmt st(connection_,
          "WITH s AS (SELECT id, album_id, gallery_id, started_at, ended_at FROM capture_sessions"
          "  WHERE env=?1 ORDER BY id DESC LIMIT ?2),"
          " n AS (SELECT session_id, COUNT(*) AS total,"
          "  SUM(remote_asset_id IS NULL OR remote_asset_id='') AS pending FROM captures"
          "  WHERE env=?1 AND session_id IN (SELECT id FROM s) GROUP BY session_id)"
          " SELECT s.id, s.album_id, s.gallery_id, s.started_at, s.ended_at,"
          " COALESCE(n.total, 0), COALESCE(n.pending, 0)"
          " FROM s LEFT JOIN n ON n.session_id=s.id ORDER BY s.id DESC;");
  if (!st.ok()) {
    set_err("recent_shoots/prep");
    return 0;
  }
  st.bind(1, env);
  st.bind(2, static_cast<int64_t>(limit));
  while (st.step_row()) {
    ShootSummary s;
    s.id = st.col_int64(0);
    s.album_id = st.col_text(1);
    s.gallery_id = st.col_text(2);
    s.started_at = st.col_text(3);
    s.ended_at = st.col_text(4);
    s.capture_count = static_cast<int>(st.col_int64(5));
    // The SQL sums a condition worth 1 for each capture without a remote id: 5 captures of which 2
    // are uploaded give a total of 5 and 3 pending.
    s.pending_count = static_cast<int>(st.col_int64(6));
    out->push_back(std::move(s));
  }
  return static_cast<int>(out->size());
}

// Queues what the shoot still has to upload and reopens it, in one transaction. Returns the newly
// queued photos; 0 can also mean failure.
int Db::resume_shoot(const std::string& env, int64_t id) {
  if (id <= 0) return 0;
  if (!begin()) return 0;
  const std::string now_s = now();
  const int64_t shoot = id;
  int count = 0;
  {
    // capture_uuid is unique in the queue, so OR IGNORE skips photos that already have a row. The
    // capture's own asset_idem_key is carried over, not made anew.
    Stmt ins(connection_,
             "INSERT OR IGNORE INTO upload_queue (queue_uuid, env, capture_uuid, asset_idem_key,"
             " state, created_at, updated_at)"
             " SELECT lower(hex(randomblob(16))), env, capture_uuid, asset_idem_key, 'local_saved',"
             " ?3, ?3 FROM captures WHERE env=?1 AND session_id=?2"
             " AND (remote_asset_id IS NULL OR remote_asset_id='') ORDER BY id;");
    if (!ins.ok()) {
      set_err("resume_shoot/prep");
      rollback();
      return 0;
    }
    ins.bind(1, env);
    ins.bind(2, shoot);
    ins.bind(3, now_s);
    if (!ins.step_done()) {
      set_err("resume_shoot/ins");
      rollback();
      return 0;
    }
    // Must be read before the next write replaces it; ignored rows are not counted.
    count = changes();
  }
  // Stuck and left-out rows of the shoot go back in line; only the left-out
  // ones count as newly queued. Any failure undoes the whole resume, so a
  // shoot is never left half resumed.
  static constexpr const char* kReset =
      "UPDATE upload_queue SET state='local_saved', retry_count=0, next_attempt_at=NULL,"
      " lease_owner=NULL, lease_expires_at=NULL, updated_at=?3"
      " WHERE env=?1 AND state=?4 AND capture_uuid IN"
      " (SELECT capture_uuid FROM captures WHERE env=?1 AND session_id=?2);";
  if (run_write(kReset, {env, shoot, now_s, "user_action_required"}, "resume_shoot/stuck",
                "resume_shoot/stuck") < 0) {
    rollback();
    return 0;
  }
  const int32_t left_out =
      run_write(kReset, {env, shoot, now_s, "left_out"}, "resume_shoot/left_out", "resume_shoot/left_out");
  if (left_out < 0) {
    rollback();
    return 0;
  }
  // With 3 photos newly inserted, 2 left out and 4 stuck, the result is 5.
  count += left_out;
  if (run_write("UPDATE capture_sessions SET ended_at=NULL, last_activity_at=?3"
                " WHERE env=?1 AND id=?2;",
                {env, shoot, now_s}, "resume_shoot/reopen", "resume_shoot/reopen") < 0) {
    rollback();
    return 0;
  }
  return commit() ? count : 0;
}

}  // namespace orvanta::online
