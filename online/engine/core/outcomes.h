#pragma once
// How every attempt at an upload ends: the service's and storage's answers
// and the transfer's own outcome read as a failure category, a short code
// and a message (the tables of the transfer of one upload).
#include <cstdint>
#include <optional>
#include <string>

#include "online/account/core/http.h"
#include "online/db/db.h"

namespace orvanta::online {

struct Failure {
  FailureCategory category = FailureCategory::ServerError;
  std::string code;
  std::string message;
  bool operator==(const Failure&) const = default;
};

// The "error" and "message" members of a JSON error body, each only when it
// is text; both empty for anything else.
void orvanta_api_error(const std::string& body, std::string* error, std::string* message);

// A 422 refusing for want of storage: the error "storage_quota_exceeded", or
// a message naming the storage plan (any case).
bool is_quota_refusal(int status, const std::string& error, const std::string& message);

// The presign's answer: none when it is 200 (the target follows).
std::optional<Failure> classify_presign(bool answered, int status, const std::string& body);
// The storage PUT's answer (none: stored, any 2xx). An unanswered transfer
// goes through classify_transfer_outcome.
std::optional<Failure> classify_storage_put(int status);
// The service store's answer (none: stored, exactly 200).
std::optional<Failure> classify_service_store(int status);
// A transfer without a usable answer.
Failure classify_transfer_outcome(const TransferOutcome& outcome, int status);

// What a single finalize's answer means.
enum class FinalizeResult { Success, Park, ParkRateLimited, ParkRenewToken, Rejected };
FinalizeResult classify_finalize(bool answered, int status);

}  // namespace orvanta::online
