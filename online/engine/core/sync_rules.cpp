/*
 * Builds the service's addresses, matches photos to a gallery listing and words the audit report.
 * A listing body becomes a map by image id in parse_gallery_listing; images_that_can_be filters
 * that map for one photo, and unrecorded_image_id accepts the outcome only if a single candidate
 * is left. Missing listing data counts as unknown and does not rule an image out, except for the
 * file name, which has to match. Nothing is kept between calls.
 */
#include "online/engine/core/sync_rules.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "online/engine/core/upload_rules.h"
#include "base/linux_words.h"

namespace orvanta::online {

std::string image_call_url(const std::string& api_base, const std::string& image_id, const std::string& call) {
  return api_base + "/images/" + path_segment(image_id) + "/" + call;
}

std::string gallery_url(const std::string& api_base, const std::string& gallery_id) {
  return api_base + "/galleries/" + path_segment(gallery_id);
}

std::string gallery_images_url(const std::string& api_base, const std::string& gallery_id, const std::string& env) {
  return gallery_url(api_base, gallery_id) + "/images?env=" + path_segment(env);
}

namespace {
// A SHA-256 in lower-case hex; empty for anything else.
std::string sha256_text(std::string hex) {
  // Brings digests from both sides to one form, so they can be compared as plain text. A malformed
  // digest turns empty and then counts as unknown, not as a mismatch.
  if (hex.size() != 64) return {};
  for (auto& ch : hex) {
    if (ch >= 'A' && ch <= 'F') ch = static_cast<char>(ch - 'A' + 'a');
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return {};
  }
  return hex;
}
}  // namespace

std::optional<GalleryListing> parse_gallery_listing(const std::string& body) {
  const auto j = nlohmann::json::parse(body, nullptr, false);
  // A body that is not valid JSON fails the object test as well, so it needs no check of its own.
  if (!j.is_object() || !j.contains("images") || !j["images"].is_array()) return std::nullopt;
  GalleryListing out;
  for (const auto& im : j["images"]) {
    if (!im.is_object() || !im.contains("id")) continue;
    const auto& id = im["id"];
    // An id that is not text is kept in its JSON form, so the number 42 becomes "42".
    const std::string text = id.is_string() ? id.get<std::string>() : id.dump();
    // A repeated id lands in the same entry: the later file name replaces the earlier one, while a
    // size or digest stays if the later image has no such member.
    ListedImage& listed = out[text];
    const auto name = im.find("filename");
    listed.filename = name != im.end() && name->is_string() ? name->get<std::string>() : std::string();
    const auto size = im.find("size");
    if (size != im.end() && size->is_number_integer() && size->get<int64_t>() >= 0) listed.size = size->get<int64_t>();
    const auto digest = im.find("sha256");
    if (digest != im.end() && digest->is_string()) listed.sha256 = sha256_text(digest->get<std::string>());
  }
  return out;
}

std::vector<std::string> images_that_can_be(const GalleryListing& listing, const UnrecordedPhoto& photo,
                                            const std::function<bool(const std::string& id)>& claimed) {
  std::vector<std::string> out;
  // Images listed without a text name are stored with an empty one, so a photo without a name
  // could otherwise match them.
  if (photo.filename.empty()) return out;
  const std::string ours = photo.checksum.rfind("sha256:", 0) == 0 ? sha256_text(photo.checksum.substr(7)) : "";
  for (const auto& [id, image] : listing) {
    if (image.filename != photo.filename || !is_usable_id(id)) continue;
    // Only two known sizes can disagree: 5000 listed against 4000 rules the image out, 5000
    // against an unknown 0 does not. The digests below are compared in the same way.
    if (image.size >= 0 && photo.size > 0 && image.size != photo.size) continue;
    if (!image.sha256.empty() && !ours.empty() && image.sha256 != ours) continue;
    // Asked last, so the callback runs only for images that passed the other tests.
    if (claimed(id)) continue;
    out.push_back(id);
  }
  return out;
}

std::string unrecorded_image_id(const GalleryListing& listing, const UnrecordedPhoto& photo,
                                const std::function<bool(const std::string& id)>& claimed) {
  const auto fit = images_that_can_be(listing, photo, claimed);
  return fit.size() == 1 ? fit.front() : std::string();
}

namespace {
const char* s_for(int n) { return n == 1 ? "" : "s"; }
// Completes the stem "galler" in the format strings below: "1 gallery", "2 galleries".
const char* galler(int n) { return n == 1 ? "y" : "ies"; }
}  // namespace

std::string audit_report_text(const AuditCounts& k, bool shoot_only, bool auth_expired) {
  if (auth_expired) return "Sync check stopped — session expired, sign in again.";
  std::vector<std::string> notes;
  // This format string is produced at run time by orvanta_linux_words, so it needs fmt::runtime,
  // and the replaced text must still contain its placeholder.
  if (k.missing)
    notes.push_back(fmt::format(
        fmt::runtime(orvanta_linux_words("{} missing online (kept on this Mac — you can re-send them)")), k.missing));
  if (k.attention) notes.push_back(fmt::format("{} need attention", k.attention));
  if (k.not_sent) notes.push_back(fmt::format("{} not sent yet", k.not_sent));
  if (k.left_behind) notes.push_back(fmt::format("{} left in an old gallery — moving now", k.left_behind));
  if (k.galleries_deleted) notes.push_back(fmt::format("{} galler{} deleted online", k.galleries_deleted, galler(k.galleries_deleted)));
  if (k.galleries_unreachable)
    notes.push_back(fmt::format("{} galler{} couldn't be reached — try again", k.galleries_unreachable,
                                galler(k.galleries_unreachable)));
  if (k.renames_queued) notes.push_back(fmt::format("{} rename{} queued", k.renames_queued, s_for(k.renames_queued)));
  std::string text = shoot_only ? "This shoot: " : "All shoots: ";
  // The in-sync count is the whole sentence or the last item of the list. With 2 not sent and 5 in
  // sync for one shoot, the text is "This shoot: 2 not sent yet · 5 in sync".
  if (notes.empty()) {
    text += fmt::format("{} photo{} in sync — nothing to do.", k.in_sync, s_for(k.in_sync));
  } else {
    std::string joined;
    for (const auto& n : notes) joined += (joined.empty() ? "" : " · ") + n;
    text += fmt::format("{} · {} in sync", joined, k.in_sync);
  }
  // The counts from here on call for no action, so they go on lines of their own and do not stop
  // the text above from saying there is nothing to do.
  if (k.renamed_on_web)
    text += fmt::format("\n{} photo{} renamed on the website (kept as named there).", k.renamed_on_web,
                        k.renamed_on_web == 1 ? " was" : "s were");
  if (k.from_elsewhere)
    text += fmt::format("\nAlso: {} photo{} from other devices or the web (left alone).", k.from_elsewhere,
                        s_for(k.from_elsewhere));
  if (k.galleries_elsewhere)
    text += k.galleries_elsewhere == 1
                ? std::string("\n1 gallery from earlier shoots is no longer listed for this device code — nothing to do.")
                : fmt::format("\n{} galleries from earlier shoots are no longer listed for this device code — nothing "
                              "to do.",
                              k.galleries_elsewhere);
  return text;
}

}  // namespace orvanta::online
