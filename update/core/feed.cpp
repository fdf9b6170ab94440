/*
 * Builds the update request's address and user agent, then turns the response into a decision in
 * two steps. readFeedAnswer checks the transport, host, status and JSON and yields either a
 * failure text or the members it found; decideOnFeed compares those with the running version.
 * Neither step throws for a bad answer: problems travel as text in the result.
 */
#include "update/core/feed.h"

#include <nlohmann/json.hpp>

#include "update/core/url_rule.h"
#include "update/core/versions.h"

namespace orvanta::update {

std::string updateFeedURLStringForSlug(const std::string& slug, const std::string& host) {
  if (slug.empty() || host.empty()) return {};
  std::string url = "https://" + host + kFeedPath;
  if (slug != kProductSlug) url += "?product=" + slug;
  return url;
}

std::string updateUserAgent(const std::string& runningVersion) {
  return "OrvantaPhotoTether/" + (runningVersion.empty() ? std::string("1.0") : runningVersion) + " (macOS)";
}

FeedAnswer readFeedAnswer(const FeedResponse& r, const std::string& host) {
  FeedAnswer a;
  if (r.transportError) {
    a.failure = *r.transportError;
    return a;
  }
  // The host is checked before status and body, so nothing from another server is read. The two
  // fallbacks differ on purpose: if neither address yields a host, "" and a line break still do
  // not match.
  if (urlHost(r.finalUrl).value_or("") != urlHost("https://" + host).value_or("\n")) {
    a.failure = "The update server sent the request somewhere else, so it was not used.";
    return a;
  }
  if (!r.hasData || r.status != 200) {
    a.failure = "The update server answered with status " + std::to_string(r.status) + ".";
    return a;
  }
  // With exceptions turned off, broken JSON comes back as a discarded value, which is tested next.
  const auto j = nlohmann::json::parse(r.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    a.failure = "The update server's answer could not be read.";
    return a;
  }
  // A member that is missing, blank or not a string counts as absent. A version sent as the number
  // 2 is therefore ignored, while "2" is taken.
  auto member = [&j](const char* name) -> std::optional<std::string> {
    auto it = j.find(name);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    std::string v = trimmed(it->get<std::string>());
    if (v.empty()) return std::nullopt;
    return v;
  };
  a.version = member("version");
  a.url = member("url");
  a.notesUrl = member("notes_url");
  return a;
}

// "0.9" can be checked because of its 9. "0.0" has no number above 0, and "v1.2" does not start
// with a digit.
bool runningVersionCheckable(const std::string& runningVersion) {
  const std::string v = trimmed(runningVersion);
  if (v.empty() || v[0] < '0' || v[0] > '9') return false;
  for (long long n : orvanta_version_numbers(v))
    if (n > 0) return true;
  return false;
}

FeedDecision decideOnFeed(const FeedAnswer& a, const std::optional<std::string>& runningVersion,
                          const std::string& slug, const std::string& host) {
  FeedDecision d;
  // Without a running version the comparison is made against "0", so any higher feed version
  // counts as newer.
  d.thisVersion = runningVersion.value_or("0");
  if (a.failure) {
    d.kind = FeedDecision::Failed;
    d.failText = *a.failure;
    d.logLine = "[Orvanta][UPDATE] check failed: " + *a.failure;
    return d;
  }
  // A feed without a version is treated as having nothing to offer, not as a failure. An equal or
  // lower version ends here too, so an older one is never offered.
  if (!a.version || compare_versions(*a.version, d.thisVersion) <= 0) {
    d.kind = FeedDecision::UpToDate;
    d.logLine = "[Orvanta][UPDATE] up to date (" + d.thisVersion + "; the feed has " + a.version.value_or("nothing") + ")";
    return d;
  }
  if (!a.url || !orvanta_update_url_allowed(*a.url, slug, host)) {
    d.kind = FeedDecision::Refused;
    d.logLine = "[Orvanta][UPDATE] refused " + *a.version + ": " + a.url.value_or("(no url)") +
                " is not in this product's download folder (" + (slug.empty() ? std::string("(none)") : slug) +
                ") on " + host;
    d.failText = "The update server offered a download that does not belong to this app, so it was not used. "
                 "Please try again later.";
    return d;
  }
  d.kind = FeedDecision::Available;
  d.version = *a.version;
  // One leading "v" is removed for display: "v2.1" becomes "2.1". The comparison above used the
  // text as it came.
  if (!d.version.empty() && d.version[0] == 'v') d.version.erase(0, 1);
  d.url = *a.url;
  // Notes on another host or without https are left out, but the update itself is still offered.
  if (a.notesUrl && urlScheme(*a.notesUrl).value_or("") == "https" && urlHost(*a.notesUrl) &&
      *urlHost(*a.notesUrl) == urlHost("https://" + host).value_or("\n"))
    d.notesUrl = a.notesUrl;
  d.logLine = "[Orvanta][UPDATE] " + d.version + " is available (this is " + d.thisVersion + ")";
  return d;
}

}  // namespace orvanta::update
