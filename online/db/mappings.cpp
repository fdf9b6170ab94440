// Folder mappings: one gallery per folder, known by identity and by path.
#include "online/db/db.h"

namespace orvanta::online {
namespace {

// read_mapping takes these by position, 0 to 13, so a new column or another order must be made in
// both places.
constexpr const char* kMappingColumns =
    "id,mapping_uuid,env,account_id,album_id,gallery_id,fs_volume_id,fs_file_id,"
    "current_path,original_name,current_name,gallery_status,local_revision,server_revision";

void read_mapping(const Stmt& st, FolderMapping* m) {
  m->id = st.col_int64(0);
  m->mapping_uuid = st.col_text(1);
  m->env = st.col_text(2);
  m->account_id = st.col_text(3);
  m->album_id = st.col_text(4);
  m->gallery_id = st.col_text(5);
  m->fs_volume_id = st.col_text(6);
  m->fs_file_id = st.col_text(7);
  m->current_path = st.col_text(8);
  m->original_name = st.col_text(9);
  m->current_name = st.col_text(10);
  m->gallery_status = st.col_text(11);
  m->local_revision = st.col_int64(12);
  m->server_revision = st.col_int64(13);
}

// where_and_order is joined into the SQL as it stands, so callers pass fixed text with numbered
// parameters, closing semicolon included, and bind the values afterwards.
std::string select_mapping(const char* where_and_order) {
  return std::string("SELECT ") + kMappingColumns + " FROM folder_mappings WHERE " + where_and_order;
}

}  // namespace

// Tries two lookups and inserts only when both miss. Identity comes first, so a folder moved from
// /p/A to /p/B keeps its mapping; the path comes second, so a new folder put at /p/A takes over
// the old one. created turns true only after an insert.
bool Db::ensure_mapping(const std::string& env, const std::string& account_id,
                        const std::string& album_id, const std::string& fs_volume_id,
                        const std::string& fs_file_id, const std::string& path,
                        const std::string& name, FolderMapping* mapping, bool* created) {
  if (created) *created = false;
  if (!mapping) return false;
  const std::string now_s = now();

  {
    // Asked for every person's folder on every pass of the engine.
    Stmt st(statements_, connection_,
            select_mapping("env=?1 AND account_id=?2 AND album_id=?3 AND fs_volume_id=?4 AND fs_file_id=?5 LIMIT 1;"));
    if (!st.ok()) {
      set_err("ensure_mapping/prepare-select");
      return false;
    }
    // Binds ?1 to ?5 in the order of this list, which must match the numbers in the query.
    for (int i = 0; const std::string* v : {&env, &account_id, &album_id, &fs_volume_id, &fs_file_id})
      st.bind(++i, *v);
    if (st.step_row()) {
      read_mapping(st, mapping);
      // An unchanged path costs no write. When the update below fails, the answer is still true
      // but mapping keeps the old path, so the next call sees the difference and tries again.
      if (mapping->current_path == path) return true;
      // Renamed or moved: the mapping follows, and keeps its gallery name.
      if (run_write("UPDATE folder_mappings SET current_path=?1, last_seen_at=?2 WHERE mapping_uuid=?3;",
                    {path, now_s, mapping->mapping_uuid}, nullptr, nullptr) >= 0)
        mapping->current_path = path;
      return true;
    }
  }

  {
    // The first sort key is 0 for a row with a gallery and 1 for one without, so row 7 with a
    // gallery beats row 4 without; between equals the lower id wins.
    Stmt st(connection_,
            select_mapping("env=?1 AND account_id=?2 AND album_id=?3 AND current_path=?4"
                           " ORDER BY (gallery_id IS NULL OR gallery_id='') , id LIMIT 1;")
                .c_str());
    if (!st.ok()) {
      set_err("ensure_mapping/prepare-path-select");
      return false;
    }
    for (int i = 0; const std::string* v : {&env, &account_id, &album_id, &path}) st.bind(++i, *v);
    if (st.step_row()) {
      // Another folder now stands at this place: it takes over the mapping.
      read_mapping(st, mapping);
      // The identity in mapping changes only once the write has succeeded, so it matches the
      // stored row; the call returns true either way.
      if (run_write("UPDATE folder_mappings SET fs_volume_id=?1, fs_file_id=?2, last_seen_at=?3"
                    " WHERE mapping_uuid=?4;",
                    {fs_volume_id, fs_file_id, now_s, mapping->mapping_uuid}, nullptr, nullptr) >= 0) {
        mapping->fs_volume_id = fs_volume_id;
        mapping->fs_file_id = fs_file_id;
      }
      return true;
    }
  }

  const std::string uuid = gen_uuid();
  {
    // ?8 fills both names and ?9 both times. The gallery starts as empty text, which the lookups
    // here treat as none yet.
    Stmt ins(connection_,
             "INSERT INTO folder_mappings (mapping_uuid, env, account_id, album_id, gallery_id,"
             " fs_volume_id, fs_file_id, current_path, original_name, current_name, gallery_status,"
             " created_at, last_seen_at) VALUES (?1,?2,?3,?4,'',?5,?6,?7,?8,?8,'pending',?9,?9);");
    if (!ins.ok()) {
      set_err("ensure_mapping/prepare-insert");
      return false;
    }
    for (int i = 0; const std::string* v :
                    {&uuid, &env, &account_id, &album_id, &fs_volume_id, &fs_file_id, &path, &name, &now_s})
      ins.bind(++i, *v);
    if (!ins.step_done()) {
      set_err("ensure_mapping/insert");
      return false;
    }
  }
  if (created) *created = true;
  // The row is read back for what the insert did not set, such as its id and the two revisions. If
  // this fails, created is already true, because the row was inserted.
  Stmt back(connection_, select_mapping("mapping_uuid=?1;").c_str());
  if (back.ok()) back.bind(1, uuid);
  if (!back.ok() || !back.step_row()) {
    set_err("ensure_mapping/reselect");
    return false;
  }
  read_mapping(back, mapping);
  return true;
}

bool Db::set_capture_gallery(const std::string& env, const std::string& capture_uuid,
                             const std::string& gallery_id) {
  return run_write("UPDATE captures SET gallery_id=?3 WHERE env=?1 AND capture_uuid=?2;",
                   {env, capture_uuid, gallery_id}, "set_capture_gallery/prep", nullptr) >= 0;
}

// Of several mappings with this name, the one with the highest id that has a gallery wins. An
// empty answer means no such mapping or a failed prepare.
std::string Db::mapping_gallery_id(const std::string& env, const std::string& album_id,
                                   const std::string& folder_name) {
  Stmt st(connection_, "SELECT gallery_id FROM folder_mappings WHERE env=?1 AND album_id=?2 AND current_name=?3"
                       " AND IFNULL(gallery_id,'')<>'' ORDER BY id DESC LIMIT 1;");
  if (!st.ok()) return {};
  st.bind(1, env);
  st.bind(2, album_id);
  st.bind(3, folder_name);
  return st.step_row() ? st.col_text(0) : std::string();
}

bool Db::set_mapping_gallery(const std::string& env, const std::string& mapping_uuid,
                             const std::string& gallery_id) {
  return run_write("UPDATE folder_mappings SET gallery_id=?3 WHERE env=?1 AND mapping_uuid=?2;",
                   {env, mapping_uuid, gallery_id}, "set_mapping_gallery/prep", "set_mapping_gallery/step") >= 0;
}

int32_t Db::forget_gallery(const std::string& env, const std::string& gallery_id) {
  // An empty id would match the mappings that have no gallery yet and count them as forgotten.
  if (gallery_id.empty()) return 0;
  return run_write("UPDATE folder_mappings SET gallery_id='' WHERE env=?1 AND gallery_id=?2;", {env, gallery_id},
                   "forget_gallery/prep", "forget_gallery/step");
}

}  // namespace orvanta::online
