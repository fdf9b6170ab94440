#pragma once
// The texts of the shoot questions and reports, and the shoot archives' ids
// and titles. Counts take "" for one and "s" otherwise.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::sessions {

inline const char* plural(long long n) { return n == 1 ? "" : "s"; }

// Why the station cannot move to another event now, in this order: a photo
// still being filed (or a folder move), an import, a split.
std::optional<std::string> eventChangeBlockedReason(std::size_t photosBeingFiled, bool importActive, bool splitActive);

inline constexpr const char* kHistoryNote = "The last 5 lists are kept in History. Export this one to keep it longer.";

// Start New Shoot's question.
std::string startNewShootMessage();

// The Resume sheets' message; `replacing` when the screen holds rows or a
// target folder.
std::string resumeMessage(bool replacing);

// The album switch sheet's message.
struct AlbumSwitchText {
  std::string currentName;  // empty: "the current album"
  std::string newName;
  long long waiting = 0;
  long long renames = 0;
  bool listHasRows = false;
  bool newTargetProposed = false;
  bool listOrTarget = false;  // rows on screen or a target folder set
};
std::string albumSwitchMessage(const AlbumSwitchText& t);

// The Open a List sheet's message.
std::string openListMessage(const std::string& fileName, long long rows, const std::optional<std::string>& albumOffer,
                            bool listOrTarget);

// The launch question's message.
std::string launchQuestionMessage(const std::string& targetDir, long long rows, const std::string& nextImageNumber);

// An archive id for `seconds` since 1970: "%.0f", or "%.0f.N" with the first
// N from 1 up whose id `taken` does not hold.
std::string archiveIdFor(double seconds, const std::function<bool(const std::string&)>& taken);
// Newest first: by the id read as a number, greatest first.
void sortArchiveIdsNewestFirst(std::vector<std::string>& ids);

// The History title from its parts, joined by " · ": the album name (when
// not empty), "N name(s)" (when known), the place of the target or "no
// target folder", and the date text (when not empty).
std::string archiveTitle(const std::string& albumName, std::optional<long long> names, const std::string& place,
                         const std::string& dateText);

// The name a list export is offered under: "<album>_<yyyyMMdd_HHmmss>.csv"
// with the album name cleaned as a folder name when there is one and the
// station is signed in, else "orvanta_photo_tether_export_<…>.csv".
std::string exportFileName(const std::string& albumName, bool signedIn, const std::string& localTime);

}  // namespace orvanta::sessions
