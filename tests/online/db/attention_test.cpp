/*
 * These tests plant capture and queue rows by direct SQL, call the database's attention, leave-out
 * and counting methods, and read the rows back the same way. A row in user_action_required is
 * stuck: retrying makes it failed and claimable again, dismissing makes it abandoned. Leaving out
 * parks waiting rows as left_out until they are sent again. The manual clock is not advanced here,
 * so at(0) is both the present and the time that a changed row must carry.
 */
#include <gtest/gtest.h>

#include "db_test_support.h"

namespace orvanta::online::test {
namespace {

class Attention : public DbTest {
 protected:
  // Inserts a capture and its queue row, linked by uuid. Extra columns and values are pasted into
  // the SQL, so both must begin with a comma and match in number. The timestamps are the text
  // 'old', which makes a later update to at(0) visible.
  void row(const std::string& uuid, const std::string& state, const std::string& extra_cols = "",
           const std::string& extra_vals = "", const std::string& mapping = "") {
    run_sql(raw(), "INSERT INTO captures (capture_uuid, asset_idem_key, env, final_path, mapping_uuid,"
                   " gallery_id, created_at) VALUES (" + q(uuid) + ", 'k', 'prod', " + q("/T/" + uuid + ".jpg") +
                   ", " + (mapping.empty() ? "NULL" : q(mapping)) + ", 'g-1', 't')");
    run_sql(raw(), "INSERT INTO upload_queue (queue_uuid, env, capture_uuid, asset_idem_key, state,"
                   " created_at, updated_at" + extra_cols + ") VALUES (" + q("q-" + uuid) + ", 'prod', " +
                   q(uuid) + ", 'k', " + q(state) + ", 'old', 'old'" + extra_vals + ")");
  }
  // The columns may be one SQL expression. Joining with || gives NULL if any part is NULL, so
  // callers wrap nullable columns in quote(), which turns NULL into the text NULL.
  std::string get(const std::string& uuid, const std::string& cols) {
    return value(raw(), "SELECT " + cols + " FROM upload_queue WHERE capture_uuid=" + q(uuid));
  }
};

TEST_F(Attention, NothingStuck) {
  // The list starts with one entry to show that the call replaces its contents, not appends to
  // them. A null list is accepted too.
  std::vector<Db::AttentionItem> items{{"x", "", "", ""}};
  EXPECT_EQ(db.list_needs_attention("prod", 200, &items), 0);
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(db.retry_needs_attention("prod"), 0);
  EXPECT_EQ(db.dismiss_needs_attention("prod"), 0);
  EXPECT_EQ(db.upload_needs_attention_count("prod"), 0);
  EXPECT_EQ(db.upload_queue_count("prod"), 0);
  EXPECT_EQ(db.list_needs_attention("prod", 200, nullptr), 0);
}

TEST_F(Attention, StuckListOldestFirstWithinTheLimit) {
  row("s1", "user_action_required", ", last_error_code, last_error_msg", ", 'missing', 'File is gone'");
  row("s2", "user_action_required");
  row("s3", "user_action_required", ", last_error_code", ", 'rejected'");
  row("ok", "local_saved");
  // This queue row has no capture, so there is no path to list for it, but it is still stuck.
  run_sql(raw(), "INSERT INTO upload_queue (queue_uuid, env, capture_uuid, asset_idem_key, state, created_at,"
                 " updated_at) VALUES ('q-orphan', 'prod', 'orphan', 'k', 'user_action_required', 't', 't')");
  std::vector<Db::AttentionItem> items;
  // The result is the number listed, capped by the limit, not the total. The three rows share the
  // same created_at and are expected in the order of insertion.
  ASSERT_EQ(db.list_needs_attention("prod", 2, &items), 2);
  EXPECT_EQ(items[0].capture_uuid, "s1");
  EXPECT_EQ(items[0].final_path, "/T/s1.jpg");
  EXPECT_EQ(items[0].last_error_code, "missing");
  EXPECT_EQ(items[0].last_error_msg, "File is gone");
  EXPECT_EQ(items[1].capture_uuid, "s2");
  EXPECT_EQ(items[1].last_error_code, "");
  EXPECT_EQ(db.list_needs_attention("prod", 200, &items), 3);  // the orphan row is not listed
  // The count reads the queue alone: three listed rows plus the orphan make 4.
  EXPECT_EQ(db.upload_needs_attention_count("prod"), 4);
}

TEST_F(Attention, RetryAndDismissOneOrAll) {
  row("s1", "user_action_required", ", retry_count, last_error_code, lease_owner", ", 5, 'missing', 'w'");
  row("s2", "user_action_required", ", retry_count, last_error_code", ", 2, 'rejected'");
  row("s3", "user_action_required");
  row("f", "failed");
  // An empty uuid matches nothing. It must not act as "all", and the count of 3 confirms that no
  // row moved.
  EXPECT_EQ(db.retry_needs_attention_one("prod", ""), 0);
  EXPECT_EQ(db.dismiss_needs_attention_one("prod", ""), 0);
  EXPECT_EQ(db.upload_needs_attention_count("prod"), 3);

  EXPECT_EQ(db.retry_needs_attention_one("prod", "s1"), 1);
  // Retry clears the five attempts, the retry time and the lease owner, but keeps the last error
  // code, so the reason for the earlier stop survives.
  EXPECT_EQ(get("s1", "state || retry_count || quote(next_attempt_at) || quote(lease_owner) ||"
                      " last_error_code || updated_at"),
            "failed0NULLNULLmissing" + at(0));
  UploadItem item;
  ASSERT_TRUE(db.claim_next_upload("prod", "app-worker", 180, &item));
  EXPECT_EQ(item.capture_uuid, "s1");
  EXPECT_EQ(item.retry_count, 0);

  // Stuck rows are not part of the queue count, so dismissing one must leave this number
  // unchanged.
  const int32_t queued = db.upload_queue_count("prod");
  EXPECT_EQ(db.dismiss_needs_attention_one("prod", "s2"), 1);
  // Unlike retry, dismissal keeps the attempt count and error code.
  EXPECT_EQ(get("s2", "state || retry_count || last_error_code"), "abandoned2rejected");
  EXPECT_EQ(db.upload_needs_attention_count("prod"), 1);
  EXPECT_EQ(db.upload_queue_count("prod"), queued);
  // Only stuck rows can be dismissed, so a failed one is refused with 0.
  EXPECT_EQ(db.dismiss_needs_attention_one("prod", "f"), 0);

  // Only s3 is still stuck, since s1 was retried and s2 dismissed. Once it is retried too,
  // dismissing all finds nothing.
  EXPECT_EQ(db.retry_needs_attention("prod"), 1);
  EXPECT_EQ(get("s3", "state"), "failed");
  EXPECT_EQ(db.dismiss_needs_attention("prod"), 0);
}

TEST_F(Attention, LeaveOutSparesCapturesInHandAndLiveLeases) {
  row("saved", "local_saved");
  row("failed", "failed", ", retry_count, next_attempt_at", ", 2, " + q(at(50)));
  row("stuck", "user_action_required");
  row("pending", "local_pending");
  row("paused", "paused");
  row("live", "uploading", ", lease_owner, lease_expires_at", ", 'w', " + q(at(10)));
  // A lease that ends exactly now has already lapsed, so this row counts as waiting, while the one
  // ending at at(10) does not.
  row("lapsed", "uploading", ", lease_owner, lease_expires_at", ", 'w', " + q(at(0)));
  row("nolease", "uploading");
  row("hand1", "failed");
  row("hand2", "uploading", ", lease_expires_at", ", " + q(at(-1000)));
  row("done", "complete");
  row("gone", "abandoned");
  const std::vector<std::string> hand{"hand1", "hand2"};
  // The seven are saved, failed, stuck, pending, paused, lapsed and nolease. Without the hand
  // list, hand1 and hand2 join them, which gives 9.
  EXPECT_EQ(db.waiting_upload_total("prod", hand), 7);
  EXPECT_EQ(db.waiting_upload_total("prod", {}), 9);
  // This 9 is a different set from the one above: it includes live and omits stuck.
  EXPECT_EQ(db.upload_queue_count("prod"), 9);  // stuck not counted, all uploading counted

  EXPECT_EQ(db.leave_out_waiting_uploads("prod", hand), 7);
  EXPECT_EQ(db.left_out_upload_count("prod"), 7);
  // Leaving out also wipes the attempts, retry time and lease, so failed loses its 2 attempts and
  // its wait until at(50).
  for (const char* id : {"saved", "failed", "stuck", "pending", "paused", "lapsed", "nolease"})
    EXPECT_EQ(get(id, "state || retry_count || quote(next_attempt_at) || quote(lease_owner) || updated_at"),
              "left_out0NULLNULL" + at(0))
        << id;
  // The lease of hand2 lapsed long ago, so only its place in the hand list protects it. Live is
  // spared by its lease alone.
  for (const char* id : {"live", "hand2"}) EXPECT_EQ(get(id, "state"), "uploading");
  EXPECT_EQ(get("hand1", "state"), "failed");
  EXPECT_EQ(db.upload_queue_count("prod"), 3);
  UploadItem item;
  ASSERT_TRUE(db.claim_next_upload("prod", "app-worker", 180, &item));
  EXPECT_EQ(item.capture_uuid, "hand1");

  EXPECT_EQ(db.send_left_out_uploads("prod"), 7);
  EXPECT_EQ(db.left_out_upload_count("prod"), 0);
  // A stuck row returns as local_saved, not as stuck, so sending left-out uploads also gives it a
  // new try.
  EXPECT_EQ(get("stuck", "state"), "local_saved");
  std::vector<std::string> peek;
  EXPECT_EQ(db.peek_claimable_uploads("prod", 90, &peek), 7);
}

TEST_F(Attention, AlbumAndGalleryCounts) {
  run_sql(raw(), "INSERT INTO folder_mappings (mapping_uuid, env, account_id, album_id, fs_volume_id,"
                 " fs_file_id, current_path, original_name, current_name, created_at, last_seen_at) VALUES"
                 " ('m1', 'prod', 'A', 'A', '1', '1', '/a', 'a', 'a', 't', 't'),"
                 " ('m2', 'prod', 'B', 'B', '1', '2', '/b', 'b', 'b', 't', 't')");
  row("a1", "local_saved", "", "", "m1");
  row("a2", "failed", "", "", "m1");
  row("a3", "uploading", "", "", "m1");
  row("a4", "user_action_required", "", "", "m1");
  row("b1", "local_saved", "", "", "m2");
  row("none", "local_saved");
  // Album A has four rows, but only local_saved and failed count here, which gives 2. Uploading
  // and stuck rows do not, and the capture without a mapping belongs to no album.
  EXPECT_EQ(db.waiting_upload_count_for_album("prod", "A"), 2);
  EXPECT_EQ(db.waiting_upload_count_for_album("prod", "B"), 1);
  EXPECT_EQ(db.waiting_upload_count_for_album("prod", "C"), 0);
  // Captures are counted whatever their upload state or mapping: four in A, one in B and one in
  // neither make 6.
  EXPECT_EQ(db.capture_count_for_gallery("prod", "g-1"), 6);
  EXPECT_EQ(db.capture_count_for_gallery("prod", "g-2"), 0);
  EXPECT_EQ(db.capture_count_for_gallery("prod", ""), 0);
  EXPECT_EQ(db.capture_count_for_gallery("uat", "g-1"), 0);
}

}  // namespace
}  // namespace orvanta::online::test
