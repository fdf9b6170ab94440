#pragma once
// Where a new event's folders go, and how a folder is named for the operator.
#include <optional>
#include <string>
#include <vector>

namespace orvanta::sessions {

// "Shoot | Jones" for a folder below a removable drive's mount point (the
// first component under one of `removableRoots`), "Computer | Jones" for any
// other; empty for an empty path.
std::string placeForFolder(const std::string& path, const std::vector<std::string>& removableRoots);

// The folder a new event named `name` gets beside `nextTo`, not created here:
// the cleaned name (leading dots dropped; "New Event" when nothing usable is
// left), else "name 2" … "name 99". A folder is never put straight into "/"
// or into the folder drives are mounted under: next to such a folder the new
// one goes inside it. A candidate is skipped when it is `nextTo`, one of
// `avoid`, a file, or a folder holding anything but hidden entries. None when
// `nextTo` is empty or all 99 are taken.
std::optional<std::string> folderForNewEvent(const std::string& name, const std::string& nextTo,
                                             const std::vector<std::string>& avoid,
                                             const std::vector<std::string>& removableRoots);

// "/a/b/../c/" -> "/a/c": lexical, without touching the disk.
std::string standardizedPath(const std::string& path);

}  // namespace orvanta::sessions
