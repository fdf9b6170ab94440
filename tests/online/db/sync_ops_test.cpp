/*
 * Follows a user's favourite marks and file renames as queued operations: recorded, held while the
 * upload has no remote id, claimed for sending, then confirmed, failed, abandoned or cleared. The
 * tests seed captures and queue rows with raw SQL, act through the Db methods, and read rows back
 * as columns joined into one string, so an expected literal is often several values run together.
 * A claim has to come before a confirmation, and a wish that changes between the two makes the
 * confirmation return false and puts the operation back in line. Stale claims and back-off are
 * reached by advancing the fixture's clock.
 */
#include <gtest/gtest.h>

#include "db_test_support.h"

namespace orvanta::online::test {
namespace {

// Seeds rows and reads them back with plain SQL, so that a test compares what is stored and not
// only what the Db methods report.
class SyncOps : public DbTest {
 protected:
  // An empty remote is stored as NULL, not as an empty string, and an empty state leaves the
  // capture without an upload_queue row. Account, album and gallery are the same for each capture,
  // so g-old in an expected value comes from here.
  void capture(const std::string& uuid, const std::string& path, const std::string& remote,
               const std::string& state) {
    run_sql(raw(), "INSERT INTO captures (capture_uuid, asset_idem_key, env, final_path, remote_asset_id,"
                   " account_id, album_id, gallery_id, created_at) VALUES (" + q(uuid) + ", 'k', 'prod', " +
                   q(path) + ", " + (remote.empty() ? "NULL" : q(remote)) + ", 'acc', 'alb', 'g-old', 't')");
    if (!state.empty())
      run_sql(raw(), "INSERT INTO upload_queue (queue_uuid, env, capture_uuid, asset_idem_key, state,"
                     " created_at, updated_at) VALUES (" + q("q-" + uuid) + ", 'prod', " + q(uuid) + ", 'k', " +
                     q(state) + ", 't', 't')");
  }
  // Filters on the capture alone. Where two users have marked the same capture the user has to be
  // added to the query by hand, as the clearing test does.
  std::string fav(const std::string& cols, const std::string& capture = "c") {
    return value(raw(), "SELECT " + cols + " FROM asset_favorites WHERE capture_uuid=" + q(capture));
  }
  std::string fop(const std::string& cols, const std::string& capture = "c") {
    return value(raw(), "SELECT " + cols + " FROM favorite_sync_operations WHERE capture_uuid=" + q(capture));
  }
  std::string rop(const std::string& cols, const std::string& capture = "c") {
    return value(raw(), "SELECT " + cols + " FROM asset_relocate_operations WHERE capture_uuid=" + q(capture));
  }
  // Claiming changes state: what one call returns is held, and a second call leaves it out until
  // the claim fails or goes stale. Marks of a user other than me are not asked for.
  std::vector<FavoriteSyncItem> claim_favs(int32_t limit = 5) {
    std::vector<FavoriteSyncItem> out;
    db.claim_pending_favorites("prod", "me", limit, &out);
    return out;
  }
  // The default of 60 s is the limit that the back-off test steps up to with 59 s and then 1 s.
  std::vector<Db::RelocateSyncItem> claim_relocs(int64_t backoff = 60) {
    std::vector<Db::RelocateSyncItem> out;
    db.claim_pending_relocates("prod", "me", 5, &out, backoff);
    return out;
  }
};

TEST_F(SyncOps, MarksBeforeTheUploadCoalesceAndWait) {
  capture("c", "/a.jpg", "", "uploading");
  ASSERT_TRUE(db.set_favorite("prod", "me", "c", true));
  ASSERT_TRUE(db.set_favorite("prod", "me", "c", false));
  ASSERT_TRUE(db.set_favorite("prod", "me", "c", true));
  // Reads as count 1, desired 1, local_revision 3, pending, known_remote -1: three marks share one
  // row and each raised the revision. known_remote stays -1 until a send is confirmed.
  EXPECT_EQ(fav("count(*) || desired || local_revision || sync_state || known_remote"), "113pending-1");
  // quote() makes the empty remote id visible as ''. It also tells it from NULL, which would turn
  // the whole joined value into NULL.
  EXPECT_EQ(fav("account_id || album_id || gallery_id || quote(remote_asset_id)"), "accalbg-old''");
  // Count 1, desired 1, waiting_upload, 3 coalesced marks: the last wish is kept and the earlier
  // ones are only counted.
  EXPECT_EQ(fop("count(*) || desired || state || coalesced_ops"), "11waiting_upload3");
  EXPECT_EQ(fop("favorite_uuid"), fav("favorite_uuid"));
  EXPECT_NE(fop("idem_key"), fop("op_uuid"));
  EXPECT_EQ(db.pending_activity_favorites("prod"), 1);
  EXPECT_TRUE(claim_favs().empty());

  // Completing the upload passes the new remote id on to the waiting favourite and moves its
  // operation from waiting_upload to pending; before that there was no id to send the mark for.
  ASSERT_TRUE(db.complete_upload("prod", "c", "img-1"));
  EXPECT_EQ(fop("state"), "pending");
  auto items = claim_favs();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].remote_asset_id, "img-1");
  EXPECT_TRUE(items[0].desired);
  EXPECT_EQ(items[0].idem_key, fop("idem_key"));
  EXPECT_TRUE(claim_favs().empty());
  EXPECT_TRUE(db.complete_favorite_op(items[0].op_uuid, true));
  EXPECT_EQ(fop("state"), "synced");
  EXPECT_EQ(fav("sync_state || known_remote || remote_asset_id"), "synced1img-1");
  EXPECT_EQ(db.pending_activity_favorites("prod"), 0);
}

TEST_F(SyncOps, WishDuringASendIsSentNext) {
  capture("c", "/a.jpg", "img-1", "complete");
  ASSERT_TRUE(db.set_favorite("prod", "me", "c", true));
  auto first = claim_favs();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(db.set_favorite("prod", "me", "c", false));  // arrives while the send is out
  // The confirmation reports that true was sent, but the wish is false by now, so it is turned
  // down and the same operation becomes pending again.
  EXPECT_FALSE(db.complete_favorite_op(first[0].op_uuid, true));
  // The false above is an outcome, not a database failure; an empty last_error tells the two
  // apart.
  EXPECT_EQ(db.last_error(), "");
  EXPECT_EQ(fop("state || desired"), "pending0");
  // known_remote is still -1: a confirmation that no longer fits the wish is not recorded as the
  // remote state either.
  EXPECT_EQ(fav("sync_state || known_remote"), "pending-1");
  auto next = claim_favs();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_FALSE(next[0].desired);
  EXPECT_EQ(next[0].op_uuid, first[0].op_uuid);
  EXPECT_TRUE(db.complete_favorite_op(next[0].op_uuid, false));
  EXPECT_EQ(fav("sync_state || known_remote"), "synced0");
}

TEST_F(SyncOps, SameMarkAgainResendsWithoutTouchingTheWish) {
  capture("c", "/a.jpg", "img-1", "complete");
  ASSERT_TRUE(db.set_favorite("prod", "me", "c", true));
  auto items = claim_favs();
  ASSERT_TRUE(db.complete_favorite_op(items[0].op_uuid, true));
  const std::string wish = fav("local_revision || sync_state || updated_at");
  // The clock moves so that a rewritten updated_at would differ from the one remembered in wish.
  clock.advance(10);
  ASSERT_TRUE(db.set_favorite("prod", "me", "c", true));
  EXPECT_EQ(fav("local_revision || sync_state || updated_at"), wish);
  // The count goes on from the finished send: 1 for the first mark, 2 with this one.
  EXPECT_EQ(fop("state || coalesced_ops"), "pending2");
  EXPECT_EQ(claim_favs().size(), 1u);
}

TEST_F(SyncOps, StaleClaimsResetAndFailuresRetry) {
  // Seven marks are more than one claim of five can take, which leaves c5 and c6 for the next
  // claim.
  for (int i = 0; i < 7; ++i) {
    const std::string id = "c" + std::to_string(i);
    capture(id, "/" + id, "img", "complete");
    ASSERT_TRUE(db.set_favorite("prod", "me", id, true));
  }
  auto five = claim_favs(5);
  ASSERT_EQ(five.size(), 5u);
  EXPECT_EQ(five[0].capture_uuid, "c0");
  EXPECT_EQ(five[4].capture_uuid, "c4");
  EXPECT_EQ(fop("state", "c5"), "pending");
  EXPECT_EQ(claim_favs(5).size(), 2u);

  EXPECT_TRUE(db.fail_favorite_op(five[0].op_uuid));
  EXPECT_EQ(fop("state || retry_count", "c0"), "pending1");
  EXPECT_TRUE(db.fail_favorite_op(five[0].op_uuid));  // not claimed: no change, still true
  EXPECT_EQ(fop("retry_count", "c0"), "1");
  EXPECT_EQ(claim_favs(5).size(), 1u);  // favourites have no back-off

  clock.advance(300);
  EXPECT_TRUE(claim_favs(10).empty());  // exactly 300 s is not yet stale
  clock.advance(1);
  // All seven claims were made at the same clock time, so at 301 s they are stale together, and
  // this one call both releases and takes them.
  EXPECT_EQ(claim_favs(10).size(), 7u);
  // Claimed operations still count as pending activity, although none is in the pending state
  // here.
  EXPECT_EQ(db.pending_activity_favorites("prod"), 7);
  EXPECT_EQ(db.pending_activity_favorites("uat"), 0);
}

TEST_F(SyncOps, ClearingFavouritesCoversWaitingOnesAndOnlyPendingWishes) {
  capture("c", "/a.jpg", "", "local_saved");
  capture("d", "/d.jpg", "img", "complete");
  ASSERT_TRUE(db.set_favorite("prod", "me", "c", true));
  ASSERT_TRUE(db.set_favorite("prod", "me", "d", true));
  // The first claimed item can only be d, because c has no remote id yet and waits for its upload.
  ASSERT_TRUE(db.complete_favorite_op(claim_favs()[0].op_uuid, true));
  // Another user's mark gets a row of its own beside the synced one. Now c is waiting, d is synced
  // for me and pending for other, which makes the two that are counted and cleared below.
  ASSERT_TRUE(db.set_favorite("prod", "other", "d", false));
  EXPECT_EQ(db.pending_activity_favorites("prod"), 2);  // every user counts
  EXPECT_EQ(db.clear_pending_favorites("prod"), 2);
  EXPECT_EQ(fop("state"), "cleared");
  EXPECT_EQ(fav("sync_state"), "cleared");
  EXPECT_EQ(value(raw(), "SELECT sync_state FROM asset_favorites WHERE capture_uuid='d' AND user_id='me'"), "synced");
  EXPECT_EQ(db.pending_activity_favorites("prod"), 0);
  ASSERT_TRUE(db.set_favorite("prod", "me", "c", false));  // a new wish revives it
  // The revived operation goes to waiting_upload and not to pending, since c still has no remote
  // id.
  EXPECT_EQ(fop("state"), "waiting_upload");
}

TEST_F(SyncOps, MarkForAnUnknownCaptureStillWaits) {
  // No captures row exists for ghost, so the mark is stored with an empty album and waits as it
  // would for a photo not yet uploaded.
  ASSERT_TRUE(db.set_favorite("prod", "me", "ghost", true));
  EXPECT_EQ(fop("state", "ghost"), "waiting_upload");
  EXPECT_EQ(fav("album_id", "ghost"), "");
}

TEST(CountOps, OnlyTheTwoOperationTables) {
  Db db;
  ASSERT_TRUE(db.open(orvanta::test::makeTempDir("ops") + "/x.db"));
  // 0 is the count of an empty table and -1 the answer to a name that is not accepted. A table
  // name cannot be bound as an SQL parameter, so it has to be compared with the known names:
  // captures gives -1 although it exists.
  EXPECT_EQ(count_ops(db.connection(), "favorite_sync_operations", "prod"), 0);
  EXPECT_EQ(count_ops(db.connection(), "asset_relocate_operations", "prod"), 0);
  EXPECT_EQ(count_ops(db.connection(), "captures", "prod"), -1);
  EXPECT_EQ(count_ops(db.connection(), "favorite_sync_operations; DROP TABLE captures", "prod"), -1);
}

TEST(PathBasename, Forms) {
  EXPECT_EQ(path_basename("/T/Anna/Anna_0001.jpg"), "Anna_0001.jpg");
  EXPECT_EQ(path_basename("Anna_0001.jpg"), "Anna_0001.jpg");
  // A path ending in a slash has nothing after the last one, so the name is empty and not Anna.
  EXPECT_EQ(path_basename("/T/Anna/"), "");
}

TEST_F(SyncOps, RenameBeforeUploadChangesOnlyThePath) {
  capture("c", "/T/Anna/Anna_0001.jpg", "", "local_saved");
  ASSERT_TRUE(db.relocate_capture("prod", "me", "/T/Anna/Anna_0001.jpg", "/T/Anna/Anna_0002.jpg", ""));
  // The two adjacent literals form one string: the new path followed by the unchanged gallery.
  EXPECT_EQ(value(raw(), "SELECT final_path || gallery_id FROM captures"), "/T/Anna/Anna_0002.jpg" "g-old");
  // The photo has no remote id and no upload is running, so there is no image to rename and no
  // operation is recorded.
  EXPECT_EQ(rop("count(*)"), "0");
  Db::CaptureInfo info;
  ASSERT_TRUE(db.get_capture("prod", "c", &info));
  EXPECT_EQ(info.final_path, "/T/Anna/Anna_0002.jpg");
  // A path that no capture has gives false with an empty last_error: nothing was found, but
  // nothing failed.
  EXPECT_FALSE(db.relocate_capture("prod", "me", "/nowhere.jpg", "/x.jpg", ""));
  EXPECT_EQ(db.last_error(), "");
}

TEST_F(SyncOps, RenameDuringTheUploadWaitsForIt) {
  capture("c", "/T/a.jpg", "", "uploading");
  ASSERT_TRUE(db.relocate_capture("prod", "me", "/T/a.jpg", "/T/b.jpg", ""));
  // Only the file name is kept as the wish, not the path: /T/b.jpg becomes b.jpg. The 1 at the end
  // is the coalesced count.
  EXPECT_EQ(rop("state || desired_filename || coalesced_ops"), "waiting_uploadb.jpg1");
  EXPECT_TRUE(claim_relocs().empty());
  // Waiting for the upload counts as pending here, although the claim above returned nothing.
  EXPECT_TRUE(db.has_pending_relocate("prod", "c"));
  ASSERT_TRUE(db.complete_upload("prod", "c", "img-1"));
  auto items = claim_relocs();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].desired_filename, "b.jpg");
  EXPECT_EQ(items[0].remote_asset_id, "img-1");
  // The arguments are the name and gallery that were sent; they have to equal the wish, and the
  // gallery is empty because none was wished.
  EXPECT_TRUE(db.complete_relocate_op(items[0].op_uuid, "b.jpg", ""));
  EXPECT_EQ(rop("state"), "synced");
  EXPECT_FALSE(db.has_pending_relocate("prod", "c"));
}

TEST_F(SyncOps, RepeatedRenamesCoalesceAndAMoveIsKept) {
  capture("c", "/T/Anna/a.jpg", "img-1", "complete");
  ASSERT_TRUE(db.relocate_capture("prod", "me", "/T/Anna/a.jpg", "/T/Ben/b.jpg", ""));
  // The same path on both sides carries only the gallery, and still counts as one of the three
  // coalesced wishes.
  ASSERT_TRUE(db.relocate_capture("prod", "me", "/T/Ben/b.jpg", "/T/Ben/b.jpg", "g-ben"));
  ASSERT_TRUE(db.relocate_capture("prod", "me", "/T/Ben/b.jpg", "/T/Ben/c.jpg", ""));
  // Reads as count 1, pending, c.jpg, g-ben, 3 coalesced, 0 retries. The empty gallery of the
  // third call means no new wish, so g-ben from the second survives.
  EXPECT_EQ(rop("count(*) || state || desired_filename || desired_gallery_id || coalesced_ops || retry_count"),
            "1pendingc.jpgg-ben30");
  EXPECT_EQ(value(raw(), "SELECT gallery_id FROM captures"), "g-old") << "its image lies there until the move is sent";
  EXPECT_EQ(db.pending_relocate_count("prod", "me"), 1);
  EXPECT_EQ(db.pending_relocate_count("prod", "other"), 0);
  EXPECT_EQ(db.pending_activity_relocates("prod"), 1);

  // A wish that arrives during the send leaves the confirmation without effect.
  auto items = claim_relocs();
  ASSERT_EQ(items.size(), 1u);
  ASSERT_TRUE(db.relocate_capture("prod", "me", "/T/Ben/c.jpg", "/T/Ben/d.jpg", ""));
  // c.jpg was sent but d.jpg is wished by now, so the operation goes back to pending with the
  // newer name.
  EXPECT_FALSE(db.complete_relocate_op(items[0].op_uuid, "c.jpg", "g-ben"));
  EXPECT_EQ(rop("state || desired_filename"), "pendingd.jpg");
}

TEST_F(SyncOps, MissingFileTurningUpRevivesTheUpload) {
  capture("c", "/T/a.jpg", "", "user_action_required");
  capture("d", "/T/d.jpg", "", "user_action_required");
  // The two captures differ only in their error code: missing is cured by a file found at a new
  // path, rejected is not.
  run_sql(raw(), "UPDATE upload_queue SET last_error_code='missing', retry_count=3 WHERE capture_uuid='c'");
  run_sql(raw(), "UPDATE upload_queue SET last_error_code='rejected' WHERE capture_uuid='d'");
  ASSERT_TRUE(db.relocate_capture("prod", "me", "/T/a.jpg", "/T/b.jpg", ""));
  ASSERT_TRUE(db.relocate_capture("prod", "me", "/T/d.jpg", "/T/e.jpg", ""));
  // The revived row reads local_saved, retries back from 3 to 0, and the current clock time as
  // updated_at.
  EXPECT_EQ(value(raw(), "SELECT state || retry_count || updated_at FROM upload_queue WHERE capture_uuid='c'"),
            "local_saved0" + at(0));
  EXPECT_EQ(value(raw(), "SELECT state FROM upload_queue WHERE capture_uuid='d'"), "user_action_required");

  // The same path again with a gallery: no revival, only the gallery.
  run_sql(raw(), "UPDATE upload_queue SET state='user_action_required' WHERE capture_uuid='c'");
  ASSERT_TRUE(db.relocate_capture("prod", "me", "/T/b.jpg", "/T/b.jpg", "g-new"));
  EXPECT_EQ(value(raw(), "SELECT state FROM upload_queue WHERE capture_uuid='c'"), "user_action_required");
  // c has no remote image that would have to be moved first, so the gallery goes straight into the
  // capture.
  EXPECT_EQ(value(raw(), "SELECT gallery_id FROM captures WHERE capture_uuid='c'"), "g-new");
}

TEST_F(SyncOps, SamePathWithAGalleryMovesAnUploadedPhoto) {
  capture("c", "/T/Ben/b.jpg", "img-1", "complete");
  ASSERT_TRUE(db.relocate_capture("prod", "me", "/T/Ben/b.jpg", "/T/Ben/b.jpg", "g-ben"));
  // The file name is filled in from the path even though only the gallery changes.
  EXPECT_EQ(rop("state || desired_filename || desired_gallery_id"), "pendingb.jpgg-ben");
}

TEST_F(SyncOps, FailedRelocationWaitsOutTheBackoff) {
  capture("c", "/T/a.jpg", "img-1", "complete");
  capture("d", "/T/d.jpg", "img-2", "complete");
  ASSERT_TRUE(db.relocate_capture("prod", "me", "/T/a.jpg", "/T/b.jpg", ""));
  auto items = claim_relocs();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(db.fail_relocate_op(items[0].op_uuid));
  EXPECT_EQ(rop("state || retry_count"), "pending1");
  ASSERT_TRUE(db.relocate_capture("prod", "me", "/T/d.jpg", "/T/e.jpg", ""));
  // c failed 59 s ago and is held back by the default back-off of 60 s; d has not failed and can
  // go at once.
  clock.advance(59);
  items = claim_relocs();
  ASSERT_EQ(items.size(), 1u);  // only the fresh one
  EXPECT_EQ(items[0].capture_uuid, "d");
  // At exactly 60 s the back-off is over, whereas a claim needs more than 300 s to go stale. d is
  // still claimed, so only c comes back.
  clock.advance(1);
  items = claim_relocs();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].capture_uuid, "c");

  EXPECT_TRUE(db.abandon_relocate_op(items[0].op_uuid));
  EXPECT_EQ(rop("state"), "gone");
  // Only a claimed operation can be abandoned; this one is already gone.
  EXPECT_FALSE(db.abandon_relocate_op(items[0].op_uuid));
  ASSERT_TRUE(db.relocate_capture("prod", "me", "/T/b.jpg", "/T/f.jpg", ""));
  // A new wish brings an abandoned operation back and starts its retry count at 0 again.
  EXPECT_EQ(rop("state || retry_count || desired_filename"), "pending0f.jpg");

  // The two are c, pending, and d, still claimed since the 59 s step: clearing takes operations
  // being sent as well.
  EXPECT_EQ(db.clear_pending_relocates("prod"), 2);
  EXPECT_EQ(db.pending_activity_relocates("prod"), 0);
  EXPECT_EQ(rop("state"), "cleared");
}

TEST_F(SyncOps, StaleRelocationClaimsReset) {
  capture("c", "/T/a.jpg", "img-1", "complete");
  ASSERT_TRUE(db.relocate_capture("prod", "me", "/T/a.jpg", "/T/b.jpg", ""));
  ASSERT_EQ(claim_relocs().size(), 1u);
  clock.advance(301);
  // One second past the 300 s limit the claim is given up and the operation taken again in the
  // same call.
  EXPECT_EQ(claim_relocs().size(), 1u);
}

TEST_F(SyncOps, ARenameAfterASentMoveWishesNoGallery) {
  capture("c", "/T/Anna/a.jpg", "img-1", "complete");
  ASSERT_TRUE(db.relocate_capture("prod", "me", "/T/Anna/a.jpg", "/T/Ben/b.jpg", "g-ben"));
  auto items = claim_relocs();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].desired_gallery_id, "g-ben");
  // The gallery as sent is the wish the confirmation compares.
  EXPECT_TRUE(db.set_relocate_gallery(items[0].op_uuid, "g-ben2"));
  EXPECT_FALSE(db.complete_relocate_op(items[0].op_uuid, "b.jpg", "g-ben"));
  EXPECT_TRUE(db.complete_relocate_op(items[0].op_uuid, "b.jpg", "g-ben2"));
  EXPECT_FALSE(db.set_relocate_gallery(items[0].op_uuid, "x")) << "only while it is being sent";
  ASSERT_TRUE(db.relocate_capture("prod", "me", "/T/Ben/b.jpg", "/T/Ben/c.jpg", ""));
  // The gallery of a confirmed move is not carried into the next wish, unlike that of an unsent
  // one. The bar in the query makes the empty gallery visible.
  EXPECT_EQ(rop("state || desired_filename || '|' || desired_gallery_id"), "pendingc.jpg|");
  ASSERT_TRUE(db.relocate_capture("prod", "me", "/T/Ben/c.jpg", "/T/Ben/d.jpg", "g-old"));
  EXPECT_EQ(rop("desired_filename || '|' || desired_gallery_id"), "d.jpg|") << "the gallery its image lies in is no move";
}

TEST_F(SyncOps, AnUploadDroppedForALocalOnlyFolderComesBackWithAMoveOut) {
  capture("w", "/T/Lee/a.jpg", "", "local_saved");
  capture("u", "/T/Lee/u.jpg", "", "uploading");
  // The last argument says whether an upload in progress may be dropped too: w is only waiting and
  // goes with false, while u is uploading and goes only with true.
  EXPECT_EQ(db.drop_upload_for_local_only("prod", "w", false), 1);
  EXPECT_EQ(db.drop_upload_for_local_only("prod", "u", false), 0) << "an upload in hand is left alone";
  EXPECT_EQ(value(raw(), "SELECT state || last_error_code FROM upload_queue WHERE capture_uuid='w'"),
            "abandonedlocal_only");
  // Only u is counted: an abandoned row no longer belongs to the queue.
  EXPECT_EQ(db.upload_queue_count("prod"), 1);
  EXPECT_EQ(db.drop_upload_for_local_only("prod", "u", true), 1);
  // Moved on: back in line, from its new place.
  ASSERT_TRUE(db.relocate_capture("prod", "me", "/T/Lee/a.jpg", "/T/Ben/a.jpg", ""));
  EXPECT_EQ(value(raw(), "SELECT state || quote(last_error_code) FROM upload_queue WHERE capture_uuid='w'"),
            "local_savedNULL");
  // A dismissed upload stays dismissed.
  run_sql(raw(), "UPDATE upload_queue SET last_error_code='other' WHERE capture_uuid='u'");
  ASSERT_TRUE(db.relocate_capture("prod", "me", "/T/Lee/u.jpg", "/T/Ben/u.jpg", ""));
  EXPECT_EQ(value(raw(), "SELECT state FROM upload_queue WHERE capture_uuid='u'"), "abandoned");
}

TEST_F(SyncOps, NoticesOfPhotosOnlineUnderAnotherNameAndWithoutAnId) {
  // The mapping ties gallery g-old to the name Anna; the notice for c takes its gallery_name from
  // there.
  FolderMapping anna;
  ASSERT_TRUE(db.ensure_mapping("prod", "alb", "alb", "v", "1", "/T/Anna", "Anna", &anna));
  ASSERT_TRUE(db.set_mapping_gallery("prod", anna.mapping_uuid, "g-old"));
  capture("c", "/T/Anna/a.jpg", "img-1", "complete");
  capture("n", "/T/Anna/n.jpg", "", "uploading");
  EXPECT_EQ(db.online_notice_count("prod"), 0);
  // An empty id still completes the upload, but leaves needs_id on the queue row, which is what
  // makes the notice for n.
  ASSERT_TRUE(db.complete_upload("prod", "n", ""));
  EXPECT_EQ(value(raw(), "SELECT state || last_error_code || last_error_msg FROM upload_queue WHERE capture_uuid='n'"),
            "completeneeds_idneeds an id");
  ASSERT_TRUE(db.relocate_capture("prod", "me", "/T/Anna/a.jpg", "/T/Lee/a.jpg", ""));
  auto items = claim_relocs();
  ASSERT_EQ(items.size(), 1u);
  ASSERT_TRUE(db.hold_relocate_local_only(items[0].op_uuid));
  EXPECT_EQ(db.pending_activity_relocates("prod"), 0) << "nothing to send";
  EXPECT_TRUE(claim_relocs().empty());
  // One notice is c, whose relocation is held back, the other is n, which was uploaded without an
  // id.
  EXPECT_EQ(db.online_notice_count("prod"), 2);
  std::vector<Db::OnlineNotice> notices;
  ASSERT_EQ(db.list_online_notices("prod", 10, &notices), 2);
  EXPECT_EQ(notices[0].capture_uuid, "c");
  EXPECT_EQ(notices[0].kind, Db::OnlineNotice::Kind::OnlineUnderAnotherName);
  EXPECT_EQ(notices[0].gallery_name, "Anna");
  EXPECT_EQ(notices[0].final_path, "/T/Lee/a.jpg");
  EXPECT_EQ(notices[1].capture_uuid, "n");
  EXPECT_EQ(notices[1].kind, Db::OnlineNotice::Kind::NeedsId);
  EXPECT_EQ(db.list_online_notices("prod", 1, &notices), 1);

  // The id found: the notice goes, and only a capture without one takes it.
  EXPECT_TRUE(db.adopt_remote_asset_id("prod", "n", "img-9"));
  EXPECT_FALSE(db.adopt_remote_asset_id("prod", "n", "img-10"));
  EXPECT_EQ(value(raw(), "SELECT remote_asset_id FROM captures WHERE capture_uuid='n'"), "img-9");
  EXPECT_EQ(value(raw(), "SELECT quote(last_error_code) FROM upload_queue WHERE capture_uuid='n'"), "NULL");
  EXPECT_EQ(db.clear_local_only_notices("prod", "other"), 0);
  EXPECT_EQ(db.clear_local_only_notices("prod", "c"), 1);
  EXPECT_EQ(db.online_notice_count("prod"), 0);
  // A later move wishes again.
  ASSERT_TRUE(db.relocate_capture("prod", "me", "/T/Lee/a.jpg", "/T/Ben/a.jpg", ""));
  EXPECT_EQ(rop("state"), "pending");
}

TEST_F(SyncOps, AGalleryTheServiceLostIsForgottenByItsMappings) {
  FolderMapping a, b;
  ASSERT_TRUE(db.ensure_mapping("prod", "alb", "alb", "v", "1", "/T/Anna", "Anna", &a));
  ASSERT_TRUE(db.ensure_mapping("prod", "alb", "alb", "v", "2", "/T/Ben", "Ben", &b));
  ASSERT_TRUE(db.set_mapping_gallery("prod", a.mapping_uuid, "g-1"));
  ASSERT_TRUE(db.set_mapping_gallery("prod", b.mapping_uuid, "g-2"));
  EXPECT_EQ(db.mapping_gallery_id("prod", "alb", "Anna"), "g-1");
  EXPECT_EQ(db.forget_gallery("prod", "g-1"), 1);
  // Anna's mapping has an empty gallery id by now; an empty argument must not match it.
  EXPECT_EQ(db.forget_gallery("prod", ""), 0);
  EXPECT_EQ(db.mapping_gallery_id("prod", "alb", "Anna"), "");
  EXPECT_EQ(db.mapping_gallery_id("prod", "alb", "Ben"), "g-2");
}

}  // namespace
}  // namespace orvanta::online::test
