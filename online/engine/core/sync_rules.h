#pragma once
// The rules of keeping the service in step after an upload: the addresses
// of the favourite, relocation, gallery and listing calls, the reading of a
// gallery listing and the sync audit's report.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::online {

// "<api>/images/<image>/<call>" ("creator-favorite", "relocate").
std::string image_call_url(const std::string& api_base, const std::string& image_id, const std::string& call);
// "<api>/galleries/<gallery>", where a gallery is deleted.
std::string gallery_url(const std::string& api_base, const std::string& gallery_id);
// "<api>/galleries/<gallery>/images?env=<env>", the whole listing.
std::string gallery_images_url(const std::string& api_base, const std::string& gallery_id, const std::string& env);

// One image of a gallery's listing.
struct ListedImage {
  std::string filename;  // empty when the listing gives no text
  int64_t size = -1;     // -1 when the listing gives no size
  std::string sha256;    // lower-case hex of its bytes; empty when the listing gives none
};
// A listing's images by id text; none unless the body is a JSON object whose
// "images" is an array.
using GalleryListing = std::map<std::string, ListedImage>;
std::optional<GalleryListing> parse_gallery_listing(const std::string& body);

// A photo this station stored without its image id on record (the id never
// came, or its run ended before recording it), as the listing may show it:
// its file name, its size and its checksum ("sha256:<hex>"; empty or 0 when
// unknown).
struct UnrecordedPhoto {
  std::string filename;
  int64_t size = 0;
  std::string checksum;
};
// The usable images listed under its name that can be its own: of its size
// and of its bytes wherever the listing gives them, and not given to another
// photo by `claimed`.
std::vector<std::string> images_that_can_be(const GalleryListing& listing, const UnrecordedPhoto& photo,
                                            const std::function<bool(const std::string& id)>& claimed);
// The one such image; empty when none or several fit, as the listing cannot
// tell which is the photo's.
std::string unrecorded_image_id(const GalleryListing& listing, const UnrecordedPhoto& photo,
                                const std::function<bool(const std::string& id)>& claimed);

// What a sync audit counted.
struct AuditCounts {
  int not_sent = 0, attention = 0, in_sync = 0, missing = 0, renamed_on_web = 0, renames_queued = 0;
  // Online in another gallery than its folder's, with no move on its way.
  int left_behind = 0;
  int galleries_deleted = 0, galleries_elsewhere = 0, galleries_unreachable = 0, from_elsewhere = 0;
};
// The report shown after an audit of one shoot or of everything; a fixed
// line when the sign-in expired on the way.
std::string audit_report_text(const AuditCounts& counts, bool shoot_only, bool auth_expired);

}  // namespace orvanta::online
