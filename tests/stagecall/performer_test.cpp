// The on-stage key, the not-reviewed converters and the holding's texts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "online/engine/core/local_only.h"
#include "stagecall/core/performer.h"
#include "base/text.h"

using namespace orvanta::online::stage;
using nlohmann::json;

namespace {

// Follows a performer who is on stage but missing from the reviewed list, from the JSON entry to
// the texts and the folder name built from it. The converter yields an entry, the key tells
// whether the one on stage has changed, and label, folder and banner are built on one another. The
// folder name matters beyond display: its prefix is what keeps the photos from being uploaded, so
// the tests run it through the file name cleaner and the local-only check too.
NotReviewed nr(const char* uid, const char* number, const char* name, const char* reason = "",
               const char* reviewed = "", const char* message = "") {
  NotReviewed n;
  n.present = true;
  n.uid = uid;
  n.number = number;
  n.name = name;
  n.reason = reason;
  n.reviewed_uid = reviewed;
  n.message = message;
  return n;
}

// Without an entry the key is just the uid. With one, a line break and the entry's uid, reason and
// reviewed uid follow; number and name stay out of it.
TEST(StagePerformer, TheOnStageKeyNamesTheEntry) {
  EXPECT_EQ(onStageKey("", NotReviewed{}), "");
  EXPECT_EQ(onStageKey("a1", NotReviewed{}), "a1");
  EXPECT_EQ(onStageKey("", nr("z9", "12", "Zoe", "new", "")), "\nz9|new|");
  EXPECT_EQ(onStageKey("a1", nr("z9", "12", "Zoe", "name_changed", "a1")), "a1\nz9|name_changed|a1");
  // The same people with another reason must give another key, or the change would go unnoticed.
  EXPECT_NE(onStageKey("a1", nr("z9", "", "", "name_changed", "a1")),
            onStageKey("a1", nr("z9", "", "", "resolved_by_name", "a1")));
}

TEST(StagePerformer, TheConverterKeepsTextsAndTurnsNumbersIntoDigits) {
  // An array, a plain text and null are refused as a whole, while an object is accepted even when
  // it is empty.
  EXPECT_FALSE(notReviewedFromJson(json::array()).has_value());
  EXPECT_FALSE(notReviewedFromJson(json("z9")).has_value());
  EXPECT_FALSE(notReviewedFromJson(json()).has_value());
  // A number becomes its digits, with 4.0 written as "4" and 12.5 kept as it is; true and an array
  // become empty text instead of failing the entry.
  const auto n = notReviewedFromJson(
      json{{"uid", "z9"}, {"number", 12}, {"name", "Zoe Hand"}, {"reason", true}, {"message", json::array()},
           {"reviewed_uid", 4.0}});
  ASSERT_TRUE(n);
  EXPECT_TRUE(n->present);
  EXPECT_EQ(n->uid, "z9");
  EXPECT_EQ(n->number, "12");
  EXPECT_EQ(n->name, "Zoe Hand");
  EXPECT_EQ(n->reason, "");
  EXPECT_EQ(n->message, "");
  EXPECT_EQ(n->reviewed_uid, "4");
  EXPECT_EQ(notReviewedFromJson(json{{"number", 12.5}})->number, "12.5");
  EXPECT_EQ(notReviewedFromJson(json::object())->uid, "");
  EXPECT_FALSE(notReviewedStruct(std::nullopt).present);
  // Having a value is what marks the entry as present, even if all its fields are blank.
  EXPECT_TRUE(notReviewedStruct(NotReviewed{}).present);
}

// The uid is used only when number and name are both blank after trimming. Trimming touches the
// ends alone, so the two blanks inside "Zoe  Hand" survive.
TEST(StagePerformer, LabelsAndFoldersUseTheTrimmedNumberNameAndUid) {
  struct Case {
    NotReviewed entry;
    const char* label;
    bool names;
  };
  const Case cases[] = {
      {nr("z9", "12", "Zoe Hand"), "12 Zoe Hand", true},
      {nr("z9", "12", ""), "12", true},
      {nr("z9", "", "Zoe Hand"), "Zoe Hand", true},
      {nr("z9", "", ""), "z9", true},
      {nr("z9", "  ", "Zoe"), "Zoe", true},
      {nr("z9", "12", " "), "12", true},
      {nr(" z9 ", "\t12\n", "  Zoe  Hand "), "12 Zoe  Hand", true},
      {nr(" ", "  ", "\n"), "", false},
      {nr("", "", ""), "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notReviewedLabel(c.entry), c.label) << c.entry.number << "|" << c.entry.name;
    EXPECT_EQ(namesSomeone(c.entry), c.names) << c.entry.number << "|" << c.entry.name;
    // An entry that names nobody has no label to build a folder from, so the folder checks are
    // skipped.
    if (!c.names) continue;
    const std::string folder = holdingFolderName(c.entry);
    EXPECT_EQ(folder, std::string("Not reviewed - ") + c.label);
    // Cleaned for the file system, the folder keeps its full prefix and so
    // stays on this computer.
    EXPECT_EQ(sanitize_filename(folder), folder);
    // Both lists are passed empty, so the name has to be recognised by its own prefix.
    EXPECT_TRUE(orvanta::online::is_local_only_folder_name(sanitize_filename(folder), {}, {})) << folder;
  }
}

TEST(StagePerformer, TheBannerNamesTheFolderAndExplains) {
  EXPECT_EQ(holdingBanner(nr("z9", "12", "Zoe Hand")),
            "Not reviewed: 12 Zoe Hand — new photos go to \"Not reviewed - 12 Zoe Hand\" (kept on this computer, not "
            "uploaded). Click a name to file by hand.\nOn stage now, but not in the reviewed list yet: update it on "
            "Event Data in Orvanta Media.");
  // The entry's message takes the place of the standard second line, while the first line stays
  // the same.
  EXPECT_EQ(holdingBanner(nr("z9", "", "Zoe", "", "", "Added at the door.")),
            "Not reviewed: Zoe — new photos go to \"Not reviewed - Zoe\" (kept on this computer, not uploaded). Click "
            "a name to file by hand.\nAdded at the door.");
  // A performer's name is never rewritten.
  EXPECT_EQ(holdingBanner(nr("z9", "", "Mac Miller")).rfind("Not reviewed: Mac Miller — new photos go to \"Not reviewed - Mac Miller\" (kept on this computer", 0), 0u);
}

}  // namespace
