// Camera event handlers, photo download, health tick and keep-alive.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "base/no_replace.h"
#include "platform/mounts/mounts.h"
#include "worker/canon_cpp_worker.h"
#include "worker/protocol.h"

namespace orvanta::worker {

namespace fs = std::filesystem;

namespace {
const char* const kLog = "LOG|[CPP_WORKER] ";

const char* event_name(uint32_t code) {
  switch (code) {
    case 0x201: return "VolumeInfoChanged";
    case 0x202: return "VolumeUpdateItems";
    case 0x203: return "FolderUpdateItems";
    case 0x204: return "DirItemCreated";
    case 0x205: return "DirItemRemoved";
    case 0x206: return "DirItemInfoChanged";
    case 0x207: return "DirItemContentChanged";
    case 0x208: return "DirItemRequestTransfer";
    case 0x209: return "DirItemRequestTransferDT";
    case 0x20A: return "DirItemCancelTransferDT";
    case 0x20C: return "VolumeAdded";
    case 0x20D: return "VolumeRemoved";
    default: return "other";
  }
}

// Length of a valid UTF-8 sequence starting at s[i], or 0.
size_t utf8_len(const std::string& s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n;
  uint32_t cp;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
  else return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

// The text cut to at most `max` bytes without splitting a UTF-8 sequence.
std::string utf8_prefix(const std::string& s, size_t max) {
  if (s.size() <= max) return s;
  size_t i = 0;
  while (i < s.size()) {
    size_t n = utf8_len(s, i);
    if (n == 0) n = 1;
    if (i + n > max) break;
    i += n;
  }
  return s.substr(0, i);
}

// A leaf name of at most 255 bytes: prefix + stem + marker + ext, the stem
// shortened first; an extension too long to leave room is shortened as well.
std::string bounded_name(const std::string& prefix, const std::string& stem, const std::string& marker,
                         std::string ext) {
  const size_t limit = 255;
  size_t fixed = prefix.size() + marker.size();
  if (fixed + ext.size() + 1 > limit) ext = utf8_prefix(ext, limit - fixed - 1);
  return prefix + utf8_prefix(stem, limit - fixed - ext.size()) + marker + ext;
}

// Not a camera code: the bytes could not be made durable.
constexpr uint32_t kErrNotDurable = 0x0000FFFF;

// The downloaded file flushed to the disk and of the size the camera gave;
// empty on success, else what went wrong.
std::string sync_file(const std::string& path, uint64_t size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string("open: ") + std::strerror(errno);
  struct stat st {};
  std::string error;
  if (::fstat(fd, &st) != 0) error = std::string("stat: ") + std::strerror(errno);
  else if (static_cast<uint64_t>(st.st_size) != size)
    error = "size " + std::to_string(st.st_size) + " of " + std::to_string(size);
  else if (::fsync(fd) != 0) error = std::string("fsync: ") + std::strerror(errno);
  ::close(fd);
  return error;
}

// Whether two files hold the same bytes.
bool same_bytes(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  for (;;) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount()) return false;
    if (fa.gcount() == 0) return true;
    if (!std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
  }
}

// The folder's entries flushed, so a rename into it survives a power cut.
void sync_folder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Renames without ever replacing an existing file. 0, or the errno.
int rename_noreplace(const std::string& from, const std::string& to) {
  return orvanta_rename_no_replace(from, to, OrvantaWithoutRenameat2::Link);
}

std::string downloading_record(const std::string& name, uint64_t bytes, uint64_t size) {
  return "DOWNLOADING|" + escape_field(name) + "|bytes=" + std::to_string(bytes) + "|size=" + std::to_string(size);
}

// While the camera library's transfer call holds the main thread, a thread
// of its own says how far the file got, each time it has grown: a slow
// download is seen to move, a stalled one is not.
class TransferReporter {
 public:
  TransferReporter(std::string path, std::string name, uint64_t size, std::chrono::milliseconds every)
      : path_(std::move(path)), name_(std::move(name)), size_(size), every_(every) {
    thread_ = std::thread([this] { run(); });
  }
  ~TransferReporter() {
    {
      std::lock_guard<std::mutex> l(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  TransferReporter(const TransferReporter&) = delete;
  TransferReporter& operator=(const TransferReporter&) = delete;

 private:
  void run() {
    uint64_t reported = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> l(m_);
        if (cv_.wait_for(l, every_, [&] { return done_; })) return;
      }
      struct stat st {};
      if (::stat(path_.c_str(), &st) != 0) continue;
      const auto bytes = static_cast<uint64_t>(st.st_size);
      if (bytes <= reported) continue;
      reported = bytes;
      out(downloading_record(name_, bytes, size_));
    }
  }
  std::string path_, name_;
  uint64_t size_;
  std::chrono::milliseconds every_;
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};
}  // namespace

std::string clean_camera_name(const char* raw, size_t max_len, int64_t unix_seconds) {
  size_t len = 0;
  while (len < max_len && raw[len]) ++len;
  std::string name(raw, len);
  size_t cut = name.find_last_of("/\\");
  if (cut != std::string::npos) name = name.substr(cut + 1);
  std::string clean;
  for (size_t i = 0; i < name.size();) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == '|') {
      clean += '_';
      ++i;
      continue;
    }
    size_t n = utf8_len(name, i);
    if (n == 0) {
      clean += '_';
      ++i;
      continue;
    }
    clean.append(name, i, n);
    i += n;
  }
  if (clean.empty() || clean == "." || clean == "..")
    clean = "capture_" + std::to_string(unix_seconds) + ".jpg";
  return clean;
}

// ---- handlers ---------------------------------------------------------------

EdsError CanonCppWorker::object_callback(uint32_t event, EdsBaseRef object, void* context) {
  if (!context) return 0;
  auto& w = *static_cast<CanonCppWorker*>(context);
  auto start = w.clock.now();
  uint64_t id = ++w.object_event_count;
  if (w.diagnostics)
    out(std::string(kLog) + "ObjectCallback ENTER id=" + std::to_string(id) + " event=" + hex_err(event) +
        " object=" + ptr_string(object));
  if (event == EDS_OBJECT_DIR_ITEM_REQUEST_TRANSFER && object) {
    // The frame's name and size go with its announcement: the station files
    // a frame that reaches it late for whoever it was announced for.
    EdsDirectoryItemInfo info{};
    const bool named = w.EdsGetDirectoryItemInfo_ && w.EdsGetDirectoryItemInfo_(object, &info) == 0 && info.fileName[0];
    out("CAPTURE_EVENT|event=" + hex_err(event) + "|id=" + std::to_string(id) +
        (named ? "|name=" + escape_field(clean_camera_name(info.fileName, sizeof info.fileName, 0)) +
                     "|size=" + std::to_string(info.size)
               : std::string()));
    w.object_event_counts[event]++;
    w.last_object_event = w.clock.now();
    if (w.held_reported) out("HELD|n=0|cleared=1");
    w.held_count = w.held_shots = w.held_created = 0;
    w.held_reported = false;
    bool watching = w.capture_enabled.load();
    out(std::string(kLog) + "DirItemRequestTransfer SEEN id=" + std::to_string(id) +
        " capture_enabled=" + (watching ? "1" : "0"));
    if (!watching && w.draining) {
      // A frame the camera still held from before this connect: dismissed only
      // when the card holds it, otherwise saved as a recovered photo.
      ++w.replay_count;
      bool on_card = false;
      if (!w.rescue_during_drain && named)
        on_card = w.card_holds_copy(std::string(info.fileName, strnlen(info.fileName, sizeof info.fileName)),
                                    info.size);
      if (on_card) {
        out("WARN|CAPTURE_IGNORED_NOT_WATCHING|Start Watching is not active. Transfer object canceled/released "
            "without download.");
        w.give_up_transfer(object, &info, "replayed transfer");
        ++w.left_on_card;
        // By name: the station tells the operator of it, also on a card it
        // sees for the first time.
        out("LEFT_ON_CARD|" + escape_field(clean_camera_name(info.fileName, sizeof info.fileName, 0)) +
            "|size=" + std::to_string(info.size) + "|time=" + std::to_string(info.dateTime));
      } else {
        ++w.rescued;
        w.download_item(object, id, true);
      }
      w.last_replay = w.clock.now();
      return 0;
    }
    if (watching) {
      w.download_item(object, id, false);
    } else {
      // The camera keeps the frame and offers it again at the next connect,
      // whose drain saves it (or dismisses it when its card holds it).
      out("WARN|CAPTURE_IGNORED_NOT_WATCHING|Start Watching is not active. Transfer left with the camera "
          "without download.");
      ++w.replay_count;
      w.last_replay = w.clock.now();
      if (w.EdsRelease_) w.EdsRelease_(object);
      return 0;
    }
  } else {
    w.object_event_counts[event]++;
    bool watching = w.capture_enabled.load();
    out("CAMERA_EVENT|event=" + hex_err(event) + "|name=" + event_name(event) + "|id=" + std::to_string(id) +
        "|watching=" + (watching ? "1" : "0"));
    if (event == EDS_OBJECT_VOLUME_ADDED || event == EDS_OBJECT_VOLUME_REMOVED) w.card_check_now.exchange(true);
    else if (event == EDS_OBJECT_DIR_ITEM_CREATED) {
      ++w.card_items_created;
      if (watching) w.note_held_evidence("created");
    } else if (event == EDS_OBJECT_VOLUME_INFO_CHANGED) {
      w.card_recheck_pending.exchange(true);
    }
    if (object && w.EdsRelease_) w.EdsRelease_(object);
  }
  if (w.diagnostics)
    out(std::string(kLog) + "ObjectCallback EXIT id=" + std::to_string(id) +
        " elapsed=" + fixed3(seconds_between(start, w.clock.now())) + "s");
  return 0;
}

void CanonCppWorker::note_held_evidence(const std::string& kind) {
  if (!capture_enabled) return;
  // With the card as destination the camera keeps photos by design: that is
  // no sign of photos held back from the computer.
  if (save_destination != "disk" && save_destination != "both") return;
  auto now = clock.now();
  if (last_object_event != time_point{} && seconds_between(last_object_event, now) <= 5.0) return;
  if (held_count == 0) first_held_time = now;
  ++held_count;
  if (kind == "shot") ++held_shots;
  else ++held_created;
}

EdsError CanonCppWorker::property_callback(uint32_t, uint32_t property, uint32_t, void* context) {
  if (!context) return 0;
  auto& w = *static_cast<CanonCppWorker*>(context);
  ++w.prop_events;
  if (property == EDS_PROP_IMAGE_QUALITY) w.file_type_dirty.exchange(true);
  else if (property == EDS_PROP_AVAILABLE_SHOTS) w.available_shots_dirty.exchange(true);
  return 0;
}

EdsError CanonCppWorker::state_callback(uint32_t event, uint32_t, void* context) {
  if (!context) return 0;
  auto& w = *static_cast<CanonCppWorker*>(context);
  if (event == EDS_STATE_SHUTDOWN) {
    out("DISCONNECTED|Camera shutdown/disconnect detected by the camera worker.");
    w.connected = false;
  } else if (event == EDS_STATE_WILL_SOON_SHUTDOWN) {
    if (w.camera && w.EdsSendCommand_) w.EdsSendCommand_(w.camera, EDS_CMD_EXTEND_SHUTDOWN_TIMER, 0);
  }
  return 0;
}

// ---- download ---------------------------------------------------------------

bool CanonCppWorker::give_up_transfer(EdsBaseRef item, const EdsDirectoryItemInfo* info, const char* why) {
  bool cancel = false;
  if (info && EdsDownloadCancel_)
    cancel = card_holds_copy(std::string(info->fileName, strnlen(info->fileName, sizeof info->fileName)), info->size);
  if (cancel) {
    out(std::string(kLog) + "Calling EdsDownloadCancel.");
    EdsError e = EdsDownloadCancel_(item);
    out(std::string(kLog) + "EdsDownloadCancel(" + why + "; the card holds the frame)=" + hex_err(e));
  } else {
    out(std::string(kLog) + "The camera keeps the frame (" + why + "; no card copy confirmed).");
  }
  if (EdsRelease_) EdsRelease_(item);
  return cancel;
}

void CanonCppWorker::download_item(EdsBaseRef item, uint64_t callback_id, bool recovered) {
  if (!item) return;
  auto start = clock.now();
  EdsDirectoryItemInfo info{};
  EdsError e = EdsGetDirectoryItemInfo_(item, &info);
  out(std::string(kLog) + "EdsGetDirectoryItemInfo=" + hex_err(e));
  if (e != 0) {
    out("ERROR|EdsGetDirectoryItemInfo failed: " + hex_err(e));
    if (EdsRelease_) EdsRelease_(item);
    return;
  }
  std::string name = clean_camera_name(info.fileName, sizeof info.fileName, static_cast<int64_t>(::time(nullptr)));
  // Its transfer stalled twice: asking for it again would only stall again,
  // and every frame behind it would wait.
  if (frames_to_leave.count({name, info.size})) {
    const bool cancelled = give_up_transfer(item, &info, "the station gave up on it");
    out("LEFT_WITH_CAMERA|" + escape_field(name) + "|size=" + std::to_string(info.size) +
        "|on_card=" + (cancelled ? "1" : "0"));
    return;
  }
  // A folder on a drive that is not mounted would be made on the disk below
  // its mount point, and the photo hidden when the drive comes back.
  if (!mounts::driveIsMountedForPath(download_dir, mount_table)) {
    out("ERROR|Storage unavailable: the drive holding the download folder is not mounted (" + download_dir +
        "); the camera keeps " + name);
    give_up_transfer(item, nullptr, "download folder offline");
    return;
  }
  std::error_code ec;
  fs::create_directories(download_dir, ec);
  fs::path final_path = fs::path(download_dir) / name;
  std::string folder = final_path.parent_path().string();
  std::string stem = final_path.stem().string();
  std::string ext = final_path.extension().string();
  long long ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
  std::string tmp_marker = ".orvanta_tmp_" + std::to_string(callback_id) + "_" + std::to_string(ticks);
  std::string temp_path = (fs::path(folder) / bounded_name(".", stem, tmp_marker, ext)).string();
  out(std::string(kLog) + "DownloadItem INFO callback_id=" + std::to_string(callback_id) + " filename=" + name +
      " size=" + std::to_string(info.size) + " temp_path=" + temp_path + " final_path=" + final_path.string());
  EdsStreamRef stream = nullptr;
  e = EdsCreateFileStream_(temp_path.c_str(), EDS_FILE_CREATE_ALWAYS, EDS_ACCESS_READ_WRITE, &stream);
  out(std::string(kLog) + "EdsCreateFileStream=" + hex_err(e));
  if (e != 0 || !stream) {
    if (stream && EdsRelease_) EdsRelease_(stream);
    out("ERROR|EdsCreateFileStream failed: " + hex_err(e));
    if (EdsRelease_) EdsRelease_(item);
    return;
  }
  out(downloading_record(name, 0, info.size));
  EdsError failed;
  {
    std::optional<TransferReporter> reporter;
    try {
      reporter.emplace(temp_path, name, info.size, transfer_report_interval);
    } catch (const std::system_error&) {
      // No thread to spare: the download goes on unreported.
    }
    failed = EdsDownload_(item, info.size, stream);
  }
  out(std::string(kLog) + "EdsDownload=" + hex_err(failed));
  // Releasing the stream closes the file; its bytes are then made durable
  // before anything tells the camera it may let the frame go.
  if (EdsRelease_) EdsRelease_(stream);
  std::string durable_error;
  if (failed == 0) durable_error = sync_file(temp_path, info.size);
  if (failed != 0 || !durable_error.empty()) {
    if (!durable_error.empty()) out(std::string(kLog) + "Download not durable: " + durable_error);
    give_up_transfer(item, &info, "download failed");
    ::unlink(temp_path.c_str());
    out("ERROR|Camera download failed: " + name + " err=" + hex_err(failed != 0 ? failed : kErrNotDurable));
    return;
  }

  // Never replace a photo already there (another frame, another station).
  std::string target = final_path.string();
  int rename_err = 0;
  bool placed = false;
  for (int n = 2;; ++n) {
    struct stat st {};
    bool taken = true;
    if (::stat(target.c_str(), &st) != 0 && errno == ENOENT) taken = false;
    // The same photo already under that name: a worker stopped after the
    // rename but before the camera heard the transfer was complete. It is
    // reported again instead of saved twice.
    if (taken && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == info.size &&
        same_bytes(temp_path, target)) {
      ::unlink(temp_path.c_str());
      out(std::string(kLog) + "The photo is already in the download folder: " + target);
      placed = true;
      break;
    }
    if (!taken) {
      rename_err = rename_noreplace(temp_path, target);
      if (rename_err == 0) {
        placed = true;
        break;
      }
      if (rename_err != EEXIST) break;
    }
    if (n >= 10000) {
      rename_err = EEXIST;
      break;
    }
    target = (fs::path(folder) / (stem + " (" + std::to_string(n) + ")" + ext)).string();
  }
  std::string parked;
  if (!placed) {
    out(std::string(kLog) + "Final rename failed: " + temp_path + " -> " + target +
        " error=" + std::strerror(rename_err));
    fs::path rec_dir = fs::path(download_dir) / "Orvanta Recovery";
    fs::create_directories(rec_dir, ec);
    std::string rec_marker = "_recovered_" + std::to_string(callback_id) + "_" + std::to_string(ticks);
    std::string rec_path = (rec_dir / bounded_name("", stem, rec_marker, ext)).string();
    int second = rename_noreplace(temp_path, rec_path);
    if (second != 0) {
      // The only whole copy would be a hidden temporary: the camera keeps the
      // frame instead and offers it again.
      ::unlink(temp_path.c_str());
      give_up_transfer(item, nullptr, "rename failed twice");
      out("ERROR|Photo could not be saved: " + name + " (rename failed twice: " + std::strerror(second) +
          "); the camera keeps it");
      return;
    }
    parked = rec_path;
    target = rec_path;
  }
  sync_folder(fs::path(target).parent_path().string());
  failed = EdsDownloadComplete_(item);
  out(std::string(kLog) + "EdsDownloadComplete=" + hex_err(failed));
  // The photo is whole under its name: it is reported even when the camera
  // refused the completion (it may then offer the frame again).
  if (EdsRelease_) EdsRelease_(item);
  if (!parked.empty()) {
    out("RECOVERY_REQUIRED|" + escape_field(parked) + "|final rename failed; photo parked in Orvanta Recovery");
    out("ERROR|Photo saved but could not be filed \xE2\x80\x94 kept at: " + parked);
    return;
  }
  ++downloads;
  last_download = clock.now();
  double elapsed = seconds_between(start, last_download);
  out(std::string(kLog) + "DownloadItem EXIT callback_id=" + std::to_string(callback_id) + " filename=" + name +
      " elapsed=" + fixed3(elapsed) + "s count=" + std::to_string(downloads));
  if (elapsed >= 1.25)
    out("TRANSFER_STALL|download_elapsed=" + fixed2(elapsed) + "|filename=" + name +
        "|count=" + std::to_string(downloads));
  out("STATUS|Downloaded: " + name);
  out(std::string(recovered ? "RECOVERED|" : "DOWNLOADED|") + escape_field(target));
}

// ---- health -----------------------------------------------------------------

void CanonCppWorker::camera_health_tick() {
  if (!connected || !camera) return;
  auto now = clock.now();
  bool due = card_check_now.exchange(false);
  if (!due && card_recheck_pending && seconds_between(last_card_check, now) > 10.0) due = true;
  if (due) {
    card_recheck_pending.exchange(false);
    last_card_check = now;
    bool present = camera_has_storage_card(false);
    if (present != card_present) {
      present = camera_has_storage_card(true);
      out(std::string("CARD_CHANGED|present=") + (present ? "1" : "0"));
      card_present = present;
    }
    apply_save_for_card(present);
  }
  if (available_shots_dirty.exchange(false) && EdsGetPropertyData_) {
    uint32_t v = 0;
    if (EdsGetPropertyData_(camera, EDS_PROP_AVAILABLE_SHOTS, 0, 4, &v) == 0) {
      out("CAMERA_PROP|AvailableShots=" + std::to_string(v) + "|was=" + std::to_string(available_shots));
      if (capture_enabled && v < available_shots && available_shots - v <= 3 && !file_type_dirty)
        note_held_evidence("shot");
      available_shots = v;
    }
  }
  if (held_count > 0 && !held_reported && seconds_between(first_held_time, now) > 15.0) {
    held_reported = true;
    out("HELD|n=" + std::to_string(held_count) + "|shots=" + std::to_string(held_shots) +
        "|created=" + std::to_string(held_created) + "|secs=" + fixed2(seconds_between(first_held_time, now)));
  }
  if (capture_enabled && seconds_between(last_download, now) > 60.0 &&
      (last_quiet_report == time_point{} || seconds_between(last_quiet_report, now) > 60.0)) {
    last_quiet_report = now;
    std::string events;
    for (const auto& [code, count] : object_event_counts) {
      if (!events.empty()) events += ",";
      events += std::string(event_name(code)) + "=" + std::to_string(count);
    }
    if (events.empty()) events = "none";
    out("CAMERA_QUIET|secs=" + fixed2(seconds_between(last_download, now)) + "|pumps=" + std::to_string(pump_count) +
        "|keepalive=" + hex_err(last_keepalive_err) + "|prop_events=" + std::to_string(prop_events) +
        "|object_events=" + events + "|save=" + (card_host_only ? std::string("disk(no card)") : save_destination) +
        "|unannounced=" + std::to_string(held_count));
  }
}

void CanonCppWorker::keepalive_if_needed() {
  if (!connected || !camera || !EdsSendCommand_) return;
  auto now = clock.now();
  if (seconds_between(last_keepalive, now) <= 20.0) return;
  EdsError e = EdsSendCommand_(camera, EDS_CMD_EXTEND_SHUTDOWN_TIMER, 0);
  if (e != last_keepalive_err)
    out("CAMERA_KEEPALIVE|err=" + hex_err(e) + "|was=" + hex_err(last_keepalive_err));
  last_keepalive_err = e;
  last_keepalive = now;
}

}  // namespace orvanta::worker
