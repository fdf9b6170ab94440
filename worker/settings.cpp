// Save destination, file type, download folder, remote shutter and DIAG.
#include "worker/canon_cpp_worker.h"
#include "worker/protocol.h"

namespace orvanta::worker {

namespace {
const char* const kLog = "LOG|[CPP_WORKER] ";

// The codes that busy_retry answers with another call; any other result ends it at once.
bool is_busy(EdsError e) { return e == 0x81 || e == 0xC0 || e == 0x2019; }

// Builds a comparison key from the JPEG part of a quality value: size above, quality in the low
// four bits. The primary half is tried first, then the secondary one unless its size is 0xFF. So
// 0x0013FF0F and 0x00640013 both give key 3 and count as the same JPEG setting.
bool has_jpeg_key(uint32_t v, uint32_t& key) {
  uint32_t pfmt = (v >> 20) & 0xF, psize = (v >> 24) & 0xFF, pq = (v >> 16) & 0xF;
  uint32_t ssize = (v >> 8) & 0xFF, sfmt = (v >> 4) & 0xF, sq = v & 0xF;
  if (pfmt == 1) {
    key = psize * 16 + pq;
    return true;
  }
  if (ssize != 0xFF && sfmt == 1) {
    key = ssize * 16 + sq;
    return true;
  }
  return false;
}

// The same key for RAW, looked for in the primary half alone: 0x0064FF0F gives 0*16+4=4.
bool has_raw_key(uint32_t v, uint32_t& key) {
  if (((v >> 20) & 0xF) != 6) return false;
  key = ((v >> 24) & 0xFF) * 16 + ((v >> 16) & 0xF);
  return true;
}
}  // namespace

// A secondary size of 0xFF marks a single file. With a second file, only a RAW primary and a JPEG
// secondary make "both".
std::string quality_class(uint32_t v) {
  uint32_t pfmt = (v >> 20) & 0xF;
  uint32_t ssize = (v >> 8) & 0xFF, sfmt = (v >> 4) & 0xF;
  if (ssize != 0xFF) return (sfmt == 1 && pfmt == 6) ? "both" : "other";
  if (pfmt == 6) return "raw";
  if (pfmt == 1) return "jpeg";
  return "other";
}

// Picks from the camera's list the value of the requested class nearest to the current one, or a
// fixed value when the list is missing or lacks that class. Going from 0x0013FF0F to "both",
// candidate 0x00640013 scores 40 for the same JPEG key, 20 for RAW size 0 and 10 for RAW quality
// 4, together 70.
uint32_t choose_quality(const std::string& request, bool have_current, uint32_t current, const int32_t* desc,
                        int count, bool have_desc) {
  bool kept = false;
  uint32_t best = 0;
  int best_score = -1;
  if (have_desc) {
    uint32_t cur_jpeg = 0, cur_raw = 0;
    bool cur_has_jpeg = have_current && has_jpeg_key(current, cur_jpeg);
    bool cur_has_raw = have_current && has_raw_key(current, cur_raw);
    for (int i = 0; i < count && i < EDS_PROPERTY_DESC_MAX; ++i) {
      uint32_t v = static_cast<uint32_t>(desc[i]);
      if (quality_class(v) != request) continue;
      int score = 0;
      uint32_t jk;
      if (has_jpeg_key(v, jk)) {
        if (cur_has_jpeg)
          score += jk == cur_jpeg ? 40 : ((jk >> 4) == (cur_jpeg >> 4) ? 20 : 0);
        else
          score += ((jk >> 4) == 0 ? 20 : 0) + ((jk & 0xF) == 3 ? 10 : 0);
      }
      uint32_t rk;
      if (has_raw_key(v, rk)) {
        if (cur_has_raw)
          score += rk == cur_raw ? 40 : 0;
        else
          score += ((rk >> 4) == 0 ? 20 : 0) + ((rk & 0xF) == 4 ? 10 : 0);
      }
      // On a tie the earlier entry stays. best_score starts at -1, so even a candidate with score
      // 0 beats the fixed fallback.
      if (score > best_score) {
        best_score = score;
        best = v;
        kept = true;
      }
    }
  }
  if (kept) return best;
  if (request == "raw") return 0x0064FF0F;
  if (request == "jpeg") return 0x0013FF0F;
  return 0x00640013;
}

// Makes up to 13 calls with about 250 ms between them and returns the last code, which may still
// be a busy one. The call must bear repeating, and since events are pumped and reads served in
// between, other worker code can run before this returns.
EdsError CanonCppWorker::busy_retry(const std::function<EdsError()>& call) {
  EdsError e = call();
  for (int retries = 0; is_busy(e) && retries < 12 && !stopping(); ++retries) {
    light_pump_for_ms(150);
    pause_ms(100);
    e = call();
  }
  return e;
}

bool CanonCppWorker::set_save_to(const std::string& destination, bool persist) {
  if (!camera || !EdsSetPropertyData_) {
    out("ERROR|Cannot set save destination because camera is not connected.");
    return false;
  }
  // An empty destination means the stored one; an unknown word ends up as "both".
  std::string d = ascii_lower(destination.empty() ? save_destination : destination);
  std::string name;
  uint32_t value;
  if (d == "disk" || d == "host") {
    name = "disk";
    value = EDS_SAVE_TO_HOST;
  } else if (d == "card" || d == "camera") {
    name = "card";
    value = EDS_SAVE_TO_CAMERA;
  } else {
    name = "both";
    value = EDS_SAVE_TO_BOTH;
  }
  // Announces the host's room before and again after SaveTo is set. The numbers are fixed, not the
  // disk's real free space. For "card", or without EdsSetCapacity, the step counts as done.
  auto capacity_step = [&]() -> bool {
    if (name == "card" || !EdsSetCapacity_) return true;
    EdsCapacity cap{2147483647, 4096, 1};
    EdsError e = busy_retry([&] { return EdsSetCapacity_(camera, cap); });
    out(std::string(kLog) + "EdsSetCapacity(host capacity for " + name + ")=" + hex_err(e));
    if (e != 0) {
      out("ERROR|EdsSetCapacity failed: " + hex_err(e));
      return false;
    }
    return true;
  };
  if (!capacity_step()) return false;
  EdsError e = busy_retry([&] { return EdsSetPropertyData_(camera, EDS_PROP_SAVE_TO, 0, 4, &value); });
  out(std::string(kLog) + "EdsSetPropertyData(SaveTo=" + name + ")=" + hex_err(e));
  if (e != 0) {
    out("ERROR|EdsSetPropertyData(SaveTo) failed: " + hex_err(e));
    return false;
  }
  if (!capacity_step()) return false;
  // Without persist the camera changes but save_destination keeps the chosen value, which
  // apply_save_for_card relies on.
  if (persist) {
    save_destination = name;
    card_host_only = false;
  }
  out("SAVE_DEST|" + name + (persist ? "" : "|for_now=1"));
  return true;
}

bool CanonCppWorker::apply_save_for_card(bool present) {
  // Only "both" depends on the card: without one the camera is switched to disk, and when a card
  // is back save_destination still says "both" and is applied again.
  bool host_only = save_destination == "both" && !present;
  if (host_only == card_host_only) return true;
  card_host_only = host_only;
  out(std::string("CARD_HOST_ONLY|") + (host_only ? "1" : "0"));
  return set_save_to(host_only ? "disk" : save_destination, false);
}

bool CanonCppWorker::set_file_type(const std::string& requested) {
  std::string req = ascii_lower(requested);
  if (req != "raw" && req != "jpeg" && req != "both") {
    out("ERROR|Unknown file type: " + requested);
    return false;
  }
  if (!camera || !connected || !EdsSetPropertyData_) {
    out("ERROR|Cannot set the file type because camera is not connected.");
    return false;
  }
  bool have_current = false;
  uint32_t current = 0;
  // A camera already in the requested class is left alone, so its size and quality stay as they
  // are. If the read fails, the choice is made without a current value.
  if (EdsGetPropertyData_ && EdsGetPropertyData_(camera, EDS_PROP_IMAGE_QUALITY, 0, 4, &current) == 0) {
    if (quality_class(current) == req) {
      out("FILE_TYPE|" + req);
      return true;
    }
    have_current = true;
  }
  EdsPropertyDesc desc{};
  bool have_desc = EdsGetPropertyDesc_ && EdsGetPropertyDesc_(camera, EDS_PROP_IMAGE_QUALITY, &desc) == 0;
  uint32_t chosen = choose_quality(req, have_current, current, desc.propDesc,
                                   have_desc ? std::min(desc.numElements, EDS_PROPERTY_DESC_MAX) : 0, have_desc);
  EdsError e = 0;
  for (int i = 0; i < 12; ++i) {
    e = EdsSetPropertyData_(camera, EDS_PROP_IMAGE_QUALITY, 0, 4, &chosen);
    if ((e != 0x81 && e != 0x2019) || stopping()) break;
    if (i + 1 < 12) {
      light_pump_for_ms(150);
      pause_ms(100);
    }
  }
  out(std::string(kLog) + "EdsSetPropertyData(ImageQuality=" + hex_err(chosen) + " for " + req +
      ")=" + hex_err(e));
  if (e != 0)
    out("ERROR|The camera would not change its file type (" + hex_err(e) + ") \xE2\x80\x94 set it on the camera");
  // Set after a failure too, so the next report_file_type_if_dirty reads back what the camera
  // really holds.
  file_type_dirty.exchange(true);
  return e == 0;
}

void CanonCppWorker::report_file_type_if_dirty() {
  // The flag is cleared before the read, so a change that sets it meanwhile is reported by the
  // next call.
  if (!file_type_dirty.exchange(false)) return;
  if (!camera || !connected || !EdsGetPropertyData_) return;
  uint32_t v = 0;
  if (EdsGetPropertyData_(camera, EDS_PROP_IMAGE_QUALITY, 0, 4, &v) != 0) return;
  std::string cls = quality_class(v);
  out(std::string(kLog) + "ImageQuality=" + hex_err(v) + " (" + cls + ")");
  out("FILE_TYPE|" + cls);
}

// An empty folder keeps the old one; the path is stored without a check that it exists.
void CanonCppWorker::set_download_dir(const std::string& folder) {
  if (folder.empty()) return;
  download_dir = folder;
  out(std::string(kLog) + "download_dir updated to: " + folder);
  out("DOWNLOAD_DIR|" + escape_field(folder));
}

bool CanonCppWorker::remote_capture(bool without_af) {
  if (!connected || !camera) {
    out("ERROR|Camera is not connected.");
    return false;
  }
  int32_t press = without_af ? EDS_SHUTTER_COMPLETELY_NON_AF : EDS_SHUTTER_COMPLETELY;
  EdsError e = EdsSendCommand_(camera, EDS_CMD_PRESS_SHUTTER, press);
  out(std::string(kLog) + "EdsSendCommand(ShutterDown)=" + hex_err(e));
  if (e == 0) {
    e = EdsSendCommand_(camera, EDS_CMD_PRESS_SHUTTER, EDS_SHUTTER_OFF);
    out(std::string(kLog) + "EdsSendCommand(ShutterOff)=" + hex_err(e));
    if (e == 0) {
      // Both commands were accepted; this does not say that a picture has arrived.
      out("REMOTE_CAPTURED|OK");
      return true;
    }
  }
  out("ERROR|Remote capture failed: " + hex_err(e));
  return false;
}

// last_download_age is in seconds and counts from the worker's construction until last_download is
// set again.
void CanonCppWorker::diag(size_t queue_length) {
  out(std::string("DIAG|connected=") + (connected ? "1" : "0") + "|pump_enabled=" + (pump_enabled ? "1" : "0") +
      "|capture_enabled=" + (capture_enabled ? "1" : "0") + "|pump_mode=" + pump_mode +
      "|downloads=" + std::to_string(downloads) + "|cmd_qsize=" + std::to_string(queue_length) +
      "|last_download_age=" + fixed2(seconds_between(last_download, clock.now())));
}

}  // namespace orvanta::worker
