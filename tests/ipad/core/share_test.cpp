// The share on loopback with the scripted iPad: hello, pairing, listings,
// files, limits, the event stream, unpairing, the ports and bad input.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/field_log.h"
#include "base/text.h"
#include "ipad/core/pairings_file.h"
#include "share_fixture.h"
#include "field_log_lines.h"

using namespace orvanta::test;
using orvanta::ipad::sha256_hex;

namespace {

// Drives a running share over real sockets and checks the exact answers, along with what it leaves
// in the preferences, the pairings file and the field log. Most tests take the same path: setup()
// gives the settings, start() brings the share up, pair() gives a token, and client() opens a
// connection that sends requests with it. The share works beside the test, so a test waits with
// settle(), main.runUntil or syncOnQueueForTesting before it reads state that a request or call
// changes. Resetting the share and starting again stands for a new run on the same preferences and
// pairings file. slurp gives an empty string for a file it cannot open.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}


using Share = ShareFixture;

TEST_F(Share, HelloNeedsNoAuthorizationAndTheWrongMethodsGet405) {
  start();
  IPadClient c = client();
  auto hello = c.send(IPadClient::get("/v1/hello"));
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->status, 200);
  EXPECT_EQ(hello->header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(hello->header("cache-control"), "no-store");
  // Compared as text, so the order of the keys and the lack of spaces are part of what is checked.
  EXPECT_EQ(hello->body, "{\"id\":\"" + *prefs->text("OrvantaIPadShareId") +
                             "\",\"name\":\"Orvanta Tether on studio\",\"version\":\"7.04\",\"pairing\":true}");
  EXPECT_EQ(prefs->text("OrvantaIPadShareId")->size(), 36u);
  // Neither request carries a token, so the 405 on these two routes comes without authorization,
  // and on the same connection as the hello.
  for (const auto& [method, path] : {std::pair{"POST", "/v1/hello"}, std::pair{"GET", "/v1/pair"}}) {
    auto r = c.send(IPadClient::request(method, path));
    ASSERT_TRUE(r) << method << " " << path;
    EXPECT_EQ(r->status, 405);
    EXPECT_EQ(r->body, "{\"error\":\"method\"}");
  }
}

// The order of the steps matters: malformed bodies come first and do not count as tries, since the
// five wrong codes after them still get 401 each. Only then is the lock reached, and only a new
// code ends it here.
TEST_F(Share, PairingWithTheCodeItsGuardAndTheFile) {
  start();
  EXPECT_EQ(share->code().size(), 6u) << "turning on without a code makes one";
  EXPECT_EQ(prefs->text("OrvantaIPadShareCode"), share->code());
  IPadClient c = client();
  // In turn: no body, JSON that is not an object, a code given as a number, no code at all, and
  // text that is not JSON.
  for (const std::string& body : {std::string(), std::string("[]"), std::string("{\"code\":123456}"),
                                  std::string("{\"device\":\"x\"}"), std::string("{not json")}) {
    auto r = pairWith(c, body);
    ASSERT_TRUE(r) << body;
    EXPECT_EQ(r->status, 400) << body;
    EXPECT_EQ(r->body, "{\"error\":\"bad_request\"}");
  }
  // Always differs from the share's code: "000000", unless that is the code itself.
  const std::string wrongCode = share->code() == "000000" ? "111111" : "000000";
  for (int i = 0; i < 5; ++i) {
    auto r = pairWith(c, pairBody(wrongCode));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(r->body, "{\"error\":\"wrong_code\"}");
  }
  // One second into the lock the answer must say 59, not 60 again, so retry_after counts down what
  // is left.
  time->advance(1);
  // The right code is sent on purpose: while the lock holds, even that is refused.
  auto locked = pairWith(c, pairBody(share->code()));
  ASSERT_TRUE(locked);
  EXPECT_EQ(locked->status, 429);
  const auto j = nlohmann::json::parse(locked->body);
  EXPECT_EQ(j["error"], "too_many_tries");
  EXPECT_GE(j["retry_after"].get<int>(), 1);
  EXPECT_LE(j["retry_after"].get<int>(), 60);
  EXPECT_EQ(j["retry_after"].get<int>(), 59);

  share->newCode();  // a new code lifts the lock
  settle();
  auto ok = pairWith(c, pairBody(share->code()));
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->status, 200);
  const std::string token = nlohmann::json::parse(ok->body)["token"];
  EXPECT_EQ(token.size(), 64u);
  // Finding no other character means the token is all lower-case hex. Its SHA-256 in hex has the
  // same form and length, so the two searches in the file below are needed to tell which one was
  // stored.
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  settle();
  EXPECT_EQ(share->pairedCount(), 1u);

  const std::string file = slurp(keysPath);
  EXPECT_EQ(file.find(token), std::string::npos) << "the token itself is never stored";
  EXPECT_NE(file.find(sha256_hex(token)), std::string::npos);
  // The device name is the last field of its line, between a tab and the line's end.
  EXPECT_NE(file.find("\tAnna's iPad\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(keysPath.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
  // the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Share, PairingIsRefusedWithoutAListener) {
  start();
  IPadClient c = client();
  // An answer proves that the share has accepted this connection. One still waiting in the
  // listener's backlog would go away with the listener.
  ASSERT_TRUE(c.send(IPadClient::get("/v1/hello")));
  share->loseListenerForTesting();
  // The code is right, so the 403 can only come from the lost listener. The open connection itself
  // is still answered, and hello now reports pairing as off.
  auto r = pairWith(c, pairBody(share->code()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(r->body, "{\"error\":\"pairing_off\"}");
  auto hello = c.send(IPadClient::get("/v1/hello"));
  ASSERT_TRUE(hello);
  EXPECT_NE(hello->body.find("\"pairing\":false"), std::string::npos);
}

// Turning the share on through start() makes a code, so this state is reached another way: the
// enabled preference is written directly, and a second share is made that finds it.
TEST_F(Share, AnEmptyStoredCodeMatchesNothing) {
  share = make(setup());
  prefs->setBoolean("OrvantaIPadShareEnabled", true);
  share.reset();
  share = make(setup());  // on from the preferences, with no code
  ASSERT_TRUE(main.runUntil([&] { return share->port() != 0; }));
  IPadClient c = client();
  // An empty code is well formed, so it gets 401 and not the 400 of a missing one. The zeros show
  // that having no code is not read as the number 0.
  for (const std::string& code : {std::string(""), std::string("000000")}) {
    auto r = pairWith(c, pairBody(code));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401) << "'" << code << "'";
  }
}

TEST_F(Share, ListingsSkipHiddenAndSpecialEntriesAndGiveMilliseconds) {
  writeFile("Anna/IMG_0001.JPG", std::string(10, 'x'));
  writeFile("Anna/.DS_Store", "x");
  std::filesystem::create_directories(target + "/Anna/Sub");
  ASSERT_EQ(::mkfifo((target + "/Anna/pipe").c_str(), 0600), 0);
  struct stat st {};
  ASSERT_EQ(::stat((target + "/Anna/IMG_0001.JPG").c_str(), &st), 0);
  // Whole milliseconds, cut and not rounded: 5 s and 1,999,999 ns give 5001. The cast comes before
  // the multiplication so that it is done in 64 bits.
  const int64_t ms = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  start();
  const std::string token = pair();
  IPadClient c = client();
  auto r = c.send(IPadClient::get("/v1/list?path=Anna", token));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  const auto entries = nlohmann::json::parse(r->body)["entries"];
  // The folder holds four entries; the dot file and the pipe are left out.
  ASSERT_EQ(entries.size(), 2u) << r->body;
  std::map<std::string, nlohmann::json> byName;
  // Looked up by name, so the test does not depend on the order of the listing.
  for (const auto& e : entries) byName[e["name"]] = e;
  EXPECT_EQ(byName["IMG_0001.JPG"]["size"], 10);
  EXPECT_EQ(byName["IMG_0001.JPG"]["dir"], false);
  EXPECT_EQ(byName["IMG_0001.JPG"]["modified"], ms);
  EXPECT_EQ(byName["Sub"]["dir"], true);
  EXPECT_EQ(byName["Sub"]["size"], 0);

  // Without a path the listing is that of the Target Folder itself.
  auto top = c.send(IPadClient::get("/v1/list", token));
  ASSERT_TRUE(top);
  EXPECT_EQ(top->body, "{\"entries\":[{\"name\":\"Anna\",\"dir\":true,\"size\":0,\"modified\":" +
                           std::to_string([&] {
                             struct stat d {};
                             ::stat((target + "/Anna").c_str(), &d);
                             return static_cast<int64_t>(d.st_mtim.tv_sec) * 1000 + d.st_mtim.tv_nsec / 1000000;
                           }()) +
                           "}]}");
  // The folder is taken away and given back while the share runs, and requests on the same
  // connection follow each change. The unknown route therefore gives 503 first and 404 once the
  // folder is back.
  setRoot(std::nullopt);
  auto none = c.send(IPadClient::get("/v1/list", token));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 503);
  EXPECT_EQ(none->body, "{\"error\":\"no_folder\"}");
  auto other = c.send(IPadClient::get("/v1/other", token));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 503) << "no Target Folder comes before an unknown route";
  setRoot(target);
  other = c.send(IPadClient::get("/v1/other", token));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 404);
  // With a valid token a wrong method gives 405; the same request without one gives 401 in the bad
  // token test below.
  auto post = c.send(IPadClient::request("POST", "/v1/list", {{"Authorization", "Bearer " + token}}));
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
}

TEST_F(Share, FilesByTypeRangesAndChunks) {
  std::string thousand;
  // Neighbouring bytes differ, so a range that starts one byte off does not match.
  for (int i = 0; i < 1000; ++i) thousand.push_back(static_cast<char>('a' + i % 26));
  writeFile("Anna/IMG_0001.JPG", thousand);
  writeFile("Anna/IMG_0002.CR3", "raw");
  std::string big(2'000'000, '\0');
  // Runs through all 256 byte values, zero included, so a body handled as text would not compare
  // equal.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  writeFile("Anna/big.jpeg", big);
  start();
  const std::string token = pair();
  IPadClient c = client();

  auto jpg = c.send(IPadClient::get("/v1/file?path=Anna/IMG_0001.JPG", token));
  ASSERT_TRUE(jpg);
  EXPECT_EQ(jpg->status, 200);
  EXPECT_EQ(jpg->header("content-type"), "image/jpeg");
  EXPECT_EQ(jpg->header("accept-ranges"), "bytes");
  EXPECT_EQ(jpg->body, thousand);
  auto raw = c.send(IPadClient::get("/v1/file?path=Anna/IMG_0002.CR3", token));
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->header("content-type"), "application/octet-stream");

  auto part = c.send(IPadClient::get("/v1/file?path=Anna/IMG_0001.JPG", token, {{"Range", "bytes=0-99"}}));
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  // Both ends of a range are included, so 0-99 is 100 bytes.
  EXPECT_EQ(part->header("content-length"), "100");
  EXPECT_EQ(part->header("content-range"), "bytes 0-99/1000");
  EXPECT_EQ(part->body, thousand.substr(0, 100));
  // A range that ends before it starts is ignored: the whole file comes with 200, not an error.
  auto ignored = c.send(IPadClient::get("/v1/file?path=Anna/IMG_0001.JPG", token, {{"Range", "bytes=5-2"}}));
  ASSERT_TRUE(ignored);
  EXPECT_EQ(ignored->status, 200);
  EXPECT_EQ(ignored->body, thousand);

  {
    // The small files above have already added to chunks; clearing it leaves only the big file's
    // sizes for the check at the end. The lock is needed because chunks are recorded while the
    // test runs.
    std::lock_guard<std::mutex> l(rootMu);
    chunks.clear();
  }
  // Two requests in one write: the big file, then hello, answered in order.
  ASSERT_TRUE(c.write(IPadClient::get("/v1/file?path=Anna/big.jpeg", token) + IPadClient::get("/v1/hello")));
  auto file = c.read();
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200);
  // Compared inside EXPECT_TRUE so that a failure does not print two million bytes.
  EXPECT_TRUE(file->body == big);
  auto hello = c.read();
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->status, 200);
  EXPECT_NE(hello->body.find("\"pairing\":true"), std::string::npos);
  std::lock_guard<std::mutex> l(rootMu);
  // 2,000,000 bytes are three chunks of 524,288 (1,572,864) and a last one of 427,136. The hello
  // adds none.
  EXPECT_EQ(chunks, (std::vector<std::size_t>{524288, 524288, 524288, 427136}));
}

// A peer that stops reading mid-body holds only its own connection; when it
// reads again the body resumes where the socket filled, and a Range across
// chunks comes whole; a file cut short mid-body closes the connection.
TEST_F(Share, AStalledBodyHoldsOnlyItsConnectionAndResumesWhole) {
  std::string big(24'000'000, '\0');
  // The second term grows by one every 4,099 bytes, so the pattern does not simply repeat every
  // 256. A body resumed a whole chunk off (524,288 bytes) would have the same i * 13 in each byte,
  // but i / 4099 differs by 127 or 128, and the comparison fails.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 + i / 4099);
  writeFile("Anna/big.jpeg", big);
  writeFile("Anna/small.jpg", "small");
  orvanta::ipad::ShareSetup s = setup();
  // Each chunk also wakes the test's loop, which waits for the third.
  s.chunkSent = [count = s.chunkSent, wake = main.deliver()](std::size_t n) {
    // The fixture's own counter was captured before being replaced, so chunks still fills. The
    // empty function only gives the test's loop something to run, after which runUntil looks at
    // its condition again.
    count(n);
    wake([] {});
  };
  start(std::move(s));
  const std::string token = pair();
  IPadClient stalled = client();
  // Written but not read: the answer piles up in the socket until the share can send no more.
  ASSERT_TRUE(stalled.write(IPadClient::get("/v1/file?path=Anna/big.jpeg", token)));
  // Far more than the socket holds is still to come.
  ASSERT_TRUE(main.runUntil([&] {
    std::lock_guard<std::mutex> l(rootMu);
    return chunks.size() >= 3;
  }));

  IPadClient other = client();
  auto small = other.send(IPadClient::get("/v1/file?path=Anna/small.jpg", token));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->body, "small");
  // 1,076,001 bytes, more than two full chunks of 524,288, so the range needs at least three reads
  // wherever the chunks begin.
  auto part = other.send(IPadClient::get("/v1/file?path=Anna/big.jpeg", token, {{"Range", "bytes=524000-1600000"}}));
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->header("content-range"), "bytes 524000-1600000/24000000");
  EXPECT_TRUE(part->body == big.substr(524000, 1600001 - 524000));

  auto whole = stalled.read();
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_TRUE(whole->body == big);
  // Keep-alive holds after a body sent in pieces.
  auto again = stalled.send(IPadClient::get("/v1/file?path=Anna/small.jpg", token));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "small");

  // A file cut short mid-body cannot meet its length: the connection closes.
  {
    // Without this the chunks of the first transfer would meet the wait below at once, and the
    // file could be cut before the second body has begun.
    std::lock_guard<std::mutex> l(rootMu);
    chunks.clear();
  }
  ASSERT_TRUE(stalled.write(IPadClient::get("/v1/file?path=Anna/big.jpeg", token)));
  ASSERT_TRUE(main.runUntil([&] {
    std::lock_guard<std::mutex> l(rootMu);
    return chunks.size() >= 3;
  }));
  // The head has already promised 24,000,000 bytes, so the status can no longer change; closing
  // the connection is the one way left to show that the body is not whole.
  std::filesystem::resize_file(target + "/Anna/big.jpeg", 8'000'000);
  EXPECT_FALSE(stalled.read()) << "no whole answer";
  EXPECT_TRUE(stalled.closedWithin(10));
  auto still = other.send(IPadClient::get("/v1/file?path=Anna/small.jpg", token));
  ASSERT_TRUE(still);
  EXPECT_EQ(still->body, "small");
}

TEST_F(Share, OversizedAndChunkedRequestsAreRefusedAndClosed) {
  start();
  {
    IPadClient c = client();
    // No blank line ends this head, so the 413 has to come from its size alone, before a whole
    // request is there.
    auto r = c.send("GET /v1/hello HTTP/1.1\r\nX: " + std::string(16400, 'a'));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_EQ(r->body, "{\"error\":\"too_large\"}");
    EXPECT_TRUE(c.closedWithin(10));
  }
  {
    IPadClient c = client();
    // The share takes no chunked bodies. Without a known end of the body, the bytes that follow
    // could not be told from a next request, so the connection does not go on after the 400.
    auto r = c.send(IPadClient::request("POST", "/v1/pair", {{"Transfer-Encoding", "chunked"}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body, "{\"error\":\"bad_request\"}");
    EXPECT_TRUE(c.closedWithin(10));
  }
}

TEST_F(Share, TheEventStreamGreetsKeepsAliveAndCarriesPhotosInsideTheTargetFolder) {
  writeFile("Anna/IMG_0001.JPG", "x");
  const std::string elsewhere = makeTempDir("elsewhere") + "/IMG_9.JPG";
  std::ofstream(elsewhere) << "x";
  start();
  const std::string token = pair();
  IPadClient events = client();
  // Written and then read in parts: the stream has no length and does not end by itself, so there
  // is no whole answer to wait for.
  ASSERT_TRUE(events.write(IPadClient::get("/v1/events", token)));
  auto head = events.readStreamHead();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("content-type"), "text/event-stream");
  EXPECT_EQ(head->header("connection"), "keep-alive");
  EXPECT_EQ(head->headers.count("content-length"), 0u);
  // In an event stream a line that starts with a colon is a comment, so the greeting and the
  // keep-alives reach the client without counting as events.
  EXPECT_EQ(events.readEvent(), ": hello\n\n");
  ASSERT_TRUE(main.runUntil([&] { return share->connectedCount() == 1; }));

  for (int i = 0; i < 2; ++i) {
    // The timer has to be armed before the clock moves, or the step of 15 seconds would pass with
    // nothing to fire. The second round shows that a keep-alive arms the next one.
    ASSERT_TRUE(time->waitForTimer()) << "the keep-alive is armed again";
    time->advance(15);
    EXPECT_EQ(events.readEvent(), ": keepalive\n\n");
  }
  // The iPad's bytes on a stream are read and dropped.
  ASSERT_TRUE(events.write("noise"));
  // The photo elsewhere is reported first on purpose: if it gave an event, that would be the next
  // one read, so its absence is shown without waiting for silence.
  share->photoSaved(elsewhere);
  share->photoSaved(target + "/Anna/IMG_0001.JPG");
  EXPECT_EQ(events.readEvent(), "event: photo\ndata: {\"path\":\"Anna/IMG_0001.JPG\"}\n\n")
      << "a photo elsewhere gives none";

  events.close();
  ASSERT_TRUE(main.runUntil([&] { return share->connectedCount() == 0; }));
}

TEST_F(Share, UnpairAllClosesEverythingAndEmptiesTheFile) {
  start();
  const std::string token = pair();
  settle();
  EXPECT_EQ(share->pairedCount(), 1u);
  IPadClient events = client();
  ASSERT_TRUE(events.write(IPadClient::get("/v1/events", token)));
  ASSERT_TRUE(events.readStreamHead());
  IPadClient other = client();
  // This connection never sent a token, yet unpairing closes it as well.
  ASSERT_TRUE(other.send(IPadClient::get("/v1/hello")));
  share->unpairAll();
  EXPECT_TRUE(events.closedWithin(10));
  EXPECT_TRUE(other.closedWithin(10));
  ASSERT_TRUE(main.runUntil([&] { return share->pairedCount() == 0; }));
  EXPECT_EQ(slurp(keysPath), "");
  IPadClient again = client();
  // The share still listens after unpairing, and hello would be answered; only the old token has
  // lost its use.
  auto r = again.send(IPadClient::get("/v1/list", token));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
}

TEST_F(Share, OffAndOnKeepThePairingsAndANewShareReadsThem) {
  start();
  const std::string token = pair();
  share->setEnabled(false);
  // Turning off and on takes effect later than the call, and port() shows it: 0 while off, the
  // open port once on.
  ASSERT_TRUE(main.runUntil([&] { return share->port() == 0; }));
  EXPECT_FALSE(announcer->on());
  share->setEnabled(true);
  ASSERT_TRUE(main.runUntil([&] { return share->port() != 0; }));
  {
    IPadClient c = client();
    auto r = c.send(IPadClient::get("/v1/list", token));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  // The first half kept the same object; now a new one has to learn the pairing from the file.
  share.reset();
  start();
  EXPECT_EQ(share->pairedCount(), 1u);
  IPadClient c = client();
  auto r = c.send(IPadClient::get("/v1/list", token));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(Share, TheFallbackPortIsAnnouncedAndBothFailingGiveTheProblem) {
  // Someone else holds the port asked for.
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at 0, so the system picks a free one; getsockname reads it back below.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len);
  const uint16_t busy = ntohs(a.sin_port);
  auto s = setup();
  s.port = std::to_string(busy);
  start(s);
  EXPECT_NE(share->port(), 0);
  EXPECT_NE(share->port(), busy);
  ASSERT_FALSE(announcer->calls().empty());
  // The port announced must be the one really opened. With the busy one, iPads would reach whoever
  // holds it.
  EXPECT_EQ(announcer->calls().back().port, share->port());
  EXPECT_EQ(announcer->calls().back().name, "Orvanta Tether on studio");
  EXPECT_EQ(announcer->calls().back().id, prefs->text("OrvantaIPadShareId"));
  EXPECT_EQ(orvanta::ipad::share_txt("ID", "studio", share->port()),
            (std::vector<std::pair<std::string, std::string>>{
                {"v", "1"}, {"id", "ID"}, {"host", "studio.local"}, {"port", std::to_string(share->port())}}));
  ::close(taken);
  share.reset();

  // An address that is not this computer's: neither port opens.
  s = setup();
  // An address from a range reserved for documentation, which no interface is expected to have, so
  // bind fails for the port asked for and for the fallback alike.
  s.bindAddress = "192.0.2.1";
  start(s);
  EXPECT_EQ(share->port(), 0);
  ASSERT_TRUE(share->problem());
  // 99 is Linux's number for an address that cannot be assigned, so this text holds on Linux only.
  EXPECT_EQ(*share->problem(), "iPads cannot reach this computer right now (network error 99).");
  share->setEnabled(false);
  ASSERT_TRUE(main.runUntil([&] { return !share->problem(); })) << "turning off clears the problem";
  share.reset();

  s = setup();
  // Not a number, so no socket call gives an error to report, and the problem's text carries none.
  s.port = "port";
  start(s);
  ASSERT_TRUE(share->problem());
  EXPECT_EQ(*share->problem(), "Could not open a port on this computer.");
}

TEST_F(Share, BadPathsAndBadTokensAreRefusedAndTheConnectionStaysUsable) {
  writeFile("Anna/IMG_0001.JPG", "photo");
  writeFile(".ssh/id", "secret");
  const std::string outside = makeTempDir("outside");
  std::ofstream(outside + "/secret.txt") << "secret";
  ASSERT_EQ(::symlink(outside.c_str(), (target + "/link").c_str()), 0);
  start();
  const std::string token = pair();
  IPadClient c = client();
  // %2e%2e, %5C and %00 stand for "..", a backslash and a zero byte, so the check has to hold
  // after decoding. The files behind .ssh/id and link/secret.txt do exist, yet they get the same
  // answer as missing.jpg, which does not tell the iPad that they are there.
  for (const char* path : {"..", "a/../b", "/etc/passwd", "%2e%2e/x", ".ssh/id", "a%5Cb", "a%00b",
                                  "link/secret.txt", "missing.jpg"}) {
    for (const char* route : {"/v1/file", "/v1/list"}) {
      auto r = c.send(IPadClient::get(std::string(route) + "?path=" + std::string(path), token));
      ASSERT_TRUE(r) << route << " " << path;
      EXPECT_EQ(r->status, 404) << route << " " << path;
      EXPECT_EQ(r->body, "{\"error\":\"not_found\"}");
    }
  }
  auto folder = c.send(IPadClient::get("/v1/file?path=Anna", token));
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->status, 404) << "a folder asked of /v1/file";
  auto fine = c.send(IPadClient::get("/v1/file?path=Anna/IMG_0001.JPG", token));
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->body, "photo") << "the connection stays usable";

  // A stored hash in upper case never matches.
  std::string upper = sha256_hex("upper-token");
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Lets work already on the share's queue finish before the test appends to the file the share
  // writes.
  share->syncOnQueueForTesting([] {});
  {
    // A line is the token's hash, a number and the device name, with tabs between. The stream is a
    // temporary, so the line is written and the file closed by the end of the statement.
    std::ofstream(keysPath, std::ios::app) << upper << "\t5\tOld iPad\n";
  }
  share.reset();
  start();
  IPadClient d = client();
  // In turn: no header, a scheme without a token, a valid token under the wrong scheme, an unknown
  // token, and the one whose hash is stored in upper case.
  const std::vector<std::vector<std::pair<std::string, std::string>>> refusals = {
      {}, {{"Authorization", "Bearer"}}, {{"Authorization", "Basic " + token}},
      {{"Authorization", "Bearer unknown"}}, {{"Authorization", "Bearer upper-token"}}};
  for (const auto& headers : refusals) {
    // The unknown route gives 401 too: authorization is checked before the route, so a peer
    // without a token does not learn which routes exist.
    for (const char* target : {"/v1/file?path=Anna/IMG_0001.JPG", "/v1/list", "/v1/events", "/v1/nothing"}) {
      auto r = d.send(IPadClient::get(target, "", headers));
      ASSERT_TRUE(r) << target;
      EXPECT_EQ(r->status, 401) << target;
      EXPECT_EQ(r->body, "{\"error\":\"unauthorized\"}") << "nothing else is sent";
    }
  }
  auto post = d.send(IPadClient::request("POST", "/v1/list"));
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 401);
  // The line added by hand does not keep the share from reading the valid pairing in the same
  // file.
  auto ok = d.send(IPadClient::get("/v1/file?path=Anna/IMG_0001.JPG", token));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

TEST_F(Share, ALongDeviceNameIsCutWholeAndTheFileStaysReadable) {
  start();
  // The camera is the 80th character and takes four bytes in UTF-8, bytes 80 to 83. A cut after 80
  // characters keeps it whole; one after 80 bytes would leave its first byte alone and make the
  // file invalid UTF-8.
  const std::string name = std::string(79, 'x') + "📷 after the cut";
  const std::string first = pair(name);
  // A second pairing follows so that a damaged first line would also show in what comes after it.
  const std::string second = pair("Ben's iPad");
  share.reset();
  EXPECT_TRUE(orvanta_is_valid_utf8(slurp(keysPath)));
  EXPECT_NE(slurp(keysPath).find("\t" + std::string(79, 'x') + "📷\n"), std::string::npos);
  start();
  EXPECT_EQ(share->pairedCount(), 2u);
  IPadClient c = client();
  for (const std::string& token : {first, second}) {
    auto r = c.send(IPadClient::get("/v1/list", token));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << "every token is still known";
  }
}

TEST_F(Share, AFailedSaveOfThePairingsIsLoggedAndShownUntilASaveSucceeds) {
  const std::string folder = makeTempDir("blocked") + "/com.orvanta.tether";
  // A plain file holds the folder's name, so the folder cannot be made and the pairings file
  // inside it cannot be opened.
  std::ofstream(folder) << "a file where the folder should be";
  keysPath = folder + "/ipad-pairings.txt";
  start();
  const std::string token = pair();
  // The pairing itself succeeds although it could not be saved; the token is valid for as long as
  // this share lives.
  EXPECT_EQ(token.size(), 64u);
  settle();
  ASSERT_TRUE(share->problem());
  // rfind from position 0 only tests the beginning, since the cause that follows depends on the
  // system.
  EXPECT_EQ(share->problem()->rfind("Could not save the paired iPad devices: ", 0), 0u) << *share->problem();
  EXPECT_EQ(share->problem()->find(token), std::string::npos);
  EXPECT_EQ(orvanta::test::fieldLogLinesWith("[Orvanta][IPAD] could not save the paired iPad devices: "), 1);
  // Lines still held back must be in the file before it is searched, or the check would pass
  // without having seen them.
  orvanta_field_log_flush();
  EXPECT_EQ(slurp(orvanta_field_log_path()).find(token), std::string::npos) << "never a token in the log";

  ::unlink(folder.c_str());
  // Pairing another iPad makes the share save again, this time with nothing in the way.
  pair("Ben's iPad");
  settle();
  EXPECT_FALSE(share->problem());
  // The first token is in the file now, so a save writes all pairings held and not just the
  // newest; the one that failed is made good.
  EXPECT_TRUE(orvanta::ipad::read_pairings(keysPath).knows(token));
}

}  // namespace
