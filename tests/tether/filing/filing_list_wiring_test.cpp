#include "tether/filing/filing_list_wiring.h"

#include <gtest/gtest.h>

#include "filing_fake_app.h"
#include "filing_test_util.h"
#include "list/core/grid_store.h"
#include "list/core/list_model.h"
#include "platform/preferences/preferences.h"
#include "tether/filing/capture_filing.h"

using filing_test::exists;
using filing_test::writeFile;

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }
}  // namespace

// Filing over the real list model: its rows, its tag rule and its list file.
TEST(FilingWithList, TaggedPhotosCountForThePersonsRow) {
  QString target = q(orvanta::test::makeTempDir("target"));
  QString downloads = q(orvanta::test::makeTempDir("dl"));
  OrvantaPreferences prefs(q(orvanta::test::makeTempDir("p")) + "/preferences.json");
  OrvantaListModel list;
  list._rows = {{"Anna", "", "0", ""}, {"Ben", "", "0", ""}};
  list._suffixes = {{"Sun", "_Sun", true}, {"Mon", "_Mon", false}};
  long selected = 0;

  FilingFakeApp app;  // shell and camera side
  app.roots = {downloads};
  ManualFilingQueues queues;
  OrvantaFilingOptions o;
  o.env.removableRoots.clear();
  o.queues = queues.queues();
  OrvantaCaptureFiling filing(app.hooks(), prefs, o);
  orvantaConnectFilingToList(filing.hooks(), list,
                             {[&] { return target; }, [&] { return selected; }, [&](long r) { selected = r; }, {}});

  filing_test::makeDir(s(target + "/Anna_Mon"));
  writeFile(s(target + "/Anna_Mon/Anna_Mon_0001.JPG"));
  writeFile(s(downloads + "/IMG_1.JPG"));
  filing.handleDownloadedPath(downloads + "/IMG_1.JPG");
  queues.drain();
  EXPECT_TRUE(exists(s(target + "/Anna_Sun/Anna_Sun_0001.JPG")));
  ASSERT_EQ(list._rows.size(), 2u);
  EXPECT_EQ(list.capturedForModelRow(0), 2) << "base and tag folders together";
  EXPECT_TRUE(exists(gridStorePath())) << "the list file was written";

  EXPECT_EQ(orvantaFilingFoldersForRowName(target, "Anna", &list),
            (QStringList{target + "/Anna_Mon", target + "/Anna_Sun"}));
  EXPECT_EQ(orvantaFilingFoldersForRowName(target, "Anna", nullptr), QStringList{});

  // A recount over the list.
  list._rows[1][2] = "4";
  filing.syncCapturedCountsFromDisk();
  EXPECT_EQ(list.capturedForModelRow(1), 0);
  EXPECT_EQ(list.capturedForModelRow(0), 2);
}
