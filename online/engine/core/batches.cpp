/*
 * Writes the JSON of the two batch requests and reads their answers back. The bodies carry no
 * capture id, so elements are tied to files by position alone, and both readers keep that order.
 * They share listOf, which rejects a whole answer whose shape or length is off, while a single bad
 * element spoils just its own place.
 */
#include "online/engine/core/batches.h"

#include <nlohmann/json.hpp>

#include "online/engine/core/upload_rules.h"

namespace orvanta::online {
namespace {

using nlohmann::json;

bool nonEmptyString(const json& o, const char* key) {
  return o.contains(key) && o[key].is_string() && !o[key].get_ref<const std::string&>().empty();
}

// The array under `member` when the body is an object holding one of `count` elements.
std::optional<json> listOf(const std::string& body, const char* member, size_t count) {
  // With exceptions turned off, text that is not JSON gives a discarded value instead of a throw.
  json j = json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains(member) || !j[member].is_array()) return std::nullopt;
  // 49 results for 50 files reject the whole list, since nothing tells which one is missing.
  if (j[member].size() != count) return std::nullopt;
  return std::move(j[member]);
}

}  // namespace

std::string presign_batch_body(const std::vector<PresignWanted>& files) {
  json list = json::array();
  for (const auto& f : files)
    list.push_back({{"filename", f.filename}, {"content_type", f.content_type}, {"size", f.size}});
  return json{{"files", list}}.dump();
}

std::optional<std::vector<std::optional<BatchTarget>>> presign_batch_targets(const std::string& body, size_t count) {
  const auto list = listOf(body, "targets", count);
  if (!list) return std::nullopt;
  std::vector<std::optional<BatchTarget>> out;
  for (const auto& e : *list) {
    if (!e.is_object() || !nonEmptyString(e, "key") || !nonEmptyString(e, "url")) {
      // The empty place is kept: if the second of three is bad, the third still answers the third
      // file.
      out.emplace_back();
      continue;
    }
    BatchTarget t;
    t.strategy = e.contains("strategy") && e["strategy"].is_string() ? e["strategy"].get<std::string>() : "s3";
    t.key = e["key"].get<std::string>();
    t.url = e["url"].get<std::string>();
    if (e.contains("headers") && e["headers"].is_object()) t.headers = storage_target_headers(e["headers"]);
    out.push_back(std::move(t));
  }
  return out;
}

std::string finalize_batch_body(const std::vector<FinalizeItem>& items) {
  json list = json::array();
  for (const auto& i : items) list.push_back({{"key", i.key}, {"filename", i.filename}});
  return json{{"items", list}}.dump();
}

std::optional<std::vector<BatchResult>> finalize_batch_results(const std::string& body, size_t count) {
  const auto list = listOf(body, "results", count);
  if (!list) return std::nullopt;
  std::vector<BatchResult> out;
  for (const auto& e : *list) {
    BatchResult r;
    if (e.is_object()) {
      if (e.contains("id") && !e["id"].is_null()) {
        r.finalized = true;
        // finalized stays true even when no usable id can be read here, so such a photo is not
        // reported as refused.
        r.asset_id = finalized_asset_id(json{{"id", e["id"]}}.dump());
      }
      if (e.contains("error") && e["error"].is_string()) r.error = e["error"].get<std::string>();
    }
    out.push_back(std::move(r));
  }
  return out;
}

bool names_missing_record(const std::string& body) { return body.find("No query results") != std::string::npos; }

}  // namespace orvanta::online
