// The HTTP helpers against the Orvanta Media double over real TLS on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/field_log.h"
#include "media_fixture.h"
#include "sandbox_home.h"
#include "online/account/core/event_stream.h"
#include "online/account/core/http.h"

using namespace orvanta::online;
using orvanta::test::MediaFault;
using orvanta::test::MediaRequest;

namespace {

// Reads the steady clock, so a change of the system time during a wait cannot upset the time
// bounds the tests check.
double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

class HttpHelpers : public orvanta::test::MediaFixture {
 protected:
  // A count of 0 applies the fault to all requests for the path, so a second attempt on a fresh
  // connection stalls as well and the caller's own wait has to end the exchange.
  void stallEveryRequestTo(const std::string& path) {
    MediaFault stall;
    stall.path = path;
    stall.stall = true;
    stall.count = 0;
    media.scriptFault(stall);
  }
};

// Runs one table of calls against a route that answers 200 with an empty object, then compares
// what the double recorded. A new helper form belongs in the table, so that its headers are pinned
// with the rest.
TEST_F(HttpHelpers, EveryFormCarriesTheServiceHeaders) {
  media.route("GET", "/echo", [](const MediaRequest&, auto&) { return orvanta::test::MediaResponse::json(200, {}); });
  media.route("POST", "/echo", [](const MediaRequest&, auto&) { return orvanta::test::MediaResponse::json(200, {}); });
  // In the two optional fields std::nullopt means the header must be absent, which is not the same
  // as present and empty.
  struct Case {
    const char* what;
    std::function<bool()> call;
    std::string method;
    std::optional<std::string> authorization;
    std::optional<std::string> contentType;
    std::string body;
  };
  // Declared ahead of the table because its lambdas capture both by reference.
  int status = 0;
  std::string body;
  // Two results are easy to break here. The fields b="x y" and a="1" are expected on the wire as
  // a=1&b=x%20y, in key order and with the space as %20 rather than a plus sign. An empty token
  // makes the GET and the bodiless POST leave the authorization header out, while the form POST
  // still sends "Bearer " with nothing after it.
  const std::vector<Case> cases = {
      {"GET with a token", [&] { return authed_get(url("/echo"), "tok", &status, &body); }, "GET", "Bearer tok",
       std::nullopt, ""},
      {"GET without a token", [&] { return authed_get(url("/echo"), "", &status, &body); }, "GET", std::nullopt,
       std::nullopt, ""},
      {"bodiless POST with a token", [&] { return authed_post(url("/echo"), "tok", &status, &body); }, "POST",
       "Bearer tok", std::nullopt, ""},
      {"bodiless POST without a token", [&] { return authed_post(url("/echo"), "", &status, &body); }, "POST",
       std::nullopt, std::nullopt, ""},
      {"form POST with a token",
       [&] { return authed_post_fields(url("/echo"), "tok", {{"b", "x y"}, {"a", "1"}}, &status, &body, nullptr, 5); },
       "POST", "Bearer tok", "application/x-www-form-urlencoded", "a=1&b=x%20y"},
      {"form POST with an empty token",
       [&] { return authed_post_fields(url("/echo"), "", {{"a", "1"}}, &status, &body, nullptr, 5); }, "POST",
       "Bearer ", "application/x-www-form-urlencoded", "a=1"},
      {"form POST without fields",
       [&] { return authed_post_fields(url("/echo"), "tok", {}, &status, &body, nullptr, 5); }, "POST", "Bearer tok",
       "application/x-www-form-urlencoded", ""},
      {"JSON POST", [&] { return authed_post_json(url("/echo"), "tok", R"({"k":1})", &status, &body, nullptr); },
       "POST", "Bearer tok", "application/json", R"({"k":1})"},
      {"device sign-in form", [&] { return post_form(url("/echo"), {{"client_id", "c"}}).answered; }, "POST",
       std::nullopt, "application/x-www-form-urlencoded", "client_id=c"},
  };
  for (const auto& c : cases) {
    // Forgets the previous case's request, so that the count of one below belongs to this call
    // alone.
    media.clearRequests();
    ASSERT_TRUE(c.call()) << c.what;
    const auto reqs = media.requests();
    // Fatal rather than EXPECT, since reqs[0] is read next and an empty list would make that
    // undefined.
    ASSERT_EQ(reqs.size(), 1u) << c.what;
    const MediaRequest& r = reqs[0];
    EXPECT_EQ(r.method, c.method) << c.what;
    EXPECT_EQ(r.header("accept"), "application/json") << c.what;
    EXPECT_EQ(r.header("user-agent"), "OrvantaPhotoTetherOnline/1.0 (macOS)") << c.what;
    // Looks in the header map first, so a header that was not sent compares as std::nullopt and
    // not as an empty string.
    EXPECT_EQ(r.headers.count("authorization") ? std::optional(r.header("authorization")) : std::nullopt,
              c.authorization)
        << c.what;
    EXPECT_EQ(r.headers.count("content-type") ? std::optional(r.header("content-type")) : std::nullopt, c.contentType)
        << c.what;
    EXPECT_EQ(r.body, c.body) << c.what;
  }
}

// The helpers return true whenever the server gave a usable answer, error statuses included, and
// hand its status and body through. A caller has to look at the status as well: a 503 gives true
// here, while false is kept for exchanges without an answer.
TEST_F(HttpHelpers, ErrorStatusesAreAnswers) {
  for (int code : {401, 404, 429, 503}) {
    media.scriptFault(MediaFault::answer("", "/api/v1/albums", code, R"({"message":"no"})"));
    int status = 0;
    std::string body;
    EXPECT_TRUE(authed_get(url("/api/v1/albums"), "t", &status, &body)) << code;
    EXPECT_EQ(status, code);
    EXPECT_EQ(body, R"({"message":"no"})");
  }
}

// The retry text is passed on as it came, a number or a date, without being interpreted. A missing
// header and an empty one both give an empty string, so callers cannot tell them apart.
TEST_F(HttpHelpers, RetryAfterAndEmptyBodies) {
  struct Case {
    std::optional<std::string> header;
    std::string expected;
  };
  for (const Case& c : {Case{"120", "120"}, Case{"", ""}, Case{std::nullopt, ""},
                        Case{"Wed, 21 Oct 2015 07:28:00 GMT", "Wed, 21 Oct 2015 07:28:00 GMT"}}) {
    MediaFault f = MediaFault::answer("", "/api/v1/albums", 429, "");
    f.retry_after = c.header;
    media.scriptFault(f);
    int status = 0;
    // Seeded with a marker: a helper that left these alone when the answer has no body or no such
    // header would leave "was" behind and fail the checks.
    std::string body = "was", retry = "was";
    EXPECT_TRUE(authed_get(url("/api/v1/albums"), "t", &status, &body, &retry));
    EXPECT_EQ(status, 429);
    EXPECT_EQ(body, "") << "an answer without a body";
    EXPECT_EQ(retry, c.expected);
    // Scripted anew so that the form POST meets the same 429 as the GET did.
    media.scriptFault(f);
    retry = "was";
    EXPECT_TRUE(authed_post_fields(url("/api/v1/albums"), "t", {}, &status, &body, &retry, 5));
    EXPECT_EQ(retry, c.expected);
  }
}

// An address that cannot be parsed is turned down before the outputs are touched: status stays 7
// and the strings stay "kept". That differs from an exchange that was tried and failed, which
// resets them to 0 and empty, as HttpSilence checks.
TEST_F(HttpHelpers, AnAddressThatDoesNotParseSendsNothing) {
  for (const std::string bad : {"", "not a url", "https://", "foo"}) {
    int status = 7;
    std::string body = "kept", retry = "kept";
    EXPECT_FALSE(authed_get(bad, "t", &status, &body, &retry)) << bad;
    EXPECT_EQ(status, 7);
    EXPECT_EQ(body, "kept");
    EXPECT_EQ(retry, "kept");
    EXPECT_FALSE(authed_post_fields(bad, "t", {{"a", "b"}}, &status, &body, &retry, 5)) << bad;
    EXPECT_EQ(status, 7);
    EXPECT_FALSE(post_form(bad, {}).answered);
  }
  // Checked once after the loop, so one stray request from any of the bad addresses would show.
  EXPECT_TRUE(media.requests().empty());
}

// A stalled body, a dropped connection and an answer slower than the wait.
enum class Silence { Stall, Drop, Slow };

class HttpSilence : public orvanta::test::MediaFixture, public ::testing::WithParamInterface<Silence> {
 protected:
  // A scale of 0.02 brings the GET's 30 second wait down to 0.6 s, so the three kinds of silence
  // can run without long waits.
  HttpSilence() : MediaFixture(0.02) {}
};

// Whatever way the peer stays silent, the caller sees the same result: false, status 0 and empty
// strings, with nothing left over from an earlier call.
TEST_P(HttpSilence, NoAnswerGivesFalseAndStatusZero) {
  MediaFault f;
  f.path = "/api/v1/albums";
  f.count = 0;  // every request: a reused connection that drops is tried once more
  f.stall = GetParam() == Silence::Stall;
  f.drop = GetParam() == Silence::Drop;
  // Five seconds is well beyond both scaled waits: 30 * 0.02 = 0.6 s for the GET and (10 + 2) *
  // 0.02 = 0.24 s for the form POST.
  f.delay = GetParam() == Silence::Slow ? 5 : 0;
  media.scriptFault(f);
  int status = 9;
  std::string body = "was", retry = "was";
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(authed_get(url("/api/v1/albums"), "t", &status, &body, &retry));
  // The extra second is slack for a busy machine. The bound still lies below the 5 s delay, so
  // waiting for the slow answer would fail it.
  EXPECT_LT(seconds_since(t0), 30 * waitScale_ + 1.0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(body, "");
  EXPECT_EQ(retry, "");

  // Set away from 0 again, or the check below would pass on the value the GET left.
  status = 9;
  EXPECT_FALSE(authed_post_fields(url("/api/v1/albums"), "t", {}, &status, &body, &retry, 10));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(body, "");
  EXPECT_FALSE(post_form(url("/api/v1/albums"), {}).answered);
}

INSTANTIATE_TEST_SUITE_P(Kinds, HttpSilence, ::testing::Values(Silence::Stall, Silence::Drop, Silence::Slow));

// The lower bound is what proves the floor. Were 0.2 taken as given, the wait would be 2.2 times
// the scale and end before the 3 times that is expected.
TEST_F(HttpHelpers, FormPostTimeOutHasAFloorOfOneSecond) {
  stallEveryRequestTo("/slow");
  const auto t0 = std::chrono::steady_clock::now();
  int status = 0;
  // Null body and retry pointers are allowed for callers that do not want those values.
  EXPECT_FALSE(authed_post_fields(url("/slow"), "t", {}, &status, nullptr, nullptr, 0.2));
  const double waited = seconds_since(t0);
  // max(1, 0.2) + 2 = 3 s, shortened by the test's scale.
  EXPECT_GE(waited, 3 * waitScale_ - 0.01);
  EXPECT_LT(waited, 3 * waitScale_ + 1.0);
}

TEST_F(HttpHelpers, TheConnectIsGivenAtLeastASecond) {
  // Shortened idle limits (tests, a one-second form post) still leave a
  // handshake on a loaded machine the time it needs.
  media.route("GET", "/echo", [](const MediaRequest&, auto&) { return orvanta::test::MediaResponse::json(200, {}); });
  // The handshake takes 0.3 s, six times the request timeout set below, so the request can succeed
  // only if connecting has a longer allowance of its own.
  media.delayHandshakes(0.3);
  HttpRequest request;
  request.url = url("/echo");
  request.request_timeout = 0.05;
  auto task = orvanta_control_session().start(request);
  ASSERT_TRUE(task);
  // The 5 s are just the test's upper limit. The result is read after the wait has reported the
  // task finished.
  ASSERT_TRUE(task->wait_for(5));
  EXPECT_TRUE(task->result().answered);
  EXPECT_EQ(task->result().status, 200);
}

TEST_F(HttpHelpers, AFileBodyIsSentAgainWhenAKeptConnectionDiesUnderIt) {
  // A kept connection the server closes after taking the request (an idle
  // keep-alive ended as it is reused) is tried again on a fresh one: the
  // file is read again from its start.
  media.route("PUT", "/store", [](const MediaRequest&, auto&) { return orvanta::test::MediaResponse::json(200, {}); });
  const std::string path = orvanta::test::makeTempDir("body") + "/IMG_1.jpg";
  const std::string bytes(200000, 'x');
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the session opens it.
  std::ofstream(path, std::ios::binary) << bytes;
  // One session serves both rounds, because the second round needs the connection the first one
  // left open.
  HttpSession session(HttpSession::Options{1});
  HttpRequest request;
  request.method = "PUT";
  request.url = url("/store");
  request.body_file = path;
  // The order matters: the undropped round comes first and leaves a kept connection, and the
  // dropped round then has its request die on it.
  for (bool dropped : {false, true}) {
    SCOPED_TRACE(dropped);
    if (dropped) {
      // A count of 1 drops the first attempt and lets the next through. Two requests are therefore
      // recorded in that round, against one in the round before.
      MediaFault fault = MediaFault::dropped("PUT", "/store", 1);
      media.scriptFault(fault);
    }
    media.clearRequests();
    auto task = session.start(request);
    ASSERT_TRUE(task);
    ASSERT_TRUE(task->wait_for(10));
    EXPECT_TRUE(task->result().answered) << task->result().error_code;
    EXPECT_EQ(task->result().status, 200);
    const auto reqs = media.requests();
    ASSERT_EQ(reqs.size(), dropped ? 2u : 1u);
    // Compares the last attempt in full. Had the file been read on from where the first attempt
    // stopped, this body would be short or empty.
    EXPECT_EQ(reqs.back().body, bytes);
  }
}

// Three outcomes of the same wait: cancelled, out of time, and answered. The two failures are told
// apart by the flags in the outcome, since the return value is false for both.
TEST_F(HttpHelpers, TheWaitReportsCancelAndDeadline) {
  stallEveryRequestTo("/slow");
  HttpRequest request;
  request.url = url("/slow");
  {
    auto task = orvanta_control_session().start(request);
    ASSERT_TRUE(task);
    TransferOutcome o;
    // Cancelled and late at the first check: reported as cancelled.
    EXPECT_FALSE(orvanta_wait(*task, 0.1, [] { return true; }, &o));
    EXPECT_TRUE(o.cancelled) << "the cancel test comes before the deadline";
    EXPECT_FALSE(o.timed_out);
    EXPECT_EQ(o.error_code, -999);
    // When the wait gives up, the task is already finished, so the caller does not leave a
    // transfer running behind it.
    EXPECT_TRUE(task->finished());
  }
  {
    auto task = orvanta_control_session().start(request);
    TransferOutcome o;
    // An empty cancel function is accepted and means the wait can end by the answer or by the
    // deadline.
    EXPECT_FALSE(orvanta_wait(*task, 0.3, {}, &o));
    EXPECT_TRUE(o.timed_out);
    EXPECT_FALSE(o.cancelled);
  }
  {
    // The same request object is pointed at a path that answers, to show that a success leaves
    // error_code at 0.
    request.url = url("/api/v1/app/version");
    auto task = orvanta_control_session().start(request);
    TransferOutcome o;
    EXPECT_TRUE(orvanta_wait(*task, 5, {}, &o));
    EXPECT_EQ(task->result().status, 200);
    EXPECT_EQ(o.error_code, 0);
  }
}

// Flushes first, so that lines still buffered by the log are in the file when it is read. A file
// that cannot be opened gives an empty string.
std::string fieldLogText() {
  orvanta_field_log_flush();
  std::ifstream in(orvanta_field_log_path(), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A request carrying a credential (a token, a form, a body) goes to the
// address asked and nowhere else: a redirect is no answer, whatever its kind.
TEST_F(HttpHelpers, NoRequestWithACredentialFollowsARedirect) {
  const std::string foreign = "https://" + media.foreignHost();
  struct Form {
    // Gives helpers with different signatures one shape: the call stores the status through the
    // pointer and returns whether there was an answer.
    const char* what;
    const char* method;
    std::function<bool(int*)> call;
  };
  const std::vector<Form> forms = {
      {"renewal form", "POST",
       [&](int* st) {
         return authed_post_fields(url("/api/v1/device/token"), "", {{"refresh_token", "r-1"}}, st, nullptr, nullptr,
                                   5);
       }},
      {"device poll", "POST",
       [&](int* st) {
         const auto r = post_form(url("/api/v1/device/token"), {{"device_code", "d-1"}});
         *st = r.status;
         return r.answered;
       }},
      {"JSON post", "POST",
       [&](int* st) { return authed_post_json(url("/api/v1/device/token"), "tok", "{}", st, nullptr, nullptr); }},
      {"GET with a token", "GET",
       [&](int* st) { return authed_get(url("/api/v1/device/token"), "tok", st, nullptr); }},
      {"bodiless POST with a token", "POST",
       [&](int* st) { return authed_post(url("/api/v1/device/token"), "tok", st, nullptr); }},
  };
  // Both families of redirect are covered. Clients commonly turn a POST into a GET on 301, 302 and
  // 303, whereas 307 and 308 ask for the method and body to be repeated, which would pass the form
  // itself on to the other host.
  for (int code : {301, 302, 303, 307, 308}) {
    for (const auto& f : forms) {
      SCOPED_TRACE(std::string(f.what) + " " + std::to_string(code));
      media.clearRequests();
      MediaFault redirect = MediaFault::answer(f.method, "/api/v1/device/token", code, R"({"secret":"body"})");
      // The target is a different host name that the double also serves, so a redirect that was
      // followed would be recorded instead of vanishing.
      redirect.headers["Location"] = foreign + "/steal";
      media.scriptFault(redirect);
      int status = 9;
      EXPECT_FALSE(f.call(&status)) << "a redirect is no answer";
      EXPECT_EQ(status, 0);
      const auto reqs = media.requests();
      // Size before index again. A second entry would mean that the helper went on to the Location
      // address.
      ASSERT_EQ(reqs.size(), 1u) << "asked once, and only there";
      // An empty listener name is what the double records for a request that arrived at its own
      // host.
      EXPECT_EQ(reqs[0].listener, "");
    }
  }
  const std::string log = fieldLogText();
  EXPECT_NE(log.find("[Orvanta][HTTP] redirect not followed: HTTP 307 to " + media.foreignHost()), std::string::npos)
      << log;
  EXPECT_EQ(log.find("secret"), std::string::npos) << "never the body";
}

// With an empty token there is no credential to protect, so redirects may be followed, but within
// narrow limits: scheme, host and port must all stay the same. Allowing one of them to change
// would break a row of this table.
TEST_F(HttpHelpers, APlainGetFollowsHttpsRedirectsOnItsOwnHostOnly) {
  media.route("GET", "/moved-here", [](const MediaRequest&, auto&) {
    return orvanta::test::MediaResponse::json(200, {{"here", true}});
  });
  struct Case {
    const char* what;
    std::string location;
    bool followed;
  };
  const std::vector<Case> cases = {
      {"the same host", url("/moved-here"), true},
      {"a relative address", "/moved-here", true},
      {"another host", "https://" + media.foreignHost() + "/moved-here", false},
      {"plain http on the same host", "http://" + media.host() + "/moved-here", false},
      {"the same host on another port", "https://" + media.host() + ":8443/moved-here", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    media.clearRequests();
    MediaFault redirect = MediaFault::answer("GET", "/api/v1/app/version", 302, "");
    redirect.headers["Location"] = c.location;
    media.scriptFault(redirect);
    int status = 0;
    std::string body;
    EXPECT_EQ(authed_get(url("/api/v1/app/version"), "", &status, &body), c.followed);
    // A redirect that is not followed counts as no answer, so the caller gets 0 and never sees the
    // 302.
    EXPECT_EQ(status, c.followed ? 200 : 0);
    if (c.followed) EXPECT_EQ(body, R"({"here":true})");
    // Counts arrivals at the target itself, which catches a request that was sent on although the
    // helper reported failure.
    EXPECT_EQ(media.count("GET", "/moved-here"), c.followed ? 1 : 0);
    for (const auto& r : media.requests()) EXPECT_EQ(r.listener, "") << r.path;
  }
  // Ten redirects are followed, the eleventh is not.
  media.clearRequests();
  // Built in a lambda called on the spot, because the Location header has to be set before the
  // fault is handed over.
  media.scriptFault([&] {
    // Eleven answers are scripted: one for the first request and ten for the redirects followed.
    // The eleventh redirect then ends the call, so the count stays at 1 + 10 = 11.
    MediaFault loop = MediaFault::answer("GET", "/loop", 302, "", 11);
    loop.headers["Location"] = "/loop";
    return loop;
  }());
  int status = 0;
  EXPECT_FALSE(authed_get(url("/loop"), "", &status, nullptr));
  EXPECT_EQ(media.count("GET", "/loop"), 11);
}

// A peer that floods or drips: the station keeps no more than the answer
// may hold, waits no longer than the helper's bound, and holds no
// connection once it has given up.
class HttpHostilePeer : public HttpHelpers {
 protected:
  // Every request to the path gets this body.
  void every(const std::string& path, bool endless, double drip, const std::string& body = "") {
    MediaFault f;
    f.path = path;
    // Applies to all requests for the path, so that trying again cannot get round the fault.
    f.count = 0;
    f.endless = endless;
    f.drip = drip;
    // An empty argument keeps the fault's own default body instead of replacing it with nothing.
    if (!body.empty()) f.body = body;
    media.scriptFault(f);
  }
  // The double notices a closed connection a little after the helper has returned, so this looks
  // up to 100 times, 50 ms apart, about 5 s in all, before it gives its verdict.
  bool noConnectionHeld() {
    for (int i = 0; i < 100 && media.openConnections() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return media.openConnections() == 0;
  }
  // Searches the entire field log, so callers look for a path that just their own test uses;
  // otherwise lines from elsewhere would add to the count.
  int logged(const std::string& text) {
    const std::string log = fieldLogText();
    int n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
};

TEST_F(HttpHostilePeer, AnEndlessAnswerIsCutOffAtItsLimitAndItsConnectionClosed) {
  every("/endless", true, 0);
  struct Form {
    const char* what;
    const char* method;
    std::function<bool(int*, std::string*)> call;
  };
  const std::vector<Form> forms = {
      {"GET", "GET", [&](int* st, std::string* b) { return authed_get(url("/endless"), "tok", st, b); }},
      {"GET of a list", "GET",
       [&](int* st, std::string* b) {
         // The one form that asks for the larger limit, which is why it has a log line of its own
         // below.
         return authed_get(url("/endless"), "tok", st, b, nullptr, kListAnswerLimit);
       }},
      {"bodiless POST", "POST", [&](int* st, std::string* b) { return authed_post(url("/endless"), "tok", st, b); }},
      {"form POST",
       "POST",
       [&](int* st, std::string* b) { return authed_post_fields(url("/endless"), "tok", {}, st, b, nullptr, 60); }},
      {"device sign-in form", "POST",
       [&](int* st, std::string* b) {
         const auto r = post_form(url("/endless"), {{"client_id", "c"}});
         *st = r.status;
         *b = r.body;
         return r.answered;
       }},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.what);
    // The double keeps a running total, so the difference gives the bytes sent for this form
    // alone.
    const int64_t sentBefore = media.hostileBytesSent();
    int status = 9;
    std::string body = "was";
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(f.call(&status, &body));
    EXPECT_LT(seconds_since(t0), 30 * waitScale_) << "ended by the limit, not by the wait";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(body, "");
    // Comes before the byte count is read: once no connection is open, the double has stopped
    // sending and the total is steady.
    EXPECT_TRUE(noConnectionHeld());
    // What the double got out is the limit and what the sockets buffer between.
    EXPECT_LT(media.hostileBytesSent() - sentBefore, int64_t(kListAnswerLimit + (64 << 20)));
  }
  EXPECT_EQ(logged("[Orvanta][HTTP] GET 127.0.0.1:"), 0) << "the service host, never its address";
  EXPECT_EQ(logged("[Orvanta][HTTP] GET " + media.host() + ":443/endless: the answer is over 1048576 bytes, so it was "
                   "cut off and not used"),
            1);
  // 16777216 is the list limit, and it appears once, for the GET that asked for it.
  EXPECT_EQ(logged("/endless: the answer is over 16777216 bytes"), 1);
  // Five forms less the list GET leaves four that were cut off at the default limit of 1048576. A
  // form added to the table changes this number.
  EXPECT_EQ(logged("/endless: the answer is over 1048576 bytes, so it was cut off and not used"), 4);
}

TEST_F(HttpHostilePeer, AnAnswerAnnouncedOverItsLimitIsRefusedAtItsHeadAndOneAtItIsRead) {
  // Captured by reference in both handlers below, so it has to outlive the requests they serve.
  const std::string atLimit(kAnswerLimit, 'x');
  media.route("GET", "/at-limit", [&](const MediaRequest&, auto&) {
    orvanta::test::MediaResponse r;
    r.body = atLimit;
    return r;
  });
  media.route("GET", "/over-limit", [&](const MediaRequest&, auto&) {
    orvanta::test::MediaResponse r;
    // One byte more than the limit. Together with the route above it pins the limit as inclusive:
    // 1048576 bytes are read, 1048577 are refused.
    r.body = atLimit + "x";
    return r;
  });
  int status = 0;
  std::string body;
  EXPECT_TRUE(authed_get(url("/at-limit"), "tok", &status, &body));
  EXPECT_EQ(body.size(), kAnswerLimit);
  EXPECT_FALSE(authed_get(url("/over-limit"), "tok", &status, &body));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(body, "");
  EXPECT_TRUE(authed_get(url("/over-limit"), "tok", &status, &body, nullptr, kListAnswerLimit)) << "a list may hold it";
  EXPECT_EQ(body.size(), kAnswerLimit + 1);
  // One line, from the refused read. Reading the same answer under the list limit must not log
  // anything.
  EXPECT_EQ(logged("/over-limit: the answer is over 1048576 bytes"), 1);
}

TEST_F(HttpHostilePeer, TwentyPollsOfAPeerThatDripsAreGivenUpAtTheDeadlineAndHoldNoConnection) {
  // A byte well within the idle limit each time, so only the whole
  // exchange's bound ends it.
  every("/drip", true, 0.05, R"({"order":[)");
  std::vector<std::thread> polls;
  // Sized in advance so that each thread writes its own element without a lock and nothing is
  // reallocated. It holds int because neighbouring elements of a std::vector<bool> may share
  // storage, and writing them from different threads would be a race.
  std::vector<int> answered(20, -1);
  std::vector<double> took(20, 0);
  for (int i = 0; i < 20; ++i)
    polls.emplace_back([&, i] {
      const auto t0 = std::chrono::steady_clock::now();
      int status = 9;
      // The differing query keeps the twenty requests apart, while the path the fault matches
      // stays /drip. The log lines checked below name the path without the query.
      std::string body;
      answered[i] = authed_get(url("/drip?_=" + std::to_string(i)), "hubkey", &status, &body, nullptr) ? 1 : 0;
      took[i] = seconds_since(t0);
    });
  // All threads are joined before the results are read, which makes their plain writes visible
  // here.
  for (auto& t : polls) t.join();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(answered[i], 0) << i;
    // The lower bound shows that the limit on the whole exchange ended the poll and not some
    // earlier failure. The upper one is loose because twenty polls run at once.
    EXPECT_GE(took[i], 30 * waitScale_ - 0.01) << i;
    EXPECT_LT(took[i], 30 * waitScale_ + 10.0) << i;  // the endless drip never ends by itself
  }
  EXPECT_TRUE(noConnectionHeld()) << media.openConnections() << " connections still held";
  // 30 s at the fixture's scale of 0.05 is 1.5 s, with one line for each of the twenty polls.
  EXPECT_EQ(logged("/drip: no whole answer within 1.5 s, so the request was given up"), 20);

  // The form POST's own wait ends it the same way.
  every("/drip-post", true, 0.05);
  int status = 9;
  // A timeout of 1 gives (1 + 2) * 0.05 = 0.15 s, the figure in the log line below.
  EXPECT_FALSE(authed_post_fields(url("/drip-post"), "tok", {}, &status, nullptr, nullptr, 1));
  EXPECT_TRUE(noConnectionHeld());
  EXPECT_EQ(logged("/drip-post: no whole answer within 0.15 s, so the request was given up"), 1);
}

// A relay that sends its events faster than the station takes them: what
// waits for the owner stays within a few frames, and the stream ends, its
// connection closed, as a failure that says why.
TEST(EventStreamFlood, EventsNotTakenAreBoundedAndTheStreamEnds) {
  // A bare socket plays the relay, so the test decides exactly what is sent and can see when the
  // station closes its end. The port is left at 0 for the system to choose, and getsockname puts
  // the chosen one into the address the URL is built from.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Listening starts before the stream does, so a connection made before the relay thread reaches
  // accept waits in the queue and is not refused.
  ASSERT_EQ(::listen(fd, 1), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  std::atomic<bool> closedByStation{false};
  std::thread relay([&] {
    const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    char buf[4096];
    (void)::recv(c, buf, sizeof buf, 0);
    // No Content-Length is given, so the answer has no announced end and the stream lasts until
    // one side closes.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n";
    std::string events;
    while (events.size() < 64 * 1024) events += "data: 0123456789\n";
    // MSG_NOSIGNAL turns a send to a closed connection into an error return. Without it the
    // SIGPIPE would end the whole test program at the very moment the station does what is
    // expected.
    bool open = ::send(c, head.data(), head.size(), MSG_NOSIGNAL) > 0;
    // At most 16 MB, then held open: only the station can end it.
    for (std::size_t sent = 0; open && sent < (std::size_t{16} << 20); sent += events.size())
      open = ::send(c, events.data(), events.size(), MSG_NOSIGNAL) == ssize_t(events.size());
    // If all 16 MB went out, this waits up to 100 * 100 ms = 10 s for the station to close. End of
    // stream or an error counts as closed; received data does not.
    for (int i = 0; open && i < 100; ++i) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0 && ::recv(c, buf, sizeof buf, 0) <= 0) open = false;
    }
    closedByStation = !open;
    ::close(c);
  });

  // Guards the list below, which is filled through the stream's hand-over function while this
  // thread waits elsewhere.
  std::mutex m;
  std::vector<std::function<void()>> waiting;  // handed on, never run until the end
  EventStreamRequest r;
  r.url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/live/v1/sse";
  r.sse = true;
  // Plain variables suffice, because the callbacks that write them run on this thread, when the
  // collected functions are called at the end.
  int messages = 0, status = -1;
  std::string error;
  auto stream = EventStream::start(
      r, [&](std::string) { ++messages; }, [&](int s, std::string e) { status = s, error = e; },
      [&](std::function<void()> fn) {
        std::lock_guard<std::mutex> l(m);
        waiting.push_back(std::move(fn));
      });
  // Returns once the relay has seen the close or given up, so closedByStation has its final value
  // by then.
  relay.join();
  ::close(fd);
  EXPECT_TRUE(closedByStation) << "the station kept reading";
  // Waits for the stream to wind down, so that nothing more is handed over after the list has been
  // taken.
  ASSERT_TRUE(event_streams_idle_within(5));
  std::vector<std::function<void()>> all;
  {
    // The list is taken out under the lock and run without it. A callback that handed on more work
    // while the lock was held would deadlock on this mutex.
    std::lock_guard<std::mutex> l(m);
    all.swap(waiting);
  }
  // The bound is four frames' worth of bytes at 64 bytes an entry. With a max_frame of 65536, for
  // example, it would be 4 * 65536 / 64 = 4096 entries, far below the number of events in 16 MB of
  // 17-byte lines.
  EXPECT_LE(all.size(), 4 * r.max_frame / 64) << "events kept beyond the bound";
  // Run in the order they were handed over. The messages accepted before the cut are still
  // delivered, and the end is reported as status 0 with its reason.
  for (auto& fn : all) fn();
  EXPECT_GT(messages, 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(error, "messages faster than they were taken, cut off");
}

// Two doubles with different authorities, asked in three combinations. In the failing ones a
// single thing is wrong, so each refusal has one possible cause.
TEST(HttpCertificates, AnotherCaOrAnotherNameGivesNoAnswer) {
  orvanta::test::MediaDouble::Options wrongName;
  wrongName.host = "media.orvanta.test";
  wrongName.certificate_names = {"elsewhere.example", "127.0.0.1"};
  orvanta::test::MediaDouble a, b(wrongName);
  ASSERT_TRUE(a.start());
  ASSERT_TRUE(b.start());
  // Replaces the process-wide HTTP settings before asking, so the outcome depends on the authority
  // passed in and not on the query before it.
  auto query = [&](const orvanta::test::MediaDouble& at, const std::string& ca) {
    HttpSettings s;
    s.connect_to = orvanta::test::splitCommas(at.connectTo());
    s.ca_file = ca;
    s.wait_scale = 0.05;
    set_http_settings(s);
    int status = 9;
    std::string body = "x";
    const bool answered = authed_get(at.origin() + "/api/v1/app/version", "", &status, &body);
    return std::make_tuple(answered, status, body);
  };
  // The control case: it shows that this double answers when its own authority is used, so the
  // next refusal must come from the authority alone.
  EXPECT_EQ(query(a, a.caFile()), std::make_tuple(true, 200, std::string("{}")));
  EXPECT_EQ(query(a, b.caFile()), std::make_tuple(false, 0, std::string())) << "a certificate from another CA";
  EXPECT_EQ(query(b, b.caFile()), std::make_tuple(false, 0, std::string())) << "a certificate for another name";
  // Still one after two queries: the refused one ended in the handshake, before any request was
  // sent over it.
  EXPECT_EQ(a.count("GET", "/api/v1/app/version"), 1);
  EXPECT_EQ(b.count("GET", "/api/v1/app/version"), 0);
}

// The result is a number of seconds from now, with -1 for text that gives no usable delay. Zero is
// a valid answer meaning no wait, so callers must not treat it like -1.
TEST(RetryAfter, DigitsDatesAndJunk) {
  // Passed in as the current time, so the date rows do not depend on the machine's clock.
  const int64_t now = 1445412480;  // Wed, 21 Oct 2015 07:28:00 GMT
  struct Case {
    std::string header;
    int64_t seconds;
  };
  // Ten digits are capped at 999999999. A date becomes its distance from now: 07:29:00 less
  // 07:28:00 gives 60, and 07:00:00, already 1680 s past, gives 0 and not a negative number. Long
  // day names, lower case and a missing GMT are accepted, while an impossible day or month, a unit
  // after the digits or a minus sign gives -1.
  const std::vector<Case> cases = {
      {"120", 120},
      {"  7\r\n", 7},
      {"\t0", 0},
      {"999999999", 999999999},
      {"1234567890", 999999999},
      {"Wed, 21 Oct 2015 07:28:30 GMT", 30},
      {"Wednesday, 21 Oct 2015 07:29:00 GMT", 60},
      {"wed, 21 oct 2015 07:28:05", 5},
      {"Wed, 21 Oct 2015 07:00:00 GMT", 0},
      {"", -1},
      {"   ", -1},
      {"soon", -1},
      {"12s", -1},
      {"-5", -1},
      {"Wed, 32 Oct 2015 07:28:00 GMT", -1},
      {"Wed, 21 Foo 2015 07:28:00 GMT", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(retry_after_seconds(c.header, now), c.seconds) << "'" << c.header << "'";
}

}  // namespace
