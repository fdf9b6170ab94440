// The camera's frames: a shot (its files from the sources, the card copy,
// the offer to an open session), a frame settled once its files are, the
// session's end, power-off and detach, the burst's timeline and the
// drop-box folder.
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/simcam/core_parts.h"

namespace orvanta::simcam {

// Does nothing while any file is open, so it can be called after each file. Then the frame counts
// once: delivered if no file was cancelled, otherwise cancelled_card or lost depending on the card
// copy. A raw file done and a JPEG cancelled without a card copy make one lost frame.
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
  // Erases the frame, so f and it are dead after this line.
  dropFrameLocked(id);
  saveStateLocked();
}

// ---- frames ---------------------------------------------------------------

void Core::offerFileLocked(uint64_t frame, size_t file) {
  // An offer from the timeline can come due after its frame was settled or the file finished, so
  // both are checked again here.
  auto it = frames_.find(frame);
  if (it == frames_.end() || file >= it->second.files.size()) return;
  if (it->second.files[file].state != FileState::Open) return;
  it->second.offered = true;
  Object item;
  item.kind = Kind::Item;
  item.frame = frame;
  item.file = file;
  // Marks the reference as held by the queue, which keeps it out of the live count in the status
  // file until it is handed out.
  item.queued = true;
  uint64_t id = newObjectLocked(item);
  enqueueLocked({EventKind::Object, EDS_OBJECT_DIR_ITEM_REQUEST_TRANSFER, id, 0, 0});
}

namespace {

// Quality class of an image-quality word: 0 jpeg, 1 raw, 2 both.
int qualityClass(uint32_t q) {
  uint32_t primaryFormat = (q >> 20) & 0xF;
  uint32_t secondarySize = (q >> 8) & 0xFF;
  uint32_t secondaryFormat = (q >> 4) & 0xF;
  // The default 0x0013FF0F has primary format 1 and secondary size 0xFF, so it is class 0.
  // 0x0064FF0F has format 6 and no second image, class 1; 0x00640013 has format 6 with secondary
  // format 1, class 2. Other mixes fall back to JPEG.
  if (secondarySize != 0xFF && secondaryFormat == 1 && primaryFormat == 6) return 2;
  if (secondarySize == 0xFF && primaryFormat == 6) return 1;
  return 0;
}

// A source file's bytes, read once for every frame of a burst.
std::shared_ptr<const std::string> sourceBytes(const std::string& path, std::shared_ptr<const std::string>* kept) {
  // A null kept means a single shot with nothing to share. A failed read stores nothing, so the
  // next frame tries the file again.
  if (kept && *kept) return *kept;
  auto b = readFile(path);
  if (!b) return nullptr;
  auto bytes = std::make_shared<const std::string>(std::move(*b));
  if (kept) *kept = bytes;
  return bytes;
}

}  // namespace

// Takes one picture and returns an empty string, or the reason it was refused. Refusals and
// unreadable sources return before the file counter and next_frame_id move, so a failed shot uses
// up no number. After that come the card copy, the kept frame, the events and last the saved
// state.
std::string Core::shootLocked(const Command& c, ShotSources* burst) {
  if (!cameraUsableLocked()) {
    trace("refused: camera powered off or detached");
    return "camera is off or detached";
  }
  // Only the first present card is considered; a full card in slot 1 does not send the shot to
  // slot 2.
  int card_slot = -1;
  for (int i = 0; i < st_.slots && i < static_cast<int>(st_.cards.size()); ++i)
    if (st_.cards[static_cast<size_t>(i)].present) {
      card_slot = i;
      break;
    }
  bool hold = arg(c, "hold") == "1";
  // Mode 1 saves to the card, 2 to the host and 3 to both. Without a session the camera falls back
  // to 1 if saveto_resets is set.
  uint32_t mode = session_open_ ? st_.saveto : (st_.saveto_resets ? 1 : st_.saveto);
  bool card_has_room = false;
  if (card_slot >= 0) {
    const Card& card = st_.cards[static_cast<size_t>(card_slot)];
    // The default average of 25 MiB needs free_mb of at least 25. The test for more than 0 matters
    // when the average is under 1 MiB and the shift gives 0. A shots_override of 0 makes the card
    // count as full; a negative one has no effect.
    card_has_room = card.free_mb >= (st_.avg_frame_bytes >> 20) && card.free_mb > 0 &&
                    (st_.shots_override != 0);
  }
  bool to_host = session_open_ ? (mode == 2 || mode == 3) : false;
  bool pending_offline = false;
  // Without a session nothing is refused for want of space: a frame the card cannot take, or that
  // was meant for the host, is kept for later. With a session, a missing host capacity or a full
  // card refuses the shot.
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
  // A held shot also gets a card copy where there is room, even in mode 2.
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
  // Named sources override the quality setting: with only jpeg= given, the frame has one JPEG even
  // if the quality asks for raw.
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
  // The order here fixes each file's index, and so the order of offers and the numbers in the data
  // file names. By default the raw file is 0 and the JPEG 1.
  if (want_raw && want_jpeg && st_.pair_order == "jpeg_first") {
    files.push_back(std::move(jpg));
    files.push_back(std::move(raw));
  } else {
    if (want_raw) files.push_back(std::move(raw));
    if (want_jpeg) files.push_back(std::move(jpg));
  }
  // Renames the first file only; the second of a pair keeps its IMG_ name.
  if (c.args.count("file") && !files.empty()) files.front().name = arg(c, "file");
  // Runs from 1 to 9999 and back to 1, so IMG_0000 is not reached by wrapping.
  st_.counter = st_.counter >= 9999 ? 1 : st_.counter + 1;

  // Card-only shots take an id too, so the ids in frames_ can have gaps.
  uint64_t fid = st_.next_frame_id++;
  const auto shot_time = static_cast<uint64_t>(::time(nullptr));
  if (write_card) {
    Card& card = st_.cards[static_cast<size_t>(card_slot)];
    std::string folder = dir_ + "/card" + std::to_string(card_slot + 1) + "/DCIM/100CANON";
    std::error_code ec;
    // The error code form does not throw; if the folder is missing, the writes below fail and
    // cardCopy stays empty.
    fs::create_directories(folder, ec);
    for (auto& f : files) {
      // The name can come from the command, so it is made into a single path component: "a/b.jpg"
      // becomes "a_b.jpg" and ".." becomes "_..". The frame itself keeps the name as given.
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
    // Charged once per frame whatever its number of files, and stopped at 0 because the counter is
    // unsigned: 30000 becomes 29975 at the default average.
    uint64_t drop = st_.avg_frame_bytes >> 20;
    card.free_mb = card.free_mb > drop ? card.free_mb - drop : 0;
    if (st_.shots_override > 0) --st_.shots_override;
  }
  // Decides whether the frame stays in the camera for a transfer. A plain card shot does not,
  // unless replay_card_frames applies without a session or card_mode_transfer is on.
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
    // The data files are already written, so the meta does not name files still to come.
    saveFrameLocked(fr);
  } else if (write_card) {
    ++st_.card_only;
  }
  trace("shot frame " + std::to_string(fid) + " files=" + std::to_string(files.size()) + " mode=" +
        std::to_string(mode) + (write_card ? " card" : "") + (hold ? " held" : "") +
        (pending_offline ? " pending" : "") + (to_host ? " host" : ""));
  // A held frame is stored but not announced here.
  if (session_open_ && !hold && keep) {
    for (size_t i = 0; i < files.size(); ++i) offerFileLocked(fid, i);
  }
  if (write_card && session_open_) {
    for (size_t i = 0; i < files.size(); ++i) {
      Object item;
      item.kind = Kind::Item;
      item.frame = 0;
      item.queued = true;
      // These items only announce the card's new files. Being Completed, they are refused by
      // download, downloadComplete and downloadCancel.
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
  // Saved last: until next_frame_id is on disk, loadFramesLocked treats this frame's meta as a
  // shot that did not happen.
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
  // Frames the host did not finish stay in frames_ and count as not offered, ready for another
  // session.
  for (auto& [id, f] : frames_) f.offered = false;
  // Only waiting offers are dropped. Shots still due stay, and follow the rules for no session.
  timeline_.erase(std::remove_if(timeline_.begin(), timeline_.end(),
                                 [](const TimelineItem& t) { return t.type == TimelineItem::Offer; }),
                  timeline_.end());
}

void Core::powerOffLocked(const std::string& why) {
  // Makes a repeated call harmless, so one power-off queues one shutdown event.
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
  // The session ends before the event is queued, so a handler that gets it finds the session
  // closed. The save then removes the usb file.
  endSessionLocked();
  enqueueLocked({EventKind::State, EDS_STATE_SHUTDOWN, 0, 0, 0});
  saveStateLocked();
}

bool Core::runTimelineLocked(uint64_t now) {
  std::vector<TimelineItem> due;
  // Splits off what is due and keeps the rest in order. With items due at 100, 140 and 120 and now
  // = 130, 140 stays and 100 and 120 run in that order.
  auto it = std::stable_partition(timeline_.begin(), timeline_.end(),
                                  [&](const TimelineItem& t) { return t.due_ms > now; });
  due.assign(it, timeline_.end());
  timeline_.erase(it, timeline_.end());
  // Stable, so files of one frame offered at the same time keep their order.
  std::stable_sort(due.begin(), due.end(),
                   [](const TimelineItem& a, const TimelineItem& b) { return a.due_ms < b.due_ms; });
  for (std::size_t i = 0; i < due.size(); ++i) {
    TimelineItem& t = due[i];
    // Offers are cheap and run in one go; the first shot ends the pass.
    if (t.type == TimelineItem::Offer) {
      if (session_open_) offerFileLocked(t.frame, t.file);
      continue;
    }
    shootLocked(t.shoot, &t.sources);
    // One frame per hold of the lock: the host downloads the frames already
    // offered while the body takes the next (their events queue meanwhile).
    timeline_.insert(timeline_.end(), std::make_move_iterator(due.begin() + static_cast<long>(i) + 1),
                     std::make_move_iterator(due.end()));
    // Moving the elements out leaves due's size unchanged, so this still tells whether anything
    // was put back. Three shots due give true, true, then false over three calls.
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
    // Skips "." and ".." along with hidden files.
    if (!n.empty() && n[0] != '.') names.push_back(n);
  }
  ::closedir(d);
  // The folder is read in no fixed order; sorting makes the shots follow the file names.
  std::sort(names.begin(), names.end());
  for (auto& n : names) {
    std::string p = dir_ + "/dropbox/" + n;
    std::string lower = n;
    // The cast is needed because tolower is undefined for the negative values a plain char may
    // hold.
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    Command c;
    c.verb = "shoot";
    // The length tests matter: for a 3-letter name, size minus 4 wraps to npos, which is also what
    // rfind returns for no match, and the name would pass as a JPEG.
    bool jpeg = lower.size() >= 4 && (lower.rfind(".jpg") == lower.size() - 4 ||
                                      (lower.size() >= 5 && lower.rfind(".jpeg") == lower.size() - 5));
    // Anything without a JPEG ending is treated as raw. The picture is still named from the
    // counter, not after the dropped file.
    c.args[jpeg ? "jpeg" : "raw"] = p;
    shootLocked(c);
    ::unlink(p.c_str());
  }
}

}  // namespace orvanta::simcam
