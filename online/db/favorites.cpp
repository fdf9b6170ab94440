// Favourite marks: one wish per user and photo, one coalesced operation that
// carries it to the service, confirmed only while the wish is unchanged.
#include "online/db/db.h"

namespace orvanta::online {

// Stores favourite marks and tracks the operation that delivers each of them. Setting a mark
// writes the mark row and its operation row in one transaction, so neither exists without the
// other. A claim moves operations from pending to synchronizing, after which completion turns them
// to synced, a failure returns them to pending, and a clear closes whatever is still open. The
// state column and the desired value together decide whether a result reported by the sender still
// counts.
int32_t count_ops(sqlite3* db, const std::string& table, const std::string& env) {
  // The table name picks one of two fixed statements; it never enters SQL.
  const char* sql = nullptr;
  if (table == "favorite_sync_operations")
    sql = "SELECT COUNT(*) FROM favorite_sync_operations WHERE env=?1"
          " AND state IN ('pending','waiting_upload','synchronizing');";
  else if (table == "asset_relocate_operations")
    sql = "SELECT COUNT(*) FROM asset_relocate_operations WHERE env=?1"
          " AND state IN ('pending','waiting_upload','synchronizing');";
  // An unknown table name, a failed prepare and a missing row all give -1, so a caller can tell
  // them from a true count of 0.
  if (!sql) return -1;
  Stmt st(db, sql);
  if (!st.ok()) return -1;
  st.bind(1, env);
  if (!st.step_row()) return -1;
  return static_cast<int32_t>(st.col_int64(0));
}

bool Db::set_favorite(const std::string& env, const std::string& user_id,
                      const std::string& capture_uuid, bool desired) {
  if (!begin()) return false;
  const std::string now_s = now();
  const int64_t want = desired ? 1 : 0;
  // A null context leaves the error text as it stands, for the calls where run_write was already
  // given its own context names.
  auto fail = [&](const char* context) {
    if (context) set_err(context);
    rollback();
    return false;
  };

  std::string account_id, album_id, gallery_id, remote_asset_id;
  {
    // When no capture row matches, the four strings stay empty and the wish is stored all the
    // same; the empty remote id then selects waiting_upload below.
    Stmt st(connection_,
            "SELECT account_id, album_id, gallery_id, remote_asset_id FROM captures"
            " WHERE capture_uuid=?1 LIMIT 1;");
    if (!st.ok()) return fail("set_favorite/prep-ins");
    st.bind(1, capture_uuid);
    if (st.step_row()) {
      account_id = st.col_text(0);
      album_id = st.col_text(1);
      gallery_id = st.col_text(2);
      remote_asset_id = st.col_text(3);
    }
  }

  std::string favorite_uuid;
  {
    Stmt st(connection_,
            "SELECT favorite_uuid, desired FROM asset_favorites"
            " WHERE env=?1 AND user_id=?2 AND capture_uuid=?3;");
    if (!st.ok()) return fail("set_favorite/prep-ins");
    st.bind(1, env);
    st.bind(2, user_id);
    st.bind(3, capture_uuid);
    if (st.step_row()) {
      favorite_uuid = st.col_text(0);
      // Only a real change raises local_revision and reopens the mark. Setting 1 over a stored 1
      // leaves this row untouched, though the operation below is still refreshed.
      if (st.col_int64(1) != want &&
          run_write("UPDATE asset_favorites SET desired=?2, local_revision=local_revision+1,"
                    " sync_state='pending', updated_at=?3 WHERE favorite_uuid=?1;",
                    {favorite_uuid, want, now_s}, "set_favorite/upd", "set_favorite/upd") < 0)
        return fail(nullptr);
    }
  }
  if (favorite_uuid.empty()) {
    favorite_uuid = gen_uuid();
    if (run_write("INSERT INTO asset_favorites (favorite_uuid, env, user_id, capture_uuid,"
                  " remote_asset_id, account_id, album_id, gallery_id, desired, local_revision,"
                  " sync_state, created_at, updated_at)"
                  " VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,1,'pending',?10,?10);",
                  {favorite_uuid, env, user_id, capture_uuid, remote_asset_id, account_id, album_id,
                   gallery_id, want, now_s},
                  "set_favorite/prep-ins", "set_favorite/ins") < 0)
      return fail(nullptr);
  }

  // The claim takes only pending rows, so an operation for a photo without a remote id is held
  // back as waiting_upload.
  const std::string state = remote_asset_id.empty() ? "waiting_upload" : "pending";
  std::string op_uuid;
  {
    Stmt st(connection_,
            "SELECT op_uuid FROM favorite_sync_operations WHERE env=?1 AND user_id=?2 AND capture_uuid=?3;");
    if (!st.ok()) return fail("set_favorite/prep-op");
    st.bind(1, env);
    st.bind(2, user_id);
    st.bind(3, capture_uuid);
    if (st.step_row()) op_uuid = st.col_text(0);
  }
  // The lookup has no state filter, so a finished or cleared operation is reopened rather than
  // joined by a second one. A claimed one also leaves synchronizing here: if 1 was being sent and
  // the user now picks 0, complete_favorite_op for the 1 matches no row, and a later claim sends
  // the 0.
  if (!op_uuid.empty()) {
    if (run_write("UPDATE favorite_sync_operations SET desired=?2, state=?3,"
                  " coalesced_ops=coalesced_ops+1, updated_at=?4 WHERE op_uuid=?1;",
                  {op_uuid, want, state, now_s}, "set_favorite/op-upd", "set_favorite/op-upd") < 0)
      return fail(nullptr);
  } else if (run_write("INSERT INTO favorite_sync_operations (op_uuid, env, user_id, capture_uuid,"
                       " favorite_uuid, desired, idem_key, state, coalesced_ops, created_at, updated_at)"
                       " VALUES (?1,?2,?3,?4,?5,?6,?7,?8,1,?9,?9);",
                       {gen_uuid(), env, user_id, capture_uuid, favorite_uuid, want, gen_uuid(), state,
                        now_s},
                       "set_favorite/prep-op", "set_favorite/ins-op") < 0) {
    return fail(nullptr);
  }
  return commit();
}

// Hands out up to limit operations in id order and marks them synchronizing in the same
// transaction. A return of 0 covers failure as well as nothing to do, and out is empty in both
// cases.
int32_t Db::claim_pending_favorites(const std::string& env, const std::string& user_id, int32_t limit,
                                    std::vector<FavoriteSyncItem>* out) {
  if (!out) return 0;
  out->clear();
  if (!begin()) return 0;
  const std::string now_s = now();
  // Claims untouched for over 300 seconds become pending again, for all users of the env, so a
  // sender that died does not hold them forever. With now at 12:10:00 the limit is 12:05:00: a
  // claim stamped 12:04:59 is released, one stamped 12:05:00 stays. A failure here does not stop
  // the claim.
  run_write("UPDATE favorite_sync_operations SET state='pending', updated_at=?2"
            " WHERE env=?1 AND state='synchronizing' AND updated_at < ?3;",
            {env, now_s, now(-300)}, nullptr, nullptr);
  {
    // The remote id comes from captures at claim time, not from the copy in asset_favorites, which
    // may have been taken before the upload.
    Stmt st(connection_,
            "SELECT o.op_uuid, o.capture_uuid, c.remote_asset_id, o.idem_key, o.desired"
            " FROM favorite_sync_operations o JOIN captures c ON c.capture_uuid=o.capture_uuid"
            " WHERE o.env=?1 AND o.user_id=?2 AND o.state='pending'"
            " AND c.remote_asset_id IS NOT NULL AND c.remote_asset_id<>''"
            " ORDER BY o.id LIMIT ?3;");
    if (!st.ok()) {
      set_err("claim_favs/prep");
      rollback();
      return 0;
    }
    st.bind(1, env);
    st.bind(2, user_id);
    // SQLite reads a negative LIMIT as no limit, so it is clamped to 0, which selects nothing.
    st.bind(3, static_cast<int64_t>(limit > 0 ? limit : 0));
    while (st.step_row())
      out->push_back({st.col_text(0), st.col_text(1), st.col_text(2), st.col_text(3), st.col_int64(4) != 0});
  }
  for (const FavoriteSyncItem& item : *out) {
    if (run_write("UPDATE favorite_sync_operations SET state='synchronizing', updated_at=?2"
                  " WHERE op_uuid=?1;",
                  {item.op_uuid, now_s}, "claim_favs/update", "claim_favs/update") < 0) {
      // The list must be emptied along with the rollback, or the caller would send items that are
      // not marked as claimed.
      out->clear();
      rollback();
      return 0;
    }
  }
  if (!commit()) {
    out->clear();
    rollback();
    return 0;
  }
  return static_cast<int32_t>(out->size());
}

// The caller passes the value it actually sent, which is compared with the stored wish. False
// means nothing was confirmed.
bool Db::complete_favorite_op(const std::string& op_uuid, bool desired) {
  if (!begin()) return false;
  const std::string now_s = now();
  const int64_t sent = desired ? 1 : 0;
  const int32_t n = run_write("UPDATE favorite_sync_operations SET state='synced', updated_at=?3"
                              " WHERE op_uuid=?1 AND state='synchronizing' AND desired=?2;",
                              {op_uuid, sent, now_s}, "complete_fav/op", "complete_fav/op");
  // This also catches a negative result from a failed write, not just 0 matching rows.
  if (n != 1) {
    rollback();  // the wish moved on, or the operation is no longer claimed
    return false;
  }
  // The mark is found through the operation's favorite_uuid and must hold the same value, so
  // known_remote records only what was sent.
  if (run_write("UPDATE asset_favorites SET sync_state='synced', known_remote=?2, updated_at=?3"
                " WHERE favorite_uuid=(SELECT favorite_uuid FROM favorite_sync_operations"
                " WHERE op_uuid=?1) AND desired=?2;",
                {op_uuid, sent, now_s}, "complete_fav/fav", "complete_fav/fav") < 0) {
    rollback();
    return false;
  }
  return commit();
}

// Puts a claimed operation back in line with its wish unchanged. True means the statement ran, not
// that a row changed: an operation no longer synchronizing is left alone.
bool Db::fail_favorite_op(const std::string& op_uuid) {
  return run_write("UPDATE favorite_sync_operations SET state='pending', retry_count=retry_count+1,"
                   " updated_at=?2 WHERE op_uuid=?1 AND state='synchronizing';",
                   {op_uuid, now()}, "fail_fav/prep", nullptr) >= 0;
}

int32_t Db::pending_activity_favorites(const std::string& env) {
  return count_ops(connection_, "favorite_sync_operations", env);
}

// Returns the number of operations closed, not of marks, or -1 when any step fails. The rows
// remain and keep their desired value.
int32_t Db::clear_pending_favorites(const std::string& env) {
  if (!begin()) return -1;
  const std::string now_s = now();
  // The marks must go first, because the subquery finds them through operations that are still
  // open; once those are cleared it would match none.
  if (run_write("UPDATE asset_favorites SET sync_state='cleared', updated_at=?2"
                " WHERE env=?1 AND sync_state='pending' AND favorite_uuid IN"
                " (SELECT favorite_uuid FROM favorite_sync_operations WHERE env=?1"
                "  AND state IN ('pending','waiting_upload','synchronizing'));",
                {env, now_s}, "clear_favorites/prep-fav", "clear_favorites/fav") < 0) {
    rollback();
    return -1;
  }
  const int32_t n = run_write("UPDATE favorite_sync_operations SET state='cleared', updated_at=?2"
                              " WHERE env=?1 AND state IN ('pending','waiting_upload','synchronizing');",
                              {env, now_s}, "clear_favorites/prep", "clear_favorites/update");
  if (n < 0) {
    rollback();
    return -1;
  }
  return commit() ? n : -1;
}

}  // namespace orvanta::online
