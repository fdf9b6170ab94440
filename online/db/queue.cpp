// The upload queue: claims under leases, outcomes, restarts and summaries.
#include <sqlite3.h>

#include <fmt/format.h>

#include <optional>

#include "online/db/db.h"

namespace orvanta::online {
namespace {

// Due, lease free, waiting: what a claim (and a peek) may take. ?1 env, ?2 now.
constexpr const char* kClaimableWaiting =
    "state IN ('local_saved','failed')"
    " AND (next_attempt_at IS NULL OR next_attempt_at <= ?2)"
    " AND (lease_owner IS NULL OR lease_expires_at <= ?2)";

// Ends the note of a finalize that went out; a file name holds no "/".
const std::string kFinalizeSent = "/finalize";

}  // namespace

// The category is matched by its number, so renumbering FailureCategory changes which failures are
// retried; a number not listed is not. fail_upload picks the row's next state from the answer.
bool is_retryable(FailureCategory category) {
  switch (static_cast<int32_t>(category)) {
    case 1: case 2: case 3: case 4: case 5: case 8: case 9:
    case 11: case 12: case 13: case 14: case 21:
      return true;
    default:
      return false;
  }
}

// Placeholders are numbered from first_param because the caller's own parameters come first: two
// ids with first_param 3 give " AND capture_uuid NOT IN (?3,?4)". The caller binds the ids in the
// same order. An empty list adds no condition.
std::string keep_clause(const std::vector<std::string>& capture_uuids, int32_t first_param) {
  if (capture_uuids.empty()) return {};
  std::string out = " AND capture_uuid NOT IN (";
  for (size_t i = 0; i < capture_uuids.size(); ++i) {
    if (i) out += ",";
    out += fmt::format("?{}", first_param + static_cast<int32_t>(i));
  }
  out += ")";
  return out;
}

// Picks one row and leases it to owner inside one transaction. False covers an empty queue as well
// as an error. retry_count is handed over as stored; fail_upload is what raises it, not the claim.
bool Db::claim_next_upload(const std::string& env, const std::string& owner, int32_t lease_seconds,
                           UploadItem* item) {
  if (!begin()) return false;
  const std::string now_s = now();
  // An 'uploading' row is taken over only when its lease ended at least 300 s ago: one that ended
  // at 12:00:00 can be reclaimed from 12:05:00. Waiting rows get no such margin.
  const std::string reclaim_before = now(-300);
  int64_t row_id = 0;
  UploadItem got;
  {
    Stmt sel(statements_, connection_,
             // The lowest claimable id, taken as MIN rather than ORDER BY id
             // LIMIT 1: the same row, without a sorter set up for every claim.
             fmt::format("SELECT id, queue_uuid, capture_uuid, asset_idem_key, retry_count,"
                         " IFNULL(upload_session_id,'')"
                         " FROM upload_queue WHERE id=(SELECT MIN(id) FROM upload_queue WHERE env=?1"
                         // The redundant state list lets the state index narrow the
                         // search; without it the claim reads every finished row.
                         " AND state IN ('local_saved','failed','uploading') AND (({})"
                         " OR (state='uploading' AND lease_expires_at IS NOT NULL"
                         " AND lease_expires_at <= ?3)));",
                         kClaimableWaiting));
    if (!sel.ok()) {
      set_err("claim/prep");
      rollback();
      return false;
    }
    sel.bind(1, env);
    sel.bind(2, now_s);
    sel.bind(3, reclaim_before);
    if (!sel.step_row()) {
      rollback();
      return false;
    }
    row_id = sel.col_int64(0);
    got.id = row_id;
    got.queue_uuid = sel.col_text(1);
    got.env = env;
    got.capture_uuid = sel.col_text(2);
    got.asset_idem_key = sel.col_text(3);
    got.state = "uploading";
    got.retry_count = static_cast<int32_t>(sel.col_int64(4));
    const std::string sent = sel.col_text(5);
    const size_t slash = sent.find('/');
    // Splits a note from note_finalize_sent at its first slash and drops the ending.
    // "g1/IMG.jpg/finalize" has 19 characters with the slash at 2, so the gallery is "g1" and the
    // name has 19-2-1-9 = 7 characters, "IMG.jpg". A note with an empty gallery or name fails the
    // test, and both fields keep their defaults.
    if (slash != std::string::npos && slash > 0 && sent.size() > slash + 1 + kFinalizeSent.size() &&
        sent.compare(sent.size() - kFinalizeSent.size(), kFinalizeSent.size(), kFinalizeSent) == 0) {
      got.sent_gallery = sent.substr(0, slash);
      got.sent_filename = sent.substr(slash + 1, sent.size() - slash - 1 - kFinalizeSent.size());
    }
  }
  Stmt up(statements_, connection_,
          "UPDATE upload_queue SET state='uploading', lease_owner=?1, lease_expires_at=?2,"
          " updated_at=?3 WHERE id=?4;");
  if (up.ok()) {
    up.bind(1, owner);
    up.bind(2, now(lease_seconds));
    up.bind(3, now_s);
    up.bind(4, row_id);
  }
  if (!up.ok() || !up.step_done()) {
    set_err("claim/update");
    rollback();
    return false;
  }
  // item is filled only after the commit, so the caller does not get a row whose lease was not
  // stored.
  if (!commit()) return false;
  if (item) *item = got;
  return true;
}

// Takes no lease, so a listed row may be claimed elsewhere before the caller gets to it.
// 'uploading' rows with an ended lease are not listed, though claim_next_upload can take them.
int32_t Db::peek_claimable_uploads(const std::string& env, int32_t limit,
                                   std::vector<std::string>* capture_uuids) {
  if (!capture_uuids) return 0;
  capture_uuids->clear();
  if (limit <= 0) return 0;
  Stmt st(statements_, connection_,
          fmt::format("SELECT capture_uuid FROM upload_queue WHERE env=?1 AND {} ORDER BY id LIMIT ?3;",
                      kClaimableWaiting));
  if (!st.ok()) {
    set_err("peek/prep");
    return 0;
  }
  st.bind(1, env);
  st.bind(2, now());
  st.bind(3, static_cast<int64_t>(limit));
  while (st.step_row()) capture_uuids->push_back(st.col_text(0));
  return static_cast<int32_t>(capture_uuids->size());
}

// The new end counts from now, not from the old end: with 60, a call at 12:00:50 gives 12:01:50.
// False also when no row is 'uploading' any more, for example after restart_uploads, so a released
// upload is not leased again.
bool Db::extend_upload_lease(const std::string& env, const std::string& capture_uuid,
                             int32_t lease_seconds) {
  Stmt st(statements_, connection_,
          "UPDATE upload_queue SET lease_expires_at=?3, updated_at=?4"
          " WHERE env=?1 AND capture_uuid=?2 AND state='uploading';");
  if (!st.ok()) {
    set_err("extend_lease/prep");
    return false;
  }
  st.bind(1, env);
  st.bind(2, capture_uuid);
  st.bind(3, now(lease_seconds));
  st.bind(4, now());
  return st.step_done() && changes() > 0;
}

// Makes failed rows with these codes due at once by clearing their time; retry_count stays.
// Returns 0 for an error as well as for no match.
int32_t Db::retry_now(const std::string& env, const std::vector<std::string>& codes) {
  if (codes.empty()) return 0;
  std::string params;
  // Codes start at ?3, after env and the time: two codes give "?3,?4".
  for (size_t i = 0; i < codes.size(); ++i) params += fmt::format("{}?{}", i ? "," : "", i + 3);
  Stmt st(connection_,
          fmt::format("UPDATE upload_queue SET next_attempt_at=NULL, updated_at=?2"
                      " WHERE env=?1 AND state='failed' AND next_attempt_at IS NOT NULL"
                      " AND last_error_code IN ({});",
                      params)
              .c_str());
  if (!st.ok()) {
    set_err("retry_now/prep");
    return 0;
  }
  st.bind(1, env);
  st.bind(2, now());
  for (size_t i = 0; i < codes.size(); ++i) st.bind(static_cast<int>(i + 3), codes[i]);
  if (!st.step_done()) {
    set_err("retry_now/update");
    return 0;
  }
  return changes();
}

// Gives 0 when a waiting row is due already, and -1 when nothing waits or the prepare fails.
// Leases are not looked at.
int64_t Db::seconds_until_next_upload(const std::string& env) {
  Stmt st(connection_,
          "SELECT next_attempt_at FROM upload_queue WHERE env=?1"
          " AND state IN ('local_saved','failed')"
          " ORDER BY (next_attempt_at IS NOT NULL), next_attempt_at LIMIT 1;");
  if (!st.ok()) {
    set_err("next_upload/prep");
    return -1;
  }
  st.bind(1, env);
  if (!st.step_row()) return -1;
  // The sort puts rows without a time first, so a null here means at least one can go now.
  if (st.col_is_null(0)) return 0;
  int64_t at = 0;
  if (!parse_iso8601(st.col_text(0), &at)) return 0;
  int64_t left = at - now_seconds();
  return left > 0 ? left : 0;
}

// Ends leases without looking at their owner, so it must run while no upload of this env is under
// way. On failure both updates are undone and the answer is -1.
int32_t Db::release_leases_of_ended_runs(const std::string& env) {
  if (!begin()) return -1;
  auto fail = [this](const char* where) {
    set_err(where);
    rollback();
    return -1;
  };
  int32_t n = 0;
  {
    // A reclaim takes an "uploading" row whose lease ended 300 s ago.
    Stmt st(connection_,
            "UPDATE upload_queue SET lease_expires_at=?2, updated_at=?3 WHERE env=?1 AND state='uploading'"
            " AND (lease_expires_at IS NULL OR lease_expires_at > ?2);");
    if (!st.ok()) return fail("release_leases/prep");
    st.bind(1, env);
    // An end set to 300 s ago meets the limit in claim_next_upload at once. A null end gets a time
    // too, as the claim requires one; leases that ended earlier are left alone and not counted.
    st.bind(2, now(-300));
    st.bind(3, now());
    if (!st.step_done()) return fail("release_leases/uploading");
    n += changes();
  }
  {
    Stmt st(connection_,
            "UPDATE upload_queue SET lease_owner=NULL, lease_expires_at=NULL, updated_at=?2 WHERE env=?1"
            " AND state IN ('local_saved','failed') AND lease_owner IS NOT NULL;");
    if (!st.ok()) return fail("release_leases/prep");
    st.bind(1, env);
    st.bind(2, now());
    if (!st.step_done()) return fail("release_leases/waiting");
    n += changes();
  }
  return commit() ? n : -1;
}

// Running rows are reset whatever their lease, so uploads that should go on belong in keep.
// upload_session_id is not touched: the next claim still reads a finalize note, unlike after
// requeue_capture, which clears it. Returns 0 on failure too.
int32_t Db::restart_uploads(const std::string& env, const std::vector<std::string>& keep) {
  if (!begin()) return 0;
  Stmt st(connection_,
          ("UPDATE upload_queue SET state='local_saved', retry_count=0, next_attempt_at=NULL,"
           " lease_owner=NULL, lease_expires_at=NULL, updated_at=?2"
           " WHERE env=?1 AND state IN ('failed','uploading','user_action_required')" +
           keep_clause(keep, 3) + ";")
              .c_str());
  if (!st.ok()) {
    set_err("restart_uploads/prep");
    rollback();
    return 0;
  }
  st.bind(1, env);
  st.bind(2, now());
  for (size_t i = 0; i < keep.size(); ++i) st.bind(static_cast<int>(i + 3), keep[i]);
  if (!st.step_done()) {
    set_err("restart_uploads/update");
    rollback();
    return 0;
  }
  int32_t n = changes();
  return commit() ? n : 0;
}

// A null and an empty error code fall into the same line. State and code break ties between equal
// counts, so the order is repeatable.
int32_t Db::queue_summary(const std::string& env, std::vector<QueueLine>* lines) {
  if (!lines) return 0;
  lines->clear();
  Stmt st(connection_,
          "SELECT state, COALESCE(last_error_code,'') AS code, COUNT(*) AS n FROM upload_queue"
          " WHERE env=?1 AND state<>'complete' GROUP BY state, code"
          " ORDER BY n DESC, state, code;");
  if (!st.ok()) {
    set_err("queue_summary/prep");
    return 0;
  }
  st.bind(1, env);
  while (st.step_row())
    lines->push_back({st.col_text(0), st.col_text(1), static_cast<int32_t>(st.col_int64(2))});
  return static_cast<int32_t>(lines->size());
}

// Ends the upload and passes the image id on: the capture and its favorite store it, and favorite
// and relocate operations in 'waiting_upload' become 'pending'. One transaction keeps those
// operations from being released while the upload still counts as unfinished.
bool Db::complete_upload(const std::string& env, const std::string& capture_uuid,
                         const std::string& remote_asset_id) {
  if (!begin()) return false;
  // ?1 env, ?2 capture, ?3 the service's image id, ?4 now.
  static const std::vector<CaptureStep> kSteps = {
      // Stored without an image id: complete all the same (sending the bytes
      // again would make a second image), recorded as needing an id.
      {"complete/uq",
       "UPDATE upload_queue SET state='complete', lease_owner=NULL, lease_expires_at=NULL, upload_session_id=NULL,"
       " last_error_code=CASE WHEN ?3='' THEN 'needs_id' ELSE last_error_code END,"
       " last_error_msg=CASE WHEN ?3='' THEN 'needs an id' ELSE last_error_msg END,"
       " updated_at=?4 WHERE env=?1 AND capture_uuid=?2;"},
      {"complete/cap",
       "UPDATE captures SET remote_asset_id=?3, remote_missing=0 WHERE env=?1 AND capture_uuid=?2;"},
      {"complete/fav",
       "UPDATE asset_favorites SET remote_asset_id=?3 WHERE env=?1 AND capture_uuid=?2;"},
      {"complete/op",
       "UPDATE favorite_sync_operations SET state='pending', updated_at=?4"
       " WHERE env=?1 AND capture_uuid=?2 AND state='waiting_upload';"},
      {"complete/reloc",
       "UPDATE asset_relocate_operations SET state='pending', updated_at=?4"
       " WHERE env=?1 AND capture_uuid=?2 AND state='waiting_upload';"},
  };
  // Here the first step need not change a row: a capture whose queue row was deleted still gets
  // its image id.
  return run_capture_steps(kSteps, env, capture_uuid, remote_asset_id, true, false) && commit();
}

// The caller must have begun a transaction. On false it is already rolled back; on true it is
// still open and the caller commits. Each step gets the same four values by number.
bool Db::run_capture_steps(const std::vector<CaptureStep>& steps, const std::string& env,
                           const std::string& capture_uuid, const std::string& remote_asset_id, bool cached,
                           bool first_must_change) {
  const std::string now_s = now();
  for (size_t i = 0; i < steps.size(); ++i) {
    const CaptureStep& s = steps[i];
    std::optional<Stmt> st;
    if (cached)
      st.emplace(statements_, connection_, s.sql);
    else
      st.emplace(connection_, s.sql);
    if (st->ok()) {
      st->bind(1, env);
      st->bind(2, capture_uuid);
      st->bind(3, remote_asset_id);
      st->bind(4, now_s);
    }
    if (!st->ok() || !st->step_done()) {
      set_err(s.context);
      rollback();
      return false;
    }
    // changes() speaks of the latest write, so it is read before the next step runs. set_err is
    // not called, since the statement itself succeeded.
    if (i == 0 && first_must_change && changes() != 1) {
      rollback();
      return false;
    }
  }
  return true;
}

// retry_count grows whether or not the failure is retried. The lease is cleared, but a finalize
// note stays, so the next claim can still hand over the gallery and name that were sent.
bool Db::fail_upload(const std::string& env, const std::string& capture_uuid,
                     FailureCategory category, const std::string& error_code,
                     const std::string& error_message, int64_t delay_ms) {
  const bool retry = is_retryable(category);
  Stmt st(statements_, connection_,
          "UPDATE upload_queue SET state=?3, retry_count=retry_count+1, last_error_code=?4,"
          " last_error_msg=?5, next_attempt_at=?6, lease_owner=NULL, lease_expires_at=NULL,"
          " updated_at=?7 WHERE env=?1 AND capture_uuid=?2;");
  if (!st.ok()) {
    set_err("fail/prep");
    return false;
  }
  st.bind(1, env);
  st.bind(2, capture_uuid);
  st.bind(3, std::string(retry ? "failed" : "user_action_required"));
  st.bind(4, error_code);
  st.bind(5, error_message);
  // Whole seconds only: 1500 ms waits 1 s and 999 ms not at all. Without a retry the time is null,
  // and the state keeps the row from being claimed until something such as restart_uploads resets
  // it.
  if (retry)
    st.bind(6, now(delay_ms / 1000));
  else
    st.bind_null(6);
  st.bind(7, now());
  if (!st.step_done()) {
    set_err("fail/update");
    return false;
  }
  return true;
}

// Stores notes for all captures or for none. claim_next_upload cuts at the first slash, so a
// gallery_id must not hold one, or the gallery and name would come back split in the wrong place.
bool Db::note_finalize_sent(const std::string& env, const std::vector<FinalizeNote>& notes) {
  if (notes.empty()) return true;
  if (!begin()) return false;
  for (const auto& n : notes) {
    Stmt st(statements_, connection_, "UPDATE upload_queue SET upload_session_id=?3 WHERE env=?1 AND capture_uuid=?2;");
    if (st.ok()) {
      st.bind(1, env);
      st.bind(2, n.capture_uuid);
      st.bind(3, n.gallery_id + "/" + n.filename + kFinalizeSent);
    }
    if (!st.ok() || !st.step_done()) {
      set_err("note_finalize/update");
      rollback();
      return false;
    }
  }
  return commit();
}

// A row without a note is not rewritten, so its updated_at and other columns are not at stake;
// only a negative result answers false.
bool Db::forget_finalize_sent(const std::string& env, const std::string& capture_uuid) {
  return run_write("UPDATE upload_queue SET upload_session_id=NULL WHERE env=?1 AND capture_uuid=?2"
                   " AND upload_session_id IS NOT NULL;",
                   {env, capture_uuid}, "forget_finalize/prep", "forget_finalize/update") >= 0;
}

// run_count is negative on failure, so testing for != 0 rather than > 0 makes a failed count
// answer true.
bool Db::remote_asset_claimed(const std::string& env, const std::string& remote_asset_id) {
  // Unknown counts as another photo's, so nothing is adopted on a guess.
  return run_count("SELECT COUNT(*) FROM captures WHERE env=?1 AND remote_asset_id=?2;", {env, remote_asset_id},
                   "asset_claimed/prep") != 0;
}

}  // namespace orvanta::online
