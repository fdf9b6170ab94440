// The feed request and the image download against the update site double.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "child_wait.h"
#include "platform/dispatch/dispatch.h"
#include "sandbox_home.h"
#include "update/core/feed.h"
#include "update/core/site.h"
#include "update/core/url_rule.h"
#include "update_fixture.h"
#include "update_site_double.h"

namespace fs = std::filesystem;
using namespace orvanta::update;
using orvanta::test::UpdateSiteDouble;
using orvanta::test::UpdateSiteRule;
using ::testing::HasSubstr;

namespace {

// Runs the real client code against a local HTTPS server. Tests change site, the server's rules or
// the feed file first, and then call check() or download(), which read site at that moment.
class Site : public ::testing::Test {
 protected:
  void SetUp() override {
    root = orvanta::test::makeTempDir("root");
    UpdateSiteDouble::Options o;
    o.root = root;
    o.stateDir = orvanta::test::makeTempDir("state");
    dbl = std::make_unique<UpdateSiteDouble>(o);
    std::string error;
    // A fatal failure here keeps the test body from running without a server.
    ASSERT_TRUE(dbl->start(&error)) << error;
    site.host = dbl->host();
    // Connections to port 443 of either host go to the double's local port. The URLs keep their
    // real names and default port, so the URL rule and the certificate's name check see what they
    // would see in use.
    site.connectTo = {dbl->host() + ":443:127.0.0.1:" + std::to_string(dbl->port()),
                      dbl->cdnHost() + ":443:127.0.0.1:" + std::to_string(dbl->port())};
    site.caFile = dbl->caFile();
    // One second each keeps the stalled cases short.
    site.feedTimeout = 1;
    site.downloadIdleTimeout = 1;
    // Apart from the served files and the double's state, so whatever appears here was left by a
    // download or put here by the test.
    cache = orvanta::test::makeTempDir("Updates");
    image = std::string(300'000, 'i');
    orvanta::test::writeText(root + "/downloads/orvanta-tether/OrvantaTether-7.6.dmg", image);
  }

  void feed(const std::string& json) { orvanta::test::writeText(root + "/orvanta-tether/update-feed", json); }
  // Takes the whole way from request to decision. Transport errors, bad statuses and unreadable
  // answers all come out as failText, so the tests need to look at one result type.
  FeedDecision check(const std::string& running = "7.5") {
    const auto r = fetchFeed(site, updateFeedURLStringForSlug(kProductSlug, site.host), updateUserAgent(running));
    return decideOnFeed(readFeedAnswer(r, site.host), running, kProductSlug, site.host);
  }
  std::string url(const std::string& name = "OrvantaTether-7.6.dmg") {
    return "https://" + site.host + "/downloads/orvanta-tether/" + name;
  }

  // Shared by the download's callbacks and the waiting test, with mu guarding the fields. The
  // callbacks hold it by shared pointer, so one that runs after the wait has given up still writes
  // to live memory.
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::optional<std::string> path, error;
    std::vector<double> progress;
    std::string log;
  };
  // Runs one download to its end (the double's own bounds keep this short).
  std::shared_ptr<Done> download(const std::string& from, std::function<void(UpdateDownload&)> tweak = nullptr) {
    auto d = std::make_shared<Done>();
    auto dl = std::make_shared<UpdateDownload>(site);
    const std::string host = site.host;
    // The host is copied into the rule, so the callback does not reach back into the fixture.
    dl->allowed = [host](const std::string& u) { return orvanta_update_url_allowed(u, kProductSlug, host); };
    dl->destination = cache + "/" + downloadFileName(from);
    dl->userAgent = updateUserAgent("7.5");
    dl->onProgress = [d](double f) {
      std::lock_guard<std::mutex> l(d->mu);
      d->progress.push_back(f);
    };
    dl->log = [d](const std::string& line) {
      std::lock_guard<std::mutex> l(d->mu);
      d->log += line + "\n";
    };
    dl->onDone = [d](const std::optional<std::string>& p, const std::optional<std::string>& e) {
      std::lock_guard<std::mutex> l(d->mu);
      d->path = p;
      d->error = e;
      d->done = true;
      d->cv.notify_all();
    };
    // Runs after the defaults are set and before the start, so a test can replace any of them.
    if (tweak) tweak(*dl);
    dl->start(from);
    std::unique_lock<std::mutex> l(d->mu);
    // The predicate covers an onDone that came before the wait began. After 30 s the wait ends
    // with done still false, which is why callers check done or the result first.
    d->cv.wait_for(l, std::chrono::seconds(30), [&] { return d->done; });
    return d;
  }

  std::string root, cache, image;
  std::unique_ptr<UpdateSiteDouble> dbl;
  UpdateSite site;
};

}  // namespace

TEST_F(Site, FeedUpToDateOrAvailable) {
  feed(R"({"version": "7.5", "url": ")" + url() + R"("})");
  EXPECT_EQ(check().kind, FeedDecision::UpToDate);
  feed(R"({"version": "7.6", "url": ")" + url() + R"(", "notes_url": "https://)" + site.host + R"(/notes/7.6"})");
  auto d = check();
  ASSERT_EQ(d.kind, FeedDecision::Available) << d.logLine;
  EXPECT_EQ(d.notesUrl, "https://" + site.host + "/notes/7.6");
  // The notes link points at the CDN host instead of the update host, so it is left out of the
  // decision.
  feed(R"({"version": "7.6", "url": ")" + url() + R"(", "notes_url": "https://)" + dbl->cdnHost() + R"(/n"})");
  EXPECT_EQ(check().notesUrl, std::nullopt);

  const auto requests = dbl->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().path, "/orvanta-tether/update-feed");
  // The double keeps header names in lower case, whatever the client sent.
  EXPECT_EQ(requests.back().headers.at("accept"), "application/json");
  EXPECT_EQ(requests.back().headers.at("user-agent"), "OrvantaPhotoTether/7.5 (macOS)");
  EXPECT_THAT(orvanta::test::readText(dbl->stateDir() + "/requests.jsonl"), HasSubstr("/orvanta-tether/update-feed"));
}

TEST_F(Site, FeedFailures) {
  feed(R"({"version": "7.6", "url": ")" + url() + R"("})");
  // Redirected to another host: read, then refused.
  UpdateSiteRule r;
  r.path = "/orvanta-tether/update-feed";
  r.location = "https://" + dbl->cdnHost() + "/orvanta-tether/update-feed";
  // The rule is spent after one request, so the next check meets the next rule or the feed file
  // again.
  r.count = 1;
  dbl->addRule(r);
  EXPECT_EQ(check().failText, "The update server sent the request somewhere else, so it was not used.");
  // The last request reached the CDN host: the redirect was followed, and the answer was refused
  // for where it came from.
  EXPECT_EQ(dbl->requests().back().host, dbl->cdnHost());

  // 304 is a failure like 500. It carries no feed to decide on.
  for (int status : {304, 500}) {
    UpdateSiteRule s;
    s.path = "/orvanta-tether/update-feed";
    s.status = status;
    s.count = 1;
    dbl->addRule(s);
    EXPECT_EQ(check().failText, "The update server answered with status " + std::to_string(status) + ".");
  }
  // Valid JSON, but a list where an object with a version is needed.
  feed("[1, 2]");
  EXPECT_EQ(check().failText, "The update server's answer could not be read.");

  // A stalled feed ends at its time-out.
  feed(R"({"version": "7.6", "url": ")" + url() + R"(", "padding": "................"})");
  UpdateSiteRule stall;
  stall.path = "/orvanta-tether/update-feed";
  stall.stall = true;
  dbl->addRule(stall);
  EXPECT_EQ(check().failText, "The request timed out.");
}

TEST_F(Site, AFeedThatDripsIsGivenUpAtItsDeadline) {
  // Each byte well within the idle limit: only the whole exchange's bound ends it.
  // Dripped whole, the feed would take over 20 s.
  feed(R"({"version": "7.6", "url": ")" + url() + R"(", "padding": ")" + std::string(400, '.') + R"("})");
  UpdateSiteRule drip;
  drip.path = "/orvanta-tether/update-feed";
  drip.drip = 0.05;
  dbl->addRule(drip);
  // Longer than the 1 s feedTimeout, so the two limits can be told apart by the time taken.
  site.feedDeadline = 1.5;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(check().failText, "The request timed out.");
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Ending near 1 s would mean the idle limit had fired, although a byte arrives each 0.05 s. The
  // small slack below 1.5 s allows for timer rounding.
  EXPECT_GE(took, 1.4);
  EXPECT_LT(took, 10);  // at its deadline, long before the drip's end
}

TEST_F(Site, FeedOverTheWrongCertificateFails) {
  feed(R"({"version": "7.6", "url": ")" + url() + R"("})");
  const std::string other = cache + "/other-ca.pem";
  orvanta::test::writeText(other, orvanta::test::update_site_other_ca_pem());
  // The server still presents its own certificate. The client now trusts a different authority, so
  // the chain cannot be verified.
  site.caFile = other;
  EXPECT_EQ(check().failText, "An SSL error has occurred and a secure connection to the server cannot be made.");

  // The double's certificate does not name this host.
  site.caFile = dbl->caFile();
  site.host = "elsewhere.orvanta.test";
  // The old entries match the old host names only, so the new name needs its own entry to reach
  // the double at all.
  site.connectTo = {"elsewhere.orvanta.test:443:127.0.0.1:" + std::to_string(dbl->port())};
  EXPECT_EQ(check().failText, "An SSL error has occurred and a secure connection to the server cannot be made.");
  // The handshake failed first, so no feed request was ever sent over either connection.
  for (const auto& r : dbl->requests()) EXPECT_NE(r.path, "/orvanta-tether/update-feed");
}

TEST_F(Site, ADownloadLandsAtItsDestination) {
  auto d = download(url());
  ASSERT_TRUE(d->done);
  EXPECT_EQ(d->error, std::nullopt);
  ASSERT_EQ(d->path, cache + "/OrvantaTether-7.6.dmg");
  EXPECT_EQ(orvanta::test::readText(*d->path), image);
  ASSERT_FALSE(d->progress.empty());
  EXPECT_DOUBLE_EQ(d->progress.back(), 1.0);
  // The finished image is the sole entry, with no partial file left beside it.
  EXPECT_EQ(orvanta::test::treeBelow(cache), (std::vector<std::string>{"OrvantaTether-7.6.dmg"}));
  EXPECT_EQ(dbl->requests().back().headers.at("user-agent"), "OrvantaPhotoTether/7.5 (macOS)");
}

// Each rule spoils one download. The refused redirect is reported as its own status 302, with the
// target named only in the log. The oversized case is refused on the announced length.
TEST_F(Site, DownloadRefusals) {
  struct Case {
    std::string what;
    UpdateSiteRule rule;
    std::string error;
    std::string logged;
  } cases[] = {
      {"a redirect to the CDN", {.path = "/downloads/*", .location = "https://cdn.updates.orvanta.test/downloads/orvanta-tether/x.dmg"},
       "The download server answered with status 302.",
       "[Orvanta][UPDATE] redirect refused: https://cdn.updates.orvanta.test/downloads/orvanta-tether/x.dmg"},
      {"403", {.path = "/downloads/*", .status = 403}, "The download server refused the app (status 403).", ""},
      {"404", {.path = "/downloads/*", .status = 404}, "The download server answered with status 404.", ""},
      {"a web page", {.path = "/downloads/*", .contentType = "text/html; charset=utf-8"},
       "The download server sent a web page instead of the app.", ""},
      {"an announced 2,000,000,001 bytes", {.path = "/downloads/*", .announce = 2'000'000'001ULL},
       "The download is far larger than any Orvanta Tether build, so it was stopped.", ""},
      {"a stalled body", {.path = "/downloads/*", .stall = true}, "The request timed out.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // These rules have no count, so the one from the case before would otherwise still answer.
    dbl->clearRules();
    dbl->addRule(c.rule);
    auto d = download(url());
    ASSERT_TRUE(d->done);
    EXPECT_EQ(d->path, std::nullopt);
    EXPECT_EQ(d->error, c.error);
    if (!c.logged.empty()) {
      EXPECT_THAT(d->log, HasSubstr(c.logged));
    }
    if (c.rule.announce) {
      // Refused before any progress was reported, so the size was judged from the announcement and
      // not by counting bytes.
      EXPECT_TRUE(d->progress.empty());
    }
    // A failed download removes its partial file too.
    EXPECT_TRUE(orvanta::test::treeBelow(cache).empty());
  }
}

TEST_F(Site, AnAllowedRedirectIsFollowed) {
  orvanta::test::writeText(root + "/downloads/orvanta-tether/moved.dmg", "moved image");
  UpdateSiteRule r;
  r.path = "/downloads/orvanta-tether/OrvantaTether-7.6.dmg";
  // The target passes the same URL rule as the first address, which is what lets the redirect
  // through. The destination was already named from the first URL.
  r.location = url("moved.dmg");
  dbl->addRule(r);
  auto d = download(url());
  EXPECT_EQ(d->error, std::nullopt);
  ASSERT_TRUE(d->path);
  EXPECT_EQ(orvanta::test::readText(*d->path), "moved image");
}

TEST_F(Site, ADownloadOverTheWrongCertificateFetchesNothing) {
  site.caFile = cache + "/other-ca.pem";
  orvanta::test::writeText(site.caFile, orvanta::test::update_site_other_ca_pem());
  auto d = download(url());
  EXPECT_EQ(d->error, "An SSL error has occurred and a secure connection to the server cannot be made.");
  // The certificate is checked before any HTTP request is sent.
  EXPECT_TRUE(dbl->requests().empty());
  // The test put this file in the cache folder itself, so it has to go before the folder can be
  // checked for leftovers.
  fs::remove(site.caFile);
  EXPECT_TRUE(orvanta::test::treeBelow(cache).empty());
}

TEST_F(Site, ACancelledDownloadNeverReports) {
  UpdateSiteRule stall;
  stall.path = "/downloads/*";
  stall.stall = true;
  dbl->addRule(stall);
  // Well above the fixture's 1 s, so the stall cannot time out and finish the download before the
  // cancel does.
  site.downloadIdleTimeout = 30;
  // Held by shared pointer, so a callback that came late would still have somewhere valid to
  // write.
  auto d = std::make_shared<bool>(false);
  auto dl = std::make_shared<UpdateDownload>(site);
  dl->allowed = [](const std::string&) { return true; };
  dl->destination = cache + "/x.dmg";
  dl->onDone = [d](const auto&, const auto&) { *d = true; };
  std::atomic<bool> started{false};
  dl->onProgress = [&started](double) { started = true; };
  dl->start(url());
  // Progress shows that the transfer is under way, so the cancel interrupts a running download and
  // not one still waiting to start.
  ASSERT_TRUE(orvanta::test::waitUntil([&] { return started.load(); }, 30));
  dl->cancel();
  EXPECT_TRUE(dl->finished());
  // A result that arrives after the cancel is dropped, because the download already counts as
  // finished.
  dl->finishWithPath(std::nullopt, std::string("late"));
  EXPECT_FALSE(*d);
  // Lets work already queued run out first. An onDone waiting in the queue would have been called
  // by the time of the second check.
  ASSERT_TRUE(orvanta::globalAsyncIdleWithin(10));
  EXPECT_FALSE(*d);
  EXPECT_TRUE(orvanta::test::treeBelow(cache).empty());
}
