/*
 * Keeps a written record of a batch of renames so that a batch cut short can be finished from that
 * record. planFolderRename reads the disk and fills an OperationJournal with steps and with the
 * places each photo passes through. journalAndCarryOut writes that plan out before
 * carryOutOperationJournal makes its first rename. Steps carry no progress marks: whether one is
 * done is judged from what is on disk, so the same record can be run again. The record stays on
 * disk until removeOperationJournal is called, and decodeOperationRecord accepts only text that is
 * whole.
 */
#include "tether/core/operation_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <set>

#include <fmt/format.h>

#include "base/field_log.h"
#include "base/journal_fields.h"
#include "base/text.h"
#include "tether/core/capture_numbering.h"
#include "tether/core/folder_rename.h"
#include "tether/core/paths.h"
#include "tether/core/photo_formats.h"

namespace orvanta::tether {

namespace {

// Decoding compares this line in full, so changing it makes records already on disk unreadable.
constexpr std::string_view kHeader = "orvanta operation journal 1";
// Prefix and suffix are shared by the writer, the name check and the sweep of temporaries, which
// must agree.
constexpr std::string_view kPrefix = "operation-";
constexpr std::string_view kSuffix = ".journal";

// These words are the stored form of a step's kind; decodeOperationRecord matches the same three
// and refuses others.
const char* kindWord(JournalStep::Kind k) {
  switch (k) {
    case JournalStep::Kind::File: return "file";
    case JournalStep::Kind::Folder: return "folder";
    case JournalStep::Kind::RemoveEmptyFolder: return "rmdir";
  }
  return "file";
}

// Uses lstat, so a symbolic link counts as there even when its target is missing. Any lstat
// failure reads as not there.
bool there(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Compares device and inode, which tells two spellings of one file from two different files.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Gives, for example, "12:3456", or an empty string when the path cannot be read. A rename within
// a volume keeps this value.
std::string identityOf(const std::string& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return {};
  return fmt::format("{}:{}", static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino));
}

int syncFolderOf(const std::string& path) { return syncFolder(deletingLastPathComponent(path)); }

// A short write goes on from where it stopped and an interrupted one is retried. A write of zero
// bytes counts as failure, so the loop cannot spin.
bool writeAll(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

namespace {

// Writes one line per field, key and value split by a tab. The format relies on the escaping to
// keep tabs and newlines out of the values.
void encodePart(std::string& out, const OperationJournal& j) {
  auto field = [&](std::string_view key, std::string_view value) {
    out += key;
    out += '\t';
    out += orvanta_escape_journal_field(value);
    out += '\n';
  };
  field("kind", j.kind);
  field("from", j.fromName);
  field("to", j.toName);
  field("target", j.target);
  field("folderName", j.folderName);
  field("sourceFolder", j.sourceFolder);
  field("onlyIfTracked", j.onlyIfTracked ? "1" : "0");
  // The mere presence of these two keys makes the decoder set `planned` to false, so a planned
  // part must not write them.
  if (!j.planned) {
    field("planFolder", j.planFolder);
    field("planName", j.planName);
  }
  for (const auto& s : j.steps)
    out += fmt::format("step\t{}\t{}\t{}\t{}\n", kindWord(s.kind), orvanta_escape_journal_field(s.from),
                       orvanta_escape_journal_field(s.to), orvanta_escape_journal_field(s.fallback));
  // The identity field is written even when unknown, as an empty value, because the decoder takes
  // the first value as the identity and the rest as places.
  for (std::size_t i = 0; i < j.photos.size(); ++i) {
    out += "photo\t";
    out += orvanta_escape_journal_field(i < j.photoIds.size() ? j.photoIds[i] : std::string());
    for (const auto& p : j.photos[i]) {
      out += '\t';
      out += orvanta_escape_journal_field(p);
    }
    out += '\n';
  }
}

}  // namespace

// Two parts give the header, the first part, "part", the second part, "end". The closing line is
// how the decoder tells a whole record from one cut off between lines.
std::string encodeOperationRecord(const std::vector<OperationJournal>& parts) {
  std::string out(kHeader);
  out += '\n';
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += "part\n";
    encodePart(out, parts[i]);
  }
  out += "end\n";
  return out;
}

std::string encodeOperationJournal(const OperationJournal& j) { return encodeOperationRecord({j}); }

std::optional<OperationJournal> decodeOperationJournal(std::string_view text) {
  auto parts = decodeOperationRecord(text);
  if (!parts || parts->size() != 1) return std::nullopt;
  return std::move(parts->front());
}

// Starts with one part already open, since the encoder writes "part" only between parts. Any
// malformed line rejects the whole record, so a partial plan is never returned.
std::optional<std::vector<OperationJournal>> decodeOperationRecord(std::string_view text) {
  std::vector<OperationJournal> parts(1);
  bool header = false, ended = false;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) return std::nullopt;  // cut short
    const std::string_view line = text.substr(at, nl - at);
    at = nl + 1;
    // Nothing may follow the "end" line, not even an empty line.
    if (ended) return std::nullopt;
    if (!header) {
      if (line != kHeader) return std::nullopt;
      header = true;
      continue;
    }
    if (line == "end") {
      ended = true;
      continue;
    }
    if (line == "part") {
      parts.emplace_back();
      continue;
    }
    OperationJournal& j = parts.back();
    const auto f = orvanta_split_journal_line(line);
    std::vector<std::string> v;
    // Values start after the key, so v[0] is the first value. One bad escape rejects the record.
    for (std::size_t i = 1; i < f.size(); ++i) {
      auto u = orvanta_unescape_journal_field(f[i], OrvantaJournalPercent::Strict);
      if (!u) return std::nullopt;
      v.push_back(std::move(*u));
    }
    const std::string_view key = f[0];
    if (key == "step") {
      // A step always has four values; those it does not use are present but empty.
      if (v.size() != 4) return std::nullopt;
      JournalStep s;
      if (v[0] == "file") s.kind = JournalStep::Kind::File;
      else if (v[0] == "folder") s.kind = JournalStep::Kind::Folder;
      else if (v[0] == "rmdir") s.kind = JournalStep::Kind::RemoveEmptyFolder;
      else return std::nullopt;
      s.from = v[1];
      s.to = v[2];
      s.fallback = v[3];
      if (s.from.empty() || (s.kind != JournalStep::Kind::RemoveEmptyFolder && s.to.empty())) return std::nullopt;
      j.steps.push_back(std::move(s));
    } else if (key == "photo") {
      // At least one place must follow the identity, because carryOutOperationJournal takes the
      // first and last place without checking.
      if (v.size() < 2) return std::nullopt;
      j.photoIds.push_back(v.front());
      j.photos.emplace_back(std::make_move_iterator(v.begin() + 1), std::make_move_iterator(v.end()));
    } else {
      // An unknown key is passed over only when it has exactly one value; with more, or none, the
      // whole record is refused.
      if (v.size() != 1) return std::nullopt;
      if (key == "kind") j.kind = v[0];
      else if (key == "from") j.fromName = v[0];
      else if (key == "to") j.toName = v[0];
      else if (key == "target") j.target = v[0];
      else if (key == "folderName") j.folderName = v[0];
      else if (key == "sourceFolder") j.sourceFolder = v[0];
      else if (key == "onlyIfTracked") j.onlyIfTracked = v[0] == "1";
      else if (key == "planFolder") j.planFolder = v[0], j.planned = false;
      else if (key == "planName") j.planName = v[0], j.planned = false;
      // Keys of a later version are passed over.
    }
  }
  // Empty text and text that stops before "end" both finish here.
  if (!ended) return std::nullopt;
  // Either plan key alone marks the part as unplanned, but plannedPart needs both the folder and
  // the name.
  for (const auto& j : parts)
    if (!j.planned && (j.planFolder.empty() || j.planName.empty())) return std::nullopt;
  return parts;
}

// At least one character must stand between prefix and suffix: they take 10 and 8, so the shortest
// name has 19. Temporaries start with a dot and so never match.
bool isOperationJournalName(std::string_view name) {
  return name.size() > kPrefix.size() + kSuffix.size() && name.substr(0, kPrefix.size()) == kPrefix &&
         name.substr(name.size() - kSuffix.size()) == kSuffix;
}

std::optional<std::string> writeOperationRecord(const std::string& folder, const std::vector<OperationJournal>& parts,
                                                std::string* error, const std::string& replacing) {
  // Shared by all calls and by both kinds of name: a new record takes one number and its temporary
  // the next.
  static std::atomic<unsigned> sequence{0};
  // Padded to 15 digits in the name, so that text order is time order: 1700000000000 becomes
  // 001700000000000.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // Names sort in the order the operations began; a record written again
  // keeps its name.
  const std::string name =
      !replacing.empty()
          ? lastPathComponent(replacing)
          : fmt::format("{}{:015d}-{}-{:04d}{}", kPrefix, ms, static_cast<long>(::getpid()), sequence++ % 10000, kSuffix);
  // Only the last component of `replacing` is used; the record goes into `folder` whatever folder
  // that path names.
  const std::string path = appendingPathComponent(folder, name);
  // Kept in the same folder so that the rename below stays on one volume.
  const std::string temp =
      appendingPathComponent(folder, fmt::format(".{}.{}.tmp", name, sequence++ % 10000));
  // Takes the error number as an argument because the unlink may change errno.
  auto fail = [&](int err) -> std::optional<std::string> {
    if (error) *error = cStrError(err);
    ::unlink(temp.c_str());
    return std::nullopt;
  };
  ::mkdir(folder.c_str(), 0700);
  // The result of mkdir is not looked at: the folder usually exists already, and a real failure
  // shows up here. O_EXCL refuses a temporary that already exists.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno);
  // The contents must be on disk before the rename, or a crash could leave the final name on an
  // incomplete record.
  const bool ok = writeAll(fd, encodeOperationRecord(parts)) && ::fsync(fd) == 0;
  // Saved before close, which may overwrite errno.
  const int err = ok ? 0 : (errno ? errno : EIO);
  if (::close(fd) != 0 && ok) return fail(errno);
  if (!ok) return fail(err);
  // Replaces an older record in one step, so a reader finds either the old text or the new one.
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
  // Does not go through `fail`, as the temporary has already been renamed and there is nothing to
  // unlink.
  if (const int e = syncFolderOf(path); e != 0) {
    if (error) *error = cStrError(e);
    return std::nullopt;
  }
  return path;
}

// A record that is already gone counts as removed, so calling this twice does no harm.
bool removeOperationJournal(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
  syncFolderOf(path);
  return true;
}

int removeOperationRecordTemporaries(const std::string& folder) {
  int removed = 0;
  for (const auto& name : listFolder(folder).value_or(std::vector<std::string>{})) {
    const std::string_view n(name);
    constexpr std::string_view kTemp = ".tmp";
    // Matches a dot, the record prefix and the ".tmp" ending, at least 15 characters in all.
    // Finished records lack the leading dot and are left alone.
    if (n.size() < 1 + kPrefix.size() + kTemp.size() || n[0] != '.' || n.substr(1, kPrefix.size()) != kPrefix ||
        n.substr(n.size() - kTemp.size()) != kTemp)
      continue;
    if (::unlink(appendingPathComponent(folder, name).c_str()) == 0) ++removed;
  }
  return removed;
}

std::vector<std::string> operationJournalsIn(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& name : listFolder(folder).value_or(std::vector<std::string>{}))
    if (isOperationJournalName(name)) out.push_back(appendingPathComponent(folder, name));
  // All paths share one folder, so sorting them sorts by the time stamp in the name.
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// Where a photo is: the last of its places that holds it; empty when none does.
std::string placeNow(const std::vector<std::string>& places, const std::string& id) {
  // With places A, B, C and a known identity, a different file sitting at C is passed over and the
  // photo is found at B. Without an identity, whatever exists at C is taken for the photo.
  for (auto it = places.rbegin(); it != places.rend(); ++it)
    if (id.empty() ? there(*it) : identityOf(*it) == id) return *it;
  return {};
}

}  // namespace

// Photos are located before and after the steps, and the outcome is drawn from the difference. A
// part with `planned` false has to go through plannedPart first, since its plan fields are not
// read here.
JournalOutcome carryOutOperationJournal(const OperationJournal& j, const FileOps& ops) {
  JournalOutcome r;
  std::vector<std::string> before;
  before.reserve(j.photos.size());
  auto idOf = [&j](std::size_t i) { return i < j.photoIds.size() ? j.photoIds[i] : std::string(); };
  // Must be read before any rename. It lets photosMovedNow count this run alone, while `pairs`
  // also holds photos an earlier run moved.
  for (std::size_t i = 0; i < j.photos.size(); ++i) before.push_back(placeNow(j.photos[i], idOf(i)));
  // A set, so a folder touched by many steps is synced once.
  std::set<std::string> written;
  auto problem = [&](const JournalStep& s, const std::string& why, bool folder) {
    r.problems.push_back(s.kind == JournalStep::Kind::RemoveEmptyFolder
                             ? fmt::format("{}: {}", s.from, why)
                             : fmt::format("{} -> {}: {}", s.from, s.to, why));
    if (r.firstError.empty()) r.firstError = why;
    if (folder && r.folderError.empty()) r.folderError = why;
  };
  for (const JournalStep& s : j.steps) {
    if (s.kind == JournalStep::Kind::RemoveEmptyFolder) {
      auto left = listFolder(s.from);
      // rmdir itself refuses a folder that is not empty, so a file arriving after the listing is
      // not lost. A folder that stays is not reported as a problem.
      if (left && left->empty() && ::rmdir(s.from.c_str()) == 0) {
        ++r.done;
        written.insert(deletingLastPathComponent(s.from));
      }
      continue;
    }
    const bool folder = s.kind == JournalStep::Kind::Folder;
    // Looked up anew for each step, because earlier steps create the sources of later ones.
    const bool fromThere = there(s.from), toThere = there(s.to);
    if (!fromThere && toThere) {
      ++r.already;
      continue;
    }
    if (fromThere && toThere && sameFile(s.from, s.to) && !folder) {
      // Only letter case differs on a volume that ignores it: the file keeps
      // the name it has.
      ++r.already;
      continue;
    }
    // Nothing to move: a step after one that could not be done (the photo's
    // place tells what became of it).
    if (!fromThere) continue;
    // A taken goal is reported as EEXIST without trying the rename.
    MoveResult m = toThere ? MoveResult{false, EEXIST, cStrError(EEXIST)}
                           : folder ? renameFolderNoReplace(s.from, s.to, ops) : renameNoReplace(s.from, s.to, ops);
    if (m.ok) {
      ++r.done;
      written.insert(deletingLastPathComponent(s.from));
      written.insert(deletingLastPathComponent(s.to));
      continue;
    }
    // A failure does not end the loop. Later steps that depended on this one find no source and
    // are passed over without a line of their own.
    problem(s, m.error.empty() ? std::string("it could not be moved") : m.error, folder);
    // A folder on its way through a temporary name goes back where it was.
    if (folder && !s.fallback.empty() && there(s.from) && !there(s.fallback))
      renameFolderNoReplace(s.from, s.fallback, ops);
  }
  // For places A, B, C and a photo that went from A to B, photosMovedNow rises by one, `stayed`
  // gets B and `pairs` gets A with B. A photo found nowhere is listed in `stayed` under its first
  // place and gets no pair.
  for (std::size_t i = 0; i < j.photos.size(); ++i) {
    const auto& places = j.photos[i];
    const std::string now = placeNow(places, idOf(i));
    if (now != before[i]) ++r.photosMovedNow;
    if (now != places.back()) r.stayed.push_back(now.empty() ? places.front() : now);
    if (!now.empty() && now != places.front()) r.pairs.emplace_back(places.front(), now);
  }
  if (!j.sourceFolder.empty()) {
    // Gone, or (a rename in letter case only) the same folder under its new name.
    const JournalStep* lastFolder = nullptr;
    for (const auto& s : j.steps)
      if (s.kind == JournalStep::Kind::Folder) lastFolder = &s;
    // After renaming "trip" to "Trip" on a volume that ignores case, the old path still resolves,
    // so existence alone would say the source remains. Both paths being one folder, with no folder
    // step failed, counts as gone.
    r.sourceGone = !there(j.sourceFolder) || (lastFolder && r.folderError.empty() && lastFolder->to != j.sourceFolder &&
                                              sameFile(j.sourceFolder, lastFolder->to));
  }
  // Done once after all steps; sync results do not alter the outcome.
  for (const auto& folder : written)
    if (ops.syncFolder) ops.syncFolder(folder);
  return r;
}

OperationJournal plannedPart(const OperationJournal& part) {
  if (part.planned) return part;
  OperationJournal j;
  struct stat st {};
  // lstat does not follow links, so a symbolic link to a folder is not planned and yields a part
  // without steps.
  if (::lstat(part.planFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    j = planFolderRename(part.planFolder, part.planName);
  // planFolderRename does not know these, so they are copied from the waiting part.
  j.kind = part.kind;
  j.fromName = part.fromName;
  j.toName = part.toName;
  j.target = part.target;
  // Still empty only when the folder was not there to plan.
  if (j.sourceFolder.empty()) j.sourceFolder = part.planFolder;
  if (j.folderName.empty()) j.folderName = part.planName;
  return j;
}

// Both lists grow together, as index i must mean the same photo in each. Call it before the photo
// is moved: the identity is read from disk at the first place.
void OperationJournal::addPhoto(std::vector<std::string> places) {
  photoIds.push_back(places.empty() ? std::string() : identityOf(places.front()));
  photos.push_back(std::move(places));
}

CarriedOutOperation journalAndCarryOut(const std::string& journalFolder, OperationJournal plan, const FileOps& ops) {
  CarriedOutOperation op;
  op.plan = std::move(plan);
  // A plan without steps leaves no record and an empty outcome.
  if (op.plan.steps.empty()) return op;
  if (!journalFolder.empty()) {
    std::string error;
    if (auto path = writeOperationJournal(journalFolder, op.plan, &error))
      op.journal = *path;
    else
      orvanta_field_logf("[Orvanta][MOVE] the record of this {} could not be written ({}) — it goes ahead without one",
                         op.plan.kind.empty() ? std::string("move") : op.plan.kind, error);
  }
  op.outcome = carryOutOperationJournal(op.plan, ops);
  return op;
}

// Only reads the disk. Each step is written for the state that the steps before it will have left,
// so their order matters.
OperationJournal planFolderRename(const std::string& folder, const std::string& newName) {
  OperationJournal j;
  j.folderName = newName;
  j.sourceFolder = folder;
  const std::string oldName = lastPathComponent(folder);
  const std::string dest = appendingPathComponent(deletingLastPathComponent(folder), newName);
  const std::vector<std::string> listing = listFolder(folder).value_or(std::vector<std::string>{});
  // The new name may already resolve to this very folder when only letter case differs; that is a
  // rename, not a merge.
  const bool caseOnly = there(dest) && sameFile(folder, dest);
  if (there(dest) && !caseOnly) {
    // Merged into the folder of the new name after its highest number: the
    // files of one frame (a RAW and its JPEG share a name) take one number
    // together, frames in the order of their names.
    std::vector<std::vector<std::string>> frames;
    std::map<std::string, std::size_t> frameOfStem;
    for (const auto& name : listing) {
      if (!isImageFileName(name)) continue;
      // frames.size() is the index a new frame will get; emplace keeps the old entry for a stem
      // seen before. Image files a.raw, a.jpg and b.jpg give frame 0 with two files and frame 1
      // with one.
      const auto [at, added] = frameOfStem.emplace(deletingPathExtension(name), frames.size());
      if (added) frames.emplace_back();
      frames[at->second].push_back(name);
    }
    long n = maxNumberedIndexInFolder(dest, newName) + 1;
    for (const auto& names : frames) {
      // A frame with no free number left stays where it is, and so does the folder.
      const auto number = freeFrameNumber(dest, newName, n, names, kFrameNumberCeiling);
      if (!number) break;
      const std::string base = numberedBase(newName, *number);
      for (const auto& name : names) {
        const std::string from = appendingPathComponent(folder, name);
        const std::string to = appendingPathComponent(dest, withExtensionOf(base, name));
        j.steps.push_back({JournalStep::Kind::File, from, to, {}});
        j.addPhoto({from, to});
      }
      // Planned files are not on disk yet, so the search must be moved past the number just given:
      // after 8, the next frame looks from 9.
      n = *number + 1;
    }
    // Comes last because it takes effect only once the folder is empty; any file that is not an
    // image keeps the folder.
    j.steps.push_back({JournalStep::Kind::RemoveEmptyFolder, folder, {}, {}});
    return j;
  }
  if (caseOnly) {
    // Sits beside the folder, so both renames stay within one parent.
    const std::string temp =
        appendingPathComponent(deletingLastPathComponent(folder), fmt::format(".{}.orvanta-rename-{}", newName, ::getpid()));
    j.steps.push_back({JournalStep::Kind::Folder, folder, temp, {}});
    // Falls back to the old path, so a failed second rename does not leave the folder under the
    // temporary name.
    j.steps.push_back({JournalStep::Kind::Folder, temp, dest, folder});
  } else {
    j.steps.push_back({JournalStep::Kind::Folder, folder, dest, {}});
  }
  // Compared in composed form, since a file name and a folder name may encode the same accented
  // letter differently.
  const std::string oldC = orvanta_nfc(oldName);
  for (const auto& name : listing) {
    if (!isImageFileName(name)) continue;
    const std::string fc = orvanta_nfc(name);
    // Renaming "Trip" to "Tour" turns "Trip_001.jpg" into "Tour_001.jpg"; a file that does not
    // begin with the old name keeps its own.
    const std::string newFile = fc.rfind(oldC, 0) == 0 ? newName + fc.substr(oldC.size()) : name;
    std::vector<std::string> places{appendingPathComponent(folder, name)};
    // The first step's goal is the temporary folder. Listing it lets a photo be found when a run
    // stopped between the two folder renames.
    if (caseOnly)
      places.push_back(appendingPathComponent(j.steps.front().to, name));
    // Uses the name as listed, not its composed form, because it must match the file on disk.
    const std::string moved = appendingPathComponent(dest, name);
    places.push_back(moved);
    // A name that only differs in its Unicode composition stays as it is.
    if (orvanta_nfc(newFile) != fc) {
      const std::string renamed = appendingPathComponent(dest, newFile);
      j.steps.push_back({JournalStep::Kind::File, moved, renamed, {}});
      places.push_back(renamed);
    }
    j.addPhoto(std::move(places));
  }
  return j;
}

}  // namespace orvanta::tether
