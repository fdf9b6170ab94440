/*
 * Checks what opening a Db does to the file: a new one gets the whole schema, an older one gets
 * the steps it lacks, and one that is newer, read-only or no database is refused. Older files are
 * built here with plain SQLite calls and stamped with user_version, the number that decides where
 * migration starts. Each step commits by itself, so a failure leaves the file at the last
 * completed version and a later open goes on from there. Schemas are compared as sorted maps of
 * text.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sys/stat.h>

#include "db_test_support.h"

namespace orvanta::online::test {
namespace {

// The files older builds left behind, written out here so the migrations are
// checked against the schema as those builds made it.
const char* const kVersion1 = R"sql(
CREATE TABLE accounts (id INTEGER PRIMARY KEY, env TEXT NOT NULL CHECK (env IN ('uat','prod')),
  account_id TEXT NOT NULL, display_name TEXT, created_at TEXT NOT NULL, UNIQUE (env, account_id));
CREATE TABLE device_sessions (id INTEGER PRIMARY KEY, env TEXT NOT NULL CHECK (env IN ('uat','prod')),
  user_id TEXT NOT NULL, account_id TEXT NOT NULL, device_id TEXT NOT NULL, client_id TEXT NOT NULL,
  scopes TEXT, created_at TEXT NOT NULL, UNIQUE (env, device_id));
CREATE TABLE albums (id INTEGER PRIMARY KEY, env TEXT NOT NULL CHECK (env IN ('uat','prod')),
  account_id TEXT NOT NULL, album_id TEXT NOT NULL, name TEXT, role TEXT,
  can_upload INTEGER NOT NULL DEFAULT 0, can_create_gallery INTEGER NOT NULL DEFAULT 0,
  can_rename INTEGER NOT NULL DEFAULT 0, cached_at TEXT NOT NULL, UNIQUE (env, account_id, album_id));
CREATE TABLE folder_mappings (id INTEGER PRIMARY KEY, mapping_uuid TEXT NOT NULL UNIQUE,
  env TEXT NOT NULL CHECK (env IN ('uat','prod')), account_id TEXT NOT NULL, album_id TEXT NOT NULL,
  gallery_id TEXT, fs_volume_id TEXT NOT NULL, fs_file_id TEXT NOT NULL, current_path TEXT NOT NULL,
  original_name TEXT NOT NULL, current_name TEXT NOT NULL,
  gallery_status TEXT NOT NULL DEFAULT 'pending', local_revision INTEGER NOT NULL DEFAULT 0,
  server_revision INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, last_seen_at TEXT NOT NULL,
  UNIQUE (env, account_id, album_id, fs_volume_id, fs_file_id));
CREATE INDEX idx_map_fsid ON folder_mappings (env, fs_volume_id, fs_file_id);
CREATE INDEX idx_map_gallery ON folder_mappings (env, gallery_id);
CREATE TABLE capture_sessions (id INTEGER PRIMARY KEY, env TEXT NOT NULL CHECK (env IN ('uat','prod')),
  device_id TEXT, user_id TEXT, account_id TEXT, album_id TEXT, gallery_id TEXT, mapping_uuid TEXT,
  started_at TEXT NOT NULL, ended_at TEXT, last_activity_at TEXT NOT NULL);
CREATE TABLE captures (id INTEGER PRIMARY KEY, capture_uuid TEXT NOT NULL UNIQUE,
  asset_idem_key TEXT NOT NULL, env TEXT NOT NULL CHECK (env IN ('uat','prod')), session_id INTEGER,
  mapping_uuid TEXT, user_id TEXT, account_id TEXT, album_id TEXT, gallery_id TEXT,
  remote_asset_id TEXT, final_path TEXT NOT NULL, checksum TEXT,
  size_bytes INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL);
CREATE INDEX idx_cap_env ON captures (env);
CREATE INDEX idx_cap_asset ON captures (env, remote_asset_id);
CREATE TABLE upload_queue (id INTEGER PRIMARY KEY, queue_uuid TEXT NOT NULL UNIQUE,
  env TEXT NOT NULL CHECK (env IN ('uat','prod')), capture_uuid TEXT NOT NULL UNIQUE,
  asset_idem_key TEXT NOT NULL, state TEXT NOT NULL, bytes_uploaded INTEGER NOT NULL DEFAULT 0,
  upload_session_id TEXT, retry_count INTEGER NOT NULL DEFAULT 0, next_attempt_at TEXT,
  last_error_code TEXT, last_error_msg TEXT, lease_owner TEXT, lease_expires_at TEXT,
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE INDEX idx_uq_state ON upload_queue (env, state, next_attempt_at);
CREATE TABLE multipart_sessions (id INTEGER PRIMARY KEY, env TEXT NOT NULL CHECK (env IN ('uat','prod')),
  queue_uuid TEXT NOT NULL, upload_session_id TEXT NOT NULL, part_size INTEGER NOT NULL,
  created_at TEXT NOT NULL, UNIQUE (env, queue_uuid, upload_session_id));
CREATE TABLE upload_parts (id INTEGER PRIMARY KEY, upload_session_id TEXT NOT NULL,
  part_number INTEGER NOT NULL, etag TEXT, completed INTEGER NOT NULL DEFAULT 0,
  UNIQUE (upload_session_id, part_number));
CREATE TABLE gallery_metadata_operations (id INTEGER PRIMARY KEY, op_uuid TEXT NOT NULL UNIQUE,
  env TEXT NOT NULL CHECK (env IN ('uat','prod')), mapping_uuid TEXT NOT NULL, kind TEXT NOT NULL,
  desired_name TEXT, state TEXT NOT NULL DEFAULT 'pending', idem_key TEXT NOT NULL,
  created_at TEXT NOT NULL);
CREATE TABLE asset_favorites (id INTEGER PRIMARY KEY, favorite_uuid TEXT NOT NULL UNIQUE,
  env TEXT NOT NULL CHECK (env IN ('uat','prod')), user_id TEXT NOT NULL, capture_uuid TEXT NOT NULL,
  remote_asset_id TEXT, account_id TEXT, album_id TEXT, gallery_id TEXT, desired INTEGER NOT NULL,
  known_remote INTEGER NOT NULL DEFAULT -1, local_revision INTEGER NOT NULL DEFAULT 1,
  server_revision INTEGER NOT NULL DEFAULT 0, sync_state TEXT NOT NULL DEFAULT 'pending',
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL, UNIQUE (env, user_id, capture_uuid));
CREATE INDEX idx_fav_user ON asset_favorites (env, user_id);
CREATE TABLE favorite_sync_operations (id INTEGER PRIMARY KEY, op_uuid TEXT NOT NULL UNIQUE,
  env TEXT NOT NULL CHECK (env IN ('uat','prod')), user_id TEXT NOT NULL, capture_uuid TEXT NOT NULL,
  favorite_uuid TEXT NOT NULL, desired INTEGER NOT NULL, idem_key TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending', coalesced_ops INTEGER NOT NULL DEFAULT 1,
  retry_count INTEGER NOT NULL DEFAULT 0, lease_owner TEXT, lease_expires_at TEXT,
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL, UNIQUE (env, user_id, capture_uuid));
CREATE TABLE diagnostics (id INTEGER PRIMARY KEY, env TEXT NOT NULL, at TEXT NOT NULL,
  kind TEXT NOT NULL, detail TEXT);
)sql";

// What each later version added, in order.
const char* const kAdded[] = {
    "",
    "",
    R"sql(CREATE TABLE asset_relocate_operations (id INTEGER PRIMARY KEY, op_uuid TEXT NOT NULL UNIQUE,
  env TEXT NOT NULL CHECK (env IN ('uat','prod')), user_id TEXT NOT NULL, capture_uuid TEXT NOT NULL,
  desired_filename TEXT NOT NULL, desired_gallery_id TEXT NOT NULL DEFAULT '',
  idem_key TEXT NOT NULL, state TEXT NOT NULL DEFAULT 'pending',
  coalesced_ops INTEGER NOT NULL DEFAULT 1, retry_count INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL, UNIQUE (env, user_id, capture_uuid));
CREATE INDEX idx_relocate_state ON asset_relocate_operations (env, state);)sql",
    R"sql(ALTER TABLE captures ADD COLUMN fs_volume_id TEXT NOT NULL DEFAULT '';
ALTER TABLE captures ADD COLUMN fs_file_id TEXT NOT NULL DEFAULT '';
CREATE INDEX idx_cap_fs ON captures (env, fs_volume_id, fs_file_id);)sql",
    "ALTER TABLE captures ADD COLUMN remote_missing INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE captures ADD COLUMN remote_filename TEXT NOT NULL DEFAULT '';",
};

// Writes a file as the build of schema `version` (1 to 5) left it.
void make_fixture(const std::string& path, int version, const std::string& extra_sql = "") {
  // A failed ASSERT_ macro leaves this helper and not the test that called it: the failure is
  // recorded, but the caller carries on.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  run_sql(db, kVersion1);
  // kAdded is indexed by version, with entries 0 and 1 empty. Version 3 runs entries 2 and 3, and
  // version 1 runs none. The last entry is 5, so a higher version would read past the array.
  for (int v = 2; v <= version; ++v) run_sql(db, kAdded[v]);
  // The extra statements come after that version's schema is complete, so they can add rows to it
  // or put something in the way of a later step.
  if (!extra_sql.empty()) run_sql(db, extra_sql);
  // Without this stamp the file would count as version 0, and opening it would begin with the
  // first step, whose tables are already there.
  run_sql(db, "PRAGMA user_version=" + std::to_string(version) + ";");
  sqlite3_close(db);
}

// A description of every table's columns and every index, to compare files.
std::map<std::string, std::string> shape(sqlite3* db) {
  std::map<std::string, std::string> out;
  for (const auto& t : column(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, ("PRAGMA table_info(" + t + ")").c_str(), -1, &st, nullptr);
    std::string cols;
    while (sqlite3_step(st) == SQLITE_ROW) {
      // Fields 1 to 5 of table_info are the name, type, NOT NULL flag, default and key position.
      // The column's number, field 0, is left out, but rows come in column order, so a changed
      // order still gives different text. A NULL default is written as a dash.
      for (int i = 1; i <= 5; ++i) {
        const unsigned char* v = sqlite3_column_text(st, i);
        cols += v ? reinterpret_cast<const char*>(v) : "-";
        cols += i == 5 ? ";" : ",";
      }
    }
    sqlite3_finalize(st);
    out["table " + t] = cols;
  }
  // Indexes that SQLite makes itself for UNIQUE constraints have names starting with sqlite_ and
  // are skipped. The others are compared by name and table; their columns do not enter the result.
  for (const auto& i : column(db, "SELECT name || ' on ' || tbl_name FROM sqlite_master"
                                  " WHERE type='index' AND name NOT LIKE 'sqlite_%'"))
    out["index " + i] = "";
  return out;
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// SetUp opens no database, because what lies in the file before the first open is what these tests
// vary.
class Schema : public ::testing::Test {
 protected:
  void SetUp() override { dir = orvanta::test::makeTempDir("schema"); }
  std::string file(const std::string& name) { return dir + "/" + name; }
  std::string dir;
  ManualClock clock;
};

TEST_F(Schema, NewFileHasEveryTableIndexAndPragma) {
  Db db(clock.fn());
  ASSERT_TRUE(db.open(file("new.db"))) << db.last_error();
  EXPECT_EQ(db.schema_version(), 6);
  EXPECT_EQ(db.last_error(), "");
  sqlite3* c = db.connection();
  // The lists are compared whole, so an additional table or index fails the test just as a missing
  // one does.
  EXPECT_EQ(column(c, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
            (std::vector<std::string>{"accounts", "albums", "asset_favorites",
                                      "asset_relocate_operations", "capture_sessions", "captures",
                                      "device_sessions", "diagnostics", "favorite_sync_operations",
                                      "folder_mappings", "gallery_metadata_operations",
                                      "multipart_sessions", "upload_exclusions", "upload_parts",
                                      "upload_queue"}));
  EXPECT_EQ(column(c, "SELECT name FROM sqlite_master WHERE type='index'"
                      " AND name NOT LIKE 'sqlite_%' ORDER BY name"),
            (std::vector<std::string>{"idx_cap_asset", "idx_cap_env", "idx_cap_fs", "idx_cap_path",
                                      "idx_excl_fs", "idx_fav_user", "idx_map_fsid", "idx_map_gallery",
                                      "idx_map_path", "idx_relocate_state", "idx_uq_state"}));
  // The journal mode wal is stored in the file, but synchronous and foreign_keys belong to a
  // connection, so they have to be read through the Db's own one.
  EXPECT_EQ(value(c, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(value(c, "PRAGMA synchronous"), "1");  // NORMAL
  EXPECT_EQ(value(c, "PRAGMA foreign_keys"), "1");
  // The captures table of version 1 has 15 columns, numbered 0 to 14, so cid 15 and up are those
  // added by later steps. A new file must have them in the order of the steps, or its shape would
  // differ from that of a migrated one.
  EXPECT_EQ(value(c, "SELECT group_concat(name, ',') FROM pragma_table_info('captures')"
                     " WHERE cid >= 15"),
            "fs_volume_id,fs_file_id,remote_missing,remote_filename");
}

TEST_F(Schema, EnvironmentIsConstrainedWhereTheSchemaSaysSo) {
  Db db(clock.fn());
  ASSERT_TRUE(db.open(file("env.db")));
  sqlite3* c = db.connection();
  // The table's own check refuses dev. diagnostics has no such check and takes it, and
  // upload_parts has no env column.
  EXPECT_NE(sqlite3_exec(c, "INSERT INTO upload_exclusions (env, path, created_at)"
                            " VALUES ('dev', '/p', 'x')", nullptr, nullptr, nullptr), SQLITE_OK);
  run_sql(c, "INSERT INTO upload_exclusions (env, path, created_at) VALUES ('uat', '/p', 'x')");
  run_sql(c, "INSERT INTO diagnostics (env, at, kind) VALUES ('dev', 'x', 'k')");
  run_sql(c, "INSERT INTO upload_parts (upload_session_id, part_number) VALUES ('s', 1)");
}

TEST_F(Schema, OpeningACurrentFileChangesNothing) {
  {
    Db db(clock.fn());
    ASSERT_TRUE(db.open(file("cur.db")));
  }
  // The first Db has been destroyed by now, so the version is read back from the file.
  Db again(clock.fn());
  ASSERT_TRUE(again.open(file("cur.db"))) << again.last_error();
  EXPECT_EQ(again.schema_version(), 6);
}

// The indexes on the path columns stand outside the numbered steps: a file of
// the current version that lacks them (an older build's) gets them at open,
// and its version stays what it was, so that build still opens it.
TEST_F(Schema, PathIndexesAreAddedAtOpenWithoutAVersionStep) {
  {
    Db db(clock.fn());
    ASSERT_TRUE(db.open(file("old.db")));
    run_sql(db.connection(), "DROP INDEX idx_cap_path; DROP INDEX idx_map_path;");
  }
  Db db(clock.fn());
  ASSERT_TRUE(db.open(file("old.db"))) << db.last_error();
  EXPECT_EQ(db.schema_version(), 6);
  EXPECT_EQ(db.last_error(), "");
  // SQLite keeps the text of each CREATE statement, so this compares the indexed columns and their
  // order as well as the names.
  EXPECT_EQ(column(db.connection(), "SELECT name || ':' || sql FROM sqlite_master WHERE name LIKE '%_path'"
                                    " ORDER BY name"),
            (std::vector<std::string>{"idx_cap_path:CREATE INDEX idx_cap_path ON captures (env, final_path)",
                                      "idx_map_path:CREATE INDEX idx_map_path ON folder_mappings (env, current_path)"}));
}

TEST_F(Schema, EveryOlderVersionMigratesToTheCurrentShape) {
  Db fresh(clock.fn());
  ASSERT_TRUE(fresh.open(file("fresh.db")));
  // A new file serves as the yardstick, so a change to the schema that the steps from an older
  // version do not reproduce shows up here.
  const auto want = shape(fresh.connection());
  for (int version = 1; version <= 5; ++version) {
    SCOPED_TRACE(version);
    const std::string p = file("v" + std::to_string(version) + ".db");
    make_fixture(p, version);
    Db db(clock.fn());
    ASSERT_TRUE(db.open(p)) << db.last_error();
    EXPECT_EQ(db.schema_version(), 6);
    EXPECT_EQ(shape(db.connection()), want);
    // The fixtures set no journal mode, so wal here is the work of the open.
    EXPECT_EQ(value(db.connection(), "PRAGMA journal_mode"), "wal");
  }
}

TEST_F(Schema, VersionThreeBackFillsIdentitiesOfFilesStillThere) {
  const std::string p = file("v2.db");
  const std::string kept = file("Anna_0001.jpg");
  const std::string linked = file("Ben_0001.jpg");
  std::ofstream(kept) << "one";
  std::ofstream(file("target.jpg")) << "two";
  // The path of this capture is a link, and the identity expected for it is that of the target:
  // the back-fill follows links.
  ASSERT_EQ(::symlink(file("target.jpg").c_str(), linked.c_str()), 0);
  // The rows cover a file that exists, a link in the other environment, a file that is gone and an
  // empty path. The last two keep empty identities and do not stop the migration.
  const std::string rows =
      "INSERT INTO captures (capture_uuid, asset_idem_key, env, final_path, created_at) VALUES"
      " ('c1','k','prod'," + q(kept) + ",'t'), ('c2','k','uat'," + q(linked) + ",'t'),"
      " ('c3','k','prod'," + q(file("gone.jpg")) + ",'t'), ('c4','k','prod','','t');";
  // Version 2 is the last without the identity columns, so the rows go in before those exist and
  // step 3 has to fill them.
  make_fixture(p, 2, rows);

  Db db(clock.fn());
  ASSERT_TRUE(db.open(p)) << db.last_error();
  sqlite3* c = db.connection();
  auto identity = [&](const std::string& uuid) {
    return value(c, "SELECT fs_volume_id || '|' || fs_file_id FROM captures WHERE capture_uuid=" + q(uuid));
  };
  const FileIdentity a = file_identity(kept);
  const FileIdentity b = file_identity(file("target.jpg"));
  // If the identity were empty, the comparisons below could pass without anything having been
  // filled in.
  ASSERT_FALSE(a.fs_file_id.empty());
  EXPECT_EQ(identity("c1"), a.fs_volume_id + "|" + a.fs_file_id);
  EXPECT_EQ(identity("c2"), b.fs_volume_id + "|" + b.fs_file_id);
  EXPECT_EQ(identity("c3"), "|");
  EXPECT_EQ(identity("c4"), "|");
}

TEST_F(Schema, NewerFileIsRefusedAndLeftUntouched) {
  const std::string p = file("newer.db");
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(p.c_str(), &raw), SQLITE_OK);
    run_sql(raw, "CREATE TABLE later_things (x); PRAGMA user_version=7;");
    sqlite3_close(raw);
  }
  const std::string before = read_bytes(p);
  Db db(clock.fn());
  EXPECT_FALSE(db.open(p));
  EXPECT_EQ(db.last_error(), "database was created by a newer build (schema v7 > 6)");
  // A refused file leaves no connection behind, unlike a failed step, after which the connection
  // can still be queried.
  EXPECT_EQ(db.connection(), nullptr);
  EXPECT_EQ(read_bytes(p), before);
  struct stat st {};
  // No -wal file means that the version was checked before the switch to wal, which would itself
  // have written to the file.
  EXPECT_NE(::stat((p + "-wal").c_str(), &st), 0);

  // Without a connection every failure says so.
  std::vector<Db::QueueLine> lines;
  EXPECT_EQ(db.queue_summary("prod", &lines), 0);
  EXPECT_EQ(db.last_error(), "queue_summary/prep: no db");
  EXPECT_FALSE(db.begin());
  EXPECT_EQ(db.last_error(), "exec: no db");
  // Minus one stands for no connection; 0 is a real answer, given by a file that was never
  // stamped.
  EXPECT_EQ(db.schema_version(), -1);
}

TEST_F(Schema, FailedStepKeepsTheEarlierVersionAndTheNextOpenResumes) {
  // A version-3 file that already has the column step 4 adds: step 4 fails.
  const std::string p = file("v3.db");
  make_fixture(p, 3, "ALTER TABLE captures ADD COLUMN remote_missing INTEGER NOT NULL DEFAULT 0;");
  {
    Db db(clock.fn());
    EXPECT_FALSE(db.open(p));
    // rfind with position 0 tests for a prefix, so whatever follows the column name in the message
    // does not matter.
    EXPECT_EQ(db.last_error().rfind("exec: duplicate column name: remote_missing", 0), 0u)
        << db.last_error();
    EXPECT_EQ(db.schema_version(), 3);
    // remote_filename belongs to step 5, so its absence shows that migration stopped at the failed
    // step and did not skip over it.
    EXPECT_EQ(value(db.connection(), "SELECT count(*) FROM pragma_table_info('captures')"
                                     " WHERE name='remote_filename'"), "0");
  }
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(p.c_str(), &raw), SQLITE_OK);
    // With the column gone nothing blocks step 4, and the next open runs steps 4, 5 and 6 from the
    // stored version 3.
    run_sql(raw, "ALTER TABLE captures DROP COLUMN remote_missing;");
    sqlite3_close(raw);
  }
  Db db(clock.fn());
  ASSERT_TRUE(db.open(p)) << db.last_error();
  EXPECT_EQ(db.schema_version(), 6);
}

TEST_F(Schema, LaterStepFailureKeepsTheStepsBeforeIt) {
  // Steps 4 and 5 commit; step 6 finds its table already there.
  const std::string p = file("v3b.db");
  make_fixture(p, 3, "CREATE TABLE upload_exclusions (x);");
  Db db(clock.fn());
  EXPECT_FALSE(db.open(p));
  EXPECT_EQ(db.schema_version(), 5);
}

TEST_F(Schema, UnversionedFileHoldingATableFailsTheFirstStep) {
  const std::string p = file("v0.db");
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(p.c_str(), &raw), SQLITE_OK);
    // user_version is never set here and reads as 0, so the first step runs and meets a captures
    // table that already exists.
    run_sql(raw, "CREATE TABLE captures (id INTEGER PRIMARY KEY, note TEXT);"
                 " INSERT INTO captures (note) VALUES ('kept');");
    sqlite3_close(raw);
  }
  Db db(clock.fn());
  EXPECT_FALSE(db.open(p));
  EXPECT_EQ(db.schema_version(), 0);
  // The first step creates many tables, yet captures alone is listed: the failed step was undone
  // as a whole.
  EXPECT_EQ(column(db.connection(), "SELECT name FROM sqlite_master"),
            std::vector<std::string>{"captures"});
  EXPECT_EQ(value(db.connection(), "SELECT note FROM captures"), "kept");
}

TEST_F(Schema, UnopenableAndForeignFilesFail) {
  Db db(clock.fn());
  EXPECT_FALSE(db.open(file("no/such/folder/x.db")));
  EXPECT_EQ(db.last_error().rfind("open: ", 0), 0u) << db.last_error();

  // SQLite opens such a file without complaint and looks at its content when it is first needed.
  // The error therefore comes from reading the version, while the missing folder above already
  // fails the open.
  std::ofstream(file("text.db")) << "this is not a database file at all, just some words";
  Db other(clock.fn());
  EXPECT_FALSE(other.open(file("text.db")));
  EXPECT_EQ(other.last_error().rfind("migrate/version: ", 0), 0u) << other.last_error();
}

// The default file layer with every read-write open turned into the
// read-only one, as SQLite does itself when the file cannot be written.
struct ReadOnlyFiles {
  ReadOnlyFiles() {
    real = sqlite3_vfs_find(nullptr);
    // The copy keeps the methods of the default layer except the one replaced below. SQLite holds
    // a pointer to this member once it is registered, so the object must stay in place and outlive
    // the connections that use it.
    vfs = *real;
    vfs.zName = "orvanta-test-readonly";
    vfs.pAppData = real;
    // xOpen is a plain function pointer, so the lambda cannot capture anything; it reaches the
    // real layer through pAppData.
    vfs.xOpen = [](sqlite3_vfs* self, const char* name, sqlite3_file* file, int flags, int* out) {
      auto* under = static_cast<sqlite3_vfs*>(self->pAppData);
      // The create flag has to go as well, because SQLite accepts it only together with
      // read-write.
      if (flags & SQLITE_OPEN_READWRITE) flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) |
                                                 SQLITE_OPEN_READONLY;
      return under->xOpen(under, name, file, flags, out);
    };
    // The argument 1 makes this the default layer, so an open that names no layer goes through it.
    sqlite3_vfs_register(&vfs, 1);
  }
  ~ReadOnlyFiles() {
    // The copy is unregistered before its memory goes away, and the real layer is made the default
    // again for the tests that follow.
    sqlite3_vfs_unregister(&vfs);
    sqlite3_vfs_register(real, 1);
  }
  sqlite3_vfs* real;
  sqlite3_vfs vfs;
};

TEST_F(Schema, AFileOpenedOnlyForReadingIsNoOpen) {
  const std::string p = file("ro.db");
  {
    Db first(clock.fn());
    // The file is created and closed normally first, so that being read-only is the one obstacle
    // left for the second open.
    ASSERT_TRUE(first.open(p)) << first.last_error();
  }
  // Declared before db, so db is destroyed first and closes its files while this layer still
  // exists.
  ReadOnlyFiles readOnly;
  Db db(clock.fn());
  EXPECT_FALSE(db.open(p));
  EXPECT_EQ(db.last_error(), "open: the database file is read-only");
  EXPECT_EQ(db.connection(), nullptr);
}

TEST_F(Schema, ALockHeldElsewhereIsWaitedFor) {
  Db db(clock.fn());
  ASSERT_TRUE(db.open(file("busy.db")));
  // The value is in milliseconds: a statement that meets a lock can wait up to five seconds before
  // it fails.
  EXPECT_EQ(value(db.connection(), "PRAGMA busy_timeout"), "5000");
}

TEST_F(Schema, ExecErrorsCarrySqliteTextAndSuccessKeepsTheLastError) {
  Db db(clock.fn());
  ASSERT_TRUE(db.open(file("e.db")));
  EXPECT_FALSE(db.exec("SELEKT 1;"));
  const std::string err = db.last_error();
  EXPECT_EQ(err.rfind("exec: ", 0), 0u);
  EXPECT_NE(err.find("syntax error"), std::string::npos);
  EXPECT_TRUE(db.exec("SELECT 1;"));
  // A later success does not clear the text, so last_error describes the latest failure and cannot
  // tell whether the last call worked.
  EXPECT_EQ(db.last_error(), err);
  db.set_err("ctx");
  EXPECT_EQ(db.last_error().rfind("ctx: ", 0), 0u);
}

}  // namespace
}  // namespace orvanta::online::test
