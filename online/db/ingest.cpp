// Folder ingest, capture records and upload exclusions.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "online/db/db.h"
#include "online/db/ingestable_name.h"

namespace orvanta::online {
namespace {

// Finds photos in a folder and turns each new one into a capture row plus an upload queue row. The
// scan tests a file against the recorded captures first by file identity, then by path, and then
// against the exclusions; only a file that passes all of these is hashed if needed and recorded.
// Exclusions are rows that keep files already present from being queued, and they are filled,
// tested, counted and cleared by the last methods.
std::string join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// The file's SHA-256 as 64 lower-case hex digits; empty when it cannot be
// opened or read to its end.
std::string sha256_file(const std::string& path) {
  // Reads in pieces of 1 MiB, so memory use does not grow with the photo. A read broken off by a
  // signal is repeated.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // If no context could be allocated, ok is false, and both the loop and the final digest call are
  // passed over.
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
  std::vector<unsigned char> buf(1 << 20);
  while (ok) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    ok = EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n)) == 1;
  }
  ::close(fd);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!ok || EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) return {};
  std::string hex;
  hex.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

}  // namespace

// Each byte is mixed in by xor and then a multiply that wraps modulo 2^64. The loop variable is
// unsigned so that bytes above 0x7f are not sign-extended, which would give other results. Keys
// built from this are stored, so changing either constant changes the key of every photo.
uint64_t content_hash(const std::string& text) {
  uint64_t h = 0x14650fb0739d0383ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

// The key depends on the name as well as the content, so equal bytes under two names get two keys.
// Without a digest it falls back to the size: 2048 bytes named a.jpg hashes "2048\|a.jpg". The
// prefixes c- and s- keep the two kinds apart.
std::string content_key(const std::string& sha256_hex, int64_t size, const std::string& name) {
  if (!sha256_hex.empty()) return fmt::format("c-{:016x}", content_hash(sha256_hex + "|" + name));
  return fmt::format("s-{:016x}", content_hash(fmt::format("{}|{}", size, name)));
}

// Writes the capture and its queue entry in one transaction, so a capture is never left without
// the row that gets it uploaded.
bool Db::record_capture(const Capture& c, const std::string& user_id, const std::string& account_id,
                        const std::string& album_id, const std::string& gallery_id) {
  if (!begin()) return false;
  const std::string now_s = now();
  auto fail = [&](const char* context) {
    set_err(context);
    rollback();
    return false;
  };
  {
    Stmt st(statements_, connection_,
            "INSERT OR IGNORE INTO captures (capture_uuid, asset_idem_key, env, session_id,"
            " mapping_uuid, user_id, account_id, album_id, gallery_id, final_path, checksum,"
            " size_bytes, created_at, fs_volume_id, fs_file_id)"
            " VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15);");
    if (!st.ok()) return fail("record_capture/prep-cap");
    // The order here must match ?1 to ?15 in the statement, since values are bound by position;
    // bind counts from 1, the vector from 0.
    const std::vector<Value> v{c.capture_uuid, c.asset_idem_key, c.env,        c.session_id,
                               c.mapping_uuid, user_id,          account_id,   album_id,
                               gallery_id,     c.final_path,     c.checksum,   c.size_bytes,
                               now_s,          c.fs_volume_id,   c.fs_file_id};
    for (size_t i = 0; i < v.size(); ++i) st.bind(static_cast<int>(i + 1), v[i]);
    // An ignored insert means the uuid is taken: that is a failure, not a
    // success, or the photo would never be uploaded. The caller tries again
    // with a fresh uuid.
    if (!st.step_done() || changes() != 1) return fail("record_capture/ins-cap");
  }
  {
    Stmt st(statements_, connection_,
            "INSERT OR IGNORE INTO upload_queue (queue_uuid, env, capture_uuid, asset_idem_key,"
            " state, created_at, updated_at) VALUES (?1,?2,?3,?4,'local_saved',?5,?5);");
    if (!st.ok()) return fail("record_capture/prep-uq");
    const std::vector<Value> v{gen_uuid(), c.env, c.capture_uuid, c.asset_idem_key, now_s};
    for (size_t i = 0; i < v.size(); ++i) st.bind(static_cast<int>(i + 1), v[i]);
    // As above, an ignored insert counts as failure, and the rollback takes the capture row with
    // it.
    if (!st.step_done() || changes() != 1) return fail("record_capture/ins-uq");
  }
  return commit();
}

// Scans the one folder without descending into subfolders. Each regular file ends up as known,
// skipped, excluded or recorded; relocated and reidentified are counted in addition to known.
Db::IngestSummary Db::ingest_folder(const IngestContext& ctx, const std::string& folder,
                                    int64_t min_stable) {
  IngestSummary sum;
  if (!is_directory(folder)) return sum;
  const int64_t now_us = now_micros();

  for (const std::string& name : list_names(folder)) {
    const std::string path = join(folder, name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!is_ingestable_name(name) || (ctx.web_formats_only && !is_web_format(name))) {
      ++sum.skipped;
      continue;
    }
    const int64_t size = static_cast<int64_t>(st.st_size);
    const int64_t mtime_us =
        static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000 + st.st_mtim.tv_nsec / 1000;
    // Whole seconds, rounded down: a file changed 4.5 seconds ago has age 4 and is skipped when
    // min_stable is 5. A modification time in the future gives 0 instead of a negative age.
    const int64_t age = now_us > mtime_us ? (now_us - mtime_us) / 1000000 : 0;
    if (size <= 0 || age < min_stable) {
      ++sum.skipped;  // still being written, or empty: a later scan looks again
      continue;
    }
    const FileIdentity id = file_identity(path);

    // Known by identity. A reused inode would pass for the old photo, so the
    // size must match as well before a move or rename is believed.
    if (!id.fs_file_id.empty()) {
      bool found = false;
      std::string recorded, old_gallery;
      {
        Stmt look(statements_, connection_,
                  "SELECT final_path, gallery_id FROM captures WHERE env=?1 AND fs_volume_id=?2"
                  " AND fs_file_id=?3 AND size_bytes=?4 LIMIT 1;");
        if (look.ok()) {
          look.bind(1, ctx.env);
          look.bind(2, id.fs_volume_id);
          look.bind(3, id.fs_file_id);
          look.bind(4, size);
          if (look.step_row()) {
            found = true;
            recorded = look.col_text(0);
            old_gallery = look.col_text(1);
          }
        }
      }
      if (found) {
        struct stat old {};
        // The record moves only if its old path can no longer be read. While that path still
        // exists, as with a second hard link to the same file, the record stays where it is and
        // the file counts as known.
        if (!recorded.empty() && recorded != path && ::stat(recorded.c_str(), &old) != 0 &&
            relocate_capture(ctx.env, ctx.user_id, recorded, path, ctx.gallery_id)) {
          ++sum.relocated;
          // Remembers the gallery the photo came from, but only when the move crossed galleries.
          if (!old_gallery.empty() && old_gallery != ctx.gallery_id) sum.left_galleries.insert(old_gallery);
        }
        ++sum.known;
        continue;
      }
    }

    // Known by path: the file at a recorded place may have a new identity.
    // Only the same photo keeps the record: a file with another identity or
    // another size (a deleted photo's name given to a new one) is new, unless
    // its bytes are the recorded ones.
    std::string digest;
    // Tells a digest not yet taken from one that failed and is empty, so the file is hashed at
    // most once per scan.
    bool digest_read = false;
    {
      bool found = false;
      std::string uuid, vol, ino, checksum;
      int64_t recorded_size = 0;
      {
        // Several captures can share a path once a name has been reused, so the newest record is
        // the one compared.
        Stmt look(statements_, connection_,
                  "SELECT capture_uuid, fs_volume_id, fs_file_id, size_bytes, checksum FROM captures"
                  " WHERE env=?1 AND final_path=?2 ORDER BY id DESC LIMIT 1;");
        if (look.ok()) {
          look.bind(1, ctx.env);
          look.bind(2, path);
          if (look.step_row()) {
            found = true;
            uuid = look.col_text(0);
            vol = look.col_text(1);
            ino = look.col_text(2);
            recorded_size = look.col_int64(3);
            checksum = look.col_text(4);
          }
        }
      }
      if (found) {
        const bool identity_known = !id.fs_file_id.empty() && !ino.empty();
        // Identities are compared only when both sides have one; if either is missing, the size
        // alone decides before the checksum is tried.
        const bool other_identity = identity_known && (vol != id.fs_volume_id || ino != id.fs_file_id);
        bool same_photo = !other_identity && recorded_size == size;
        // The costly hash is run only when identity or size disagree. A photo copied back from a
        // backup has a new inode but the same bytes, so it matches here; one edited in place to
        // another size does not, and goes on to be recorded as new.
        if (!same_photo && !checksum.empty()) {
          digest = sha256_file(path);
          digest_read = true;
          same_photo = !digest.empty() && checksum == "sha256:" + digest;
        }
        if (same_photo) {
          // Stores the current identity so the next scan matches at the identity lookup. It also
          // fills in a record that had none.
          if (!id.fs_file_id.empty() && (vol != id.fs_volume_id || ino != id.fs_file_id) &&
              run_write("UPDATE captures SET fs_volume_id=?1, fs_file_id=?2 WHERE capture_uuid=?3;",
                        {id.fs_volume_id, id.fs_file_id, uuid}, nullptr, nullptr) >= 0)
            ++sum.reidentified;
          ++sum.known;
          continue;
        }
      }
    }

    // Tested after both lookups, so a photo that already has a capture counts as known even if an
    // exclusion covers it.
    if (is_upload_excluded(ctx.env, path, id.fs_volume_id, id.fs_file_id)) {
      ++sum.excluded;
      continue;
    }

    Capture c;
    c.capture_uuid = gen_uuid();
    if (!digest_read) digest = sha256_file(path);
    c.checksum = digest.empty() ? "" : "sha256:" + digest;
    c.asset_idem_key = content_key(digest, size, name);
    c.env = ctx.env;
    c.session_id = ctx.session_id;
    c.mapping_uuid = ctx.mapping_uuid;
    c.final_path = path;
    c.size_bytes = size;
    c.fs_volume_id = id.fs_volume_id;
    c.fs_file_id = id.fs_file_id;
    // A capture that could not be written counts as skipped; a later scan tries the file again
    // with a new uuid.
    if (record_capture(c, ctx.user_id, ctx.account_id, ctx.album_id, ctx.gallery_id))
      ++sum.recorded;
    else
      ++sum.skipped;
  }
  return sum;
}

// Marks the photos already under root so that later scans leave them out. It covers root and its
// direct subfolders, no deeper. Either all rows are kept or none, and the result is the number of
// newly added ones.
int Db::exclude_existing_photos(const std::string& env, const std::string& root) {
  if (!is_directory(root)) return 0;
  std::vector<std::string> folders{root};
  for (const std::string& name : list_names(root)) {
    const std::string p = join(root, name);
    if (is_directory(p)) folders.push_back(p);
  }
  if (!begin()) return 0;
  const std::string now_s = now();
  Stmt ins(connection_,
           "INSERT OR IGNORE INTO upload_exclusions (env, fs_volume_id, fs_file_id, path, reason,"
           " created_at) VALUES (?1,?2,?3,?4,'pre_existing',?5);");
  if (!ins.ok()) {
    set_err("exclude/prep");
    rollback();
    return 0;
  }
  int count = 0;
  for (const std::string& folder : folders) {
    for (const std::string& name : list_names(folder)) {
      const std::string path = join(folder, name);
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !is_ingestable_name(name)) continue;
      const FileIdentity id = file_identity(path);
      // One prepared statement serves every file, so it has to be reset before new values are
      // bound.
      ins.reset();
      // The counter rises before each use, giving positions 1 to 5 in the order of the column
      // list.
      for (int i = 0; const std::string* v : {&env, &id.fs_volume_id, &id.fs_file_id, &path, &now_s})
        ins.bind(++i, *v);
      if (!ins.step_done()) {
        set_err("exclude/ins");
        rollback();
        return 0;
      }
      // An exclusion that already exists is ignored and adds 0, so a second run over the same
      // files does not count them again.
      count += changes();
    }
  }
  return commit() ? count : 0;
}

// Matches by identity first, so an excluded photo stays excluded after a rename or move within its
// volume. The path is tried next, which covers a file with no identity or with a changed one.
bool Db::is_upload_excluded(const std::string& env, const std::string& path,
                            const std::string& fs_volume_id, const std::string& fs_file_id) {
  if (!fs_file_id.empty()) {
    Stmt st(connection_,
            "SELECT 1 FROM upload_exclusions WHERE env=?1 AND fs_volume_id=?2 AND fs_file_id=?3 LIMIT 1;");
    if (st.ok()) {
      st.bind(1, env);
      st.bind(2, fs_volume_id);
      st.bind(3, fs_file_id);
      if (st.step_row()) return true;
    }
  }
  Stmt st(connection_, "SELECT 1 FROM upload_exclusions WHERE env=?1 AND path=?2 LIMIT 1;");
  if (!st.ok()) return false;
  st.bind(1, env);
  st.bind(2, path);
  return st.step_row();
}

int Db::upload_exclusion_count(const std::string& env) {
  return run_count("SELECT COUNT(*) FROM upload_exclusions WHERE env=?1;", {env},
                   "exclusion_count/prep");
}

int Db::clear_upload_exclusions(const std::string& env) {
  // The count is taken before the delete, since afterwards there would be nothing left to count.
  const int n = upload_exclusion_count(env);
  const int32_t r = run_write("DELETE FROM upload_exclusions WHERE env=?1;", {env},
                              "clear_exclusions/prep", nullptr);
  return (r >= 0 && n > 0) ? n : 0;
}

}  // namespace orvanta::online
