/*
 * Puts upload queue rows into SQLite with raw SQL, calls the Db on them and reads the columns back
 * as text. The clock moves when a test advances it, and at(n) counts from its present, so at(180)
 * after an advance is 180 s from the new time. A claim turns a due row with a free lease into an
 * uploading one; failing, restarting or releasing that row decides when a later claim can take it
 * again. Claims go by ascending id, so the order in which a test adds its rows is part of the
 * test.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "db_test_support.h"

namespace orvanta::online::test {
namespace {

// Ids are derived from the capture name: capture a gets queue id q-a, key key-a and path /p/a.jpg,
// so tests can state expected values outright.
class Queue : public DbTest {
 protected:
  // A queue row (and its capture) put straight into the table.
  void add(const std::string& capture, const std::string& state, const std::string& extra_cols = "",
           const std::string& extra_vals = "", const std::string& env = "prod") {
    run_sql(raw(), "INSERT INTO captures (capture_uuid, asset_idem_key, env, final_path, created_at)"
                   " VALUES (" + q(capture) + ", " + q("key-" + capture) + ", " + q(env) + ", " +
                   q("/p/" + capture + ".jpg") + ", " + q(at(0)) + ")");
    // extra_cols and extra_vals are spliced in as they are: both must begin with a comma, hold the
    // same number of entries, and carry values already quoted. The text 'old' is a marker that a
    // call replaces when it writes updated_at, so an untouched row still shows it.
    run_sql(raw(), "INSERT INTO upload_queue (queue_uuid, env, capture_uuid, asset_idem_key, state,"
                   " created_at, updated_at" + extra_cols + ") VALUES (" + q("q-" + capture) + ", " +
                   q(env) + ", " + q(capture) + ", " + q("key-" + capture) + ", " + q(state) +
                   ", 'old', 'old'" + extra_vals + ")");
  }
  // col may be an SQL expression, which lets one call check several columns joined with ||. A NULL
  // operand makes the whole join NULL, hence the quote and coalesce around columns that can be
  // NULL.
  std::string get(const std::string& capture, const std::string& col) {
    return value(raw(), "SELECT " + col + " FROM upload_queue WHERE capture_uuid=" + q(capture));
  }
  // Returns an empty string whenever the claim returns false. The row stays leased afterwards, so
  // repeated calls walk down the queue.
  std::string claim(int32_t lease = 180) {
    UploadItem item;
    if (!db.claim_next_upload("prod", "app-worker", lease, &item)) return "";
    return item.capture_uuid;
  }
};

TEST_F(Queue, EmptyQueueOffersNothing) {
  UploadItem item;
  EXPECT_FALSE(db.claim_next_upload("prod", "app-worker", 180, &item));
  EXPECT_EQ(db.last_error(), "");
  // The old entry shows that a peek empties its output even when it finds nothing.
  std::vector<std::string> peek{"stale"};
  EXPECT_EQ(db.peek_claimable_uploads("prod", 90, &peek), 0);
  EXPECT_TRUE(peek.empty());
  // Minus one means that nothing is waiting, as distinct from zero, which means a row is due now.
  EXPECT_EQ(db.seconds_until_next_upload("prod"), -1);
  std::vector<Db::QueueLine> lines;
  EXPECT_EQ(db.queue_summary("prod", &lines), 0);
  EXPECT_EQ(db.peek_claimable_uploads("prod", 1, nullptr), 0);
  EXPECT_EQ(db.queue_summary("prod", nullptr), 0);
}

TEST_F(Queue, ClaimsInRowOrderAndFillsTheItem) {
  // b goes in before a so that id order and name order differ; a claim sorted by name would take a
  // first.
  add("b", "local_saved", ", next_attempt_at", ", " + q(at(-10)));
  add("a", "failed", ", retry_count, last_error_code", ", 2, 'net'");
  add("u", "local_saved", "", "", "uat");
  UploadItem item;
  ASSERT_TRUE(db.claim_next_upload("prod", "app-worker", 180, &item));
  EXPECT_EQ(item.capture_uuid, "b");
  EXPECT_EQ(item.queue_uuid, "q-b");
  EXPECT_EQ(item.env, "prod");
  EXPECT_EQ(item.asset_idem_key, "key-b");
  EXPECT_EQ(item.state, "uploading");
  EXPECT_EQ(get("b", "state || lease_owner || lease_expires_at || updated_at"),
            "uploadingapp-worker" + at(180) + at(0));

  ASSERT_TRUE(db.claim_next_upload("prod", "app-worker", 180, &item));
  EXPECT_EQ(item.capture_uuid, "a");
  EXPECT_EQ(item.retry_count, 2);
  EXPECT_EQ(get("a", "retry_count || last_error_code"), "2net");  // a claim keeps both
  EXPECT_EQ(claim(), "");  // the other environment's row stays
}

TEST_F(Queue, OnlyDueRowsWithAFreeLeaseAreClaimed) {
  // The rows cover the reasons for being passed over: a retry time one second ahead, a lease with
  // five seconds left, and three states that a claim leaves alone.
  add("later", "failed", ", next_attempt_at, last_error_code", ", " + q(at(1)) + ", 'net'");
  add("held", "local_saved", ", lease_owner, lease_expires_at", ", 'other', " + q(at(5)));
  add("stuck", "user_action_required");
  add("done", "complete");
  add("out", "left_out");
  EXPECT_EQ(db.seconds_until_next_upload("prod"), 0);  // "held" has no time: due
  std::vector<std::string> peek;
  // The wait above looks at retry times and not at leases, so it can be zero while peek and claim
  // find nothing.
  EXPECT_EQ(db.peek_claimable_uploads("prod", 90, &peek), 0);
  EXPECT_EQ(claim(), "");

  clock.advance(1);  // "later" is due exactly now
  EXPECT_EQ(db.peek_claimable_uploads("prod", 90, &peek), 1);
  EXPECT_EQ(claim(), "later");
  // The clock now stands five seconds past the start, exactly where held's lease ends: a lease
  // ending at the present second already counts as free.
  clock.advance(4);  // the other holder's lease ends
  EXPECT_EQ(claim(), "held");
  EXPECT_EQ(claim(), "");
}

// Whatever the mix of states, a claim takes the claimable row of lowest id.
TEST_F(Queue, EachClaimTakesTheLowestClaimableRow) {
  add("done", "complete");
  // An uploading row can be taken over once its lease ended at least 300 s ago. This one ended 301
  // s ago and qualifies; fresh, at 299 s, does not yet.
  add("expired", "uploading", ", lease_owner, lease_expires_at", ", 'gone', " + q(at(-301)));
  add("later", "failed", ", next_attempt_at", ", " + q(at(60)));
  add("saved", "local_saved");
  add("fresh", "uploading", ", lease_owner, lease_expires_at", ", 'other', " + q(at(-299)));
  add("uat", "local_saved", "", "", "uat");
  add("due", "failed", ", next_attempt_at", ", " + q(at(0)));
  add("stuck", "user_action_required");
  add("out", "left_out");
  add("held", "local_saved", ", lease_owner, lease_expires_at", ", 'other', " + q(at(30)));
  add("last", "local_saved");
  // The closing empty string checks that the four claimable rows were all there was. Leases taken
  // here run 180 s, so the 60 s advance below brings none of them back.
  for (const char* want : {"expired", "saved", "due", "last", ""}) EXPECT_EQ(claim(), want);
  clock.advance(60);  // "later" comes due, "held" is free, "fresh" ended 300 s ago
  for (const char* want : {"later", "fresh", "held", ""}) EXPECT_EQ(claim(), want);
}

// The statements kept prepared belong to one connection: opening another
// file leaves nothing of the first behind.
TEST_F(Queue, ReopeningOnAnotherFileWorksOnThatFile) {
  add("a", "local_saved");
  const std::string second = path + "-second";
  Db other(clock.fn());
  ASSERT_TRUE(other.open(second));
  run_sql(other.connection(), "INSERT INTO captures (capture_uuid, asset_idem_key, env, final_path, created_at)"
                              " VALUES ('b', 'k', 'prod', '/p/b.jpg', 't');"
                              "INSERT INTO upload_queue (queue_uuid, env, capture_uuid, asset_idem_key, state,"
                              " created_at, updated_at) VALUES ('q-b', 'prod', 'b', 'k', 'local_saved', 'o', 'o')");
  // This lookup runs before the reopen so that its statement has been used on the first file. If
  // it outlived the reopen, the same lookup would still find a.jpg.
  EXPECT_TRUE(db.find_capture_by_path("prod", "/p/a.jpg"));
  ASSERT_TRUE(db.open(second)) << db.last_error();
  EXPECT_FALSE(db.find_capture_by_path("prod", "/p/a.jpg"));
  EXPECT_TRUE(db.find_capture_by_path("prod", "/p/b.jpg"));
  EXPECT_EQ(claim(), "b");
  ASSERT_TRUE(db.open(path));
  EXPECT_EQ(claim(), "a");
}

TEST_F(Queue, RetryNowMakesNetworkBackoffsDueAtOnce) {
  // The wait is the smallest among the waiting rows: 0 while nulltime exists, then 1 from f, and
  // 60 from other once f has been claimed.
  add("f", "failed", ", next_attempt_at, last_error_code, retry_count", ", " + q(at(1)) + ", 'dns', 4");
  add("other", "failed", ", next_attempt_at, last_error_code", ", " + q(at(60)) + ", 'http_500'");
  add("nulltime", "failed", ", last_error_code", ", 'dns'");
  EXPECT_EQ(db.seconds_until_next_upload("prod"), 0);
  run_sql(raw(), "DELETE FROM upload_queue WHERE capture_uuid='nulltime'");
  EXPECT_EQ(db.seconds_until_next_upload("prod"), 1);
  EXPECT_EQ(claim(), "");

  EXPECT_EQ(db.retry_now("prod", {}), 0);
  // The last entry carries a quote and a DELETE and has to be handled as a plain value: the row
  // named other is still in the table afterwards.
  const std::vector<std::string> codes{"net", "offline", "timeout", "dns", "tls", "stall", "deadline",
                                       "s3", "store", "expired", "x'); DELETE FROM upload_queue;--"};
  EXPECT_EQ(db.retry_now("prod", codes), 1);
  // Retrying clears the time but leaves retry_count at 4, so the row becomes due without losing
  // its count of attempts.
  EXPECT_EQ(get("f", "quote(next_attempt_at) || retry_count"), "NULL4");
  EXPECT_EQ(get("other", "next_attempt_at"), at(60));
  EXPECT_EQ(claim(), "f");
  EXPECT_EQ(db.seconds_until_next_upload("prod"), 60);
}

TEST_F(Queue, RetryNowLeavesRowsAlreadyDue) {
  // Without next_attempt_at the row is due already, so retry_now neither counts nor rewrites it,
  // although its code matches.
  add("due", "failed", ", last_error_code", ", 'net'");
  EXPECT_EQ(db.retry_now("prod", {"net"}), 0);
  EXPECT_EQ(get("due", "updated_at"), "old");
}

TEST_F(Queue, AbandonedLeaseIsReclaimedThreeHundredSecondsAfterItEnds) {
  add("a", "local_saved", ", retry_count", ", 3");
  ASSERT_EQ(claim(180), "a");
  std::vector<std::string> peek;
  // The claim at 0 s leases the row until 180 s, and the takeover limit is 300 s later. At 479 s
  // the row is still held; at 480 s it can be taken.
  clock.advance(180 + 299);
  EXPECT_EQ(claim(), "");
  clock.advance(1);  // 480 s after a claim never renewed
  EXPECT_EQ(db.peek_claimable_uploads("prod", 90, &peek), 0);  // the peek never lists it
  UploadItem item;
  ASSERT_TRUE(db.claim_next_upload("prod", "app-worker", 180, &item));
  EXPECT_EQ(item.capture_uuid, "a");
  // A takeover is not counted as a failure, so retry_count stays 3.
  EXPECT_EQ(item.retry_count, 3);
  EXPECT_EQ(get("a", "lease_expires_at"), at(180));
}

TEST_F(Queue, RenewedLeaseHoldsSixHundredSecondsAfterTheLastRenewal) {
  add("a", "local_saved");
  ASSERT_EQ(claim(180), "a");
  clock.advance(30);
  // A renewal counts from the moment it is made, not from the old end. Made at 30 s, it moves the
  // end to 330 s, and the 300 s limit then gives 630 s; the claims below are tried at 629 s and
  // 630 s.
  EXPECT_TRUE(db.extend_upload_lease("prod", "a", 300));
  EXPECT_EQ(get("a", "lease_expires_at || updated_at"), at(300) + at(0));
  clock.advance(599);
  EXPECT_EQ(claim(), "");
  clock.advance(1);
  EXPECT_EQ(claim(), "a");
}

TEST_F(Queue, LeaseExtendsOnlyForUploadingRows) {
  add("saved", "local_saved");
  add("uat", "uploading", "", "", "uat");
  // Each refusal has its own cause: a row that is not uploading, a capture that does not exist,
  // and an uploading row of another environment.
  EXPECT_FALSE(db.extend_upload_lease("prod", "saved", 300));
  EXPECT_FALSE(db.extend_upload_lease("prod", "nobody", 300));
  EXPECT_FALSE(db.extend_upload_lease("prod", "uat", 300));
  EXPECT_EQ(get("saved", "quote(lease_expires_at)"), "NULL");
}

TEST_F(Queue, FailureCategoryDecidesRetryOrAttention) {
  // Delays are cut down to whole seconds: 2500 ms becomes 2, 1999 ms becomes 1 and 10 ms becomes
  // 0. Where the state is user_action_required, no next time is stored even if a delay was passed.
  struct Case {
    int category;
    int64_t delay_ms;
    const char* state;
    const char* next;  // "" for NULL, else the offset in seconds
  } cases[] = {
      {3, 2500, "failed", "2"},  {1, 1999, "failed", "1"},  {21, 60000, "failed", "60"},
      {8, 0, "failed", "0"},     {11, 10, "failed", "0"},   {13, 5000, "failed", "5"},
      {15, 5000, "user_action_required", ""},               {19, 0, "user_action_required", ""},
      {7, 0, "user_action_required", ""},                   {0, 1000, "user_action_required", ""},
      {22, 1000, "user_action_required", ""},               {-4, 1000, "user_action_required", ""},
      {6, 1000, "user_action_required", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.category);
    const std::string id = "c" + std::to_string(n++);
    // The lease columns start filled so that finding NULL later means they were cleared, and
    // retry_count starts at 1 so that the step to 2 shows in both outcomes.
    add(id, "uploading", ", retry_count, lease_owner, lease_expires_at", ", 1, 'app-worker', 'x'");
    ASSERT_TRUE(db.fail_upload("prod", id, static_cast<FailureCategory>(c.category), "code", "it broke",
                               c.delay_ms));
    EXPECT_EQ(get(id, "state"), c.state);
    EXPECT_EQ(get(id, "quote(next_attempt_at)"),
              *c.next ? q(at(std::stoll(c.next))) : std::string("NULL"));
    EXPECT_EQ(get(id, "retry_count || last_error_code || last_error_msg"), "2codeit broke");
    EXPECT_EQ(get(id, "quote(lease_owner) || quote(lease_expires_at) || updated_at"), "NULLNULL" + at(0));
  }
  // A missing row is no error: the call still reports success.
  EXPECT_TRUE(db.fail_upload("prod", "no-row", FailureCategory::Offline, "net", "", 1000));
}

TEST_F(Queue, RestartResetsStuckAndFailedButSparesCapturesInHand) {
  add("failed", "failed", ", retry_count, next_attempt_at, last_error_code", ", 3, " + q(at(99)) + ", 'net'");
  add("stuck", "user_action_required", ", retry_count, last_error_code", ", 1, 'missing'");
  // This lease ended only five seconds ago, too recently for a claim to take the row over; a
  // restart does not wait for that limit.
  add("orphan", "uploading", ", lease_owner, lease_expires_at", ", 'app-worker', " + q(at(-5)));
  add("live", "uploading", ", lease_owner, lease_expires_at", ", 'app-worker', " + q(at(100)));
  // The quote in the name checks that the keep list copes with characters special to SQL.
  add("o'dd", "failed");
  for (const char* s : {"complete", "abandoned", "left_out", "local_saved"}) add(s, s);

  EXPECT_EQ(db.restart_uploads("prod", {"live", "o'dd"}), 3);
  for (const char* id : {"failed", "stuck", "orphan"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(get(id, "state || retry_count || quote(next_attempt_at) || quote(lease_owner) ||"
                      " quote(lease_expires_at) || updated_at"),
              "local_saved0NULLNULLNULL" + at(0));
  }
  EXPECT_EQ(get("stuck", "last_error_code"), "missing");  // the last error stays for reference
  EXPECT_EQ(get("live", "state || lease_expires_at"), "uploading" + at(100));
  EXPECT_EQ(get("o'dd", "state"), "failed");
  for (const char* s : {"complete", "abandoned", "left_out"}) EXPECT_EQ(get(s, "state"), s);
  // The rows left to reset are live and o'dd. live goes although its lease has 100 s to run, so a
  // caller has to name the uploads still in hand.
  EXPECT_EQ(db.restart_uploads("prod", {}), 2);  // without a keep list the live row goes too
}

TEST_F(Queue, SummaryGroupsByStateAndCodeLargestFirst) {
  // The expected groups are failed with net (3 rows), left_out (2), failed without a code (1) and
  // abandoned with missing (1). complete has four rows, more than any of them, and is still left
  // out of the summary.
  add("a", "failed", ", last_error_code", ", 'net'");
  add("b", "failed", ", last_error_code", ", 'net'");
  add("c", "failed", ", last_error_code", ", 'net'");
  add("d", "failed");
  add("e", "left_out");
  add("f", "left_out");
  add("g", "abandoned", ", last_error_code", ", 'missing'");
  add("h", "complete");
  add("i", "complete");
  add("j", "complete");
  add("k", "complete");
  add("u", "failed", "", "", "uat");
  std::vector<Db::QueueLine> lines;
  ASSERT_EQ(db.queue_summary("prod", &lines), 4);
  EXPECT_EQ(lines[0].state, "failed");
  EXPECT_EQ(lines[0].last_error_code, "net");
  EXPECT_EQ(lines[0].count, 3);
  EXPECT_EQ(lines[1].state, "left_out");
  EXPECT_EQ(lines[1].count, 2);
  int seen = 0;
  // Two groups of one row tie and their order is left open, so the loop finds them by content. A
  // NULL code arrives as an empty string.
  for (const auto& l : lines) {
    if (l.state == "failed" && l.last_error_code.empty()) seen += l.count;
    if (l.state == "abandoned" && l.last_error_code == "missing") seen += l.count;
    EXPECT_NE(l.state, "complete");
  }
  EXPECT_EQ(seen, 2);
}

TEST_F(Queue, CompletionReleasesThatCapturesWaitingOperationsOnly) {
  add("a", "uploading", ", lease_owner, lease_expires_at", ", 'app-worker', " + q(at(100)));
  add("b", "uploading");
  // Both captures start marked, so a can show that completion clears the mark and b that another
  // capture keeps it.
  run_sql(raw(), "UPDATE captures SET remote_missing=1");
  for (const char* cap : {"a", "b"}) {
    const std::string c = cap;
    run_sql(raw(), "INSERT INTO asset_favorites (favorite_uuid, env, user_id, capture_uuid, desired,"
                   " created_at, updated_at) VALUES ('fav-" + c + "', 'prod', 'me', '" + c + "', 1, 't', 't')");
    run_sql(raw(), "INSERT INTO favorite_sync_operations (op_uuid, env, user_id, capture_uuid,"
                   " favorite_uuid, desired, idem_key, state, created_at, updated_at) VALUES ('fop-" + c +
                   "', 'prod', 'me', '" + c + "', 'fav-" + c + "', 1, 'i', 'waiting_upload', 't', 't')");
    run_sql(raw(), "INSERT INTO asset_relocate_operations (op_uuid, env, user_id, capture_uuid,"
                   " desired_filename, idem_key, state, created_at, updated_at) VALUES ('rop-" + c +
                   "', 'prod', 'me', '" + c + "', 'n.jpg', 'i', 'waiting_upload', 't', 't')");
  }
  ASSERT_TRUE(db.complete_upload("prod", "a", "img-1")) << db.last_error();
  EXPECT_EQ(get("a", "state || quote(lease_owner) || quote(lease_expires_at) || updated_at"),
            "completeNULLNULL" + at(0));
  EXPECT_EQ(value(raw(), "SELECT remote_asset_id || remote_missing FROM captures WHERE capture_uuid='a'"), "img-10");
  EXPECT_EQ(value(raw(), "SELECT remote_asset_id FROM asset_favorites WHERE capture_uuid='a'"), "img-1");
  EXPECT_EQ(value(raw(), "SELECT state || updated_at FROM favorite_sync_operations WHERE capture_uuid='a'"),
            "pending" + at(0));
  EXPECT_EQ(value(raw(), "SELECT state FROM asset_relocate_operations WHERE capture_uuid='a'"), "pending");
  EXPECT_EQ(value(raw(), "SELECT remote_missing FROM captures WHERE capture_uuid='b'"), "1");
  EXPECT_EQ(value(raw(), "SELECT state FROM favorite_sync_operations WHERE capture_uuid='b'"), "waiting_upload");
  EXPECT_EQ(value(raw(), "SELECT state FROM asset_relocate_operations WHERE capture_uuid='b'"), "waiting_upload");
  EXPECT_EQ(get("b", "state"), "uploading");

  // A capture whose queue row is gone still gets its image id.
  run_sql(raw(), "DELETE FROM upload_queue WHERE capture_uuid='b'");
  EXPECT_TRUE(db.complete_upload("prod", "b", "img-2"));
  EXPECT_EQ(value(raw(), "SELECT remote_asset_id FROM captures WHERE capture_uuid='b'"), "img-2");
}

TEST_F(Queue, CompletionFailureRollsEverythingBack) {
  add("a", "uploading");
  // The waiting operation is needed because an SQLite trigger fires per changed row: without it
  // the update would touch nothing and the completion would succeed.
  run_sql(raw(), "INSERT INTO asset_relocate_operations (op_uuid, env, user_id, capture_uuid,"
                 " desired_filename, idem_key, state, created_at, updated_at) VALUES ('r', 'prod', 'me',"
                 " 'a', 'n.jpg', 'i', 'waiting_upload', 't', 't')");
  // A trigger that refuses the last step stands in for a failing write.
  run_sql(raw(), "CREATE TRIGGER refuse BEFORE UPDATE ON asset_relocate_operations"
                 " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_FALSE(db.complete_upload("prod", "a", "img-1"));
  EXPECT_EQ(db.last_error(), "complete/reloc: refused");
  // The queue state and the image id are written in the same transaction as the refused update, so
  // both read as before the call.
  EXPECT_EQ(get("a", "state"), "uploading");
  EXPECT_EQ(value(raw(), "SELECT quote(remote_asset_id) FROM captures WHERE capture_uuid='a'"), "NULL");
}

TEST_F(Queue, UnreadableNextAttemptCountsAsDue) {
  add("a", "failed", ", next_attempt_at", ", 'tomorrow-ish'");
  EXPECT_EQ(db.seconds_until_next_upload("prod"), 0);
  // A time 50 s back gives 0 and not -50; a negative result is kept for the queue with nothing
  // waiting.
  add("b", "local_saved", ", next_attempt_at", ", " + q(at(-50)));
  run_sql(raw(), "DELETE FROM upload_queue WHERE capture_uuid='a'");
  EXPECT_EQ(db.seconds_until_next_upload("prod"), 0);
}

TEST_F(Queue, KeepClauseNumbersOneParameterPerUuid) {
  // An empty list adds no condition. Otherwise numbering starts at the given index, here 3, which
  // leaves ?1 and ?2 to the rest of the statement.
  EXPECT_EQ(keep_clause({}, 3), "");
  EXPECT_EQ(keep_clause({"a", "b", "c"}, 3), " AND capture_uuid NOT IN (?3,?4,?5)");
}

TEST_F(Queue, SecondConnectionCannotClaimWhileAClaimHoldsTheWriteLock) {
  add("a", "local_saved");
  Db other(clock.fn());
  ASSERT_TRUE(other.open(path));
  // begin takes the write lock at once, before anything is written, and a claim on the other
  // connection needs that same lock.
  ASSERT_TRUE(db.begin());
  UploadItem item;
  EXPECT_FALSE(other.claim_next_upload("prod", "app-worker", 180, &item));
  EXPECT_NE(other.last_error().find("locked"), std::string::npos) << other.last_error();
  ASSERT_TRUE(db.rollback());
  EXPECT_TRUE(other.claim_next_upload("prod", "app-worker", 180, &item));
  EXPECT_FALSE(db.claim_next_upload("prod", "app-worker", 180, &item));
}

// A launch that holds the station's lock frees what a killed run held: its
// uploads are claimable at once, as reclaims (state and retry count kept),
// and waiting rows lose their owner; finished rows and other environments
// stay as they are.
TEST_F(Queue, ALaunchFreesTheLeasesAKilledRunHeld) {
  add("sending", "uploading", ", lease_owner, lease_expires_at, retry_count", ", 'app-worker', " + q(at(280)) + ", 3");
  // An uploading row with no lease end is not offered by itself, as the empty claim below shows;
  // it becomes claimable through the release.
  add("no-lease", "uploading");
  add("waiting", "local_saved", ", lease_owner, lease_expires_at", ", 'app-worker', " + q(at(100)));
  add("done", "complete", ", lease_owner", ", 'app-worker'");
  add("other-env", "uploading", ", lease_owner, lease_expires_at", ", 'app-worker', " + q(at(280)), "uat");
  EXPECT_EQ(claim(), "");
  EXPECT_EQ(db.release_leases_of_ended_runs("prod"), 3);
  // The lease end is moved to 300 s before now, exactly the takeover limit, so the next claim can
  // have the row without waiting.
  EXPECT_EQ(get("sending", "state || retry_count || lease_expires_at"), "uploading3" + at(-300));
  EXPECT_EQ(get("waiting", "coalesce(lease_owner, 'none')"), "none");
  EXPECT_EQ(get("done", "lease_owner"), "app-worker");
  EXPECT_EQ(value(raw(), "SELECT lease_expires_at FROM upload_queue WHERE capture_uuid='other-env'"), at(280));
  std::vector<std::string> claimed{claim(), claim(), claim()};
  std::sort(claimed.begin(), claimed.end());
  EXPECT_EQ(claimed, (std::vector<std::string>{"no-lease", "sending", "waiting"}));
  EXPECT_EQ(get("sending", "retry_count"), "3");
  EXPECT_EQ(claim(), "");
  // Nothing held: nothing changes.
  EXPECT_EQ(db.release_leases_of_ended_runs("uat"), 1);
  EXPECT_EQ(db.release_leases_of_ended_runs("uat"), 0);
}

// A finalize that went out is handed to the next claim until its outcome is
// recorded: completing or re-queueing the photo forgets it, and a failure
// keeps it (the engine forgets it itself once the service answered). The
// note an earlier build wrote at every launch, before anything went out, is
// not handed on: such an attempt may never have sent its finalize.
TEST_F(Queue, AClaimHandsOnAFinalizeThatWentOut) {
  add("sent", "local_saved");
  add("plain", "local_saved");
  add("older", "local_saved");
  UploadItem item;
  ASSERT_TRUE(db.claim_next_upload("prod", "app-worker", 180, &item));
  EXPECT_EQ(item.sent_gallery, "");
  // The note packs gallery and filename into upload_session_id and closes with /finalize. That
  // ending tells a finalize that was sent from the older note 102/c.jpg used further down.
  ASSERT_TRUE(db.note_finalize_sent("prod", {{"sent", "101", "Zoë_0001.JPG"}}));
  EXPECT_EQ(get("sent", "upload_session_id"), "101/Zoë_0001.JPG/finalize");
  // A delay of 0 makes the row due at once, and its lower id puts it ahead of plain again.
  ASSERT_TRUE(db.fail_upload("prod", "sent", FailureCategory::Interrupted, "net", "lost", 0));
  ASSERT_TRUE(db.claim_next_upload("prod", "app-worker", 180, &item));
  EXPECT_EQ(item.capture_uuid, "sent");
  EXPECT_EQ(item.sent_gallery, "101");
  EXPECT_EQ(item.sent_filename, "Zoë_0001.JPG");
  ASSERT_TRUE(db.claim_next_upload("prod", "app-worker", 180, &item));
  EXPECT_EQ(item.capture_uuid, "plain");
  // The item still held 101 from the claim before, so a claim has to overwrite these fields even
  // when its row has nothing to hand on.
  EXPECT_EQ(item.sent_gallery, "");
  // As an earlier build left it: presigned, perhaps never finalized.
  ASSERT_TRUE(db.exec("UPDATE upload_queue SET upload_session_id='102/c.jpg' WHERE capture_uuid='older';"));
  ASSERT_TRUE(db.claim_next_upload("prod", "app-worker", 180, &item));
  EXPECT_EQ(item.capture_uuid, "older");
  EXPECT_EQ(item.sent_gallery, "");
  EXPECT_EQ(item.sent_filename, "");

  ASSERT_TRUE(db.complete_upload("prod", "sent", "5008"));
  EXPECT_EQ(get("sent", "coalesce(upload_session_id, 'none')"), "none");
  // An image id counts as taken within its own environment: 5008 in prod says nothing about uat.
  EXPECT_TRUE(db.remote_asset_claimed("prod", "5008"));
  EXPECT_FALSE(db.remote_asset_claimed("prod", "5009"));
  EXPECT_FALSE(db.remote_asset_claimed("uat", "5008"));

  // One write for a batch's rows, and nothing else in it changes.
  const std::string before = get("plain", "state || retry_count || IFNULL(lease_expires_at,'')");
  ASSERT_TRUE(db.note_finalize_sent("prod", {{"plain", "102", "b.jpg"}, {"older", "102", "c.jpg"}}));
  EXPECT_EQ(get("plain", "state || retry_count || IFNULL(lease_expires_at,'')"), before);
  EXPECT_EQ(get("older", "upload_session_id"), "102/c.jpg/finalize");
  ASSERT_TRUE(db.requeue_capture("prod", "plain"));
  EXPECT_EQ(get("plain", "coalesce(upload_session_id, 'none')"), "none");
  ASSERT_TRUE(db.forget_finalize_sent("prod", "older"));
  EXPECT_EQ(get("older", "coalesce(upload_session_id, 'none')"), "none");
}

}  // namespace
}  // namespace orvanta::online::test
