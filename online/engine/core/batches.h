#pragma once
// The bodies of the presign-batch and finalize-batch calls and the reading
// of their answers. An answer counts only when its list has one element per
// file sent, each belonging to the file at its position; anything else is
// no answer at all, so nothing from it is kept.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::online {

struct PresignWanted {
  std::string capture_uuid;
  std::string filename;
  std::string content_type;
  int64_t size = 0;
};

// One element of a presign-batch answer that holds a usable target.
struct BatchTarget {
  std::string strategy;  // "s3" when the answer has none
  std::string key;
  std::string url;
  std::map<std::string, std::string> headers;
};

// {"files":[{"filename","content_type","size"}, …]}
std::string presign_batch_body(const std::vector<PresignWanted>& files);
// The answer's "targets", position by position (none for an element without
// a non-empty "key" and "url"); nothing when the body is not an object with
// a "targets" array of exactly `count` elements.
std::optional<std::vector<std::optional<BatchTarget>>> presign_batch_targets(const std::string& body, size_t count);

struct FinalizeItem {
  std::string key;
  std::string filename;
};
// {"items":[{"key","filename"}, …]}
std::string finalize_batch_body(const std::vector<FinalizeItem>& items);

// One element of a finalize-batch answer.
struct BatchResult {
  bool finalized = false;  // a non-null "id"
  std::string asset_id;    // that id when it is usable, else empty
  std::optional<std::string> error;  // the "error" when it is text
};
// The answer's "results", position by position (an element that is not an
// object counts as an empty one); nothing when the body is not an object
// with a "results" array of exactly `count` elements.
std::optional<std::vector<BatchResult>> finalize_batch_results(const std::string& body, size_t count);

// A 404 or 405 that names a missing record rather than a missing call.
bool names_missing_record(const std::string& body);

}  // namespace orvanta::online
