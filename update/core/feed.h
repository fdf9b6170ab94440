#pragma once
// The update feed: its address, what is read of its answer, and the decision
// taken from it against the running version.
#include <optional>
#include <string>

namespace orvanta::update {

inline constexpr const char* kFeedPath = "/orvanta-tether/update-feed";
inline constexpr const char* kEnvName = "prod";

// "https://<host>/orvanta-tether/update-feed", with "?product=<slug>" for
// another product; empty without a slug or host.
std::string updateFeedURLStringForSlug(const std::string& slug, const std::string& host);

// "OrvantaPhotoTether/<version> (macOS)"; "1.0" without a running version.
std::string updateUserAgent(const std::string& runningVersion);

// What the feed request came back with.
struct FeedResponse {
  std::optional<std::string> transportError;  // the transfer failed: its description
  std::string finalUrl;                       // after any redirects
  long status = 0;                            // 0 when there was no HTTP answer
  bool hasData = false;
  std::string body;
};

// The three members, each only when it is a non-empty text after trimming;
// or the failure text of the first check that failed.
struct FeedAnswer {
  std::optional<std::string> version, url, notesUrl;
  std::optional<std::string> failure;
};
FeedAnswer readFeedAnswer(const FeedResponse& response, const std::string& host);

// Whether the running version can be compared at all: non-empty, starting
// with a digit, with a number above 0.
bool runningVersionCheckable(const std::string& runningVersion);

struct FeedDecision {
  enum Kind { Failed, UpToDate, Refused, Available } kind = Failed;
  std::string logLine;   // the field-log line, tag included
  std::string failText;  // Failed and Refused
  std::string version;   // Available: without a leading "v"
  std::string url;
  std::optional<std::string> notesUrl;  // kept only when https on the host
  std::string thisVersion;  // the running version, "0" when absent
};
FeedDecision decideOnFeed(const FeedAnswer& answer, const std::optional<std::string>& runningVersion,
                          const std::string& slug, const std::string& host);

}  // namespace orvanta::update
