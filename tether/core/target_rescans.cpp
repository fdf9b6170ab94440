#include "tether/core/target_rescans.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/person_folder.h"
#include "base/text.h"
#include "tether/core/paths.h"
#include "tether/core/photo_formats.h"

namespace orvanta::tether {

namespace {

const char* s(long n) { return n == 1 ? "" : "s"; }

bool hasCells(const OrvantaGridRow& row) { return !row.empty(); }

// Joins the folded row's exclusions and note into the kept one.
void foldInto(OrvantaGridRow& kept, const OrvantaGridRow& gone, const std::string& noteFromGone) {
  if (!noteFromGone.empty()) {
    const std::string& mine = orvantaCell(kept, OrvantaGridColumn::Notes);
    orvantaSetCell(kept, OrvantaGridColumn::Notes, mine.empty() ? noteFromGone : mine + " \u00B7 " + noteFromGone);
  }
  // Exclusions apply per base name: dropping the folded row's set would start
  // sending that person's photos where they were excluded.
  OrvantaSkipSet skip = orvantaRowSkipSet(kept);
  const OrvantaSkipSet more = orvantaRowSkipSet(gone);
  if (!more.empty()) {
    skip.insert(more.begin(), more.end());
    orvantaRowSetSkipSet(kept, skip);
  }
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder's entries in name order, each with whether it is a folder (a
// link followed); the kernel's entry types spare a look at each.
std::optional<std::vector<std::pair<std::string, bool>>> listFolderTyped(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return std::nullopt;
  std::vector<std::pair<std::string, bool>> out;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const bool dir = e->d_type == DT_DIR ||
                     ((e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) && isDirectory(folder + "/" + name));
    out.emplace_back(name, dir);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// Whether the folder holds an image file directly; the listing stops at the
// first one, in the file system's order.
bool holdsImageFile(const std::string& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return false;
  bool found = false;
  while (const dirent* e = ::readdir(d))
    if ((found = isImageFileName(e->d_name))) break;
  ::closedir(d);
  return found;
}

std::string candidateFor(const std::string& folderName, const TagStripper& strip) {
  std::string base = strip(folderName);
  return base.empty() ? folderName : base;
}

}  // namespace

std::string cleanRowName(const OrvantaGridRow& row) {
  if (!hasCells(row)) return {};
  std::string clean = sanitize_filename(row[0]);
  return orvanta_is_valid_utf8(clean) ? clean : std::string();
}

namespace {

// The rows' clean names, each made once: cleaning composes the name, which is
// too dear to repeat per pair of rows on a list of thousands.
std::vector<std::string> cleanNames(const std::vector<OrvantaGridRow>& rows) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(cleanRowName(r));
  return out;
}

// The first row with cells of each clean name.
std::unordered_map<std::string_view, long> firstRowByName(const std::vector<OrvantaGridRow>& rows,
                                                          const std::vector<std::string>& clean) {
  std::unordered_map<std::string_view, long> first;
  first.reserve(rows.size());
  for (long i = 0; i < static_cast<long>(rows.size()); ++i)
    if (hasCells(rows[static_cast<std::size_t>(i)])) first.emplace(clean[static_cast<std::size_t>(i)], i);
  return first;
}

// Drops the rows marked gone, keeping the order, and moves `selected` (an
// index into the rows as they were) to where its row now stands.
void dropRows(std::vector<OrvantaGridRow>& rows, const std::vector<bool>& gone, long& selected) {
  long kept = 0, goneBeforeSelected = 0;
  for (long i = 0; i < static_cast<long>(rows.size()); ++i) {
    if (gone[static_cast<std::size_t>(i)]) {
      if (i < selected) ++goneBeforeSelected;
      continue;
    }
    if (kept != i) rows[static_cast<std::size_t>(kept)] = std::move(rows[static_cast<std::size_t>(i)]);
    ++kept;
  }
  rows.resize(static_cast<std::size_t>(kept));
  if (selected >= 0) selected -= goneBeforeSelected;
}

}  // namespace

// Each fold goes into the first row of its name, and that row is never
// folded itself (no row before it has the name), so one pass from the end
// with a map from clean name to first row does what a search per row did.
long foldSameNameRows(std::vector<OrvantaGridRow>& rows, long& selected) {
  if (rows.size() < 2) return 0;
  const std::vector<std::string> clean = cleanNames(rows);
  const auto first = firstRowByName(rows, clean);
  std::vector<bool> gone(rows.size(), false);
  long folds = 0;
  for (long l = static_cast<long>(rows.size()) - 1; l >= 1; --l) {
    const OrvantaGridRow& L = rows[static_cast<std::size_t>(l)];
    if (!hasCells(L) || L[0].empty()) continue;
    const std::string& name = clean[static_cast<std::size_t>(l)];
    if (name == "untitled" || name == "New name") continue;
    const long k = first.at(name);
    if (k >= l) continue;
    foldInto(rows[static_cast<std::size_t>(k)], L, orvantaCell(L, OrvantaGridColumn::Notes));
    gone[static_cast<std::size_t>(l)] = true;
    if (selected == l) selected = k;
    ++folds;
  }
  dropRows(rows, gone, selected);
  return folds;
}

// Rows are marked and dropped at the end, in one pass; indices stay those of
// the list as it came, so each name's rows are found through one map.
long foldTagVariantRowsIntoBases(std::vector<OrvantaGridRow>& rows, long& selected, const TagStripper& strip) {
  const std::vector<std::string> clean = cleanNames(rows);
  std::unordered_map<std::string_view, std::vector<long>> byName;
  byName.reserve(rows.size());
  for (long i = 0; i < static_cast<long>(rows.size()); ++i)
    if (hasCells(rows[static_cast<std::size_t>(i)])) byName[clean[static_cast<std::size_t>(i)]].push_back(i);
  std::vector<bool> gone(rows.size(), false);
  // The first row of the name still in the list (with a stripper that strips
  // a base name further, a row holding one may have gone).
  auto firstLeft = [&](const std::string& name) -> long {
    const auto it = byName.find(name);
    if (it == byName.end()) return -1;
    for (long i : it->second)
      if (!gone[static_cast<std::size_t>(i)]) return i;
    return -1;
  };
  long folds = 0;
  for (long t = static_cast<long>(rows.size()) - 1; t >= 0; --t) {
    const OrvantaGridRow& T = rows[static_cast<std::size_t>(t)];
    if (!hasCells(T)) continue;
    const std::string& n = clean[static_cast<std::size_t>(t)];
    const std::string b = strip(n);
    if (b.empty() || b == n) continue;
    const long k = firstLeft(b);
    if (k < 0) continue;
    const std::string& note = orvantaCell(T, OrvantaGridColumn::Notes);
    const std::string tag = n.substr(b.size());
    foldInto(rows[static_cast<std::size_t>(k)], T, note.empty() ? std::string() : "[" + tag + "] " + note);
    gone[static_cast<std::size_t>(t)] = true;
    if (selected == t) selected = k;
    ++folds;
  }
  dropRows(rows, gone, selected);
  return folds;
}

std::set<std::string> knownRowNames(const std::vector<OrvantaGridRow>& rows) {
  std::set<std::string> known;
  for (const auto& r : rows)
    if (std::string n = cleanRowName(r); !n.empty()) {
      known.insert(orvanta_fitted_folder_name(n));  // a name too long for a folder has its cut form's
      known.insert(std::move(n));
    }
  return known;
}

long adoptNameFolders(std::vector<OrvantaGridRow>& rows, std::set<std::string>& known, const std::string& target,
                      const TagStripper& strip) {
  long added = 0;
  auto entries = listFolderTyped(target);
  if (!entries) return 0;
  for (const auto& [e, isDir] : *entries) {
    if (e.empty() || e[0] == '.' || !isDir) continue;
    const std::string dir = appendingPathComponent(target, e);
    if (!holdsImageFile(dir)) continue;
    // A folder beside a file lying where a person's folder would be is theirs.
    const std::string candidate = candidateFor(orvanta_folder_owner(target, e), strip);
    if (!known.count(candidate)) {
      rows.push_back({candidate, "", "0", ""});
      known.insert(candidate);
      ++added;
    }
  }
  return added;
}

long namesThatWouldBeAdoptedFrom(const std::vector<OrvantaGridRow>& rows, const std::string& folder,
                                 const TagStripper& strip) {
  std::set<std::string> known = knownRowNames(rows);
  long n = 0;
  auto entries = listFolder(folder);
  if (!entries) return 0;
  for (const auto& e : *entries) {
    if (e.empty() || e[0] == '.') continue;
    const std::string dir = appendingPathComponent(folder, e);
    if (!isDirectory(dir) || imageCountInFolder(dir) <= 0) continue;
    if (known.insert(candidateFor(orvanta_folder_owner(folder, e), strip)).second) ++n;
  }
  return n;
}

std::vector<std::string> photoFoldersOf(const std::string& target) {
  std::vector<std::string> out;
  auto entries = listFolderTyped(target);
  if (!entries) return out;
  for (const auto& [name, isDir] : *entries) {
    const std::string dir = appendingPathComponent(target, name);
    if (isDir && holdsImageFile(dir)) out.push_back(dir);
  }
  return out;
}

PhotosUnder existingPhotoCountUnder(const std::string& folder) {
  PhotosUnder p;
  p.photos = imageCountInFolder(folder);
  auto entries = listFolder(folder);
  if (!entries) return p;
  for (const auto& e : *entries) {
    if (e.empty() || e[0] == '.') continue;
    const std::string dir = appendingPathComponent(folder, e);
    if (!isDirectory(dir)) continue;
    const long n = imageCountInFolder(dir);
    p.photos += n;
    if (n > 0) ++p.folders;
  }
  return p;
}

std::string photoAmountText(const PhotosUnder& p) {
  if (p.folders == 0) return fmt::format("{} photo{}", p.photos, s(p.photos));
  return fmt::format("{} photo{} in {} folder{}", p.photos, s(p.photos), p.folders, s(p.folders));
}

std::string targetChangeMessage(const TargetChangeFacts& f) {
  if (f.namesWithPhotos == 0 && f.adoptedNames == 0 && f.backupsWaiting == 0 && f.uploadsWaiting == 0) return {};
  std::string m;
  if (f.namesWithPhotos > 0)
    m += fmt::format(
        "The Count column shows photos in the CURRENT target folder, so it will read 0 after the change: {} name{} "
        "that show{} {} photo{} today will look empty.\n\nNothing is deleted or moved. The photos stay in \"{}\", and "
        "your names, notes, favourites and tags are untouched — pointing the target back at that folder brings every "
        "count back exactly.\n\n",
        f.namesWithPhotos, s(f.namesWithPhotos), f.namesWithPhotos == 1 ? "s" : "", f.photosOfThoseNames,
        f.photosOfThoseNames == 1 ? "" : "s", f.currentTargetName);
  if (f.adoptedNames > 0)
    m += fmt::format("\"{}\" already holds {} name folder{} with photos. {} will be added to your list, and {} photos "
                     "counted.\n\n",
                     f.newTargetName, f.adoptedNames, s(f.adoptedNames),
                     f.adoptedNames == 1 ? "That name" : "Those names", f.adoptedNames == 1 ? "its" : "their");
  if (f.backupsWaiting > 0 || f.uploadsWaiting > 0) {
    const long first = f.backupsWaiting > 0 ? f.backupsWaiting : f.uploadsWaiting;
    m += fmt::format("{} photo{} still waiting {}", first, first == 1 ? " is" : "s are",
                     f.backupsWaiting > 0 ? "to be backed up" : "to upload to Orvanta Media");
    if (f.backupsWaiting > 0 && f.uploadsWaiting > 0)
      m += fmt::format(", and {} to upload to Orvanta Media", f.uploadsWaiting);
    m += fmt::format(". {} still be sent from \"{}\".\n\n", f.backupsWaiting + f.uploadsWaiting == 1 ? "It will" : "They will",
                     f.currentTargetName);
  }
  m += "New photos will be filed into the new folder from now on.";
  return m;
}

}  // namespace orvanta::tether
