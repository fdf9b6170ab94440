/*
 * Drives folder scans against a real directory and a test database, and checks which photos become
 * captures with a queued upload. A scan first filters files by name, size and age, then decides
 * whether a file is new, already known, moved, or excluded, and reports the outcome as counts in
 * an IngestSummary. The tests read the tables directly to confirm that the rows agree with those
 * counts. Files are aged against the test clock, so a test makes a file old enough by moving the
 * clock instead of waiting.
 */
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/sha.h>

#include "db_test_support.h"
#include "online/db/ingestable_name.h"

namespace orvanta::online::test {
namespace {

std::string sha256_hex(const std::string& data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : md) {
    // The high half of the byte goes first: 0xe1 gives 'e', then '1'.
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

TEST(ContentKey, HashAndBothForms) {
  // Pins the hash to a fixed value. Keys derived from it are stored in the database, so a changed
  // hash would no longer match the stored ones.
  EXPECT_EQ(content_hash("abc"), 0xe16801510db89efdULL);
  const std::string digest(64, 'a');
  // With a digest the key hashes "digest|name" and starts with c-, and the size of 5000 plays no
  // part.
  EXPECT_EQ(content_key(digest, 5000, "photo.jpg"),
            fmt::format("c-{:016x}", content_hash(digest + "|photo.jpg")));
  // Without a digest the size stands in for it, as "5000|photo.jpg", and the s- prefix keeps the
  // two forms apart.
  EXPECT_EQ(content_key("", 5000, "photo.jpg"), fmt::format("s-{:016x}", content_hash("5000|photo.jpg")));
}

TEST(IngestableName, PhotoNamesOnly) {
  for (const char* yes : {"a.jpg", "IMG_1.CR3", "x.JpEg", "a.b.dng", "shot.heic", "s.rw2"})
    EXPECT_TRUE(is_ingestable_name(yes)) << yes;
  // A temporary suffix counts even after a photo extension and in capitals, as in A.JPG.TMP. A
  // leading dot rules out a name that otherwise ends well.
  for (const char* no : {"", ".hidden.jpg", "a.jpg.part", "A.JPG.TMP", "x.crdownload", "x.jpg.download",
                         "y.filepart", "noext", "trailing.", "notes.txt", "movie.mov", "a.gif"})
    EXPECT_FALSE(is_ingestable_name(no)) << no;
}

// Fixture with two gallery folders, Anna and Ben, under one target root, and a context that files
// photos under Anna's gallery unless a scan names another.
class Ingest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    root = dir + "/Target";
    make_dir(root);
    anna = root + "/Anna";
    ben = root + "/Ben";
    make_dir(anna);
    make_dir(ben);
    ctx.env = "prod";
    ctx.account_id = ctx.album_id = "alb";
    ctx.gallery_id = "g-anna";
    ctx.user_id = "me";
    ctx.mapping_uuid = "map-anna";
    ctx.session_id = 7;
    ctx.web_formats_only = true;
  }
  Db::IngestSummary scan(const std::string& folder, int64_t min_stable = 2,
                         const std::string& gallery = "g-anna") {
    // The gallery is written into the shared context on every call, so one scan's choice does not
    // carry over into the next.
    ctx.gallery_id = gallery;
    return db.ingest_folder(ctx, folder, min_stable);
  }
  // Takes an SQL expression, not just a column name, so a test can join several columns with ||
  // and compare them in one go. The path must match final_path exactly.
  std::string cap(const std::string& path, const std::string& cols) {
    return value(raw(), "SELECT " + cols + " FROM captures WHERE final_path=" + q(path));
  }
  int captures() { return std::stoi(value(raw(), "SELECT count(*) FROM captures")); }

  Db::IngestContext ctx;
  std::string root, anna, ben;
};

TEST_F(Ingest, NewPhotoBecomesACaptureWithAQueuedUpload) {
  const std::string content(5000, 'x');
  const std::string p = anna + "/photo.jpg";
  // Ten seconds old on the test clock, which is past the two seconds a scan asks for by default.
  photo(p, content, 10);
  Db::IngestSummary s = scan(anna);
  EXPECT_EQ(s.recorded, 1);
  // Each file lands in one outcome here, so a new photo must leave the other counters at zero.
  EXPECT_EQ(s.known + s.skipped + s.relocated + s.reidentified + s.excluded, 0);
  const std::string digest = sha256_hex(content);
  EXPECT_EQ(cap(p, "checksum"), "sha256:" + digest);
  const std::string key = cap(p, "asset_idem_key");
  EXPECT_EQ(key, fmt::format("c-{:016x}", content_hash(digest + "|photo.jpg")));
  // The columns run together without separators: prod, 7, map-anna, me, alb, alb, g-anna, 5000 and
  // the creation stamp.
  EXPECT_EQ(cap(p, "env || session_id || mapping_uuid || user_id || account_id || album_id || gallery_id"
                   " || size_bytes || created_at"),
            "prod7map-annamealbalbg-anna5000" + at(0));
  const FileIdentity id = file_identity(p);
  EXPECT_EQ(cap(p, "fs_volume_id || '|' || fs_file_id"), id.fs_volume_id + "|" + id.fs_file_id);
  // quote() keeps NULL and the empty string apart: a new capture has no remote id at all but an
  // empty remote file name.
  EXPECT_EQ(cap(p, "quote(remote_asset_id) || remote_missing || quote(remote_filename)"), "NULL0''");
  const std::string uuid = cap(p, "capture_uuid");
  // The queue row carries the capture's own key and a dashed UUID of 36 characters, and starts in
  // local_saved.
  EXPECT_EQ(value(raw(), "SELECT state || asset_idem_key || length(queue_uuid) || created_at FROM upload_queue"
                         " WHERE capture_uuid=" + q(uuid)),
            "local_saved" + key + "36" + at(0));

  // A second scan of the unchanged folder must add nothing, since scans repeat over the same
  // files.
  Db::IngestSummary again = scan(anna);
  EXPECT_EQ(again.recorded, 0);
  EXPECT_EQ(again.known, 1);
  EXPECT_EQ(captures(), 1);
}

TEST_F(Ingest, UnfinishedEmptyAndUnwantedFilesWait) {
  photo(anna + "/fresh.jpg", "data", 1);
  photo(anna + "/empty.jpg", "", 100);
  photo(anna + "/IMG_1.CR3", "raw", 100);
  photo(anna + "/IMG_2.HEIC", "heic", 100);
  photo(anna + "/IMG_3.JPEG", "jpeg", 100);
  photo(anna + "/.hidden.jpg", "h", 100);
  photo(anna + "/x.jpg.part", "p", 100);
  photo(anna + "/notes.txt", "t", 100);
  make_dir(anna + "/sub.jpg");
  photo(anna + "/sub.jpg/deep.jpg", "d", 100);
  Db::IngestSummary s = scan(anna);
  EXPECT_EQ(s.recorded, 1);  // IMG_3.JPEG
  // Eight plain files lie directly in the folder and one is recorded. The directory sub.jpg and
  // the photo inside it are not counted, because a scan does not descend and a directory is not a
  // photo whatever its name.
  EXPECT_EQ(s.skipped, 7);
  EXPECT_FALSE(cap(anna + "/IMG_3.JPEG", "capture_uuid").empty());

  clock.advance(1);  // fresh.jpg is now 2 s old
  // Reaching the minimum age exactly is enough: the file is 2 s old and the limit is 2.
  EXPECT_EQ(scan(anna).recorded, 1);
  photo(anna + "/empty.jpg", "now written", 0);
  EXPECT_EQ(scan(anna, 0).recorded, 1);  // no age test with 0

  ctx.web_formats_only = false;
  EXPECT_EQ(scan(anna).recorded, 2);  // the RAW and HEIC files
  EXPECT_EQ(scan(ben).recorded, 0);
  // A folder that does not exist gives an empty summary, just as an empty folder does.
  EXPECT_EQ(scan(anna + "/none").recorded, 0);
}

TEST_F(Ingest, AgeCountsWholeSecondsSinceTheLastWrite) {
  const std::string p = anna + "/a.jpg";
  photo(p, "x", 0);
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(clock.micros / 1000000 - 1);
  times[0].tv_nsec = times[1].tv_nsec = 900000000;  // 0.1 s before now
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  // The seconds fields of the two times already differ by one, but only 0.1 s has passed.
  // Subtracting whole seconds would record the file too early.
  EXPECT_EQ(scan(anna, 1).skipped, 1);
  // Now 0.999999 s old, one microsecond short of the limit. The step after it makes exactly one
  // second.
  clock.micros += 899999;
  EXPECT_EQ(scan(anna, 1).skipped, 1);
  clock.micros += 1;
  EXPECT_EQ(scan(anna, 1).recorded, 1);
}

TEST_F(Ingest, RenameAndMoveFollowTheCapture) {
  photo(anna + "/Anna_0001.jpg", "one", 100);
  ASSERT_EQ(scan(anna).recorded, 1);
  const std::string uuid = cap(anna + "/Anna_0001.jpg", "capture_uuid");

  ASSERT_EQ(::rename((anna + "/Anna_0001.jpg").c_str(), (anna + "/Anna_0009.jpg").c_str()), 0);
  Db::IngestSummary r = scan(anna);
  // A relocated photo is counted as known as well, so the two counters overlap and must not be
  // added up.
  EXPECT_EQ(r.relocated, 1);
  EXPECT_EQ(r.known, 1);
  EXPECT_EQ(r.recorded, 0);
  EXPECT_TRUE(r.left_galleries.empty());
  EXPECT_EQ(cap(anna + "/Anna_0009.jpg", "capture_uuid"), uuid);

  ASSERT_EQ(::rename((anna + "/Anna_0009.jpg").c_str(), (ben + "/Ben_0001.jpg").c_str()), 0);
  Db::IngestSummary m = scan(ben, 2, "g-ben");
  EXPECT_EQ(m.relocated, 1);
  // The summary names the gallery a photo came from, so the caller can tell which other gallery
  // has changed. The rename within Anna above left this set empty.
  EXPECT_EQ(m.left_galleries, std::set<std::string>{"g-anna"});
  EXPECT_EQ(cap(ben + "/Ben_0001.jpg", "capture_uuid || gallery_id"), uuid + "g-ben");
  EXPECT_EQ(captures(), 1);
  // Neither move queued the photo again: the one upload row still belongs to the same capture.
  EXPECT_EQ(value(raw(), "SELECT count(*) FROM upload_queue"), "1");
}

TEST_F(Ingest, CopyIsANewPhotoAndTheOriginalStays) {
  photo(anna + "/a.jpg", "same bytes", 100);
  ASSERT_EQ(scan(anna).recorded, 1);
  photo(ben + "/a.jpg", "same bytes", 100);
  // Same bytes and same file name give both files the same content key, so that key cannot be what
  // makes a capture unique. The original still exists at its own path, so this is not a move.
  EXPECT_EQ(scan(ben, 2, "g-ben").recorded, 1);
  EXPECT_EQ(cap(anna + "/a.jpg", "gallery_id"), "g-anna");
  EXPECT_EQ(captures(), 2);
}

// A file at a recorded path is the recorded photo only when its identity and
// size (or, failing those, its bytes) are the recorded ones: numbering gives a
// deleted photo's name to the next one, and that one must be sent too.
TEST_F(Ingest, FileAtARecordedPathIsNewUnlessItIsTheRecordedPhoto) {
  // One row of the table: the file is written with first and scanned, change alters it on disk or
  // in the database, and isNew tells whether the next scan must record it again.
  struct Case {
    const char* name;
    const char* first;
    std::function<void(const std::string& p)> change;
    bool isNew;
  };
  const Case cases[] = {
      {"deleted and a new photo given its name", "first",
       [this](const std::string& p) {
         ASSERT_EQ(::unlink(p.c_str()), 0);
         photo(p, "second version", 100);
       },
       true},
      {"a new photo of the same size", "aaaaa",
       [this](const std::string& p) {
         ASSERT_EQ(::unlink(p.c_str()), 0);
         // Five bytes like the original, so the size cannot tell them apart. The new identity and
         // the differing checksum do.
         photo(p, "bbbbb", 100);
       },
       true},
      {"edited in place to another size", "first", [this](const std::string& p) { photo(p, "first, edited", 100); },
       true},
      {"the same bytes put back", "first",
       [this](const std::string& p) {
         ASSERT_EQ(::unlink(p.c_str()), 0);
         // The rewritten file has another identity but the same bytes, so the checksum keeps the
         // old record and the scan stores the new identity on it.
         photo(p, "first", 100);
       },
       false},
      {"a record from before identities, same size", "first",
       [this](const std::string& p) {
         // Without a stored identity or checksum, size is the only evidence left. "first" and
         // "other" both have five bytes, so the file passes for the recorded photo although the
         // bytes differ.
         run_sql(raw(), "UPDATE captures SET fs_volume_id='', fs_file_id='', checksum=''");
         ASSERT_EQ(::unlink(p.c_str()), 0);
         photo(p, "other", 100);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from empty tables, which lets the counts below be absolute.
    run_sql(raw(), "DELETE FROM upload_queue; DELETE FROM captures;");
    const std::string p = anna + "/a.jpg";
    photo(p, c.first, 100);
    ASSERT_EQ(scan(anna).recorded, 1);
    c.change(p);
    const Db::IngestSummary s = scan(anna);
    EXPECT_EQ(s.recorded, c.isNew ? 1 : 0);
    EXPECT_EQ(s.known, c.isNew ? 0 : 1);
    // A replaced photo adds a second capture at the same path. The earlier one stays, with its own
    // queue row.
    EXPECT_EQ(captures(), c.isNew ? 2 : 1);
    EXPECT_EQ(value(raw(), "SELECT count(*) FROM upload_queue"), c.isNew ? "2" : "1");
    if (!c.isNew) EXPECT_EQ(s.reidentified, 1);
    // Whichever record the path now has, the next scan knows the file.
    const Db::IngestSummary again = scan(anna);
    // After a replacement two captures share the path, and the lookup must settle on the newer one
    // or every scan would record the file again.
    EXPECT_EQ(again.known, 1);
    EXPECT_EQ(again.recorded, 0);
  }
}

TEST_F(Ingest, SameIdentityWithAnotherSizeIsNotTakenForAMove) {
  // As if the file system handed a deleted photo's inode to a new one.
  photo(anna + "/new.jpg", "a brand new photo", 100);
  const FileIdentity id = file_identity(anna + "/new.jpg");
  // The old record has the new file's identity but a size of 3, while the new file has 17 bytes.
  // Following the identity alone would move the old record here and the new photo would not be
  // uploaded.
  run_sql(raw(), "INSERT INTO captures (capture_uuid, asset_idem_key, env, final_path, size_bytes,"
                 " created_at, fs_volume_id, fs_file_id) VALUES ('old', 'k', 'prod', " +
                 q(ben + "/deleted.jpg") + ", 3, 't', " + q(id.fs_volume_id) + ", " + q(id.fs_file_id) + ")");
  Db::IngestSummary s = scan(anna);
  EXPECT_EQ(s.recorded, 1);
  EXPECT_EQ(s.relocated, 0);
  EXPECT_EQ(value(raw(), "SELECT final_path FROM captures WHERE capture_uuid='old'"), ben + "/deleted.jpg");
}

TEST_F(Ingest, UnreadableFileIsRecordedWithASizeKey) {
  const std::string p = anna + "/locked.jpg";
  std::string expected_size = "5";
  // Removing all permission bits stops an ordinary user from reading the file, but not root, so
  // root needs another kind of file.
  if (::geteuid() != 0) {
    photo(p, "12345", 100);
    ASSERT_EQ(::chmod(p.c_str(), 0), 0);
  } else {
    // Root reads every file; a write-only kernel attribute is a regular file
    // that even root cannot open for reading.
    const char* wo = "/sys/bus/pci/rescan";
    int fd = ::open(wo, O_RDONLY);
    if (fd >= 0) ::close(fd);
    struct stat st {};
    if (fd >= 0 || ::stat(wo, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
      GTEST_SKIP() << "no unreadable regular file available to root";
    // The scan sees a photo name, and following the link leads to the unreadable file, whose size
    // then goes into the key.
    ASSERT_EQ(::symlink(wo, p.c_str()), 0);
    expected_size = std::to_string(st.st_size);
  }
  // The age test is off because the kernel file's time does not follow the test clock.
  ASSERT_EQ(scan(anna, 0).recorded, 1);
  // No bytes means no checksum, so the key falls back to size and name. The photo is still
  // recorded and not skipped.
  EXPECT_EQ(cap(p, "checksum || '|' || asset_idem_key"),
            "|" + fmt::format("s-{:016x}", content_hash(expected_size + "|locked.jpg")));
}

TEST_F(Ingest, ExcludedPhotosAreNeverRecordedUntilCleared) {
  photo(root + "/top1.jpg", "1", 100);
  photo(root + "/top2.cr3", "2", 100);
  photo(root + "/readme.txt", "t", 100);
  for (const std::string& f : {anna, ben})
    for (const char* n : {"/x1.jpg", "/x2.jpg", "/x3.jpg"}) photo(f + n, "p", 100);
  make_dir(root + "/.hidden");
  photo(root + "/.hidden/h.jpg", "h", 100);
  make_dir(anna + "/deeper");
  photo(anna + "/deeper/d.jpg", "d", 100);

  // The walk takes in the root, its direct subfolders and hidden ones, but not Anna/deeper. The
  // RAW file counts although web_formats_only is set in the scan context.
  EXPECT_EQ(db.exclude_existing_photos("prod", root), 9);  // 2 + 3 + 3 + the hidden folder's 1
  // Repeating the call adds no second entry for the same photo, and the return value counts new
  // entries only.
  EXPECT_EQ(db.exclude_existing_photos("prod", root), 0);
  EXPECT_EQ(db.exclude_existing_photos("prod", root + "/missing"), 0);
  EXPECT_EQ(db.upload_exclusion_count("prod"), 9);
  EXPECT_EQ(db.upload_exclusion_count("uat"), 0);
  EXPECT_EQ(value(raw(), "SELECT reason || created_at FROM upload_exclusions LIMIT 1"), "pre_existing" + at(0));

  Db::IngestSummary s = scan(anna);
  EXPECT_EQ(s.excluded, 3);
  EXPECT_EQ(s.recorded, 0);

  // Renamed, the photo is still known by its identity; moved elsewhere by path.
  ASSERT_EQ(::rename((anna + "/x1.jpg").c_str(), (anna + "/renamed.jpg").c_str()), 0);
  EXPECT_EQ(scan(anna).excluded, 3);
  // With both identity arguments empty the path alone must match, and the exclusion holds only
  // within its own environment.
  EXPECT_TRUE(db.is_upload_excluded("prod", anna + "/x2.jpg", "", ""));
  EXPECT_FALSE(db.is_upload_excluded("uat", anna + "/x2.jpg", "", ""));

  EXPECT_EQ(db.clear_upload_exclusions("prod"), 9);
  EXPECT_EQ(db.clear_upload_exclusions("prod"), 0);
  // Once cleared, the renamed photo and the two others are ordinary new files. The exclusions had
  // left no capture behind.
  EXPECT_EQ(scan(anna).recorded, 3);
}

TEST_F(Ingest, UuidCollisionFailsTheRecordInsteadOfLosingThePhoto) {
  run_sql(raw(), "INSERT INTO captures (capture_uuid, asset_idem_key, env, final_path, created_at)"
                 " VALUES ('taken', 'k', 'prod', '/elsewhere.jpg', 't')");
  Capture c;
  c.capture_uuid = "taken";
  c.asset_idem_key = "c-1";
  c.env = "prod";
  c.final_path = anna + "/new.jpg";
  EXPECT_FALSE(db.record_capture(c, "me", "alb", "alb", "g"));
  // The error begins with the step that failed, so the test compares just the prefix and leaves
  // the database's own wording open.
  EXPECT_EQ(db.last_error().rfind("record_capture/ins-cap", 0), 0u) << db.last_error();
  EXPECT_EQ(value(raw(), "SELECT count(*) FROM upload_queue"), "0");

  // A queue row already holding the capture is a collision too.
  run_sql(raw(), "INSERT INTO upload_queue (queue_uuid, env, capture_uuid, asset_idem_key, state,"
                 " created_at, updated_at) VALUES ('q', 'prod', 'orphan', 'k', 'complete', 't', 't')");
  c.capture_uuid = "orphan";
  EXPECT_FALSE(db.record_capture(c, "me", "alb", "alb", "g"));
  EXPECT_EQ(db.last_error().rfind("record_capture/ins-uq", 0), 0u) << db.last_error();
  // The queue insert is the step that failed, and no capture may remain without its queue row: a
  // later scan would take the photo for known and not queue it.
  EXPECT_EQ(value(raw(), "SELECT count(*) FROM captures WHERE capture_uuid='orphan'"), "0");

  c.capture_uuid = gen_uuid();
  // With a fresh UUID and all other fields unchanged the record goes in, so the UUID was the sole
  // obstacle.
  EXPECT_TRUE(db.record_capture(c, "me", "alb", "alb", "g")) << db.last_error();
}

}  // namespace
}  // namespace orvanta::online::test
