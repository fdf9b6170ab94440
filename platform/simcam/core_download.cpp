// The SDK's entry points for a download: an item's information, the file
// stream, the transfer (with its injected failures and pace), its completion
// and its cancel.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/simcam/core_parts.h"

namespace orvanta::simcam {

// Answers for two sorts of object. One with a path is a file or folder on the card and is read
// from disk; one without is looked up by frame id and file index. The items shootLocked queues for
// card writes have frame 0 and no path, and loadFramesLocked keeps no frame 0, so they get
// kErrItemState. A null info is reported only once the reference has passed.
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
    // With no slash in the path, rfind gives npos and adding 1 wraps to 0, so the whole path
    // becomes the name.
    const std::string leaf = o->path.substr(o->path.rfind('/') + 1);
    info->size = o->kind == Kind::Folder ? 0 : static_cast<uint64_t>(st.st_size);
    info->isFolder = o->kind == Kind::Folder ? 1 : 0;
    info->dateTime = static_cast<uint32_t>(st.st_mtime);
    // Names are cut at 255 bytes, and the memset above leaves zeros after a shorter one.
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
  // One combination is accepted: create or empty the file, open for reading and writing. It
  // matches the flags passed to open below.
  if (disp != EDS_FILE_CREATE_ALWAYS || access != EDS_ACCESS_READ_WRITE) return kErrBadArg;
  int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    trace(std::string("stream open failed errno=") + std::to_string(errno) + " (" + std::strerror(errno) + ")");
    return kErrFileIo;
  }
  Object s;
  s.kind = Kind::Stream;
  // The descriptor now belongs to the stream object; download writes through it and does not close
  // it.
  s.fd = fd;
  s.path = path;
  *out = refOf(newObjectLocked(s));
  return 0;
}

// Works in three steps: check everything and copy out what is needed under the lock, move the
// bytes without it, then take it again to mark the item Downloaded. Pointers into objects_ and
// frames_ must not be used after the first step, since other calls may change those maps
// meanwhile. A failed transfer leaves the item as it was.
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
    // The caller must ask for the whole file; a partial size is refused before anything is read.
    if (size != ff.size) return kErrBadArg;
    in = ::open(ff.data.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return kErrFileIo;
    fd = s->fd;
    rate = st_.download_rate_kbps;
    // Each planned failure is used up when a transfer starts and saved at once, so a restart does
    // not repeat it. With dl_fail_at = 100000, one chunk of 65536 bytes and one of 34464 are sent
    // before the code is returned; with 0, nothing is sent.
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
    // A write may take fewer bytes than asked, so the rest of the chunk is retried from where it
    // stopped.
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
      // The deadline comes from the total sent since the start, so a late wake-up is made good by
      // later chunks. At a rate of 1024, 65536 bytes are due after 0.0625 s and 131072 after 0.125
      // s.
      auto due = started + std::chrono::duration<double>(static_cast<double>(off) / (rate * 1024.0));
      std::this_thread::sleep_until(due);
    }
  }
  // UINT64_MAX means no failure was planned. A planned one is reported even if the file ended
  // before its offset was reached.
  if (fail_at != UINT64_MAX) return fail_code;
  Lock l(*this);
  // Looked up again by id, because the item may have left the map while the lock was free.
  auto it = objects_.find(item_id);
  if (it != objects_.end()) it->second.item = ItemState::Downloaded;
  return 0;
}

// Accepts an item only after a full download, so a second call for the same item gets
// kErrItemState.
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
    // The file's state reaches the disk before the frame is settled, so a process killed in
    // between finds it at the next load. Settling may erase the frame, which makes f unusable
    // afterwards.
    saveFrameLocked(f->second);
    resolveFrameIfDoneLocked(o->frame);
  }
  return 0;
}

// Works before or after the transfer, but not once the item is completed or cancelled. One
// cancelled file is enough for resolveFrameIfDoneLocked to count the whole frame as cancelled or
// lost.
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

}  // namespace orvanta::simcam
