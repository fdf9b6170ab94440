// What filing asks of a person's folder for every photo, kept between photos:
// the highest number per prefix and the folder's image files (its count); and
// of the target folder, its sub-folders (whose names say whose they are).
// Listing a folder of thousands of photos for every new photo made filing
// grow with the folder; instead each folder is listed once and then followed
// through inotify: every entry created, moved in, moved out or deleted there
// (by us or by hand) arrives as a notice before the next lookup. Where the
// kernel cannot report every change (network and user-space file systems), or
// a watch cannot be had, the folder is listed every time.
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/person_folder.h"
#include "base/text.h"
#include "tether/core/capture_numbering.h"
#include "tether/core/person_folders.h"
#include "tether/core/photo_formats.h"

namespace orvanta::tether {
namespace {

constexpr std::size_t kMaxWatchedFolders = 64;
constexpr std::size_t kFollowFromEntries = 256;
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_ONLYDIR;

// File systems whose every change goes through this kernel, so a watch sees it.
bool changesAreAllLocal(const std::string& folder) {
  struct statfs fs {};
  if (::statfs(folder.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // xfs
    case 0x9123683EUL:  // btrfs
    case 0x01021994UL:  // tmpfs
    case 0xF2F52010UL:  // f2fs
    case 0x794C7630UL:  // overlayfs
    case 0x4D44UL:      // vfat
    case 0x2011BAB0UL:  // exfat
    case 0x7366746EUL:  // ntfs3
    case 0x482BUL:      // hfsplus
      return true;
    default:
      return false;
  }
}

// The folder's entry names ("." and ".." left out); none when it cannot be listed.
std::optional<std::vector<std::string>> entryNames(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  return names;
}

// A folder's entries that are folders, or links that may lead to one (looked
// at again when asked), by composed name: the names that begin with a
// person's name stand together.
class Subfolders {
 public:
  // The bytes of a name a folder's number beside a file never cuts.
  static constexpr std::size_t kBesideNameUncut = kOrvantaFolderNameMaxBytes - 9;

  static std::optional<Subfolders> list(const std::string& folder) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) return std::nullopt;
    Subfolders out;
    while (const dirent* e = ::readdir(d)) {
      const std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      if (e->d_type == DT_DIR) out.add(std::string(n), false);
      else if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) out.noteAdded(folder, std::string(n));
    }
    ::closedir(d);
    return out;
  }

  // An entry created or moved in; `isDir` when the kernel says it is a folder.
  void noteAdded(const std::string& folder, const std::string& name, bool isDir = false) {
    if (isDir) return add(name, false);
    struct stat st {};
    const std::string path = folder + "/" + name;
    if (::lstat(path.c_str(), &st) != 0) return remove(name);
    if (S_ISDIR(st.st_mode)) return add(name, false);
    if (S_ISLNK(st.st_mode)) return add(name, true);
    remove(name);
  }

  void remove(const std::string& name) {
    auto it = _composedOf.find(name);
    if (it == _composedOf.end()) return;
    _entries.erase({it->second, name});
    _composedOf.erase(it);
  }

  // The person's folders: the folder of exactly that name (composed) first,
  // then the tagged ones, in name order.
  std::vector<std::string> personFolders(const std::string& folder, const std::string& cleaned,
                                         const std::function<std::string(std::string_view)>& strip) const {
    const std::string composed = orvanta_nfc(cleaned);
    std::vector<std::string> plain, tagged;
    for (auto it = _entries.lower_bound({composed, std::string()}); it != _entries.end() && it->first.first == composed;
         ++it)
      if (isFolder(folder, *it)) plain.push_back(it->first.second);
    // A tag-stripped name is the composed name cut at its end, so every
    // tagged folder's composed name begins with the person's.
    for (auto it = _entries.lower_bound({cleaned, std::string()});
         it != _entries.end() && std::string_view(it->first.first).starts_with(cleaned); ++it) {
      if (it->first.first == composed || !isFolder(folder, *it)) continue;
      if (strip && strip(it->first.second) == cleaned) tagged.push_back(it->first.second);
    }
    // Beside a file lying where one of the person's folders would be, the
    // folder their photos go to is theirs ("<name> (2)", the name cut for
    // the number when long). Only names ending in ")" are looked at again.
    std::vector<std::string> beside;
    const std::string start = orvanta_utf8_prefix(cleaned, std::min(cleaned.size(), kBesideNameUncut));
    for (auto it = _entries.lower_bound({start, std::string()});
         it != _entries.end() && std::string_view(it->first.first).starts_with(start); ++it) {
      const std::string& name = it->first.second;
      if (name.empty() || name.back() != ')' || !isFolder(folder, *it)) continue;
      const std::string owner = orvanta_folder_owner(folder, name);
      if (owner == name || std::find(tagged.begin(), tagged.end(), name) != tagged.end()) continue;
      if (orvanta_nfc(owner) == composed || (strip && strip(owner) == cleaned)) beside.push_back(name);
    }
    // As a walk in name order gives them: each exact folder put in front.
    std::sort(plain.begin(), plain.end(), std::greater<>());
    std::sort(tagged.begin(), tagged.end());
    std::sort(beside.begin(), beside.end());
    std::vector<std::string> out;
    out.reserve(plain.size() + tagged.size() + beside.size());
    for (const auto* names : {&plain, &tagged, &beside})
      for (const auto& n : *names) out.push_back((std::filesystem::path(folder) / n).string());
    return out;
  }

 private:
  using Entry = std::pair<const std::pair<std::string, std::string>, bool>;  // (composed, name) → a link

  void add(const std::string& name, bool link) {
    remove(name);
    std::string composed = orvanta_nfc(name);
    _entries[{composed, name}] = link;
    _composedOf[name] = std::move(composed);
  }

  static bool isFolder(const std::string& folder, const Entry& e) {
    if (!e.second) return true;
    struct stat st {};
    return ::stat((folder + "/" + e.first.second).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  std::map<std::pair<std::string, std::string>, bool> _entries;
  std::unordered_map<std::string, std::string> _composedOf;
};

struct WatchedFolder {
  int wd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string path;  // as first watched
  std::map<std::string, long> highest;               // by expected start (composed prefix + "_")
  std::optional<FolderImages> images;  // the image files, their frames counted as they change
  std::optional<Subfolders> subfolders;
  std::uint64_t lastUse = 0;
};

class FollowedFolders {
 public:
  long highest(const std::string& folder, const std::string& prefix) {
    std::lock_guard<std::mutex> lock(_mutex);
    const std::string start = orvanta_nfc(prefix) + "_";
    auto listing = [&] {
      ++_listings;
      return scanMaxNumberedIndexInFolder(folder, prefix);
    };
    WatchedFolder* f = follow(folder);
    if (!f) return listing();
    if (auto it = f->highest.find(start); it != f->highest.end()) return it->second;
    // The watch stands before the listing, so a change made while it runs is
    // either in the listing or among the notices drained after it.
    const long listed = listing();
    f->highest[start] = listed;
    const int wd = f->wd;
    drain();
    f = findWd(wd);
    if (!f) return listed;
    auto it = f->highest.find(start);
    return it != f->highest.end() ? it->second : listed;
  }

  long imageCount(const std::string& folder) {
    return countOfImages(folder, [](const FolderImages& images) { return images.size(); });
  }
  // A row's count is asked for every photo filed: the frames are kept
  // counted through every change, never counted again over the folder.
  long frameCount(const std::string& folder) {
    return countOfImages(folder, [](const FolderImages& images) { return images.frames(); });
  }

  long countOfImages(const std::string& folder, long (*count)(const FolderImages&)) {
    std::lock_guard<std::mutex> lock(_mutex);
    std::size_t entries = 0;
    auto listing = [&]() -> std::optional<FolderImages> {
      ++_listings;
      auto names = entryNames(folder);
      if (!names) return std::nullopt;
      entries = names->size();
      FolderImages images;
      for (auto& n : *names) images.add(std::move(n));
      return images;
    };
    WatchedFolder* f = followedAt(folder);
    if (!f) {
      // A small folder costs less to list than a watch (a recount of a long
      // list passes thousands of them once); a big one is followed from now on.
      auto images = listing();
      const long listed = images ? count(*images) : 0;
      if (entries < kFollowFromEntries || !(f = follow(folder))) return listed;
    }
    if (f->images) return count(*f->images);
    auto images = listing();
    if (!images) return 0;
    const long listed = count(*images);
    f->images = std::move(images);
    const int wd = f->wd;
    drain();
    f = findWd(wd);
    return f && f->images ? count(*f->images) : listed;
  }

  std::vector<std::string> personFolders(const std::string& target, const std::string& cleaned,
                                         const std::function<std::string(std::string_view)>& strip) {
    std::lock_guard<std::mutex> lock(_mutex);
    auto listing = [&] {
      ++_listings;
      return Subfolders::list(target);
    };
    WatchedFolder* f = follow(target);
    if (!f) {
      auto once = listing();
      return once ? once->personFolders(target, cleaned, strip) : std::vector<std::string>{};
    }
    if (!f->subfolders) {
      auto listed = listing();
      if (!listed) return {};
      f->subfolders = std::move(listed);
      const int wd = f->wd;
      drain();
      f = findWd(wd);
      if (!f || !f->subfolders) {
        auto again = listing();
        return again ? again->personFolders(target, cleaned, strip) : std::vector<std::string>{};
      }
    }
    return f->subfolders->personFolders(target, cleaned, strip);
  }

  long listings() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _listings;
  }

 private:
  // The followed entry of the folder the path names now, watched from now on
  // when it was not; none when the folder cannot be followed.
  WatchedFolder* follow(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    drain();
    if (WatchedFolder* f = find(st.st_dev, st.st_ino)) {
      f->lastUse = ++_uses;
      return f;
    }
    return watch(folder, st);
  }

  // The followed entry for the folder under the path it was first followed
  // by, when it is still that folder; none otherwise (and nothing watched).
  WatchedFolder* followedAt(const std::string& folder) {
    drain();
    struct stat st {};
    bool looked = false;
    for (auto& f : _folders) {
      if (f.path != folder) continue;
      if (!looked && ::stat(folder.c_str(), &st) != 0) return nullptr;
      looked = true;
      if (st.st_dev != f.dev || st.st_ino != f.ino) continue;  // another folder now stands there
      f.lastUse = ++_uses;
      return &f;
    }
    return nullptr;
  }

  WatchedFolder* find(dev_t dev, ino_t ino) {
    for (auto& f : _folders)
      if (f.dev == dev && f.ino == ino) return &f;
    return nullptr;
  }

  WatchedFolder* findWd(int wd) {
    for (auto& f : _folders)
      if (f.wd == wd) return &f;
    return nullptr;
  }

  void forget(int wd, bool removeWatch) {
    for (auto it = _folders.begin(); it != _folders.end(); ++it) {
      if (it->wd != wd) continue;
      if (removeWatch) ::inotify_rm_watch(_fd, wd);
      _folders.erase(it);
      return;
    }
  }

  WatchedFolder* watch(const std::string& folder, const struct stat& st) {
    if (_fd == -2) _fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (_fd < 0 || !changesAreAllLocal(folder)) return nullptr;
    const int wd = ::inotify_add_watch(_fd, folder.c_str(), kWatchMask);
    if (wd < 0) return nullptr;
    // The watch must be on the folder that was looked at, not on one put in
    // its place meanwhile.
    struct stat now {};
    if (::stat(folder.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
      if (!findWd(wd)) ::inotify_rm_watch(_fd, wd);
      return nullptr;
    }
    if (WatchedFolder* same = findWd(wd)) return same;  // one folder under two paths
    if (_folders.size() >= kMaxWatchedFolders) {
      // A target's sub-folders go last: a recount of every row would
      // otherwise push the target out and list it again and again.
      auto older = [](const WatchedFolder& a, const WatchedFolder& b) {
        if (a.subfolders.has_value() != b.subfolders.has_value()) return !a.subfolders.has_value();
        return a.lastUse < b.lastUse;
      };
      forget(std::min_element(_folders.begin(), _folders.end(), older)->wd, true);
    }
    WatchedFolder f;
    f.wd = wd;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.path = folder;
    f.lastUse = ++_uses;
    _folders.push_back(std::move(f));
    return &_folders.back();
  }

  void drain() {
    if (_fd < 0) return;
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(_fd, buf, sizeof buf);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        return;  // EAGAIN: nothing more
      }
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        apply(*ev);
      }
    }
  }

  void apply(const inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) {  // notices were lost: list every folder again
      for (auto& f : _folders) {
        f.highest.clear();
        f.images.reset();
        f.subfolders.reset();
      }
      return;
    }
    if (ev.mask & IN_IGNORED) return forget(ev.wd, false);
    if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) return forget(ev.wd, true);
    WatchedFolder* f = findWd(ev.wd);
    if (!f || ev.len == 0) return;
    const std::string_view name(ev.name);
    const bool added = ev.mask & (IN_CREATE | IN_MOVED_TO);
    if (f->subfolders) {
      if (added)
        f->subfolders->noteAdded(f->path, std::string(name), ev.mask & IN_ISDIR);
      else
        f->subfolders->remove(std::string(name));
    }
    if (f->images) {
      // A name moved over another is held once: its second arrival adds nothing.
      if (added)
        f->images->add(std::string(name));
      else
        f->images->remove(std::string(name));
    }
    for (auto it = f->highest.begin(); it != f->highest.end();) {
      const long v = numberInEntryName(name, it->first);
      if (v < 0) {
        ++it;
      } else if (added) {
        if (v > it->second) it->second = v;
        ++it;
      } else if (v >= it->second) {
        it = f->highest.erase(it);  // the highest may be gone: list again
      } else {
        ++it;
      }
    }
  }

  std::mutex _mutex;
  int _fd = -2;  // -2 not made yet, -1 unavailable
  std::vector<WatchedFolder> _folders;
  std::uint64_t _uses = 0;
  long _listings = 0;
};

FollowedFolders& followed() {
  static auto* c = new FollowedFolders;  // lives to the end, used from any thread
  return *c;
}

}  // namespace

long maxNumberedIndexInFolder(const std::string& folder, const std::optional<std::string>& prefix) {
  if (!prefix) return 0;
  return followed().highest(folder, *prefix);
}

long imageCountInFolder(const std::string& folder) { return followed().imageCount(folder); }
long frameCountInFolder(const std::string& folder) { return followed().frameCount(folder); }

std::vector<std::string> personFoldersInTarget(const std::string& target, const std::string& cleanedName,
                                               const std::function<std::string(std::string_view)>& strip) {
  if (target.empty() || cleanedName.empty()) return {};
  std::vector<std::string> out = followed().personFolders(target, cleanedName, strip);
  // A name too long for a folder has its photos in the folders of its cut form.
  const std::string fitted = orvanta_fitted_folder_name(cleanedName);
  if (fitted != cleanedName)
    for (std::string& f : followed().personFolders(target, fitted, strip))
      if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(std::move(f));
  return out;
}

long followedFolderListings() { return followed().listings(); }

bool followedFolderChangesAreSeen(const std::string& folder) { return changesAreAllLocal(folder); }

}  // namespace orvanta::tether
