// SDK loading, the start-up watchdog, initialisation, resets and the pump.
#include <dlfcn.h>
#include <thread>
#include <unistd.h>

#include "platform/runloop/runloop.h"
#include "worker/canon_cpp_worker.h"
#include "worker/protocol.h"

namespace orvanta::worker {

namespace {
// steady_clock does not jump when the wall clock is changed, so measured times and pump intervals
// hold.
class RealClock final : public WorkerClock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_ms(int ms) override {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

const char* const kLog = "LOG|[CPP_WORKER] ";
}  // namespace

// Built on first use and kept until the process exits, so a worker can store the reference.
WorkerClock& WorkerClock::real() {
  static RealClock clock;
  return clock;
}

double seconds_between(WorkerClock::time_point a, WorkerClock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

CanonCppWorker::CanonCppWorker(const std::string& dir, const std::string& sdk, const std::string& dest,
                               WorkerClock& c)
    : download_dir(dir), sdk_path(sdk), save_destination(dest), clock(c) {
  std::string pm = ascii_lower(env_or("ORVANTA_CPP_PUMP_MODE", "cf"));
  // An unset or unknown pump mode becomes "cf".
  pump_mode = (pm == "edsgetevent" || pm == "both") ? pm : "cf";
  std::string ds = ascii_lower(env_or("ORVANTA_CPP_DETECT_STRATEGY", "v21"));
  if (ds == "nohandler") ds = "list_only";
  static const char* known[] = {"v21", "warm", "both", "cf_long", "delayed", "list_only",
                                "edsgetevent", "matrix", "handshake"};
  bool ok = false;
  for (const char* k : known) ok = ok || ds == k;
  // An unset strategy is "v21", but one that is set and not in the list becomes "handshake".
  detect_strategy = ok ? ds : "handshake";
  bool verbose = env_bool("ORVANTA_VERBOSE_LOGS", false);
  // Verbose logging turns diagnostics on even when ORVANTA_DIAG says off.
  diagnostics = verbose ? true : env_bool("ORVANTA_DIAG", true);
  register_state_handler = env_bool("ORVANTA_CPP_REGISTER_STATE_HANDLER", false);
  terminate_sdk_on_mac = env_bool("ORVANTA_CPP_TERMINATE_SDK_ON_MAC", false);
  terminate_on_failed_enum = env_bool("ORVANTA_CPP_TERMINATE_ON_FAILED_ENUM_MAC", true);
  auto now = clock.now();
  // All three start at now, so the first intervals are not measured from the clock's zero.
  last_pump = now;
  last_download = now;
  last_keepalive = now;
}

CanonCppWorker::~CanonCppWorker() { full_sdk_reset(false); }

bool CanonCppWorker::load_symbol(const char* name, void** entry, bool required) {
  // Clears any older error, so that the dlerror after dlsym speaks of this lookup alone.
  dlerror();
  void* addr = dlsym(sdk_library, name);
  const char* err = dlerror();
  if (addr && !err) {
    *entry = addr;
    return true;
  }
  if (required)
    out(std::string("ERROR|Missing EDSDK symbol: ") + name);
  else
    out(std::string(kLog) + "Optional EDSDK symbol unavailable: " + name);
  *entry = nullptr;
  return false;
}

void CanonCppWorker::unload_library() {
// The pointers lead into the library, so they are cleared before it is closed and a test for null
// tells whether a call is possible.
#define ORVANTA_EDS_CLEAR(name, params) name##_ = nullptr;
  ORVANTA_EDS_ENTRY_POINTS(ORVANTA_EDS_CLEAR)
#undef ORVANTA_EDS_CLEAR
  if (sdk_library) {
    dlclose(sdk_library);
    sdk_library = nullptr;
  }
}

bool CanonCppWorker::load_library_and_symbols() {
  if (sdk_library) {
    out(std::string(kLog) + "SDK_CHECKPOINT already-loaded lib handle exists");
    return true;
  }
  out(std::string(kLog) + "Loading EDSDK from: " + sdk_path);
  out(std::string(kLog) + "SDK_CHECKPOINT 1 before dlopen");
  out(std::string(kLog) + "SDK_CHECKPOINT 2 calling dlopen");
  dlerror();
  // RTLD_NOW resolves the library's references here, so an unresolved one fails at this point and
  // not in the middle of a later call.
  sdk_library = dlopen(sdk_path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  out(std::string(kLog) + "SDK_CHECKPOINT 3 dlopen returned");
  if (!sdk_library) {
    const char* err = dlerror();
    out(std::string("ERROR|dlopen failed: ") + (err ? err : "unknown"));
    return false;
  }
#define SYM(name, required) load_symbol(#name, reinterpret_cast<void**>(&name##_), required)
  // The chain stops at the first failed lookup; ok then stays false and unload_library below
  // clears the half-filled table.
  bool core = SYM(EdsInitializeSDK, true) && SYM(EdsTerminateSDK, false) && SYM(EdsGetEvent, true) &&
              SYM(EdsGetCameraList, true) && SYM(EdsGetChildCount, true) && SYM(EdsGetChildAtIndex, true) &&
              SYM(EdsOpenSession, true) && SYM(EdsCloseSession, true) && SYM(EdsRelease, true) &&
              SYM(EdsSendCommand, true) && SYM(EdsSetPropertyData, true) && SYM(EdsSetCapacity, true);
  SYM(EdsGetVolumeInfo, false);
  SYM(EdsGetPropertyData, false);
  SYM(EdsGetPropertyDesc, false);
  SYM(EdsSetCameraAddedHandler, false);
  bool ok = false;
  if (!core) {
    SYM(EdsSetCameraStateEventHandler, false);
  } else if (!SYM(EdsSetObjectEventHandler, true) || !SYM(EdsSetPropertyEventHandler, true)) {
    SYM(EdsSetCameraStateEventHandler, false);
  } else {
    SYM(EdsSetCameraStateEventHandler, false);
    ok = SYM(EdsGetDirectoryItemInfo, true) && SYM(EdsCreateFileStream, true) && SYM(EdsDownload, true) &&
         SYM(EdsDownloadComplete, true) && SYM(EdsDownloadCancel, false);
  }
#undef SYM
  if (!ok) {
    // A half-resolved library must never look loaded: a later phase would
    // call a null entry point. Close it, so every attempt loads afresh.
    unload_library();
    return false;
  }
  out(std::string(kLog) + "SDK_CHECKPOINT 3b symbols loaded");
  out(std::string(kLog) + "EDSDK loaded. pump_mode=" + pump_mode);
  return true;
}

bool CanonCppWorker::initialize_sdk() {
  // The resets clear this flag after terminating the SDK but keep the library loaded, so
  // initialising can be repeated without a new dlopen.
  if (sdk_initialized) {
    out(std::string(kLog) + "SDK_CHECKPOINT already-initialized SDK");
    return true;
  }
  if (!EdsInitializeSDK_) return false;
  out(std::string(kLog) + "SDK_CHECKPOINT 4 before EdsInitializeSDK");
  EdsError err = EdsInitializeSDK_();
  out(std::string(kLog) + "SDK_CHECKPOINT 5 after EdsInitializeSDK err=" + hex_err(err));
  out(std::string(kLog) + "EdsInitializeSDK=" + hex_err(err));
  if (err != 0) {
    out("ERROR|EdsInitializeSDK failed: " + hex_err(err));
    return false;
  }
  sdk_initialized = true;
  return true;
}

// Puts a time limit on native start-up calls, which cannot be cancelled from here. A detached
// thread sleeps for the whole timeout and then looks at the flag once; if the caller has not set
// it, the thread reports the error and ends the process.
std::shared_ptr<std::atomic<bool>> CanonCppWorker::begin_sdk_startup_watchdog(const std::string& label) {
  long long secs = leading_int(env_or("ORVANTA_CPP_SDK_STARTUP_TIMEOUT", "12"));
  if (secs < 5) secs = 4;
  auto done = std::make_shared<std::atomic<bool>>(false);
  out(std::string(kLog) + "SDK watchdog armed label=" + label + " timeout=" + std::to_string(secs) + "s");
  std::thread([done, label, secs] {
    std::this_thread::sleep_for(std::chrono::seconds(secs));
    if (done->load()) return;
    out("ERROR|Canon SDK startup timed out while " + label +
        ". Worker will exit so the app can restart cleanly.");
    out(std::string(kLog) + "FATAL SDK startup watchdog timeout label=" + label);
    // _exit skips destructors and exit handlers, which could otherwise touch an SDK that is still
    // stuck in a call.
    _exit(92);
  }).detach();
  return done;
}

bool CanonCppWorker::preload_sdk() {
  out("STATUS|Loading Canon SDK...");
  auto done = begin_sdk_startup_watchdog("preload");
  bool ok = load_library_and_symbols() && initialize_sdk();
  // Set on failure as well; otherwise the watchdog would end a worker that had already reported
  // its error.
  done->store(true);
  return ok;
}

// Passes this as the context of each handler, so the worker must live until full_sdk_reset has
// taken them off. The object and property handlers are required; a failing state handler is logged
// and the result is still true.
bool CanonCppWorker::register_camera_handlers() {
  if (!camera) return false;
  EdsError e = EdsSetObjectEventHandler_(camera, EDS_OBJECT_EVENT_ALL, &CanonCppWorker::object_callback, this);
  out(std::string(kLog) + "EdsSetObjectEventHandler=" + hex_err(e));
  if (e != 0) {
    out("ERROR|EdsSetObjectEventHandler failed: " + hex_err(e));
    return false;
  }
  e = EdsSetPropertyEventHandler_(camera, EDS_PROPERTY_EVENT_ALL, &CanonCppWorker::property_callback, this);
  out(std::string(kLog) + "EdsSetPropertyEventHandler=" + hex_err(e));
  if (e != 0) {
    out("ERROR|EdsSetPropertyEventHandler failed: " + hex_err(e));
    return false;
  }
  if (register_state_handler && EdsSetCameraStateEventHandler_) {
    e = EdsSetCameraStateEventHandler_(camera, EDS_STATE_EVENT_ALL, &CanonCppWorker::state_callback, this);
    out(std::string(kLog) + "EdsSetCameraStateEventHandler=" + hex_err(e));
  } else {
    out(std::string(kLog) + "State handler disabled by default for macOS stability.");
  }
  out(std::string(kLog) + "Object and property event handlers registered.");
  return true;
}

// Takes things down in order of dependence: the flags first, so that pump_once_timed does nothing
// more, then the handlers, the session, the camera reference and last the SDK. It may be called
// twice or without a camera, since each step tests its own state. The library stays loaded.
void CanonCppWorker::full_sdk_reset(bool emit) {
  capture_enabled.exchange(false);
  pump_enabled.exchange(false);
  connected = false;
  bool released = true;
  if (camera) {
    if (EdsSetObjectEventHandler_) EdsSetObjectEventHandler_(camera, EDS_OBJECT_EVENT_ALL, nullptr, nullptr);
    if (EdsSetPropertyEventHandler_)
      EdsSetPropertyEventHandler_(camera, EDS_PROPERTY_EVENT_ALL, nullptr, nullptr);
    if (EdsSetCameraStateEventHandler_)
      EdsSetCameraStateEventHandler_(camera, EDS_STATE_EVENT_ALL, nullptr, nullptr);
    if (session_open && EdsCloseSession_) {
      EdsError e = EdsCloseSession_(camera);
      out(std::string(kLog) + "EdsCloseSession=" + hex_err(e));
      session_open = false;
    }
    if (EdsRelease_) {
      EdsRelease_(camera);
      camera = nullptr;
    } else {
      released = false;
    }
  }
  if (sdk_initialized) {
    // A reference that could not be released, or a session still open, blocks the terminate unless
    // terminate_sdk_on_mac forces it.
    bool safe = released && !session_open;
    if (EdsTerminateSDK_ && (safe || terminate_sdk_on_mac)) {
      EdsError e = EdsTerminateSDK_();
      out(std::string(kLog) + "EdsTerminateSDK=" + hex_err(e) +
          (safe ? " reason=safe_no_open_session" : " reason=env"));
      sdk_initialized = false;
    } else {
      out(std::string(kLog) +
          "macOS: skipping EdsTerminateSDK because a camera session/ref may exist; process exit cleans "
          "native SDK state.");
    }
  }
  if (emit) {
    out("STATUS|Disconnected");
    out("DISCONNECTED|OK");
  }
}

// Terminates the SDK so that the next initialize_sdk starts it afresh. It does not look at the
// camera or session, so neither may be in use.
void CanonCppWorker::failed_enumeration_sdk_reset() {
  if (!sdk_initialized || !EdsTerminateSDK_) return;
  if (terminate_on_failed_enum) {
    EdsError e = EdsTerminateSDK_();
    out(std::string(kLog) + "Failed-enumeration EdsTerminateSDK=" + hex_err(e));
    sdk_initialized = false;
  } else {
    out(std::string(kLog) +
        "Failed-enumeration SDK reset skipped by ORVANTA_CPP_TERMINATE_ON_FAILED_ENUM_MAC=0.");
  }
}

// Gives the run loop, EdsGetEvent or both one turn, as pump_mode says. pump_handled_event notes
// whether the run loop handled a source, so it is false in "edsgetevent" mode. The result is the
// code from EdsGetEvent; "cf" mode returns 0.
EdsError CanonCppWorker::pump_native_once() {
  pump_handled_event =
      (pump_mode == "cf" || pump_mode == "both") && orvanta_runloop_run(0.001, 1) == ORVANTA_RL_HANDLED_SOURCE;
  if ((pump_mode == "edsgetevent" || pump_mode == "both") && EdsGetEvent_) return EdsGetEvent_();
  return 0;
}

void CanonCppWorker::pump_once_timed(size_t queue_length) {
  if (!connected || !pump_enabled) return;
  uint64_t id = ++pump_count;
  auto start = clock.now();
  if (diagnostics)
    out(std::string(kLog) + "CanonPump ENTER pump_id=" + std::to_string(id) + " mode=" + pump_mode +
        " downloads=" + std::to_string(downloads) + " cmd_qsize=" + std::to_string(queue_length));
  EdsError err = pump_native_once();
  // Taken after the pump, so pump_due counts the interval from its end.
  last_pump = clock.now();
  double elapsed = seconds_between(start, last_pump);
  // A pump of 1 second or more is logged even with diagnostics off; from 2 seconds a
  // TRANSFER_STALL record follows.
  if (diagnostics || elapsed >= 1.0)
    out(std::string(kLog) + "CanonPump EXIT pump_id=" + std::to_string(id) + " elapsed=" + fixed3(elapsed) +
        "s err=" + hex_err(err) + " downloads=" + std::to_string(downloads));
  if (elapsed >= 2.0) {
    out("TRANSFER_STALL|elapsed=" + fixed2(elapsed) + "|pump_id=" + std::to_string(id) + "|mode=" + pump_mode +
        "|downloads=" + std::to_string(downloads));
    out(std::string(kLog) + "Pump was blocked for " + fixed2(elapsed) +
        "s inside the SDK's event handling, not in the application's filing.");
  }
  keepalive_if_needed();
}

bool CanonCppWorker::pump_due(time_point now) const {
  if (!connected || !pump_enabled) return false;
  // After a handled event the next pump is due at once, so a burst drains without waiting.
  // Otherwise, with an interval of 120, a pump that ended at 1000 ms is due again at 1120.
  return pump_handled_event || now >= last_pump + std::chrono::milliseconds(pump_interval_ms);
}

// Keeps SDK events and pending reads moving while the caller waits. If the pumps took no time, 150
// ms would make 8 rounds, at 0, 20 and so on to 140. A round is not cut short, so the wait can
// exceed ms.
void CanonCppWorker::light_pump_for_ms(int ms) {
  if (ms <= 0) return;
  auto start = clock.now();
  while (!stopping() && seconds_between(start, clock.now()) * 1000.0 < ms) {
    pump_native_once();
    serve_pending_reads();
    clock.sleep_ms(20);
  }
}

// Waits without pumping, in slices of at most 20 ms so that a stop is noticed soon: 50 ms becomes
// 20, 20 and 10. Time spent serving reads comes on top.
void CanonCppWorker::pause_ms(int ms) {
  while (ms > 0 && !stopping()) {
    serve_pending_reads();
    const int step = ms < 20 ? ms : 20;
    clock.sleep_ms(step);
    ms -= step;
  }
}

void CanonCppWorker::serve_pending_reads() {
  // If serve_reads itself waits through light_pump_for_ms or pause_ms, the nested call ends here
  // instead of recursing.
  if (!serve_reads || serving_reads_) return;
  serving_reads_ = true;
  serve_reads();
  serving_reads_ = false;
}

void CanonCppWorker::timed_pump(int ms) { light_pump_for_ms(ms); }

// Idle does not stop the pump: while connected it goes on every 120 ms instead of 12, and only
// capture is switched off. Without a connection both flags become false, yet the READY record is
// still printed.
void CanonCppWorker::set_pump_active(bool active) {
  capture_enabled.exchange(active ? connected : false);
  pump_enabled.exchange(connected);
  pump_interval_ms = active ? 12 : 120;
  out(active ? "PUMP_ACTIVE_READY|OK" : "PUMP_IDLE_READY|OK");
  out(std::string(kLog) + "pump_enabled=" + (active ? "1" : "0") +
      " capture_enabled=" + (capture_enabled ? "1" : "0") + " mode=" + pump_mode +
      " interval_ms=" + std::to_string(pump_interval_ms));
}

std::string CanonCppWorker::ptr_string(const void* p) {
  char b[32];
  std::snprintf(b, sizeof b, "%p", p);
  // The text printf gives for a null pointer differs between platforms, so null gets a fixed "0".
  if (!p) return "0";
  return b;
}

}  // namespace orvanta::worker
