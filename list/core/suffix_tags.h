#pragma once
// Capture tags: up to three {label, suffix, on}. A person's folder name is the
// base name with known suffixes stripped and the suffixes of the tags that are
// on appended. The strip rule is shared with the upload side, which applies
// it to folder names on disk.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct OrvantaSuffixTag {
  std::string label;   // 1 to 6 UTF-16 units
  std::string suffix;  // 0 to 12 UTF-16 units, in the form it takes in folder names
  bool on = false;

  bool operator==(const OrvantaSuffixTag&) const = default;
};

inline constexpr std::size_t kOrvantaMaxTags = 3;
inline constexpr std::size_t kOrvantaTagLabelMax = 6;
inline constexpr std::size_t kOrvantaTagSuffixMax = 12;

// The form a suffix takes inside a cleaned folder name: every byte the folder
// cleaner replaces ("/", ":", "\", "*", "?", the double quote, "<", ">", "|"
// and bytes below 0x20) becomes "-", and valid UTF-8 is composed (NFC).
// Without this a suffix such as "_B/W" would never be recognised at the end
// of the folder it named.
std::string orvantaCleanTagSuffix(std::string_view suffix);

// The strip rule: the name in NFC, then repeatedly the longest non-empty
// suffix (of equally long ones the first) that is shorter than the name and
// ends it, cut off. Each stripped suffix is added to `stripped` when given.
// Suffixes are compared in their cleaned form, so stored suffixes from before
// cleaning still match. The result is never empty unless the name is.
std::string orvanta_strip_tag_suffixes(std::string_view name,
                                       const std::vector<std::string>& suffixes,
                                       std::set<std::string>* stripped = nullptr);

// `orvantaBaseName:collectingSuffixes:` over tags, on or off.
std::string orvantaBaseName(std::string_view name, const std::vector<OrvantaSuffixTag>& tags,
                            std::set<std::string>* collected = nullptr);
std::string orvantaBaseNameByStrippingTags(std::string_view name,
                                           const std::vector<OrvantaSuffixTag>& tags);

// Suffixes of the tags that are on, in tag order.
std::string enabledSuffixString(const std::vector<OrvantaSuffixTag>& tags);

// The folder name for an already cleaned name: stripped of known tags (the
// name itself when that leaves nothing) plus the enabled suffixes.
std::string suffixedFolderNameFor(std::string_view cleanedName,
                                  const std::vector<OrvantaSuffixTag>& tags);

// One stored entry as read from the preferences, before validation.
struct OrvantaStoredTag {
  bool isDictionary = false;
  std::optional<std::string> label;   // absent when missing or not text
  std::optional<std::string> suffix;  // absent when missing or not text
  bool on = false;                    // missing reads false
};

// The load rule: entries that are dictionaries with a non-empty label, label
// cut to 6 and suffix to 12 UTF-16 units (missing suffix: empty), cleaned
// suffix, first 3 kept.
std::vector<OrvantaSuffixTag> orvantaTagsFromStored(const std::vector<OrvantaStoredTag>& stored);

// The Customize Tags sheet's rows in order ({label, suffix} as typed): a row
// whose label is blank after trimming is left out; otherwise label and suffix
// are trimmed, cut to 6 and 12 units, the suffix cleaned, and the tag keeps
// the on state of the old tag at the same row index (off when none).
std::vector<OrvantaSuffixTag> orvantaTagsFromSheet(
    const std::vector<std::pair<std::string, std::string>>& rows,
    const std::vector<OrvantaSuffixTag>& oldTags);

// The same rule for tags about to be stored (the Customize Tags sheet, the
// setup tour): cleaned and cut the same way, so what is stored equals what
// the next launch loads.
std::vector<OrvantaSuffixTag> orvantaNormalizedTags(const std::vector<OrvantaSuffixTag>& tags);
