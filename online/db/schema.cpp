/*
 * Holds the SQL that builds the database step by step and hands out one step's script by number.
 * The scripts must run in ascending order, because later ones alter or index tables that step 1
 * creates. Each script holds one or more statements, so it has to be executed as a whole rather
 * than prepared as a single statement. None of them opens a transaction; making a step atomic and
 * recording the version reached is up to the caller. Most tables carry an env column limited to
 * 'uat' and 'prod', which keeps the two environments apart within one file.
 */
#include "online/db/schema.h"

namespace orvanta::online::schema {
namespace {

// Tables and indexes are created plainly, never "IF NOT EXISTS": a file that
// claims an older version but already holds a later table is damaged, and the
// step must fail rather than half-apply.
constexpr const char* kStep1 = R"sql(
CREATE TABLE accounts (
  id INTEGER PRIMARY KEY,
  env TEXT NOT NULL CHECK (env IN ('uat','prod')),
  account_id TEXT NOT NULL,
  display_name TEXT,
  created_at TEXT NOT NULL,
  UNIQUE (env, account_id)
);
CREATE TABLE device_sessions (
  id INTEGER PRIMARY KEY,
  env TEXT NOT NULL CHECK (env IN ('uat','prod')),
  user_id TEXT NOT NULL,
  account_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  client_id TEXT NOT NULL,
  scopes TEXT,
  created_at TEXT NOT NULL,
  UNIQUE (env, device_id)
);
CREATE TABLE albums (
  id INTEGER PRIMARY KEY,
  env TEXT NOT NULL CHECK (env IN ('uat','prod')),
  account_id TEXT NOT NULL,
  album_id TEXT NOT NULL,
  name TEXT,
  role TEXT,
  can_upload INTEGER NOT NULL DEFAULT 0,
  can_create_gallery INTEGER NOT NULL DEFAULT 0,
  can_rename INTEGER NOT NULL DEFAULT 0,
  cached_at TEXT NOT NULL,
  UNIQUE (env, account_id, album_id)
);
CREATE TABLE folder_mappings (
  id INTEGER PRIMARY KEY,
  mapping_uuid TEXT NOT NULL UNIQUE,
  env TEXT NOT NULL CHECK (env IN ('uat','prod')),
  account_id TEXT NOT NULL,
  album_id TEXT NOT NULL,
  gallery_id TEXT,
  fs_volume_id TEXT NOT NULL,
  fs_file_id TEXT NOT NULL,
  current_path TEXT NOT NULL,
  original_name TEXT NOT NULL,
  current_name TEXT NOT NULL,
  gallery_status TEXT NOT NULL DEFAULT 'pending',
  local_revision INTEGER NOT NULL DEFAULT 0,
  server_revision INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  last_seen_at TEXT NOT NULL,
  UNIQUE (env, account_id, album_id, fs_volume_id, fs_file_id)
);
CREATE INDEX idx_map_fsid ON folder_mappings (env, fs_volume_id, fs_file_id);
CREATE INDEX idx_map_gallery ON folder_mappings (env, gallery_id);
CREATE TABLE capture_sessions (
  id INTEGER PRIMARY KEY,
  env TEXT NOT NULL CHECK (env IN ('uat','prod')),
  device_id TEXT,
  user_id TEXT,
  account_id TEXT,
  album_id TEXT,
  gallery_id TEXT,
  mapping_uuid TEXT,
  started_at TEXT NOT NULL,
  ended_at TEXT,
  last_activity_at TEXT NOT NULL
);
CREATE TABLE captures (
  id INTEGER PRIMARY KEY,
  capture_uuid TEXT NOT NULL UNIQUE,
  asset_idem_key TEXT NOT NULL,
  env TEXT NOT NULL CHECK (env IN ('uat','prod')),
  session_id INTEGER,
  mapping_uuid TEXT,
  user_id TEXT,
  account_id TEXT,
  album_id TEXT,
  gallery_id TEXT,
  remote_asset_id TEXT,
  final_path TEXT NOT NULL,
  checksum TEXT,
  size_bytes INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
CREATE INDEX idx_cap_env ON captures (env);
CREATE INDEX idx_cap_asset ON captures (env, remote_asset_id);
CREATE TABLE upload_queue (
  id INTEGER PRIMARY KEY,
  queue_uuid TEXT NOT NULL UNIQUE,
  env TEXT NOT NULL CHECK (env IN ('uat','prod')),
  capture_uuid TEXT NOT NULL UNIQUE,
  asset_idem_key TEXT NOT NULL,
  state TEXT NOT NULL,
  bytes_uploaded INTEGER NOT NULL DEFAULT 0,
  upload_session_id TEXT,
  retry_count INTEGER NOT NULL DEFAULT 0,
  next_attempt_at TEXT,
  last_error_code TEXT,
  last_error_msg TEXT,
  lease_owner TEXT,
  lease_expires_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX idx_uq_state ON upload_queue (env, state, next_attempt_at);
CREATE TABLE multipart_sessions (
  id INTEGER PRIMARY KEY,
  env TEXT NOT NULL CHECK (env IN ('uat','prod')),
  queue_uuid TEXT NOT NULL,
  upload_session_id TEXT NOT NULL,
  part_size INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  UNIQUE (env, queue_uuid, upload_session_id)
);
CREATE TABLE upload_parts (
  id INTEGER PRIMARY KEY,
  upload_session_id TEXT NOT NULL,
  part_number INTEGER NOT NULL,
  etag TEXT,
  completed INTEGER NOT NULL DEFAULT 0,
  UNIQUE (upload_session_id, part_number)
);
CREATE TABLE gallery_metadata_operations (
  id INTEGER PRIMARY KEY,
  op_uuid TEXT NOT NULL UNIQUE,
  env TEXT NOT NULL CHECK (env IN ('uat','prod')),
  mapping_uuid TEXT NOT NULL,
  kind TEXT NOT NULL,
  desired_name TEXT,
  state TEXT NOT NULL DEFAULT 'pending',
  idem_key TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE asset_favorites (
  id INTEGER PRIMARY KEY,
  favorite_uuid TEXT NOT NULL UNIQUE,
  env TEXT NOT NULL CHECK (env IN ('uat','prod')),
  user_id TEXT NOT NULL,
  capture_uuid TEXT NOT NULL,
  remote_asset_id TEXT,
  account_id TEXT,
  album_id TEXT,
  gallery_id TEXT,
  desired INTEGER NOT NULL,
  known_remote INTEGER NOT NULL DEFAULT -1,
  local_revision INTEGER NOT NULL DEFAULT 1,
  server_revision INTEGER NOT NULL DEFAULT 0,
  sync_state TEXT NOT NULL DEFAULT 'pending',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE (env, user_id, capture_uuid)
);
CREATE INDEX idx_fav_user ON asset_favorites (env, user_id);
CREATE TABLE favorite_sync_operations (
  id INTEGER PRIMARY KEY,
  op_uuid TEXT NOT NULL UNIQUE,
  env TEXT NOT NULL CHECK (env IN ('uat','prod')),
  user_id TEXT NOT NULL,
  capture_uuid TEXT NOT NULL,
  favorite_uuid TEXT NOT NULL,
  desired INTEGER NOT NULL,
  idem_key TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending',
  coalesced_ops INTEGER NOT NULL DEFAULT 1,
  retry_count INTEGER NOT NULL DEFAULT 0,
  lease_owner TEXT,
  lease_expires_at TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE (env, user_id, capture_uuid)
);
CREATE TABLE diagnostics (
  id INTEGER PRIMARY KEY,
  env TEXT NOT NULL,
  at TEXT NOT NULL,
  kind TEXT NOT NULL,
  detail TEXT
);
)sql";

// The unique key over env, user_id and capture_uuid is what makes coalescing work:
// relocate_capture rewrites the one row instead of piling up renames. desired_gallery_id is NOT
// NULL with '' for "no move", because complete_relocate_op compares it with '=', which a NULL
// would never satisfy. state has no CHECK, so a new state needs no migration, but a misspelt one
// is not caught here either. The index serves lookups by environment and state, such as the claim
// and the pending counts.
constexpr const char* kStep2 = R"sql(
CREATE TABLE asset_relocate_operations (
  id INTEGER PRIMARY KEY,
  op_uuid TEXT NOT NULL UNIQUE,
  env TEXT NOT NULL CHECK (env IN ('uat','prod')),
  user_id TEXT NOT NULL,
  capture_uuid TEXT NOT NULL,
  desired_filename TEXT NOT NULL,
  desired_gallery_id TEXT NOT NULL DEFAULT '',
  idem_key TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending',
  coalesced_ops INTEGER NOT NULL DEFAULT 1,
  retry_count INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE (env, user_id, capture_uuid)
);
CREATE INDEX idx_relocate_state ON asset_relocate_operations (env, state);
)sql";

// SQLite accepts a NOT NULL column added to an existing table only with a non-null default, so
// captures stored earlier get '' in both ids. The index must come after both columns exist, and it
// cannot be unique, since those older rows of an environment share the same empty pair.
constexpr const char* kStep3 = R"sql(
ALTER TABLE captures ADD COLUMN fs_volume_id TEXT NOT NULL DEFAULT '';
ALTER TABLE captures ADD COLUMN fs_file_id TEXT NOT NULL DEFAULT '';
CREATE INDEX idx_cap_fs ON captures (env, fs_volume_id, fs_file_id);
)sql";

// Captures already stored start with 0. The constant default also spares a rewrite of the rows, as
// SQLite supplies it when an older row is read.
constexpr const char* kStep4 = R"sql(
ALTER TABLE captures ADD COLUMN remote_missing INTEGER NOT NULL DEFAULT 0;
)sql";

// Kept apart from desired_filename of step 2, which belongs to an operation and not to the
// capture. Existing captures get '', so a reader must be ready for an empty name.
constexpr const char* kStep5 = R"sql(
ALTER TABLE captures ADD COLUMN remote_filename TEXT NOT NULL DEFAULT '';
)sql";

// One exclusion per path and environment: the same path may be listed once under 'uat' and once
// under 'prod', while a second plain insert for the same pair fails. The file ids may be left at
// '', so their index is not unique, and a lookup by ids should not treat an empty pair as a match
// for one particular file.
constexpr const char* kStep6 = R"sql(
CREATE TABLE upload_exclusions (
  id INTEGER PRIMARY KEY,
  env TEXT NOT NULL CHECK (env IN ('uat','prod')),
  fs_volume_id TEXT NOT NULL DEFAULT '',
  fs_file_id TEXT NOT NULL DEFAULT '',
  path TEXT NOT NULL,
  reason TEXT NOT NULL DEFAULT 'pre_existing',
  created_at TEXT NOT NULL,
  UNIQUE (env, path)
);
CREATE INDEX idx_excl_fs ON upload_exclusions (env, fs_volume_id, fs_file_id);
)sql";

}  // namespace

// Returns pointers to string constants, so the caller neither frees them nor has to copy them.
const char* step_sql(int step) {
  switch (step) {
    case 1: return kStep1;
    case 2: return kStep2;
    case 3: return kStep3;
    case 4: return kStep4;
    case 5: return kStep5;
    case 6: return kStep6;
    // Step 0 or 7 ends here. A further migration needs both its own constant and a case above;
    // without the case its number yields nullptr and the script is never handed out.
    default: return nullptr;
  }
}

}  // namespace orvanta::online::schema
