// Counts, the stuck list and its actions, and leaving waiting uploads out.
#include "online/db/db.h"

namespace orvanta::online {
namespace {

// What leave-out touches: every waiting row, stuck ones and transfers that
// nobody holds any more included. ?1 env, ?2 now.
constexpr const char* kWaiting =
    "(state IN ('local_pending','local_saved','paused','failed','user_action_required')"
    " OR (state='uploading' AND (lease_expires_at IS NULL OR lease_expires_at <= ?2)))";

// Binds no parameters, so it can be spliced into any UPDATE without shifting that statement's
// numbering. A row it is applied to starts over: no retries counted, no delay to wait out and no
// holder.
constexpr const char* kReset =
    "retry_count=0, next_attempt_at=NULL, lease_owner=NULL, lease_expires_at=NULL";

}  // namespace

// Counts uploads in progress as well as waiting ones. Rows in user_action_required are left to
// upload_needs_attention_count, so no row is counted by both. A failure gives -1.
int32_t Db::upload_queue_count(const std::string& env) {
  return run_count("SELECT COUNT(*) FROM upload_queue WHERE env=?1 AND state IN"
                   " ('local_pending','local_saved','uploading','paused','failed');",
                   {env});
}

int32_t Db::upload_needs_attention_count(const std::string& env) {
  return run_count("SELECT COUNT(*) FROM upload_queue WHERE env=?1 AND state='user_action_required';",
                   {env});
}

int32_t Db::left_out_upload_count(const std::string& env) {
  return run_count("SELECT COUNT(*) FROM upload_queue WHERE env=?1 AND state='left_out';", {env},
                   "left_out_count/prep");
}

// The queue row knows no album, so it is reached through the capture and then its folder mapping.
// Both are inner joins: a capture whose mapping_uuid matches no mapping is not counted for any
// album. Rows in uploading are not counted here.
int32_t Db::waiting_upload_count_for_album(const std::string& env, const std::string& album_id) {
  return run_count("SELECT COUNT(*) FROM upload_queue q"
                   " JOIN captures c ON c.capture_uuid=q.capture_uuid"
                   " JOIN folder_mappings m ON m.mapping_uuid=c.mapping_uuid"
                   " WHERE q.env=?1 AND m.album_id=?2"
                   " AND q.state IN ('local_pending','local_saved','paused','failed');",
                   {env, album_id});
}

int32_t Db::capture_count_for_gallery(const std::string& env, const std::string& gallery_id) {
  // An empty id stands for no gallery; without this return the query would count captures that
  // store an empty gallery_id.
  if (gallery_id.empty()) return 0;
  return run_count("SELECT COUNT(*) FROM captures WHERE env=?1 AND gallery_id=?2;", {env, gallery_id},
                   "gallery_capture_count/prep");
}

// Lists stuck uploads in queue order, lowest row id first. The list is emptied before anything can
// fail, so a caller never sees entries of an earlier call. A result of 0 can also mean that the
// statement could not be prepared; last_error_ then holds the reason.
int32_t Db::list_needs_attention(const std::string& env, int32_t limit,
                                 std::vector<AttentionItem>* out) {
  if (!out) return 0;
  out->clear();
  // SQLite reads a negative LIMIT as no limit at all, so such values have to stop here.
  if (limit <= 0) return 0;
  Stmt st(connection_,
          "SELECT q.capture_uuid, c.final_path, q.last_error_code, q.last_error_msg"
          " FROM upload_queue q JOIN captures c ON c.capture_uuid=q.capture_uuid"
          " WHERE q.env=?1 AND q.state='user_action_required' ORDER BY q.id LIMIT ?2;");
  if (!st.ok()) {
    set_err("attention_list/prep");
    return 0;
  }
  st.bind(1, env);
  st.bind(2, static_cast<int64_t>(limit));
  while (st.step_row())
    out->push_back({st.col_text(0), st.col_text(1), st.col_text(2), st.col_text(3)});
  return static_cast<int32_t>(out->size());
}

// One statement serves both the single and the bulk call: an empty capture_uuid makes ?2='' true
// for every row, so with three stuck rows in the env all three change and 3 is returned. The state
// condition keeps rows that are not stuck untouched even when their uuid is given. The last error
// code and message stay on the row.
int32_t Db::retry_attention_impl(const std::string& env, const std::string& capture_uuid) {
  const int32_t n = run_write(
      (std::string("UPDATE upload_queue SET state='failed', ") + kReset +
       ", updated_at=?3 WHERE env=?1 AND state='user_action_required' AND (?2='' OR capture_uuid=?2);")
          .c_str(),
      {env, capture_uuid, now()}, "attention_retry/prep", "attention_retry/step");
  // A failed write is reported as 0, the same as nothing to change; only last_error_ tells them
  // apart.
  return n < 0 ? 0 : n;
}

// The row is kept and only moves to abandoned. Unlike a retry, this leaves retry_count and
// next_attempt_at as they were. An empty capture_uuid again means every stuck row of the env.
int32_t Db::dismiss_attention_impl(const std::string& env, const std::string& capture_uuid) {
  const int32_t n = run_write(
      "UPDATE upload_queue SET state='abandoned', lease_owner=NULL, lease_expires_at=NULL,"
      " updated_at=?3 WHERE env=?1 AND state='user_action_required' AND (?2='' OR capture_uuid=?2);",
      {env, capture_uuid, now()}, "attention_dismiss/prep", "attention_dismiss/step");
  return n < 0 ? 0 : n;
}

int32_t Db::retry_needs_attention(const std::string& env) { return retry_attention_impl(env, ""); }
int32_t Db::dismiss_needs_attention(const std::string& env) { return dismiss_attention_impl(env, ""); }

// The empty uuid must be caught here, because the shared method would take it as a request for all
// stuck rows. The same holds for the dismiss call below.
int32_t Db::retry_needs_attention_one(const std::string& env, const std::string& capture_uuid) {
  return capture_uuid.empty() ? 0 : retry_attention_impl(env, capture_uuid);
}

int32_t Db::dismiss_needs_attention_one(const std::string& env, const std::string& capture_uuid) {
  return capture_uuid.empty() ? 0 : dismiss_attention_impl(env, capture_uuid);
}

// Uses the same condition and the same exclusions as leave_out_waiting_uploads, so the number
// matches what that call would change if the queue and the leases stay as they are. Change the two
// together.
int32_t Db::waiting_upload_total(const std::string& env, const std::vector<std::string>& in_hand) {
  std::vector<Value> params{env, now()};
  // The uuids must follow env and now in list order, because keep_clause numbers its parameters
  // from 3. With two uuids in hand the vector has four values, bound to ?1 up to ?4.
  params.insert(params.end(), in_hand.begin(), in_hand.end());
  return run_count((std::string("SELECT COUNT(*) FROM upload_queue WHERE env=?1 AND ") + kWaiting +
                    keep_clause(in_hand, 3) + ";")
                       .c_str(),
                   params, "waiting_total/prep");
}

int32_t Db::leave_out_waiting_uploads(const std::string& env,
                                      const std::vector<std::string>& in_hand) {
  // A failed begin has opened no transaction, so there is nothing to roll back.
  if (!begin()) return -1;
  std::vector<Value> params{env, now()};
  params.insert(params.end(), in_hand.begin(), in_hand.end());
  const int32_t n =
      run_write((std::string("UPDATE upload_queue SET state='left_out', ") + kReset +
                 ", updated_at=?2 WHERE env=?1 AND " + kWaiting + keep_clause(in_hand, 3) + ";")
                    .c_str(),
                params, "leave_out/prep", "leave_out/update");
  // The transaction has to be ended here, or the next begin() on this connection would fail. A
  // rollback that succeeds leaves last_error_ alone, so the update's message survives.
  if (n < 0) {
    rollback();
    return -1;
  }
  // The row count is given out only once the change is committed; a failed commit gives -1.
  return commit() ? n : -1;
}

// Each left-out row returns as local_saved, whatever state it had before it was left out.
int32_t Db::send_left_out_uploads(const std::string& env) {
  const int32_t n = run_write((std::string("UPDATE upload_queue SET state='local_saved', ") + kReset +
                               ", updated_at=?2 WHERE env=?1 AND state='left_out';")
                                  .c_str(),
                              {env, now()}, "send_left_out/prep", "send_left_out/update");
  return n < 0 ? 0 : n;
}

namespace {

// The photos that need the photographer although their upload is done: an
// image online while its photo now lies in a local-only folder, and a stored
// upload the service gave no usable id for. ?1 env.
constexpr const char* kNoticeRows =
    " FROM asset_relocate_operations o JOIN captures c ON c.capture_uuid=o.capture_uuid"
    " WHERE o.env=?1 AND o.state='local_only' AND IFNULL(c.remote_asset_id,'')<>''";
// A missing id may be NULL or an empty text, and IFNULL treats both alike. This condition is the
// exact opposite of the one in kNoticeRows, so a capture cannot match both.
constexpr const char* kNeedsIdRows =
    " FROM upload_queue q JOIN captures c ON c.capture_uuid=q.capture_uuid"
    " WHERE q.env=?1 AND q.state='complete' AND IFNULL(c.remote_asset_id,'')=''";

}  // namespace

// Shares its conditions with list_online_notices, so the count and the unlimited list cover the
// same rows.
int32_t Db::online_notice_count(const std::string& env) {
  const int32_t held = run_count((std::string("SELECT COUNT(*)") + kNoticeRows + ";").c_str(), {env});
  const int32_t needsId = run_count((std::string("SELECT COUNT(*)") + kNeedsIdRows + ";").c_str(), {env});
  // Either failure must spoil the total: adding -1 to 3 would otherwise pass for a count of 2.
  return held < 0 || needsId < 0 ? -1 : held + needsId;
}

int32_t Db::list_online_notices(const std::string& env, int32_t limit, std::vector<OnlineNotice>* out) {
  if (!out) return 0;
  out->clear();
  if (limit <= 0) return 0;
  // The gallery's name: the folder name of the mapping that records it.
  const std::string galleryName =
      "(SELECT m.current_name FROM folder_mappings m WHERE m.env=c.env AND m.gallery_id=c.gallery_id"
      " AND IFNULL(c.gallery_id,'')<>'' ORDER BY m.id LIMIT 1)";
  // Column 0 is the capture's id, used only to sort the two halves together; column 3 is a
  // literal, 0 or 1, that tells which half a row came from. Both halves read the same ?1, so env
  // is bound once, and the limit applies to the merged list. If several mappings record one
  // gallery, the lowest mapping id gives the name; if none does, the name is empty.
  const std::string sql = "SELECT * FROM (SELECT c.id AS k, c.capture_uuid, c.final_path, 0, c.gallery_id, IFNULL(" +
                          galleryName + ",'')" + kNoticeRows +
                          " UNION ALL SELECT c.id AS k, c.capture_uuid, c.final_path, 1, c.gallery_id, ''" +
                          kNeedsIdRows + ") ORDER BY k LIMIT ?2;";
  Stmt st(connection_, sql.c_str());
  if (!st.ok()) {
    set_err("notices/prep");
    return 0;
  }
  st.bind(1, env);
  st.bind(2, static_cast<int64_t>(limit));
  while (st.step_row()) {
    OnlineNotice n;
    n.capture_uuid = st.col_text(1);
    n.final_path = st.col_text(2);
    n.kind = st.col_int64(3) == 0 ? OnlineNotice::Kind::OnlineUnderAnotherName : OnlineNotice::Kind::NeedsId;
    n.gallery_id = st.col_text(4);
    n.gallery_name = st.col_text(5);
    out->push_back(std::move(n));
  }
  return static_cast<int32_t>(out->size());
}

}  // namespace orvanta::online
