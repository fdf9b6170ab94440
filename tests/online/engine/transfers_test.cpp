// File transfers against the Orvanta Media double over loopback TLS: the
// storage PUT and the multipart store, progress, cancel, deadline, files that
// cannot be read, and the private multipart body.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>

#include "media_double.h"
#include "online/engine/core/transfers.h"
#include "sandbox_home.h"
#include "tests/online/account/media_fixture.h"

using namespace orvanta::online;
using orvanta::test::MediaFault;
using orvanta::test::MediaRequest;
using orvanta::test::MediaResponse;

namespace {

// Elapsed seconds on the steady clock, so a change of the system time during a test cannot upset
// the timing bounds below.
double since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Repeatable content whose errors show up in a hash. Multiplying by 131 alone would repeat every
// 256 bytes, so a block moved by 256 would go unnoticed; adding i / 977 shifts the pattern as it
// goes. Byte 1 is 131, byte 2 is 262 & 0xff = 6, and byte 977 is 244 where the plain product would
// give 243.
std::string patterned(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  return s;
}

// Each test gets the media double with two scripted routes, a private TMPDIR and a separate folder
// for photos. A test writes a photo, sends it, then checks what the double recorded and what is
// left in TMPDIR.
class Transfers : public orvanta::test::MediaFixture {
 protected:
  void SetUp() override {
    MediaFixture::SetUp();
    tmp = orvanta::test::makeTempDir("tmp");
    // Temporary files that follow TMPDIR land in this test's own directory, which is what lets
    // tempFiles() see leftovers.
    setenv("TMPDIR", tmp.c_str(), 1);
    // Kept apart from tmp, so the source photos are never counted as leftovers.
    photos = orvanta::test::makeTempDir("photos");
    // Echo routes answer what the test scripts.
    media.route("PUT", "/put/*", [this](const MediaRequest&, auto&) { return MediaResponse::json(putStatus, {}); });
    // Keeps the raw body and its type for the byte-level checks. The handler writes into the
    // fixture through this, so tests read both fields only after the upload call has returned.
    media.route("POST", "/store/*", [this](const MediaRequest& r, auto&) {
      lastBody = r.body;
      lastType = r.header("content-type");
      return MediaResponse::json(200, {{"stored", true}});
    });
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    MediaFixture::TearDown();
  }
  std::string photo(const std::string& name, const std::string& bytes) {
    const std::string p = photos + "/" + name;
    // The unnamed stream is closed at the end of this statement, so the bytes are flushed before
    // the path is handed out.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // A large sparse file: more than loopback's socket buffers hold.
  std::string bigPhoto(const std::string& name, off_t size) {
    const std::string p = photos + "/" + name;
    std::ofstream(p, std::ios::binary).close();
    // Growing the empty file leaves a hole that reads as zeros, so 64 MiB costs almost no disk
    // space or time.
    EXPECT_EQ(::truncate(p.c_str(), size), 0);
    return p;
  }
  // Names left in the private TMPDIR. Dot names are skipped, which also drops "." and "..". A
  // directory that cannot be opened gives an empty set, the same result as one with no leftovers.
  std::set<std::string> tempFiles() const {
    std::set<std::string> out;
    if (DIR* d = ::opendir(tmp.c_str())) {
      while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') out.insert(e->d_name);
      ::closedir(d);
    }
    return out;
  }
  // Makes the double stop reading the matching request, so the sender blocks once the socket
  // buffers are full. Pair it with bigPhoto(): a small file could fit into the buffers and never
  // get stuck.
  void stopReading(const std::string& method, const std::string& path) {
    MediaFault f;
    f.method = method;
    f.path = path;
    f.stop_reading = true;
    media.scriptFault(f);
  }

  std::string tmp, photos, lastBody, lastType;
  // Read by the PUT route at the time of each request, so a test can change it between two
  // transfers.
  int putStatus = 200;
};

TEST_F(Transfers, PutCarriesExactlyTheTargetsHeadersAndReportsProgress) {
  const std::string bytes = patterned(300000);
  const std::string path = photo("Anna_0001.JPG", bytes);
  // Starting at -1 tells a callback that never ran from one that reported zero.
  std::atomic<int64_t> lastSent{-1}, lastTotal{-1};
  std::atomic<int> calls{0};
  int status = -1;
  TransferOutcome outcome;
  ASSERT_TRUE(put_file(url("/put/a"), {{"X-Example", "1"}, {"Content-Type", "image/jpeg"}}, path, {}, &status,
                       &outcome, [&](int64_t sent, int64_t total) {
                         ++calls;
                         lastSent = sent;
                         lastTotal = total;
                       }));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(outcome.error_code, 0);
  const auto reqs = media.requests();
  ASSERT_EQ(reqs.size(), 1u);
  std::set<std::string> names;
  for (const auto& [name, value] : reqs[0].headers) names.insert(name);
  // Comparing the whole set makes an extra header fail as surely as a missing one. The double
  // records names in lower case, so X-Example appears as x-example.
  EXPECT_EQ(names, (std::set<std::string>{"host", "content-length", "content-type", "x-example"}))
      << "no Accept, Expect, User-Agent, Authorization or chunking of our own";
  EXPECT_EQ(reqs[0].header("content-length"), "300000");
  EXPECT_EQ(reqs[0].header("x-example"), "1");
  EXPECT_EQ(reqs[0].file_size, 300000);
  EXPECT_EQ(reqs[0].file_sha256, orvanta::test::sha256_hex(bytes));
  EXPECT_EQ(reqs[0].status, 200);
  EXPECT_GT(calls.load(), 0);
  // These are the values of the last callback, so progress has to finish at the full size and not
  // merely come near it.
  EXPECT_EQ(lastSent.load(), 300000);
  EXPECT_EQ(lastTotal.load(), 300000);

  // Without a Content-Type in the map none is sent; an empty progress callable is fine.
  media.clearRequests();
  // Also shows that the outcome pointer may be null.
  ASSERT_TRUE(put_file(url("/put/b"), {{"x-a", "b"}}, path, {}, &status, nullptr, {}));
  EXPECT_EQ(media.requests().at(0).headers.count("content-type"), 0u);
}

TEST_F(Transfers, PutAnswersAreAnswersWhateverTheirStatus) {
  const std::string path = photo("a.jpg", "abc");
  for (int s : {201, 403, 500, 503}) {
    putStatus = s;
    int status = 0;
    TransferOutcome o;
    // The return value says that an HTTP answer arrived, not that it was a good one: a 500 still
    // gives true with error code 0, and callers have to look at status.
    EXPECT_TRUE(put_file(url("/put/x"), {}, path, {}, &status, &o, {})) << s;
    EXPECT_EQ(status, s);
    EXPECT_EQ(o.error_code, 0);
  }
}

TEST_F(Transfers, CancelEndsWithinAStepAndTheGrace) {
  const std::string path = bigPhoto("big.jpg", 64 << 20);
  stopReading("PUT", "/put/*");
  std::atomic<bool> cancel{false};
  const auto start = std::chrono::steady_clock::now();
  // Cancels from a second thread because put_file blocks this one. The flag is captured by
  // reference, so the thread must be joined before the flag goes out of scope.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
  });
  int status = -1;
  TransferOutcome outcome;
  TransferLimits limits;
  limits.should_cancel = [&] { return cancel.load(); };
  // EXPECT and not ASSERT: an early return would destroy a thread that is still joinable, which
  // terminates the process.
  EXPECT_FALSE(put_file(url("/put/c"), {}, path, limits, &status, &outcome, {}));
  canceller.join();
  // 300 ms until the flag is set, one 250 ms step to notice it and a second of slack: 1.55 s in
  // all.
  EXPECT_LT(since(start), 0.3 + 0.25 + 1.0) << "one 250 ms step and the cancel";
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_FALSE(outcome.timed_out);
  // A cancel and a passed deadline share this code, so only the two flags above tell them apart.
  EXPECT_EQ(outcome.error_code, -999);
  EXPECT_EQ(status, 0);
}

TEST_F(Transfers, TheDeadlineEndsAStuckTransfer) {
  const std::string path = bigPhoto("big.jpg", 64 << 20);
  stopReading("PUT", "/put/*");
  TransferLimits limits;
  limits.deadline = 0.5;
  // Set far above the deadline, so an end within 1.75 s can only come from the deadline.
  limits.request_timeout = 30;
  TransferOutcome outcome;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(put_file(url("/put/d"), {}, path, limits, nullptr, &outcome, {}));
  EXPECT_LT(since(start), 0.5 + 0.25 + 1.0);
  EXPECT_TRUE(outcome.timed_out);
  EXPECT_FALSE(outcome.cancelled);
  EXPECT_EQ(outcome.error_code, -999);
}

TEST_F(Transfers, FilesThePutCannotReadTable) {
  const std::string folder = orvanta::test::makeTempDir("folder");
  struct Case {
    const char* what;
    std::string path;
    int64_t code;
  };
  // Each kind of unreadable path has its own code, and status is reset from -1 to 0 in each case.
  std::vector<Case> cases = {{"a missing file", photos + "/gone.jpg", -1100}, {"a folder", folder, -1101}};
  // Root can read a file whatever its mode, so the permission case would not fail there and is
  // left out.
  if (::geteuid() != 0) {
    const std::string locked = photo("locked.jpg", "x");
    ::chmod(locked.c_str(), 0);
    cases.push_back({"a file without read permission", locked, -1102});
  }
  for (const auto& c : cases) {
    int status = -1;
    TransferOutcome o;
    EXPECT_FALSE(put_file(url("/put/e"), {}, c.path, {}, &status, &o, {})) << c.what;
    EXPECT_EQ(o.error_code, c.code) << c.what;
    EXPECT_EQ(status, 0) << c.what;
  }
  EXPECT_EQ(media.count("PUT", "/put/*"), 0) << "nothing is sent";
}

TEST_F(Transfers, NothingIsSentForABadAddressOrNoPath) {
  const std::string path = photo("a.jpg", "abc");
  // Odd starting values show which outputs are touched: status goes from 7 to 0, while the 5 in
  // the outcome has to survive all the calls below.
  int status = 7;
  TransferOutcome o;
  o.error_code = 5;
  EXPECT_FALSE(put_file("not a url", {}, path, {}, &status, &o, {}));
  EXPECT_FALSE(put_file(url("/put/f"), {}, "", {}, &status, &o, {}));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(o.error_code, 5) << "the outcome is left alone";
  std::string body = "x";
  EXPECT_FALSE(authed_upload_local("::", "tok", "k", path, {}, &status, &body, &o, {}));
  EXPECT_TRUE(media.requests().empty());
  EXPECT_TRUE(tempFiles().empty());
}

TEST_F(Transfers, ConnectionLostMidBodyIsNoNetwork) {
  const std::string path = bigPhoto("big.jpg", 8 << 20);
  MediaFault f;
  f.method = "PUT";
  f.path = "/put/*";
  // The connection closes after 100000 of 8388608 bytes, well before the body is complete.
  f.close_after = 100000;
  media.scriptFault(f);
  TransferOutcome o;
  EXPECT_FALSE(put_file(url("/put/g"), {}, path, {}, nullptr, &o, {}));
  EXPECT_EQ(o.error_code, -1005);
}

TEST_F(Transfers, NobodyListeningIsCannotConnect) {
  const std::string path = photo("a.jpg", "abc");
  auto s = orvanta::online::http_settings();
  // Redirects the double's host and port 443 to a loopback port where no listener is expected. The
  // settings are copied first, so the others keep their values.
  s.connect_to = {media.host() + ":443:127.0.0.1:1"};
  orvanta::online::set_http_settings(s);
  TransferOutcome o;
  EXPECT_FALSE(put_file(url("/put/h"), {}, path, {}, nullptr, &o, {}));
  EXPECT_EQ(o.error_code, -1004);
}

TEST_F(Transfers, TheMultipartBodyIsByteExactAndItsFileGoneOnEveryPath) {
  const std::string bytes = patterned(200000);
  const std::string path = photo("Anna_0001.JPG", bytes);
  int status = 0;
  std::string body;
  TransferOutcome o;
  std::atomic<int64_t> sent{0}, expected{0};
  ASSERT_TRUE(authed_upload_local(url("/store/1"), "tok", "g101/key", path, {}, &status, &body, &o,
                                  [&](int64_t s, int64_t e) {
                                    sent = s;
                                    expected = e;
                                  }));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, R"({"stored":true})");
  // rfind with position 0 is a starts-with test.
  ASSERT_EQ(lastType.rfind("multipart/form-data; boundary=orvanta-", 0), 0u) << lastType;
  const std::string boundary = lastType.substr(std::string("multipart/form-data; boundary=").size());
  // The prefix of 8 characters plus a 36-character uuid makes 44.
  EXPECT_EQ(boundary.size(), std::string("orvanta-").size() + 36);
  EXPECT_EQ(boundary.substr(8).find_first_of("abcdef"), std::string::npos) << "an upper-case uuid";
  // The boundary is taken from the header the double received, so the expected body can be built
  // around a value that is not known beforehand.
  const std::string want = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\ng101/key\r\n--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"Anna_0001.JPG\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\n" +
                           bytes + "\r\n--" + boundary + "--\r\n";
  // A plain comparison, so a failure does not print two bodies of 200 kB each.
  EXPECT_TRUE(lastBody == want) << "the body differs from the expected multipart form";
  // The total includes the part headers and boundaries, so it is larger than the 200000 bytes of
  // the photo.
  EXPECT_EQ(sent.load(), int64_t(want.size())) << "progress counts the whole body";
  EXPECT_EQ(expected.load(), int64_t(want.size()));
  const MediaRequest r = media.requests().back();
  EXPECT_EQ(r.header("authorization"), "Bearer tok");
  EXPECT_EQ(r.header("accept"), "application/json");
  EXPECT_EQ(r.header("user-agent"), "OrvantaPhotoTetherOnline/1.0 (macOS)");
  EXPECT_EQ(r.file_size, 200000);
  EXPECT_EQ(r.file_sha256, orvanta::test::sha256_hex(bytes));
  EXPECT_TRUE(tempFiles().empty()) << "after success";

  // A missing photo: nothing is sent, no file is left.
  media.clearRequests();
  EXPECT_FALSE(authed_upload_local(url("/store/2"), "tok", "k", photos + "/gone.jpg", {}, &status, &body, &o, {}));
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(media.requests().empty());
  EXPECT_TRUE(tempFiles().empty()) << "after a missing photo";

  // Cancelled while the body goes out.
  const std::string big = bigPhoto("big.jpg", 64 << 20);
  stopReading("POST", "/store/*");
  TransferLimits limits;
  // It is the deadline that ends this upload; should_cancel is not set.
  limits.deadline = 0.4;
  TransferOutcome late;
  EXPECT_FALSE(authed_upload_local(url("/store/3"), "tok", "k", big, limits, &status, &body, &late, {}));
  EXPECT_TRUE(late.timed_out);
  EXPECT_EQ(late.error_code, -999);
  // The same string took the JSON answer of the first upload, so a failed call must not leave an
  // old answer behind.
  EXPECT_EQ(body, "");
  EXPECT_TRUE(tempFiles().empty()) << "after the deadline";
}

TEST_F(Transfers, NamesThatCouldRewriteTheFormStayInsideTheirParts) {
  // All legal in a Linux file name.
  const std::string name = "a\"b\\c\r\nd--x.jpg";
  const std::string path = photo(name, "PHOTO");
  int status = 0;
  // The line break in the key would put "--evil" at the start of a line, where a boundary could
  // stand. Null body and outcome pointers are accepted here.
  ASSERT_TRUE(authed_upload_local(url("/store/n"), "tok", "k\r\n--evil", path, {}, &status, nullptr, nullptr, {}));
  const auto parts = orvanta::test::parse_multipart(lastType, lastBody);
  ASSERT_TRUE(parts.has_value()) << lastBody;
  // A third part would mean that a name or key had broken out of its own.
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].name, "key");
  EXPECT_EQ((*parts)[0].data, "k%0D%0A--evil");
  EXPECT_EQ((*parts)[1].name, "file");
  // The parser undoes the backslash escapes but leaves percent codes, so quote and backslash come
  // back as they were while CR LF stays %0D%0A.
  EXPECT_EQ((*parts)[1].filename, "a\"b\\c%0D%0Ad--x.jpg");
  EXPECT_EQ((*parts)[1].data, "PHOTO");
  EXPECT_EQ(multipart_quoted("a\"b\\c\r\n"), "a\\\"b\\\\c%0D%0A");
}

// Checks the mapping directly, without a network, including failures that are hard to provoke with
// a real transfer.
TEST(UrlErrorCodes, TheOneTable) {
  struct Case {
    CURLcode rc;
    long os;
    long verify;
    int file;
    int64_t want;
  };
  // Some curl codes need a second value to decide. A failed connect gives -1004 when refused but
  // -1009 for the three unreachable or down errors. An aborted callback gives -999, unless a file
  // error is recorded: with ENOENT it becomes -1100. A read error with an errno that has no code
  // of its own, such as EIO, also gives -1100.
  const std::vector<Case> cases = {
      {CURLE_OK, 0, 0, 0, 0},
      {CURLE_OPERATION_TIMEDOUT, 0, 0, 0, -1001},
      {CURLE_COULDNT_RESOLVE_HOST, 0, 0, 0, -1003},
      {CURLE_COULDNT_RESOLVE_PROXY, 0, 0, 0, -1003},
      {CURLE_COULDNT_CONNECT, ECONNREFUSED, 0, 0, -1004},
      {CURLE_COULDNT_CONNECT, ENETUNREACH, 0, 0, -1009},
      {CURLE_COULDNT_CONNECT, EHOSTUNREACH, 0, 0, -1009},
      {CURLE_COULDNT_CONNECT, ENETDOWN, 0, 0, -1009},
      {CURLE_GOT_NOTHING, 0, 0, 0, -1005},
      {CURLE_SEND_ERROR, EPIPE, 0, 0, -1005},
      {CURLE_RECV_ERROR, ECONNRESET, 0, 0, -1005},
      {CURLE_PARTIAL_FILE, 0, 0, 0, -1005},
      {CURLE_PEER_FAILED_VERIFICATION, 0, 10, 0, -1201},
      {CURLE_PEER_FAILED_VERIFICATION, 0, 9, 0, -1204},
      {CURLE_PEER_FAILED_VERIFICATION, 0, 20, 0, -1203},
      {CURLE_PEER_FAILED_VERIFICATION, 0, 62, 0, -1202},
      {CURLE_SSL_CONNECT_ERROR, 0, 0, 0, -1200},
      {CURLE_SSL_CACERT_BADFILE, 0, 0, 0, -1200},
      {CURLE_ABORTED_BY_CALLBACK, 0, 0, 0, -999},
      {CURLE_ABORTED_BY_CALLBACK, 0, 0, ENOENT, -1100},
      {CURLE_READ_ERROR, 0, 0, ENOENT, -1100},
      {CURLE_READ_ERROR, 0, 0, EISDIR, -1101},
      {CURLE_READ_ERROR, 0, 0, EACCES, -1102},
      {CURLE_READ_ERROR, 0, 0, EIO, -1100},
      {CURLE_URL_MALFORMAT, 0, 0, 0, -1002},
      {CURLE_TOO_MANY_REDIRECTS, 0, 0, 0, -1007},
      {CURLE_WEIRD_SERVER_REPLY, 0, 0, 0, -1011},
  };
  for (const auto& c : cases) EXPECT_EQ(url_error_code(c.rc, c.os, c.verify, c.file), c.want) << curl_easy_strerror(c.rc);
}

}  // namespace
