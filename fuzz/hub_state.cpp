// A venue hub's answer to Veriz Arad's state poll as the wire carries it: a
// device on the venue's network may send anything. The input's first byte
// sizes the body: with its top bit the body is repeated or cut to (low bits
// + 1) × 64 KiB; the rest is the answer, its head up to the first blank line
// and its body after. A hub on loopback sends it and closes; the poll's own
// request reads it. The station keeps no more than a state answer may hold,
// waits no longer than the poll's bound, and what it keeps is read as the
// poll reads it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "fuzz_support.h"
#include "online/account/core/http.h"
#include "online/account/core/json_form.h"
#include "stagecall/core/polling.h"

namespace online = orvanta::online;
namespace stage = orvanta::online::stage;
using orvanta::fuzz::require;

namespace {

constexpr double kWaitScale = 0.05;  // the poll's 30 s bound becomes 1.5 s

struct Answer {
  std::string head, body;
  std::size_t bodyBytes = 0;  // the body repeated (or cut) to this length
};

// The hub: one connection at a time, each given the current answer.
class Hub {
 public:
  Hub() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      orvanta::fuzz::fail("the hub cannot listen on loopback");
    port_ = ntohs(a.sin_port);
    std::thread([this] { serve(); }).detach();
  }
  int port() const { return port_; }
  void set(Answer a) {
    std::lock_guard<std::mutex> l(mu_);
    answer_ = std::move(a);
  }

 private:
  void serve() {
    for (;;) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      Answer a;
      {
        std::lock_guard<std::mutex> l(mu_);
        a = answer_;
      }
      // The request's head, then the answer, then the end.
      std::string got;
      char buf[4096];
      while (got.find("\r\n\r\n") == std::string::npos && got.size() < 65536) {
        pollfd p{c, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) break;
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
      }
      bool open = send(c, a.head.data(), a.head.size());
      if (!a.body.empty())
        for (std::size_t sent = 0; open && sent < a.bodyBytes;) {
          const std::size_t at = sent % a.body.size();
          const std::size_t n = std::min(a.body.size() - at, a.bodyBytes - sent);
          open = send(c, a.body.data() + at, n);
          sent += n;
        }
      ::shutdown(c, SHUT_WR);
      ::close(c);
    }
  }
  static bool send(int c, const char* p, std::size_t n) {
    while (n > 0) {
      const ssize_t w = ::send(c, p, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }

  int fd_ = -1;
  int port_ = 0;
  std::mutex mu_;
  Answer answer_;
};

Hub& hub() {
  static Hub* h = [] {
    orvanta::fuzz::scratchDir();
    online::HttpSettings s;
    s.wait_scale = kWaitScale;
    online::set_http_settings(s);
    return new Hub();
  }();
  return *h;
}

// What the poll does with an answer it kept.
void readAsThePollDoes(int status, const std::string& body, const std::string& retryAfter) {
  require(online::retry_after_seconds(retryAfter, 1'750'000'000) >= -1, "a Retry-After below -1");
  if (status == 200) {
    const auto j = nlohmann::json::parse(body, nullptr, false);
    const auto s = stage::readState(j);
    require(s.has_value() == j.is_object(), "a state read from a value that is no object, or refused as one");
    if (stage::hubAnswerUnchanged(body))
      require(body.find("\"changed\":false") != std::string::npos, "unchanged without saying so");
  } else if (status == 409) {
    const auto o = online::parse_object(body);
    if (o) (void)online::dict_string(*o, "album_id");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Hub& h = hub();
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  Answer a;
  const std::size_t end = text.find("\r\n\r\n");
  a.head = end == std::string::npos ? text : text.substr(0, end + 4);
  a.body = end == std::string::npos ? std::string() : text.substr(end + 4);
  a.bodyBytes = data[0] & 0x80 ? (std::size_t(data[0] & 0x7f) + 1) * 65536 : a.body.size();
  const std::size_t sent = a.head.size() + (a.body.empty() ? 0 : a.bodyBytes);
  h.set(a);

  const std::string url = "http://127.0.0.1:" + std::to_string(h.port()) +
                          "/api/v1/albums/7/lineup/state?env=prod&since=-1&station=s&_=1";
  int status = -1;
  std::string body = "before", retryAfter = "before";
  const auto t0 = std::chrono::steady_clock::now();
  const bool answered = online::authed_get(url, "hubkey", &status, &body, &retryAfter, stage::kStateAnswerLimit);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  require(took < 30 * kWaitScale + 2, "the poll waited past its bound");
  require(body.size() <= stage::kStateAnswerLimit, "an answer over the state's limit was kept");
  require(answered || (status == 0 && body.empty() && retryAfter.empty()), "no answer, yet something kept");
  if (answered) {
    require(body.size() <= sent, "more kept than the hub sent");
    readAsThePollDoes(status, body, retryAfter);
  }
  return 0;
}
