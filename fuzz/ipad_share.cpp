// The iPad share's answers: the input is what one connection sends to a
// share listening on loopback (a paired token, a Target Folder with photos,
// a hidden file and links out of it). Whatever comes, the share answers with
// whole HTTP/1.1 responses of the statuses it knows, JSON that reads, nothing
// from outside the Target Folder, and ends the connection once the iPad has.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "fuzz_support.h"
#include "ipad/core/pairings_file.h"
#include "ipad/core/share.h"
#include "tests/ipad/support/memory_preferences.h"

namespace ipad = orvanta::ipad;
using orvanta::fuzz::fail;
using orvanta::fuzz::require;

namespace {

// The token the seeds carry ("Authorization: Bearer fuzz…").
const std::string kToken = "fuzz0000000000000000000000000000000000000000000000000000000000000";
const std::string kSecret = "OUTSIDE-SECRET-7f3a";
const std::string kHidden = "HIDDEN-7f3a";

void put(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::shared_ptr<OrvantaIPadShare> makeShare() {
  const std::string base = orvanta::fuzz::scratchDir() + "/ipad";
  const std::string target = base + "/target", outside = base + "/outside";
  put(target + "/IMG_0001.JPG", std::string(3000, 'j'));
  put(target + "/Anna/IMG_0002.CR3", "raw");
  put(target + "/.hidden", kHidden);
  put(outside + "/secret.txt", kSecret);
  std::filesystem::create_symlink(outside, target + "/out");
  std::filesystem::create_symlink(outside + "/secret.txt", target + "/secret.txt");
  std::filesystem::create_symlink(target + "/IMG_0001.JPG", target + "/inside.JPG");
  ipad::Keys keys;
  keys.add(kToken, "Fuzz iPad", 1);
  const std::string keysPath = base + "/data/ipad-pairings.txt";
  if (!ipad::write_pairings(keysPath, keys).empty()) fail("cannot write the paired devices");

  ipad::ShareSetup setup;
  // No main thread here: what the share hands to it runs on its queue.
  setup.main = [](std::function<void()> work) { work(); };
  setup.bindAddress = "127.0.0.1";
  setup.port = "0";
  setup.version = "7.04";
  setup.computerName = [] { return std::string("fuzz"); };
  auto share = OrvantaIPadShare::create([target]() -> std::optional<std::string> { return target; }, keysPath,
                                        std::make_shared<orvanta::test::MemoryPreferences>(), std::string("Orvanta Tether on fuzz"), setup);
  share->setEnabled(true);
  return share;
}

uint16_t listenerPort(OrvantaIPadShare& share) {
  share.syncOnQueueForTesting([] {});
  return share.port();
}

// Sends the input and half-closes, reading all the while; the bytes that came
// back before the share closed, and whether it reset the connection (a
// refusal closes while the iPad still sends, and the last answer may be lost).
std::string exchange(uint16_t port, std::string_view input, bool& reset) {
  reset = false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) fail("cannot connect");
  std::string out;
  std::size_t sent = 0;
  bool halfClosed = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    if (!halfClosed && sent == input.size()) {
      ::shutdown(fd, SHUT_WR);
      halfClosed = true;
    }
    pollfd p{fd, static_cast<short>(POLLIN | (halfClosed ? 0 : POLLOUT)), 0};
    if (std::chrono::steady_clock::now() > end) fail("the share neither answered to the end nor closed");
    if (::poll(&p, 1, 1000) <= 0) continue;
    if (p.revents & POLLOUT) {
      const ssize_t n = ::send(fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN) halfClosed = true;  // closed on us: a refusal came
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[65536];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        out.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EAGAIN) {
        reset = n < 0;
        break;
      }
    }
  }
  ::close(fd);
  return out;
}

const std::set<int> kStatuses = {200, 206, 400, 401, 403, 404, 405, 413, 429, 503};

void checkAnswers(const std::string& bytes, bool reset, bool headAsked) {
  require(bytes.find(kSecret) == std::string::npos, "a file from outside the Target Folder was served");
  require(bytes.find(kHidden) == std::string::npos, "a hidden file was served");
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t headEnd = bytes.find("\r\n\r\n", at);
    if (headEnd == std::string::npos && reset) return;
    require(headEnd != std::string::npos, "a response head cut short");
    const std::string head = bytes.substr(at, headEnd - at);
    require(head.rfind("HTTP/1.1 ", 0) == 0 && head.size() >= 12, "a response without its status line");
    const int status = std::stoi(head.substr(9, 3));
    require(kStatuses.count(status) == 1, "an unknown status " + std::to_string(status));
    std::map<std::string, std::string> headers;
    for (std::size_t line = head.find("\r\n"); line != std::string::npos;) {
      const std::size_t next = head.find("\r\n", line + 2);
      const std::string h = head.substr(line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
      const std::size_t colon = h.find(": ");
      require(colon != std::string::npos, "a broken header line");
      headers[h.substr(0, colon)] = h.substr(colon + 2);
      line = next;
    }
    at = headEnd + 4;
    if (headers["Content-Type"] == "text/event-stream") {
      require(status == 200 && !headers.count("Content-Length"), "an event stream with a length");
      require(bytes.compare(at, 9, ": hello\n\n") == 0 || (reset && bytes.size() - at < 9),
              "an event stream without its greeting");
      return;  // what follows is the stream
    }
    require(headers.count("Content-Length") == 1, "an answer without its length");
    const std::size_t length = std::stoull(headers["Content-Length"]);
    // A HEAD answer gives the length of the body it leaves out; what follows
    // it is the next answer or the end, never a JSON body's "{".
    const bool json = headers["Content-Type"] == "application/json; charset=utf-8";
    if (headAsked && json && length > 0 && (at == bytes.size() || bytes.compare(at, 9, "HTTP/1.1 ") == 0)) continue;
    if (bytes.size() - at < length && reset) return;
    require(bytes.size() - at >= length, "an answer shorter than its length");
    const std::string body = bytes.substr(at, length);
    at += length;
    if (json) {
      const auto j = nlohmann::json::parse(body, nullptr, false);
      require(j.is_object(), "a JSON answer that does not read: " + body);
      if (status >= 400) require(j.contains("error"), "an error answer without its error");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::shared_ptr<OrvantaIPadShare> share = makeShare();
  static const uint16_t port = listenerPort(*share);
  if (!port) fail("the share does not listen");
  bool reset = false;
  const std::string input(orvanta::fuzz::asText(data, size));
  const std::string answers = exchange(port, input, reset);
  checkAnswers(answers, reset, input.find("HEAD ") != std::string::npos);
  return 0;
}
