#pragma once
// The camera worker object: one per process, driven by the command loop on
// the main thread. Every SDK call and every SDK event handler runs there.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/eds/orvanta_eds.h"
#include "platform/mounts/mounts.h"

namespace orvanta::worker {

// Time for the worker's timers and waits; tests substitute a manual clock.
class WorkerClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~WorkerClock() = default;
  virtual time_point now() = 0;
  virtual void sleep_ms(int ms) = 0;
  static WorkerClock& real();
};

double seconds_between(WorkerClock::time_point a, WorkerClock::time_point b);

class CanonCppWorker {
 public:
  using time_point = WorkerClock::time_point;

  CanonCppWorker(const std::string& download_dir, const std::string& sdk_path,
                 const std::string& save_destination, WorkerClock& clock = WorkerClock::real());
  ~CanonCppWorker();
  CanonCppWorker(const CanonCppWorker&) = delete;
  CanonCppWorker& operator=(const CanonCppWorker&) = delete;

  // SDK loading, watchdog, resets.
  bool load_library_and_symbols();
  bool initialize_sdk();
  std::shared_ptr<std::atomic<bool>> begin_sdk_startup_watchdog(const std::string& label);
  bool preload_sdk();
  bool register_camera_handlers();
  void full_sdk_reset(bool emit);
  void failed_enumeration_sdk_reset();
  void unload_library();  // closes the library and clears every entry point

  // Event pump.
  EdsError pump_native_once();
  void pump_once_timed(size_t queue_length);
  // Whether the command loop's timed pump is due: the pump interval after the
  // last pump, or at once when that pump handled an event, since more may be
  // waiting (a burst's frames) and the source hands out one per pump.
  bool pump_due(time_point now) const;
  void light_pump_for_ms(int ms);
  void set_pump_active(bool active);

  // Settings and one-shot commands.
  bool set_save_to(const std::string& destination, bool persist);
  bool apply_save_for_card(bool card_present);
  bool set_file_type(const std::string& requested);
  void report_file_type_if_dirty();
  void set_download_dir(const std::string& folder);
  bool remote_capture(bool without_af);
  void diag(size_t queue_length);

  // Discovery.
  EdsError get_first_camera_with_detect_strategy(void** camera);
  EdsError get_first_camera_attempts(const std::string& label, void** camera, int attempts, int delay_ms,
                                     int pump_ms, const std::string& pump_mode);
  EdsError get_first_camera_once(void** camera, unsigned* count);
  static EdsError camera_added_callback(void* context);
  EdsError get_first_camera_handshake_ping(void** camera);
  void hard_sdk_reboot_for_detect(const std::string& reason);
  bool ensure_sdk_ready_for_detect(const std::string& label, bool use_camera_added_handler);
  void timed_pump(int ms);

  // Connect, card check and drain.
  bool connect(const std::string& destination);
  bool camera_has_storage_card(bool slot_lines);
  void drain_replayed_transfers();
  bool save_mode_needs_card(const std::string& destination) const;
  // Whether the camera lists a file of that name and size on a card: the only
  // proof that giving up a transfer leaves a copy.
  bool card_holds_copy(const std::string& camera_name, uint64_t size);
  // The card's files: (name, size) and the capture time the camera gives.
  using CardFiles = std::map<std::pair<std::string, uint64_t>, uint32_t>;
  CardFiles list_card_files();
  // What the card holds, one record per file, so the application can tell
  // which frames never reached it.
  void report_card_files();
  void warn_once_if_card_missing_for_connect();

  // Diagnostic probes.
  void log_usb_visibility(const std::string& reason);
  void native_usb_ping(const std::string& reason);
  void log_process_visibility(const std::string& reason);

  // Event handlers, download, health.
  static EdsError object_callback(uint32_t event, EdsBaseRef object, void* context);
  static EdsError property_callback(uint32_t event, uint32_t property, uint32_t param, void* context);
  static EdsError state_callback(uint32_t event, uint32_t param, void* context);
  void note_held_evidence(const std::string& kind);
  void download_item(EdsBaseRef item, uint64_t callback_id, bool recovered);
  // How often a download under way reports how far it got ("DOWNLOADING|"):
  // the station reads that as a sign of life while the transfer holds the
  // main thread, which then answers no command.
  std::chrono::milliseconds transfer_report_interval{1000};
  // Releases a transfer request: cancelled when the card holds the frame,
  // else left for the camera to offer again. Returns whether it cancelled.
  bool give_up_transfer(EdsBaseRef item, const EdsDirectoryItemInfo* info, const char* why);
  void camera_health_tick();
  void keepalive_if_needed();

  static std::string ptr_string(const void* p);

  // A stop asked for (QUIT read, end of input, SIGTERM): discovery, retries,
  // drains and waits give up at once so the camera is let go within a second.
  // A download under way still finishes.
  // The flag is owned by whoever runs the worker and outlives it.
  const std::atomic<bool>* stop_signal = nullptr;
  bool stopping() const { return stop_signal && stop_signal->load(); }
  // Sleeps on the worker's clock in short steps, returning early on a stop.
  void pause_ms(int ms);
  // Set by the command loop: answers the waiting commands that only read
  // state. A long command (a connect's discovery) calls it at every step of
  // its waits, so those commands never wait for it to end.
  std::function<void()> serve_reads;
  void serve_pending_reads();

  // Configuration.
  int32_t connect_experiment = 0;
  // The most recent CONNECT asked for every frame the camera holds, also
  // those its card holds ("rescue=1"): frames shot for this station while it
  // could not take them.
  bool connect_rescue = false;
  // Frames the station gave up on (their transfer stalled twice): the most
  // recent CONNECT's "leave=<size>:<name>" fields. Offered again, they are
  // left with the camera instead of downloaded.
  std::set<std::pair<std::string, uint64_t>> frames_to_leave;
  std::string download_dir;
  std::string sdk_path;
  std::string save_destination;
  std::string pump_mode;
  std::string detect_strategy;
  bool diagnostics = false;
  bool register_state_handler = false;
  bool terminate_sdk_on_mac = false;
  bool terminate_on_failed_enum = true;

  // SDK and session.
  void* sdk_library = nullptr;
#define ORVANTA_EDS_FIELD(name, params) name##_fn name##_ = nullptr;
  ORVANTA_EDS_ENTRY_POINTS(ORVANTA_EDS_FIELD)
#undef ORVANTA_EDS_FIELD
  bool sdk_initialized = false;
  void* camera = nullptr;
  bool session_open = false;
  bool connected = false;
  bool camera_added_seen = false;

  // Pump.
  std::atomic<bool> pump_enabled{false};
  std::atomic<bool> capture_enabled{false};
  int32_t pump_interval_ms = 30;
  uint64_t pump_count = 0;
  time_point last_pump;
  bool pump_handled_event = false;  // the last pump ran an event handler

  // Activity counters and clocks.
  uint64_t object_event_count = 0;
  std::map<uint32_t, uint32_t> object_event_counts;
  uint64_t prop_events = 0;
  uint64_t downloads = 0;
  time_point last_download;
  time_point last_object_event{};  // zero: never
  time_point last_keepalive;
  uint32_t last_keepalive_err = 0;
  time_point last_quiet_report{};

  std::atomic<bool> file_type_dirty{false};
  std::atomic<bool> available_shots_dirty{false};

  bool card_present = false;
  bool card_host_only = false;
  bool card_warned = false;
  std::atomic<bool> card_check_now{false};
  std::atomic<bool> card_recheck_pending{false};
  time_point last_card_check{};
  uint32_t available_shots = 0;

  uint32_t held_count = 0, held_shots = 0, held_created = 0;
  bool held_reported = false;
  time_point first_held_time{};

  time_point connect_started{};
  double open_secs = 0, replay_secs = 0;
  uint32_t replay_count = 0, rescued = 0;
  time_point last_replay{};
  bool no_card_during_drain = false;
  // Replayed requests are saved rather than dismissed: no card, or photos go
  // to the computer only, so the camera may hold the only copy.
  bool rescue_during_drain = false;
  // The connect drain runs; a replayed request is dismissed only when the
  // card confirms it holds the frame, else it is saved.
  bool draining = false;
  uint32_t left_on_card = 0;  // dismissed by the drain: the card holds them
  // The card's files (name, size), listed once per drain.
  std::optional<CardFiles> card_files_cache;
  // Files the camera reported made on its card (DirItemCreated), and their
  // count when the cache was listed: a frame shot since is not in it.
  uint64_t card_items_created = 0;
  uint64_t card_items_created_at_listing = 0;

  WorkerClock& clock;
  // Where drives are mounted; tests give their own.
  mounts::MountTable mount_table = mounts::systemMountTable();

 private:
  bool serving_reads_ = false;
  bool load_symbol(const char* name, void** entry, bool required);
  EdsError busy_retry(const std::function<EdsError()>& call);
};

// "disk", "card" or "both" for a CONNECT destination text.
std::string map_connect_destination(const std::string& text, const std::string& current);
// The file-type class of an image-quality value: "raw", "jpeg", "both", "other".
std::string quality_class(uint32_t value);
// Chooses the image-quality value for a request (Part of SET_FILE_TYPE).
uint32_t choose_quality(const std::string& request, bool have_current, uint32_t current,
                        const int32_t* desc, int count, bool have_desc);
// The camera's file name made safe as one file name in the download folder.
std::string clean_camera_name(const char* raw, size_t max_len, int64_t unix_seconds);

}  // namespace orvanta::worker
