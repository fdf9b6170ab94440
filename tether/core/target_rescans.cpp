#include "tether/core/target_rescans.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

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

long foldSameNameRows(std::vector<OrvantaGridRow>& rows, long& selected) {
  if (rows.size() < 2) return 0;
  long folds = 0;
  for (long l = static_cast<long>(rows.size()) - 1; l >= 1; --l) {
    const OrvantaGridRow& L = rows[l];
    if (!hasCells(L) || L[0].empty()) continue;
    const std::string name = cleanRowName(L);
    if (name == "untitled" || name == "New name") continue;
    long k = -1;
    for (long i = 0; i < l; ++i)
      if (hasCells(rows[i]) && cleanRowName(rows[i]) == name) {
        k = i;
        break;
      }
    if (k < 0) continue;
    foldInto(rows[k], L, orvantaCell(L, OrvantaGridColumn::Notes));
    rows.erase(rows.begin() + l);
    if (selected == l)
      selected = k;
    else if (selected > l)
      --selected;
    ++folds;
  }
  return folds;
}

long foldTagVariantRowsIntoBases(std::vector<OrvantaGridRow>& rows, long& selected, const TagStripper& strip) {
  long folds = 0;
  for (long t = static_cast<long>(rows.size()) - 1; t >= 0; --t) {
    if (t >= static_cast<long>(rows.size()) || !hasCells(rows[t])) continue;
    const std::string n = cleanRowName(rows[t]);
    const std::string b = strip(n);
    if (b.empty() || b == n) continue;
    long k = -1;
    for (long i = 0; i < static_cast<long>(rows.size()); ++i)
      if (i != t && hasCells(rows[i]) && cleanRowName(rows[i]) == b) {
        k = i;
        break;
      }
    if (k < 0) continue;
    const std::string& note = orvantaCell(rows[t], OrvantaGridColumn::Notes);
    const std::string tag = n.substr(b.size());
    foldInto(rows[k], rows[t], note.empty() ? std::string() : "[" + tag + "] " + note);
    rows.erase(rows.begin() + t);
    if (selected == t)
      selected = k < t ? k : k - 1;
    else if (selected > t)
      --selected;
    ++folds;
  }
  return folds;
}

std::set<std::string> knownRowNames(const std::vector<OrvantaGridRow>& rows) {
  std::set<std::string> known;
  for (const auto& r : rows)
    if (std::string n = cleanRowName(r); !n.empty()) known.insert(n);
  return known;
}

long adoptNameFolders(std::vector<OrvantaGridRow>& rows, std::set<std::string>& known, const std::string& target,
                      const TagStripper& strip) {
  long added = 0;
  auto entries = listFolder(target);
  if (!entries) return 0;
  for (const auto& e : *entries) {
    if (e.empty() || e[0] == '.') continue;
    const std::string dir = appendingPathComponent(target, e);
    if (!isDirectory(dir)) continue;
    auto inside = listFolder(dir);
    if (!inside) continue;
    for (const auto& f : *inside) {
      if (!isImageFileName(f)) continue;
      // Only the first image file is looked at.
      const std::string candidate = candidateFor(e, strip);
      if (!known.count(candidate)) {
        rows.push_back({candidate, "", "0", ""});
        known.insert(candidate);
        ++added;
      }
      break;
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
    if (known.insert(candidateFor(e, strip)).second) ++n;
  }
  return n;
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
