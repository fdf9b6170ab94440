/*
 * Turns the table's highlighted or edited row into names, tag states, notes and folder paths. The
 * row functions check their model index before using it. Two forms of a name run through the code:
 * the raw File Name cell, which together with the UID identifies a row, and its sanitize_filename
 * form, which is matched against folders on disk. The folder look-ups sort a directory by name
 * before using it, so their results do not depend on the order the file system lists it in.
 */
#include "list/display/row_selection.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "base/text.h"

namespace d = orvanta::display;
namespace fs = std::filesystem;

namespace {

// Cell positions within a row. A row may hold fewer cells than these, which is why the code that
// writes a note or name extends it first.
constexpr std::size_t kFileName = 0, kNotes = 1, kUID = 5;

bool validRow(const std::vector<OrvantaDisplayRow>& rows, int64_t m) {
  return m >= 0 && m < static_cast<int64_t>(rows.size());
}

const OrvantaDisplayRow& rowAt(const std::vector<OrvantaDisplayRow>& rows, int64_t m) {
  return rows[static_cast<std::size_t>(m)];
}

bool holds(const OrvantaDisplayRow& row, const OrvantaRowRef& ref) {
  return d::cell(row, kFileName) == ref.name && d::cell(row, kUID) == ref.uid;
}

// The path is cut after its last slash first, so a dot in a directory name is not taken for an
// extension. "a.b/IMG.CR2" gives "cr2"; ".jpg" gives nothing, because its only dot is the first
// character.
std::string lowerExtension(std::string_view name) {
  auto slash = name.find_last_of('/');
  if (slash != std::string_view::npos) name = name.substr(slash + 1);
  auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return d::lowercase(name.substr(dot + 1));
}

// Directory entries in name order (the file system lists in hash order).
std::vector<fs::directory_entry> sortedEntries(const std::string& dir) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  // The error_code forms keep an unreadable directory from throwing: it yields an empty list, and
  // a failure partway keeps the entries read so far.
  fs::directory_iterator it(dir, ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    out.push_back(*it);
  }
  std::sort(out.begin(), out.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) {
              return a.path().filename().native() < b.path().filename().native();
            });
  return out;
}

}  // namespace

// An index outside the rows yields a reference with index -1 and no name, which
// orvantaResolveRowRef turns into -1 again.
OrvantaRowRef orvantaRowRef(const std::vector<OrvantaDisplayRow>& rows, int64_t index) {
  OrvantaRowRef ref;
  ref.index = index;
  if (validRow(rows, index)) {
    ref.name = d::cell(rowAt(rows, index), kFileName);
    ref.uid = d::cell(rowAt(rows, index), kUID);
  } else {
    ref.index = -1;
  }
  return ref;
}

int64_t orvantaResolveRowRef(const std::vector<OrvantaDisplayRow>& rows, const OrvantaRowRef& ref) {
  // A reference with an empty name resolves to nothing even if its row has not moved, since a
  // blank name cannot identify a person.
  if (ref.index < 0 || ref.name.empty()) return -1;
  if (validRow(rows, ref.index) && holds(rowAt(rows, ref.index), ref)) return ref.index;
  int64_t best = -1, bestDistance = 0;
  for (int64_t m = 0; m < static_cast<int64_t>(rows.size()); ++m) {
    if (!holds(rowAt(rows, m), ref)) continue;
    const int64_t distance = m > ref.index ? m - ref.index : ref.index - m;
    // Strictly nearer wins, so a tie goes to the lower row: for an old index of 5 with matches at
    // 3 and 7, the result is 3.
    if (best < 0 || distance < bestDistance) {
      best = m;
      bestDistance = distance;
    }
  }
  return best;
}

std::optional<std::string> orvantaSelectedQueueItemName(const std::vector<OrvantaDisplayRow>& rows,
                                                        int64_t tableModelRow, int64_t& selectedRow) {
  int64_t m = tableModelRow;
  // A heading or an empty table selection arrives as a negative row; the last person shown then
  // stays in force and selectedRow is left alone.
  if (validRow(rows, m)) selectedRow = m;
  else m = selectedRow;
  if (!validRow(rows, m)) return std::nullopt;
  const auto& row = rowAt(rows, m);
  if (row.empty() || row[kFileName].empty()) return std::nullopt;
  return sanitize_filename(row[kFileName]);
}

std::optional<std::vector<bool>> orvantaAdoptTags(const std::vector<OrvantaDisplayRow>& rows, int64_t selectedRow,
                                                  const std::vector<std::string>& suffixes,
                                                  const std::vector<bool>& onStates,
                                                  const OrvantaTagStripper& strip) {
  if (!validRow(rows, selectedRow) || rowAt(rows, selectedRow).empty() || !strip) return std::nullopt;
  const std::string folder = sanitize_filename(rowAt(rows, selectedRow)[kFileName]);
  std::set<std::string> collected;
  const std::string base = strip(folder, &collected);
  // An unchanged name carried no known suffix, so the tags already on are kept rather than all
  // switched off.
  if (base == folder) return std::nullopt;
  std::vector<bool> next = onStates;
  // Fits the states to the suffix list: tags without a stored state start off, surplus states are
  // dropped.
  next.resize(suffixes.size(), false);
  bool changed = false;
  for (std::size_t i = 0; i < suffixes.size(); ++i) {
    // An empty suffix is never wanted, so a tag that has none ends up off.
    const bool want = !suffixes[i].empty() && collected.count(suffixes[i]) > 0;
    if (next[i] != want) {
      next[i] = want;
      changed = true;
    }
  }
  if (!changed) return std::nullopt;
  return next;
}

std::optional<std::string> orvantaTagsHeadsUp(const std::vector<OrvantaDisplayRow>& rows, int64_t selectedRow,
                                              int64_t selectedCount,
                                              const std::function<std::string(const std::string&)>& suffixedFolderNameFor) {
  if (selectedCount != 1 || !validRow(rows, selectedRow) || rowAt(rows, selectedRow).empty() || !suffixedFolderNameFor)
    return std::nullopt;
  const auto& row = rowAt(rows, selectedRow);
  const std::string folder = sanitize_filename(row[kFileName]);
  const std::string target = suffixedFolderNameFor(folder);
  // The notice contrasts a new folder with the present one, so it needs both a differing target
  // and at least one photo already counted for the row.
  if (target == folder || d::captured(row) < 1) return std::nullopt;
  return fmt::format(
      "Heads-up: tags are ON \u2014 new photos for \"{}\" will save to \"{}\", not this folder. Turn the tag chips "
      "off to add to \"{}\".",
      folder, target, folder);
}

OrvantaRenamePlan orvantaPlanInlineRename(std::vector<OrvantaDisplayRow>& rows, int64_t modelRow,
                                          std::string_view columnIdentifier, const std::string& plainName,
                                          const OrvantaFolderLookup& foldersForRowName) {
  OrvantaRenamePlan plan;
  if (!validRow(rows, modelRow)) return plan;
  if (columnIdentifier.substr(0, 3) != "col") return plan;
  const std::string_view digits = columnIdentifier.substr(3);
  // One to three digits keep std::stoi from throwing or overflowing. "col0" and "col1" go on to
  // the rename; "col2" and above do not.
  if (digits.empty() || digits.size() > 3 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return plan;
  if (std::stoi(std::string(digits)) >= 2) return plan;

  auto& row = rows[static_cast<std::size_t>(modelRow)];
  // This comes before the check for an empty or unchanged name, so a row can be extended even when
  // the plan is None.
  if (row.size() < 2) row.resize(2);
  const std::string trimmed = d::trim(plainName);
  if (trimmed.empty() || plainName == row[kFileName]) return plan;

  const std::vector<std::string> folders =
      foldersForRowName ? foldersForRowName(sanitize_filename(row[kFileName])) : std::vector<std::string>{};
  if (folders.empty()) {
    row[kFileName] = plainName;
    plan.action = OrvantaRenameAction::RenamedNow;
    // Taken after the cell is written, so this reference carries the new name.
    plan.row = orvantaRowRef(rows, modelRow);
    plan.newName = trimmed;
    return plan;
  }
  plan.action = OrvantaRenameAction::ConfirmFolders;
  // The row is still untouched here, so the reference carries the old name and finds the person
  // again when the confirmation runs.
  plan.row = orvantaRowRef(rows, modelRow);
  plan.newName = trimmed;
  return plan;
}

OrvantaNoteFieldState orvantaNoteFieldState(const std::vector<OrvantaDisplayRow>& rows, int64_t selectedRow,
                                            int64_t selectedCount) {
  OrvantaNoteFieldState s;
  // Several selected rows leave the field disabled and refreshIndicator false; the cases below set
  // that flag even when no row is highlighted.
  if (selectedCount >= 2) {
    s.placeholder = "Multiple rows selected";
    return s;
  }
  s.refreshIndicator = true;
  if (!validRow(rows, selectedRow)) {
    s.placeholder = "Note for the selected name";
    return s;
  }
  const auto& row = rowAt(rows, selectedRow);
  s.enabled = true;
  s.placeholder = fmt::format("Note for {} \u2014 type here, saves automatically", d::cell(row, kFileName));
  s.text = d::cell(row, kNotes);
  return s;
}

// The result tells whether a row was written, not whether its text differs: typing the same text
// again still returns true.
bool orvantaSetNoteFromField(std::vector<OrvantaDisplayRow>& rows, int64_t selectedRow, const std::string& text) {
  if (!validRow(rows, selectedRow)) return false;
  auto& row = rows[static_cast<std::size_t>(selectedRow)];
  if (row.size() < 2) row.resize(2);
  row[kNotes] = text;
  return true;
}

bool orvantaIsImageFileName(std::string_view fileName) {
  static const std::set<std::string> kImage = {"jpg", "jpeg", "png", "tif", "tiff", "heic", "heif",
                                               "cr2", "cr3",  "crw", "raw", "dng",  "nef",  "arw",
                                               "3fr", "fff",  "raf", "orf", "rw2",  "pef"};
  return kImage.count(lowerExtension(fileName)) > 0;
}

bool orvantaIsPreviewableImagePath(std::string_view path) {
  // "raw" counts as an image but is not previewable; the other raw formats in the list, such as
  // "cr2", stay previewable.
  return orvantaIsImageFileName(path) && lowerExtension(path) != "raw";
}

std::vector<std::string> orvantaFoldersForRowName(const std::string& targetDir, const std::string& cleanedName,
                                                  const OrvantaTagStripper& strip) {
  std::vector<std::string> plain, tagged;
  if (targetDir.empty() || cleanedName.empty()) return {};
  const std::string composed = orvanta_nfc(cleanedName);
  for (const auto& entry : sortedEntries(targetDir)) {
    std::error_code ec;
    if (!entry.is_directory(ec)) continue;
    const std::string name = entry.path().filename().string();
    // Composing both sides lets an accented name match whether the disk stores the accent as one
    // code point or as a letter plus a combining mark. Tagged folders are gathered apart so that
    // they follow the plain one whatever the name order.
    if (orvanta_nfc(name) == composed) plain.insert(plain.begin(), entry.path().string());
    else if (strip && strip(name, nullptr) == cleanedName) tagged.push_back(entry.path().string());
  }
  plain.insert(plain.end(), tagged.begin(), tagged.end());
  return plain;
}

int64_t orvantaImageCountInFolder(const std::string& folder) {
  int64_t n = 0;
  for (const auto& entry : sortedEntries(folder))
    if (orvantaIsImageFileName(entry.path().filename().string())) ++n;
  return n;
}

std::optional<std::string> orvantaNewestImageInFolders(const std::vector<std::string>& folders) {
  std::optional<std::string> best;
  fs::file_time_type bestTime = fs::file_time_type::min();
  for (const auto& folder : folders) {
    for (const auto& entry : sortedEntries(folder)) {
      const std::string path = entry.path().string();
      if (!orvantaIsPreviewableImagePath(path)) continue;
      std::error_code ec;
      if (entry.is_directory(ec)) continue;  // a folder named like a photo is not one
      auto when = entry.last_write_time(ec);
      // A file whose date cannot be read ranks as the oldest, yet is still returned when nothing
      // else was found, because an empty best accepts it.
      if (ec) when = fs::file_time_type::min();
      if (!best || when > bestTime) {
        best = path;
        bestTime = when;
      }
    }
  }
  return best;
}

std::optional<std::string> orvantaNewestImageForModelRow(const std::vector<OrvantaDisplayRow>& rows, int64_t modelRow,
                                                         const std::string& targetDir,
                                                         const OrvantaFolderLookup& foldersForRowName) {
  if (!validRow(rows, modelRow) || rowAt(rows, modelRow).empty() || targetDir.empty() || !foldersForRowName)
    return std::nullopt;
  const std::string cleaned = sanitize_filename(rowAt(rows, modelRow)[kFileName]);
  if (cleaned.empty()) return std::nullopt;
  return orvantaNewestImageInFolders(foldersForRowName(cleaned));
}

int64_t orvantaModelRowOwningFolderName(const std::vector<OrvantaDisplayRow>& rows, const std::string& folderName,
                                        const OrvantaTagStripper& strip) {
  if (folderName.empty()) return -1;
  std::string base = strip ? strip(folderName, nullptr) : folderName;
  // A folder name that is nothing but suffixes would strip to an empty string, so the full name is
  // compared instead.
  if (base.empty()) base = folderName;
  int64_t baseMatch = -1;
  for (int64_t m = 0; m < static_cast<int64_t>(rows.size()); ++m) {
    const auto& row = rowAt(rows, m);
    if (row.empty()) continue;
    const std::string cleaned = sanitize_filename(row[kFileName]);
    // An exact match ends the search even after a stripped match was seen. If "Ann_X" strips to
    // "Ann", with "Ann" in row 0 and "Ann_X" in row 3, folder "Ann_X" gives 3; without row 3 it
    // gives 0.
    if (cleaned == folderName) return m;
    if (baseMatch < 0 && cleaned == base) baseMatch = m;
  }
  return baseMatch;
}
