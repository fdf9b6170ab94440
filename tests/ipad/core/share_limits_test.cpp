// What peers can make the share hold: connections that send no whole
// request in time, connections per address, accepting when no descriptor is
// free, the end of a connection asked for by HTTP/1.0 or "Connection:
// close", and listings that hold only what the share would serve.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>

#include "child_wait.h"
#include "field_log_lines.h"
#include "share_fixture.h"

using namespace orvanta::test;
namespace ipad = orvanta::ipad;

namespace {

class ShareLimits : public ShareFixture {
 protected:
  // Every peer counts as one on the network (tests reach the share over loopback).
  ipad::ShareSetup networkSetup() {
    auto s = setup();
    s.fromThisComputer = [](const std::string&) { return false; };
    return s;
  }
  // The share has taken what the clients wrote so far: one answered request
  // on a connection of its own comes back after it.
  void settleReads() {
    IPadClient probe = client();
    ASSERT_TRUE(probe.send(IPadClient::get("/v1/hello")));
    share->syncOnQueueForTesting([] {});
  }
};

TEST_F(ShareLimits, AConnectionWithoutAWholeRequestInTimeIsClosedAnAnsweredOneIdlesUpToItsBound) {
  start(networkSetup());
  IPadClient silent = client();
  IPadClient partial = client();
  ASSERT_TRUE(partial.write("GET /v1/hello HTTP/1.1\r\nHost: x\r\n"));
  IPadClient answered = client();
  ASSERT_TRUE(answered.send(IPadClient::get("/v1/hello")));
  EXPECT_TRUE(time->waitForTimers(4)) << "the keep-alive, the two deadlines and the answered one's idle bound";

  time->advance(ipad::kRequestTime - 1);
  share->syncOnQueueForTesting([] {});
  EXPECT_TRUE(silent.quietFor(0)) << "not before its time";
  time->advance(1);
  EXPECT_TRUE(silent.closedWithin(10));
  EXPECT_TRUE(partial.closedWithin(10));

  // Answered, it idles well past a request's time and is answered again.
  time->advance(ipad::kRequestTime * 3);
  auto again = answered.send(IPadClient::get("/v1/hello"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
  // A request begun again must come whole in time too.
  ASSERT_TRUE(answered.write("GET /v1/hel"));
  ASSERT_TRUE(time->waitForTimerIn(ipad::kRequestTime));
  time->advance(ipad::kRequestTime);
  EXPECT_TRUE(answered.closedWithin(10));

  // An answered one left idle (its iPad left the network) is closed at its bound.
  IPadClient left = client();
  ASSERT_TRUE(left.send(IPadClient::get("/v1/hello")));
  ASSERT_TRUE(time->waitForTimerIn(ipad::kIdleTime));
  time->advance(ipad::kIdleTime - 1);
  share->syncOnQueueForTesting([] {});
  EXPECT_TRUE(left.quietFor(0)) << "not before its time";
  time->advance(1);
  EXPECT_TRUE(left.closedWithin(10));
}

TEST_F(ShareLimits, ConnectionsFromThisComputerAreNotTimed) {
  start();  // the loopback addresses are this computer's: the USB tunnel's spares idle there
  IPadClient spare = client();
  settleReads();
  time->advance(ipad::kRequestTime * 3);
  auto r = spare.send(IPadClient::get("/v1/hello"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(ShareLimits, OneAddressHoldsAtMostItsBoundAndANewConnectionTakesThePlaceOfTheOneIdleLongest) {
  start(networkSetup());
  // An iPad that left the network with every place of its address held.
  std::vector<IPadClient> held;
  for (std::size_t i = 0; i < ipad::kConnectionsPerAddress; ++i) {
    held.emplace_back(share->port(), "127.0.0.2");
    ASSERT_TRUE(held.back().connected());
  }
  for (auto& c : held) {
    ASSERT_TRUE(c.send(IPadClient::get("/v1/hello")));
    share->syncOnQueueForTesting([] {});
  }
  // The first was used again, so the second is the one idle longest.
  ASSERT_TRUE(held[0].send(IPadClient::get("/v1/hello")));
  share->syncOnQueueForTesting([] {});

  // Back on the network, it is served on a new connection.
  IPadClient back(share->port(), "127.0.0.2");
  auto r = back.send(IPadClient::get("/v1/hello"));
  ASSERT_TRUE(r) << "the address's new connection is served";
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(held[1].closedWithin(10)) << "the one idle longest gave way";
  for (std::size_t i : {std::size_t{0}, std::size_t{2}, ipad::kConnectionsPerAddress - 1}) {
    auto kept = held[i].send(IPadClient::get("/v1/hello"));
    EXPECT_TRUE(kept && kept->status == 200) << "connection " << i << " stays";
  }
  IPadClient other(share->port(), "127.0.0.3");
  auto o = other.send(IPadClient::get("/v1/hello"));
  ASSERT_TRUE(o) << "another address is served";
  EXPECT_EQ(o->status, 200);
  IPadClient another(share->port(), "127.0.0.2");
  ASSERT_TRUE(another.send(IPadClient::get("/v1/hello")));
  EXPECT_EQ(fieldLogLinesWith("[Orvanta][IPAD] the iPad share takes at most 32 connections from one address; a "
                              "new one takes the place of the one idle longest"),
            1);
}

TEST_F(ShareLimits, TheVersionConnectionAndMethodDecideTheAnswersHeadBodyAndEnd) {
  writeFile("IMG_0001.JPG", std::string(600000, 'j'));
  start();
  const std::string token = pair();
  const std::string auth = "Authorization: Bearer " + token + "\r\n";
  const std::string file = "/v1/file?path=IMG_0001.JPG";
  const struct {
    std::string request;
    int status;
    std::string connection;  // the answer's Connection header
    std::size_t body;        // its length (0: any); npos: no body may follow the head
    bool closes;
  } cases[] = {
      {"GET /v1/hello HTTP/1.0\r\n\r\n", 200, "", 0, true},
      {"GET /v1/hello HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 200, "keep-alive", 0, false},
      {"GET /v1/hello HTTP/1.0\r\nConnection: Keep-Alive, close\r\n\r\n", 200, "", 0, true},
      {"GET /v1/hello HTTP/1.1\r\n\r\n", 200, "", 0, false},
      {"GET /v1/hello HTTP/1.1\r\nConnection: close\r\n\r\n", 200, "", 0, true},
      {"GET /v1/hello HTTP/1.1\r\nConnection: TE, Close\r\n\r\n", 200, "", 0, true},
      {"GET /v1/nothing HTTP/1.0\r\n" + auth + "\r\n", 404, "", 0, true},
      {"GET " + file + " HTTP/1.0\r\nConnection: keep-alive\r\n" + auth + "\r\n", 200, "keep-alive", 600000, false},
      {"GET " + file + " HTTP/1.1\r\nConnection: close\r\n" + auth + "\r\n", 200, "", 600000, true},
      {"GET " + file + " HTTP/1.0\r\n" + auth + "\r\n", 200, "", 600000, true},
      {"HEAD /v1/hello HTTP/1.1\r\n\r\n", 405, "", std::string::npos, false},
      {"HEAD " + file + " HTTP/1.1\r\n" + auth + "\r\n", 405, "", std::string::npos, false},
      {"HEAD /v1/hello HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 405, "keep-alive", std::string::npos, false},
      {"HEAD /v1/hello HTTP/1.0\r\n\r\n", 405, "", std::string::npos, true},
  };
  for (const auto& c : cases) {
    IPadClient ipad = client();
    ASSERT_TRUE(ipad.write(c.request));
    auto r = c.body == std::string::npos ? ipad.readStreamHead() : ipad.read();
    ASSERT_TRUE(r) << c.request;
    EXPECT_EQ(r->status, c.status) << c.request;
    EXPECT_EQ(r->header("connection"), c.connection) << c.request;
    if (c.body == 0) EXPECT_FALSE(r->body.empty()) << c.request;
    else if (c.body != std::string::npos) EXPECT_EQ(r->body.size(), c.body) << c.request;
    if (c.closes) {
      EXPECT_TRUE(ipad.closedWithin(10)) << c.request;
    } else {
      // The next answer reads whole: nothing was left behind the head.
      auto next = ipad.send(IPadClient::get("/v1/hello"));
      EXPECT_TRUE(next && next->status == 200) << c.request << " keeps the connection";
    }
  }
}

TEST_F(ShareLimits, ListingsHoldOnlyWhatTheFileRouteServes) {
  writeFile("Anna/IMG_0001.JPG", "photo");
  writeFile("Anna/back\\slash.JPG", "photo");
  const std::string outside = makeTempDir("outside");
  std::ofstream(outside + "/secret.txt") << "secret";
  ASSERT_EQ(::symlink(outside.c_str(), (target + "/out").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/secret.txt").c_str(), (target + "/secret.txt").c_str()), 0);
  ASSERT_EQ(::symlink((target + "/Anna/IMG_0001.JPG").c_str(), (target + "/inside.JPG").c_str()), 0);
  ASSERT_EQ(::symlink((target + "/missing").c_str(), (target + "/dangling").c_str()), 0);
  start();
  const std::string token = pair();
  IPadClient c = client();
  std::map<std::string, std::string> listed;
  for (const char* folder : {"", "Anna"}) {
    auto r = c.send(IPadClient::get(std::string("/v1/list?path=") + folder, token));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    const auto body = nlohmann::json::parse(r->body);
    for (const auto& e : body["entries"])
      listed[std::string(folder) + (*folder ? "/" : "") + e["name"].get<std::string>()] = e["dir"] ? "dir" : "file";
  }
  EXPECT_EQ(listed, (std::map<std::string, std::string>{
                        {"Anna", "dir"}, {"Anna/IMG_0001.JPG", "file"}, {"inside.JPG", "file"}}));
  for (const auto& [path, kind] : listed) {
    auto r = c.send(IPadClient::get((kind == "dir" ? "/v1/list?path=" : "/v1/file?path=") + path, token));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << path << " is listed, so it is served";
  }
}

// Sockets made before the limit, connected once no descriptor is left:
// connecting takes none, so they wait in the share's backlog.
std::vector<int> unconnectedSockets(int n) {
  std::vector<int> fds;
  for (int i = 0; i < n; ++i) fds.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return fds;
}

bool connectTo(int fd, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// The highest descriptor open now.
int highestDescriptor() {
  int highest = -1;
  DIR* d = ::opendir("/proc/self/fd");
  while (dirent* e = d ? ::readdir(d) : nullptr)
    if (e->d_name[0] != '.' && std::atoi(e->d_name) != ::dirfd(d)) highest = std::max(highest, std::atoi(e->d_name));
  if (d) ::closedir(d);
  return highest;
}

// The share in a child process whose descriptors run out.
TEST_F(ShareLimits, WhenDescriptorsRunOutTheShareWaitsBeforeAcceptingAgain) {
#if defined(__SANITIZE_ADDRESS__)
  // Without a free descriptor the sanitizers' own checks fail (they probe
  // memory through a pipe) and report what is not there.
  GTEST_SKIP() << "not under the sanitizers";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto inChild = [&] {
    auto fail = [](const std::string& why) {
      std::fprintf(stderr, "%s\n", why.c_str());
      std::fflush(stderr);
      std::_Exit(1);
    };
    std::atomic<int> failures{0};
    auto s = setup();
    s.acceptFailed = [&] { ++failures; };
    start(s);
    IPadClient before = client();
    if (!before.send(IPadClient::get("/v1/hello"))) fail("no answer before the limit");
    std::vector<int> waiting = unconnectedSockets(3);
    // No descriptor below the limit stays free. The limit leaves room above
    // the highest open one, so that closing the filler frees some even where
    // the descriptors open now have no gap between them.
    const rlim_t limit = static_cast<rlim_t>(highestDescriptor() + 1 + 8);
    rlimit l{limit, limit};
    if (::setrlimit(RLIMIT_NOFILE, &l) != 0) fail("setrlimit");
    std::vector<int> filler;
    for (int fd; (fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) >= 0;) filler.push_back(fd);
    if (filler.size() < 8) fail("the filler holds too few descriptors to free");
    for (int fd : waiting)
      if (!connectTo(fd, share->port())) fail("a client cannot connect");
    IPadClient first = IPadClient::adopt(waiting[0]);
    if (!first.write(IPadClient::get("/v1/hello"))) fail("cannot write");

    if (!waitUntil([&] { return failures > 0; }, 10)) fail("no accept failed");
    for (int i = 0; i < 5; ++i) share->syncOnQueueForTesting([] {});
    if (failures != 1) fail("it accepts again at once: " + std::to_string(failures) + " failures");
    auto meanwhile = before.send(IPadClient::get("/v1/hello"));
    if (!meanwhile || meanwhile->status != 200) fail("a connection already taken is not answered meanwhile");
    time->advance(ipad::kAcceptPause);
    if (!waitUntil([&] { return failures >= 2; }, 10)) fail("no second try after the pause");
    for (int i = 0; i < 5; ++i) share->syncOnQueueForTesting([] {});
    if (failures != 2) fail("it accepts again at once after the pause: " + std::to_string(failures));

    // Descriptors free again: after the next pause the waiting clients are taken.
    for (int fd : filler) ::close(fd);
    time->advance(ipad::kAcceptPause);
    auto r = first.read();
    if (!r || r->status != 200) fail("the waiting client is not answered after the pause");
    if (fieldLogLinesWith("[Orvanta][IPAD] the iPad share takes connections again, after 2 failed tries "
                          "(Too many open files)") != 1)
      fail("the recovery is not logged once");
    if (fieldLogLinesWith("the iPad share cannot take a connection now") > 1) fail("the failure is logged again");
    std::fflush(stderr);
    std::_Exit(0);
  };
  EXPECT_EXIT(inChild(), testing::ExitedWithCode(0), "");
}

}  // namespace
