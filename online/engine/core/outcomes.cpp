/*
 * Turns HTTP statuses, JSON error bodies and transfer error codes into a Failure, or into nothing
 * when the step succeeded. The classifiers are ladders in which the first match wins, so single
 * statuses stand before the ranges that contain them. The short codes are more than labels: the
 * pacing functions test for "expired", "stall", "deadline", "timeout" and "slowdown". Nothing is
 * kept between calls.
 */
#include "online/engine/core/outcomes.h"

#include <nlohmann/json.hpp>

namespace orvanta::online {
namespace {

Failure make(FailureCategory c, const char* code, std::string message) { return {c, code, std::move(message)}; }

std::string http_note(const char* what, int status) {
  return std::string(what) + " (HTTP " + std::to_string(status) + ")";
}

}  // namespace

void orvanta_api_error(const std::string& body, std::string* error, std::string* message) {
  if (error) error->clear();
  if (message) message->clear();
  // With exceptions turned off, malformed JSON comes back as a discarded value, so an HTML error
  // page leaves both texts empty.
  const auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return;
  if (error && j.contains("error") && j["error"].is_string()) *error = j["error"].get<std::string>();
  if (message && j.contains("message") && j["message"].is_string()) *message = j["message"].get<std::string>();
}

bool is_quota_refusal(int status, const std::string& error, const std::string& message) {
  if (status != 422) return false;
  if (error == "storage_quota_exceeded") return true;
  std::string lower = message;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower.find("storage plan") != std::string::npos;
}

std::optional<Failure> classify_presign(bool answered, int status, const std::string& body) {
  using C = FailureCategory;
  if (!answered) return make(C::Interrupted, "net", "network error during presign");
  if (status == 200) return std::nullopt;
  if (status == 401) return make(C::AuthExpired, "401", "session expired, refreshing");
  if (status == 403) return make(C::NoUploadAccess, "403", "no upload access to this album");
  if (status == 404) return make(C::NoGallery, "presign", http_note("presign failed", 404));
  // Has to stand before the test for 500 and above, which would turn a 503 into a ServerError.
  if (status == 429 || status == 503)
    return make(C::RateLimited, "429", "Orvanta Media is busy, uploads pause for a minute");
  // The body matters only for statuses not settled above. A 422 that is not about storage space
  // ends as Rejected, like a 400.
  std::string error, message;
  orvanta_api_error(body, &error, &message);
  if (is_quota_refusal(status, error, message))
    return make(C::QuotaFull, "quota",
                "Orvanta Media storage is full — photos are safe on this computer and will upload when space frees up");
  if (status >= 500) return make(C::ServerError, "presign", http_note("presign failed", status));
  return make(C::Rejected, "presign", http_note("presign failed", status));
}

std::optional<Failure> classify_storage_put(int status) {
  using C = FailureCategory;
  if (status >= 200 && status <= 299) return std::nullopt;
  if (status == 503) return make(C::StorageRetry, "slowdown", "storage asked for a moment, retrying");
  // Unlike a 403 from the presign, this one is retried, and its code "expired" makes
  // finish_failure_delay_ms wait just 1 second.
  if (status == 403) return make(C::StorageRetry, "expired", "upload link expired, getting a new one");
  if (status == 429) return make(C::RateLimited, "429", "storage is busy, uploads pause for a minute");
  return make(C::StorageRetry, "s3", http_note("S3 upload failed", status));
}

std::optional<Failure> classify_service_store(int status) {
  using C = FailureCategory;
  if (status == 200) return std::nullopt;
  if (status == 429 || status == 503)
    return make(C::RateLimited, "429", "Orvanta Media is busy, uploads pause for a minute");
  return make(C::ServerError, "store", http_note("store failed", status));
}

Failure classify_transfer_outcome(const TransferOutcome& o, int status) {
  using C = FailureCategory;
  // Both flags are tested before the error code, because run_transfer reports an abandoned wait as
  // -999, which would otherwise fall through to StorageRetry.
  if (o.cancelled) return make(C::Interrupted, "stall", "upload cancelled: no progress");
  if (o.timed_out) return make(C::Interrupted, "deadline", "upload took too long");
  switch (o.error_code) {
    case -1020:
    case -1019:
    case -1018:
    case -1009:
    case -1005: return make(C::Offline, "offline", "no network connection");
    case -1006:
    case -1003: return make(C::DnsFailure, "dns", "storage host not found");
    case -1001: return make(C::Interrupted, "timeout", "upload timed out");
    default: break;
  }
  if (o.error_code <= -1200 && o.error_code >= -1204)
    return make(C::TlsFailure, "tls", "secure connection to storage failed");
  // put_file gives status 0 when no answer came, so the note then reads "upload failed (HTTP 0)".
  return make(C::StorageRetry, "s3", http_note("upload failed", status));
}

FinalizeResult classify_finalize(bool answered, int status) {
  // Without an answer the status means nothing, so this test comes first.
  if (!answered) return FinalizeResult::Park;
  if (status == 200) return FinalizeResult::Success;
  if (status == 401) return FinalizeResult::ParkRenewToken;
  if (status == 429 || status == 503) return FinalizeResult::ParkRateLimited;
  if (status >= 500) return FinalizeResult::Park;
  return FinalizeResult::Rejected;
}

}  // namespace orvanta::online
