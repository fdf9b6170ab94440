/*
 * Judges files by name alone and reads folders. The name checks lower the ASCII letters, then
 * compare the ending, and do not touch the disk; the listing and the folder test do. The listing
 * returns names unjudged, so a caller filters them itself. The functions share no state and need
 * no order of calls.
 */
#include "online/db/ingestable_name.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace orvanta::online {
namespace {

// Only A to Z change, whatever the locale, so the bytes of a UTF-8 name stay intact.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ends_with(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

bool is_ingestable_name(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  const std::string low = lower(name);
  for (std::string_view partial : {".tmp", ".part", ".download", ".crdownload", ".filepart"})
    if (ends_with(low, partial)) return false;
  const size_t dot = low.rfind('.');
  // No dot, or a dot at the very end, leaves no extension: "IMG_1" and "IMG_1." both fail here.
  if (dot == std::string::npos || dot + 1 == low.size()) return false;
  static constexpr std::array<std::string_view, 20> kPhotos = {
      "jpg", "jpeg", "png", "heic", "heif", "tif", "tiff", "webp", "cr2", "cr3",
      "crw", "arw", "sr2", "srf", "nef", "nrw", "raf", "orf", "rw2", "dng"};
  const std::string_view ext = std::string_view(low).substr(dot + 1);
  return std::find(kPhotos.begin(), kPhotos.end(), ext) != kPhotos.end();
}

bool is_web_format(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = lower(std::string_view(name).substr(dot));
  return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".webp" || ext == ".gif";
}

std::vector<std::string> list_names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool is_directory(const std::string& path) {
  // stat follows links, so a link to a folder counts as a folder.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace orvanta::online
