#include "platform/simcam/core.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/runloop/runloop.h"

namespace orvanta::simcam {

namespace fs = std::filesystem;

namespace {
std::string hex32(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}
uint64_t parseU64(const std::string& s, uint64_t fallback) {
  if (s.empty()) return fallback;
  try {
    return std::stoull(s, nullptr, 0);
  } catch (...) {
    return fallback;
  }
}
std::string arg(const Command& c, const std::string& k, const std::string& fallback = {}) {
  auto it = c.args.find(k);
  return it == c.args.end() ? fallback : it->second;
}
bool strictMode() {
  const char* s = std::getenv("ORVANTA_SIMCAM_STRICT");
  return s && std::string(s) == "1";
}
constexpr uintptr_t kRefBase = 0x5E000000;
// Quality class of an image-quality word: 0 jpeg, 1 raw, 2 both.
int qualityClass(uint32_t q) {
  uint32_t primaryFormat = (q >> 20) & 0xF;
  uint32_t secondarySize = (q >> 8) & 0xFF;
  uint32_t secondaryFormat = (q >> 4) & 0xF;
  if (secondarySize != 0xFF && secondaryFormat == 1 && primaryFormat == 6) return 2;
  if (secondarySize == 0xFF && primaryFormat == 6) return 1;
  return 0;
}
}  // namespace

struct Core::Lock {
  explicit Lock(Core& c) : l(c.mu_, std::defer_lock) {
    ++c.lock_waiters_;
    l.lock();
    --c.lock_waiters_;
  }
  std::unique_lock<std::mutex> l;
};

namespace {
// Created on first use and deleted by the library's unload hook, which runs
// after (not among) the static destructors of a dlclose.
Core* g_core = nullptr;
}  // namespace

Core& Core::instance() {
  if (!g_core) g_core = new Core;
  return *g_core;
}

void Core::destroyInstance() {
  delete g_core;
  g_core = nullptr;
}

void* Core::refOf(uint64_t id) const {
  return id ? reinterpret_cast<void*>(kRefBase + id * 16) : nullptr;
}
uint64_t Core::idOf(void* ref) const {
  auto v = reinterpret_cast<uintptr_t>(ref);
  if (v < kRefBase + 16 || (v - kRefBase) % 16) return 0;
  return (v - kRefBase) / 16;
}

// ---- trace, violations ----------------------------------------------------

void Core::trace(const std::string& text) {
  if (dir_.empty()) dir_ = controlDir();
  char head[96];
  std::snprintf(head, sizeof head, "%llu %d %ld ",
                static_cast<unsigned long long>(monotonicMs() - load_ms_), static_cast<int>(::getpid()),
                static_cast<long>(::syscall(SYS_gettid)));
  appendFile(dir_ + "/trace.log", head + text + "\n");
}

void Core::traceCall(const std::string& name, const std::string& args, uint32_t result) {
  trace(name + (args.empty() ? "" : " " + args) + " -> " + hex32(result));
}

void Core::violationLocked(const std::string& what) {
  ++violations_;
  status_dirty_ = true;
  trace("VIOLATION " + what);
  if (strictMode()) std::abort();
}

void Core::checkThread(const char* name) {
  Lock l(*this);
  if (initialised_ && std::this_thread::get_id() != init_thread_)
    violationLocked(std::string("call from another thread: ") + name);
}

void Core::leakCheckLocked(const char* when) {
  for (auto& [id, o] : objects_) {
    if (o.refs > 0 && !o.queued) {
      static const char* kinds[] = {"list", "camera", "volume", "item", "stream", "folder"};
      trace(std::string("LEAK ") + kinds[static_cast<int>(o.kind)] + " ref=" + std::to_string(id) +
            " refs=" + std::to_string(o.refs) + " at " + when);
      ++violations_;
      if (strictMode()) std::abort();
    }
  }
}

// ---- injections -----------------------------------------------------------

std::optional<uint32_t> Core::inject(const std::string& entry, bool* with_ref) {
  Lock l(*this);
  if (with_ref) *with_ref = false;
  // Only the owner's memory is current; everyone else reads the file.
  if (!owner_) loadStateLocked();
  for (size_t i = 0; i < st_.injections.size(); ++i) {
    Injection& j = st_.injections[i];
    if (j.entry != entry && j.entry != "*") continue;
    if (j.skip > 0) {
      --j.skip;
      persistInjectionsLocked();
      continue;
    }
    Injection copy = j;
    if (--j.n <= 0) st_.injections.erase(st_.injections.begin() + static_cast<long>(i));
    persistInjectionsLocked();
    if (copy.kind == "delay") {
      trace(entry + " delayed " + std::to_string(copy.secs) + "s");
      uint64_t gen = delay_generation_;
      delay_cv_.wait_for(l.l, std::chrono::duration<double>(copy.secs),
                         [&] { return delay_generation_ != gen; });
      return std::nullopt;
    }
    if (with_ref) *with_ref = copy.with_ref;
    return copy.code;
  }
  return std::nullopt;
}

void Core::persistInjectionsLocked() {
  if (owner_) {
    saveStateLocked();
    return;
  }
  // Not the owner (yet): write the consumed injection back when nobody else
  // owns the camera, so a one-shot hang does not come back in the next process.
  FileLock owner;
  if (!owner.acquire(dir_ + "/owner.lock", false)) return;
  FileLock lock;
  lock.acquire(dir_ + "/lock", true);
  State disk = State::parse(readFile(dir_ + "/state").value_or(""));
  disk.injections = st_.injections;
  writeFileAtomic(dir_ + "/state", disk.serialize());
}

// ---- state and files ------------------------------------------------------

void Core::loadStateLocked() {
  if (dir_.empty()) dir_ = controlDir();  // read without the lock by trace(): set before the camera thread runs
  ensureControlDir(dir_);
  FileLock lock;
  lock.acquire(dir_ + "/lock", true);
  if (auto text = readFile(dir_ + "/state"))
    st_ = State::parse(*text);
  else
    st_ = State::defaults();
  loaded_ = true;
}

void Core::saveStateLocked() {
  status_dirty_ = true;
  if (!owner_) return;
  FileLock lock;
  lock.acquire(dir_ + "/lock", true);
  writeFileAtomic(dir_ + "/state", st_.serialize());
  std::string usb = dir_ + "/usb";
  if (st_.attached)
    writeFileAtomic(usb, "04a9:" + st_.product_id + " " + st_.model + " serial=" + st_.serial + "\n");
  else
    ::unlink(usb.c_str());
}

void Core::writeStatusLocked() {
  if (!owner_) return;
  status_dirty_ = false;
  uint64_t pending = 0, held = 0;
  for (auto& [id, f] : frames_) (f.held ? held : pending)++;
  uint64_t live = 0;
  for (auto& [id, o] : objects_)
    if (o.refs > 0 && !o.queued) ++live;
  std::ostringstream s;
  s << "attached=" << st_.attached << "\n"
    << "powered=" << st_.powered << "\n"
    << "owner_pid=" << ::getpid() << "\n"
    << "session_open=" << session_open_ << "\n"
    << "session_owner_pid=" << (session_open_ ? ::getpid() : 0) << "\n"
    << "saveto=" << st_.saveto << "\n"
    << "host_capacity_set=" << st_.host_capacity_set << "\n"
    << "quality=" << hex32(st_.quality) << "\n"
    << "shots=" << shotsLocked() << "\n"
    << "slots=" << st_.slots << "\n";
  for (int i = 0; i < st_.slots && i < static_cast<int>(st_.cards.size()); ++i) {
    const Card& c = st_.cards[static_cast<size_t>(i)];
    s << "card" << i + 1 << "=" << (c.present ? "present" : "none") << " cap_mb=" << c.cap_mb
      << " free_mb=" << c.free_mb << " label=" << escapeValue(c.label) << "\n";
  }
  s << "frames_delivered=" << st_.delivered << "\n"
    << "frames_card=" << st_.card_only << "\n"
    << "frames_cancelled_card=" << st_.cancelled_card << "\n"
    << "frames_pending=" << pending << "\n"
    << "frames_held=" << held << "\n"
    << "frames_lost=" << st_.lost << "\n"
    << "queue=" << queue_.size() << "\n"
    << "live_refs=" << live << "\n"
    << "violations=" << violations_ << "\n";
  writeFileAtomic(dir_ + "/status", s.str());
}

void Core::loadFramesLocked() {
  frames_.clear();
  DIR* d = ::opendir((dir_ + "/frames").c_str());
  if (!d) return;
  std::vector<std::string> metas;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n.size() > 5 && n.compare(n.size() - 5, 5, ".meta") == 0) metas.push_back(n);
  }
  ::closedir(d);
  for (auto& m : metas) {
    auto text = readFile(dir_ + "/frames/" + m);
    if (!text) continue;
    auto kv = parseKeyValues(*text);
    Frame f;
    f.id = parseU64(kv["id"], 0);
    if (!f.id) continue;
    // Written by a shot whose state never reached the disk (its owner was
    // killed): the shot did not happen, and running it again takes the id.
    if (f.id >= st_.next_frame_id) {
      trace("frame " + std::to_string(f.id) + " dropped: its shot was never saved");
      for (size_t i = 0, n = parseU64(kv["files"], 0); i < n; ++i)
        ::unlink(kv["file" + std::to_string(i) + "_data"].c_str());
      ::unlink((dir_ + "/frames/" + m).c_str());
      continue;
    }
    f.card_copy = kv["card_copy"] == "1";
    f.time = parseU64(kv["time"], 0);
    f.held = kv["held"] == "1";
    size_t n = parseU64(kv["files"], 0);
    for (size_t i = 0; i < n; ++i) {
      FrameFile ff;
      std::string p = "file" + std::to_string(i) + "_";
      ff.name = kv[p + "name"];
      ff.data = kv[p + "data"];
      ff.size = parseU64(kv[p + "size"], 0);
      std::string s = kv[p + "state"];
      ff.state = s == "done" ? FileState::Done : s == "cancelled" ? FileState::Cancelled : FileState::Open;
      f.files.push_back(ff);
    }
    frames_[f.id] = f;
  }
  // An owner killed while it let a frame go leaves it with no file to offer:
  // it is settled now, as it would have been.
  std::vector<uint64_t> settled;
  for (const auto& [id, f] : frames_)
    if (std::none_of(f.files.begin(), f.files.end(), [](const FrameFile& ff) { return ff.state == FileState::Open; }))
      settled.push_back(id);
  for (uint64_t id : settled) resolveFrameIfDoneLocked(id);
}

void Core::saveFrameLocked(const Frame& f) {
  std::ostringstream o;
  o << "id=" << f.id << "\ntime=" << f.time << "\ncard_copy=" << f.card_copy << "\nheld=" << f.held << "\nfiles=" << f.files.size()
    << "\n";
  for (size_t i = 0; i < f.files.size(); ++i) {
    const auto& ff = f.files[i];
    std::string p = "file" + std::to_string(i) + "_";
    o << p << "name=" << escapeValue(ff.name) << "\n"
      << p << "data=" << escapeValue(ff.data) << "\n"
      << p << "size=" << ff.size << "\n"
      << p << "state="
      << (ff.state == FileState::Done ? "done" : ff.state == FileState::Cancelled ? "cancelled" : "open")
      << "\n";
  }
  writeFileAtomic(dir_ + "/frames/F" + std::to_string(f.id) + ".meta", o.str());
}

void Core::dropFrameLocked(uint64_t id) {
  auto it = frames_.find(id);
  if (it == frames_.end()) return;
  for (auto& ff : it->second.files) ::unlink(ff.data.c_str());
  ::unlink((dir_ + "/frames/F" + std::to_string(id) + ".meta").c_str());
  frames_.erase(it);
  status_dirty_ = true;
}

// ---- objects and events ---------------------------------------------------

uint64_t Core::newObjectLocked(Object o) {
  uint64_t id = next_object_++;
  objects_[id] = std::move(o);
  return id;
}

Object* Core::objectLocked(void* ref, const char* call) {
  uint64_t id = idOf(ref);
  auto it = id ? objects_.find(id) : objects_.end();
  if (it == objects_.end()) {
    violationLocked(std::string(call) + " on unknown ref");
    return nullptr;
  }
  if (it->second.refs <= 0) {
    violationLocked(std::string(call) + " on released ref=" + std::to_string(id));
    return nullptr;
  }
  return &it->second;
}

void Core::enqueueLocked(Event e) {
  if (!initialised_) {
    // Nobody pumps (the control tool's offline camera): the event is dropped.
    if (e.object) {
      auto it = objects_.find(e.object);
      if (it != objects_.end()) objects_.erase(it);
    }
    return;
  }
  e.seq = next_seq_++;
  bool was_empty = queue_.empty();
  queue_.push_back(e);
  status_dirty_ = true;
  if (was_empty && source_) orvanta_rl_source_signal(source_);
}

bool Core::cameraUsableLocked() const { return st_.attached && st_.powered; }

uint32_t Core::shotsLocked() const {
  if (st_.shots_override >= 0) return static_cast<uint32_t>(st_.shots_override);
  for (int i = 0; i < st_.slots && i < static_cast<int>(st_.cards.size()); ++i) {
    const Card& c = st_.cards[static_cast<size_t>(i)];
    if (c.present) return static_cast<uint32_t>((c.free_mb << 20) / st_.avg_frame_bytes);
  }
  return 0;
}

void Core::touchActivityLocked() {
  last_activity_ms_ = monotonicMs();
  warned_off_ = false;
}

bool Core::dispatchOne(uint64_t max_seq) {
  Event e;
  void* ref = nullptr;
  EdsObjectEventHandler obj = nullptr;
  EdsPropertyEventHandler prop = nullptr;
  EdsStateEventHandler state = nullptr;
  EdsCameraAddedHandler added = nullptr;
  void* ctx = nullptr;
  {
    Lock l(*this);
    if (queue_.empty() || queue_.front().seq > max_seq) return false;
    e = queue_.front();
    queue_.pop_front();
    status_dirty_ = true;
    switch (e.kind) {
      case EventKind::Object: obj = obj_fn_, ctx = obj_ctx_; break;
      case EventKind::Property: prop = prop_fn_, ctx = prop_ctx_; break;
      case EventKind::State: state = state_fn_, ctx = state_ctx_; break;
      case EventKind::Added: added = added_fn_, ctx = added_ctx_; break;
    }
    bool handled = obj || prop || state || added;
    if (e.object) {
      auto it = objects_.find(e.object);
      if (it != objects_.end()) {
        if (handled) {
          it->second.queued = false;
          ref = refOf(e.object);
        } else {
          // Nobody takes it: the camera keeps the frame for a later session.
          if (it->second.kind == Kind::Item) {
            auto f = frames_.find(it->second.frame);
            if (f != frames_.end()) f->second.offered = false;
          }
          objects_.erase(it);
        }
      }
    }
    trace("EVENT " + std::string(e.kind == EventKind::Object     ? "object"
                                 : e.kind == EventKind::Property ? "property"
                                 : e.kind == EventKind::State    ? "state"
                                                                 : "added") +
          " " + hex32(e.code) + (handled ? "" : " dropped"));
    if (!handled) return true;
  }
  // The handler runs without the lock: it may call back into any entry point.
  switch (e.kind) {
    case EventKind::Object:
      if (obj) obj(e.code, ref, ctx);
      break;
    case EventKind::Property:
      if (prop) prop(EDS_PROPERTY_CHANGED, e.code, e.param, ctx);
      break;
    case EventKind::State:
      if (state) state(e.code, e.param, ctx);
      break;
    case EventKind::Added:
      if (added) added(ctx);
      break;
  }
  return true;
}

void Core::performSource(void* info) {
  auto* core = static_cast<Core*>(info);
  core->dispatchOne(UINT64_MAX);
  Lock l(*core);
  if (!core->queue_.empty() && core->source_) orvanta_rl_source_signal(core->source_);
}

// ---- camera thread --------------------------------------------------------

void Core::startThreadLocked() {
  stop_ = false;
  thread_ = std::thread([this] { cameraThreadMain(); });
}

void Core::stopThread() {
  stop_ = true;
  {
    Lock l(*this);
    ++delay_generation_;
    delay_cv_.notify_all();
  }
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Core::cameraThreadMain() {
  while (!stop_) {
    bool moreDue = false;
    {
      Lock l(*this);
      if (!owner_ && owner_lock_.acquire(dir_ + "/owner.lock", false)) {
        owner_ = true;
        loadStateLocked();
        loadFramesLocked();
        trace("owner taken");
        // A session opened before this process owned the camera: the frames
        // the camera holds are offered now, as at the open.
        if (session_open_) offerHeldFramesLocked();
      }
      if (owner_) {
        processInboxLocked();
        uint64_t now = monotonicMs();
        moreDue = runTimelineLocked(now);
        checkDropboxLocked();
        if (st_.auto_power_off_s > 0 && cameraUsableLocked()) {
          uint64_t off_at = last_activity_ms_ + static_cast<uint64_t>(st_.auto_power_off_s) * 1000;
          int warn_s = std::min(st_.warn_before_off_s, st_.auto_power_off_s);
          uint64_t warn_at = off_at - static_cast<uint64_t>(warn_s) * 1000;
          if (now >= off_at) {
            powerOffLocked("auto power-off");
          } else if (now >= warn_at && !warned_off_) {
            warned_off_ = true;
            trace("auto power-off warning");
            enqueueLocked({EventKind::State, EDS_STATE_WILL_SOON_SHUTDOWN, 0, 0, 0});
          }
        }
        if (status_dirty_) writeStatusLocked();
      }
    }
    while (moreDue && !stop_) {
      // The host's calls waiting for the lock go first, as a body's buffer
      // never holds up a transfer.
      while (lock_waiters_.load() > 0 && !stop_) std::this_thread::sleep_for(std::chrono::microseconds(50));
      Lock l(*this);
      moreDue = owner_ && runTimelineLocked(monotonicMs());
    }
    for (int i = 0; i < 4 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// ---- load / unload --------------------------------------------------------

void Core::onLoad() {
  load_ms_ = monotonicMs();
  if (dir_.empty()) dir_ = controlDir();
  auto text = readFile(dir_ + "/state");
  if (!text) return;
  State s = State::parse(*text);
  if (s.load_delay_s > 0) {
    trace("load delayed " + std::to_string(s.load_delay_s) + "s");
    std::this_thread::sleep_for(std::chrono::seconds(s.load_delay_s));
  }
}

void Core::onUnload() {
  // The library may be unloaded without a terminate: the camera thread must be
  // gone before its code is unmapped.
  bool running;
  {
    Lock l(*this);
    running = initialised_;
  }
  if (running) {
    stopThread();
    Lock l(*this);
    if (source_) {
      orvanta_rl_source_destroy(source_);
      source_ = nullptr;
    }
    leakCheckLocked("unload");
    endSessionLocked();
    if (owner_) {
      saveStateLocked();
      writeStatusLocked();
    }
    owner_lock_.release();
    owner_ = false;
    initialised_ = false;
  } else {
    Lock l(*this);
    leakCheckLocked("exit");
  }
}

// ---- SDK entry points -----------------------------------------------------

uint32_t Core::initialize() {
  Lock l(*this);
  if (initialised_) return 0;
  // Each start takes the folder the environment names now, as a fresh load
  // would: the library stays loaded across a dlclose, and a test process
  // gives each test a folder of its own. No other thread traces yet.
  dir_ = controlDir();
  loadStateLocked();
  owner_ = owner_lock_.acquire(dir_ + "/owner.lock", false);
  // Frames an earlier ownership of this process knew may have been settled
  // by another owner since.
  if (owner_)
    loadFramesLocked();
  else
    frames_.clear();
  init_thread_ = std::this_thread::get_id();
  initialised_ = true;
  objects_.clear();
  queue_.clear();
  timeline_.clear();
  obj_fn_ = nullptr;
  prop_fn_ = nullptr;
  state_fn_ = nullptr;
  added_fn_ = nullptr;
  touchActivityLocked();
  source_ = orvanta_rl_source_create(&Core::performSource, this);
  orvanta_runloop_add_source(orvanta_runloop_current(), source_);
  startThreadLocked();
  saveStateLocked();
  return 0;
}

uint32_t Core::terminate() {
  {
    Lock l(*this);
    if (!initialised_) return kErrNotInitialised;
  }
  stopThread();
  Lock l(*this);
  if (source_) {
    orvanta_rl_source_destroy(source_);
    source_ = nullptr;
  }
  leakCheckLocked("EdsTerminateSDK");
  endSessionLocked();
  for (auto& [id, f] : frames_) f.offered = false;
  queue_.clear();
  timeline_.clear();
  objects_.clear();
  obj_fn_ = nullptr;
  prop_fn_ = nullptr;
  state_fn_ = nullptr;
  added_fn_ = nullptr;
  if (owner_) {
    saveStateLocked();
    writeStatusLocked();
  }
  owner_lock_.release();
  owner_ = false;
  initialised_ = false;
  return 0;
}

uint32_t Core::getEvent() {
  uint64_t max_seq;
  {
    Lock l(*this);
    if (!initialised_) return kErrNotInitialised;
    max_seq = next_seq_ - 1;
  }
  while (dispatchOne(max_seq)) {
  }
  return 0;
}

uint32_t Core::getCameraList(void** out) {
  Lock l(*this);
  if (!initialised_) return kErrNotInitialised;
  if (!out) return kErrBadArg;
  if (!owner_) loadStateLocked();
  Object o;
  o.kind = Kind::List;
  o.cameras = cameraUsableLocked() ? 1 : 0;
  if (st_.list_empty > 0) {
    --st_.list_empty;
    o.cameras = 0;
    saveStateLocked();
  }
  *out = refOf(newObjectLocked(o));
  return 0;
}

uint32_t Core::getChildCount(void* ref, uint32_t* out) {
  Lock l(*this);
  if (!initialised_) return kErrNotInitialised;
  Object* o = objectLocked(ref, "EdsGetChildCount");
  if (!o) return kErrBadRef;
  if (!out) return kErrBadArg;
  if (o->kind == Kind::List) {
    *out = static_cast<uint32_t>(o->cameras);
    return 0;
  }
  if (o->kind == Kind::Volume || o->kind == Kind::Folder) {
    if (!cameraUsableLocked()) return kErrCameraGone;
    auto* names = entriesLocked(*o);
    *out = names ? static_cast<uint32_t>(names->size()) : 0;
    return 0;
  }
  if (o->kind != Kind::Camera) return violationLocked("EdsGetChildCount on wrong kind"), kErrBadRef;
  if (!cameraUsableLocked()) return kErrCameraGone;
  uint32_t n = 0;
  for (int i = 0; i < st_.slots && i < static_cast<int>(st_.cards.size()); ++i)
    if (st_.no_card_style != "no_volume" || st_.cards[static_cast<size_t>(i)].present) ++n;
  *out = n;
  return 0;
}

uint32_t Core::getChildAtIndex(void* ref, int32_t index, void** out) {
  Lock l(*this);
  if (!initialised_) return kErrNotInitialised;
  Object* o = objectLocked(ref, "EdsGetChildAtIndex");
  if (!o) return kErrBadRef;
  if (!out) return kErrBadArg;
  if (o->kind == Kind::List) {
    if (index < 0 || index >= o->cameras) return kErrBadArg;
    Object c;
    c.kind = Kind::Camera;
    *out = refOf(newObjectLocked(c));
    return 0;
  }
  if (o->kind == Kind::Volume || o->kind == Kind::Folder) {
    if (!cameraUsableLocked()) return kErrCameraGone;
    return cardChildLocked(*o, index, out);
  }
  if (o->kind != Kind::Camera) return violationLocked("EdsGetChildAtIndex on wrong kind"), kErrBadRef;
  if (!cameraUsableLocked()) return kErrCameraGone;
  int seen = 0;
  for (int i = 0; i < st_.slots && i < static_cast<int>(st_.cards.size()); ++i) {
    if (st_.no_card_style == "no_volume" && !st_.cards[static_cast<size_t>(i)].present) continue;
    if (seen++ == index) {
      Object v;
      v.kind = Kind::Volume;
      v.slot = i;
      *out = refOf(newObjectLocked(v));
      return 0;
    }
  }
  return kErrBadArg;
}

// The card's files as the camera lists them: a volume holds DCIM, DCIM its
// folders, each folder its files. Entries are read once per object.
std::vector<std::string>* Core::entriesLocked(Object& o) {
  if (o.path.empty()) {
    if (o.kind != Kind::Volume) return nullptr;
    const Card& card = st_.cards[static_cast<size_t>(o.slot)];
    if (!card.present) return nullptr;
    o.path = dir_ + "/card" + std::to_string(o.slot + 1);
  }
  if (o.entries.empty()) {
    if (DIR* d = ::opendir(o.path.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") o.entries.push_back(n);
      }
      ::closedir(d);
    }
    std::sort(o.entries.begin(), o.entries.end());
  }
  return &o.entries;
}

uint32_t Core::cardChildLocked(Object& parent, int32_t index, void** out) {
  auto* names = entriesLocked(parent);
  if (!names || index < 0 || static_cast<size_t>(index) >= names->size()) return kErrBadArg;
  Object child;
  child.path = parent.path + "/" + (*names)[static_cast<size_t>(index)];
  child.slot = parent.slot;
  struct stat st {};
  if (::stat(child.path.c_str(), &st) != 0) return kErrItemState;
  if (S_ISDIR(st.st_mode)) {
    child.kind = Kind::Folder;
  } else {
    // A file on the card: nothing to transfer, only its name and size.
    child.kind = Kind::Item;
    child.item = ItemState::Completed;
  }
  *out = refOf(newObjectLocked(child));
  return 0;
}

uint32_t Core::openSession(void* cam) {
  Lock l(*this);
  if (!initialised_) return kErrNotInitialised;
  Object* o = objectLocked(cam, "EdsOpenSession");
  if (!o) return kErrBadRef;
  if (o->kind != Kind::Camera) return violationLocked("EdsOpenSession on wrong kind"), kErrBadRef;
  if (!owner_) loadStateLocked();
  if (!cameraUsableLocked()) return kErrCameraGone;
  if (session_open_) return 0;
  if (st_.claim) return EDS_ERR_DEVICE_IN_USE;
  if (!session_lock_.acquire(dir_ + "/session.lock", false)) return EDS_ERR_DEVICE_IN_USE;
  session_open_ = true;
  touchActivityLocked();
  // Only the owner knows the frames; one that owns the camera later offers
  // them then.
  if (owner_) offerHeldFramesLocked();
  status_dirty_ = true;
  return 0;
}

void Core::offerHeldFramesLocked() {
  // Photos the camera still holds are offered again, spaced out.
  uint64_t at = monotonicMs();
  bool first = true;
  for (auto& [id, f] : frames_) {
    if (f.held || f.offered) continue;
    for (size_t i = 0; i < f.files.size(); ++i) {
      if (f.files[i].state != FileState::Open) continue;
      // The first request (all of them without spacing) is queued at once;
      // the rest follow replay_spacing_ms apart.
      if (first || st_.replay_spacing_ms <= 0) {
        first = false;
        offerFileLocked(id, i);
        continue;
      }
      f.offered = true;
      at += static_cast<uint64_t>(st_.replay_spacing_ms);
      TimelineItem t;
      t.due_ms = at;
      t.type = TimelineItem::Offer;
      t.frame = id;
      t.file = i;
      timeline_.push_back(t);
    }
  }
}

uint32_t Core::closeSession(void* cam) {
  Lock l(*this);
  if (!initialised_) return kErrNotInitialised;
  Object* o = objectLocked(cam, "EdsCloseSession");
  if (!o) return kErrBadRef;
  if (!session_open_) return kErrNoSession;
  endSessionLocked();
  saveStateLocked();
  return 0;
}

uint32_t Core::release(void* ref) {
  Lock l(*this);
  if (!initialised_) return kErrNotInitialised;
  uint64_t id = idOf(ref);
  auto it = id ? objects_.find(id) : objects_.end();
  if (it == objects_.end()) {
    violationLocked("EdsRelease of unknown ref");
    return kErrBadRef;
  }
  Object& o = it->second;
  if (o.refs <= 0) {
    violationLocked("double release ref=" + std::to_string(id));
    return kErrBadRef;
  }
  if (--o.refs > 0) return 0;
  if (o.kind == Kind::Stream && o.fd >= 0) {
    if (::close(o.fd) != 0) trace("stream close failed errno=" + std::to_string(errno));
    o.fd = -1;
  }
  if (o.kind == Kind::Item && (o.item == ItemState::Offered || o.item == ItemState::Downloaded)) {
    auto f = frames_.find(o.frame);
    if (f != frames_.end()) {
      f->second.offered = false;
      trace("frame " + std::to_string(o.frame) + " pending (item released unfinished)");
    }
  }
  status_dirty_ = true;
  return 0;
}

uint32_t Core::sendCommand(void* cam, uint32_t cmd, int32_t param) {
  Lock l(*this);
  if (!initialised_) return kErrNotInitialised;
  Object* o = objectLocked(cam, "EdsSendCommand");
  if (!o) return kErrBadRef;
  if (!cameraUsableLocked()) return kErrCameraGone;
  if (!session_open_) return kErrNoSession;
  if (cmd == EDS_CMD_PRESS_SHUTTER &&
      (param == EDS_SHUTTER_COMPLETELY || param == EDS_SHUTTER_COMPLETELY_NON_AF)) {
    shutter_pressed_ = true;
    touchActivityLocked();
    return 0;
  }
  if (cmd == EDS_CMD_PRESS_SHUTTER && param == EDS_SHUTTER_OFF) {
    touchActivityLocked();
    if (shutter_pressed_) {
      shutter_pressed_ = false;
      Command c;
      c.verb = "shoot";
      std::string err = shootLocked(c);
      if (!err.empty()) trace("remote release: " + err);
    }
    return 0;
  }
  if (cmd == EDS_CMD_EXTEND_SHUTDOWN_TIMER && param == 0) {
    touchActivityLocked();
    return 0;
  }
  return kErrBadArg;
}

uint32_t Core::setPropertyData(void* ref, uint32_t prop, int32_t, uint32_t size, const void* data) {
  Lock l(*this);
  if (!initialised_) return kErrNotInitialised;
  Object* o = objectLocked(ref, "EdsSetPropertyData");
  if (!o) return kErrBadRef;
  if (o->kind != Kind::Camera) return violationLocked("EdsSetPropertyData on wrong kind"), kErrBadRef;
  if (!cameraUsableLocked()) return kErrCameraGone;
  if (!session_open_) return kErrNoSession;
  if (size != 4 || !data) return kErrBadArg;
  uint32_t v;
  std::memcpy(&v, data, 4);
  if (prop == EDS_PROP_SAVE_TO) {
    if (v < 1 || v > 3) return kErrBadArg;
    st_.saveto = v;
  } else if (prop == EDS_PROP_IMAGE_QUALITY) {
    if (st_.refuse_quality) return st_.refuse_quality;
    if (std::find(st_.quality_desc.begin(), st_.quality_desc.end(), v) == st_.quality_desc.end())
      return kErrNotSupported;
    st_.quality = v;
  } else {
    return kErrNotSupported;
  }
  saveStateLocked();
  enqueueLocked({EventKind::Property, prop, 0, 0, 0});
  return 0;
}

uint32_t Core::getPropertyData(void* ref, uint32_t prop, int32_t, uint32_t size, void* data) {
  Lock l(*this);
  if (!initialised_) return kErrNotInitialised;
  Object* o = objectLocked(ref, "EdsGetPropertyData");
  if (!o) return kErrBadRef;
  if (o->kind != Kind::Camera) return violationLocked("EdsGetPropertyData on wrong kind"), kErrBadRef;
  if (!cameraUsableLocked()) return kErrCameraGone;
  if (size != 4 || !data) return kErrBadArg;
  uint32_t v;
  if (prop == EDS_PROP_SAVE_TO) v = st_.saveto;
  else if (prop == EDS_PROP_IMAGE_QUALITY) v = st_.quality;
  else if (prop == EDS_PROP_AVAILABLE_SHOTS) v = shotsLocked();
  else return kErrNotSupported;
  std::memcpy(data, &v, 4);
  return 0;
}

uint32_t Core::getPropertyDesc(void* ref, uint32_t prop, EdsPropertyDesc* desc) {
  Lock l(*this);
  if (!initialised_) return kErrNotInitialised;
  Object* o = objectLocked(ref, "EdsGetPropertyDesc");
  if (!o) return kErrBadRef;
  if (!desc) return kErrBadArg;
  if (prop != EDS_PROP_IMAGE_QUALITY) return kErrNotSupported;
  std::memset(desc, 0, sizeof *desc);
  size_t n = std::min<size_t>(st_.quality_desc.size(), EDS_PROPERTY_DESC_MAX);
  desc->numElements = static_cast<int32_t>(n);
  for (size_t i = 0; i < n; ++i) desc->propDesc[i] = static_cast<int32_t>(st_.quality_desc[i]);
  return 0;
}

uint32_t Core::setCapacity(void* cam, EdsCapacity) {
  Lock l(*this);
  if (!initialised_) return kErrNotInitialised;
  Object* o = objectLocked(cam, "EdsSetCapacity");
  if (!o) return kErrBadRef;
  if (!cameraUsableLocked()) return kErrCameraGone;
  if (!session_open_) return kErrNoSession;
  st_.host_capacity_set = true;
  saveStateLocked();
  return 0;
}

uint32_t Core::getVolumeInfo(void* vol, EdsVolumeInfo* info) {
  Lock l(*this);
  if (!initialised_) return kErrNotInitialised;
  Object* o = objectLocked(vol, "EdsGetVolumeInfo");
  if (!o) return kErrBadRef;
  if (o->kind != Kind::Volume) return violationLocked("EdsGetVolumeInfo on wrong kind"), kErrBadRef;
  if (!info) return kErrBadArg;
  if (!cameraUsableLocked()) return kErrCameraGone;
  std::memset(info, 0, sizeof *info);
  const Card& c = st_.cards[static_cast<size_t>(o->slot)];
  if (c.present) {
    info->storageType = 1;
    info->access = 2;
    info->maxCapacity = c.cap_mb << 20;
    info->freeSpaceInBytes = c.free_mb << 20;
    std::snprintf(info->volumeLabel, sizeof info->volumeLabel, "%s", c.label.c_str());
  }
  return 0;
}

uint32_t Core::setCameraAddedHandler(EdsCameraAddedHandler fn, void* ctx) {
  Lock l(*this);
  if (!initialised_) return kErrNotInitialised;
  added_fn_ = fn;
  added_ctx_ = ctx;
  if (fn && st_.added_on_register && cameraUsableLocked())
    enqueueLocked({EventKind::Added, 0, 0, 0, 0});
  return 0;
}

uint32_t Core::setObjectHandler(void* cam, uint32_t ev, EdsObjectEventHandler fn, void* ctx) {
  Lock l(*this);
  if (!initialised_) return kErrNotInitialised;
  if (!objectLocked(cam, "EdsSetObjectEventHandler")) return kErrBadRef;
  if (ev != EDS_OBJECT_EVENT_ALL) return kErrBadArg;
  obj_fn_ = fn;
  obj_ctx_ = fn ? ctx : nullptr;
  return 0;
}

uint32_t Core::setPropertyHandler(void* cam, uint32_t ev, EdsPropertyEventHandler fn, void* ctx) {
  Lock l(*this);
  if (!initialised_) return kErrNotInitialised;
  if (!objectLocked(cam, "EdsSetPropertyEventHandler")) return kErrBadRef;
  if (ev != EDS_PROPERTY_EVENT_ALL) return kErrBadArg;
  prop_fn_ = fn;
  prop_ctx_ = fn ? ctx : nullptr;
  return 0;
}

uint32_t Core::setStateHandler(void* cam, uint32_t ev, EdsStateEventHandler fn, void* ctx) {
  Lock l(*this);
  if (!initialised_) return kErrNotInitialised;
  if (!objectLocked(cam, "EdsSetCameraStateEventHandler")) return kErrBadRef;
  if (ev != EDS_STATE_EVENT_ALL) return kErrBadArg;
  state_fn_ = fn;
  state_ctx_ = fn ? ctx : nullptr;
  return 0;
}

uint32_t Core::getDirectoryItemInfo(void* item, EdsDirectoryItemInfo* info) {
  Lock l(*this);
  if (!initialised_) return kErrNotInitialised;
  Object* o = objectLocked(item, "EdsGetDirectoryItemInfo");
  if (!o) return kErrBadRef;
  if (o->kind != Kind::Item && o->kind != Kind::Folder)
    return violationLocked("EdsGetDirectoryItemInfo on wrong kind"), kErrBadRef;
  if (!info) return kErrBadArg;
  if (!o->path.empty()) {
    struct stat st {};
    if (::stat(o->path.c_str(), &st) != 0) return kErrItemState;
    std::memset(info, 0, sizeof *info);
    const std::string leaf = o->path.substr(o->path.rfind('/') + 1);
    info->size = o->kind == Kind::Folder ? 0 : static_cast<uint64_t>(st.st_size);
    info->isFolder = o->kind == Kind::Folder ? 1 : 0;
    info->dateTime = static_cast<uint32_t>(st.st_mtime);
    std::memcpy(info->fileName, leaf.data(), std::min<size_t>(leaf.size(), 255));
    return 0;
  }
  auto f = frames_.find(o->frame);
  if (f == frames_.end() || o->file >= f->second.files.size()) return kErrItemState;
  const FrameFile& ff = f->second.files[o->file];
  std::memset(info, 0, sizeof *info);
  info->size = ff.size;
  info->dateTime = static_cast<uint32_t>(f->second.time);
  std::memcpy(info->fileName, ff.name.data(), std::min<size_t>(ff.name.size(), 255));
  return 0;
}

uint32_t Core::createFileStream(const char* path, uint32_t disp, uint32_t access, void** out) {
  Lock l(*this);
  if (!initialised_) return kErrNotInitialised;
  if (!path || !out) return kErrBadArg;
  if (disp != EDS_FILE_CREATE_ALWAYS || access != EDS_ACCESS_READ_WRITE) return kErrBadArg;
  int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    trace(std::string("stream open failed errno=") + std::to_string(errno) + " (" + std::strerror(errno) + ")");
    return kErrFileIo;
  }
  Object s;
  s.kind = Kind::Stream;
  s.fd = fd;
  s.path = path;
  *out = refOf(newObjectLocked(s));
  return 0;
}

uint32_t Core::download(void* item, uint64_t size, void* stream) {
  int in = -1;
  int fd;
  uint64_t fail_at = UINT64_MAX;
  uint32_t fail_code = 0;
  int rate;
  uint64_t item_id = idOf(item);
  {
    Lock l(*this);
    if (!initialised_) return kErrNotInitialised;
    Object* o = objectLocked(item, "EdsDownload");
    if (!o) return kErrBadRef;
    if (o->kind != Kind::Item) return violationLocked("EdsDownload on wrong kind"), kErrBadRef;
    Object* s = objectLocked(stream, "EdsDownload(stream)");
    if (!s) return kErrBadRef;
    if (s->kind != Kind::Stream) return violationLocked("EdsDownload to a non-stream"), kErrBadRef;
    if (o->item != ItemState::Offered) return kErrItemState;
    auto f = frames_.find(o->frame);
    if (f == frames_.end() || o->file >= f->second.files.size()) return kErrItemState;
    const FrameFile& ff = f->second.files[o->file];
    if (size != ff.size) return kErrBadArg;
    in = ::open(ff.data.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return kErrFileIo;
    fd = s->fd;
    rate = st_.download_rate_kbps;
    if (st_.dl_fail_n > 0) {
      --st_.dl_fail_n;
      fail_at = st_.dl_fail_at;
      fail_code = st_.dl_fail_code;
      saveStateLocked();
    }
  }
  // The bytes flow without the lock, so the camera thread keeps running;
  // the frame is read as it is sent, a chunk at a time, as a camera streams.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closeFrame{in};
  const size_t chunk = 64 * 1024;
  std::vector<char> buf(chunk);
  const uint64_t limit = fail_at;
  uint64_t off = 0;
  auto started = std::chrono::steady_clock::now();
  while (off < limit) {
    const ssize_t got = ::read(in, buf.data(), static_cast<size_t>(std::min<uint64_t>(chunk, limit - off)));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the end of the frame's data
    for (ssize_t done = 0; done < got;) {
      ssize_t w = ::write(fd, buf.data() + done, static_cast<size_t>(got - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        trace("download write failed errno=" + std::to_string(errno));
        return kErrFileIo;
      }
      done += w;
    }
    off += static_cast<uint64_t>(got);
    if (rate > 0) {
      auto due = started + std::chrono::duration<double>(static_cast<double>(off) / (rate * 1024.0));
      std::this_thread::sleep_until(due);
    }
  }
  if (fail_at != UINT64_MAX) return fail_code;
  Lock l(*this);
  auto it = objects_.find(item_id);
  if (it != objects_.end()) it->second.item = ItemState::Downloaded;
  return 0;
}

uint32_t Core::downloadComplete(void* item) {
  Lock l(*this);
  if (!initialised_) return kErrNotInitialised;
  Object* o = objectLocked(item, "EdsDownloadComplete");
  if (!o) return kErrBadRef;
  if (o->kind != Kind::Item) return violationLocked("EdsDownloadComplete on wrong kind"), kErrBadRef;
  if (o->item != ItemState::Downloaded) return kErrItemState;
  o->item = ItemState::Completed;
  auto f = frames_.find(o->frame);
  if (f != frames_.end() && o->file < f->second.files.size()) {
    f->second.files[o->file].state = FileState::Done;
    saveFrameLocked(f->second);
    resolveFrameIfDoneLocked(o->frame);
  }
  return 0;
}

uint32_t Core::downloadCancel(void* item) {
  Lock l(*this);
  if (!initialised_) return kErrNotInitialised;
  Object* o = objectLocked(item, "EdsDownloadCancel");
  if (!o) return kErrBadRef;
  if (o->kind != Kind::Item) return violationLocked("EdsDownloadCancel on wrong kind"), kErrBadRef;
  if (o->item == ItemState::Completed || o->item == ItemState::Cancelled) return kErrItemState;
  o->item = ItemState::Cancelled;
  auto f = frames_.find(o->frame);
  if (f != frames_.end() && o->file < f->second.files.size()) {
    f->second.files[o->file].state = FileState::Cancelled;
    saveFrameLocked(f->second);
    resolveFrameIfDoneLocked(o->frame);
  }
  return 0;
}

void Core::resolveFrameIfDoneLocked(uint64_t id) {
  auto it = frames_.find(id);
  if (it == frames_.end()) return;
  Frame& f = it->second;
  bool cancelled = false;
  for (auto& ff : f.files) {
    if (ff.state == FileState::Open) return;
    if (ff.state == FileState::Cancelled) cancelled = true;
  }
  if (!cancelled) {
    ++st_.delivered;
    trace("frame " + std::to_string(id) + " delivered");
  } else if (f.card_copy) {
    ++st_.cancelled_card;
    trace("frame " + std::to_string(id) + " cancelled with card copy");
  } else {
    ++st_.lost;
    trace("LOST frame " + std::to_string(id) + " (cancelled without a card copy)");
  }
  dropFrameLocked(id);
  saveStateLocked();
}

// ---- frames ---------------------------------------------------------------

void Core::offerFileLocked(uint64_t frame, size_t file) {
  auto it = frames_.find(frame);
  if (it == frames_.end() || file >= it->second.files.size()) return;
  if (it->second.files[file].state != FileState::Open) return;
  it->second.offered = true;
  Object item;
  item.kind = Kind::Item;
  item.frame = frame;
  item.file = file;
  item.queued = true;
  uint64_t id = newObjectLocked(item);
  enqueueLocked({EventKind::Object, EDS_OBJECT_DIR_ITEM_REQUEST_TRANSFER, id, 0, 0});
}

namespace {

// A source file's bytes, read once for every frame of a burst.
std::shared_ptr<const std::string> sourceBytes(const std::string& path, std::shared_ptr<const std::string>* kept) {
  if (kept && *kept) return *kept;
  auto b = readFile(path);
  if (!b) return nullptr;
  auto bytes = std::make_shared<const std::string>(std::move(*b));
  if (kept) *kept = bytes;
  return bytes;
}

}  // namespace

std::string Core::shootLocked(const Command& c, ShotSources* burst) {
  if (!cameraUsableLocked()) {
    trace("refused: camera powered off or detached");
    return "camera is off or detached";
  }
  int card_slot = -1;
  for (int i = 0; i < st_.slots && i < static_cast<int>(st_.cards.size()); ++i)
    if (st_.cards[static_cast<size_t>(i)].present) {
      card_slot = i;
      break;
    }
  bool hold = arg(c, "hold") == "1";
  uint32_t mode = session_open_ ? st_.saveto : (st_.saveto_resets ? 1 : st_.saveto);
  bool card_has_room = false;
  if (card_slot >= 0) {
    const Card& card = st_.cards[static_cast<size_t>(card_slot)];
    card_has_room = card.free_mb >= (st_.avg_frame_bytes >> 20) && card.free_mb > 0 &&
                    (st_.shots_override != 0);
  }
  bool to_host = session_open_ ? (mode == 2 || mode == 3) : false;
  bool pending_offline = false;
  if (!session_open_) {
    if (mode == 1 && card_has_room) pending_offline = st_.replay_card_frames;
    else pending_offline = true;
  } else if (to_host && !st_.host_capacity_set) {
    trace("refused: no host capacity");
    return "no host capacity";
  } else if (mode == 1 && !card_has_room) {
    trace("refused: card missing or full");
    return "card missing or full";
  }
  bool write_card = card_has_room && (mode == 1 || mode == 3 || hold);
  if (!session_open_ && mode != 1 && !card_has_room) write_card = false;

  // The files of this frame.
  int cls = qualityClass(st_.quality);
  std::string jpeg_path = arg(c, "jpeg"), raw_path = arg(c, "raw");
  struct Out {
    std::string name;
    std::shared_ptr<const std::string> bytes;
    std::string cardCopy;  // where the card holds it, when it does
  };
  std::vector<Out> files;
  char num[8];
  std::snprintf(num, sizeof num, "%04d", st_.counter);
  std::string base = std::string("IMG_") + num;
  std::string tag = "frame=" + std::to_string(st_.next_frame_id) + " pid=" + std::to_string(::getpid()) +
                    " t=" + std::to_string(monotonicMs());
  bool want_raw, want_jpeg;
  if (!jpeg_path.empty() || !raw_path.empty()) {
    want_raw = !raw_path.empty();
    want_jpeg = !jpeg_path.empty();
  } else {
    want_raw = cls == 1 || cls == 2;
    want_jpeg = cls == 0 || cls == 2;
  }
  Out raw, jpg;
  if (want_raw) {
    raw.name = base + st_.raw_ext;
    if (!raw_path.empty()) {
      raw.bytes = sourceBytes(raw_path, burst ? &burst->raw : nullptr);
      if (!raw.bytes) return "cannot read " + raw_path;
    } else {
      raw.bytes = std::make_shared<const std::string>(syntheticRaw(tag + " raw", st_.raw_size));
    }
  }
  if (want_jpeg) {
    jpg.name = base + ".JPG";
    if (!jpeg_path.empty()) {
      jpg.bytes = sourceBytes(jpeg_path, burst ? &burst->jpeg : nullptr);
      if (!jpg.bytes) return "cannot read " + jpeg_path;
    } else {
      jpg.bytes = std::make_shared<const std::string>(syntheticJpeg(tag + " jpeg"));
    }
  }
  if (want_raw && want_jpeg && st_.pair_order == "jpeg_first") {
    files.push_back(std::move(jpg));
    files.push_back(std::move(raw));
  } else {
    if (want_raw) files.push_back(std::move(raw));
    if (want_jpeg) files.push_back(std::move(jpg));
  }
  if (c.args.count("file") && !files.empty()) files.front().name = arg(c, "file");
  st_.counter = st_.counter >= 9999 ? 1 : st_.counter + 1;

  uint64_t fid = st_.next_frame_id++;
  const auto shot_time = static_cast<uint64_t>(::time(nullptr));
  if (write_card) {
    Card& card = st_.cards[static_cast<size_t>(card_slot)];
    std::string folder = dir_ + "/card" + std::to_string(card_slot + 1) + "/DCIM/100CANON";
    std::error_code ec;
    fs::create_directories(folder, ec);
    for (auto& f : files) {
      std::string leaf = f.name;
      std::replace(leaf.begin(), leaf.end(), '/', '_');
      if (leaf.empty() || leaf == "." || leaf == "..") leaf = "_" + leaf;
      if (writeFileAtomic(folder + "/" + leaf, *f.bytes)) {
        f.cardCopy = folder + "/" + leaf;
        // The card's files carry the capture time, as the camera's listing does.
        const timespec times[2] = {{static_cast<time_t>(shot_time), 0}, {static_cast<time_t>(shot_time), 0}};
        ::utimensat(AT_FDCWD, f.cardCopy.c_str(), times, 0);
      }
    }
    uint64_t drop = st_.avg_frame_bytes >> 20;
    card.free_mb = card.free_mb > drop ? card.free_mb - drop : 0;
    if (st_.shots_override > 0) --st_.shots_override;
  }
  bool keep = to_host || hold || pending_offline || (write_card && mode == 1 && st_.card_mode_transfer);
  if (keep) {
    Frame fr;
    fr.id = fid;
    fr.time = shot_time;
    fr.card_copy = write_card;
    fr.held = hold;
    for (size_t i = 0; i < files.size(); ++i) {
      FrameFile ff;
      ff.name = files[i].name;
      ff.data = dir_ + "/frames/F" + std::to_string(fid) + "-" + std::to_string(i) + ".bin";
      ff.size = files[i].bytes->size();
      // The same bytes as the card copy: a second name for them, not a
      // second copy (a later shot or card change replaces the card's name,
      // never these bytes).
      if (files[i].cardCopy.empty() || ::link(files[i].cardCopy.c_str(), ff.data.c_str()) != 0)
        writeFileAtomic(ff.data, *files[i].bytes);
      fr.files.push_back(ff);
    }
    frames_[fid] = fr;
    saveFrameLocked(fr);
  } else if (write_card) {
    ++st_.card_only;
  }
  trace("shot frame " + std::to_string(fid) + " files=" + std::to_string(files.size()) + " mode=" +
        std::to_string(mode) + (write_card ? " card" : "") + (hold ? " held" : "") +
        (pending_offline ? " pending" : "") + (to_host ? " host" : ""));
  if (session_open_ && !hold && keep) {
    for (size_t i = 0; i < files.size(); ++i) offerFileLocked(fid, i);
  }
  if (write_card && session_open_) {
    for (size_t i = 0; i < files.size(); ++i) {
      Object item;
      item.kind = Kind::Item;
      item.frame = 0;
      item.queued = true;
      item.item = ItemState::Completed;
      enqueueLocked({EventKind::Object, EDS_OBJECT_DIR_ITEM_CREATED, newObjectLocked(item), 0, 0});
    }
    Object vol;
    vol.kind = Kind::Volume;
    vol.slot = card_slot;
    vol.queued = true;
    enqueueLocked({EventKind::Object, EDS_OBJECT_VOLUME_INFO_CHANGED, newObjectLocked(vol), 0, 0});
    enqueueLocked({EventKind::Property, EDS_PROP_AVAILABLE_SHOTS, 0, 0, 0});
  }
  touchActivityLocked();
  saveStateLocked();
  return {};
}

void Core::endSessionLocked() {
  if (!session_open_) return;
  session_open_ = false;
  session_lock_.release();
  if (st_.saveto_resets) {
    st_.saveto = 1;
    st_.host_capacity_set = false;
  }
  for (auto& [id, f] : frames_) f.offered = false;
  timeline_.erase(std::remove_if(timeline_.begin(), timeline_.end(),
                                 [](const TimelineItem& t) { return t.type == TimelineItem::Offer; }),
                  timeline_.end());
}

void Core::powerOffLocked(const std::string& why) {
  if (!st_.powered) return;
  st_.powered = false;
  trace("power off (" + why + ")");
  endSessionLocked();
  enqueueLocked({EventKind::State, EDS_STATE_SHUTDOWN, 0, 0, 0});
  saveStateLocked();
}

void Core::detachLocked() {
  if (!st_.attached) return;
  st_.attached = false;
  trace("detach");
  endSessionLocked();
  enqueueLocked({EventKind::State, EDS_STATE_SHUTDOWN, 0, 0, 0});
  saveStateLocked();
}

bool Core::runTimelineLocked(uint64_t now) {
  std::vector<TimelineItem> due;
  auto it = std::stable_partition(timeline_.begin(), timeline_.end(),
                                  [&](const TimelineItem& t) { return t.due_ms > now; });
  due.assign(it, timeline_.end());
  timeline_.erase(it, timeline_.end());
  std::stable_sort(due.begin(), due.end(),
                   [](const TimelineItem& a, const TimelineItem& b) { return a.due_ms < b.due_ms; });
  for (std::size_t i = 0; i < due.size(); ++i) {
    TimelineItem& t = due[i];
    if (t.type == TimelineItem::Offer) {
      if (session_open_) offerFileLocked(t.frame, t.file);
      continue;
    }
    shootLocked(t.shoot, &t.sources);
    // One frame per hold of the lock: the host downloads the frames already
    // offered while the body takes the next (their events queue meanwhile).
    timeline_.insert(timeline_.end(), std::make_move_iterator(due.begin() + static_cast<long>(i) + 1),
                     std::make_move_iterator(due.end()));
    return i + 1 < due.size();
  }
  return false;
}

void Core::checkDropboxLocked() {
  DIR* d = ::opendir((dir_ + "/dropbox").c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (!n.empty() && n[0] != '.') names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (auto& n : names) {
    std::string p = dir_ + "/dropbox/" + n;
    std::string lower = n;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    Command c;
    c.verb = "shoot";
    bool jpeg = lower.size() >= 4 && (lower.rfind(".jpg") == lower.size() - 4 ||
                                      (lower.size() >= 5 && lower.rfind(".jpeg") == lower.size() - 5));
    c.args[jpeg ? "jpeg" : "raw"] = p;
    shootLocked(c);
    ::unlink(p.c_str());
  }
}

// ---- control commands -----------------------------------------------------

// One function per control verb, called with the core's lock held; each
// returns the error text, empty on success.
struct Core::Verbs {
  using Handler = std::string (*)(Core& k, const Command& c, bool& deferred);

  static std::string word(const Command& c, size_t i) { return i < c.words.size() ? c.words[i] : std::string(); }

  static std::string attach(Core& k, const Command&, bool&) {
    if (!k.st_.attached) {
      k.st_.attached = true;
      k.st_.powered = true;
      k.touchActivityLocked();
      k.enqueueLocked({EventKind::Added, 0, 0, 0, 0});
    }
    return {};
  }

  static std::string detach(Core& k, const Command&, bool&) {
    k.detachLocked();
    return {};
  }

  static std::string power(Core& k, const Command& c, bool&) {
    if (word(c, 0) == "off") {
      k.powerOffLocked("power off");
    } else if (word(c, 0) == "on") {
      k.st_.powered = true;
      k.touchActivityLocked();
    } else {
      return "power on|off";
    }
    return {};
  }

  // delay, busy and fail: an injection on an entry point.
  static std::string inject(Core& k, const Command& c, bool&) {
    const std::string& v = c.verb;
    Injection j;
    j.kind = v;
    j.entry = word(c, 0);
    if (j.entry.empty()) return "missing entry point";
    if (v == "delay") {
      try {
        j.secs = std::stod(word(c, 1));
      } catch (...) {
        return "missing seconds";
      }
      j.n = static_cast<int>(parseU64(arg(c, "n"), 1));
      j.skip = static_cast<int>(parseU64(arg(c, "skip"), 0));
    } else if (v == "busy") {
      j.n = static_cast<int>(parseU64(word(c, 1), 1));
      j.code = static_cast<uint32_t>(parseU64(arg(c, "code"), EDS_ERR_BUSY));
    } else {
      j.code = static_cast<uint32_t>(parseU64(word(c, 1), kErrInjected));
      j.n = static_cast<int>(parseU64(arg(c, "n"), 1));
      j.skip = static_cast<int>(parseU64(arg(c, "skip"), 0));
      j.with_ref = arg(c, "ref") == "1";
    }
    k.st_.injections.push_back(j);
    return {};
  }

  static std::string releaseDelays(Core& k, const Command&, bool&) {
    k.st_.injections.erase(std::remove_if(k.st_.injections.begin(), k.st_.injections.end(),
                                          [](const Injection& j) { return j.kind == "delay"; }),
                           k.st_.injections.end());
    ++k.delay_generation_;
    k.delay_cv_.notify_all();
    return {};
  }

  static std::string listEmpty(Core& k, const Command& c, bool&) {
    k.st_.list_empty = static_cast<int>(parseU64(word(c, 0), 1));
    return {};
  }

  static std::string claim(Core& k, const Command& c, bool&) {
    k.st_.claim = word(c, 0) == "on";
    return {};
  }

  static std::string event(Core& k, const Command& c, bool&) {
    const std::string kind = word(c, 0);
    const uint32_t code = static_cast<uint32_t>(parseU64(word(c, 1), 0));
    if (kind == "object") {
      std::string with = arg(c, "with", "null");
      uint64_t id = 0;
      if (with == "item" || with == "volume") {
        Object o;
        o.kind = with == "item" ? Kind::Item : Kind::Volume;
        o.queued = true;
        id = k.newObjectLocked(o);
      }
      k.enqueueLocked({EventKind::Object, code, id, 0, 0});
    } else if (kind == "property") {
      k.enqueueLocked({EventKind::Property, code, 0, 0, 0});
    } else if (kind == "state") {
      k.enqueueLocked({EventKind::State, code, 0, 0, 0});
    } else if (kind == "added") {
      k.enqueueLocked({EventKind::Added, 0, 0, 0, 0});
    } else {
      return "event object|property|state|added";
    }
    return {};
  }

  static std::string sync(Core&, const Command&, bool& deferred) {
    deferred = true;
    return {};
  }

  // The status file is rewritten after every command.
  static std::string status(Core&, const Command&, bool&) { return {}; }

  static std::string reset(Core& k, const Command&, bool&) {
    k.st_ = State::defaults();
    std::vector<uint64_t> ids;
    for (auto& [id, f] : k.frames_) ids.push_back(id);
    for (auto id : ids) k.dropFrameLocked(id);
    std::error_code ec;
    fs::remove_all(k.dir_ + "/card1", ec);
    fs::remove_all(k.dir_ + "/card2", ec);
    k.timeline_.clear();
    ++k.delay_generation_;
    k.delay_cv_.notify_all();
    k.trace("RESET");
    return {};
  }

  static std::string set(Core& k, const Command& c, bool&) {
    State probe = k.st_;
    for (auto& [key, val] : c.args) {
      std::string text = probe.serialize() + key + "=" + escapeValue(val) + "\n";
      probe = State::parse(text);
    }
    k.st_ = probe;
    return {};
  }

  static std::string slots(Core& k, const Command& c, bool&) {
    int n = static_cast<int>(parseU64(word(c, 0), 1));
    if (n < 1 || n > 2) return "slots 1|2";
    k.st_.slots = n;
    return {};
  }

  static std::string card(Core& k, const Command& c, bool&) {
    int slot = static_cast<int>(parseU64(arg(c, "slot"), 1)) - 1;
    if (slot < 0 || slot >= static_cast<int>(k.st_.cards.size())) return "bad slot";
    Card& card = k.st_.cards[static_cast<size_t>(slot)];
    std::string what = word(c, 0);
    bool was = card.present;
    if (what == "none" || what == "remove") card.present = false;
    else if (what == "insert") card.present = true;
    else if (what == "full") card.free_mb = 0;
    if (c.args.count("free_mb")) card.free_mb = parseU64(arg(c, "free_mb"), card.free_mb);
    if (c.args.count("cap_mb")) card.cap_mb = parseU64(arg(c, "cap_mb"), card.cap_mb);
    if (c.args.count("label")) card.label = arg(c, "label");
    if (k.session_open_) {
      auto volumeEvent = [&](uint32_t code) {
        Object o;
        o.kind = Kind::Volume;
        o.slot = slot;
        o.queued = true;
        k.enqueueLocked({EventKind::Object, code, k.newObjectLocked(o), 0, 0});
      };
      if (was && !card.present) volumeEvent(EDS_OBJECT_VOLUME_REMOVED);
      else if (!was && card.present) volumeEvent(EDS_OBJECT_VOLUME_ADDED);
      else volumeEvent(EDS_OBJECT_VOLUME_INFO_CHANGED);
      k.enqueueLocked({EventKind::Property, EDS_PROP_AVAILABLE_SHOTS, 0, 0, 0});
    }
    return {};
  }

  static std::string quality(Core& k, const Command& c, bool&) {
    k.st_.quality = static_cast<uint32_t>(parseU64(word(c, 0), k.st_.quality));
    if (k.session_open_) k.enqueueLocked({EventKind::Property, EDS_PROP_IMAGE_QUALITY, 0, 0, 0});
    return {};
  }

  static std::string qualityDesc(Core& k, const Command& c, bool&) {
    k.st_.quality_desc.clear();
    std::stringstream ss(word(c, 0));
    std::string part;
    while (std::getline(ss, part, ','))
      if (!part.empty()) k.st_.quality_desc.push_back(static_cast<uint32_t>(parseU64(part, 0)));
    return {};
  }

  static std::string refuseQuality(Core& k, const Command& c, bool&) {
    k.st_.refuse_quality = static_cast<uint32_t>(parseU64(arg(c, "code"), 0));
    return {};
  }

  static std::string shots(Core& k, const Command& c, bool&) {
    k.st_.shots_override = static_cast<int64_t>(parseU64(word(c, 0), 0));
    if (k.session_open_) k.enqueueLocked({EventKind::Property, EDS_PROP_AVAILABLE_SHOTS, 0, 0, 0});
    return {};
  }

  static std::string downloadFail(Core& k, const Command& c, bool&) {
    k.st_.dl_fail_at = parseU64(arg(c, "at"), 0);
    k.st_.dl_fail_code = static_cast<uint32_t>(parseU64(arg(c, "code"), kErrInjected));
    k.st_.dl_fail_n = static_cast<int>(parseU64(arg(c, "n"), 1));
    return {};
  }

  static std::string shoot(Core& k, const Command& c, bool&) {
    int count = static_cast<int>(parseU64(arg(c, "count"), 1));
    uint64_t gap = parseU64(arg(c, "gap_ms"), 0);
    ShotSources sources;  // the burst's source files, read once
    std::string first = k.shootLocked(c, &sources);
    if (!first.empty()) return first;
    uint64_t now = monotonicMs();
    // With a camera thread the rest of a burst is taken frame by frame, each
    // `gap_ms` after the last (at once with 0), as a body takes a burst.
    for (int i = 1; i < count; ++i) {
      if (!k.initialised_) {
        std::string err = k.shootLocked(c, &sources);
        if (!err.empty()) return err;
        continue;
      }
      TimelineItem t;
      t.due_ms = now + gap * static_cast<uint64_t>(i);
      t.type = TimelineItem::Shoot;
      t.shoot = c;
      t.sources = sources;
      k.timeline_.push_back(t);
    }
    return {};
  }

  static std::string releaseHeld(Core& k, const Command&, bool&) {
    uint64_t at = monotonicMs();
    for (auto& [id, f] : k.frames_) {
      if (!f.held) continue;
      f.held = false;
      k.saveFrameLocked(f);
      if (!k.session_open_) continue;
      for (size_t i = 0; i < f.files.size(); ++i) {
        TimelineItem t;
        at += static_cast<uint64_t>(std::max(0, k.st_.replay_spacing_ms));
        t.due_ms = at;
        t.type = TimelineItem::Offer;
        t.frame = id;
        t.file = i;
        k.timeline_.push_back(t);
      }
    }
    return {};
  }

  struct Row {
    std::string_view verb;
    Handler handler;
  };
  // A plain array: nothing to destroy at exit, while the camera thread of a
  // process that is ending may still be running a command.
  static constexpr Row kRows[] = {
      {"attach", attach},
      {"detach", detach},
      {"power", power},
      {"delay", inject},
      {"busy", inject},
      {"fail", inject},
      {"release_delays", releaseDelays},
      {"list_empty", listEmpty},
      {"claim", claim},
      {"event", event},
      {"sync", sync},
      {"status", status},
      {"reset", reset},
      {"set", set},
      {"slots", slots},
      {"card", card},
      {"quality", quality},
      {"quality_desc", qualityDesc},
      {"refuse_quality", refuseQuality},
      {"shots", shots},
      {"download_fail", downloadFail},
      {"shoot", shoot},
      {"release_held", releaseHeld},
  };
  static Handler find(std::string_view verb) {
    for (const Row& row : kRows)
      if (row.verb == verb) return row.handler;
    return nullptr;
  }
};

// A verb that fails leaves the saved state as it was.
std::string Core::runCommandLocked(const Command& c, bool& deferred) {
  const Verbs::Handler handler = Verbs::find(c.verb);
  if (!handler) return "unknown command: " + c.verb;
  if (std::string error = handler(*this, c, deferred); !error.empty()) return error;
  saveStateLocked();
  return {};
}

// A command file is claimed (renamed to its hidden name in inbox/) before its
// first line runs, and leaves as its result in done/. Each line is marked as
// started in the state before it runs, so whatever of it reaches the disk
// carries the mark: an owner that takes over from one killed in the middle
// goes on after the last line whose effects were saved, and a shutter press
// is carried out at most once.
void Core::processInboxLocked() {
  auto claimed = [&](const std::string& name) { return dir_ + "/inbox/" + kClaimedCommandPrefix + name; };
  auto finish = [&](const std::string& name, const std::string& result) {
    std::string text = readFile(claimed(name)).value_or("");
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += "# result: " + result + "\n";
    writeFileAtomic(dir_ + "/done/" + name, text);
    ::unlink(claimed(name).c_str());
  };
  if (!sync_file_.empty()) {
    if (queue_.empty() && timeline_.empty()) {
      finish(sync_file_, "ok");
      sync_file_.clear();
    } else if (monotonicMs() >= sync_deadline_) {
      finish(sync_file_, "error events still queued after 5 s");
      sync_file_.clear();
    } else {
      return;
    }
  }
  // What an earlier owner left half done comes first, then the new files.
  std::vector<std::pair<std::string, bool>> work;
  for (auto& name : claimedCommandFiles(dir_)) work.emplace_back(name, true);
  for (auto& name : pendingCommandFiles(dir_)) work.emplace_back(name, false);
  for (const auto& [name, resumed] : work) {
    if (resumed && readFile(dir_ + "/done/" + name)) {
      ::unlink(claimed(name).c_str());
      continue;
    }
    if (!resumed && ::rename((dir_ + "/inbox/" + name).c_str(), claimed(name).c_str()) != 0) continue;
    auto text = readFile(claimed(name));
    if (!text) continue;
    const auto lines = parseCommandFile(*text);
    size_t first = 0;
    if (resumed) {
      first = st_.cmd_file == name ? std::min<size_t>(st_.cmd_lines_started, lines.size()) : 0;
      trace("COMMAND file " + name + " taken over at line " + std::to_string(first) + " of " +
            std::to_string(lines.size()));
    }
    std::string error;
    bool deferred = false;
    for (size_t i = first; i < lines.size(); ++i) {
      const Command& c = lines[i];
      st_.cmd_file = name;
      st_.cmd_lines_started = i + 1;
      bool d = false;
      std::string e = runCommandLocked(c, d);
      deferred = deferred || d;
      trace("COMMAND " + c.verb + (e.empty() ? " ok" : " error " + e));
      if (!e.empty()) {
        error = e;
        break;
      }
    }
    writeStatusLocked();
    if (deferred && error.empty()) {
      sync_file_ = name;
      sync_deadline_ = monotonicMs() + 5000;
      if (!initialised_ || (queue_.empty() && timeline_.empty())) {
        finish(name, "ok");
        sync_file_.clear();
        continue;
      }
      return;
    }
    finish(name, error.empty() ? "ok" : "error " + error);
  }
}

bool Core::runOffline() {
  Lock l(*this);
  if (dir_.empty()) dir_ = controlDir();
  if (!ensureControlDir(dir_).empty()) return false;
  if (initialised_) return false;
  if (!owner_lock_.acquire(dir_ + "/owner.lock", false)) return false;
  owner_ = true;
  loadStateLocked();
  loadFramesLocked();
  processInboxLocked();
  checkDropboxLocked();
  saveStateLocked();
  writeStatusLocked();
  owner_ = false;
  owner_lock_.release();
  return true;
}

}  // namespace orvanta::simcam
