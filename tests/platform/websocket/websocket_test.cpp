/*
 * Runs WebSocket against a MediaDouble, a local server in the service host's place, and checks
 * both what the owner is told and what the peer saw. Handlers fill a Probe while the test pumps
 * the Inbox, so a report stays unseen until the test asks for it; the server's side is polled with
 * waitUntil instead. The echo route turns a few texts into server behaviour such as closing or
 * dropping. An end that the owner did not ask for must be reported once, and the owner's own close
 * not at all.
 */
#include "platform/websocket/websocket.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "child_wait.h"
#include "deliver_inbox.h"
#include "media_double.h"

namespace orvanta::ws {
namespace {

using test::Inbox;
using test::MediaDouble;
using test::MediaSocketPtr;

// What one socket reported.
struct Probe {
  bool opened = false;
  std::vector<std::string> texts, binaries;
  int pongs = 0;
  std::optional<Ended> ended;
  // Counts the reports, because a second one would only overwrite the optional above and go
  // unnoticed.
  int endedCount = 0;
  std::thread::id binaryThread;

  // The handlers hold a bare pointer to this Probe, so it has to stay in place for as long as
  // deliveries can still run.
  Handlers handlers() {
    Handlers h;
    h.opened = [this] { opened = true; };
    h.text = [this](std::string t) { texts.push_back(std::move(t)); };
    h.binary = [this](std::string b) {
      binaryThread = std::this_thread::get_id();
      binaries.push_back(std::move(b));
    };
    h.pong = [this] { ++pongs; };
    h.ended = [this](const Ended& e) {
      ended = e;
      ++endedCount;
    };
    return h;
  }
};

// An echo route with a few commands, on the double of the service host.
void installEcho(MediaDouble& d) {
  test::MediaSocketRoute echo;
  echo.path = "/echo";
  echo.message = [](const MediaSocketPtr& s, const std::string& data, bool binary, MediaDouble&) {
    // Commands are matched before the binary flag is looked at, so a binary message with the same
    // bytes acts as a command too. "big" and "fit" answer with sizes on either side of the 16384
    // bytes that the default options accept.
    if (data == "big") s->sendText(std::string(16385, 'x'));
    else if (data == "fit") s->sendText(std::string(16384, 'y'));
    else if (data == "close") s->close(4001, "bye");
    else if (data == "drop") s->drop();
    else if (binary) s->sendBinary(data);
    else s->sendText(data);
  };
  d.socketRoute(echo);
  test::MediaSocketRoute busy;
  busy.path = "/busy";
  // Answers the upgrade with an ordinary HTTP response, so the client gets a status and no socket.
  busy.upgrade = [](const test::MediaRequest&, MediaDouble&) { return test::MediaResponse::json(409, {{"error", "full"}}); };
  d.socketRoute(busy);
}

// Leads the URL's host to the double's own listeners, so tests can use the service's host names.
// The CA is passed separately so that a test can pair one double's address with another one's CA.
net::ServiceRoute routeTo(const MediaDouble& d, const std::string& ca) {
  net::ServiceRoute r;
  std::string all = d.connectTo();
  std::size_t pos = 0;
  // The bound includes the end so that the last piece is taken as well. For "a,b" the first round
  // pushes "a" and moves to 2; the second finds no comma, pushes "b" and moves to 4, past the size
  // of 3.
  while (pos <= all.size()) {
    std::size_t comma = all.find(',', pos);
    if (comma == std::string::npos) comma = all.size();
    r.connect_to.push_back(all.substr(pos, comma - pos));
    pos = comma + 1;
  }
  r.ca_file = ca;
  return r;
}

// gtest builds a new fixture for each test, so the requests, routes and scripted faults of one
// test never reach the next.
class WebSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MediaDouble::Options o;
    o.host = "media.orvanta.test";
    media_ = std::make_unique<MediaDouble>(o);
    installEcho(*media_);
    std::string error;
    ASSERT_TRUE(media_->start(&error)) << error;
  }

  // Trusts the CA of the fixture's own double. Tests that need another limit, timeout or route
  // change the returned copy.
  Options options(const std::string& token = "tok") {
    Options o;
    o.headers = {{"Authorization", "Bearer " + token}, {"User-Agent", "OrvantaTest/1"}};
    o.route = routeTo(*media_, media_->caFile());
    return o;
  }

  // The socket is handed back before the upgrade is done; success and failure both arrive later
  // through the inbox.
  std::shared_ptr<WebSocket> open(Probe& p, const std::string& url, Options o) {
    return WebSocket::connect(url, std::move(o), p.handlers(), inbox_.deliver());
  }

  // Refused upgrades are listed too, which is how the 409 answers of the busy route can be
  // counted.
  std::vector<test::MediaRequest> upgrades(const std::string& path) {
    std::vector<test::MediaRequest> out;
    for (const auto& r : media_->requests())
      if (r.path == path) out.push_back(r);
    return out;
  }

  // Outlives the sockets a test body holds, since a body's locals go before the fixture's members,
  // and it goes after the double because it is declared first.
  Inbox inbox_;
  std::unique_ptr<MediaDouble> media_;
};

TEST_F(WebSocketTest, TalksBothWaysPingsAndClosesSilently) {
  Probe p;
  auto s = open(p, "wss://media.orvanta.test/echo?album_id=101", options(""));
  // Sent without waiting for the opened report: the text has to be kept until the upgrade is
  // through, and its echo proves that it was.
  s->send_text("sent before the upgrade");
  ASSERT_TRUE(inbox_.runUntil([&] { return !p.texts.empty(); }));
  EXPECT_TRUE(p.opened);
  EXPECT_EQ(p.texts[0], "sent before the upgrade");

  const auto ups = upgrades("/echo");
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(ups[0].status, 101);
  EXPECT_EQ(ups[0].query, "album_id=101");
  // An empty token still sends the header; HTTP drops the value's trailing blank.
  EXPECT_EQ(ups[0].header("authorization"), "Bearer");
  EXPECT_EQ(ups[0].bearer(), std::string());
  EXPECT_EQ(ups[0].header("user-agent"), "OrvantaTest/1");

  // The length is given because the first byte is zero; built from the bare literal, the string
  // would end there and be empty.
  s->send_binary(std::string("\0\1\2", 3));
  s->send_text("");
  s->ping();
  // Waits for all three answers at once, so the test does not depend on the order in which they
  // are delivered.
  ASSERT_TRUE(inbox_.runUntil([&] { return !p.binaries.empty() && p.texts.size() == 2 && p.pongs == 1; }));
  EXPECT_EQ(p.binaries[0], std::string("\0\1\2", 3));
  EXPECT_EQ(p.texts[1], "") << "empty messages reach the owner";

  s->close(1001);
  // True at once, without waiting for the peer's answer to the close.
  EXPECT_TRUE(s->finished());
  s->send_text("after the close");
  // Once the server has let go of the connection, a report or an echo of the late text would have
  // had its chance. The inbox is then drained before the counts are checked, since an undelivered
  // report would not show in them.
  ASSERT_TRUE(test::waitUntil([&] { return media_->sockets("/echo").empty(); }, 10));
  inbox_.runDelivered();
  EXPECT_EQ(p.endedCount, 0) << "the owner's own close reports nothing";
  EXPECT_EQ(p.texts.size(), 2u);
}

// A drop carries no close frame, so its code is 0 and its reason empty. The HTTP status is 0 in
// both cases because the upgrade itself succeeded.
TEST_F(WebSocketTest, TheServersCloseCodeAndADropEndTheSocketOnce) {
  struct Case {
    const char* command;
    int code;
    const char* reason;
  } cases[] = {{"close", 4001, "bye"}, {"drop", 0, ""}};
  for (const auto& c : cases) {
    Probe p;
    auto s = open(p, "wss://media.orvanta.test/echo", options());
    s->send_text(c.command);
    ASSERT_TRUE(inbox_.runUntil([&] { return p.ended.has_value(); })) << c.command;
    EXPECT_TRUE(p.ended->opened) << c.command;
    EXPECT_EQ(p.ended->http_status, 0) << c.command;
    EXPECT_EQ(p.ended->close_code, c.code) << c.command;
    EXPECT_EQ(p.ended->reason, c.reason) << c.command;
    EXPECT_TRUE(s->finished());
    // Closing a socket that has already ended must not bring a second report; draining the inbox
    // afterwards would reveal one.
    s->close();
    inbox_.runDelivered();
    EXPECT_EQ(p.endedCount, 1) << c.command;
  }
}

TEST_F(WebSocketTest, ARefusedUpgradeReportsItsStatus) {
  // The scripted 401 takes the place of the echo route's upgrade, while the busy route refuses by
  // itself with 409.
  media_->scriptFault(test::MediaFault::answer("GET", "/echo", 401, R"({"error":"unauthorized"})"));
  struct Case {
    const char* url;
    int status;
  } cases[] = {{"wss://media.orvanta.test/echo", 401}, {"wss://media.orvanta.test/busy", 409},
               {"wss://media.orvanta.test:8443/busy", 409}};
  for (const auto& c : cases) {
    Probe p;
    auto s = open(p, c.url, options());
    ASSERT_TRUE(inbox_.runUntil([&] { return p.ended.has_value(); })) << c.url;
    EXPECT_FALSE(p.opened) << c.url;
    EXPECT_FALSE(p.ended->opened);
    EXPECT_EQ(p.ended->http_status, c.status) << c.url;
  }
  const auto busy = upgrades("/busy");
  ASSERT_EQ(busy.size(), 2u);
  // Requests are listed in the order they came, so the second is the one to port 8443. It must
  // have reached that listener, not the default one.
  EXPECT_EQ(busy[1].listener, "media.orvanta.test:8443");
}

TEST_F(WebSocketTest, AMessageOverTheLimitEndsTheSocket) {
  // The peer hears why: the close frame with 1009 before the connection
  // ends, also while it is still sending the message (the relay's 1 MiB).
  std::mutex mu;
  // Filled by the route's closed callback and read by the test body, so both sides take the mutex.
  std::vector<int> peerCodes;
  test::MediaSocketRoute limited;
  limited.path = "/limited";
  // The text asks for a size in bytes. "pieces" sends 20000 bytes in fragments of 4000, each far
  // below the limit of 16384: four make 16000, and only the fifth takes the sum over.
  limited.message = [](const MediaSocketPtr& s, const std::string& data, bool, MediaDouble&) {
    if (data == "pieces") s->sendTextFragments(std::string(20000, 'z'), 4000);
    else s->sendText(std::string(std::stoul(data), 'x'));
  };
  limited.closed = [&](const MediaSocketPtr& s, MediaDouble&) {
    std::lock_guard<std::mutex> l(mu);
    peerCodes.push_back(s->peerCloseCode());
  };
  media_->socketRoute(limited);
  struct Case {
    const char* what;
    std::size_t limit;
    const char* ask;
  } cases[] = {{"one frame", 16384, "16385"},
               {"a fragmented message", 16384, "pieces"},
               {"over the relay's 1 MiB", 1u << 20, "3145728"}};
  // The last case asks for 3 MiB against a limit of 1048576 bytes, so the server can still be
  // writing when the client gives up.
  for (const auto& c : cases) {
    Probe p;
    Options o = options();
    o.max_message = c.limit;
    auto s = open(p, "wss://media.orvanta.test/limited", o);
    s->send_text(c.ask);
    ASSERT_TRUE(inbox_.runUntil([&] { return p.ended.has_value(); })) << c.what;
    EXPECT_TRUE(p.texts.empty()) << c.what;
    EXPECT_TRUE(p.ended->opened) << c.what;
    EXPECT_EQ(p.endedCount, 1) << c.what;
    // The owner's report and the server's closed callback come independently, so the code may not
    // be there yet when the owner knows of the end.
    ASSERT_TRUE(test::waitUntil(
        [&] {
          std::lock_guard<std::mutex> l(mu);
          return !peerCodes.empty();
        },
        10))
        << c.what;
    std::lock_guard<std::mutex> l(mu);
    EXPECT_EQ(peerCodes.front(), 1009) << c.what << ": the close frame went out before the connection ended";
    // Without this the next case's wait would be satisfied by the code left over from this one.
    peerCodes.clear();
  }

  // The boundary itself: exactly 16384 bytes are delivered whole, and the one byte more in "big"
  // below ends the socket.
  Probe fits;
  auto a = open(fits, "wss://media.orvanta.test/echo", options());
  a->send_text("fit");
  ASSERT_TRUE(inbox_.runUntil([&] { return !fits.texts.empty(); }));
  EXPECT_EQ(fits.texts[0].size(), 16384u);

  Probe big;
  auto b = open(big, "wss://media.orvanta.test/echo", options());
  b->send_text("big");
  ASSERT_TRUE(inbox_.runUntil([&] { return big.ended.has_value(); }));
  EXPECT_TRUE(big.texts.empty());
  EXPECT_TRUE(big.ended->opened);
  EXPECT_EQ(big.ended->http_status, 0);
}

TEST_F(WebSocketTest, AHeaderAnnouncingMoreThanTheLimitEndsTheSocketWithoutWaitingForItsBytes) {
  // A server that announces a message and then goes quiet (no pong, no
  // answer to the close): the socket ends at once, and the close frame with
  // 1009 reaches the server.
  test::MediaSocketRoute quiet;
  quiet.path = "/quiet";
  quiet.opened = [](const MediaSocketPtr& s, MediaDouble&) {
    const auto q = s->upgrade().queryItems();
    // A complete message ahead of the refused header. It tells the test that the socket is open,
    // and it must still reach the owner after the refusal.
    s->sendText("first");
    // The lengths are explicit because the header contains zero bytes. In the two shorter headers
    // 0x4001 is 16385, one over the limit of 16384, and 0x4000 is the limit itself.
    if (q.at("send") == "huge") s->sendRaw(std::string("\x82\x7f\x40\x00\x00\x00\x00\x00\x00\x00", 10));
    else if (q.at("send") == "over") s->sendRaw(std::string("\x81\x7e\x40\x01", 4) + std::string(100, 'a'));
    else s->sendRaw(std::string("\x81\x7e\x40\x00", 4) + std::string(100, 'a'));
    s->hush();
  };
  media_->socketRoute(quiet);
  struct Case {
    const char* send;
    std::size_t limit;
    bool ends;
  } cases[] = {{"huge", 16384, true},       // 2^62 bytes
               {"huge", 1u << 20, true},    // the relay's limit
               {"over", 16384, true},       // 16385 announced, 100 sent
               {"fits", 16384, false}};     // 16384 announced, 100 sent
  for (const auto& c : cases) {
    Probe p;
    Options o = options();
    o.max_message = c.limit;
    auto s = open(p, std::string("wss://media.orvanta.test/quiet?send=") + c.send, o);
    ASSERT_TRUE(inbox_.runUntil([&] { return !p.texts.empty(); })) << c.send;
    // This case's connection: the newest (the quiet server keeps the earlier
    // ones until the client's own time limit cuts them).
    MediaSocketPtr peer;
    // The wait compares the query as well, since an earlier case's connection may still be the
    // newest one listed.
    ASSERT_TRUE(test::waitUntil(
        [&] {
          auto open = media_->sockets("/quiet");
          if (!open.empty()) peer = open.back();
          return peer != nullptr && peer->upgrade().queryItems().at("send") == c.send;
        },
        10));
    if (!c.ends) {
      // A message that fits waits for its bytes: the owner's own watch (a
      // ping unanswered) is what ends a server that stops sending.
      inbox_.runUntil([] { return false; }, 0.3);
      EXPECT_FALSE(p.ended.has_value()) << c.send;
      s->close();
      // A close without a code of its own reaches the peer as 1001.
      ASSERT_TRUE(test::waitUntil([&] { return peer->peerCloseCode() == 1001; }, 10));
      continue;
    }
    ASSERT_TRUE(inbox_.runUntil([&] { return p.ended.has_value(); })) << c.send << " " << c.limit;
    EXPECT_TRUE(p.ended->opened);
    EXPECT_EQ(p.ended->http_status, 0);
    // The error names the limit and says "announced": with 100 of 16385 bytes sent, the end can
    // only have come from the header.
    EXPECT_NE(p.ended->error.find("announced over " + std::to_string(c.limit)), std::string::npos) << p.ended->error;
    EXPECT_EQ(p.texts, std::vector<std::string>{"first"});
    EXPECT_TRUE(s->finished());
    ASSERT_TRUE(test::waitUntil([&] { return peer->peerCloseCode() == 1009; }, 10)) << peer->peerCloseCode();
    // The owner's close after it sends nothing more and reports nothing.
    s->close();
    inbox_.runDelivered();
    EXPECT_EQ(p.endedCount, 1);
    // Still 1009, so the owner's later close did not replace the code with its own 1001.
    EXPECT_EQ(peer->peerCloseCode(), 1009);
  }
}

TEST_F(WebSocketTest, ACertificateForAnotherHostOrFromAnotherCaOpensNothingAndSendsNoToken) {
  MediaDouble::Options o;
  o.host = "media.orvanta.test";
  // The names leave out the URL's host but include a loopback address, so matching the certificate
  // on that address instead of the host would let the impostor through.
  o.certificate_names = {"elsewhere.test", "127.0.0.1"};
  MediaDouble impostor(o);
  installEcho(impostor);
  ASSERT_TRUE(impostor.start());

  struct Case {
    const char* what;
    // The first route leads to the impostor and trusts its CA, so only the name is wrong. The
    // second leads to the right double but trusts the other one's CA, so only the issuer is wrong.
    net::ServiceRoute route;
    MediaDouble* reached;
  } cases[] = {
      {"another host name", routeTo(impostor, impostor.caFile()), &impostor},
      {"another CA", routeTo(*media_, impostor.caFile()), media_.get()},
  };
  for (auto& c : cases) {
    Probe p;
    Options opts = options("secret-token");
    opts.route = c.route;
    auto s = open(p, "wss://media.orvanta.test/echo", opts);
    // Queued before the handshake fails, so it must be dropped with the socket just like the
    // token.
    s->send_text("hello");
    ASSERT_TRUE(inbox_.runUntil([&] { return p.ended.has_value(); })) << c.what;
    EXPECT_FALSE(p.opened) << c.what;
    EXPECT_EQ(p.ended->http_status, 0) << c.what;
    EXPECT_NE(p.ended->error.find("TLS"), std::string::npos) << p.ended->error;
    EXPECT_TRUE(c.reached->requests().empty()) << c.what << ": no request, so no token, reached the peer";
  }
}

TEST_F(WebSocketTest, BinaryMessagesCanStayOnTheSocketsStrand) {
  Probe p;
  Options o = options();
  o.binary_on_strand = true;
  std::atomic<int> got{0};
  Handlers h = p.handlers();
  std::thread::id where;
  // Runs on the socket's thread, so the count is atomic. The thread id is written before the count
  // goes up, which lets the test read it without a lock once it has seen the count at 1.
  h.binary = [&](std::string b) {
    where = std::this_thread::get_id();
    if (b == "abc") ++got;
  };
  auto s = WebSocket::connect("wss://media.orvanta.test/echo", o, h, inbox_.deliver());
  s->send_binary("abc");
  // Polls without pumping the inbox: the message can only be counted if it bypassed the delivery
  // to the owner.
  ASSERT_TRUE(test::waitUntil([&] { return got.load() == 1; }, 10));
  EXPECT_NE(where, std::this_thread::get_id());
  s->close();
}

TEST_F(WebSocketTest, AServerThatNeverEndsTheConnectionAfterACloseIsCutAfterAMoment) {
  // A hub (plain ws, like a venue's) that breaks the protocol or sends its
  // close, and then keeps the connection open without a word: the close
  // waits for the server to end the connection only a moment.
  MediaDouble::Options mo;
  mo.host = "hub.test";
  mo.plain = true;
  MediaDouble hub(mo);
  test::MediaSocketRoute quiet;
  quiet.path = "/quiet";
  quiet.opened = [](const MediaSocketPtr& s, MediaDouble&) {
    s->sendText("first");
    // The masked literal is split after \x04 because a hex escape takes in every hex digit that
    // follows, and the letters of the payload are hex digits. In the other frame 0x0fa0 is 4000.
    if (s->upgrade().queryItems().at("send") == "masked")
      s->sendRaw(std::string("\x81\x85\x01\x02\x03\x04" "abcde", 11));  // servers never mask
    else
      s->sendRaw(std::string("\x88\x02\x0f\xa0", 4));  // a close with 4000
    s->hush();
  };
  hub.socketRoute(quiet);
  ASSERT_TRUE(hub.start());
  const struct {
    const char* send;
    int closeCode;
    const char* error;
  } cases[] = {{"masked", 0, "masked"}, {"close", 4000, "closed by the peer (4000)"}};
  for (const auto& c : cases) {
    Probe p;
    Options o;
    // Bounds the wait for the server to end the connection. The hub never does, so the report has
    // to come from this limit running out.
    o.close_time = 0.2;
    auto s = open(p, "ws://127.0.0.1:" + std::to_string(hub.port()) + "/quiet?send=" + c.send, o);
    ASSERT_TRUE(inbox_.runUntil([&] { return p.ended.has_value(); }, 10)) << c.send;
    // The upgrade had succeeded in both cases. A broken protocol leaves the close code at 0, since
    // the peer sent none, while a real close frame passes its own on.
    EXPECT_TRUE(p.ended->opened) << c.send;
    EXPECT_EQ(p.ended->close_code, c.closeCode) << c.send;
    EXPECT_NE(p.ended->error.find(c.error), std::string::npos) << c.send << ": " << p.ended->error;
    EXPECT_EQ(p.texts, std::vector<std::string>{"first"}) << c.send;
    EXPECT_TRUE(s->finished()) << c.send;
  }
}

// A hub that sends faster than the owner takes its messages (the owner's
// thread busy, or the hub flooding) ends the connection once what waits is
// past its bound, instead of growing with every message; a burst within the
// bound is handed on whole.
TEST_F(WebSocketTest, MessagesTheOwnerHasNotTakenAreBounded) {
  MediaDouble::Options mo;
  mo.host = "hub.test";
  mo.plain = true;
  MediaDouble hub(mo);
  std::atomic<int> sent{0};
  test::MediaSocketRoute flood;
  flood.path = "/flood";
  flood.opened = [&](const MediaSocketPtr& s, MediaDouble&) {
    const int n = std::stoi(s->upgrade().queryItems().at("n"));
    for (int i = 0; i < n; ++i) s->sendText(std::string(1000, 'f'));
    // Set after the whole loop, so the test can wait for every message of the burst to be handed
    // over before it starts taking them.
    sent = n;
  };
  hub.socketRoute(flood);
  ASSERT_TRUE(hub.start());
  const std::string url = "ws://127.0.0.1:" + std::to_string(hub.port()) + "/flood?n=";
  Options o;
  o.max_message = 16384;  // the voice hub's: what may wait is 8 MiB

  Probe burst;
  // 2000 messages of 1000 bytes are 2000000 bytes, well below the 8388608 that may wait, so none
  // may be lost.
  auto b = open(burst, url + "2000", o);
  ASSERT_TRUE(test::waitUntil([&] { return sent.load() == 2000; }, 10));
  ASSERT_TRUE(inbox_.runUntil([&] { return burst.texts.size() == 2000; }, 10)) << burst.texts.size();
  EXPECT_FALSE(burst.ended.has_value());
  b->close();

  Probe flooded;
  auto f = open(flooded, url + "12000", o);
  // Polls without pumping the inbox, so the messages pile up. 12000 of them come to 12000000
  // bytes, and the socket has to end itself while nobody takes any.
  ASSERT_TRUE(test::waitUntil([&] { return f->finished(); }, 10)) << "still taking messages nobody reads";
  ASSERT_TRUE(inbox_.runUntil([&] { return flooded.ended.has_value(); }, 10));
  // 8388608 bytes hold about 8389 messages of 1000, so fewer than 9000 can have been kept for the
  // owner.
  EXPECT_LT(flooded.texts.size(), 9000u);
  EXPECT_TRUE(flooded.ended->opened);
  EXPECT_NE(flooded.ended->error.find("faster than they were taken"), std::string::npos) << flooded.ended->error;
}

TEST_F(WebSocketTest, PlainWebSocketsAndUnreadableUrls) {
  MediaDouble::Options o;
  o.host = "hub.test";
  o.plain = true;
  MediaDouble hub(o);
  installEcho(hub);
  ASSERT_TRUE(hub.start());
  Probe p;
  Options opts;
  auto s = open(p, "ws://127.0.0.1:" + std::to_string(hub.port()) + "/echo", opts);
  s->send_text("over plain ws");
  ASSERT_TRUE(inbox_.runUntil([&] { return !p.texts.empty(); }));
  EXPECT_EQ(p.texts[0], "over plain ws");

  // Another scheme, no host, a blank in the host, a port above 65535 and no scheme at all. Each
  // still returns a socket and reports through ended, so an owner has one path for failures.
  for (const char* bad : {"https://media.orvanta.test/echo", "wss:///echo", "wss://a b/", "ws://h:99999/", "nothing"}) {
    Probe q;
    auto t = open(q, bad, opts);
    ASSERT_TRUE(inbox_.runUntil([&] { return q.ended.has_value(); })) << bad;
    EXPECT_FALSE(q.ended->opened) << bad;
    EXPECT_EQ(q.ended->http_status, 0) << bad;
  }
}

TEST_F(WebSocketTest, AnUpgradeThatDoesNotCompleteInTimeEnds) {
  // The delay is far longer than the timeout of 0.2 set below, so the timeout is what ends the
  // attempt.
  media_->delayHandshakes(30);
  Probe p;
  Options o = options();
  o.timeout = 0.2;
  auto s = open(p, "wss://media.orvanta.test/echo", o);
  ASSERT_TRUE(inbox_.runUntil([&] { return p.ended.has_value(); }));
  EXPECT_FALSE(p.ended->opened);
  EXPECT_NE(p.ended->error.find("timed out"), std::string::npos) << p.ended->error;
  media_->delayHandshakes(0);
}

// The host keeps its case and the query its escapes, and wss without a port means 443. An IPv6
// host loses its brackets, and a URL that goes straight from the port to the query gets "/" in
// front: "?x" becomes "/?x". A user part makes the URL unreadable.
TEST(WebSocketUrl, Parts) {
  const auto a = parse_url("wss://Media.Orvanta.test/voice/v1/relay?album_id=1%202");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->tls);
  EXPECT_EQ(a->host, "Media.Orvanta.test");
  EXPECT_EQ(a->port, 443);
  EXPECT_EQ(a->target, "/voice/v1/relay?album_id=1%202");
  const auto b = parse_url("ws://[::1]:8080?x");
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->tls);
  EXPECT_EQ(b->host, "::1");
  EXPECT_EQ(b->port, 8080);
  EXPECT_EQ(b->target, "/?x");
  EXPECT_FALSE(parse_url("wss://user@host/"));
}

}  // namespace
}  // namespace orvanta::ws
