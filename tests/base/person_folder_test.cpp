// The folder a person's photos go to beside a file in the way, and whose
// folder such a folder is.
#include "base/person_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.h"
#include "sandbox_home.h"

namespace {

struct Entry {
  std::string name;
  char kind;  // 'f' file, 'd' folder, 'l' link to nowhere
};

// A failed ASSERT returns from this helper only; the test that called it goes on with its next
// entry.
void make(const std::string& target, const Entry& e) {
  const std::string path = target + "/" + e.name;
  if (e.kind == 'd') ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
  if (e.kind == 'f') std::ofstream(path) << "notes";
  // Nothing makes "gone", so the link dangles: the name is taken although following it finds no
  // file.
  if (e.kind == 'l') ASSERT_EQ(::symlink((target + "/gone").c_str(), path.c_str()), 0) << path;
}

TEST(PersonFolder, AFolderBesideAFileInTheWayIsThePersons) {
  // " (2)" is four bytes, so the cut name with its number is exactly kOrvantaFolderNameMaxBytes
  // long.
  const std::string cut(kOrvantaFolderNameMaxBytes - 4, 'd');
  const std::string whole(kOrvantaFolderNameMaxBytes, 'd');
  struct Case {
    const char* why;
    std::vector<Entry> entries;
    std::string name;      // the person's folder name
    std::string beside;    // where their photos go
    std::string folder;    // a folder asked about
    std::string owner;     // whose it is
  };
  // The two questions mirror each other. With a file at "Zoë" and folders at (2) and (3), her
  // photos go to (2), the first number no file holds, so (2) is hers while (3) belongs to itself.
  // Without a file at "Zoë", (2) is a name of its own.
  const std::vector<Case> cases = {
      {"a file in the way", {{"Zoë", 'f'}, {"Zoë (2)", 'd'}}, "Zoë", "Zoë (2)", "Zoë (2)", "Zoë"},
      {"before the first photo", {{"Zoë", 'f'}}, "Zoë", "Zoë (2)", "Zoë (2)", "Zoë"},
      {"her own folder is there", {{"Zoë", 'd'}, {"Zoë (2)", 'd'}}, "Zoë", "Zoë", "Zoë (2)", "Zoë (2)"},
      {"nothing under her name", {{"Zoë (2)", 'd'}}, "Zoë", "Zoë", "Zoë (2)", "Zoë (2)"},
      {"files at (2) as well", {{"Zoë", 'f'}, {"Zoë (2)", 'f'}, {"Zoë (3)", 'd'}}, "Zoë", "Zoë (3)", "Zoë (3)", "Zoë"},
      {"another folder beside", {{"Zoë", 'f'}, {"Zoë (2)", 'd'}, {"Zoë (3)", 'd'}}, "Zoë", "Zoë (2)", "Zoë (3)",
       "Zoë (3)"},
      {"a link to nowhere", {{"Ben", 'l'}}, "Ben", "Ben (2)", "Ben (2)", "Ben"},
      {"not a number the station writes", {{"Zoë", 'f'}, {"Zoë (02)", 'd'}}, "Zoë", "Zoë (2)", "Zoë (02)",
       "Zoë (02)"},
      {"a long name cut for the number", {{whole, 'f'}}, whole, cut + " (2)", cut + " (2)", whole},
  };
  // A new target for each case keeps one case's entries from taking names in the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string target = orvanta::test::makeTempDir("target");
    for (const Entry& e : c.entries) make(target, e);
    EXPECT_EQ(orvanta_folder_beside_files(target, c.name), c.beside);
    EXPECT_EQ(orvanta_folder_owner(target, c.folder), c.owner);
  }
  // With an empty target the folder is its own owner.
  EXPECT_EQ(orvanta_folder_owner("", "Zoë (2)"), "Zoë (2)");
}

}  // namespace
