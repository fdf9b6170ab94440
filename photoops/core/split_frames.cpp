/*
 * Moves shots into another folder in two stages, so that all numbers are settled before a file is
 * touched. The plan finds the files of each shot, gives the shot one number and writes one journal
 * step per file. The journal is then carried out, and its outcome is matched back to the plan by
 * source path to count files and shots. The plan must reach the result step unchanged, because its
 * photo list and shot list are read by the same index.
 */
#include "photoops/core/split_frames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "base/text.h"
#include "list/core/text_util.h"
#include "tether/core/capture_numbering.h"
#include "tether/core/paths.h"
#include "tether/core/photo_formats.h"

namespace orvanta::photoops {

namespace {

using orvanta::tether::appendingPathComponent;

}  // namespace

std::string baseOrSelf(const std::string& name, const TagStrip& strip) {
  // An empty TagStrip means no stripping; calling it would throw.
  std::string base = strip ? strip(name) : name;
  return base.empty() ? name : base;
}

std::string tagTailOfFolderName(const std::string& folderName, const TagStrip& strip) {
  const std::string base = strip ? strip(folderName) : folderName;
  // The tail is cut by length alone, so the strip must remove text only from the end: "A_Formal"
  // with base "A" gives "_Formal".
  if (base.empty() || base.size() >= folderName.size()) return {};
  return folderName.substr(base.size());
}

bool splitDestinationIsSamePersonAsFolder(const std::string& name, const std::string& folderName,
                                          const TagStrip& strip) {
  const std::string trimmed = orvanta_trim(name);
  const std::string a = trimmed.empty() ? std::string() : sanitize_filename(trimmed);
  const std::string a2 = baseOrSelf(a, strip);
  const std::string b = baseOrSelf(folderName, strip);
  return orvanta_lowercase(a2) == orvanta_lowercase(b);
}

namespace {

// The frame's files among those of its folder that share its stem: the photo
// first, then the rest by name; no folders.
std::vector<std::string> frameFilesAmong(const std::string& folder, const std::vector<std::string>& sameStem,
                                         const std::string& photo) {
  const std::string own = orvanta::tether::lastPathComponent(photo);
  std::vector<std::string> out, others;
  bool photoThere = false;
  for (const auto& name : sameStem) {
    const std::string path = appendingPathComponent(folder, name);
    struct stat st {};
    // stat follows links, so a link to nothing or to a folder is left out too.
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (name == own)
      photoThere = true;
    else
      others.push_back(path);
  }
  // The photo keeps the path the caller gave, while its companions get a path built from folder
  // and name.
  if (photoThere) out.push_back(photo);
  std::sort(others.begin(), others.end());
  out.insert(out.end(), others.begin(), others.end());
  return out;
}

// The folder's names by stem, hidden ones left out.
std::map<std::string, std::vector<std::string>> namesByStem(const std::string& folder) {
  std::map<std::string, std::vector<std::string>> stems;
  // A folder that cannot be listed gives an empty map, so its shots end up with no files.
  for (auto& name : orvanta::tether::listFolder(folder).value_or(std::vector<std::string>{}))
    if (!name.empty() && name[0] != '.') stems[orvanta::tether::deletingPathExtension(name)].push_back(name);
  return stems;
}

// filesOfFrameAtPath for many shots of few folders: each folder listed once.
class FramesOfShots {
 public:
  std::vector<std::string> of(const std::string& photo) {
    const std::string folder = orvanta::tether::deletingLastPathComponent(photo);
    auto it = byFolder_.find(folder);
    // The listing is a snapshot from the first shot of this folder. A file gone since is dropped
    // by the stat in frameFilesAmong; one added since is not seen.
    if (it == byFolder_.end()) it = byFolder_.emplace(folder, namesByStem(folder)).first;
    auto s = it->second.find(orvanta::tether::deletingPathExtension(orvanta::tether::lastPathComponent(photo)));
    return s == it->second.end() ? std::vector<std::string>{} : frameFilesAmong(folder, s->second, photo);
  }

 private:
  std::map<std::string, std::map<std::string, std::vector<std::string>>> byFolder_;
};

}  // namespace

// The cache lives for this one call, so each call lists the folder afresh.
std::vector<std::string> filesOfFrameAtPath(const std::string& photo) { return FramesOfShots().of(photo); }

FramesMovePlan planFramesMove(const std::vector<std::string>& shots, const std::string& D, const std::string& DN) {
  FramesMovePlan plan;
  long n = orvanta::tether::scanMaxNumberedIndexInFolder(D, DN) + 1;
  std::set<std::string> planned;
  FramesOfShots frames;
  for (std::size_t k = 0; k < shots.size(); ++k) {
    std::vector<std::string> files;
    // A file of a frame listed twice (its RAW and its JPEG) moves once.
    for (auto& f : frames.of(shots[k]))
      if (!planned.count(f)) files.push_back(std::move(f));
    // A shot with nothing left to move uses up no number.
    if (files.empty()) continue;
    // All the frame's files go in together, since they must share one number.
    const auto number = orvanta::tether::freeFrameNumber(D, DN, n, files, kSplitNumberCeiling);
    if (!number) {
      // Frames planned before this point stay in the journal, and moveFramesInto still moves them.
      plan.error = "Could not find a free number in the destination folder.";
      return plan;
    }
    n = *number;
    const std::string candidate = orvanta::tether::numberedBase(DN, n);
    for (const std::string& f : files) {
      const std::string to = appendingPathComponent(D, orvanta::tether::withExtensionOf(candidate, f));
      plan.journal.steps.push_back({orvanta::tether::JournalStep::Kind::File, f, to, {}});
      plan.journal.addPhoto({f, to});
      // One entry per addPhoto keeps this list in step with the journal's photos.
      plan.shotOfPhoto.push_back(k);
      planned.insert(f);
    }
    // Nothing has moved yet, so the folder cannot show the numbers already given out; this step
    // keeps the next frame off them.
    ++n;
  }
  return plan;
}

FramesMoveResult framesMoveResultOf(const FramesMovePlan& plan, const orvanta::tether::JournalOutcome& outcome) {
  FramesMoveResult r;
  r.pairs = outcome.pairs;
  r.movedFiles = static_cast<long>(outcome.pairs.size());
  std::set<std::size_t> moved;
  // A shot counts once however many of its files moved: a RAW and its JPEG make two moved files
  // and one moved shot.
  for (std::size_t i = 0; i < plan.journal.photos.size(); ++i)
    for (const auto& [from, to] : outcome.pairs)
      if (from == plan.journal.photos[i].front()) moved.insert(plan.shotOfPhoto[i]);
  r.movedShots = static_cast<long>(moved.size());
  // A failure while moving takes precedence over a plan that ran out of numbers.
  r.error = !outcome.firstError.empty() ? outcome.firstError : plan.error;
  return r;
}

FramesMoveResult moveFramesInto(const std::vector<std::string>& shots, const std::string& D, const std::string& DN,
                                const orvanta::tether::FileOps& ops) {
  const FramesMovePlan plan = planFramesMove(shots, D, DN);
  return framesMoveResultOf(plan, orvanta::tether::carryOutOperationJournal(plan.journal, ops));
}

}  // namespace orvanta::photoops
