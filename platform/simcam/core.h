#pragma once
// The simulated camera: its persistent state, the control commands, the SDK
// object model and the event queue. One Core per process; the exported entry
// points (sdk.cpp) and the control tool both drive it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/simcam/control.h"
#include "platform/eds/orvanta_eds.h"

struct orvanta_rl_source;

namespace orvanta::simcam {

// The stand-in's own result codes (the worker only sees them as non-zero).
constexpr uint32_t kErrNotInitialised = 0x0000E001;
constexpr uint32_t kErrBadRef = 0x0000E002;
constexpr uint32_t kErrBadArg = 0x0000E003;
constexpr uint32_t kErrNoSession = 0x0000E004;
constexpr uint32_t kErrCameraGone = 0x0000E005;
constexpr uint32_t kErrFileIo = 0x0000E006;
constexpr uint32_t kErrNotSupported = 0x0000E007;
constexpr uint32_t kErrItemState = 0x0000E008;
constexpr uint32_t kErrInjected = 0x0000E009;

struct Card {
  bool present = true;
  uint64_t cap_mb = 32768;
  uint64_t free_mb = 30000;
  std::string label = "EOS_DIGITAL";
};

struct Injection {
  std::string entry;  // entry point name or "*"
  std::string kind;   // delay, busy, fail
  uint32_t code = 0;
  double secs = 0;
  int n = 1;
  int skip = 0;
  bool with_ref = false;  // fail: the call still hands out its reference
};

// The persistent camera (the control folder's state file).
struct State {
  bool attached = true;
  bool powered = true;
  std::string model = "Canon EOS R6";
  std::string product_id = "32f5";
  std::string serial = "SIM0000001";
  int slots = 1;
  std::vector<Card> cards = std::vector<Card>(2);
  std::string no_card_style = "empty_slot";
  uint32_t quality = 0x0013FF0F;
  std::vector<uint32_t> quality_desc;
  uint32_t refuse_quality = 0;
  int64_t shots_override = -1;
  int counter = 1;
  uint32_t saveto = 1;
  bool host_capacity_set = false;
  bool claim = false;
  int list_empty = 0;
  bool saveto_resets = true;
  bool added_on_register = false;
  int auto_power_off_s = 0;
  int warn_before_off_s = 10;
  int replay_spacing_ms = 20;
  bool replay_card_frames = false;
  bool card_mode_transfer = false;
  std::string pair_order = "raw_first";
  std::string raw_ext = ".CR3";
  uint64_t raw_size = 300000;
  uint64_t avg_frame_bytes = 25ull << 20;
  int download_rate_kbps = 0;
  int load_delay_s = 0;
  uint64_t next_frame_id = 1;
  uint64_t delivered = 0, card_only = 0, cancelled_card = 0, lost = 0;
  std::vector<Injection> injections;
  uint64_t dl_fail_at = 0;
  uint32_t dl_fail_code = kErrInjected;
  int dl_fail_n = 0;
  // The command file being run and how many of its lines have started: a
  // state on disk that names it holds the effects of those lines, so an owner
  // killed in the middle is followed by one that neither repeats nor drops
  // them.
  std::string cmd_file;
  uint64_t cmd_lines_started = 0;

  static State defaults();
  std::string serialize() const;
  static State parse(const std::string& text);
};

enum class FileState { Open, Done, Cancelled };
struct FrameFile {
  std::string name;  // the camera's file name
  std::string data;  // data file in frames/
  uint64_t size = 0;
  FileState state = FileState::Open;
};
struct Frame {
  uint64_t id = 0;
  uint64_t time = 0;  // when it was shot (Unix seconds): the capture time the camera gives its files
  bool card_copy = false;
  bool held = false;
  bool offered = false;  // offered in this process's current session
  std::vector<FrameFile> files;
};

enum class Kind { List, Camera, Volume, Item, Stream, Folder };
enum class ItemState { Offered, Downloaded, Completed, Cancelled };
struct Object {
  Kind kind = Kind::List;
  int refs = 1;
  bool queued = false;  // held by the event queue, not yet handed out
  int slot = 0;                      // volume
  int cameras = 0;                   // list
  uint64_t frame = 0;                // item
  size_t file = 0;                   // item
  ItemState item = ItemState::Offered;
  int fd = -1;                       // stream
  std::string path;                  // stream; folder and card file: on disk
  std::vector<std::string> entries;  // folder and volume: names, listed once
};

enum class EventKind { Object, Property, State, Added };
struct Event {
  EventKind kind = EventKind::Object;
  uint32_t code = 0;
  uint64_t object = 0;  // object id, 0 for none
  uint32_t param = 0;
  uint64_t seq = 0;
};

// The bytes of a shot's source files (jpeg=, raw=), read by its first frame
// and kept for the rest of its burst.
struct ShotSources {
  std::shared_ptr<const std::string> jpeg, raw;
};

struct TimelineItem {
  uint64_t due_ms = 0;
  enum Type { Shoot, Offer } type = Shoot;
  Command shoot;          // Shoot
  ShotSources sources;    // Shoot: its burst's source bytes
  uint64_t frame = 0;     // Offer
  size_t file = 0;        // Offer
};

class Core {
 public:
  static Core& instance();
  static void destroyInstance();

  // The SDK's entry points (sdk.cpp wraps them with trace and injections).
  uint32_t initialize();
  uint32_t terminate();
  uint32_t getEvent();
  uint32_t getCameraList(void** out);
  uint32_t getChildCount(void* ref, uint32_t* out);
  uint32_t getChildAtIndex(void* ref, int32_t index, void** out);
  uint32_t openSession(void* cam);
  uint32_t closeSession(void* cam);
  uint32_t release(void* ref);
  uint32_t sendCommand(void* cam, uint32_t cmd, int32_t param);
  uint32_t setPropertyData(void* ref, uint32_t prop, int32_t param, uint32_t size, const void* data);
  uint32_t getPropertyData(void* ref, uint32_t prop, int32_t param, uint32_t size, void* data);
  uint32_t getPropertyDesc(void* ref, uint32_t prop, EdsPropertyDesc* desc);
  uint32_t setCapacity(void* cam, EdsCapacity cap);
  uint32_t getVolumeInfo(void* vol, EdsVolumeInfo* info);
  uint32_t setCameraAddedHandler(EdsCameraAddedHandler fn, void* ctx);
  uint32_t setObjectHandler(void* cam, uint32_t ev, EdsObjectEventHandler fn, void* ctx);
  uint32_t setPropertyHandler(void* cam, uint32_t ev, EdsPropertyEventHandler fn, void* ctx);
  uint32_t setStateHandler(void* cam, uint32_t ev, EdsStateEventHandler fn, void* ctx);
  uint32_t getDirectoryItemInfo(void* item, EdsDirectoryItemInfo* info);
  uint32_t createFileStream(const char* path, uint32_t disp, uint32_t access, void** out);
  uint32_t download(void* item, uint64_t size, void* stream);
  uint32_t downloadComplete(void* item);
  uint32_t downloadCancel(void* item);

  // Applies pending injections for one call: blocks for a delay, and returns
  // the code of a busy or fail injection. with_ref tells whether a fail
  // injection wants the call's reference handed out beside the code.
  std::optional<uint32_t> inject(const std::string& entry, bool* with_ref = nullptr);
  void trace(const std::string& text);
  void traceCall(const std::string& name, const std::string& args, uint32_t result);
  bool initialised() const { return initialised_; }
  void checkThread(const char* name);

  // The control tool's offline path: run every waiting command file with this
  // process as the camera's owner. Returns false when another process owns it.
  bool runOffline();

  // Library load and unload.
  void onLoad();
  void onUnload();

 private:
  Core() = default;
  struct Lock;
  struct Verbs;  // the control verbs, one handler each
  // All below guarded by mu_.
  void loadStateLocked();
  void saveStateLocked();
  void writeStatusLocked();
  void loadFramesLocked();
  void saveFrameLocked(const Frame& f);
  void dropFrameLocked(uint64_t id);
  std::string runCommandLocked(const Command& c, bool& deferred);
  void processInboxLocked();
  // Runs what is due, a burst's frames one at a time: returns whether more is
  // due already (the caller lets the lock go and comes back at once).
  bool runTimelineLocked(uint64_t now);
  void checkDropboxLocked();
  void enqueueLocked(Event e);
  uint64_t newObjectLocked(Object o);
  Object* objectLocked(void* ref, const char* call);
  void* refOf(uint64_t id) const;
  uint64_t idOf(void* ref) const;
  bool cameraUsableLocked() const;
  // One shot; `burst` keeps its source files' bytes for the next frames.
  std::string shootLocked(const Command& c, ShotSources* burst = nullptr);
  void offerFileLocked(uint64_t frame, size_t file);
  // At a session's open (or once the owner of an open session): every file
  // the camera still holds, the first at once, the rest spaced out.
  void offerHeldFramesLocked();
  void resolveFrameIfDoneLocked(uint64_t frame);
  void touchActivityLocked();
  void powerOffLocked(const std::string& why);
  void detachLocked();
  void endSessionLocked();
  void persistInjectionsLocked();
  void violationLocked(const std::string& what);
  void leakCheckLocked(const char* when);
  uint32_t shotsLocked() const;
  // A volume's or folder's entries on the card, and the child at an index.
  std::vector<std::string>* entriesLocked(Object& parent);
  uint32_t cardChildLocked(Object& parent, int32_t index, void** out);
  void cameraThreadMain();
  void startThreadLocked();
  void stopThread();
  bool dispatchOne(uint64_t max_seq);
  static void performSource(void* info);

  std::mutex mu_;
  // Threads waiting for mu_: a burst's frames let the SDK's callers go first.
  std::atomic<int> lock_waiters_{0};

  std::condition_variable delay_cv_;
  uint64_t delay_generation_ = 0;
  std::string dir_;
  State st_;
  bool loaded_ = false;
  bool initialised_ = false;
  bool owner_ = false;
  FileLock owner_lock_;
  FileLock session_lock_;
  bool session_open_ = false;
  std::thread::id init_thread_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  orvanta_rl_source* source_ = nullptr;
  std::deque<Event> queue_;
  uint64_t next_seq_ = 1;
  std::map<uint64_t, Object> objects_;
  uint64_t next_object_ = 1;
  std::map<uint64_t, Frame> frames_;
  std::vector<TimelineItem> timeline_;
  EdsObjectEventHandler obj_fn_ = nullptr;
  void* obj_ctx_ = nullptr;
  EdsPropertyEventHandler prop_fn_ = nullptr;
  void* prop_ctx_ = nullptr;
  EdsStateEventHandler state_fn_ = nullptr;
  void* state_ctx_ = nullptr;
  EdsCameraAddedHandler added_fn_ = nullptr;
  void* added_ctx_ = nullptr;
  uint64_t violations_ = 0;
  uint64_t load_ms_ = monotonicMs();
  uint64_t last_activity_ms_ = 0;
  bool warned_off_ = false;
  bool shutter_pressed_ = false;
  bool status_dirty_ = true;
  // A sync command waiting for the queue to empty: file name and deadline.
  std::string sync_file_;
  uint64_t sync_deadline_ = 0;
  std::vector<std::string> sync_lines_done_;
};

// The synthetic JPEG a frame yields when no bytes were given: a small valid
// baseline JPEG whose comment carries `tag`, so every frame's bytes differ.
std::string syntheticJpeg(const std::string& tag);
std::string syntheticRaw(const std::string& tag, uint64_t size);

}  // namespace orvanta::simcam
