#pragma once
// The small rules of one photo's road to its gallery: service ids and the
// paths they go into, the gallery key, names, content types, the storage
// target of a presign answer, the transfer's time bound and the speed text.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace orvanta::online {

// An id from the service is used in a request path, and kept, only when it
// is all decimal digits with a value above 0 ("12/../x" is not an id).
bool is_usable_id(const std::string& id);
// One path segment, every byte outside A-Z a-z 0-9 - . _ ~ percent-encoded
// (empty for text that is not UTF-8).
std::string path_segment(const std::string& text);

// Album id, U+001F, folder name: the key of the gallery caches.
std::string gallery_key(const std::string& album_id, const std::string& folder_name);

// "<api>/albums/<album>/galleries"
std::string gallery_creation_url(const std::string& api_base, const std::string& album_id);
// "<api>/galleries/<gallery>/uploads", the base of presign, store and finalize.
std::string upload_base_url(const std::string& api_base, const std::string& gallery_id);

// The "id" of an answer's JSON object as text (a number's digits, a text
// unchanged); none when the body is no object or has no non-null "id".
std::optional<std::string> answer_id(const std::string& body);
// The gallery id of a creation answer: 200 or 201 with a usable id.
std::optional<std::string> created_gallery_id(bool answered, int status, const std::string& body);
// The asset id of a finalize answer; empty when it has none that is usable.
std::string finalized_asset_id(const std::string& body);

// A storage target: the members of a presign answer.
struct StorageTarget {
  std::string strategy;
  std::string key;
  std::optional<std::string> url;  // none when absent or not text
  std::map<std::string, std::string> headers;
};
// Reads a presign answer; a body that is not a JSON object gives an empty target.
StorageTarget storage_target_from_json(const std::string& body);
// A target's "headers" object as texts: strings as they are, true and false
// as "1" and "0", null as "<null>", anything else written out.
std::map<std::string, std::string> storage_target_headers(const nlohmann::json& headers);

// The gallery a photo goes to: the name of the folder holding it now (for a
// folder beside a file lying where a person's folder would be, that
// person's), else the folder name its mapping recorded.
std::string gallery_name_for_capture(const std::string& final_path, const std::string& mapping_folder_name);
// The album: the mapping's, else the one selected now.
std::string album_for_capture(const std::string& mapping_album_id, const std::string& selected_album_id);
// "image/png", "image/webp", "image/gif", else "image/jpeg", by extension.
std::string upload_content_type(const std::string& path);

// The time one transfer may take: the floor plus the size at the slowest
// accepted rate.
double transfer_deadline_seconds(int64_t size, double min_rate, double floor);

// "%.1f MB/s", "%.0f KB/s" or "%.0f B/s".
std::string fmt_speed(double bytes_per_second);

}  // namespace orvanta::online
