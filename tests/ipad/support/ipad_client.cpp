/*
 * Plays an HTTP/1.1 client on one blocking socket that it either connects itself or takes over.
 * Incoming bytes pass through fill() into buf_, and the readers cut what they consume off its
 * front, so the rest of a response or event is there for the next call. Each reader turns its
 * seconds into a deadline and gives fill() what is left of it. ended_ is set once the peer closes
 * or a receive fails, and nothing more is received after that. Calls have to follow the order of
 * the bytes on the connection, such as a stream's head before its events.
 */
#include "ipad_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace orvanta::test {
namespace {

// Changes ASCII letters only, whatever the locale, so header names can be looked up in one
// spelling.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string trimmed(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t");
  std::size_t e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

}  // namespace

// Binding to `from` with port 0 lets the system choose the source port while the peer sees the
// chosen address. If the address cannot be parsed, or bind or connect fails, the socket is closed
// and fd_ stays -1, which connected() reports.
IPadClient::IPadClient(uint16_t port, const std::string& from) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  const bool sourceOk = ::inet_pton(AF_INET, from.c_str(), &source.sin_addr) == 1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ >= 0 && (!sourceOk || ::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
                   ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)) {
    ::close(fd_);
    fd_ = -1;
  }
}

// The client owns the descriptor from here on and closes it in its destructor, so the caller must
// not close it too.
IPadClient IPadClient::adopt(int fd) { return IPadClient(fd, Adopted{}); }

IPadClient::IPadClient(IPadClient&& o) noexcept : fd_(o.fd_), buf_(std::move(o.buf_)), ended_(o.ended_) {
  // Without this the moved-from client's destructor would close the descriptor the new one is
  // using.
  o.fd_ = -1;
}

IPadClient::~IPadClient() { close(); }

// Can be called repeatedly. Bytes already received stay in buf_.
void IPadClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string IPadClient::request(const std::string& method, const std::string& target,
                                const std::vector<std::pair<std::string, std::string>>& headers,
                                const std::string& body) {
  std::string out = method + " " + target + " HTTP/1.1\r\nHost: station.local\r\n";
  for (const auto& [n, v] : headers) out += n + ": " + v + "\r\n";
  // The length is sent just for a body with content, so a request with an empty body carries no
  // Content-Length.
  if (!body.empty()) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return out + "\r\n" + body;
}

std::string IPadClient::get(const std::string& target, const std::string& token,
                            const std::vector<std::pair<std::string, std::string>>& headers) {
  auto all = headers;
  // The token goes in front of the caller's headers. An empty token sends no Authorization header
  // at all.
  if (!token.empty()) all.insert(all.begin(), {"Authorization", "Bearer " + token});
  return request("GET", target, all);
}

bool IPadClient::write(const std::string& bytes) {
  std::size_t done = 0;
  while (fd_ >= 0 && done < bytes.size()) {
    // send() may take just part of the bytes, so the loop continues from `done`. MSG_NOSIGNAL
    // turns a closed peer into an error result, where SIGPIPE would otherwise end the test
    // process.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return fd_ >= 0;
}

// Waits once and receives once, up to 64 KiB, so callers loop until they have enough. False can
// mean a time-out or the end, and ended_ tells the two apart.
bool IPadClient::fill(double seconds) {
  if (fd_ < 0 || ended_) return false;
  pollfd p{fd_, POLLIN, 0};
  const int rc = ::poll(&p, 1, static_cast<int>(seconds * 1000));
  if (rc <= 0) return false;
  char tmp[65536];
  const ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
  if (n <= 0) {
    ended_ = true;
    return false;
  }
  buf_.append(tmp, static_cast<std::size_t>(n));
  return true;
}

std::optional<Response> IPadClient::readStreamHead(double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  auto left = [&] { return std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count(); };
  std::size_t at;
  // On a time-out the partial head stays in buf_, so a later call can go on from it.
  while ((at = buf_.find("\r\n\r\n")) == std::string::npos)
    if (left() <= 0 || !fill(left())) return std::nullopt;
  Response r;
  const std::string head = buf_.substr(0, at);
  buf_.erase(0, at + 4);
  std::size_t lineEnd = head.find("\r\n");
  const std::string status = head.substr(0, lineEnd);
  // "HTTP/1.1 200" has 12 characters with the code at offset 9. A shorter status line gives no
  // response, though its head has already been removed from buf_.
  if (status.size() < 12) return std::nullopt;
  r.status = std::stoi(status.substr(9, 3));
  // lineEnd stands on the line break before the header to be read, so the text starts 2 further
  // on. The last line has no break after it and runs to the end of the head. A name that comes
  // twice keeps its last value.
  while (lineEnd != std::string::npos) {
    const std::size_t next = head.find("\r\n", lineEnd + 2);
    const std::string line = head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) r.headers[lower(trimmed(line.substr(0, colon)))] = trimmed(line.substr(colon + 1));
    lineEnd = next;
  }
  return r;
}

std::optional<Response> IPadClient::read(double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  auto left = [&] { return std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count(); };
  auto r = readStreamHead(seconds);
  if (!r) return std::nullopt;
  // Without a Content-Length the body is taken as empty, and bytes that follow are left for the
  // next read.
  const std::size_t length = r->headers.count("content-length") ? std::stoull(r->headers["content-length"]) : 0;
  while (buf_.size() < length)
    if (left() <= 0 || !fill(left())) return std::nullopt;
  r->body = buf_.substr(0, length);
  buf_.erase(0, length);
  return r;
}

std::optional<std::string> IPadClient::readEvent(double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  auto left = [&] { return std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count(); };
  std::size_t at;
  while ((at = buf_.find("\n\n")) == std::string::npos)
    if (left() <= 0 || !fill(left())) return std::nullopt;
  // Both newlines are part of the returned event: for ": hello\n\n" the search finds 7 and 9
  // characters are cut off.
  std::string event = buf_.substr(0, at + 2);
  buf_.erase(0, at + 2);
  return event;
}

bool IPadClient::closedWithin(double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!ended_) {
    const double left = std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    // A false from fill() without ended_ means a time-out, an interrupted wait or a descriptor
    // closed on this side. The last counts as closed, while an interrupted wait goes round again
    // until the deadline.
    if (!fill(left) && !ended_) {
      if (std::chrono::steady_clock::now() >= end) return false;
      if (fd_ < 0) return true;
    }
  }
  return true;
}

bool IPadClient::quietFor(double seconds) {
  // Bytes already waiting in buf_ do not count as noise: just growth during the wait, or the end
  // of the connection, makes the result false.
  const std::size_t before = buf_.size();
  pollfd p{fd_, POLLIN, 0};
  if (fd_ < 0) return true;
  const int rc = ::poll(&p, 1, static_cast<int>(seconds * 1000));
  if (rc > 0) fill(0);
  return buf_.size() == before && !ended_;
}

}  // namespace orvanta::test
