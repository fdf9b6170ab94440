#pragma once
// The Computer Storage card's texts: free and total size, the tone by free
// space, the low-space alert once per fall, and the card's title and tooltip
// for the target folder. Free of Qt, so they are checked as tables.
#include <cstdint>
#include <string>

enum class OrvantaStorageTone { Good, Warning, Low, Unknown };

struct OrvantaStorageCardText {
  std::string full;       // "free / total", or "Unknown"
  std::string shortText;  // free alone, or "Unknown"
  std::string tooltip;    // empty when the sizes are unknown
  OrvantaStorageTone tone = OrvantaStorageTone::Unknown;
  double fraction = 0;    // free / total, 0 when unknown
  bool alertNow = false;  // show "Laptop Storage Critical" now
  bool warned = false;    // the alert stays shown-for-this-fall
};

// `warnedBefore`: the alert was shown and the space has not climbed back
// above 10 GiB since.
OrvantaStorageCardText orvantaStorageCardText(std::uint64_t freeBytes, std::uint64_t totalBytes, bool warnedBefore);

struct OrvantaStorageCardTitle {
  std::string title;
  std::string tooltip;
};

// For the target folder and its place ("Computer | Jones"); an empty target
// is "No folder".
OrvantaStorageCardTitle orvantaStorageCardTitle(const std::string& target, const std::string& place);
