// The update feed's answer and the decision taken from it. The input is the
// answer's parts, cut at NUL bytes: the address it finally came from, the
// HTTP status (digits), the running version, and the body. The answer is
// read for the update host, the decision taken, and the download address and
// file name that an offered update leads to are checked against their rules.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "update/core/feed.h"
#include "update/core/url_rule.h"
#include "update/core/versions.h"

namespace update = orvanta::update;
using orvanta::fuzz::require;

namespace {

constexpr const char* kHost = "updates.example.com";

std::vector<std::string> parts(const std::string& input, std::size_t n) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (out.size() + 1 < n) {
    const std::size_t nul = input.find('\0', at);
    if (nul == std::string::npos) break;
    out.push_back(input.substr(at, nul - at));
    at = nul + 1;
  }
  out.push_back(input.substr(std::min(at, input.size())));
  out.resize(n);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto p = parts(std::string(reinterpret_cast<const char*>(data), size), 4);
  update::FeedResponse response;
  response.finalUrl = p[0];
  response.status = 0;
  for (char c : p[1].substr(0, 4))
    if (c >= '0' && c <= '9') response.status = response.status * 10 + (c - '0');
  response.hasData = !p[3].empty();
  response.body = p[3];
  const std::optional<std::string> running = p[2].empty() ? std::nullopt : std::optional<std::string>(p[2]);

  const update::FeedAnswer answer = update::readFeedAnswer(response, kHost);
  for (const auto* member : {&answer.version, &answer.url, &answer.notesUrl})
    if (*member) require(!member->value().empty() && update::trimmed(**member) == **member, "a member not trimmed");
  require(!answer.failure || (!answer.version && !answer.url), "a failed answer with members");

  for (const std::string slug : {update::kProductSlug, "other-product"}) {
    const update::FeedDecision d = update::decideOnFeed(answer, running, slug, kHost);
    require(d.logLine.rfind("[Orvanta][UPDATE] ", 0) == 0, "a log line without its tag");
    switch (d.kind) {
      case update::FeedDecision::Available: {
        require(update::orvanta_update_url_allowed(d.url, slug, kHost), "an offered download outside the folder");
        require(update::urlScheme(d.url) == "https" && update::urlHost(d.url) == kHost, "an offered download elsewhere");
        require(update::compare_versions(*answer.version, d.thisVersion) > 0, "an offer that is no newer");
        if (d.notesUrl) require(update::urlHost(*d.notesUrl) == kHost, "release notes from elsewhere");
        const std::string name = update::downloadFileName(d.url);
        require(!name.empty() && name.find('/') == std::string::npos && name != "." && name != "..",
                "a download file name that leaves its folder");
        for (unsigned char c : name) require(c >= 0x20 && c != 0x7F, "a download file name with a control byte");
        break;
      }
      case update::FeedDecision::Failed:
      case update::FeedDecision::Refused:
        require(!d.failText.empty(), "a failure without its text");
        break;
      case update::FeedDecision::UpToDate:
        break;
    }
  }
  (void)update::runningVersionCheckable(p[2]);
  (void)update::orvanta_version_is_prerelease(p[2]);
  return 0;
}
