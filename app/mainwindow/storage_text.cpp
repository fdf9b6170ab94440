/*
 * Turns byte counts and a target folder into a card's words, tone and alert flags. It keeps no
 * state: the caller hands the `warned` of one result back as `warnedBefore` in the next call, and
 * that is what holds the alert to once per fall.
 */
#include "app/mainwindow/storage_text.h"

#include "base/text.h"

namespace {
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
}

OrvantaStorageCardText orvantaStorageCardText(std::uint64_t freeBytes, std::uint64_t totalBytes, bool warnedBefore) {
  OrvantaStorageCardText t;
  // Zero in either size means unknown, and this also keeps the division below from a zero total.
  // The earlier flag passes through, so a failed reading neither raises nor re-arms the alert.
  if (freeBytes == 0 || totalBytes == 0) {
    t.full = t.shortText = "Unknown";
    t.warned = warnedBefore;
    return t;
  }
  const std::string free = compactStorageString(freeBytes), total = compactStorageString(totalBytes);
  t.full = free + " / " + total;
  t.shortText = free;
  t.tooltip = "Computer storage — " + free + " free of " + total;
  t.fraction = double(freeBytes) / double(totalBytes);
  // Both bounds are strict: exactly 50 GiB is Warning and exactly 10 GiB is Low.
  if (freeBytes > 50 * kGiB)
    t.tone = OrvantaStorageTone::Good;
  else if (freeBytes > 10 * kGiB)
    t.tone = OrvantaStorageTone::Warning;
  else
    t.tone = OrvantaStorageTone::Low;
  // In the other tones `warned` keeps its default false, which re-arms the alert.
  if (t.tone == OrvantaStorageTone::Low) {
    t.alertNow = !warnedBefore;
    t.warned = true;
  }
  return t;
}

OrvantaStorageCardTitle orvantaStorageCardTitle(const std::string& target, const std::string& place) {
  if (target.empty()) return {"No folder", "No target folder chosen — click to choose one."};
  return {place, "Target: " + target + "\n\nClick to choose a different target folder."};
}
