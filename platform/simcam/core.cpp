// The core itself: the one instance and its references, the trace and the
// violations it counts, injections, objects and the event queue with its
// dispatch, the camera thread, and the library's load and unload. The SDK's
// entry points, frames, control verbs and files are in the core_*.cpp files.
#include <chrono>
#include <cstdlib>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "platform/runloop/runloop.h"
#include "platform/simcam/core_parts.h"

namespace orvanta::simcam {

namespace {

bool strictMode() {
  const char* s = std::getenv("ORVANTA_SIMCAM_STRICT");
  return s && std::string(s) == "1";
}

constexpr uintptr_t kRefBase = 0x5E000000;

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

}  // namespace orvanta::simcam
