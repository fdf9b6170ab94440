#pragma once
// What the end of an import reports: the log of its actions, the totals and
// the report's text in headings and lines.
#include <string>
#include <vector>

namespace orvanta::photoops {

// "" for 1, "s" otherwise.
inline const char* plural(long n) { return n == 1 ? "" : "s"; }

struct ImportLogEntry {
  std::string src;   // the source folder's last path component
  std::string dest;  // the destination folder name; "" for a skipped folder
  std::string mode;  // "Added", "Merged", "Replaced" or "Skipped"
  long count = 0;    // photos copied; for "Skipped" the photos left in place
  long replaced = 0; // photos deleted from the destination first
  long failed = 0;   // photos that could not be copied
  std::string error; // the first copy error
};

struct ImportSummaryTotals {
  long added = 0, merged = 0, replaced = 0, skipped = 0, failed = 0;
};

ImportSummaryTotals importSummaryTotals(const std::vector<ImportLogEntry>& log);

// One piece of the report: a heading in its colour ("green", "brand", "red",
// "gray") or a line in the primary text colour.
struct ImportReportPiece {
  bool heading = false;
  std::string color;
  std::string text;
};

std::vector<ImportReportPiece> importSummaryReport(const std::vector<ImportLogEntry>& log, long skippedNonPhotos,
                                                   long rawsCopied);

std::string importSummarySubtitle(long imported, long foldersTouched);
std::string importSummaryTotalsLine(const ImportSummaryTotals& totals);

// The status line at the end of one action.
std::string importActionStatus(long copied, long failed, const std::string& destName);

}  // namespace orvanta::photoops
