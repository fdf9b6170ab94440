#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Numbers of filed photos: "<folder>_<number>" with at least four digits,
// numbers 1 to 99999.
namespace orvanta::tether {

inline constexpr long kMaxImageNumber = 99999;
// Where moves of frames into a folder stop looking for a free number.
inline constexpr long kFrameNumberCeiling = 999999;

// Leading blanks, an optional sign, then digits; 0 when there are none.
// Saturates instead of overflowing.
long long integerValue(std::string_view text);

// The next image number as the counter field's text gives it: 0, negative
// or unreadable text counts as 1.
long counterNumberFromText(std::string_view text);

// The operator's starting number: only its digits count; 0 or none gives 1.
long startNumberFromText(std::string_view text);

// "%@_%04ld".
std::string numberedBase(std::string_view folderName, long number);

// The first number from `from` on under which a frame moving into `folder`
// (a RAW and its JPEG, sidecars) takes "<name>_<number>" for every one of its
// files with their own extensions, none of them there yet: one number per
// frame. None once a clash at `ceiling` or above ends the search.
std::optional<long> freeFrameNumber(const std::string& folder, std::string_view name, long from,
                                    const std::vector<std::string>& files, long ceiling);

// "<base>.<the file's extension>", or the base alone for a file without one.
std::string withExtensionOf(const std::string& base, const std::string& file);

// The camera's extension ("JPG" when the source has none) and its stem
// without leading dots (".IMG_1.JPG" has the stem "IMG_1").
std::string captureExtension(std::string_view sourcePath);
std::string captureStem(std::string_view sourcePath);

// The value after n: n + 1, or 1 from 99999 on.
inline long nextImageNumber(long n) { return n >= kMaxImageNumber ? 1 : n + 1; }

// Highest number among the folder's files named prefix_<digits>.<ext>, names
// compared in NFC; 0 when none, the folder is missing or there is no prefix.
// A folder on a local file system is listed once and then followed through
// the kernel's change notices, so a full folder costs no listing per photo;
// the answer is always what a fresh listing would give.
long maxNumberedIndexInFolder(const std::string& folder, const std::optional<std::string>& prefix);

// The same from a fresh listing, every time.
long scanMaxNumberedIndexInFolder(const std::string& folder, const std::optional<std::string>& prefix);

// The number an entry's name carries for the expected start (the composed
// prefix and "_"): its name without extension, composed, must be the start
// followed by digits only. -1 when it carries none.
long numberInEntryName(std::string_view entry, std::string_view start);

// Folder listings the highest-number lookups and the image counts
// (imageCountInFolder) have made in this process, and whether a folder's
// changes are followed rather than listed each time (its file system reports
// them all).
long followedFolderListings();
bool followedFolderChangesAreSeen(const std::string& folder);

}  // namespace orvanta::tether
