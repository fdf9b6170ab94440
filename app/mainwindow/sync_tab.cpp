/*
 * Counts each listed name's images on disk and their copies in the backup folders, sums the online
 * counts for a name, and words both for the table. Rows become a map from key to folder names, the
 * recount walks that map, and the resulting vectors reach the cell functions through
 * OrvantaSyncCell. Those vectors are read by position, so the order in which the recount fills
 * them must match the indexes used by the text and tooltip functions. All functions here work on
 * their arguments alone, without shared state.
 */
#include "app/mainwindow/sync_tab.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <set>

#include "base/text.h"
#include "list/core/text_util.h"
#include "tether/core/photo_formats.h"

namespace fs = std::filesystem;

namespace {

// The size of a regular file, or 0 when it cannot be read.
long long fileSize(const std::string& path) {
  struct stat st {};
  // A directory or other special file also gives 0, so it can't pass for a copy of a photo.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<long long>(st.st_size);
}

std::string extensionOf(const std::string& name) {
  // Only the part after the last dot counts: "a.b.jpg" gives "jpg", and a name without a dot gives
  // an empty extension.
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : orvanta_lowercase(name.substr(dot + 1));
}

const char* plural(long n) { return n == 1 ? "" : "s"; }

}  // namespace

std::string orvantaSyncKey(const std::string& fileName) {
  if (fileName.empty()) return {};
  // Cleaning comes before lower-casing, and a name that cleans to nothing gets no key. Lookups
  // must build their key through this function too, or they miss the entries made by
  // orvantaSyncFolderMap.
  const std::string cleaned = sanitize_filename(fileName);
  return cleaned.empty() ? std::string() : orvanta_lowercase(cleaned);
}

OrvantaSyncFolderMap orvantaSyncFolderMap(
    const std::vector<OrvantaDisplayRow>& rows,
    const std::function<std::vector<std::string>(const std::string& cleanedName)>& foldersFor) {
  OrvantaSyncFolderMap map;
  for (const auto& row : rows) {
    if (row.empty() || row[0].empty()) continue;
    const std::string cleaned = sanitize_filename(row[0]);
    const std::string key = orvantaSyncKey(row[0]);
    // The first row of a key wins; foldersFor isn't asked again for later rows that share it.
    if (cleaned.empty() || key.empty() || map.count(key)) continue;
    std::vector<std::string> names;
    if (foldersFor)
      for (const std::string& path : foldersFor(cleaned)) names.push_back(fs::path(path).filename().string());
    // A key without folders is still stored, with an empty list; the recount then makes no entry
    // for it.
    map.emplace(key, std::move(names));
  }
  return map;
}

OrvantaBackupSyncCounts orvantaBackupSyncCounts(const OrvantaSyncFolderMap& map, const std::string& targetDir,
                                                const std::optional<std::string>& backupDir,
                                                const std::optional<std::string>& backup2Dir) {
  OrvantaBackupSyncCounts out;
  for (const auto& [key, folders] : map) {
    bool anyFolder = false;
    long copies = 0, images = 0, nonRaw = 0, copies2 = 0;
    for (const std::string& folder : folders) {
      const fs::path dir = fs::path(targetDir) / folder;
      // The error_code overloads report failure without throwing, so a missing or unreadable
      // folder is skipped and the walk goes on with the next one.
      std::error_code ec;
      if (!fs::is_directory(dir, ec)) continue;
      anyFolder = true;
      // Only the folder's own entries are visited; images in subfolders don't count.
      for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::string ext = extensionOf(name);
        if (!orvanta_ext_is_image(ext)) continue;
        // Counted before the size is looked at, so an empty image file still raises the total but
        // can't count as backed up.
        ++images;
        if (!orvanta_ext_is_raw(ext)) ++nonRaw;
        if (!backupDir && !backup2Dir) continue;
        // A copy counts once it is whole: the same non-zero size.
        const long long size = fileSize(it->path().string());
        // fileSize gives 0 for a missing copy as well, so without this check an empty original
        // would equal a missing copy and count as backed up.
        if (size <= 0) continue;
        if (backupDir && fileSize((fs::path(*backupDir) / folder / name).string()) == size) ++copies;
        if (backup2Dir && fileSize((fs::path(*backup2Dir) / folder / name).string()) == size) ++copies2;
      }
    }
    // No entry means "not known", while a folder that exists but holds no images gives {0, 0, 0},
    // shown as "0/0" with the tooltip "No photos yet for this name."
    if (!anyFolder) continue;
    std::vector<long> entry{copies, images, nonRaw};
    // The fourth number exists only with a second backup; the tooltip tests the size for 4 to
    // decide whether to add its line.
    if (backup2Dir) entry.push_back(copies2);
    out.emplace(key, std::move(entry));
  }
  return out;
}

std::vector<OrvantaOnlineSyncFolder> orvantaOnlineSyncFolders(
    const std::vector<std::pair<std::string, OrvantaOnlineSyncCounts>>& folders,
    const std::function<std::string(std::string_view)>& stripTags) {
  std::vector<OrvantaOnlineSyncFolder> out;
  out.reserve(folders.size());
  for (const auto& [folder, counts] : folders) {
    std::string base = stripTags ? stripTags(folder) : folder;
    // A folder name made of nothing but tags would leave an empty base, which could match an empty
    // name.
    if (base.empty()) base = folder;
    out.push_back({orvanta_lowercase(folder), orvanta_lowercase(base), counts});
  }
  return out;
}

std::optional<OrvantaOnlineSyncCounts> orvantaOnlineSyncSummary(const std::string& cleanedName,
                                                                const std::vector<OrvantaOnlineSyncFolder>& folders) {
  const std::string k = orvanta_lowercase(cleanedName);
  // Stays empty until a folder matches, so callers can tell "no such folder" from a folder whose
  // counts are all zero.
  std::optional<OrvantaOnlineSyncCounts> sum;
  for (const OrvantaOnlineSyncFolder& f : folders) {
    // A folder that matches by both keys is still added once. Several folders can match one name,
    // such as the plain one and one with a tag suffix, and their counts add up.
    if (f.key != k && f.baseKey != k) continue;
    if (!sum) sum = OrvantaOnlineSyncCounts{};
    sum->uploaded += f.counts.uploaded;
    sum->pending += f.counts.pending;
    sum->stuck += f.counts.stuck;
    sum->missing += f.counts.missing;
  }
  return sum;
}

std::string orvantaSyncCellText(const OrvantaSyncCell& c, std::string_view column) {
  const long n = c.captured;
  if (column == "backup") {
    if (!c.backupConfigured) return "\u2014";
    if (c.backup && c.backup->size() >= 2) return fmt::format("{}/{}", (*c.backup)[0], (*c.backup)[1]);
    // An ellipsis means photos were captured but no recount result is there yet; with none
    // captured the cell stays blank.
    return n > 0 ? "\u2026" : "";
  }
  if (column == "online") {
    if (!c.onlineConfigured) return "\u2014";
    // The non-RAW count is what the online side is measured against. -1 stands for "not counted
    // yet" and must stay distinct from 0, which means counted and none found.
    const long u = c.backup && c.backup->size() >= 3 ? (*c.backup)[2] : -1;
    if (c.online || u > 0) {
      const long uploaded = c.online ? c.online->uploaded : 0;
      // The larger of what was queued and what is on disk is the total: 3 uploaded and 2 pending
      // with 8 non-RAW images on disk reads "3/8". If files were since removed from disk and only
      // 4 remain, the queue's 5 wins and it reads "3/5".
      const long total = std::max({c.online ? c.online->total() : 0, u, uploaded});
      return fmt::format("{}/{}", uploaded, total);
    }
    // Reached with no online folder and no non-RAW image known: captured photos show an ellipsis
    // before the recount, and "0" after a recount that found no non-RAW images.
    if (n > 0) return u < 0 ? "\u2026" : "0";
    return "";
  }
  return "";
}

std::optional<std::string> orvantaSyncCellTooltip(const OrvantaSyncCell& c, std::string_view column) {
  if (column == "backup") {
    if (!c.backupConfigured)
      return "Backup is not configured \u2014 choose a backup folder (Backup \u25B8 Choose Backup Folder\u2026).";
    // Same size test as in the cell text, needed before the first two elements are read.
    if (!c.backup || c.backup->size() < 2) return "Checking the backup folder\u2026";
    const long copies = (*c.backup)[0], images = (*c.backup)[1];
    // Must come before the comparison below, since 0 copies of 0 images would otherwise read as
    // all backed up.
    if (images == 0) return "No photos yet for this name.";
    std::string tip = copies >= images
                          ? fmt::format("All {} photo{} safely in the backup folder.", images, plural(images))
                          : fmt::format("{} of {} backed up \u2014 {} waiting (backup runs automatically; see the "
                                        "Backup card).",
                                        copies, images, images - copies);
    // Appended to either wording, so the first backup can be complete while this line still shows
    // a shortfall.
    if (c.backup->size() >= 4) {
      const long second = (*c.backup)[3];
      tip += "\nSecond backup: " + (second == images ? std::string("all of them.")
                                                     : fmt::format("{} of {}.", second, images));
    }
    return tip;
  }
  if (column == "online") {
    if (!c.onlineConfigured)
      return "Orvanta Media sync is not configured \u2014 sign in and pick an album in Settings \u25B8 Orvanta Media.";
    if (!c.online) return "Nothing from this device has been queued for this name yet.";
    const OrvantaOnlineSyncCounts& s = *c.online;
    std::string tip = fmt::format("{} uploaded from this device.", s.uploaded);
    if (s.pending != 0) tip += fmt::format("\n{} waiting to upload.", s.pending);
    const long u = c.backup && c.backup->size() >= 3 ? (*c.backup)[2] : -1;
    // Images on disk that no online count covers: 8 non-RAW with a total of 5 gives 3 never
    // queued. The test for u >= 0 leaves the line out until a recount has run, and a queue larger
    // than the disk count adds nothing.
    if (u >= 0 && u - s.total() > 0)
      tip += fmt::format("\n{} on disk never queued \u2014 Orvanta Media \u25B8 Upload Photos Left Out sends them.",
                         u - s.total());
    if (s.stuck != 0) tip += fmt::format("\n{} stopped with an error \u2014 see Settings \u25B8 Orvanta Media.", s.stuck);
    if (s.missing != 0)
      tip += fmt::format("\n{} deleted online after upload \u2014 kept locally, NOT re-uploaded (deletions online are "
                         "respected).",
                         s.missing);
    return tip;
  }
  // No tooltip for other columns, as opposed to an empty one.
  return std::nullopt;
}
