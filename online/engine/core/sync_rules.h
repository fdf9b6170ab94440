#pragma once
// The rules of keeping the service in step after an upload: the addresses
// of the favourite, relocation, gallery and listing calls, the reading of a
// gallery listing and the sync audit's report.
#include <map>
#include <optional>
#include <string>

namespace orvanta::online {

// "<api>/images/<image>/<call>" ("creator-favorite", "relocate").
std::string image_call_url(const std::string& api_base, const std::string& image_id, const std::string& call);
// "<api>/galleries/<gallery>", where a gallery is deleted.
std::string gallery_url(const std::string& api_base, const std::string& gallery_id);
// "<api>/galleries/<gallery>/images?env=<env>", the whole listing.
std::string gallery_images_url(const std::string& api_base, const std::string& gallery_id, const std::string& env);

// A listing's images, id text -> file name (empty when it is no text); none
// unless the body is a JSON object whose "images" is an array.
std::optional<std::map<std::string, std::string>> parse_gallery_listing(const std::string& body);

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
