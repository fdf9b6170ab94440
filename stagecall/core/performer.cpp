/*
 * Turns a performer who is on stage without a reviewed entry into the texts the rest of the
 * program works with. JSON members are first flattened to plain strings, so a number sent as 12 or
 * as "12" reads the same afterwards. The key of the stage state is joined from those strings
 * untrimmed, while the label trims them. The holding folder's name and the banner are both built
 * on that label, so a change to its rules changes both.
 */
#include "stagecall/core/performer.h"

#include <cmath>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/linux_words.h"
#include "base/text.h"
#include "list/core/text_util.h"

namespace orvanta::online::stage {

std::string onStageKey(const std::string& onNow, const NotReviewed& entry) {
  if (!entry.present) return onNow;
  return onNow + "\n" + entry.uid + "|" + entry.reason + "|" + entry.reviewed_uid;
}

namespace {

std::string memberText(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  // The unsigned test comes first because the library's integer test is also true for unsigned
  // values, and reading a large one as int64_t would change its value.
  if (it->is_number_unsigned()) return std::to_string(it->get<uint64_t>());
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  if (it->is_number_float()) {
    const double d = it->get<double>();
    if (!std::isfinite(d)) return {};
    // A whole float drops its fraction, so 12.0 gives "12" like the integer 12, while 12.5 goes to
    // the general format. The bound keeps the cast well inside int64_t.
    if (d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(int64_t(d));
    return fmt::format("{}", d);
  }
  return {};
}

}  // namespace

std::optional<NotReviewed> notReviewedFromJson(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  NotReviewed nr;
  nr.present = true;
  nr.uid = memberText(value, "uid");
  nr.number = memberText(value, "number");
  nr.name = memberText(value, "name");
  nr.message = memberText(value, "message");
  nr.reason = memberText(value, "reason");
  nr.reviewed_uid = memberText(value, "reviewed_uid");
  return nr;
}

NotReviewed notReviewedStruct(const std::optional<NotReviewed>& members) {
  if (!members) return {};
  NotReviewed nr = *members;
  nr.present = true;
  return nr;
}

bool namesSomeone(const NotReviewed& entry) {
  return !orvanta_trim(entry.uid).empty() || !orvanta_trim(entry.number).empty() ||
         !orvanta_trim(entry.name).empty();
}

std::string notReviewedLabel(const NotReviewed& entry) {
  std::string label = orvanta_trim(entry.number);
  const std::string name = orvanta_trim(entry.name);
  if (!name.empty()) label += (label.empty() ? "" : " ") + name;
  if (label.empty()) label = orvanta_trim(entry.uid);
  return label;
}

std::string holdingFolderName(const NotReviewed& entry) { return kHoldingPrefix + notReviewedLabel(entry); }

bool isHoldingFolderName(const std::string& name) {
  // Composing first puts the name into one byte form before the comparison. The strict size test
  // turns down the bare prefix, which carries no label.
  const std::string composed = orvanta_nfc(name);
  const std::string_view prefix(kHoldingPrefix);
  return composed.size() > prefix.size() && composed.compare(0, prefix.size(), prefix) == 0;
}

std::string holdingBanner(const NotReviewed& entry) {
  // The table's words go into the fixed text only, never into a name.
  return "Not reviewed: " + notReviewedLabel(entry) + " — new photos go to \"" + holdingFolderName(entry) +
         orvanta_linux_words("\" (kept on this Mac, not uploaded). Click a name to file by hand.\n") +
         (entry.message.empty()
              ? std::string("On stage now, but not in the reviewed list yet: update it on Event Data in Orvanta Media.")
              : entry.message);
}

}  // namespace orvanta::online::stage
