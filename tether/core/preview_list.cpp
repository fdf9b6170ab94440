/*
 * Builds the list of photos to step through: a folder's entries are filtered by name, RAW files
 * with a JPEG or HEIC partner on disk are dropped, and the rest are sorted by modification time.
 * compareNumericRuns settles equal times; it returns 0 only for identical names, so no two entries
 * of a folder tie.
 */
#include "tether/core/preview_list.h"

#include <algorithm>
#include <limits>
#include <sys/stat.h>

#include "tether/core/paths.h"
#include "tether/core/photo_formats.h"

namespace orvanta::tether {

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// Digit runs are never converted to integers: without leading zeros the longer run is the larger
// number, and equal lengths compare as text, so a run of any length works. "9" against "10" has
// lengths 1 and 2 and gives -1.
int compareNumericRuns(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && isDigit(a[ie])) ++ie;
      while (je < b.size() && isDigit(b[je])) ++je;
      std::size_t is = i, js = j;  // leading zeros do not change the value
      while (is + 1 < ie && a[is] == '0') ++is;
      while (js + 1 < je && b[js] == '0') ++js;
      const std::size_t la = ie - is, lb = je - js;
      if (la != lb) return la < lb ? -1 : 1;
      if (int c = a.substr(is, la).compare(b.substr(js, lb)); c != 0) return c < 0 ? -1 : 1;
      if (ie - i != je - j) return ie - i < je - j ? -1 : 1;  // "07" after "7"
      i = ie;
      j = je;
      continue;
    }
    // Unsigned, so that UTF-8 bytes above 127 sort after ASCII even where plain char is signed.
    const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

std::vector<std::string> previewListInFolder(const std::string& folder) {
  std::vector<std::string> out;
  if (folder.empty()) return out;
  auto names = listFolder(folder);
  if (!names) return out;
  struct Entry {
    std::string path, name;
    long double time;
  };
  std::vector<Entry> entries;
  for (const auto& name : *names) {
    const std::string path = appendingPathComponent(folder, name);
    if (!isPreviewableImagePath(path)) continue;
    if (isRawPath(path) && jpegSiblingForPath(path)) continue;  // the JPEG stands for the frame
    struct stat st {};
    // A link without a target passes the name filter but fails stat; minus infinity then sorts it
    // first.
    long double t = -std::numeric_limits<long double>::infinity();
    if (::stat(path.c_str(), &st) == 0) t = static_cast<long double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9L;
    entries.push_back({path, name, t});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) {
    if (x.time != y.time) return x.time < y.time;
    return compareNumericRuns(x.name, y.name) < 0;
  });
  for (auto& e : entries) out.push_back(std::move(e.path));
  return out;
}

}  // namespace orvanta::tether
