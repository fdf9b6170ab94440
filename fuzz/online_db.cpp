// The upload queue database opened on a damaged file: a database made here
// with a mapping, a shoot, captures, uploads in several states, a favourite
// and a rename, then damaged as the input says, opened (migrating when its
// version says so) and used. Every call may fail; none may crash.
//
// Input: an SQLite file of its own when it starts with the SQLite header, else
// damage records: 3 bytes offset (little-endian, taken modulo the file's
// size), 1 byte length, that many bytes written there; length 0 cuts the file
// at the offset.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "online/db/db.h"

namespace {

using orvanta::online::Capture;
using orvanta::online::Db;
using orvanta::online::FailureCategory;

int64_t fixedClock() { return 1'700'000'000'000'000; }

const std::string kEnv = "prod";

void removeDb(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path + suffix);
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Capture capture(const std::string& uuid, const std::string& name) {
  Capture c;
  c.capture_uuid = uuid;
  c.asset_idem_key = "s-" + uuid;
  c.env = kEnv;
  c.session_id = 1;
  c.mapping_uuid = "map-anna";
  c.final_path = "/photos/Target/Anna/" + name;
  c.checksum = "sha256:00";
  c.size_bytes = 5000;
  c.fs_volume_id = "v1";
  c.fs_file_id = uuid;
  return c;
}

// A database as a few days of shooting leave it, as bytes.
const std::string& healthyDatabase() {
  static const std::string bytes = [] {
    const std::string path = orvanta::fuzz::scratchDir() + "/healthy.sqlite";
    removeDb(path);
    {
      Db db(fixedClock);
      if (!db.open(path)) orvanta::fuzz::fail("cannot make the healthy database: " + db.last_error());
      orvanta::online::FolderMapping m;
      db.ensure_mapping(kEnv, "acc", "alb", "v1", "f1", "/photos/Target/Anna", "Anna", &m);
      db.start_session(kEnv, "dev", "me", "acc", "alb", "g-anna", m.mapping_uuid);
      for (int i = 1; i <= 4; ++i)
        db.record_capture(capture("cap-" + std::to_string(i), "IMG_000" + std::to_string(i) + ".JPG"), "me", "acc",
                          "alb", "g-anna");
      orvanta::online::UploadItem item;
      if (db.claim_next_upload(kEnv, "fuzz", 60, &item)) db.complete_upload(kEnv, item.capture_uuid, "img-1");
      if (db.claim_next_upload(kEnv, "fuzz", 60, &item))
        db.fail_upload(kEnv, item.capture_uuid, FailureCategory::Rejected, "E_REJECT", "rejected", 0);
      db.set_favorite(kEnv, "me", "cap-1", true);
      db.relocate_capture(kEnv, "me", "/photos/Target/Anna/IMG_0001.JPG", "/photos/Target/Ben/IMG_0001.JPG", "g-ben");
    }
    std::string b = readAll(path);
    removeDb(path);
    return b;
  }();
  return bytes;
}

std::string damaged(const uint8_t* data, size_t size) {
  static const char kHeader[] = "SQLite format 3";
  if (size >= sizeof kHeader && std::memcmp(data, kHeader, sizeof kHeader) == 0)
    return std::string(reinterpret_cast<const char*>(data), size);
  std::string file = healthyDatabase();
  for (size_t i = 0; i + 4 <= size && !file.empty();) {
    const size_t offset = (data[i] | data[i + 1] << 8 | data[i + 2] << 16) % file.size();
    const size_t length = data[i + 3];
    i += 4;
    if (length == 0) {
      file.resize(offset);
      continue;
    }
    const size_t n = std::min({length, size - i, file.size() - offset});
    std::memcpy(file.data() + offset, data + i, n);
    i += length;
  }
  return file;
}

// The calls the upload engine and the interface make, in their order of use.
void use(Db& db) {
  std::vector<Db::QueueLine> lines;
  db.queue_summary(kEnv, &lines);
  std::vector<std::string> uuids;
  db.peek_claimable_uploads(kEnv, 10, &uuids);
  db.seconds_until_next_upload(kEnv);
  orvanta::online::UploadItem item;
  if (db.claim_next_upload(kEnv, "fuzz", 60, &item)) {
    db.extend_upload_lease(kEnv, item.capture_uuid, 60);
    db.fail_upload(kEnv, item.capture_uuid, FailureCategory::ServerError, "E500", "server", 1000);
  }
  db.retry_now(kEnv, {"E500"});
  db.restart_uploads(kEnv, {"cap-2"});
  std::vector<Db::ShootSummary> shoots;
  db.recent_shoots(kEnv, 5, &shoots);
  db.resume_shoot(kEnv, 1);
  db.session_open(kEnv, 1);
  std::vector<Db::AuditCapture> audit;
  db.list_captures(kEnv, &audit);
  Db::CaptureInfo info;
  db.get_capture(kEnv, "cap-3", &info);
  std::string found;
  db.find_capture_by_path(kEnv, "/photos/Target/Anna/IMG_0003.JPG", &found);
  Db::ResendStatus resend;
  db.resend_status(kEnv, "/photos/Target/Anna/IMG_0004.JPG", &resend);
  std::vector<Db::AttentionItem> attention;
  db.list_needs_attention(kEnv, 10, &attention);
  db.upload_queue_count(kEnv);
  db.upload_needs_attention_count(kEnv);
  db.retry_needs_attention_one(kEnv, "cap-2");
  db.waiting_upload_total(kEnv, {"cap-4"});
  db.leave_out_waiting_uploads(kEnv, {});
  db.send_left_out_uploads(kEnv);
  std::vector<orvanta::online::FavoriteSyncItem> favorites;
  db.claim_pending_favorites(kEnv, "me", 10, &favorites);
  for (const auto& f : favorites) db.complete_favorite_op(f.op_uuid, f.desired);
  std::vector<Db::RelocateSyncItem> relocates;
  db.claim_pending_relocates(kEnv, "me", 10, &relocates, 0);
  for (const auto& r : relocates) db.complete_relocate_op(r.op_uuid, r.desired_filename, r.desired_gallery_id);
  db.record_capture(capture("cap-new", "IMG_0100.JPG"), "me", "acc", "alb", "g-anna");
  db.mark_remote_missing(kEnv, "cap-3", true);
  db.requeue_capture(kEnv, "cap-3");
  db.is_upload_excluded(kEnv, "/photos/Target/Anna/IMG_0001.JPG", "v1", "cap-1");
  db.abandon_pending_uploads_under(kEnv, "/photos/Target/Anna");
  db.end_session(kEnv, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = orvanta::fuzz::scratchDir() + "/upload_queue.sqlite";
  const std::string file = damaged(data, size);
  removeDb(path);
  std::ofstream(path, std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));
  Db db(fixedClock);
  if (db.open(path)) use(db);
  else orvanta::fuzz::require(!db.last_error().empty(), "a failed open says nothing");
  return 0;
}
