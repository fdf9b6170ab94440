/*
 * Turns the log of an import into the numbers and sentences shown at its end. The totals and the
 * report each read the log on their own, match its mode strings exactly and keep nothing between
 * calls. The report is a flat list of coloured headings and plain lines, where order alone ties a
 * line to its heading. The short status texts are built from counts, with plural choosing the
 * ending of each noun.
 */
#include "photoops/core/import_summary.h"
#include "base/linux_words.h"

#include <fmt/format.h>

namespace orvanta::photoops {

ImportSummaryTotals importSummaryTotals(const std::vector<ImportLogEntry>& log) {
  ImportSummaryTotals t;
  for (const auto& e : log) {
    if (e.mode == "Added")
      t.added += e.count;
    else if (e.mode == "Merged")
      t.merged += e.count;
    else if (e.mode == "Replaced")
      t.replaced += e.count;
    else
      t.skipped += e.count;
    // Failures are added whatever the mode, so an entry with 8 added and 2 failed raises both
    // totals.
    t.failed += e.failed;
  }
  return t;
}

std::vector<ImportReportPiece> importSummaryReport(const std::vector<ImportLogEntry>& log, long skippedNonPhotos,
                                                   long rawsCopied) {
  std::vector<ImportReportPiece> out;
  // Headings get their line break here, while a text handed to line must bring its own.
  auto heading = [&](const char* color, std::string text) { out.push_back({true, color, std::move(text) + "\n"}); };
  auto line = [&](std::string text) { out.push_back({false, "", std::move(text)}); };
  const struct {
    const char* mode;
    const char* color;
  } groups[] = {{"Added", "green"}, {"Merged", "brand"}, {"Replaced", "red"}, {"Skipped", "gray"}};
  // The groups set the order, not the log: each pass picks out one mode's entries, and the heading
  // waits for the first match so that a mode without entries leaves no trace.
  for (const auto& g : groups) {
    bool any = false;
    for (const auto& e : log) {
      if (e.mode != g.mode) continue;
      if (!any) heading(g.color, g.mode);
      any = true;
      if (e.mode == "Skipped")
        line(fmt::format("    {} — {} photo{} left in place\n", e.src, e.count, plural(e.count)));
      else if (e.mode == "Replaced")
        line(fmt::format("    {} → {} — {} photo{} in, {} deleted first\n", e.src, e.dest, e.count, plural(e.count),
                         e.replaced));
      else
        line(fmt::format("    {} → {} — {} photo{}\n", e.src, e.dest, e.count, plural(e.count)));
    }
    if (any) line("\n");
  }
  long failed = 0;
  for (const auto& e : log) failed += e.failed;
  if (failed > 0) {
    heading("red", "Not copied");
    // An entry listed above for its copied photos can appear here again for those that failed.
    for (const auto& e : log) {
      if (e.failed <= 0) continue;
      line(fmt::format("    {} → {} — {} photo{} could not be copied: {}\n", e.src, e.dest, e.failed, plural(e.failed),
                       e.error));
    }
    line("\n");
  }
  if (skippedNonPhotos > 0) {
    heading("gray", "Not imported");
    line(fmt::format("    {} video or sidecar file{} — photos only, left in place\n", skippedNonPhotos,
                     plural(skippedNonPhotos)));
  }
  if (rawsCopied > 0) {
    heading("brand", orvanta_linux_words("RAW stayed on this Mac"));
    line(fmt::format("    {} RAW file{} imported and backed up locally. Orvanta Media holds web-ready photos, so RAW "
                     "is never uploaded.\n",
                     rawsCopied, plural(rawsCopied)));
  }
  // This section closes the report in every case. With failed at 1 it says "1 photo could not be
  // copied and is only there", with 3 "3 photos could not be copied and are only there".
  heading("brand", "Your source is untouched");
  if (failed > 0)
    line(fmt::format("    Nothing was moved or deleted from the folder you imported from, but {} photo{} could not be "
                     "copied and {} only there — keep the card until {} imported.\n",
                     failed, plural(failed), failed == 1 ? "is" : "are", failed == 1 ? "it is" : "they are"));
  else
    line("    Nothing was moved or deleted from the folder you imported from — every file was copied.\n");
  return out;
}

std::string importSummarySubtitle(long imported, long foldersTouched) {
  return fmt::format("{} photo{} filed into {} folder{}.", imported, plural(imported), foldersTouched,
                     plural(foldersTouched));
}

std::string importSummaryTotalsLine(const ImportSummaryTotals& t) {
  std::string s = fmt::format("added {} · merged {} · replaced {} · skipped {}", t.added, t.merged, t.replaced,
                              t.skipped);
  // At zero failures the line ends after the skipped count.
  if (t.failed > 0) s += fmt::format(" · not copied {}", t.failed);
  return s;
}

// For 5, 1 and "Ada" this gives "Imported 5 photos into Ada — 1 photo could not be copied and is
// still only in the source".
std::string importActionStatus(long copied, long failed, const std::string& destName) {
  std::string s = fmt::format("Imported {} photo{} into {}", copied, plural(copied), destName);
  if (failed > 0)
    s += fmt::format(" — {} photo{} could not be copied and {} still only in the source", failed, plural(failed),
                     failed == 1 ? "is" : "are");
  return s;
}

}  // namespace orvanta::photoops
