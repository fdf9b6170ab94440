#pragma once
// The performer on stage: the on-stage key, a performer missing from the
// reviewed lineup (NotReviewed) and the texts of the holding that files
// their photos apart. Uid, number and name are used trimmed, so a blank
// number or name never makes a folder without its full prefix.
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace orvanta::online::stage {

inline constexpr const char* kHoldingPrefix = "Not reviewed - ";

struct NotReviewed {
  bool present = false;
  std::string uid, number, name, message, reason, reviewed_uid;
};

// The on-stage key: "" for nobody, onNow alone without a not-reviewed
// performer, else onNow, LF, uid|reason|reviewed_uid.
std::string onStageKey(const std::string& onNow, const NotReviewed& entry);

// The six members of a not-reviewed object as texts: a text kept, a number as
// its decimal text, "" for anything else; none when the value is no object.
std::optional<NotReviewed> notReviewedFromJson(const nlohmann::json& value);
// The online side's value form of those members: present, each field kept
// when it is not empty.
NotReviewed notReviewedStruct(const std::optional<NotReviewed>& members);

// Whether the entry names someone: a uid, number or name that is not blank.
bool namesSomeone(const NotReviewed& entry);
// Number and name (one space between), else the uid; all trimmed.
std::string notReviewedLabel(const NotReviewed& entry);
// "Not reviewed - " and the label.
std::string holdingFolderName(const NotReviewed& entry);
// Whether a folder is a holding folder, whose photos stay on this computer:
// its name, composed, is longer than the prefix and begins with it.
bool isHoldingFolderName(const std::string& name);
// The banner over the list while holding, two lines.
std::string holdingBanner(const NotReviewed& entry);

}  // namespace orvanta::online::stage
