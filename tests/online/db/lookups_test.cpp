/*
 * Checks how stored captures are found again, by exact path, by UUID, by file identity or as a
 * list, and how their uploads are queued again or dropped. Rows are inserted with plain SQL
 * instead of through a scan, so paths and states can be set that no real file has. Lookups must
 * keep environments apart and report a miss without an error. The requeue and abandon tests change
 * only the upload queue and the remote marks: the captures themselves must survive.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "db_test_support.h"

namespace orvanta::online::test {
namespace {

class Lookups : public DbTest {
 protected:
  // Inserts a prod capture and, when a state is given, its queue row. The extra columns and values
  // are spliced in behind created_at, so both must start with a comma and match in number.
  void capture(const std::string& uuid, const std::string& path, const std::string& state = "",
               const std::string& extra_cols = "", const std::string& extra_vals = "") {
    run_sql(raw(), "INSERT INTO captures (capture_uuid, asset_idem_key, env, final_path, created_at" +
                       extra_cols + ") VALUES (" + q(uuid) + ", " + q("k-" + uuid) + ", 'prod', " + q(path) +
                       ", 't'" + extra_vals + ")");
    // The queue row starts with three retries, an error code and old time stamps, so a later reset
    // shows in the values.
    if (!state.empty())
      run_sql(raw(), "INSERT INTO upload_queue (queue_uuid, env, capture_uuid, asset_idem_key, state,"
                     " retry_count, last_error_code, created_at, updated_at) VALUES (" + q("q-" + uuid) +
                     ", 'prod', " + q(uuid) + ", 'k', " + q(state) + ", 3, 'e', 'old', 'old')");
  }
  std::string state(const std::string& uuid) {
    return value(raw(), "SELECT state FROM upload_queue WHERE capture_uuid=" + q(uuid));
  }
};

TEST_F(Lookups, FindByExactPathOnly) {
  capture("c1", dir + "/Anna/a.jpg");
  std::string uuid;
  EXPECT_TRUE(db.find_capture_by_path("prod", dir + "/Anna/a.jpg", &uuid));
  EXPECT_EQ(uuid, "c1");
  EXPECT_TRUE(db.find_capture_by_path("prod", dir + "/Anna/a.jpg"));
  EXPECT_FALSE(db.find_capture_by_path("prod", dir + "/anna/a.jpg", &uuid));
  // Paths are compared as stored text: a doubled slash names the same file on disk but is not
  // found.
  EXPECT_FALSE(db.find_capture_by_path("prod", dir + "//Anna/a.jpg", &uuid));
  EXPECT_FALSE(db.find_capture_by_path("uat", dir + "/Anna/a.jpg", &uuid));
}

// The lookups by path go through an index on (env, final_path): they must
// answer exactly as a scan of the rows did, the latest capture of a path first.
TEST_F(Lookups, IndexedLookupByPathAnswersAsTheScanDid) {
  // Both spellings show the same letter: one is a single code point, the other a plain e followed
  // by a combining accent.
  const std::string composed = dir + "/Ren\xC3\xA9/a.jpg", decomposed = dir + "/Rene\xCC\x81/a.jpg";
  capture("old", dir + "/Anna/a.jpg");
  capture("other", dir + "/Anna/b.jpg");
  capture("new", dir + "/Anna/a.jpg");
  capture("wild", dir + "/Anna/%_.jpg");
  capture("rene", composed);
  // Written by hand because capture() stores everything under prod.
  run_sql(raw(), "INSERT INTO captures (capture_uuid, asset_idem_key, env, final_path, created_at)"
                 " VALUES ('uat', 'k', 'uat', " + q(dir + "/Anna/a.jpg") + ", 't')");
  const struct {
    std::string env, path, found;
  } cases[] = {
      {"prod", dir + "/Anna/a.jpg", "new"},  // the later of two captures at one place
      {"uat", dir + "/Anna/a.jpg", "uat"},
      {"prod", dir + "/Anna/b.jpg", "other"},
      {"prod", dir + "/Anna/%_.jpg", "wild"},
      {"prod", dir + "/Anna/x_.jpg", ""},  // no wildcards
      {"prod", dir + "/Anna/a.jpg/", ""},
      {"prod", dir + "/Anna/a.jpg ", ""},
      {"prod", dir + "/Anna/A.jpg", ""},
      {"prod", dir + "/Anna", ""},  // no prefixes
      {"prod", composed, "rene"},
      {"prod", decomposed, ""},  // bytes, not canonical forms
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env + " " + c.path);
    // Declared anew for each case, so a miss must leave it empty to equal the empty expectation.
    std::string uuid;
    EXPECT_EQ(db.find_capture_by_path(c.env, c.path, &uuid), !c.found.empty());
    EXPECT_EQ(uuid, c.found);
    Db::ResendStatus s;
    // The call succeeds for an unknown path as well. Whether a capture was found is told by
    // s.found, not by the return value.
    ASSERT_TRUE(db.resend_status(c.env, c.path, &s));
    EXPECT_EQ(s.found ? s.capture_uuid : "", c.found);
  }
}

TEST_F(Lookups, GetCaptureWithAndWithoutItsMapping) {
  // The mapping's original and current names differ, and its album is stored here alone, so the
  // checks below show which of its columns are read.
  run_sql(raw(), "INSERT INTO folder_mappings (mapping_uuid, env, account_id, album_id, fs_volume_id,"
                 " fs_file_id, current_path, original_name, current_name, created_at, last_seen_at)"
                 " VALUES ('m', 'prod', 'alb', 'alb-9', '1', '2', '/Anna', 'Anna', 'Anna Lee', 't', 't')");
  capture("c1", "/Anna/a.jpg", "", ", mapping_uuid, gallery_id, size_bytes, checksum",
          ", 'm', 'g', 42, 'sha256:00'");
  capture("c2", "/b.jpg");
  Db::CaptureInfo info;
  ASSERT_TRUE(db.get_capture("prod", "c1", &info));
  EXPECT_EQ(info.final_path, "/Anna/a.jpg");
  EXPECT_EQ(info.gallery_id, "g");
  EXPECT_EQ(info.mapping_uuid, "m");
  EXPECT_EQ(info.folder_name, "Anna Lee");
  EXPECT_EQ(info.album_id, "alb-9");
  EXPECT_EQ(info.size_bytes, 42);
  EXPECT_EQ(info.asset_idem_key, "k-c1");
  EXPECT_EQ(info.checksum, "sha256:00");
  // The same struct is filled again, so the folder, album and gallery values of c1 must be cleared
  // for a capture that has none.
  ASSERT_TRUE(db.get_capture("prod", "c2", &info));
  EXPECT_EQ(info.folder_name, "");
  EXPECT_EQ(info.album_id, "");
  EXPECT_EQ(info.gallery_id, "");
  info.final_path = "untouched";
  EXPECT_FALSE(db.get_capture("prod", "none", &info));
  // A miss returns false before touching the output, so a caller keeps what it had.
  EXPECT_EQ(info.final_path, "untouched");
}

TEST_F(Lookups, AuditListInRecordingOrderWithMarks) {
  capture("c1", "/a.jpg", "complete", ", remote_asset_id, session_id", ", 'img', 5");
  capture("c2", "/b.jpg");
  ASSERT_TRUE(db.mark_remote_missing("prod", "c1", true));
  ASSERT_TRUE(db.set_remote_filename("prod", "c1", "A.jpg"));
  std::vector<Db::AuditCapture> out;
  ASSERT_EQ(db.list_captures("prod", &out), 2);
  EXPECT_EQ(out[0].capture_uuid, "c1");
  EXPECT_EQ(out[0].state, "complete");
  EXPECT_TRUE(out[0].remote_missing);
  EXPECT_EQ(out[0].remote_filename, "A.jpg");
  EXPECT_EQ(out[0].remote_asset_id, "img");
  EXPECT_EQ(out[0].session_id, 5);
  // A capture without a queue row still belongs in the list, with an empty state, and its NULL
  // session reads as 0.
  EXPECT_EQ(out[1].state, "");
  EXPECT_EQ(out[1].session_id, 0);
  EXPECT_EQ(db.list_captures("uat", &out), 0);
  // Without a place to put the rows the result is 0, even though prod has two captures.
  EXPECT_EQ(db.list_captures("prod", nullptr), 0);
  ASSERT_TRUE(db.mark_remote_missing("prod", "c1", false));
  EXPECT_EQ(value(raw(), "SELECT remote_missing FROM captures WHERE capture_uuid='c1'"), "0");
}

TEST_F(Lookups, RequeueGivesAFreshUpload) {
  capture("done", "/a.jpg", "complete", ", remote_asset_id, remote_missing", ", 'img', 1");
  capture("bare", "/b.jpg");
  ASSERT_TRUE(db.requeue_capture("prod", "done"));
  // The remote id becomes an empty string, not NULL, and the missing mark is lifted, so the photo
  // counts as not sent.
  EXPECT_EQ(value(raw(), "SELECT quote(remote_asset_id) || remote_missing FROM captures WHERE capture_uuid='done'"),
            "''0");
  // Retries and the next attempt time are reset, while the last error code e stays as a record of
  // what happened before.
  EXPECT_EQ(value(raw(), "SELECT state || retry_count || quote(next_attempt_at) || last_error_code || updated_at"
                         " FROM upload_queue WHERE capture_uuid='done'"),
            "local_saved0NULLe" + at(0));
  ASSERT_TRUE(db.requeue_capture("prod", "bare"));
  EXPECT_EQ(state("bare"), "local_saved");
  // A row made by a requeue gets a 32-character id, unlike the dashed 36-character one a scan
  // writes.
  EXPECT_EQ(value(raw(), "SELECT length(queue_uuid) FROM upload_queue WHERE capture_uuid='bare'"), "32");
  // An unknown capture is not an error, but it must not create a queue row either, so the count
  // stays at two.
  EXPECT_TRUE(db.requeue_capture("prod", "nobody"));
  EXPECT_EQ(value(raw(), "SELECT count(*) FROM upload_queue"), "2");
  UploadItem item;
  // The point of a requeue is that a worker can take the row at once. A leftover retry time could
  // hold it back.
  EXPECT_TRUE(db.claim_next_upload("prod", "app-worker", 180, &item));
}

TEST_F(Lookups, ResendStatusByPathThenIdentityThenExclusion) {
  const std::string renamed = dir + "/renamed.jpg";
  std::ofstream(renamed) << "12345";
  const FileIdentity id = file_identity(renamed);
  // The record points at original.jpg, which is not on disk, so renamed.jpg can be matched only by
  // identity together with its size of 5.
  capture("old", dir + "/original.jpg", "complete",
          ", fs_volume_id, fs_file_id, size_bytes, album_id, gallery_id, remote_asset_id",
          ", " + q(id.fs_volume_id) + ", " + q(id.fs_file_id) + ", 5, 'alb', 'g', 'img'");
  Db::ResendStatus s;
  ASSERT_TRUE(db.resend_status("prod", renamed, &s));
  EXPECT_TRUE(s.found);
  EXPECT_EQ(s.capture_uuid, "old");
  EXPECT_EQ(s.album_id + s.gallery_id + s.remote_asset_id + s.state, "albgimgcomplete");

  // Same identity but another size: a new file that reuses the inode.
  std::ofstream(renamed) << "12345 and more";
  ASSERT_TRUE(db.resend_status("prod", renamed, &s));
  EXPECT_FALSE(s.found);

  capture("first", dir + "/twice.jpg", "failed");
  capture("second", dir + "/twice.jpg", "", ", remote_missing", ", 1");
  ASSERT_TRUE(db.resend_status("prod", dir + "/twice.jpg", &s));
  EXPECT_EQ(s.capture_uuid, "second");
  EXPECT_TRUE(s.remote_missing);
  // The state belongs to the later capture, which has no queue row. The failed state of the
  // earlier capture at this path must not leak in.
  EXPECT_EQ(s.state, "");

  run_sql(raw(), "INSERT INTO upload_exclusions (env, path, created_at) VALUES ('prod', " +
                     q(dir + "/gone.jpg") + ", 't')");
  ASSERT_TRUE(db.resend_status("prod", dir + "/gone.jpg", &s));
  EXPECT_FALSE(s.found);
  // A path can be excluded without ever having been captured, so the two flags are reported
  // separately.
  EXPECT_TRUE(s.excluded);
  ASSERT_TRUE(db.resend_status("prod", dir + "/other.jpg", &s));
  EXPECT_FALSE(s.excluded);
  EXPECT_FALSE(db.resend_status("prod", dir + "/other.jpg", nullptr));
}

TEST_F(Lookups, AbandonPendingUploadsKeepsFinishedRows) {
  for (const char* s : {"complete", "abandoned", "failed", "left_out"}) capture(s, std::string("/") + s, s);
  capture("uat", "/u", "");
  // Moved to uat after the insert, because the helper writes prod. Its queue row follows by hand
  // for the same reason.
  run_sql(raw(), "UPDATE captures SET env='uat' WHERE capture_uuid='uat'");
  run_sql(raw(), "INSERT INTO upload_queue (queue_uuid, env, capture_uuid, asset_idem_key, state, created_at,"
                 " updated_at) VALUES ('qu', 'uat', 'uat', 'k', 'local_saved', 't', 't')");
  EXPECT_EQ(db.abandon_pending_uploads("prod"), 2);
  // The failed and left_out rows are deleted, not marked: the one abandoned row is the one that
  // was there before.
  EXPECT_EQ(column(raw(), "SELECT state FROM upload_queue WHERE env='prod' ORDER BY state"),
            (std::vector<std::string>{"abandoned", "complete"}));
  EXPECT_EQ(state("uat"), "local_saved");
  EXPECT_EQ(value(raw(), "SELECT count(*) FROM captures"), "5");
  // Nothing unfinished is left in prod, so a repeat drops no rows.
  EXPECT_EQ(db.abandon_pending_uploads("prod"), 0);
}

TEST_F(Lookups, AbandonUnderAFolderComparesThePrefixExactly) {
  // One capture each, with the path to compare and whether its queue row must be gone after the
  // calls below. Similar paths sit side by side to catch a loose match.
  struct Case {
    const char* uuid;
    const char* path;
    bool dropped;
  } cases[] = {
      {"anna", "/T/Anna/a.jpg", true},         {"anna-deep", "/T/Anna/sub/b.jpg", true},
      {"anna-lee", "/T/Anna Lee/a.jpg", false}, {"case", "/T/anna/a.jpg", false},
      {"pct", "/T/100%/a.jpg", true},           {"pct-like", "/T/100x/a.jpg", false},
      {"under", "/T/A_b/a.jpg", true},          {"under-like", "/T/Axb/a.jpg", false},
      {"folder-itself", "/T/Anna", false},
  };
  for (const Case& c : cases) capture(c.uuid, c.path, "local_saved");
  capture("done", "/T/Anna/done.jpg", "complete");
  // Two rows match, one directly in the folder and one in a subfolder. "/T/Anna Lee" begins with
  // the same letters but lacks the slash that must follow.
  EXPECT_EQ(db.abandon_pending_uploads_under("prod", "/T/Anna"), 2);
  // As a pattern, % would also match "/T/100x". It has to be taken as a plain character, and so
  // does the underscore in the next call.
  EXPECT_EQ(db.abandon_pending_uploads_under("prod", "/T/100%"), 1);
  // A trailing slash on the folder makes no difference.
  EXPECT_EQ(db.abandon_pending_uploads_under("prod", "/T/A_b/"), 1);
  EXPECT_EQ(db.abandon_pending_uploads_under("prod", "/T/Nobody"), 0);
  // Every path begins with the empty string, so an empty folder must drop nothing instead of the
  // whole queue.
  EXPECT_EQ(db.abandon_pending_uploads_under("prod", ""), 0);
  for (const Case& c : cases)
    EXPECT_EQ(state(c.uuid), c.dropped ? "<none>" : "local_saved") << c.uuid;
  EXPECT_EQ(state("done"), "complete");
  // Nine cases and the finished one: the captures all stay when their queue rows go.
  EXPECT_EQ(value(raw(), "SELECT count(*) FROM captures"), "10");
}

}  // namespace
}  // namespace orvanta::online::test
