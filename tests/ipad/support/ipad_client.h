#pragma once
// The scripted iPad: HTTP/1.1 over one connection, kept alive between
// requests, with several requests in one write, Range headers and an
// event-stream reader. Every read waits a bounded real time for bytes.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvanta::test {

struct Response {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-case
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class IPadClient {
 public:
  // Connects to 127.0.0.1 at the port, from the loopback address `from`
  // (another 127.x.y.z stands for another peer); connected() tells.
  explicit IPadClient(uint16_t port, const std::string& from = "127.0.0.1");
  // Takes over a connected socket (a tunnel's iPad end).
  static IPadClient adopt(int fd);
  IPadClient(IPadClient&& other) noexcept;
  ~IPadClient();
  bool connected() const { return fd_ >= 0; }

  // "GET /v1/list?path=a HTTP/1.1" with a Host, the headers and a body.
  static std::string request(const std::string& method, const std::string& target,
                             const std::vector<std::pair<std::string, std::string>>& headers = {},
                             const std::string& body = {});
  static std::string get(const std::string& target, const std::string& token = {},
                         const std::vector<std::pair<std::string, std::string>>& headers = {});

  bool write(const std::string& bytes);
  // The next response; none when the connection ends or nothing comes in time.
  std::optional<Response> read(double seconds = 10);
  std::optional<Response> send(const std::string& bytes, double seconds = 10) {
    if (!write(bytes)) return std::nullopt;
    return read(seconds);
  }

  // An event stream: the head, then its items one by one (": hello\n\n",
  // "event: photo\ndata: …\n\n").
  std::optional<Response> readStreamHead(double seconds = 10);
  std::optional<std::string> readEvent(double seconds = 10);
  // True when the peer closed (or a read failed) within the time; bytes that
  // come instead are kept.
  bool closedWithin(double seconds);
  // Nothing arrives for that long (bytes that do arrive are kept).
  bool quietFor(double seconds);
  void close();
  int fd() const { return fd_; }

 private:
  struct Adopted {};
  IPadClient(int fd, Adopted) : fd_(fd) {}
  // More bytes into buf_; false on end, error or time-out.
  bool fill(double seconds);
  int fd_ = -1;
  std::string buf_;
  bool ended_ = false;
};

}  // namespace orvanta::test
