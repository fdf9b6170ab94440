/*
 * Covers two kinds of record a capture refers to: the mapping from a local folder to a gallery,
 * and the shoot session it was taken in. A mapping is looked up by the folder's identity and then
 * by its path, so it outlives both a rename and a folder recreated in the same place. A shoot can
 * be started, ended, listed and resumed, and resuming queues its unsent photos and reopens it in
 * one step that succeeds or fails as a whole. Both fixtures check results through the API and also
 * in the tables.
 */
#include <gtest/gtest.h>

#include <regex>

#include "db_test_support.h"

namespace orvanta::online::test {
namespace {

class Mappings : public DbTest {
 protected:
  // Uses the album for the account too and takes the folder name from behind the last slash. A
  // failed call is reported here, so tests can use the returned mapping directly.
  FolderMapping ensure(const std::string& vol, const std::string& ino, const std::string& path,
                       bool* created = nullptr, const std::string& album = "alb") {
    FolderMapping m;
    const std::string name = path.substr(path.rfind('/') + 1);
    EXPECT_TRUE(db.ensure_mapping("prod", album, album, vol, ino, path, name, &m, created)) << db.last_error();
    return m;
  }
  std::string seen(const std::string& uuid) {
    return value(raw(), "SELECT last_seen_at FROM folder_mappings WHERE mapping_uuid=" + q(uuid));
  }
};

TEST_F(Mappings, FirstSightMakesAPendingMapping) {
  bool created = false;
  FolderMapping m = ensure("2049", "77", "/shoot/Anna", &created);
  EXPECT_TRUE(created);
  EXPECT_EQ(m.mapping_uuid.size(), 36u);
  EXPECT_EQ(m.env, "prod");
  EXPECT_EQ(m.account_id, "alb");
  EXPECT_EQ(m.original_name, "Anna");
  EXPECT_EQ(m.current_name, "Anna");
  EXPECT_EQ(m.gallery_id, "");
  EXPECT_EQ(m.gallery_status, "pending");
  // Volume and file id are stored as two separate texts and together identify the folder.
  EXPECT_EQ(m.fs_volume_id + "/" + m.fs_file_id, "2049/77");
  EXPECT_EQ(m.local_revision, 0);
  EXPECT_GT(m.id, 0);

  clock.advance(60);
  FolderMapping again = ensure("2049", "77", "/shoot/Anna", &created);
  EXPECT_FALSE(created);
  EXPECT_EQ(again.mapping_uuid, m.mapping_uuid);
  // A sighting that changes nothing leaves last_seen_at at the first time, now 60 seconds back, so
  // frequent scans of the same folder do not write each time.
  EXPECT_EQ(seen(m.mapping_uuid), at(-60));  // nothing written
  // Without an output mapping the call fails, even for a folder it could otherwise have created.
  EXPECT_FALSE(db.ensure_mapping("prod", "a", "a", "1", "2", "/p", "p", nullptr, &created));
}

TEST_F(Mappings, RenamedFolderKeepsItsMappingAndGalleryName) {
  FolderMapping m = ensure("2049", "77", "/shoot/Anna");
  clock.advance(5);
  bool created = true;
  FolderMapping r = ensure("2049", "77", "/shoot/Anna Lee", &created);
  EXPECT_FALSE(created);
  EXPECT_EQ(r.mapping_uuid, m.mapping_uuid);
  EXPECT_EQ(r.current_path, "/shoot/Anna Lee");
  // The path follows the folder, but the name stays as it was, so a rename on disk does not rename
  // the gallery.
  EXPECT_EQ(r.current_name, "Anna");
  // Here the path did change, so the row is written and the time of the sighting with it.
  EXPECT_EQ(seen(m.mapping_uuid), at(0));
}

TEST_F(Mappings, NewFolderAtAnOldPlaceTakesOverTheMapping) {
  FolderMapping m = ensure("2049", "77", "/shoot/Anna");
  FolderMapping t = ensure("2049", "91", "/shoot/Anna");
  EXPECT_EQ(t.mapping_uuid, m.mapping_uuid);
  EXPECT_EQ(t.fs_file_id, "91");
  // One row with file id 91, read as "1" and "91" run together. The old mapping was updated and no
  // second one was added.
  EXPECT_EQ(value(raw(), "SELECT count(*) || fs_file_id FROM folder_mappings"), "191");
}

// Three mappings share one path, and the folder's file id 99 matches none of them, so the choice
// falls to the path. NULL and the empty string both mean no gallery, and the row that has one wins
// although it was inserted last.
TEST_F(Mappings, PathLookupPrefersTheMappingWithAGallery) {
  run_sql(raw(), "INSERT INTO folder_mappings (mapping_uuid, env, account_id, album_id, gallery_id,"
                 " fs_volume_id, fs_file_id, current_path, original_name, current_name, created_at,"
                 " last_seen_at) VALUES"
                 " ('m-none', 'prod', 'alb', 'alb', NULL, '1', '10', '/shoot/Ben', 'Ben', 'Ben', 't', 't'),"
                 " ('m-empty', 'prod', 'alb', 'alb', '', '1', '11', '/shoot/Ben', 'Ben', 'Ben', 't', 't'),"
                 " ('m-gal', 'prod', 'alb', 'alb', 'g-7', '1', '12', '/shoot/Ben', 'Ben', 'Ben', 't', 't')");
  EXPECT_EQ(ensure("1", "99", "/shoot/Ben").mapping_uuid, "m-gal");
}

TEST_F(Mappings, AnotherAlbumGetsItsOwnMapping) {
  bool created = false;
  FolderMapping a = ensure("2049", "77", "/shoot/Anna", &created, "alb-1");
  FolderMapping b = ensure("2049", "77", "/shoot/Anna", &created, "alb-2");
  EXPECT_TRUE(created);
  // Folder and identity are the same in both calls, so the album must be part of the lookup.
  // Otherwise the second album would share the first one's gallery.
  EXPECT_NE(a.mapping_uuid, b.mapping_uuid);
}

TEST_F(Mappings, CaptureGalleryIsSetWithinItsEnvironment) {
  run_sql(raw(), "INSERT INTO captures (capture_uuid, asset_idem_key, env, final_path, created_at)"
                 " VALUES ('c1', 'k', 'prod', '/p', 't'), ('c2', 'k', 'uat', '/p', 't')");
  EXPECT_TRUE(db.set_capture_gallery("prod", "c1", "g-1"));
  // The call reports success although c2 belongs to uat. No row matches, and the query below
  // confirms that its gallery is still NULL.
  EXPECT_TRUE(db.set_capture_gallery("prod", "c2", "g-1"));
  EXPECT_EQ(column(raw(), "SELECT quote(gallery_id) FROM captures ORDER BY id"),
            (std::vector<std::string>{"'g-1'", "NULL"}));
}

// Fixture for sessions. Captures are inserted by SQL with a chosen remote id and queue state, the
// two facts that decide what a resume does with a photo.
class Shoots : public DbTest {
 protected:
  // Starts a shoot with fixed account, album, gallery and mapping, and returns its id, or 0 when
  // the start failed.
  int64_t start(const std::string& env = "prod") {
    int64_t id = 0;
    EXPECT_TRUE(db.start_session(env, "desktop", "me", "alb", "alb", "gal", "map", &id)) << db.last_error();
    return id;
  }
  // A capture of a shoot, with a queue row in `state` (none when empty).
  void capture(const std::string& uuid, int64_t shoot, const std::string& remote, const std::string& state) {
    // An empty remote id is stored as NULL, as for a photo that has not been uploaded.
    run_sql(raw(), "INSERT INTO captures (capture_uuid, asset_idem_key, env, session_id, final_path,"
                   " remote_asset_id, created_at) VALUES (" + q(uuid) + ", 'k-" + uuid + "', 'prod', " +
                   std::to_string(shoot) + ", '/p', " + (remote.empty() ? "NULL" : q(remote)) + ", 't')");
    if (!state.empty())
      run_sql(raw(), "INSERT INTO upload_queue (queue_uuid, env, capture_uuid, asset_idem_key, state,"
                     " retry_count, last_error_code, lease_owner, created_at, updated_at) VALUES ('q-" + uuid +
                     "', 'prod', " + q(uuid) + ", 'k', " + q(state) + ", 4, 'e', 'w', 'old', 'old')");
  }
  std::string state(const std::string& uuid) {
    return value(raw(), "SELECT state FROM upload_queue WHERE capture_uuid=" + q(uuid));
  }
};

TEST_F(Shoots, StartEndAndList) {
  const int64_t a = start();
  const int64_t b = start();
  EXPECT_GT(a, 0);
  EXPECT_GT(b, a);
  // Starting b did not require ending a: several shoots can exist side by side.
  EXPECT_TRUE(db.session_open("prod", b));
  EXPECT_FALSE(db.session_open("uat", b));
  EXPECT_FALSE(db.session_open("prod", 0));
  // Id 0 stands for no shoot and is refused, while the unknown id 999 below is accepted and
  // changes nothing.
  EXPECT_FALSE(db.end_session("prod", 0));

  EXPECT_TRUE(db.end_session("prod", a));
  clock.advance(100);
  EXPECT_TRUE(db.end_session("prod", a));  // the first end time stays
  EXPECT_TRUE(db.end_session("prod", 999));
  EXPECT_FALSE(db.session_open("prod", a));

  for (int i = 0; i < 3; ++i) start();
  start("uat");
  std::vector<Db::ShootSummary> shoots;
  // A limit of 0 does not mean none: three shoots come back. With 1000 all five of prod appear and
  // the uat one stays out.
  EXPECT_EQ(db.recent_shoots("prod", 0, &shoots), 3);
  EXPECT_EQ(db.recent_shoots("prod", 1000, &shoots), 5);
  // Newest first: the three later prod shoots took the ids b+1 to b+3.
  EXPECT_EQ(shoots.front().id, b + 3);
  const Db::ShootSummary& first = shoots.back();
  EXPECT_EQ(first.id, a);
  EXPECT_EQ(first.album_id, "alb");
  EXPECT_EQ(first.gallery_id, "gal");
  // The clock has moved 100 seconds since the first end, so this is the first end time and not the
  // repeated one.
  EXPECT_EQ(first.ended_at, at(-100));
  EXPECT_EQ(shoots.front().ended_at, "");
  EXPECT_EQ(first.capture_count, 0);
  EXPECT_EQ(db.recent_shoots("prod", 3, nullptr), 0);
}

TEST_F(Shoots, CountsCapturesAndThoseNotYetSent) {
  const int64_t s = start();
  capture("a", s, "img-1", "complete");
  capture("b", s, "", "local_saved");
  capture("c", s, "", "");
  // Same session id but another environment, so this capture must not be counted.
  run_sql(raw(), "INSERT INTO captures (capture_uuid, asset_idem_key, env, session_id, final_path, created_at)"
                 " VALUES ('u', 'k', 'uat', " + std::to_string(s) + ", '/p', 't')");
  std::vector<Db::ShootSummary> shoots;
  ASSERT_EQ(db.recent_shoots("prod", 3, &shoots), 1);
  EXPECT_EQ(shoots[0].capture_count, 3);
  // b waits in the queue and c has no queue row at all. Both count as pending, so a photo that was
  // never queued is not overlooked.
  EXPECT_EQ(shoots[0].pending_count, 2);
}

TEST_F(Shoots, ResumeQueuesUnsentPhotosAndReopens) {
  const int64_t s = start();
  const int64_t other = start();
  capture("up1", s, "img-1", "complete");
  capture("up2", s, "img-2", "");
  capture("failed", s, "", "failed");
  capture("stuck", s, "", "user_action_required");
  capture("noqueue", s, "", "");
  capture("out", s, "", "left_out");
  capture("elsewhere", other, "", "left_out");
  ASSERT_TRUE(db.end_session("prod", s));

  // The row of stuck is reset too, but the returned number leaves it out.
  EXPECT_EQ(db.resume_shoot("prod", s), 2);  // one new row, one left-out row
  EXPECT_EQ(state("noqueue"), "local_saved");
  EXPECT_TRUE(std::regex_match(value(raw(), "SELECT queue_uuid FROM upload_queue WHERE capture_uuid='noqueue'"),
                               std::regex("^[0-9a-f]{32}$")));
  // The reset clears the retries and the lease owner, so a worker can claim the row afresh, and
  // keeps the last error code.
  EXPECT_EQ(value(raw(), "SELECT state || retry_count || quote(lease_owner) || last_error_code || updated_at"
                         " FROM upload_queue WHERE capture_uuid='stuck'"),
            "local_saved0NULLe" + at(0));
  EXPECT_EQ(state("out"), "local_saved");
  // A failed row is left as it is, unlike user_action_required.
  EXPECT_EQ(state("failed"), "failed");
  EXPECT_EQ(state("up1"), "complete");
  // A remote id shows that the photo has been sent, so a missing queue row is no reason to queue
  // it again.
  EXPECT_EQ(state("up2"), "<none>");
  // Left out in another shoot, so resuming this one must not touch it.
  EXPECT_EQ(state("elsewhere"), "left_out");
  EXPECT_TRUE(db.session_open("prod", s));
  EXPECT_EQ(db.resume_shoot("prod", 0), 0);
  EXPECT_EQ(db.resume_shoot("prod", s), 0);  // nothing left to queue
}

TEST_F(Shoots, FailedResumeStepUndoesTheWholeResume) {
  const int64_t s = start();
  capture("noqueue", s, "", "");
  capture("out", s, "", "left_out");
  ASSERT_TRUE(db.end_session("prod", s));
  // The trigger refuses any update of a session row, which makes the reopening step fail while the
  // queue changes remain possible.
  run_sql(raw(), "CREATE TRIGGER refuse BEFORE UPDATE ON capture_sessions"
                 " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_EQ(db.resume_shoot("prod", s), 0);
  // The text names the operation and the step, then gives the database's own message.
  EXPECT_EQ(db.last_error(), "resume_shoot/reopen: refused");
  // The new queue row and the changed left_out row are both undone, so a failed resume does not
  // send photos for a shoot that is still closed.
  EXPECT_EQ(state("noqueue"), "<none>");
  EXPECT_EQ(state("out"), "left_out");
  EXPECT_FALSE(db.session_open("prod", s));
}

}  // namespace
}  // namespace orvanta::online::test
