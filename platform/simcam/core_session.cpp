// The SDK's entry points for the camera and its session: start and end,
// events, the camera list and the card's children, the session, releases,
// commands, properties, capacity, volumes and the event handlers.
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/runloop/runloop.h"
#include "platform/simcam/core_parts.h"

namespace orvanta::simcam {

// ---- SDK entry points -----------------------------------------------------

uint32_t Core::initialize() {
  Lock l(*this);
  // A repeated start succeeds and changes nothing: the queue, the objects and the handlers set so
  // far stay as they are.
  if (initialised_) return 0;
  // Each start takes the folder the environment names now, as a fresh load
  // would: the library stays loaded across a dlclose, and a test process
  // gives each test a folder of its own. No other thread traces yet.
  dir_ = controlDir();
  // State is read before ownership is sought, so a process that doesn't get the owner lock has it
  // too. Such a process reads it again in getCameraList and openSession.
  loadStateLocked();
  // Failing to become owner doesn't fail the start. The process runs on with owner_ false, knows
  // no frames and offers none when it opens a session.
  owner_ = owner_lock_.acquire(dir_ + "/owner.lock", false);
  // Frames an earlier ownership of this process knew may have been settled
  // by another owner since.
  if (owner_)
    loadFramesLocked();
  else
    frames_.clear();
  init_thread_ = std::this_thread::get_id();
  initialised_ = true;
  // References and handlers from an earlier start end here; the host has to register its handlers
  // again after every start that follows a terminate.
  objects_.clear();
  queue_.clear();
  timeline_.clear();
  obj_fn_ = nullptr;
  prop_fn_ = nullptr;
  state_fn_ = nullptr;
  added_fn_ = nullptr;
  touchActivityLocked();
  // The source joins the run loop of the calling thread, so the thread that calls this must be the
  // one whose loop is meant to run performSource.
  source_ = orvanta_rl_source_create(&Core::performSource, this);
  orvanta_runloop_add_source(orvanta_runloop_current(), source_);
  startThreadLocked();
  saveStateLocked();
  return 0;
}

// The lock is taken twice. The first block only checks the state and lets go before stopThread(),
// because waiting there for a thread that wants the same lock would never end.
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
  // The check comes while objects_ is still filled; after the clear below there would be no
  // reference left to report.
  leakCheckLocked("EdsTerminateSDK");
  endSessionLocked();
  // The objects that stood for these offers are about to go, so no frame may stay marked:
  // offerHeldFramesLocked passes over marked frames.
  for (auto& [id, f] : frames_) f.offered = false;
  queue_.clear();
  timeline_.clear();
  objects_.clear();
  obj_fn_ = nullptr;
  prop_fn_ = nullptr;
  state_fn_ = nullptr;
  added_fn_ = nullptr;
  // The files are written before the owner lock is let go, so the next owner doesn't load them
  // while this process is still writing.
  if (owner_) {
    saveStateLocked();
    writeStatusLocked();
  }
  owner_lock_.release();
  owner_ = false;
  initialised_ = false;
  return 0;
}

// Delivers what was queued when the call began, and no more. With next_seq_ at 8 the limit is 7;
// an event that a handler causes meanwhile gets 8 or higher and waits for a later call, so the
// loop can't feed itself.
uint32_t Core::getEvent() {
  uint64_t max_seq;
  {
    Lock l(*this);
    if (!initialised_) return kErrNotInitialised;
    max_seq = next_seq_ - 1;
  }
  // The lock is not held here. A handler may call back into the SDK, whose entry points take the
  // same non-recursive mutex.
  while (dispatchOne(max_seq)) {
  }
  return 0;
}

uint32_t Core::getCameraList(void** out) {
  Lock l(*this);
  if (!initialised_) return kErrNotInitialised;
  if (!out) return kErrBadArg;
  // Another process may own the camera and have changed its state since the last read.
  if (!owner_) loadStateLocked();
  Object o;
  o.kind = Kind::List;
  // The number is fixed in the list object. getChildCount and getChildAtIndex answer from it
  // later, even if the camera has gone by then.
  o.cameras = cameraUsableLocked() ? 1 : 0;
  // Each call uses up one forced empty answer, whether or not a camera is there: with 2, two calls
  // report no camera and the third reports what is true. Saving keeps the used ones from coming
  // back.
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
  // The reference is checked before the out pointer, so a bad reference with a null pointer gives
  // kErrBadRef. The name passed along is that of the SDK function called.
  Object* o = objectLocked(ref, "EdsGetChildCount");
  if (!o) return kErrBadRef;
  if (!out) return kErrBadArg;
  if (o->kind == Kind::List) {
    *out = static_cast<uint32_t>(o->cameras);
    return 0;
  }
  if (o->kind == Kind::Volume || o->kind == Kind::Folder) {
    if (!cameraUsableLocked()) return kErrCameraGone;
    // No listing, as for a volume without a card, counts as zero children and not as an error.
    auto* names = entriesLocked(*o);
    *out = names ? static_cast<uint32_t>(names->size()) : 0;
    return 0;
  }
  if (o->kind != Kind::Camera) return violationLocked("EdsGetChildCount on wrong kind"), kErrBadRef;
  if (!cameraUsableLocked()) return kErrCameraGone;
  // Whether an empty slot counts depends on no_card_style. With two slots and only the second
  // filled, "no_volume" gives 1 and any other style gives 2. getChildAtIndex must skip the same
  // slots, or count and index disagree.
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
  // Counts the slots that are shown, not all slots. With "no_volume", slot 0 empty and slot 1
  // filled, index 0 yields the volume of slot 1. A negative index matches nothing and ends in
  // kErrBadArg.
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
  // A volume gets its path on first use; slot 0 maps to the folder card1. Null means there is
  // nothing to list: a volume without a card, or another kind of object that has no path.
  if (o.path.empty()) {
    if (o.kind != Kind::Volume) return nullptr;
    const Card& card = st_.cards[static_cast<size_t>(o.slot)];
    if (!card.present) return nullptr;
    o.path = dir_ + "/card" + std::to_string(o.slot + 1);
  }
  // A listing with names in it is kept for the object's life, while an empty one is read again on
  // the next call. A folder that can't be opened gives an empty list, not null.
  if (o.entries.empty()) {
    if (DIR* d = ::opendir(o.path.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") o.entries.push_back(n);
      }
      ::closedir(d);
    }
    // readdir promises no order; sorting gives an index the same meaning for every object made for
    // this folder.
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
  // The listing may be older than the disk, so a file removed since then is reported here instead
  // of becoming an object.
  struct stat st {};
  if (::stat(child.path.c_str(), &st) != 0) return kErrItemState;
  if (S_ISDIR(st.st_mode)) {
    child.kind = Kind::Folder;
  } else {
    // A file on the card: nothing to transfer, only its name and size.
    child.kind = Kind::Item;
    // Completed also keeps release() from taking the item for an unfinished transfer and looking
    // for its frame.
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
  // Opening an open session succeeds without offering the frames a second time.
  if (session_open_) return 0;
  // Two causes give the same error: the claim flag set by the control verb, and another holder of
  // the session lock file.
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

// Works on files still in the Open state. With a spacing of 200 ms, the time at 1000 and three
// such files, the first is offered at once and the others at 1200 and 1400; the spacing runs on
// across frames.
void Core::offerHeldFramesLocked() {
  // Photos the camera still holds are offered again, spaced out.
  uint64_t at = monotonicMs();
  bool first = true;
  for (auto& [id, f] : frames_) {
    // Despite the function's name, frames with the held flag are passed over; they wait for the
    // release_held verb.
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
      // Marked now, though the offer comes later, so another call before then doesn't schedule the
      // frame again. The flag was tested before the inner loop, so the frame's other files still
      // get their turn.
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

// Doesn't ask whether the camera is usable, so a host can still close its session after the camera
// has gone.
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
  // An object whose last reference went stays in objects_ with a count of zero. That is how a
  // second release is told apart from a reference that was never known.
  if (o.refs <= 0) {
    violationLocked("double release ref=" + std::to_string(id));
    return kErrBadRef;
  }
  if (--o.refs > 0) return 0;
  if (o.kind == Kind::Stream && o.fd >= 0) {
    if (::close(o.fd) != 0) trace("stream close failed errno=" + std::to_string(errno));
    o.fd = -1;
  }
  // An item let go before its transfer was completed returns its frame to the unoffered ones, and
  // a later openSession can offer it again.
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
  // A full press only arms the shutter; the photo is taken when the button is let go. Press values
  // not handled here or below end in kErrBadArg.
  if (cmd == EDS_CMD_PRESS_SHUTTER &&
      (param == EDS_SHUTTER_COMPLETELY || param == EDS_SHUTTER_COMPLETELY_NON_AF)) {
    shutter_pressed_ = true;
    touchActivityLocked();
    return 0;
  }
  if (cmd == EDS_CMD_PRESS_SHUTTER && param == EDS_SHUTTER_OFF) {
    touchActivityLocked();
    // Letting go without a full press before it succeeds and takes no photo.
    if (shutter_pressed_) {
      shutter_pressed_ = false;
      Command c;
      c.verb = "shoot";
      // The command has no arguments, so the shot uses the defaults. A failed shot is only traced;
      // the host still gets 0.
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
  // Every property handled here is one 32-bit value. It is copied with memcpy since the host's
  // pointer may not be aligned for one.
  if (size != 4 || !data) return kErrBadArg;
  uint32_t v;
  std::memcpy(&v, data, 4);
  if (prop == EDS_PROP_SAVE_TO) {
    if (v < 1 || v > 3) return kErrBadArg;
    st_.saveto = v;
  } else if (prop == EDS_PROP_IMAGE_QUALITY) {
    // A refusal set by the control verb comes before the check of the list, and its code is handed
    // to the host unchanged.
    if (st_.refuse_quality) return st_.refuse_quality;
    if (std::find(st_.quality_desc.begin(), st_.quality_desc.end(), v) == st_.quality_desc.end())
      return kErrNotSupported;
    st_.quality = v;
  } else {
    return kErrNotSupported;
  }
  saveStateLocked();
  // Reached only after a change was accepted, but also when the new value equals the old one.
  enqueueLocked({EventKind::Property, prop, 0, 0, 0});
  return 0;
}

// Reading needs a usable camera but, unlike setPropertyData, no open session.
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
  // The host's array has a fixed size, so a longer list is cut. The memset above leaves the unused
  // entries zero.
  size_t n = std::min<size_t>(st_.quality_desc.size(), EDS_PROPERTY_DESC_MAX);
  desc->numElements = static_cast<int32_t>(n);
  for (size_t i = 0; i < n; ++i) desc->propDesc[i] = static_cast<int32_t>(st_.quality_desc[i]);
  return 0;
}

// The figures the host passes are not used; the state only records that the call was made.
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
  // An empty slot succeeds with every field zero, so a host tells it by storageType.
  std::memset(info, 0, sizeof *info);
  const Card& c = st_.cards[static_cast<size_t>(o->slot)];
  if (c.present) {
    info->storageType = 1;
    info->access = 2;
    // Sizes are kept in MiB and reported in bytes: 64 becomes 64 << 20, which is 67108864.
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
  // A camera that is already there causes no new attach event, so one is queued for the handler
  // just set when the state asks for it.
  if (fn && st_.added_on_register && cameraUsableLocked())
    enqueueLocked({EventKind::Added, 0, 0, 0, 0});
  return 0;
}

uint32_t Core::setObjectHandler(void* cam, uint32_t ev, EdsObjectEventHandler fn, void* ctx) {
  Lock l(*this);
  if (!initialised_) return kErrNotInitialised;
  if (!objectLocked(cam, "EdsSetObjectEventHandler")) return kErrBadRef;
  // Only registration for all events is accepted, here and in the two setters below; the error
  // leaves the earlier handler in place.
  if (ev != EDS_OBJECT_EVENT_ALL) return kErrBadArg;
  obj_fn_ = fn;
  // Passing a null handler unregisters, and the context is dropped with it so no stale pointer
  // stays behind.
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

}  // namespace orvanta::simcam
