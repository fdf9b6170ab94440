/*
 * Composes the wording for questions about switching, resuming, opening or starting a shoot, and
 * the ids, titles and file names of archived and exported lists. The functions keep no state and
 * touch no disk themselves: the caller gathers the facts and passes them in, down to the callback
 * that says whether an archive id is in use. Longer messages grow from a fixed opening by
 * appending optional sentences, so each piece must bring its own spaces and full stops. The ids
 * made by archiveIdFor are what sortArchiveIdsNewestFirst later reads back as numbers.
 */
#include "sessions/core/shoot_texts.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "base/text.h"

namespace orvanta::sessions {

std::optional<std::string> eventChangeBlockedReason(std::size_t photosBeingFiled, bool importActive, bool splitActive) {
  // Only the first reason that holds is returned: with 2 photos being filed during an import, the
  // operator reads about the photo, and about the import on the next try. No value means the
  // change may go ahead.
  if (photosBeingFiled > 0)
    return std::string("A photo is still being saved into the current event. Try again in a moment, once it has landed.");
  if (importActive) return std::string("An import is still running. Finish or cancel it first, then switch.");
  if (splitActive) return std::string("A split is still open. Finish or cancel it first, then switch.");
  return std::nullopt;
}

std::string startNewShootMessage() {
  return "Clears the name list and notes, the favourite marks, anything still queued for backup or upload, and the "
         "image number. You'll choose a new target folder, backup folder and album.\n\nYour tags and settings are "
         "kept. No photos are deleted, and nothing already uploaded to Orvanta Media is touched. This shoot is kept: "
         "Orvanta Media ▸ Resume a Previous Shoot… brings it back.";
}

std::string resumeMessage(bool replacing) {
  const std::string first =
      "Its list, folders, image number, favourite marks and album come back, and photos it never sent to Orvanta "
      "Media are queued again.";
  if (!replacing) return first;
  return first + "\n\nThe list on screen, its folders and settings are kept in History first, so you can come back "
                 "to it. " + kHistoryNote;
}

// With newName "B", no currentName, 3 waiting and 1 rename, the first paragraph ends "finish in
// the current album (3 still waiting to upload and 1 rename still waiting)."
std::string albumSwitchMessage(const AlbumSwitchText& t) {
  std::string m = fmt::format("New photos upload into “{}” from now on. Photos already taken finish in {}", t.newName,
                              t.currentName.empty() ? std::string("the current album")
                                                    : fmt::format("“{}”", t.currentName));
  std::vector<std::string> parts;
  // Counts below 1 add no part, and with no parts the brackets go too. The full stop is held back
  // until after them, so the sentence closes properly either way.
  if (t.waiting >= 1) parts.push_back(fmt::format("{} still waiting to upload", t.waiting));
  if (t.renames >= 1) parts.push_back(fmt::format("{} rename{} still waiting", t.renames, plural(t.renames)));
  if (!parts.empty()) m += " (" + fmt::format("{}", fmt::join(parts, " and ")) + ")";
  m += ".\n\n";
  // The optional sentence starts with its own space, so leaving it out leaves no gap before the
  // line break.
  m += fmt::format("Switch Album keeps your list{} as it is.{}\n\n", t.listHasRows ? ", notes and image number" : "",
                   t.newTargetProposed
                       ? " New photos save into a folder of their own, so the two albums’ photos never mix."
                       : "");
  m += fmt::format("Switch and Pull Event Data replaces the list with “{}”’s list from Orvanta Media.", t.newName);
  // The History promise appears only when there is a list or target to keep. The literal is made a
  // std::string first because two character pointers cannot be added.
  if (t.listOrTarget)
    m += std::string(" The list on screen, its folders and settings are kept first in History (the menu under the "
                     "title). ") + kHistoryNote;
  return m;
}

std::string openListMessage(const std::string& fileName, long long rows, const std::optional<std::string>& albumOffer,
                            bool listOrTarget) {
  std::string m = fmt::format(
      "“{}” has {} name{}. It replaces the list on screen, and new photos go into a folder of their own.", fileName,
      rows, plural(rows));
  if (albumOffer)
    m += fmt::format("\n\nIt was made for the Orvanta Media album “{}”. Photos already taken finish in the album they "
                     "were taken for either way.",
                     *albumOffer);
  if (listOrTarget)
    m += std::string("\n\nThe list on screen, its folders and settings are kept first in History (the menu under the "
                     "title). ") + kHistoryNote;
  return m;
}

// Shows the last folder name, not the whole path: "/photos/Gala/" loses its trailing slash and
// gives "Gala". A name without any slash is used whole.
std::string launchQuestionMessage(const std::string& targetDir, long long rows, const std::string& nextImageNumber) {
  std::string folder = "(no folder set)";
  if (!targetDir.empty()) {
    std::string t = targetDir;
    while (t.size() > 1 && t.back() == '/') t.pop_back();
    const auto slash = t.find_last_of('/');
    folder = slash == std::string::npos ? t : t.substr(slash + 1);
  }
  return fmt::format(
      "Last shoot: {} — {} name{}, next image #{}.\n\nResume picks up exactly where you left off. Starting a new shoot "
      "clears the list, notes, favourite marks and anything still queued, then asks for a new target folder, backup "
      "folder and album. Your tags and settings are kept either way, and no photos are deleted.",
      folder, rows, plural(rows), nextImageNumber);
}

// The seconds are rounded to a whole number, so two archives within one second share a base: the
// first gets "1700000000", the next "1700000000.1". The search has no upper limit and ends only
// when `taken` returns false.
std::string archiveIdFor(double seconds, const std::function<bool(const std::string&)>& taken) {
  const std::string base = fmt::format("{:.0f}", seconds);
  if (!taken(base)) return base;
  for (int n = 1;; ++n) {
    std::string id = fmt::format("{}.{}", base, n);
    if (!taken(id)) return id;
  }
}

void sortArchiveIdsNewestFirst(std::vector<std::string>& ids) {
  std::stable_sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) {
    // Comparing numbers rather than text puts "1000" before "999", and "1700000000.1" before
    // "1700000000". Text that does not start with a number reads as 0. Ids of equal value keep the
    // order they came in.
    return std::strtod(a.c_str(), nullptr) > std::strtod(b.c_str(), nullptr);
  });
}

std::string archiveTitle(const std::string& albumName, std::optional<long long> names, const std::string& place,
                         const std::string& dateText) {
  std::vector<std::string> parts;
  if (!albumName.empty()) parts.push_back(albumName);
  // Zero is a known count and shows as "0 names"; a missing or negative count is left out.
  if (names && *names >= 0) parts.push_back(fmt::format("{} name{}", *names, plural(*names)));
  parts.push_back(place.empty() ? std::string("no target folder") : place);
  if (!dateText.empty()) parts.push_back(dateText);
  return fmt::format("{}", fmt::join(parts, " · "));
}

std::string exportFileName(const std::string& albumName, bool signedIn, const std::string& localTime) {
  // Both conditions are needed: an album name without a sign-in still gives the general name. Only
  // the album name is cleaned; localTime goes in as passed.
  const std::string base = !albumName.empty() && signedIn ? sanitize_filename(albumName) : "orvanta_photo_tether_export";
  return base + "_" + localTime + ".csv";
}

}  // namespace orvanta::sessions
