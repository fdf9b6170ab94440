// The connect sequence, the storage card check and the replayed-transfer drain.
#include <cstring>

#include "worker/canon_cpp_worker.h"
#include "worker/open_watch.h"
#include "worker/protocol.h"

namespace orvanta::worker {

namespace {
const char* const kLog = "LOG|[CPP_WORKER] ";
}

// An empty text falls back to the current destination, and the second call cannot recurse again
// because its text is not empty. So "" with current "Card" gives "card", "HOST" gives "disk", and
// an unknown word gives "both".
std::string map_connect_destination(const std::string& text, const std::string& current) {
  std::string t = ascii_lower(text);
  if (t.empty()) {
    if (ascii_lower(current).empty()) return "both";
    return map_connect_destination(current, "both");
  }
  if (t == "disk" || t == "host" || t == "computer") return "disk";
  if (t == "card" || t == "camera") return "card";
  return "both";
}

// Runs in stages: load the SDK, find the camera, open a session, look for a card, set the
// destination, drain old transfers. `connected` is raised only after the last stage. Once a camera
// is found, every failing exit goes through an SDK reset first.
bool CanonCppWorker::connect(const std::string& destination) {
  save_destination = map_connect_destination(destination, save_destination);
  if (connected && session_open && camera) {
    out("CONNECT_TIMING|open=0.00|replay_n=0|replay_s=0.00|total=0.00|already_connected=1");
    out("STATUS|Connected (" + save_destination + ")");
    out("CONNECTED|OK");
    file_type_dirty.exchange(true);
    return true;
  }
  // A camera reference left from a connection that ended without a reset (the
  // camera shut down) is released before starting again.
  if (camera) full_sdk_reset(false);
  session_open = false;
  card_warned = false;
  connect_started = clock.now();
  replay_count = 0;
  open_secs = 0;
  replay_secs = 0;

  out("STATUS|Loading Canon SDK...");
  auto t0 = clock.now();
  auto done = begin_sdk_startup_watchdog("connect");
  // The SDK is initialized only when the library and its symbols loaded. The watchdog's flag is
  // raised on failure too, before the early return.
  bool ok = load_library_and_symbols() && initialize_sdk();
  done->store(true);
  out("CONNECT_SDK|init=" + fixed2(seconds_between(t0, clock.now())) + "s|ok=" + (ok ? "1" : "0"));
  if (!ok) return false;

  // The handler is optional: discovery goes ahead without it, and an error from setting it is only
  // logged.
  if (detect_strategy == "list_only" || !EdsSetCameraAddedHandler_) {
    out(std::string(kLog) + "CameraAdded handler disabled for detect_strategy=" + detect_strategy);
  } else {
    EdsError e = EdsSetCameraAddedHandler_(&CanonCppWorker::camera_added_callback, this);
    out(std::string(kLog) + "EdsSetCameraAddedHandler=" + hex_err(e));
  }
  out("STATUS|Waiting for camera USB connection...");
  out("STATUS|Connecting to camera......");
  out(std::string(kLog) + "Native detect strategy=" + detect_strategy);
  log_usb_visibility("before discovery");

  void* found = nullptr;
  EdsError derr = get_first_camera_with_detect_strategy(&found);
  // The stop is tested before the result, since it may arrive during discovery. A camera found by
  // then is not yet held by the member, so it is released here.
  if (stopping()) {
    if (found && EdsRelease_) EdsRelease_(found);
    out(std::string(kLog) + "Connect abandoned: the worker is stopping.");
    failed_enumeration_sdk_reset();
    return false;
  }
  if (derr != 0 || !found) {
    if (found && EdsRelease_) EdsRelease_(found);
    log_usb_visibility("after discovery failed");
    out(std::string(kLog) + "Discovery failed before session open. Performing safe failed-enumeration SDK reset.");
    failed_enumeration_sdk_reset();
    out("ERROR|Camera not detected by the camera worker. LastErr=" + hex_err(derr) +
        " camera_added_seen=" + (camera_added_seen ? "1" : "0") + " detect_strategy=" + detect_strategy);
    return false;
  }
  // The member holds the reference from here on, so later failures leave the release to
  // full_sdk_reset instead of releasing `found`.
  camera = found;
  if (!register_camera_handlers()) {
    full_sdk_reset(false);
    return false;
  }

  out("STATUS|Opening camera session...");
  EdsError last = 0;
  // Up to ten tries. A busy camera is given 700 ms of pumping and a 900 ms pause after each
  // failure, other errors 350 and 250. Ten busy answers thus add about 16 s to the time spent in
  // the open calls.
  for (int i = 1; i <= 10; ++i) {
    out("CONNECT_OPENING|i=" + std::to_string(i));
    auto start = clock.now();
    auto before = daemon_cpu_snapshot();
    auto watch = begin_open_watch(i, connect_experiment, before);
    last = EdsOpenSession_(camera);
    watch->store(true);
    double took = seconds_between(start, clock.now());
    // The second processor-time snapshot is taken only for an open of 2 s or more, so quick
    // attempts print no CONNECT_DAEMONS record.
    if (took >= 2.0) {
      auto after = daemon_cpu_snapshot();
      out("CONNECT_DAEMONS|i=" + std::to_string(i) + "|during_open=" + daemon_delta_line(before, after));
    }
    open_secs += took;
    out(std::string(kLog) + "EdsOpenSession attempt " + std::to_string(i) + "=" + hex_err(last) +
        " took=" + fixed2(took) + "s");
    out("CONNECT_ATTEMPT|i=" + std::to_string(i) + "|err=" + hex_err(last) + "|took=" + fixed2(took) + "s");
    if (last == 0) {
      session_open = true;
      break;
    }
    bool in_use = last == EDS_ERR_DEVICE_IN_USE;
    light_pump_for_ms(in_use ? 700 : 350);
    pause_ms(in_use ? 900 : 250);
    if (stopping()) break;
  }
  // Tested before the failure report below, so a connect given up because of a stop is not
  // announced as a busy camera or a failed open. A session that did open carries on, and the drain
  // notices the stop.
  if (!session_open && stopping()) {
    out(std::string(kLog) + "Connect abandoned while opening the session: the worker is stopping.");
    full_sdk_reset(false);
    return false;
  }
  if (!session_open) {
    out("CONNECT_FAILED|attempts=10|last=" + hex_err(last) + "|open_total=" + fixed2(open_secs) + "s");
    if (last == EDS_ERR_DEVICE_IN_USE)
      out("ERROR|Camera busy (EdsOpenSession 0x000000C0). Close EOS Utility, Photos, or Image Capture if open "
          "\xE2\x80\x94 or unplug and replug the camera.");
    else
      out("ERROR|EdsOpenSession failed: " + hex_err(last));
    full_sdk_reset(false);
    return false;
  }

  rescued = 0;
  card_host_only = false;
  last_object_event = time_point{};
  available_shots = 0;
  held_count = held_shots = held_created = 0;
  held_reported = false;
  object_event_counts.clear();
  prop_events = 0;

  // The card is looked for before the destination is set, because the answer decides whether
  // "both" can be used as it stands.
  bool card = camera_has_storage_card(true);
  no_card_during_drain = !card;
  // With "disk" the camera keeps no card copy: a frame whose transfer was cut
  // off exists only in the camera, so it is saved too. Asked to, the drain
  // saves what the card holds as well.
  rescue_during_drain = !card || save_destination == "disk" || connect_rescue;
  if (connect_rescue)
    out(std::string(kLog) + "connect asked for every frame the camera holds: the drain saves them, card or not");
  // Only "both" falls back to saving on the computer alone. "card" without a card keeps its mode
  // and gets the warning further down.
  card_host_only = save_destination == "both" && !card;
  card_present = card;
  // A check requested earlier, for example by SET_SAVE_DEST, is answered by the one just made, so
  // both requests are cleared and the check time starts afresh.
  card_recheck_pending.exchange(false);
  card_check_now.exchange(false);
  last_card_check = clock.now();
  out(std::string("CARD|present=") + (card ? "1" : "0"));

  // The camera forgets where to save at every session open. The photographer
  // may shoot while the drain below runs: set before it, such a frame is
  // offered to this station, not refused for want of a card nor kept on the
  // card alone.
  out("STATUS|Setting save destination...");
  bool set_ok;
  if (card_host_only) {
    out("CARD_HOST_ONLY|1");
    set_ok = set_save_to("disk", false);
  } else {
    set_ok = set_save_to(save_destination, true);
  }
  if (!set_ok) {
    full_sdk_reset(false);
    return false;
  }

  left_on_card = 0;
  // While this is set, card_holds_copy reuses one card listing instead of walking the card for
  // each frame.
  draining = true;
  drain_replayed_transfers();
  draining = false;
  if (card && !stopping()) report_card_files();
  // Dropped only after the report, which may reuse the listing. Later questions must read the card
  // again, as its files change during the session.
  card_files_cache.reset();
  no_card_during_drain = false;
  rescue_during_drain = false;

  if (save_mode_needs_card(save_destination)) {
    out("STATUS|Checking camera memory card...");
    warn_once_if_card_missing_for_connect();
  }
  if (EdsGetPropertyData_) {
    uint32_t shots = 0;
    // If the property cannot be read, the count stays at the 0 set earlier, and the record below
    // shows 0.
    if (EdsGetPropertyData_(camera, EDS_PROP_AVAILABLE_SHOTS, 0, 4, &shots) == 0) available_shots = shots;
  }
  out("CAMERA_PROP|AvailableShots=" + std::to_string(available_shots) + "|at=connect");

  connected = true;
  capture_enabled.exchange(false);
  pump_enabled.exchange(true);
  // The command loop adds this to last_pump to find its next wait: 100 ms after the connect, 150
  // ms are left and it waits 151.
  pump_interval_ms = 250;
  // A frame shot now waits in the camera for one pump interval, time for the
  // station's "PUMP_ACTIVE" to arrive, rather than being left with the
  // camera as one offered while not watching.
  last_pump = clock.now();
  pump_handled_event = false;
  last_keepalive = clock.now();
  last_download = clock.now();
  out(std::string(kLog) + "Camera session open; the camera worker is connected.");
  out("CONNECT_TIMING|open=" + fixed2(open_secs) + "|replay_n=" + std::to_string(replay_count) +
      "|replay_s=" + fixed2(replay_secs) + "|total=" + fixed2(seconds_between(connect_started, clock.now())));
  out("STATUS|Connected (" + save_destination + ")");
  out("CONNECTED|OK");
  // Raised last, so the command loop reports the file type after CONNECTED|OK, once the commands
  // already queued have been handled.
  file_type_dirty.exchange(true);
  return true;
}

// Returns false as well when the camera cannot be asked, so false does not prove that the slots
// are empty. `slot_lines` affects only the records of the slot-by-slot check.
bool CanonCppWorker::camera_has_storage_card(bool slot_lines) {
  if (!camera || !EdsGetChildCount_) {
    out(std::string(kLog) + "card_check skipped: camera or EdsGetChildCount unavailable");
    return false;
  }
  uint32_t count = 0;
  EdsError e = EdsGetChildCount_(camera, &count);
  out(std::string(kLog) + "card_check EdsGetChildCount(camera)=" + hex_err(e) +
      " volume_count=" + std::to_string(count));
  if (e != 0) return false;
  if (!EdsGetVolumeInfo_ || !EdsGetChildAtIndex_) {
    out("CARD_SLOT|method=count|volumes=" + std::to_string(count));
    // Without the volume calls the count is the only evidence, and an empty slot listed as a
    // volume cannot be told from a card.
    return count > 0;
  }
  if (count == 0) return false;
  bool any = false;
  // At most four volumes are read. The loop does not end at the first card, so each of these slots
  // gets its record.
  for (uint32_t i = 0; i < count && i < 4; ++i) {
    EdsBaseRef vol = nullptr;
    EdsError ge = EdsGetChildAtIndex_(camera, static_cast<int32_t>(i), &vol);
    if (ge != 0 || !vol) {
      if (vol && EdsRelease_) EdsRelease_(vol);
      if (slot_lines) out("CARD_SLOT|i=" + std::to_string(i) + "|err=" + hex_err(ge));
      continue;
    }
    EdsVolumeInfo info{};
    EdsError ie = EdsGetVolumeInfo_(vol, &info);
    if (EdsRelease_) EdsRelease_(vol);
    // A volume counts as a card only when its information was read and both its type and its
    // capacity are nonzero.
    bool is_card = ie == 0 && info.storageType != 0 && info.maxCapacity != 0;
    any = any || is_card;
    if (slot_lines) {
      // The label becomes a C string below, so its last byte is forced to zero to keep the read
      // inside the array. Sizes are shown in whole MiB: 32,000,000,000 bytes shifted by 20 give
      // 30517.
      info.volumeLabel[sizeof info.volumeLabel - 1] = 0;
      out("CARD_SLOT|i=" + std::to_string(i) + "|err=" + hex_err(ie) + "|type=" + std::to_string(info.storageType) +
          "|cap_mb=" + std::to_string(info.maxCapacity >> 20) + "|free_mb=" +
          std::to_string(info.freeSpaceInBytes >> 20) + "|label=" + escape_field(info.volumeLabel) +
          "|card=" + (is_card ? "1" : "0"));
    }
  }
  return any;
}

namespace {
// Files of a volume or folder, two folder levels deep (DCIM, then 100CANON).
void list_card_folder(CanonCppWorker& w, EdsBaseRef parent, int depth, CanonCppWorker::CardFiles& files) {
  uint32_t count = 0;
  if (w.EdsGetChildCount_(parent, &count) != 0) return;
  // The limit covers the whole listing, since the nested calls fill the same map.
  for (uint32_t i = 0; i < count && files.size() < 100000; ++i) {
    // A full card takes a while to list: the station's questions are answered
    // meanwhile.
    if (i % 64 == 63) w.serve_pending_reads();
    EdsBaseRef child = nullptr;
    EdsError e = w.EdsGetChildAtIndex_(parent, static_cast<int32_t>(i), &child);
    if (e != 0 || !child) {
      if (child && w.EdsRelease_) w.EdsRelease_(child);
      continue;
    }
    EdsDirectoryItemInfo info{};
    if (w.EdsGetDirectoryItemInfo_(child, &info) == 0) {
      // The name may fill its array without a closing NUL, so the length is bounded by the array
      // size.
      std::string name(info.fileName, strnlen(info.fileName, sizeof info.fileName));
      if (info.isFolder) {
        // The volume is depth 0, DCIM is listed at depth 1 and 100CANON at depth 2, where further
        // folders are skipped.
        if (depth < 2) list_card_folder(w, child, depth + 1, files);
      } else {
        // Name and size form the key, so two files alike in both, in different folders, become one
        // entry with the later-read time.
        files[{name, info.size}] = info.dateTime;
      }
    }
    // Released only after the nested call, which uses this child as its parent.
    if (w.EdsRelease_) w.EdsRelease_(child);
  }
}
}  // namespace

// An empty result can mean an empty card, no card or a failed call; callers cannot tell these
// apart.
CanonCppWorker::CardFiles CanonCppWorker::list_card_files() {
  CardFiles files;
  if (!camera || !EdsGetChildCount_ || !EdsGetChildAtIndex_ || !EdsGetVolumeInfo_ || !EdsGetDirectoryItemInfo_)
    return files;
  uint32_t volumes = 0;
  if (EdsGetChildCount_(camera, &volumes) != 0) return files;
  for (uint32_t i = 0; i < volumes && i < 4; ++i) {
    EdsBaseRef vol = nullptr;
    EdsError e = EdsGetChildAtIndex_(camera, static_cast<int32_t>(i), &vol);
    if (e != 0 || !vol) {
      if (vol && EdsRelease_) EdsRelease_(vol);
      continue;
    }
    EdsVolumeInfo info{};
    if (EdsGetVolumeInfo_(vol, &info) == 0 && info.storageType != 0 && info.maxCapacity != 0)
      list_card_folder(*this, vol, 0, files);
    if (EdsRelease_) EdsRelease_(vol);
  }
  return files;
}

// Name and size must both match: a file of the same name with another size is no copy. If the card
// cannot be listed the answer is false.
bool CanonCppWorker::card_holds_copy(const std::string& camera_name, uint64_t size) {
  if (camera_name.empty()) return false;
  if (draining) {
    if (!card_files_cache) {
      // The counter is noted before the listing starts. A file counted while the listing runs then
      // makes it look outdated to report_card_files, which lists again rather than miss it.
      card_items_created_at_listing = card_items_created;
      card_files_cache = list_card_files();
    }
    return card_files_cache->count({camera_name, size}) > 0;
  }
  return list_card_files().count({camera_name, size}) > 0;
}

void CanonCppWorker::report_card_files() {
  if (!EdsGetDirectoryItemInfo_ || !EdsGetVolumeInfo_ || !EdsGetChildAtIndex_) return;
  // Listed again when the camera made a file since: a frame shot during the
  // connect must be in the listing, or the card notice misses it.
  const bool current = card_files_cache && card_items_created == card_items_created_at_listing;
  const CardFiles files = current ? *card_files_cache : list_card_files();
  for (const auto& [key, time] : files) {
    const std::string name = clean_camera_name(key.first.c_str(), key.first.size(), 0);
    out("CARD_FILE|" + escape_field(name) + "|size=" + std::to_string(key.second) + "|time=" + std::to_string(time));
  }
  // Closes the list and is sent for an empty one too, with n=0.
  out("CARD_FILES|n=" + std::to_string(files.size()));
}

bool CanonCppWorker::save_mode_needs_card(const std::string& destination) const {
  std::string d = ascii_lower(destination);
  return d == "card" || d == "camera" || d == "both" || d == "disk+card" || d == "card+disk";
}

void CanonCppWorker::warn_once_if_card_missing_for_connect() {
  // card_warned is cleared by each new connect, which limits the warning to one per connection.
  // With card_host_only set, photos already go to the computer and no card is needed.
  if (card_warned || !save_mode_needs_card(save_destination) || card_host_only) return;
  // The card is read again rather than trusting the earlier answer, so one inserted during the
  // drain prevents the warning.
  if (camera_has_storage_card(true)) {
    out(std::string(kLog) + "card_check card_present=1");
    return;
  }
  card_warned = true;
  out("WARN|CARD_MISSING|Camera card is not detected. Insert a memory card when using Card or Both mode.");
}

// Works in two phases: a 60 ms look for replayed requests, then, only if replay_count moved,
// pumping until they stop coming. This method only reads replay_count and last_replay.
void CanonCppWorker::drain_replayed_transfers() {
  uint32_t before = replay_count;
  auto start = clock.now();
  while (!stopping() && seconds_between(start, clock.now()) * 1000.0 < 60) {
    pump_native_once();
    serve_pending_reads();
    clock.sleep_ms(20);
  }
  // Nothing was replayed: the connect goes on after the short look, without a REPLAY record.
  if (replay_count == before) {
    replay_secs = 0;
    return;
  }
  auto last_status = clock.now();
  for (;;) {
    pump_native_once();
    serve_pending_reads();
    clock.sleep_ms(8);
    auto now = clock.now();
    // The quiet time runs from the latest request, so each new one extends the drain. Requests at
    // 0.1 s and 0.5 s end it shortly after 1.0 s.
    if (seconds_between(last_replay, now) > 0.5 || stopping()) break;
    // Saving frames takes longer than dismissing requests, so the limit is 300 s instead of 90. It
    // counts from the start of the drain, however recent the last request is.
    double cap = rescue_during_drain ? 300.0 : 90.0;
    if (seconds_between(start, now) > cap) {
      out(std::string(kLog) + "replay drain hit its cap");
      break;
    }
    if (seconds_between(last_status, now) > 0.7) {
      last_status = now;
      if (rescued > 0)
        out("STATUS|Saving " + std::to_string(rescued) + " photos the camera was still holding...");
      else
        out("STATUS|Clearing " + std::to_string(replay_count - before) +
            " leftover transfer requests from the last session...");
    }
  }
  replay_secs = seconds_between(start, clock.now());
  // Leaves out requests counted before the drain began, which replay_n in CONNECT_TIMING includes.
  uint32_t n = replay_count - before;
  out(std::string(kLog) + "reconnect replay: dismissed " + std::to_string(n) + " leftover transfer requests in " +
      fixed2(replay_secs) + "s");
  out("REPLAY|n=" + std::to_string(n) + "|rescued=" + std::to_string(rescued) + "|secs=" + fixed2(replay_secs) +
      "|on_card=" + std::to_string(left_on_card));
}

}  // namespace orvanta::worker
