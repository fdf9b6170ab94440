/*
 * Keeps a record across restarts of which camera frames were announced, which were filed and which
 * the memory card held. Notes are appended to a log that open() replays, while the card's state is
 * a second file written whole each time. A run counts openings and an epoch counts card listings,
 * so entries filed since the last listing are those whose epoch equals epoch_. The lookups search
 * the lists in memory, mostly newest first, and cardOnlyAtConnect compares a new listing with
 * them, then makes it the base for the next.
 */
#include "tether/core/capture_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "base/journal_fields.h"
#include "platform/folders/folders.h"
#include "tether/core/file_moves.h"
#include "tether/core/paths.h"

namespace orvanta::tether {

namespace {

constexpr std::size_t kKeepFiled = 2000;     // entries kept beyond the last listing's
constexpr std::size_t kCompactAbove = 4000;  // the log is rewritten past this many
constexpr std::size_t kKeepAnnounced = 2000;  // frames announced and not filed, kept at the most

std::string unescapeField(std::string_view s) {
  return *orvanta_unescape_journal_field(s, OrvantaJournalPercent::Lenient);
}

// Unreadable or overflowing text gives 0. A leading minus wraps around, and the cast to long in
// open() brings it back, so a counter of -5 survives the log.
std::uint64_t number(std::string_view s) {
  try {
    return std::stoull(std::string(s));
  } catch (...) {
    return 0;
  }
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Stem and extension the way the worker splits a camera name.
std::pair<std::string, std::string> stemAndExtension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  // A leading dot belongs to the stem, so ".nef" has no extension; "IMG_1.CR2" splits into "IMG_1"
  // and ".CR2", dot included.
  if (dot == std::string::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

// Writes beside the target and renames over it, so a failure on the way leaves the old file as it
// was.
bool writeWhole(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".writing";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  // write() may take fewer bytes than asked, so it goes on from where the last call stopped.
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  // Flushed before the rename; otherwise a power loss could leave the new name on a file whose
  // data had not reached the disk.
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
  ::unlink(tmp.c_str());
  return false;
}

}  // namespace

// Takes off the number put behind a name already in use: in "IMG_1 (2).CR2" the stem's " (" is at
// 5, the text between the brackets is "2", and the result is "IMG_1.CR2". Empty brackets or other
// text in them leave the name alone.
std::string cameraNameOfDownload(std::string_view fileName) {
  std::string name(fileName);
  auto [stem, ext] = stemAndExtension(name);
  if (!stem.empty() && stem.back() == ')') {
    const std::size_t open = stem.rfind(" (");
    if (open != std::string::npos && allDigits(std::string_view(stem).substr(open + 2, stem.size() - open - 3)))
      return stem.substr(0, open) + ext;
  }
  return name;
}

// Rebuilds the camera's name from a temporary one: ".IMG_1.orvanta_tmp_7_123.CR2" has the marker
// at 6, the id "7" and the ticks "123", which leaves "IMG_1" and ".CR2". The last marker counts,
// so a camera name may itself contain one.
std::optional<std::string> cameraNameOfWorkerTemporary(std::string_view fileName) {
  constexpr std::string_view marker = ".orvanta_tmp_";
  if (fileName.empty() || fileName[0] != '.') return std::nullopt;
  const std::size_t at = fileName.rfind(marker);
  if (at == std::string_view::npos || at < 1) return std::nullopt;
  // <id>_<ticks>, then the camera's extension (if any).
  std::string_view rest = fileName.substr(at + marker.size());
  const std::size_t underscore = rest.find('_');
  if (underscore == std::string_view::npos || !allDigits(rest.substr(0, underscore))) return std::nullopt;
  rest = rest.substr(underscore + 1);
  std::size_t digits = 0;
  while (digits < rest.size() && ((rest[digits] >= '0' && rest[digits] <= '9') || (digits == 0 && rest[0] == '-')))
    ++digits;
  if (digits == 0) return std::nullopt;
  return std::string(fileName.substr(1, at - 1)) + std::string(rest.substr(digits));
}

// Equal files count as a prefix, and so does an empty part of any readable file. Sizes are taken
// once at the start; a file that shrinks during the comparison gives a short read and false.
bool fileIsPrefixOf(const std::string& part, const std::string& whole) {
  const long long partSize = fileSize(part), wholeSize = fileSize(whole);
  if (partSize < 0 || wholeSize < 0 || partSize > wholeSize) return false;
  std::ifstream a(part, std::ios::binary), b(whole, std::ios::binary);
  if (!a || !b) return false;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  for (long long left = partSize; left > 0;) {
    const auto n = static_cast<std::streamsize>(std::min<long long>(left, static_cast<long long>(ba.size())));
    a.read(ba.data(), n);
    b.read(bb.data(), n);
    if (a.gcount() != n || b.gcount() != n || !std::equal(ba.begin(), ba.begin() + n, bb.begin())) return false;
    left -= n;
  }
  return true;
}

CaptureJournal::CaptureJournal(std::string folder) : folder_(std::move(folder)) {}

std::string CaptureJournal::logPath() const { return folder_ + "/filed_frames.log"; }
std::string CaptureJournal::cardPath() const { return folder_ + "/card_frames.txt"; }

void CaptureJournal::open() {
  filed_.clear();
  announced_.clear();
  counterMoves_.clear();
  card_.clear();
  untold_.clear();
  cardKnown_ = false;
  run_ = 1;
  epoch_ = 0;
  // Without a folder the journal works in memory alone; append() and writeCard() return early as
  // well.
  if (folder_.empty()) return;
  std::uint64_t lastRun = 0;
  std::size_t lines = 0;
  if (std::ifstream in(logPath()); in) {
    for (std::string line; std::getline(in, line);) {
      ++lines;
      const auto f = orvanta_split_journal_line(line);
      // Lines with too few fields, such as one cut short while being written, match no branch and
      // are passed over.
      if (f[0] == "R" && f.size() >= 2) {
        lastRun = std::max(lastRun, number(f[1]));
      } else if (f[0] == "E" && f.size() >= 2) {
        epoch_ = std::max(epoch_, number(f[1]));
      } else if (f[0] == "C" && f.size() >= 3) {
        addCounterMove(static_cast<long>(number(f[1])), static_cast<long>(number(f[2])));
      } else if (f[0] == "F" && f.size() >= 6) {
        // The line's order is run, epoch, size, name, path, unlike the order of the struct's
        // members.
        Filed e{unescapeField(f[4]), number(f[3]), unescapeField(f[5]), number(f[1]), number(f[2])};
        lastRun = std::max(lastRun, e.run);
        epoch_ = std::max(epoch_, e.epoch);
        // Noted before its move: only a photo that is there was filed.
        if (std::any_of(announced_.begin(), announced_.end(),
                        [&](const Announced& a) { return a.cameraName == e.cameraName && a.size == e.size; }) &&
            fileExists(e.path))
          forgetAnnounced(e.cameraName, e.size);
        filed_.push_back(std::move(e));
      } else if (f[0] == "S" && f.size() >= 3) {
        forgetAnnounced(unescapeField(f[2]), number(f[1]));
      } else if (f[0] == "A" && f.size() >= 7) {
        Announced a{unescapeField(f[4]), number(f[2]), unescapeField(f[5]), unescapeField(f[6]), -1, f[3] == "1",
                    number(f[1])};
        lastRun = std::max(lastRun, a.run);
        forgetAnnounced(a.cameraName, a.size);  // announced again: the newer stands
        // Only this run's and the one before's are asked for.
        std::erase_if(announced_, [&](const Announced& o) { return o.run + 1 < lastRun; });
        announced_.push_back(std::move(a));
      }
    }
  }
  run_ = lastRun + 1;
  // If the log's highest run was 6, this is run 7: announcements of run 6 stay and those of run 5
  // go. The pass inside the loop could not yet count this new run.
  std::erase_if(announced_, [&](const Announced& a) { return a.run + 1 < run_; });
  if (std::ifstream in(cardPath()); in) {
    // The file's existence stands for a listing seen, even one of an empty card; only an N line
    // takes that back.
    cardKnown_ = true;
    for (std::string line; std::getline(in, line);) {
      const auto f = orvanta_split_journal_line(line);
      if (f[0] == "N" && f.size() == 1)
        cardKnown_ = false;  // frames to tell, no listing seen yet
      else if (f[0] == "U" && f.size() >= 4)
        untold_.push_back(CardFile{unescapeField(f[3]), number(f[1]), static_cast<std::uint32_t>(number(f[2]))});
      else if (f.size() >= 3)
        card_.push_back(CardFile{unescapeField(f[2]), number(f[0]), static_cast<std::uint32_t>(number(f[1]))});
    }
  }
  // Lines are counted too, because R, A and S lines pile up without adding filed entries: more
  // than 4000 entries or more than 6000 lines cause a rewrite.
  if (filed_.size() > kCompactAbove || lines > kCompactAbove + kKeepFiled) {
    // Keep what the next listing is compared with, and the latest others.
    std::vector<Filed> kept;
    // With 4500 entries this is 2500, so the latest 2000 stay, along with older ones of the
    // current epoch. Their order is kept, as the lookups from the back rely on it.
    const std::size_t from = filed_.size() > kKeepFiled ? filed_.size() - kKeepFiled : 0;
    for (std::size_t i = 0; i < filed_.size(); ++i)
      if (i >= from || filed_[i].epoch == epoch_) kept.push_back(filed_[i]);
    filed_ = std::move(kept);
    rewriteLog();
  }
  folders::makePath(folder_);
  // Uses up the run number even if nothing else gets noted. It must follow the rewrite, which
  // writes no R line and would replace this one.
  append("R\t" + std::to_string(run_));
}

// Failures are ignored: the lists in memory stay right for this run, and only a later open()
// misses the line.
void CaptureJournal::append(const std::string& line) {
  if (folder_.empty()) return;
  const int fd = ::open(logPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
  ::close(fd);
}

void CaptureJournal::rewriteLog() {
  std::ostringstream out;
  // The kept entries may all belong to earlier epochs; without this line a replay would then come
  // out with too low an epoch.
  out << "E\t" << epoch_ << "\n";
  for (const Filed& e : filed_)
    out << "F\t" << e.run << "\t" << e.epoch << "\t" << e.size << "\t" << orvanta_escape_journal_field(e.cameraName)
        << "\t" << orvanta_escape_journal_field(e.path) << "\n";
  for (const auto& [before, after] : counterMoves_) out << "C\t" << before << "\t" << after << "\n";
  // After the filed photos: none of them settles these.
  for (const Announced& a : announced_) out << announcedLine(a) << "\n";
  folders::makePath(folder_);
  // If this fails the old log remains, so the entries just left out are read again next time.
  writeWhole(logPath(), out.str());
}

void CaptureJournal::writeCard() {
  if (folder_.empty()) return;
  std::ostringstream out;
  // Needed when frames were noted as left on the card before any listing. Without it open() would
  // take the card as known and empty, and the next listing would report its frames as new.
  if (!cardKnown_) out << "N\n";
  for (const CardFile& f : card_)
    out << f.size << "\t" << f.time << "\t" << orvanta_escape_journal_field(f.name) << "\n";
  for (const CardFile& f : untold_)
    out << "U\t" << f.size << "\t" << f.time << "\t" << orvanta_escape_journal_field(f.name) << "\n";
  folders::makePath(folder_);
  writeWhole(cardPath(), out.str());
}

void CaptureJournal::noteFiled(const std::string& cameraName, std::uint64_t size, const std::string& path,
                               std::optional<std::pair<long, long>> counter) {
  std::string lines;
  // Noted before its move and again once filed: one entry.
  bool known = false;
  // Only the latest eight entries are compared. The epoch is part of the match, so a card listing
  // between the two notes makes a second entry that counts for the new epoch.
  for (std::size_t i = filed_.size(), back = 0; i > 0 && back < 8 && !known; --i, ++back)
    known = filed_[i - 1].cameraName == cameraName && filed_[i - 1].size == size && filed_[i - 1].path == path &&
            filed_[i - 1].epoch == epoch_;
  if (!known) {
    filed_.push_back(Filed{cameraName, size, path, run_, epoch_});
    lines = "F\t" + std::to_string(run_) + "\t" + std::to_string(epoch_) + "\t" + std::to_string(size) + "\t" +
            orvanta_escape_journal_field(cameraName) + "\t" + orvanta_escape_journal_field(path);
  }
  if (counter && counter->first != counter->second) {
    addCounterMove(counter->first, counter->second);
    if (!lines.empty()) lines += "\n";
    // Joined to the F line so that both go out in a single write.
    lines += "C\t" + std::to_string(counter->first) + "\t" + std::to_string(counter->second);
  }
  if (!lines.empty()) append(lines);
}

// The field order must match what open() reads. The row is left out and comes back as -1.
std::string CaptureJournal::announcedLine(const Announced& a) {
  return "A\t" + std::to_string(a.run) + "\t" + std::to_string(a.size) + "\t" + (a.couldFile ? "1" : "0") + "\t" +
         orvanta_escape_journal_field(a.cameraName) + "\t" + orvanta_escape_journal_field(a.name) + "\t" +
         orvanta_escape_journal_field(a.folderName);
}

void CaptureJournal::noteAnnounced(Announced frame) {
  if (frame.cameraName.empty()) return;
  frame.run = run_;
  forgetAnnounced(frame.cameraName, frame.size);  // the newer announcement's line stands for it
  // At the limit the oldest announcement makes room.
  if (announced_.size() >= kKeepAnnounced) announced_.erase(announced_.begin());
  append(announcedLine(frame));
  announced_.push_back(std::move(frame));
}

// Looks for the exact name and size first, then for the same stem with another extension:
// "IMG_1.JPG" can answer for "IMG_1.CR2". Size is not compared in that second pass, as the two
// files of a pair differ in it. Extensions differing only in case are no pair.
std::optional<CaptureJournal::Announced> CaptureJournal::announcedFor(const std::string& cameraName,
                                                                       std::uint64_t size) const {
  auto found = [&](const Announced& a) {
    Announced out = a;
    // A row number holds only for the run that announced it.
    if (out.run != run_) out.row = -1;
    return std::optional(out);
  };
  for (auto it = announced_.rbegin(); it != announced_.rend(); ++it)
    if (it->cameraName == cameraName && it->size == size && it->run + 1 >= run_) return found(*it);
  const auto [stem, ext] = stemAndExtension(cameraName);
  if (ext.empty()) return std::nullopt;
  for (auto it = announced_.rbegin(); it != announced_.rend(); ++it) {
    if (it->run + 1 < run_) continue;
    const auto [s, e] = stemAndExtension(it->cameraName);
    if (s == stem && !e.empty() && asciiLower(e) != asciiLower(ext)) return found(*it);
  }
  return std::nullopt;
}

// With filedLine set, the F line in the log settles the frame on replay if its photo exists;
// otherwise an S line must, or the frame would come back as announced at the next open().
void CaptureJournal::settleAnnounced(const std::string& cameraName, std::uint64_t size, bool filedLine) {
  if (forgetAnnounced(cameraName, size) && !filedLine) append("S\t" + std::to_string(size) + "\t" + orvanta_escape_journal_field(cameraName));
}

bool CaptureJournal::forgetAnnounced(const std::string& cameraName, std::uint64_t size) {
  return std::erase_if(announced_, [&](const Announced& a) { return a.cameraName == cameraName && a.size == size; }) > 0;
}

void CaptureJournal::addCounterMove(long before, long after) {
  // A move that does not begin where the last ended follows a counter set
  // another way: what came before it says nothing of the saved value.
  if (!counterMoves_.empty() && counterMoves_.back().second != before) counterMoves_.clear();
  if (counterMoves_.size() >= kKeepFiled) counterMoves_.erase(counterMoves_.begin());
  counterMoves_.emplace_back(before, after);
}

// Follows the chain of moves from a saved value to the latest: after 5 to 6 and 6 to 7, a saved 5
// gives 7. A saved 7 is current and a 9 was not seen, so both give nothing.
std::optional<long> CaptureJournal::counterAfter(long saved) const {
  if (counterMoves_.empty() || counterMoves_.back().second == saved) return std::nullopt;
  for (const auto& move : counterMoves_)
    if (move.first == saved) return counterMoves_.back().second;
  return std::nullopt;
}

// withinLast limits the entries looked at, not the matches. Entries stand in run order, so the
// first one older than the previous run ends the search; a partner whose file is gone is skipped.
std::optional<CaptureJournal::Filed> CaptureJournal::partnerOf(const std::string& cameraName,
                                                               std::size_t withinLast) const {
  const auto [stem, ext] = stemAndExtension(cameraName);
  for (auto it = filed_.rbegin(); it != filed_.rend() && withinLast > 0; ++it, --withinLast) {
    if (it->run + 1 < run_) break;
    const auto [s, e] = stemAndExtension(it->cameraName);
    if (s == stem && asciiLower(e) != asciiLower(ext) && fileExists(it->path)) return *it;
  }
  return std::nullopt;
}

// The file must still have the noted size, so one changed in length since filing is not taken for
// a copy. Newest first, each path once.
std::vector<std::string> CaptureJournal::filedCopiesOf(const std::string& cameraName, std::uint64_t size) const {
  std::vector<std::string> out;
  for (auto it = filed_.rbegin(); it != filed_.rend(); ++it)
    if (it->cameraName == cameraName && it->size == size && fileSize(it->path) == static_cast<long long>(size) &&
        std::find(out.begin(), out.end(), it->path) == out.end())
      out.push_back(it->path);
  return out;
}

std::vector<std::string> CaptureJournal::filedPathsOf(const std::string& cameraName) const {
  std::vector<std::string> out;
  for (auto it = filed_.rbegin(); it != filed_.rend(); ++it)
    if (it->cameraName == cameraName && fileExists(it->path) &&
        std::find(out.begin(), out.end(), it->path) == out.end())
      out.push_back(it->path);
  return out;
}

// Returns the listed frames that still have to be told. If the last listing held A and B and this
// one holds B, C and D, with D filed in between, only C is new. The call also replaces the stored
// listing, so repeating it compares against this one.
std::vector<CardFile> CaptureJournal::cardOnlyAtConnect(
    const std::vector<CardFile>& listing, const std::multiset<std::pair<std::string, std::uint64_t>>& arriving) {
  // Frames filed since the last listing may be missing from it, and would otherwise pass for new
  // ones.
  std::set<std::pair<std::string, std::uint64_t>> filedSince;
  for (const Filed& e : filed_)
    if (e.epoch == epoch_) filedSince.insert({e.cameraName, e.size});
  const std::set<CardFile> seen(card_.begin(), card_.end());
  const bool shared = std::any_of(listing.begin(), listing.end(), [&](const CardFile& f) {
    return seen.count(f) || filedSince.count({f.name, f.size});
  });
  // One frame in common is enough to recognise the card. An empty last listing has nothing to
  // compare, so any card is then taken for the same; a full but unrelated one yields no new
  // frames.
  const bool sameCard = cardKnown_ && (card_.empty() || shared);
  std::set<std::pair<std::string, std::uint64_t>> filedEver;
  for (const Filed& e : filed_) filedEver.insert({e.cameraName, e.size});
  const std::set<CardFile> untold(untold_.begin(), untold_.end());
  std::vector<CardFile> out;
  // What is still to be told stays so on any card that holds it, one never
  // seen before too; only what is new needs the card the station knows.
  for (const CardFile& f : listing) {
    const bool isNew = sameCard && !seen.count(f) && !filedSince.count({f.name, f.size});
    // Checked against all filed entries still kept, not just this epoch's, because a frame may
    // stay untold over several listings.
    const bool stillUntold = untold.count(f) && !filedEver.count({f.name, f.size});
    if ((isNew || stillUntold) && !arriving.count({f.name, f.size})) out.push_back(f);
  }
  card_ = listing;
  cardKnown_ = true;
  // Earlier untold frames that this listing lacks, or that are arriving now, are dropped here.
  untold_ = out;
  writeCard();
  // Photos filed from now on carry the new number, so the next listing sees only those as filed
  // since this one.
  ++epoch_;
  append("E\t" + std::to_string(epoch_));
  return out;
}

// Until this is called the frames stay in the card file, and the next listing that holds them
// returns them again, even after a restart.
void CaptureJournal::cardFramesTold() {
  if (untold_.empty()) return;
  untold_.clear();
  writeCard();
}

void CaptureJournal::noteLeftOnCard(const std::vector<CardFile>& files) {
  bool added = false;
  for (const CardFile& f : files) {
    // Repeats are skipped, and beyond 2000 untold frames further ones are ignored.
    if (untold_.size() >= kKeepFiled || std::find(untold_.begin(), untold_.end(), f) != untold_.end()) continue;
    untold_.push_back(f);
    added = true;
  }
  if (added) writeCard();
}

// Asks the last listing, not the card itself. A larger file on the card also counts, so the size
// of a partial download finds its original.
bool CaptureJournal::cardHolds(const std::string& cameraName, std::uint64_t size) const {
  return std::any_of(card_.begin(), card_.end(),
                     [&](const CardFile& f) { return f.name == cameraName && f.size >= size; });
}

}  // namespace orvanta::tether
