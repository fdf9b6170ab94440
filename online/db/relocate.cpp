// Renames and moves: the capture follows its file, and one coalesced
// operation per photo tells the service its new name and gallery.
#include "online/db/db.h"

namespace orvanta::online {

// Takes what follows the last slash: "/shots/a.jpg" gives "a.jpg", a path without a slash comes
// back whole, and one ending in a slash gives an empty name.
std::string path_basename(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Works in one transaction, so the new path, a revived upload and the operation row take effect
// together or not at all. Returns false when no capture of this environment is found at old_path,
// and nothing is changed then.
bool Db::relocate_capture(const std::string& env, const std::string& user_id,
                          const std::string& old_path, const std::string& new_path,
                          const std::string& new_gallery_id) {
  if (!begin()) return false;
  const std::string now_s = now();
  // Every early exit after begin() must go through here, or the transaction would stay open on the
  // shared connection.
  auto fail = [&] {
    rollback();
    return false;
  };

  std::string capture_uuid, remote_asset_id, capture_gallery;
  {
    // final_path carries no unique constraint, so several captures may name the same path; the
    // highest id, the latest inserted, is the one that moves.
    Stmt st(connection_,
            "SELECT capture_uuid, remote_asset_id, gallery_id FROM captures WHERE env=?1 AND final_path=?2"
            " ORDER BY id DESC LIMIT 1;");
    if (!st.ok()) {
      set_err("relocate/find");
      return fail();
    }
    st.bind(1, env);
    st.bind(2, old_path);
    if (!st.step_row()) return fail();
    capture_uuid = st.col_text(0);
    remote_asset_id = st.col_text(1);
    capture_gallery = st.col_text(2);
  }

  // An uploaded photo's image lies in its gallery until the move reaches the
  // service: the wished gallery goes into the operation, and the capture
  // names the new gallery only once the service confirmed the move. A photo
  // not uploaded yet takes the gallery at once (its upload goes there).
  if (run_write("UPDATE captures SET final_path=?2,"
                " gallery_id=CASE WHEN ?3='' OR IFNULL(remote_asset_id,'')<>'' THEN gallery_id ELSE ?3 END"
                " WHERE capture_uuid=?1;",
                {capture_uuid, new_path, new_gallery_id}, "relocate/cap-prep", "relocate/cap") < 0)
    return fail();

  // Stays empty when the capture has no queue row. capture_uuid is unique in upload_queue, so
  // there is at most one state to read.
  std::string queue_state;
  {
    Stmt st(connection_, "SELECT state FROM upload_queue WHERE capture_uuid=?1;");
    if (st.ok()) {
      st.bind(1, capture_uuid);
      if (st.step_row()) queue_state = st.col_text(0);
    }
  }

  // An upload stuck because its file was missing starts again from the new
  // place; stuck for any other reason it stays stuck. One dropped because its
  // folder was local-only starts again too: where it lands now decides.
  if ((queue_state == "user_action_required" || queue_state == "abandoned") && new_path != old_path &&
      run_write("UPDATE upload_queue SET state='local_saved', retry_count=0, next_attempt_at=NULL,"
                " lease_owner=NULL, lease_expires_at=NULL, last_error_code=NULL, last_error_msg=NULL, updated_at=?2"
                " WHERE capture_uuid=?1 AND ((state='user_action_required' AND last_error_code='missing')"
                " OR (state='abandoned' AND last_error_code='local_only'));",
                {capture_uuid, now_s}, "relocate/revive-prep", "relocate/revive") < 0)
    return fail();

  // queue_state still holds the value read before the revive above. A revived upload therefore
  // takes the last branch and commits without an operation, since it will start afresh from the
  // new path.
  std::string op_state;
  // A photo with a remote id can be renamed at the service now. While its upload is running the
  // operation is parked as waiting_upload, a state claim_pending_relocates does not pick up.
  if (!remote_asset_id.empty())
    op_state = "pending";
  else if (queue_state == "uploading")
    op_state = "waiting_upload";
  else
    return commit();  // the upload still to come carries the new name and gallery

  const std::string filename = path_basename(new_path);
  // The gallery the image lies in already is no move.
  const std::string wished_gallery = new_gallery_id == capture_gallery ? std::string() : new_gallery_id;
  // The table allows one row per environment, user and capture, so this lookup decides between
  // rewriting that row and inserting the first one. A second plain insert would break the unique
  // constraint.
  std::string op_uuid;
  {
    Stmt st(connection_,
            "SELECT op_uuid FROM asset_relocate_operations WHERE env=?1 AND user_id=?2 AND capture_uuid=?3;");
    if (!st.ok()) {
      set_err("relocate/op-prep");
      return fail();
    }
    st.bind(1, env);
    st.bind(2, user_id);
    st.bind(3, capture_uuid);
    if (st.step_row()) op_uuid = st.col_text(0);
  }
  // The update revives a row from whatever state it had, even synced or gone, and zeroes
  // retry_count so the next claim skips the backoff. SQLite evaluates the CASE against the old
  // state, although the same statement sets a new one. For example, a pending move to G2 followed
  // by a pure rename keeps G2; once the row is synced, a rename stores an empty gallery.
  if (!op_uuid.empty()) {
    // A rename without a move keeps a gallery an active operation still
    // wishes, so an unsent move is not lost; after the last wish was sent (or
    // given up) a rename wishes no gallery.
    if (run_write("UPDATE asset_relocate_operations SET desired_filename=?2,"
                  " desired_gallery_id=CASE WHEN ?3<>'' THEN ?3"
                  " WHEN state IN ('pending','waiting_upload','synchronizing') THEN desired_gallery_id ELSE '' END,"
                  " state=?4, coalesced_ops=coalesced_ops+1, retry_count=0, updated_at=?5"
                  " WHERE op_uuid=?1;",
                  {op_uuid, filename, wished_gallery, op_state, now_s}, "relocate/op-prep",
                  "relocate/op-upd") < 0)
      return fail();
  } else if (run_write("INSERT INTO asset_relocate_operations (op_uuid, env, user_id, capture_uuid,"
                       " desired_filename, desired_gallery_id, idem_key, state, coalesced_ops,"
                       " created_at, updated_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,1,?9,?9);",
                       {gen_uuid(), env, user_id, capture_uuid, filename, wished_gallery, gen_uuid(),
                        op_state, now_s},
                       "relocate/op-prep", "relocate/op-ins") < 0) {
    return fail();
  }
  return commit();
}

// Hands out pending operations, oldest row first, and marks them synchronizing in the same
// transaction, so a later claim does not return them again while they are being sent. A result of
// 0 means either nothing to send or a failure; out is empty in both cases.
int32_t Db::claim_pending_relocates(const std::string& env, const std::string& user_id, int32_t limit,
                                    std::vector<RelocateSyncItem>* out, int64_t backoff_seconds) {
  if (!out) return 0;
  out->clear();
  if (!begin()) return 0;
  const std::string now_s = now();
  // An operation left in synchronizing for more than 300 seconds counts as interrupted and goes
  // back in line. With retry_count 0 it can be claimed again by the SELECT below; otherwise its
  // fresh updated_at makes it wait out the backoff first.
  run_write("UPDATE asset_relocate_operations SET state='pending', updated_at=?2"
            " WHERE env=?1 AND state='synchronizing' AND updated_at < ?3;",
            {env, now_s, now(-300)}, nullptr, nullptr);
  {
    Stmt st(connection_,
            "SELECT o.op_uuid, o.capture_uuid, c.remote_asset_id, o.desired_filename,"
            " o.desired_gallery_id, o.idem_key"
            " FROM asset_relocate_operations o JOIN captures c ON c.capture_uuid=o.capture_uuid"
            " WHERE o.env=?1 AND o.user_id=?2 AND o.state='pending'"
            " AND c.remote_asset_id IS NOT NULL AND c.remote_asset_id<>''"
            " AND (o.retry_count=0 OR o.updated_at <= ?4)"
            " ORDER BY o.id LIMIT ?3;");
    if (!st.ok()) {
      set_err("claim_reloc/prep");
      rollback();
      return 0;
    }
    st.bind(1, env);
    st.bind(2, user_id);
    // SQLite reads a negative LIMIT as no limit, so a limit below zero is bound as 0 and claims
    // nothing.
    st.bind(3, static_cast<int64_t>(limit > 0 ? limit : 0));
    // updated_at doubles as the time of the last failure. With a backoff of 60 seconds, an
    // operation that failed at 12:00:00 can be claimed from 12:01:00 on.
    st.bind(4, now(-backoff_seconds));
    while (st.step_row())
      out->push_back({st.col_text(0), st.col_text(1), st.col_text(2), st.col_text(3), st.col_text(4),
                      st.col_text(5)});
  }
  // If one row cannot be marked, the whole claim is undone and the list emptied, so the caller
  // never sends an operation whose row still says pending.
  for (const RelocateSyncItem& item : *out) {
    if (run_write("UPDATE asset_relocate_operations SET state='synchronizing', updated_at=?2"
                  " WHERE op_uuid=?1;",
                  {item.op_uuid, now_s}, "claim_reloc/update", "claim_reloc/update") < 0) {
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

// Matches only if the row still wishes exactly what was sent. If a.jpg was sent and the photo
// became b.jpg meanwhile, no row matches, the result is false and the newer wish stays to be sent.
// A gallery changed by set_relocate_gallery must be passed here in its changed form.
bool Db::complete_relocate_op(const std::string& op_uuid, const std::string& sent_filename,
                              const std::string& sent_gallery_id) {
  return run_write("UPDATE asset_relocate_operations SET state='synced', updated_at=?4"
                   " WHERE op_uuid=?1 AND state='synchronizing' AND desired_filename=?2"
                   " AND desired_gallery_id=?3;",
                   {op_uuid, sent_filename, sent_gallery_id, now()}, "complete_reloc/prep",
                   "complete_reloc/step") == 1;
}

// The state gone is neither claimed nor counted as pending, but a later relocate_capture of the
// same photo makes the row active again.
bool Db::abandon_relocate_op(const std::string& op_uuid) {
  return run_write("UPDATE asset_relocate_operations SET state='gone', updated_at=?2"
                   " WHERE op_uuid=?1 AND state='synchronizing';",
                   {op_uuid, now()}, "abandon_reloc/prep", nullptr) == 1;
}

// Stamps updated_at, from which the backoff in claim_pending_relocates is measured. The result is
// true even if no row was synchronizing any more; just a failed write gives false.
bool Db::fail_relocate_op(const std::string& op_uuid) {
  return run_write("UPDATE asset_relocate_operations SET state='pending', retry_count=retry_count+1,"
                   " updated_at=?2 WHERE op_uuid=?1 AND state='synchronizing';",
                   {op_uuid, now()}, "fail_reloc/prep", nullptr) >= 0;
}

int32_t Db::pending_relocate_count(const std::string& env, const std::string& user_id) {
  return run_count("SELECT COUNT(*) FROM asset_relocate_operations WHERE env=?1 AND user_id=?2"
                   " AND state IN ('pending','waiting_upload','synchronizing');",
                   {env, user_id});
}

// Looks across all users of the environment, unlike pending_relocate_count. A statement that
// cannot be prepared also reads as false.
bool Db::has_pending_relocate(const std::string& env, const std::string& capture_uuid) {
  Stmt st(connection_,
          "SELECT 1 FROM asset_relocate_operations WHERE env=?1 AND capture_uuid=?2"
          " AND state IN ('pending','waiting_upload','synchronizing') LIMIT 1;");
  if (!st.ok()) return false;
  st.bind(1, env);
  st.bind(2, capture_uuid);
  return st.step_row();
}

int32_t Db::pending_activity_relocates(const std::string& env) {
  return count_ops(connection_, "asset_relocate_operations", env);
}

// Leaves updated_at alone, so the 300 seconds granted by the claim keep running from the claim
// itself.
bool Db::set_relocate_gallery(const std::string& op_uuid, const std::string& gallery_id) {
  return run_write("UPDATE asset_relocate_operations SET desired_gallery_id=?2"
                   " WHERE op_uuid=?1 AND state='synchronizing';",
                   {op_uuid, gallery_id}, "relocate_gallery/prep", "relocate_gallery/step") == 1;
}

// Takes a claimed operation out of the line: local_only is neither claimed nor counted as pending.
// It lasts until clear_local_only_notices or a new relocate_capture changes it.
bool Db::hold_relocate_local_only(const std::string& op_uuid) {
  return run_write("UPDATE asset_relocate_operations SET state='local_only', updated_at=?2"
                   " WHERE op_uuid=?1 AND state='synchronizing';",
                   {op_uuid, now()}, "hold_reloc/prep", "hold_reloc/step") == 1;
}

// An empty capture_uuid clears the notices of the whole environment, otherwise those of one photo.
// Returns the number of rows cleared, negative on failure.
int32_t Db::clear_local_only_notices(const std::string& env, const std::string& capture_uuid) {
  return run_write("UPDATE asset_relocate_operations SET state='cleared', updated_at=?3"
                   " WHERE env=?1 AND state='local_only' AND (?2='' OR capture_uuid=?2);",
                   {env, capture_uuid, now()}, "clear_notices/prep", "clear_notices/step");
}

// Includes operations being sent right now; a completion or failure reported for them afterwards
// finds no synchronizing row and changes nothing.
int32_t Db::clear_pending_relocates(const std::string& env) {
  return run_write("UPDATE asset_relocate_operations SET state='cleared', updated_at=?2"
                   " WHERE env=?1 AND state IN ('pending','waiting_upload','synchronizing');",
                   {env, now()}, "clear_relocates/prep", "clear_relocates/update");
}

}  // namespace orvanta::online
