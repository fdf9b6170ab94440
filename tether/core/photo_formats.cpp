/*
 * Decides from a name's extension whether a file is an image and whether it is RAW, finds a
 * photo's RAW or JPEG partner on disk, and counts frames. The type tests share one set of
 * extension tables and ignore letter case, while partner matching goes by lists of exact
 * spellings. FolderImages keeps the frame count current as names come and go, and depends on
 * looking for a partner while the name being added or removed is not in its set.
 */
#include "tether/core/photo_formats.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <unordered_set>

#include "tether/core/paths.h"

namespace {

// Entries must be lower case, because lookups lower-case the extension they are asked about. An
// extension added to raw becomes an image extension and a RAW partner to look for as well.
struct ExtSets {
  std::vector<std::string> raw{"cr2", "cr3", "crw", "raw", "dng", "nef", "arw",
                               "3fr", "fff", "raf", "orf", "rw2", "pef"};
  std::vector<std::string> image;
  std::unordered_set<std::string> rawSet, imageSet;
  ExtSets() {
    image = {"jpg", "jpeg", "png", "tif", "tiff", "heic", "heif"};
    image.insert(image.end(), raw.begin(), raw.end());
    rawSet.insert(raw.begin(), raw.end());
    imageSet.insert(image.begin(), image.end());
  }
};

const ExtSets& sets() {
  static const ExtSets s;  // built once, thread-safe
  return s;
}

// lstat looks at the entry itself, so a link whose target is gone still counts as existing.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

const std::vector<std::string>& orvanta_raw_exts() { return sets().raw; }
const std::vector<std::string>& orvanta_image_exts() { return sets().image; }

bool orvanta_ext_is_raw(std::string_view ext) {
  return !ext.empty() && sets().rawSet.count(orvanta::tether::asciiLower(ext)) > 0;
}

bool orvanta_ext_is_image(std::string_view ext) {
  return !ext.empty() && sets().imageSet.count(orvanta::tether::asciiLower(ext)) > 0;
}

namespace orvanta::tether {

bool isRawPath(std::string_view path) { return orvanta_ext_is_raw(pathExtension(path)); }

bool isImageFileName(std::string_view nameOrPath) { return orvanta_ext_is_image(pathExtension(nameOrPath)); }

bool isPreviewableImagePath(std::string_view path) {
  std::string ext = asciiLower(pathExtension(path));
  return orvanta_ext_is_image(ext) && ext != "raw";
}

bool pathMatchesFormat(std::string_view path, const std::optional<std::string>& word) {
  if (!word || word->empty() || *word == "both") return true;
  if (*word == "raw") return isRawPath(path);
  return !isRawPath(path);
}

std::string formatNameForPath(std::string_view path) {
  std::string ext = pathExtension(path);
  std::string lower = asciiLower(ext);
  if (lower == "jpg" || lower == "jpeg") return "JPEG";
  if (orvanta_ext_is_raw(lower)) return "RAW";
  std::string upper = ext;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

std::optional<std::string> siblingOfPath(std::string_view path, const std::vector<std::string>& exts) {
  std::string base = deletingPathExtension(path);
  for (const auto& ext : exts) {
    // "/a/b.CR3" with "JPG" gives "/a/b.JPG"; the check below keeps a file from being its own
    // partner.
    std::string candidate = base + "." + ext;
    if (candidate == path) continue;
    if (exists(candidate)) return candidate;
  }
  return std::nullopt;
}

namespace {
const std::vector<std::string>& jpegSiblingExts() {
  static const std::vector<std::string> exts{"JPG", "jpg", "JPEG", "jpeg", "HEIC", "heic"};
  return exts;
}
}  // namespace

std::optional<std::string> jpegSiblingForPath(std::string_view path) { return siblingOfPath(path, jpegSiblingExts()); }

long frameCountOfImageNames(const std::unordered_set<std::string>& names) {
  long frames = 0;
  for (const auto& name : names) {
    if (isRawPath(name)) {
      const std::string base = deletingPathExtension(name);
      const auto& exts = jpegSiblingExts();
      // A.CR3, A.NEF and A.JPG make one frame, as both RAWs are skipped; A.JPG and A.HEIC make
      // two. The spelling has to be a listed one, so A.Jpg takes in no RAW.
      if (std::any_of(exts.begin(), exts.end(), [&](const std::string& e) { return names.count(base + "." + e); }))
        continue;  // counted with its JPEG
    }
    ++frames;
  }
  return frames;
}

namespace {
// The name without its extension when the extension makes it a RAW's partner.
std::optional<std::string> jpegBase(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const auto& exts = jpegSiblingExts();
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  if (std::find(exts.begin(), exts.end(), ext) == exts.end()) return std::nullopt;
  return name.substr(0, dot);
}
}  // namespace

bool FolderImages::hasJpegOf(const std::string& base) const {
  for (const std::string& e : jpegSiblingExts())
    if (_names.count(base + "." + e)) return true;
  return false;
}

// A RAW is counted under its base even while a JPEG covers it, so that remove can give its frame
// back. With A.CR3 and A.NEF held, frames() is 2; adding A.JPG takes 2 from _lonelyRaws and adds 1
// to _others, which leaves 1.
bool FolderImages::add(std::string name) {
  if (!isImageFileName(name) || _names.count(name)) return false;
  if (isRawPath(name)) {
    const std::string base = deletingPathExtension(name);
    ++_rawsByBase[base];
    if (!hasJpegOf(base)) ++_lonelyRaws;
    _names.insert(std::move(name));
    return true;
  }
  // This has to happen before the insert below: with the new name already in the set, hasJpegOf
  // would be true and the RAWs would stay counted as lonely.
  const auto base = jpegBase(name);
  // The first JPEG of a name takes its RAWs into its frame.
  if (base && !hasJpegOf(*base))
    if (auto it = _rawsByBase.find(*base); it != _rawsByBase.end()) _lonelyRaws -= it->second;
  ++_others;
  _names.insert(std::move(name));
  return true;
}

// The name is erased first so that hasJpegOf answers for the names that remain. Taking A.JPG away
// from A.CR3 and A.NEF lowers _others to 0 and raises _lonelyRaws to 2.
bool FolderImages::remove(const std::string& name) {
  if (!_names.erase(name)) return false;
  if (isRawPath(name)) {
    const std::string base = deletingPathExtension(name);
    if (auto it = _rawsByBase.find(base); it != _rawsByBase.end() && --it->second == 0) _rawsByBase.erase(it);
    if (!hasJpegOf(base)) --_lonelyRaws;
    return true;
  }
  --_others;
  // The last JPEG of a name leaves its RAWs a frame each.
  if (const auto base = jpegBase(name); base && !hasJpegOf(*base))
    if (auto it = _rawsByBase.find(*base); it != _rawsByBase.end()) _lonelyRaws += it->second;
  return true;
}

std::optional<std::string> rawSiblingForPath(std::string_view path) {
  // Follows the order of the RAW list, upper case first within each extension: with b.cr2 and
  // b.CR3 both on disk, b.cr2 is found.
  static const std::vector<std::string> exts = [] {
    std::vector<std::string> out;
    for (const auto& e : orvanta_raw_exts()) {
      if (e == "raw") continue;
      std::string upper = e;
      for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      out.push_back(upper);
      out.push_back(e);
    }
    return out;
  }();
  return siblingOfPath(path, exts);
}

std::optional<std::vector<std::string>> listFolder(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    names.push_back(std::move(n));
  }
  ::closedir(d);
  // readdir promises no order, so sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace orvanta::tether
