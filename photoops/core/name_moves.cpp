/*
 * Works out how one person's photos move to another name and applies the outcome to the list rows;
 * folders are looked at here but not moved. planMovePhotos checks the names, looks for a row that
 * already has the target name, gathers jobs for the folders that exist, and then settles whether
 * the source row is renamed or a new one added. applyMovePlanToRows carries that out. The rows
 * must be unchanged in between, because the plan holds row indexes.
 */
#include "photoops/core/name_moves.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/text.h"
#include "list/core/text_util.h"
#include "photoops/core/import_summary.h"
#include "tether/core/file_moves.h"
#include "tether/core/paths.h"
#include "tether/core/photo_formats.h"

namespace orvanta::photoops {

namespace {

// Guards rows[row][0] against a negative or too large index and against a row without cells.
bool hasCells(const std::vector<OrvantaGridRow>& rows, long row) {
  return row >= 0 && row < long(rows.size()) && !rows[size_t(row)].empty();
}

}  // namespace

std::string folderNameOf(const std::string& name) { return sanitize_filename(name); }

// names and labels are appended to in step, so one index means the same person in both if they
// come in with equal lengths.
void collectDestinationNames(const std::vector<OrvantaGridRow>& rows, const std::string& excludingFolder,
                             const TagStrip& strip, std::vector<std::string>& names,
                             std::vector<std::string>& labels) {
  std::set<std::string> taken;
  for (const auto& row : rows) {
    if (row.empty()) continue;
    const std::string& name = row[0];
    if (name.empty() || taken.count(name)) continue;
    if (splitDestinationIsSamePersonAsFolder(name, excludingFolder, strip)) continue;
    taken.insert(name);
    names.push_back(name);
    const long count = long(orvantaRowCaptured(row));
    labels.push_back(count < 1 ? name : fmt::format("{}   ·   {} photo{}", name, count, plural(count)));
  }
}

std::vector<std::string> moveSuffixChoices(const std::vector<OrvantaGridRow>& rows, long row,
                                           const std::vector<std::string>& configuredSuffixes, bool targetSet,
                                           const FoldersForName& folders) {
  std::vector<std::string> out;
  if (!hasCells(rows, row)) return out;
  const std::string folder = folderNameOf(rows[size_t(row)][0]);
  auto add = [&out](const std::string& s) {
    if (!s.empty() && std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
  };
  for (const auto& s : configuredSuffixes) add(s);
  if (targetSet && folders) {
    for (const auto& path : folders(folder)) {
      const std::string last = orvanta::tether::lastPathComponent(path);
      // The cut is by length, so folders must return names that begin with the cleaned name:
      // Ada_PROOF for Ada gives _PROOF, and Ada itself gives nothing.
      if (last.size() > folder.size()) add(last.substr(folder.size()));
    }
  }
  return out;
}

std::vector<FolderJob> renameFolderJobs(const std::vector<std::string>& folders, const std::string& newFolder,
                                        const TagStrip& strip) {
  std::vector<FolderJob> jobs;
  for (const auto& f : folders)
    jobs.emplace_back(f, newFolder + tagTailOfFolderName(orvanta::tether::lastPathComponent(f), strip));
  return jobs;
}

MovePlan planMovePhotos(const std::vector<OrvantaGridRow>& rows, long row, const std::string& targetText,
                        const std::vector<std::string>& selectedSuffixes, const std::string& targetDir,
                        const TagStrip& strip, const FoldersForName& folders) {
  MovePlan p;
  if (!hasCells(rows, row)) return p;
  p.source = rows[size_t(row)][0];
  p.target = orvanta_trim(targetText);
  // A plan returned here or by the next guard keeps destination None, so applying it changes no
  // row.
  if (p.target.empty() || orvanta_lowercase(p.target) == orvanta_lowercase(p.source)) return p;
  p.targetBase = baseOrSelf(p.target, strip);
  const std::string srcFolder = folderNameOf(p.source);
  const std::string dstFolder = folderNameOf(p.targetBase);
  // Catches what the first test lets through: with _PROOF as a tag, ada_PROOF typed for Ada strips
  // to ada, the same folder apart from case.
  if (orvanta_lowercase(baseOrSelf(srcFolder, strip)) == orvanta_lowercase(dstFolder)) {
    p.samePerson = true;
    return p;
  }
  const std::string wanted = orvanta_lowercase(p.targetBase);
  for (long i = 0; i < long(rows.size()); ++i) {
    if (i == row || rows[size_t(i)].empty()) continue;
    if (orvanta_lowercase(rows[size_t(i)][0]) == wanted) {
      p.destination = MoveDestination::ExistingRow;
      p.destinationRow = i;
      break;
    }
  }
  // Merging into a row whose name differs only in letter case: its own
  // folder, which a file system that tells case apart would otherwise miss.
  const std::string intoFolder =
      p.destination == MoveDestination::ExistingRow ? folderNameOf(rows[size_t(p.destinationRow)][0]) : dstFolder;
  // Without a target folder there are no jobs and nothingLeft stays true, so the source row is
  // renamed unless another row has the target name.
  if (!targetDir.empty()) {
    const std::string main = orvanta::tether::appendingPathComponent(targetDir, srcFolder);
    if (orvanta::tether::isFolder(main)) p.jobs.emplace_back(main, intoFolder);
    for (const auto& s : selectedSuffixes) {
      const std::string tagged = orvanta::tether::appendingPathComponent(targetDir, srcFolder + s);
      if (orvanta::tether::isFolder(tagged)) p.jobs.emplace_back(tagged, intoFolder + s);
    }
    long left = 0;
    for (const auto& f : folders ? folders(srcFolder) : std::vector<std::string>{}) {
      // Paths are compared as text, so folders must spell them as appendingPathComponent does. If
      // Ada moves and Ada_PROOF stays with 3 photos, left is 3 and Ada keeps its row; with no
      // images in Ada_PROOF, left is 0.
      const bool moving = std::any_of(p.jobs.begin(), p.jobs.end(), [&](const FolderJob& j) { return j.first == f; });
      if (!moving) left += orvanta::tether::imageCountInFolder(f);
    }
    p.nothingLeft = left == 0;
  }
  if (p.destination == MoveDestination::ExistingRow) return p;
  if (p.nothingLeft) {
    p.destination = MoveDestination::SourceRowRenamed;
    p.destinationRow = row;
  } else {
    p.destination = MoveDestination::NewRow;
    p.destinationRow = row + 1;
  }
  return p;
}

long applyMovePlanToRows(std::vector<OrvantaGridRow>& rows, long row, const MovePlan& plan) {
  switch (plan.destination) {
    case MoveDestination::SourceRowRenamed:
      orvantaSetCell(rows[size_t(row)], OrvantaGridColumn::FileName, plan.targetBase);
      return row;
    case MoveDestination::NewRow:
      // With row at 2 the new row lands at 3, the plan's destinationRow, and the rows below it
      // move down by one.
      rows.insert(rows.begin() + row + 1, OrvantaGridRow{plan.targetBase, "", "0", ""});
      return row + 1;
    case MoveDestination::ExistingRow:
      // The receiving row is already in the list, so no row changes.
      return plan.destinationRow;
    case MoveDestination::None:
      break;
  }
  return -1;
}

}  // namespace orvanta::photoops
