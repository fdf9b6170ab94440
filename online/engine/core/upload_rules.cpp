/*
 * Holds stateless rules on text and numbers, with no network or file access of their own. Ids are
 * the strictest part: answer_id pulls the text out of a JSON answer, and created_gallery_id and
 * finalized_asset_id pass it on only when is_usable_id agrees. The upload pump uses these rules to
 * pick a photo's gallery and album, build its request URLs, read its storage target and bound its
 * transfer time. A body that is not valid JSON gives an empty result here, not an exception.
 */
#include "online/engine/core/upload_rules.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/person_folder.h"
#include "online/account/core/json_form.h"

namespace orvanta::online {

// The 18-digit limit keeps an accepted id within a signed 64-bit integer. Leading zeros are fine
// as long as one digit is not zero: "007" passes, "000" does not.
bool is_usable_id(const std::string& id) {
  if (id.empty() || id.size() > 18) return false;
  bool nonZero = false;
  for (char c : id) {
    if (c < '0' || c > '9') return false;
    nonZero = nonZero || c != '0';
  }
  return nonZero;
}

std::string path_segment(const std::string& text) { return url_component_encode(text); }

// Without the separator, album "1" with folder "23" and album "12" with folder "3" would share the
// key "123".
std::string gallery_key(const std::string& album_id, const std::string& folder_name) {
  return album_id + '\x1f' + folder_name;
}

std::string gallery_creation_url(const std::string& api_base, const std::string& album_id) {
  return api_base + "/albums/" + path_segment(album_id) + "/galleries";
}

std::string upload_base_url(const std::string& api_base, const std::string& gallery_id) {
  return api_base + "/galleries/" + path_segment(gallery_id) + "/uploads";
}

std::optional<std::string> answer_id(const std::string& body) {
  const auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("id")) return std::nullopt;
  const auto& id = j["id"];
  if (id.is_null()) return std::nullopt;
  if (id.is_string()) return id.get<std::string>();
  if (id.is_number_integer()) return std::to_string(id.get<int64_t>());
  if (id.is_number_unsigned()) return std::to_string(id.get<uint64_t>());
  // A fraction, a boolean or a nested value comes out as its JSON text, such as "true" or "1.5",
  // which is_usable_id then refuses in both callers.
  return id.dump();
}

std::optional<std::string> created_gallery_id(bool answered, int status, const std::string& body) {
  if (!answered || (status != 200 && status != 201)) return std::nullopt;
  auto id = answer_id(body);
  if (!id || !is_usable_id(*id)) return std::nullopt;
  return id;
}

std::string finalized_asset_id(const std::string& body) {
  auto id = answer_id(body);
  return id && is_usable_id(*id) ? *id : std::string();
}

StorageTarget storage_target_from_json(const std::string& body) {
  StorageTarget t;
  const auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return t;
  if (j.contains("strategy") && j["strategy"].is_string()) t.strategy = j["strategy"].get<std::string>();
  if (j.contains("key") && j["key"].is_string()) t.key = j["key"].get<std::string>();
  if (j.contains("url") && j["url"].is_string()) t.url = j["url"].get<std::string>();
  if (j.contains("headers") && j["headers"].is_object()) t.headers = storage_target_headers(j["headers"]);
  return t;
}

std::map<std::string, std::string> storage_target_headers(const nlohmann::json& headers) {
  std::map<std::string, std::string> out;
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    const auto& v = it.value();
    std::string text;
    if (v.is_string()) text = v.get<std::string>();
    else if (v.is_boolean()) text = v.get<bool>() ? "1" : "0";
    else if (v.is_null()) text = "<null>";
    else text = v.dump();
    out[it.key()] = text;
  }
  return out;
}

std::string gallery_name_for_capture(const std::string& final_path, const std::string& mapping_folder_name) {
  // "/a/b/c.jpg" gives the parent "/a/b" and the name "b", and orvanta_folder_owner decides with
  // "/a" and "b". "b/c.jpg" has nothing above "b", so the name is taken as it is. "/c.jpg" and a
  // bare "c.jpg" have no named folder and fall back to the mapping.
  const size_t slash = final_path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    const std::string parent = final_path.substr(0, slash);
    const size_t before = parent.rfind('/');
    const std::string name = before == std::string::npos ? parent : parent.substr(before + 1);
    if (!name.empty() && name != "/")
      return before == std::string::npos ? name : orvanta_folder_owner(parent.substr(0, before), name);
  }
  return mapping_folder_name;
}

std::string album_for_capture(const std::string& mapping_album_id, const std::string& selected_album_id) {
  return mapping_album_id.empty() ? selected_album_id : mapping_album_id;
}

std::string upload_content_type(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "v1.png/photo" has no extension and gets the
  // default type.
  std::string ext = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : path.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext == "png") return "image/png";
  if (ext == "webp") return "image/webp";
  if (ext == "gif") return "image/gif";
  return "image/jpeg";
}

double transfer_deadline_seconds(int64_t size, double min_rate, double floor) {
  // A size of 10,000,000 at a rate of 50,000 with a floor of 30 gives 200 + 30 = 230. A rate of 0
  // or less leaves just the floor, which is raised to at least 1.
  const double f = std::max(1.0, floor);
  if (min_rate > 0) return double(std::max<int64_t>(size, 0)) / min_rate + f;
  return f;
}

std::string fmt_speed(double bps) {
  if (bps >= 1048576) return fmt::format("{:.1f} MB/s", bps / 1048576);
  if (bps >= 1024) return fmt::format("{:.0f} KB/s", bps / 1024);
  return fmt::format("{:.0f} B/s", bps);
}

}  // namespace orvanta::online
