// Camera discovery: one listing, one pass, the strategies and the handshake.
#include <dlfcn.h>

#include "worker/canon_cpp_worker.h"
#include "worker/protocol.h"

namespace orvanta::worker {

namespace {
// Finds the first attached camera by asking the SDK for its camera list again and again until a
// camera object comes back. One query is wrapped in a retry pass, and the chosen strategy runs one
// or more passes with different warmups, pauses and event pumps. The handshake strategy also tears
// the SDK down and loads it again between passes. The passes share the member pump_mode, which
// each changes temporarily, and camera_added_seen, which the SDK callback sets. Success needs both
// a zero error and a non-null camera, so the callers test the two together.
const char* const kLog = "LOG|[CPP_WORKER] ";
constexpr EdsError kNotFound = EDS_ERR_DEVICE_NOT_FOUND;
}  // namespace

// Both outputs are cleared first, so every early return leaves a null camera and a zero count. On
// success the caller owns the child reference; the list itself is released here.
EdsError CanonCppWorker::get_first_camera_once(void** cam, unsigned* count) {
  *cam = nullptr;
  *count = 0;
  EdsCameraListRef list = nullptr;
  EdsError e = EdsGetCameraList_(&list);
  if (e != 0 || !list) {
    // A list handed out beside an error is still ours to release.
    if (list && EdsRelease_) EdsRelease_(list);
    // A null list with no error returns 0 here while *cam stays null, which is why a zero result
    // alone does not mean a camera was found.
    return e;
  }
  uint32_t n = 0;
  EdsError ce = EdsGetChildCount_(list, &n);
  *count = n;
  // A failed count outranks an empty list: the SDK's own error is returned if there is one, and
  // device-not-found stands for a clean answer of zero cameras.
  EdsError result = ce != 0 ? ce : (n == 0 ? kNotFound : 0);
  if (result == 0) {
    EdsBaseRef child = nullptr;
    EdsError ge = EdsGetChildAtIndex_(list, 0, &child);
    out(std::string(kLog) + "EdsGetChildAtIndex=" + hex_err(ge));
    if (ge == 0) *cam = child;
    // A child handed out beside an error is still ours to release.
    else if (child && EdsRelease_) EdsRelease_(child);
    result = ge;
  }
  if (EdsRelease_) EdsRelease_(list);
  return result;
}

// Runs up to the given number of queries, pumping and then pausing after each miss, the last one
// included. An empty mode keeps the current pump_mode. With 30 attempts, 120 ms of pump and 250 ms
// of pause, a fruitless pass waits about 30 × 370 ms = 11.1 s, plus the time of the list calls.
EdsError CanonCppWorker::get_first_camera_attempts(const std::string& label, void** cam, int attempts,
                                                   int delay_ms, int pump_ms, const std::string& mode) {
  std::string saved = pump_mode;
  if (!mode.empty()) pump_mode = mode;
  out(std::string(kLog) + "Camera discovery pass=" + label + " attempts=" + std::to_string(attempts) +
      " delay_ms=" + std::to_string(delay_ms) + " pump_ms=" + std::to_string(pump_ms) +
      " pump_mode=" + pump_mode);
  // Stands as the result if a stop request arrives before the first attempt.
  EdsError last = kNotFound;
  *cam = nullptr;
  for (int i = 1; i <= attempts && !stopping(); ++i) {
    unsigned count = 0;
    last = get_first_camera_once(cam, &count);
    out(std::string(kLog) + "Camera discovery " + label + " attempt " + std::to_string(i) + "/" +
        std::to_string(attempts) + " err=" + hex_err(last) + " count=" + std::to_string(count) +
        " camera_added_seen=" + (camera_added_seen ? "1" : "0"));
    if (last == 0 && *cam) {
      if (i > 1) out("CONNECT_DISCOVERY|pass=" + label + "|found_at=" + std::to_string(i));
      // pump_mode must be put back on this exit as well as after the loop, or the pass's mode
      // would leak into later pumping.
      if (!mode.empty()) pump_mode = saved;
      return 0;
    }
    // Limits this record to the first attempt and every tenth: a 14-attempt pass emits it at 1 and
    // 10.
    if (i == 1 || i % 10 == 0)
      out("CONNECT_DISCOVERY|pass=" + label + "|attempt=" + std::to_string(i) + "/" + std::to_string(attempts) +
          "|err=" + hex_err(last) + "|count=" + std::to_string(count));
    if (pump_ms > 0) timed_pump(pump_ms);
    if (delay_ms > 0) pause_ms(delay_ms);
  }
  if (!mode.empty()) pump_mode = saved;
  return last;
}

// Static so that the SDK can call it; the context carries the worker. Discovery does not end early
// on this flag: it is just logged, and the camera still has to come from the list.
EdsError CanonCppWorker::camera_added_callback(void* context) {
  if (context) static_cast<CanonCppWorker*>(context)->camera_added_seen = true;
  out(std::string(kLog) + "CameraAdded event received.");
  return 0;
}

// Selects by the exact text of detect_strategy; any unrecognised value falls through to the
// handshake at the end.
EdsError CanonCppWorker::get_first_camera_with_detect_strategy(void** cam) {
  *cam = nullptr;
  const std::string& s = detect_strategy;
  if (s == "v21") return get_first_camera_attempts("v21", cam, 30, 250, 120, "cf");
  if (s == "warm") {
    out(std::string(kLog) + "Warm discovery: pumping the run loop before the first camera list.");
    // The warmup runs under whatever pump_mode is already set, since "cf" takes effect only inside
    // the pass that follows.
    timed_pump(2500);
    return get_first_camera_attempts("warm-cf", cam, 80, 250, 160, "cf");
  }
  if (s == "cf_long") {
    out(std::string(kLog) + "Long run-loop discovery pass.");
    timed_pump(5000);
    return get_first_camera_attempts("cf-long", cam, 100, 250, 250, "cf");
  }
  if (s == "delayed") {
    out(std::string(kLog) + "Waiting before the first camera list.");
    pause_ms(2500);
    return get_first_camera_attempts("delayed-list", cam, 80, 500, 0, "");
  }
  if (s == "list_only") return get_first_camera_attempts("list-only", cam, 80, 500, 0, "");
  if (s == "edsgetevent") return get_first_camera_attempts("edsgetevent", cam, 80, 250, 160, "edsgetevent");
  if (s == "both") return get_first_camera_attempts("both-pumps", cam, 80, 250, 160, "both");
  if (s == "matrix") {
    struct Pass {
      const char* intro;
      int prep;  // 0 none, 1 sleep 1.8 s, 2 pump 3.5 s
      const char* label;
      int attempts, delay, pump;
      const char* mode;
    };
    // Tried in order until one finds a camera. If all six miss, the nominal waits add up to about
    // 116 s: 7.4 + 16.8 + 22.3 + 12.3 + 12.3 + 45, preparation included.
    static const Pass passes[] = {
        {nullptr, 0, "matrix-01-v21-cf-fast", 20, 250, 120, "cf"},
        {"Detect matrix pass 02: delayed list-only polling.", 1, "matrix-02-delayed-list-only", 30, 500, 0, ""},
        {"Detect matrix pass 03: long CFRunLoop warmup then list polling.", 2, "matrix-03-long-cf-warm", 40, 250,
         220, "cf"},
        {"Detect matrix pass 04: EdsGetEvent-assisted polling.", 0, "matrix-04-edsgetevent", 30, 250, 160,
         "edsgetevent"},
        {"Detect matrix pass 05: combined CFRunLoop + EdsGetEvent polling.", 0, "matrix-05-both-pumps", 30, 250,
         160, "both"},
        {"Detect matrix pass 06: long list-only polling, no event pump.", 0, "matrix-06-long-list-only", 90, 500,
         0, ""},
    };
    out(std::string(kLog) + "Detect matrix: up to six discovery passes, stopping at the first camera.");
    EdsError e = kNotFound;
    // The bound must match the number of rows in the table.
    for (size_t i = 0; i < 6 && !stopping(); ++i) {
      const Pass& p = passes[i];
      // The first row has a null intro, so this guard also keeps a null pointer from being
      // appended to a string.
      if (i > 0) {
        log_usb_visibility(std::string("after ") + passes[i - 1].label + " failed");
        out(std::string(kLog) + p.intro);
        if (p.prep == 1) pause_ms(1800);
        if (p.prep == 2) timed_pump(3500);
      }
      e = get_first_camera_attempts(p.label, cam, p.attempts, p.delay, p.pump, p.mode);
      if (e == 0 && *cam) return 0;
    }
    return e;
  }
  return get_first_camera_handshake_ping(cam);
}

// Tears down from the inside out: camera reference, then SDK, then library, because the release
// and terminate calls are function pointers into the library that dlclose may unmap. Capture and
// pumping are switched off before any of it.
void CanonCppWorker::hard_sdk_reboot_for_detect(const std::string& reason) {
  out("HANDSHAKE_PING|reason=" + reason + "|action=edsdk_terminate_dlclose_reopen_cycle_start");
  capture_enabled.exchange(false);
  pump_enabled.exchange(false);
  // Cleared so that the value logged after the next pass reflects this cycle and not an earlier
  // one.
  camera_added_seen = false;
  if (camera && EdsRelease_) {
    EdsError e = EdsRelease_(camera);
    out(std::string(kLog) + "handshake release stale camera=" + hex_err(e));
    camera = nullptr;
  }
  connected = false;
  session_open = false;
  if (sdk_initialized) {
    if (env_bool("ORVANTA_CPP_HANDSHAKE_TERMINATE_SDK", true) && EdsTerminateSDK_) {
      EdsError e = EdsTerminateSDK_();
      out(std::string(kLog) + "handshake EdsTerminateSDK=" + hex_err(e));
    } else {
      out(std::string(kLog) + "handshake skipping EdsTerminateSDK by env.");
    }
    sdk_initialized = false;
  }
  if (sdk_library) {
    int rc = dlclose(sdk_library);
    out(std::string(kLog) + "handshake dlclose rc=" + std::to_string(rc));
    sdk_library = nullptr;
  }
  unload_library();
  // The USB ping sits between two equal pauses, giving 1.3 s with the SDK closed before the next
  // load.
  pause_ms(650);
  native_usb_ping(reason + ":after-dlclose");
  pause_ms(650);
}

// Brings the SDK back up after a teardown. The result covers loading and initialisation only; a
// failed handler registration is logged but does not fail the call.
bool CanonCppWorker::ensure_sdk_ready_for_detect(const std::string& label, bool use_handler) {
  out(std::string(kLog) + "handshake ensure_sdk_ready label=" + label +
      " use_camera_added_handler=" + (use_handler ? "1" : "0"));
  out("STATUS|Loading Canon SDK...");
  auto done = begin_sdk_startup_watchdog("handshake:" + label);
  // Short-circuits, so initialisation is not attempted when the library or its symbols failed to
  // load.
  bool ok = load_library_and_symbols() && initialize_sdk();
  // Set on failure too, so the watchdog's flag does not stay pending after startup has returned.
  done->store(true);
  if (ok) {
    if (use_handler && EdsSetCameraAddedHandler_) {
      // Registered anew after each restart, with this worker as the context the callback casts
      // back.
      EdsError e = EdsSetCameraAddedHandler_(&CanonCppWorker::camera_added_callback, this);
      out(std::string(kLog) + "handshake EdsSetCameraAddedHandler=" + hex_err(e));
    } else {
      out(std::string(kLog) + "handshake CameraAdded handler disabled for label=" + label);
    }
  }
  return ok;
}

// Starts with a short pass on the SDK already running, about 8 × 420 ms = 3.4 s of waits, and pays
// for full restarts only if that misses.
EdsError CanonCppWorker::get_first_camera_handshake_ping(void** cam) {
  *cam = nullptr;
  out(std::string(kLog) + "Handshake-ping detection: list, then restart the SDK between passes.");
  out("HANDSHAKE_PING|phase=start|note=No EdsSendCommand is possible until EdsGetCameraList returns a camera "
      "object.");
  log_process_visibility("handshake start");
  native_usb_ping("handshake start");
  EdsError e = get_first_camera_attempts("handshake-01-existing-sdk-cf", cam, 8, 300, 120, "cf");
  if (e == 0 && *cam) return 0;
  log_usb_visibility("after handshake-01-existing-sdk-cf failed");
  struct Row {
    const char* label;
    bool handler;
    int attempts, delay, pump;
    const char* mode;
  };
  static const Row rows[] = {
      {"handshake-02-cold-reinit-cf", true, 14, 350, 140, "cf"},
      {"handshake-03-cold-reinit-list-only-no-added", false, 16, 450, 0, ""},
      {"handshake-04-cold-reinit-edsgetevent", true, 14, 350, 160, "edsgetevent"},
      {"handshake-05-cold-reinit-both", true, 14, 350, 160, "both"},
      {"handshake-06-final-long-cf", true, 28, 400, 220, "cf"},
  };
  int n = 0;
  for (const Row& r : rows) {
    // A stop request still goes through the closing report and returns the last error.
    if (stopping()) break;
    ++n;
    // The cycle number trails the number in the label by one, as the first pass needs no restart:
    // cycle-1 goes with handshake-02.
    hard_sdk_reboot_for_detect("cycle-" + std::to_string(n) + ":" + r.label);
    log_process_visibility(std::string("before ") + r.label);
    if (!ensure_sdk_ready_for_detect(r.label, r.handler)) {
      // A failed startup counts as no camera; the next row tears down whatever was left and tries
      // again.
      e = kNotFound;
      continue;
    }
    std::string mode = r.mode;
    if (mode.empty()) {
      pause_ms(650);
    } else {
      std::string saved = pump_mode;
      // Pumps in the row's own mode before its first query. The mode is restored at once because
      // the pass sets and restores it for itself.
      pump_mode = mode;
      timed_pump(900);
      pump_mode = saved;
    }
    e = get_first_camera_attempts(r.label, cam, r.attempts, r.delay, r.pump, mode);
    if (e == 0 && *cam) {
      out(std::string("HANDSHAKE_PING|phase=success|label=") + r.label +
          "|camera_added_seen=" + (camera_added_seen ? "1" : "0"));
      return 0;
    }
    out(std::string("HANDSHAKE_PING|phase=failed|label=") + r.label + "|last=" + hex_err(e) +
        "|camera_added_seen=" + (camera_added_seen ? "1" : "0"));
    log_usb_visibility(std::string("after ") + r.label + " failed");
  }
  out("HANDSHAKE_PING|phase=exhausted|last=" + hex_err(e) + "|usb_seen_check_follows=1");
  native_usb_ping("handshake exhausted");
  return e;
}

}  // namespace orvanta::worker
