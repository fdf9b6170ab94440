// The core's state on disk: the state file under the control folder's lock,
// the status file, and each frame's meta file with its files' states.
#include <algorithm>
#include <dirent.h>
#include <sstream>
#include <unistd.h>

#include "platform/simcam/core_parts.h"

namespace orvanta::simcam {

// ---- state and files ------------------------------------------------------

void Core::loadStateLocked() {
  if (dir_.empty()) dir_ = controlDir();  // read without the lock by trace(): set before the camera thread runs
  // The folder has to exist first, because the lock file is inside it.
  ensureControlDir(dir_);
  FileLock lock;
  lock.acquire(dir_ + "/lock", true);
  // A missing state file is a normal first start and gives the default camera.
  if (auto text = readFile(dir_ + "/state"))
    st_ = State::parse(*text);
  else
    st_ = State::defaults();
  loaded_ = true;
}

void Core::saveStateLocked() {
  // Set even when this process is not the owner and writes nothing, since the state in memory may
  // have changed.
  status_dirty_ = true;
  if (!owner_) return;
  FileLock lock;
  lock.acquire(dir_ + "/lock", true);
  writeFileAtomic(dir_ + "/state", st_.serialize());
  // The usb file exists only while the camera is attached. Switching the power off leaves it in
  // place, because powerOffLocked does not touch attached.
  std::string usb = dir_ + "/usb";
  if (st_.attached)
    writeFileAtomic(usb, "04a9:" + st_.product_id + " " + st_.model + " serial=" + st_.serial + "\n");
  else
    ::unlink(usb.c_str());
}

// Writes a snapshot of the counters for readers outside the process, and clears the dirty flag
// that saveStateLocked and dropFrameLocked set.
void Core::writeStatusLocked() {
  if (!owner_) return;
  status_dirty_ = false;
  uint64_t pending = 0, held = 0;
  for (auto& [id, f] : frames_) (f.held ? held : pending)++;
  uint64_t live = 0;
  // Objects still waiting in the event queue are left out: the host has not been given them yet,
  // so it cannot have leaked them.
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
  // Bounded by both numbers, as slots may exceed the cards described: 3 slots with 2 cards list
  // card1 and card2.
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

// Rebuilds frames_ from the meta files. The state must be loaded first, because next_frame_id
// decides which frames count and settling changes the delivery counters.
void Core::loadFramesLocked() {
  frames_.clear();
  DIR* d = ::opendir((dir_ + "/frames").c_str());
  if (!d) return;
  // Names are collected before any file is handled, so nothing is deleted from the folder while it
  // is being read.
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
      // A missing or unknown state counts as open, so the file can still be offered rather than
      // being taken as finished.
      ff.state = s == "done" ? FileState::Done : s == "cancelled" ? FileState::Cancelled : FileState::Open;
      f.files.push_back(ff);
    }
    frames_[f.id] = f;
  }
  // An owner killed while it let a frame go leaves it with no file to offer:
  // it is settled now, as it would have been.
  std::vector<uint64_t> settled;
  // Ids are gathered first because resolveFrameIfDoneLocked erases from frames_, which would break
  // this loop. A frame with no files also qualifies and counts as delivered.
  for (const auto& [id, f] : frames_)
    if (std::none_of(f.files.begin(), f.files.end(), [](const FrameFile& ff) { return ff.state == FileState::Open; }))
      settled.push_back(id);
  for (uint64_t id : settled) resolveFrameIfDoneLocked(id);
}

// Writes the keys loadFramesLocked reads back, such as file0_name and file0_state. The offered
// flag is left out because it belongs to one session, so a loaded frame starts as not offered.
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
  // Data goes before the meta file, so an interruption leaves a meta that still names what remains
  // to be removed. Where the data file is a hard link to the card's copy, only this name goes and
  // the card keeps its file.
  for (auto& ff : it->second.files) ::unlink(ff.data.c_str());
  ::unlink((dir_ + "/frames/F" + std::to_string(id) + ".meta").c_str());
  frames_.erase(it);
  status_dirty_ = true;
}

}  // namespace orvanta::simcam
