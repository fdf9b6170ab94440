// The answer tables of one upload's presign, storage PUT, service store and
// finalize, and the transfer outcomes without an answer.
#include <gtest/gtest.h>

#include "online/engine/core/outcomes.h"

using namespace orvanta::online;
using C = FailureCategory;

namespace {
// Pins how an answer, or the lack of one, becomes a failure category, code and message at each
// step of an upload. The classifiers return no failure when the upload may go on, and the helper
// turns either result into one line, so a row compares the three parts together. "5 401 session
// expired, refreshing" reads as category 5, code 401 and the message. Because the category is
// compared as a number, renumbering the enum changes what the rows expect. Finalize has its own
// result type and is compared directly.
std::string str(const std::optional<Failure>& f) {
  if (!f) return "(goes on)";
  return std::to_string(static_cast<int>(f->category)) + " " + f->code + " " + f->message;
}
}  // namespace

TEST(Outcomes, PresignTable) {
  const std::string full =
      "21 quota Orvanta Media storage is full — photos are safe on this computer and will upload when space frees up";
  struct Case {
    bool answered;
    int status;
    std::string body;
    std::string want;
  };
  // Only 200 goes on; even 201 is a failure. The quota text is looked for on 422 alone, so the
  // same error body on a 500 stays an ordinary server failure. Members that are not text, and
  // bodies that are not JSON, fall back to the plain HTTP message.
  const std::vector<Case> cases = {
      {false, 0, "", "3 net network error during presign"},
      {true, 200, "{}", "(goes on)"},
      {true, 401, "", "5 401 session expired, refreshing"},
      {true, 403, "", "7 403 no upload access to this album"},
      {true, 404, "", "9 presign presign failed (HTTP 404)"},
      {true, 429, "", "12 429 Orvanta Media is busy, uploads pause for a minute"},
      {true, 503, "", "12 429 Orvanta Media is busy, uploads pause for a minute"},
      {true, 422, R"({"error":"storage_quota_exceeded"})", full},
      {true, 422, R"({"error":"invalid","message":"Upgrade your STORAGE Plan to add photos"})", full},
      {true, 422, R"({"error":"invalid","message":"bad size"})", "19 presign presign failed (HTTP 422)"},
      {true, 422, R"({"error":5,"message":["storage plan"]})", "19 presign presign failed (HTTP 422)"},
      {true, 422, "not json", "19 presign presign failed (HTTP 422)"},
      {true, 500, R"({"error":"storage_quota_exceeded"})", "13 presign presign failed (HTTP 500)"},
      {true, 502, "", "13 presign presign failed (HTTP 502)"},
      {true, 409, "", "19 presign presign failed (HTTP 409)"},
      {true, 201, "", "19 presign presign failed (HTTP 201)"},
  };
  // Several rows share status 422, so on a failure the expected text tells which row it was.
  for (const auto& c : cases) EXPECT_EQ(str(classify_presign(c.answered, c.status, c.body)), c.want) << c.status;
}

// The error code must match exactly, including its case, while the message only has to contain
// "storage plan" with the space. The presign table shows that the case of the message does not
// matter.
TEST(Outcomes, QuotaRefusalNeeds422) {
  EXPECT_TRUE(is_quota_refusal(422, "storage_quota_exceeded", ""));
  EXPECT_TRUE(is_quota_refusal(422, "", "over your storage plan"));
  EXPECT_FALSE(is_quota_refusal(413, "storage_quota_exceeded", ""));
  EXPECT_FALSE(is_quota_refusal(422, "Storage_Quota_Exceeded", ""));
  EXPECT_FALSE(is_quota_refusal(422, "", "storageplan"));
}

// Both outputs are overwritten on each call, so a caller never reads a value left from an earlier
// answer. A number or null in place of text gives an empty string.
TEST(Outcomes, ApiErrorReadsTextMembersOnly) {
  std::string e = "x", m = "y";
  orvanta_api_error(R"({"error":"a","message":"b"})", &e, &m);
  EXPECT_EQ(e + "|" + m, "a|b");
  orvanta_api_error(R"({"error":1,"message":null})", &e, &m);
  EXPECT_EQ(e + "|" + m, "|");
  // The strings are filled again so that the empty result below can only come from the call, not
  // from the one before.
  e = m = "x";
  orvanta_api_error("[1]", &e, &m);
  EXPECT_EQ(e + "|" + m, "|");
  // Null outputs and an empty body must both be accepted; the check is that the call returns.
  orvanta_api_error("", nullptr, nullptr);
}

TEST(Outcomes, StoragePutAndServiceStoreTables) {
  // The rows take 200, 201 and 299 as success, and 300 is the first status past that range. A 503
  // is a retry of this upload alone, while 429 pauses uploads.
  const std::vector<std::pair<int, std::string>> put = {
      {200, "(goes on)"},
      {201, "(goes on)"},
      {299, "(goes on)"},
      {503, "14 slowdown storage asked for a moment, retrying"},
      {403, "14 expired upload link expired, getting a new one"},
      {429, "12 429 storage is busy, uploads pause for a minute"},
      {500, "14 s3 S3 upload failed (HTTP 500)"},
      {400, "14 s3 S3 upload failed (HTTP 400)"},
      {300, "14 s3 S3 upload failed (HTTP 300)"},
  };
  for (const auto& [status, want] : put) EXPECT_EQ(str(classify_storage_put(status)), want) << status;
  // The service store is stricter than storage: 201 and 204 are failures here. A 503 also means
  // something else, the same pause as a 429 and not a single retry.
  const std::vector<std::pair<int, std::string>> store = {
      {200, "(goes on)"},
      {201, "13 store store failed (HTTP 201)"},
      {204, "13 store store failed (HTTP 204)"},
      {429, "12 429 Orvanta Media is busy, uploads pause for a minute"},
      {503, "12 429 Orvanta Media is busy, uploads pause for a minute"},
      {500, "13 store store failed (HTTP 500)"},
      {422, "13 store store failed (HTTP 422)"},
  };
  for (const auto& [status, want] : store) EXPECT_EQ(str(classify_service_store(status)), want) << status;
}

TEST(Outcomes, TransferWithoutAnAnswerTable) {
  struct Case {
    TransferOutcome outcome;
    int status;
    std::string want;
  };
  auto code = [](int64_t c) {
    TransferOutcome o;
    o.error_code = c;
    return o;
  };
  // With both flags set the stall wins over the deadline, and either flag wins over the error
  // code. The code is -999 in both outcomes, so only the flags can tell them apart.
  TransferOutcome both;
  both.cancelled = both.timed_out = true;
  both.error_code = -999;
  TransferOutcome late;
  late.timed_out = true;
  late.error_code = -999;
  // The rows mark the edges of the code ranges: -1200 and -1204 are still secure-connection
  // failures, -1205 is not. Codes without a meaning of their own, 0 among them, end in the general
  // failure.
  const std::vector<Case> cases = {
      {both, 0, "3 stall upload cancelled: no progress"},
      {late, 0, "3 deadline upload took too long"},
      {code(-1020), 0, "1 offline no network connection"},
      {code(-1019), 0, "1 offline no network connection"},
      {code(-1018), 0, "1 offline no network connection"},
      {code(-1009), 0, "1 offline no network connection"},
      {code(-1005), 0, "1 offline no network connection"},
      {code(-1006), 0, "2 dns storage host not found"},
      {code(-1003), 0, "2 dns storage host not found"},
      {code(-1001), 0, "3 timeout upload timed out"},
      {code(-1200), 0, "4 tls secure connection to storage failed"},
      {code(-1202), 0, "4 tls secure connection to storage failed"},
      {code(-1204), 0, "4 tls secure connection to storage failed"},
      {code(-1205), 0, "14 s3 upload failed (HTTP 0)"},
      {code(-1100), 0, "14 s3 upload failed (HTTP 0)"},
      {code(-1004), 0, "14 s3 upload failed (HTTP 0)"},
      {code(0), 0, "14 s3 upload failed (HTTP 0)"},
  };
  for (const auto& c : cases) EXPECT_EQ(str(classify_transfer_outcome(c.outcome, c.status)), c.want) << c.outcome.error_code;
}

// A missing answer or a 500 parks the upload for another finalize, and 401, 429 and 503 park it
// with a reason attached. The other answers here, 201 included, are rejections, because only 200
// confirms the image.
TEST(Outcomes, FinalizeTable) {
  using F = FinalizeResult;
  EXPECT_EQ(classify_finalize(false, 0), F::Park);
  EXPECT_EQ(classify_finalize(true, 200), F::Success);
  EXPECT_EQ(classify_finalize(true, 401), F::ParkRenewToken);
  EXPECT_EQ(classify_finalize(true, 429), F::ParkRateLimited);
  EXPECT_EQ(classify_finalize(true, 503), F::ParkRateLimited);
  EXPECT_EQ(classify_finalize(true, 500), F::Park);
  EXPECT_EQ(classify_finalize(true, 502), F::Park);
  EXPECT_EQ(classify_finalize(true, 201), F::Rejected);
  EXPECT_EQ(classify_finalize(true, 404), F::Rejected);
  EXPECT_EQ(classify_finalize(true, 422), F::Rejected);
}
