/*
 * Runs filing and folder lookup against a real list model and real folders in temporary
 * directories, then checks the files on disk and the counts in the list. In the first test a
 * downloaded photo goes through the hooks that join filing to the list, is filed when the queues
 * are drained by hand, and comes back as a name, a count and a list file. The second test changes
 * the target with shell commands and compares the lookup that keeps folders with a fresh walk
 * after each change.
 */
#include "tether/filing/filing_list_wiring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "filing_fake_app.h"
#include "filing_test_util.h"
#include "list/core/grid_store.h"
#include "list/core/list_model.h"
#include "list/display/row_selection.h"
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
  // The third string of a row is its captured count as text; the recount below starts from a wrong
  // "4" put there.
  list._rows = {{"Anna", "", "0", ""}, {"Ben", "", "0", ""}};
  // Both suffixes tie a folder to its base name, but new photos get the one marked true: the photo
  // lands in Anna_Sun, while Anna_Mon still counts for Anna.
  list._suffixes = {{"Sun", "_Sun", true}, {"Mon", "_Mon", false}};
  long selected = 0;

  FilingFakeApp app;  // shell and camera side
  app.roots = {downloads};
  ManualFilingQueues queues;
  OrvantaFilingOptions o;
  o.journalFolder = orvanta::test::makeTempDir("journal");
  o.env.removableRoots.clear();
  o.queues = queues.queues();
  OrvantaCaptureFiling filing(app.hooks(), prefs, o);
  // The callbacks hold target and selected by reference, so both are declared before filing and
  // outlive it.
  orvantaConnectFilingToList(filing.hooks(), list,
                             {[&] { return target; }, [&] { return selected; }, [&](long r) { selected = r; }, {}});

  // One photo already in Anna_Mon and one filed into Anna_Sun make the count of 2. The new one
  // still gets 0001, since Anna_Mon's 0001 does not use up a number in Anna_Sun.
  filing_test::makeDir(s(target + "/Anna_Mon"));
  writeFile(s(target + "/Anna_Mon/Anna_Mon_0001.JPG"));
  writeFile(s(downloads + "/IMG_1.JPG"));
  filing.handleDownloadedPath(downloads + "/IMG_1.JPG");
  queues.drain();
  EXPECT_TRUE(exists(s(target + "/Anna_Sun/Anna_Sun_0001.JPG")));
  // The tagged folder must not bring a row of its own; Anna and Ben stay the two rows.
  ASSERT_EQ(list._rows.size(), 2u);
  EXPECT_EQ(list.capturedForModelRow(0), 2) << "base and tag folders together";
  EXPECT_TRUE(exists(gridStorePath())) << "the list file was written";

  EXPECT_EQ(orvantaFilingFoldersForRowName(target, "Anna", &list),
            (QStringList{target + "/Anna_Mon", target + "/Anna_Sun"}));
  // Without a list there is no tag rule to match folders by, so the answer is empty although both
  // folders exist.
  EXPECT_EQ(orvantaFilingFoldersForRowName(target, "Anna", nullptr), QStringList{});

  // A recount over the list.
  list._rows[1][2] = "4";
  // Ben has no folder, so his "4" drops to 0, while Anna's 2 is confirmed from disk.
  filing.syncCapturedCountsFromDisk();
  EXPECT_EQ(list.capturedForModelRow(1), 0);
  EXPECT_EQ(list.capturedForModelRow(0), 2);
}

// A person's folders are kept between lookups and followed; after any change
// to the target by hand they must be what a fresh walk of the target gives.
TEST(FilingWithList, KeptPersonFoldersFollowEveryChangeToTheTarget) {
  const std::string target = orvanta::test::makeTempDir("target");
  OrvantaListModel list;
  list._suffixes = {{"Sun", "_Sun", true}, {"Mon", "_Mon", false}};
  // Both spellings look the same but differ in bytes: C3 A9 is one accented letter, while e
  // followed by CC 81 is a letter plus a combining accent.
  const std::string composed = "Ren\xC3\xA9", decomposed = "Rene\xCC\x81";
  // A failed ASSERT leaves only this lambda; the test is marked failed but goes on with the next
  // step.
  auto run = [](const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; };
  auto at = [&](const std::string& name) { return "'" + target + "/" + name + "'"; };
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  // The steps build on each other and must keep their order. Renaming Annabel to Anna_Mon works
  // only because the step before removed Anna_Mon; otherwise mv would put Annabel inside it.
  const std::vector<Step> steps = {
      {"empty target", [] {}},
      {"plain and tagged folders", [&] { run("mkdir " + at("Anna") + " " + at("Anna_Sun") + " " + at("Anna_Mon")); }},
      {"a name that only begins alike", [&] { run("mkdir " + at("Annabel") + " " + at("Anna_Sunny")); }},
      {"a file named like a folder", [&] { run("touch " + at("Anna_Mon_Sun")); }},
      {"a tagged folder removed", [&] { run("rmdir " + at("Anna_Mon")); }},
      {"a folder renamed to a tag", [&] { run("mv " + at("Annabel") + " " + at("Anna_Mon")); }},
      {"a link to a folder", [&] { run("ln -s " + at("Anna_Mon") + " " + at("Anna_Sun_Mon")); }},
      {"the link's folder gone", [&] { run("mv " + at("Anna_Mon") + " " + at("Elsewhere")); }},
      {"a file moved over the link", [&] { run("touch " + at("f") + " && mv " + at("f") + " " + at("Anna_Sun_Mon")); }},
      {"composed and decomposed names", [&] { run("mkdir " + at(composed) + " " + at(decomposed + "_Sun")); }},
      {"the plain folder replaced", [&] { run("rmdir " + at("Anna") + " && mkdir " + at("Anna")); }},
      {"a folder moved in from elsewhere", [&] { run("mv " + at("Elsewhere") + " " + at("Anna_Mon_Mon")); }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    // Each name is looked up after every step, so folders kept from the step before are there to
    // go stale. Ann has no folder but begins like Anna's.
    for (const std::string& name : {std::string("Anna"), composed, decomposed, std::string("Ann")}) {
      QStringList fresh;
      // The walk uses the list's own base name rule, so both sides judge tags alike. The lists are
      // compared in order, not just by content.
      for (const auto& f : orvantaFoldersForRowName(target, name, [&](std::string_view n, std::set<std::string>* c) {
             return list.orvantaBaseName(n, c);
           }))
        fresh << q(f);
      EXPECT_EQ(orvantaFilingFoldersForRowName(q(target), q(name), &list), fresh) << name;
    }
  }
}
