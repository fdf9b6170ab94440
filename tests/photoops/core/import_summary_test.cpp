/*
 * Checks the texts shown after an import, with no files involved. Log entries, one for each source
 * folder and its outcome, go into a report made of headings and lines, into totals by mode and
 * into short status sentences. The expected strings are compared exactly in most places, so
 * wording, singular and plural, blank lines and group order are all part of what callers get.
 */
#include "photoops/core/import_summary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvanta::photoops {
namespace {

// Leaves failed and error at their defaults; a test about failures sets them afterwards.
ImportLogEntry entry(const char* src, const char* dest, const char* mode, long count, long replaced = 0) {
  ImportLogEntry e;
  e.src = src;
  e.dest = dest;
  e.mode = mode;
  e.count = count;
  e.replaced = replaced;
  return e;
}

// Joins the pieces without adding anything between them, so each piece has to bring its own line
// breaks. With colours on, only headings get a prefix such as "[green]".
std::string joined(const std::vector<ImportReportPiece>& pieces, bool withColors) {
  std::string out;
  for (const auto& p : pieces) out += (withColors && p.heading ? "[" + p.color + "]" : std::string()) + p.text;
  return out;
}

TEST(ImportSummary, GroupsInModeOrderWithTheirLines) {
  // Merged comes first in the log but second in the report, so groups follow a fixed mode order.
  // Inside a group the log's order stays: Beth before Dan.
  const std::vector<ImportLogEntry> log = {
      entry("100CANON", "Ada", "Merged", 12),  entry("100CANON", "Beth", "Added", 1),
      entry("100CANON", "Cleo", "Replaced", 3, 7), entry("101CANON", "", "Skipped", 40),
      entry("102CANON", "Dan", "Added", 5),
  };
  // The 2 is the number of files that are not photos, and the 1 is the number of RAW files.
  EXPECT_EQ(joined(importSummaryReport(log, 2, 1), true),
            "[green]Added\n"
            "    100CANON → Beth — 1 photo\n"
            "    102CANON → Dan — 5 photos\n"
            "\n"
            "[brand]Merged\n"
            "    100CANON → Ada — 12 photos\n"
            "\n"
            "[red]Replaced\n"
            "    100CANON → Cleo — 3 photos in, 7 deleted first\n"
            "\n"
            "[gray]Skipped\n"
            "    101CANON — 40 photos left in place\n"
            "\n"
            "[gray]Not imported\n"
            "    2 video or sidecar files — photos only, left in place\n"
            "[brand]RAW stayed on this computer\n"
            "    1 RAW file imported and backed up locally. Orvanta Media holds web-ready photos, so RAW is never "
            "uploaded.\n"
            "[brand]Your source is untouched\n"
            "    Nothing was moved or deleted from the folder you imported from — every file was copied.\n");
  // Totals add up count by mode: added is 1 + 5 = 6. For Replaced only the 3 photos that came in
  // are counted, not the 7 deleted.
  const auto t = importSummaryTotals(log);
  EXPECT_EQ(importSummaryTotalsLine(t), "added 6 · merged 12 · replaced 3 · skipped 40");
  // 21 is the sum of added, merged and replaced, 6 + 12 + 3, and the 4 folders are Ada, Beth, Cleo
  // and Dan. Skipped photos are not filed anywhere.
  EXPECT_EQ(importSummarySubtitle(21, 4), "21 photos filed into 4 folders.");
  EXPECT_EQ(importSummarySubtitle(1, 1), "1 photo filed into 1 folder.");
}

// With both counts at zero the sections on other files and RAW disappear entirely, while the note
// about the source stays. Zero takes the plural.
TEST(ImportSummary, SkipsOnly) {
  const std::vector<ImportLogEntry> log = {entry("DCIM", "", "Skipped", 1)};
  EXPECT_EQ(joined(importSummaryReport(log, 0, 0), false),
            "Skipped\n    DCIM — 1 photo left in place\n\nYour source is untouched\n"
            "    Nothing was moved or deleted from the folder you imported from — every file was copied.\n");
  EXPECT_EQ(importSummarySubtitle(0, 0), "0 photos filed into 0 folders.");
  EXPECT_EQ(importSummaryTotalsLine(importSummaryTotals(log)), "added 0 · merged 0 · replaced 0 · skipped 1");
}

// count holds only the photos that arrived, so 8 copied and 2 failed means 10 were tried. The
// source note must change here, because someone who believes that every file was copied could
// erase the card.
TEST(ImportSummary, FailedCopiesHaveTheirGroupAndTheSourceLineSaysSo) {
  ImportLogEntry e = entry("100CANON", "Ada", "Added", 8);
  e.failed = 2;
  e.error = "Could not copy \"IMG_3.JPG\": Input/output error";
  const auto text = joined(importSummaryReport({e}, 0, 0), true);
  EXPECT_THAT(text, ::testing::HasSubstr("[red]Not copied\n    100CANON → Ada — 2 photos could not be copied: Could "
                                         "not copy \"IMG_3.JPG\": Input/output error\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("but 2 photos could not be copied and are only there — keep the card until "
                                         "they are imported.\n"));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("every file was copied")));
  // The "not copied" part is added only when something failed; the totals lines of the other tests
  // end at skipped.
  EXPECT_EQ(importSummaryTotalsLine(importSummaryTotals({e})), "added 8 · merged 0 · replaced 0 · skipped 0 · not copied 2");

  // Each number picks its own wording: with 3 copied and 1 failed it is "3 photos" but "1 photo
  // ... is", with 4 failed "4 photos ... are".
  const struct {
    long copied, failed;
    const char* status;
  } statuses[] = {
      {25, 0, "Imported 25 photos into Ada"},
      {1, 0, "Imported 1 photo into Ada"},
      {0, 0, "Imported 0 photos into Ada"},
      {3, 1, "Imported 3 photos into Ada — 1 photo could not be copied and is still only in the source"},
      {0, 4, "Imported 0 photos into Ada — 4 photos could not be copied and are still only in the source"},
  };
  for (const auto& s : statuses) EXPECT_EQ(importActionStatus(s.copied, s.failed, "Ada"), s.status);
}

}  // namespace
}  // namespace orvanta::photoops
