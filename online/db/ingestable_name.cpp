#include "online/db/ingestable_name.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace orvanta::online {
namespace {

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
  if (dot == std::string::npos || dot + 1 == low.size()) return false;
  static constexpr std::array<std::string_view, 20> kPhotos = {
      "jpg", "jpeg", "png", "heic", "heif", "tif", "tiff", "webp", "cr2", "cr3",
      "crw", "arw", "sr2", "srf", "nef", "nrw", "raf", "orf", "rw2", "dng"};
  const std::string_view ext = std::string_view(low).substr(dot + 1);
  return std::find(kPhotos.begin(), kPhotos.end(), ext) != kPhotos.end();
}

}  // namespace orvanta::online
