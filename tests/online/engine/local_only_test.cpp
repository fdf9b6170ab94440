// Which folders of the target folder stay on this computer.
#include <gtest/gtest.h>

#include "online/engine/core/local_only.h"

using namespace orvanta::online;

// Runs folder names through the suffix cut and through the local-only check built on the same
// suffix list. A row gives the base the cut must leave and the verdict expected for it, so both
// functions are checked on the same input. A name is local only when its base is on the list of
// names or when it is a holding folder, which needs no list.
TEST(LocalOnly, FolderNamesAsTheTagsAndTheListSayTable) {
  // The empty suffix matches the end of every name, so the rows also show that it cuts nothing and
  // does not keep the cutting going for ever.
  const std::vector<std::string> suffixes = {"_BW", "_COL", ""};
  const std::vector<std::string> lee = {"Lee"};
  // The two spellings look alike but differ in bytes, 5 here against 4 in the composed one. The
  // base is expected composed in both cases.
  const std::string decomposedZoe = "Zoe\xCC\x88";   // e + combining diaeresis
  const std::string composedZoe = "Zo\xC3\xAB";      // ë
  struct Case {
    const char* what;
    std::string folder;
    std::vector<std::string> names;
    std::string base;
    bool localOnly;
  };
  const std::vector<Case> cases = {
      {"the person's own folder", "Lee", lee, "Lee", true},
      {"one tag cut", "Lee_BW", lee, "Lee", true},
      {"two tags cut", "Lee_BW_COL", lee, "Lee", true},
      {"a tag alone is not cut to nothing", "_BW", lee, "_BW", false},
      {"another person", "Leena", lee, "Leena", false},
      {"case counts", "lee_BW", lee, "lee", false},
      {"no list: only the holding folder", "Lee_BW", {}, "Lee", false},
      {"the holding prefix alone (15 bytes) is a gallery", "Not reviewed - ", lee, "Not reviewed - ", false},
      {"the holding folder (16 bytes)", "Not reviewed - 1", {}, "Not reviewed - 1", true},
      {"the holding folder with a name", "Not reviewed - 14:02", {}, "Not reviewed - 14:02", true},
      {"a decomposed folder, a composed list entry", decomposedZoe + "_BW", {composedZoe}, composedZoe, true},
      {"a composed folder, a decomposed list entry", composedZoe, {decomposedZoe}, composedZoe, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(local_only_base_of(c.folder, suffixes), c.base) << c.what;
    EXPECT_EQ(is_local_only_folder_name(c.folder, c.names, suffixes), c.localOnly) << c.what;
  }
}

// "W" stands first in the list, so the length and not the list order has to decide.
TEST(LocalOnly, TheLongestSuffixIsCutFirst) {
  // "W" first would leave "Lee_B", which no suffix ends.
  EXPECT_EQ(local_only_base_of("Lee_BW", {"W", "_BW"}), "Lee");
}
