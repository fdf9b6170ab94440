// A paired iPad's download of a 256 MB photo from /v1/file, fetched by curl
// with the bearer from a real pairing, against a plain sendfile(2) server on
// loopback read the same way, round by round. Also reported: a Range of the
// second half, and the whole file through the USB tunnel (fake usbmuxd). The
// bytes that come are checked against the file.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "../support/rounds.h"
#include "../support/verdict.h"
#include "deliver_inbox.h"
#include "fake_usbmuxd.h"
#include "ipad/core/share.h"
#include "ipad/core/usb_tunnel.h"

namespace {

// 268435456 bytes: a multiple of 8, so the generator in main fills it to the end, and even, so the
// second half starts at byte 134217728.
constexpr std::size_t kSize = 256u << 20;

// Preferences held in memory for this run only. Each access takes the mutex, so the share may call
// from any of its threads.
class Prefs : public orvanta::ipad::Preferences {
 public:
  // An unknown key reads as false, and operator[] stores that false, so even this read changes the
  // map and needs the lock.
  bool boolean(const std::string& k) override { std::lock_guard<std::mutex> l(mu_); return b_[k]; }
  std::optional<std::string> text(const std::string& k) override {
    std::lock_guard<std::mutex> l(mu_);
    auto it = t_.find(k);
    return it == t_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  void setBoolean(const std::string& k, bool v) override { std::lock_guard<std::mutex> l(mu_); b_[k] = v; }
  void setText(const std::string& k, const std::string& v) override { std::lock_guard<std::mutex> l(mu_); t_[k] = v; }

 private:
  std::mutex mu_;
  std::map<std::string, bool> b_;
  std::map<std::string, std::string> t_;
};

// Finishes the digest, so the context takes no more data afterwards; the caller still frees it.
// Each byte becomes two lowercase digits, 64 characters for SHA-256.
std::string hexDigest(EVP_MD_CTX* ctx) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_DigestFinal_ex(ctx, d, &n);
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", d[i]);
    out += b;
  }
  return out;
}

std::string sha256(const std::string& data) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx, data.data(), data.size());
  std::string h = hexDigest(ctx);
  EVP_MD_CTX_free(ctx);
  return h;
}

// The SHA-256 of what a command writes to its output.
std::string sha256Of(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return {};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::string buf(1 << 20, '\0');
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) EVP_DigestUpdate(ctx, buf.data(), n);
  std::string h = hexDigest(ctx);
  EVP_MD_CTX_free(ctx);
  // A command that fails gives an empty string, which equals no real digest, so the callers'
  // comparisons fail as they would on wrong bytes. An HTTP error body that curl fetches with exit
  // status 0 is caught by its different digest instead.
  return ::pclose(p) == 0 ? h : std::string();
}

// The exit status is dropped; the caller judges the text, which is empty if the command could not
// be started.
std::string output(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return {};
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The baseline: one file over loopback with sendfile(2), nothing else.
class SendfileServer {
 public:
  // The port in the address stays 0, so the kernel picks a free one and getsockname reads it back.
  // The thread starts last, once the socket listens and the port is known.
  explicit SendfileServer(std::string path) : path_(std::move(path)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  // The flag is set before the shutdown, so a thread woken by it sees the stop. The descriptor is
  // closed only after the join; closed earlier, its number could be reused while run still polls
  // it.
  ~SendfileServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  // Serves one connection at a time and sends the same file whatever the request asks for.
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 200 ms timeout bounds how long a stop can go unnoticed if nothing wakes the poll.
      if (::poll(&p, 1, 200) <= 0 || stop_) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string head;
      char b[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, b, sizeof b, 0);
        if (n <= 0) break;
        head.append(b, static_cast<std::size_t>(n));
      }
      const int f = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st {};
      ::fstat(f, &st);
      const std::string h = "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                            std::to_string(st.st_size) + "\r\nConnection: close\r\n\r\n";
      ::send(c, h.data(), h.size(), MSG_NOSIGNAL);
      off_t off = 0;
      // One sendfile call may send less than asked. It moves off forward itself, so the loop goes
      // on from there until the size is reached or the client is gone.
      while (off < st.st_size)
        if (::sendfile(c, f, &off, static_cast<std::size_t>(st.st_size - off)) <= 0) break;
      ::close(f);
      ::shutdown(c, SHUT_WR);
      // Waits for the client to close its end. Closing with unread input could reset the
      // connection and cost the client the end of the file.
      while (::recv(c, b, sizeof b, 0) > 0) {
      }
      ::close(c);
    }
  }
  std::string path_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A whole answer read from a tunnel's iPad end; its body's SHA-256.
std::string fetchThroughTunnel(int fd, const std::string& request) {
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string buf;
  char b[1 << 16];
  std::size_t at;
  // Reads until the blank line that ends the headers; the last read may already hold the start of
  // the body.
  while ((at = buf.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(fd, b, sizeof b, 0);
    if (n <= 0) return {};
    buf.append(b, static_cast<std::size_t>(n));
  }
  const std::size_t cl = buf.find("Content-Length: ");
  if (cl == std::string::npos) return {};
  // Skips the 16 characters of the header's name, colon and space; stoull stops at the carriage
  // return after the digits.
  const std::size_t length = std::stoull(buf.substr(cl + 16));
  std::string body = buf.substr(at + 4);
  body.reserve(length);
  // Asks for no more than the body still lacks, so nothing of a later answer is swallowed: the
  // tunnel stays open and carries one request per round.
  while (body.size() < length) {
    const ssize_t n = ::recv(fd, b, std::min(sizeof b, length - body.size()), 0);
    if (n <= 0) return {};
    body.append(b, static_cast<std::size_t>(n));
  }
  return sha256(body);
}

}  // namespace

int main(int argc, char** argv) {
  // Five rounds by default and at least one: an argument that is no number reads as 0 and becomes
  // 1.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const char* t = std::getenv("TMPDIR");
  std::string tmpl = std::string(t && *t ? t : "/tmp") + "/orvanta-bench-ipad-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return 2;
  const std::string dir = tmpl;
  const std::string target = dir + "/target";
  std::filesystem::create_directories(target + "/Anna");
  const std::string photo = target + "/Anna/big.jpg";
  std::string data(kSize, '\0');
  // A xorshift generator, which needs a start other than zero or it would give only zeros. The
  // fixed start makes the same bytes in each run, and their variety lets a shifted or repeated
  // block show in the digest.
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::memcpy(&data[i], &x, 8);
  }
  std::ofstream(photo, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  const std::string whole = sha256(data);
  const std::string secondHalf = sha256(data.substr(kSize / 2));
  // The photo is on disk and its digests are taken, so its 256 MB of memory are given back before
  // the timing.
  data.clear();
  data.shrink_to_fit();

  orvanta::test::Inbox main;
  orvanta::ipad::ShareSetup setup;
  setup.main = main.deliver();
  setup.bindAddress = "127.0.0.1";
  // Port 0 asks for any free port, so the real one has to be read from the share after it has
  // started.
  setup.port = "0";
  setup.computerName = [] { return std::string("bench"); };
  auto share = OrvantaIPadShare::create([target] { return std::optional<std::string>(target); },
                                        dir + "/data/ipad-pairings.txt", std::make_shared<Prefs>(), std::nullopt,
                                        setup);
  share->setEnabled(true);
  // The URLs below need the port, so the inbox is run until the share reports one.
  main.runUntil([&] { return share->port() != 0; });
  const std::string base = "http://127.0.0.1:" + std::to_string(share->port());
  const std::string answer = output("curl -s -X POST --data '{\"code\":\"" + share->code() +
                                    "\",\"device\":\"bench\"}' " + base + "/v1/pair");
  const std::size_t at = answer.find("\"token\":\"");
  if (at == std::string::npos) {
    std::printf("pairing failed: %s\n", answer.c_str());
    return 1;
  }
  // The 9 skips the key, its quotes, the colon and the opening quote of the value; the token is
  // the 64 characters that follow.
  const std::string token = answer.substr(at + 9, 64);
  const std::string auth = " -H 'Authorization: Bearer " + token + "' ";
  // In single quotes because the shell would otherwise treat the question mark as a pattern.
  const std::string url = "'" + base + "/v1/file?path=Anna/big.jpg'";
  SendfileServer plain(photo);
  const std::string plainUrl = "http://127.0.0.1:" + std::to_string(plain.port()) + "/big.jpg";

  // Set by a wrong digest or a failed command, here or in a timed round. The run still goes on and
  // prints its figures, but the verdict then cannot pass.
  bool failed = false;
  if (sha256Of("curl -s" + auth + url) != whole) {
    std::printf("the share's bytes differ from the file\n");
    failed = true;
  }
  // An open range, bytes=134217728-, which runs to the end of the file.
  if (sha256Of("curl -s" + auth + "-H 'Range: bytes=" + std::to_string(kSize / 2) + "-' " + url) != secondHalf) {
    std::printf("the second half's bytes differ from the file's\n");
    failed = true;
  }
  if (sha256Of("curl -s " + plainUrl) != whole) {
    std::printf("the baseline's bytes differ from the file\n");
    failed = true;
  }

  // The USB tunnel: a fake usbmuxd whose iPad asks for the file.
  auto usb = OrvantaIPadUSB::create(dir + "/usbmuxd", 47816, 3, main.deliver());
  auto mux = std::make_unique<orvanta::test::FakeUsbmuxd>(dir + "/usbmuxd");
  usb->relayToLocalPort(share->port());
  // The order matters: the listen has to have reached the fake before the iPad is attached, and
  // only then is there a tunnel to take.
  mux->waitForListens(1);
  mux->attach(1);
  const int tunnel = mux->takeTunnel();
  // No Connection: close is sent, since the same tunnel is asked again in the next round.
  const std::string tunnelRequest = "GET /v1/file?path=Anna/big.jpg HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                                    token + "\r\n\r\n";

  orvanta::bench::Rounds r;
  const std::string quiet = " -s -o /dev/null";
  // The time includes starting a shell and curl, as it does in the sendfile lane, so both sides of
  // the ratio carry that cost.
  r.lane("curl GET /v1/file 256 MB", [&] { failed |= std::system(("curl" + quiet + auth + url).c_str()) != 0; });
  r.lane("curl GET of a sendfile(2) server 256 MB",
         [&] { failed |= std::system(("curl" + quiet + " " + plainUrl).c_str()) != 0; });
  r.lane("curl GET /v1/file Range: the second half", [&] {
    failed |= std::system(("curl" + quiet + auth + "-H 'Range: bytes=" + std::to_string(kSize / 2) + "-' " + url).c_str()) != 0;
  });
  // Unlike the curl lanes, this one checks the bytes in every round, so its time includes
  // gathering the body in memory and hashing it.
  r.lane("the whole file through the USB tunnel (fake usbmuxd)", [&] {
    if (tunnel < 0 || fetchThroughTunnel(tunnel, tunnelRequest) != whole) failed = true;
  });
  r.run(rounds);
  r.print();
  // MB here is a million bytes: 268435456 bytes in 0.25 s print as 1074 MB/s.
  auto mbps = [&](const char* lane, double bytes) { return bytes / r.median(lane) / 1e6; };
  std::printf("share %.0f MB/s, sendfile %.0f MB/s, range %.0f MB/s, tunnel %.0f MB/s\n",
              mbps("curl GET /v1/file 256 MB", kSize), mbps("curl GET of a sendfile(2) server 256 MB", kSize),
              mbps("curl GET /v1/file Range: the second half", kSize / 2.0),
              mbps("the whole file through the USB tunnel (fake usbmuxd)", kSize));
  // The baseline's time is on top, which makes this a ratio of throughputs: 0.18 s for sendfile
  // against 0.20 s for the share gives 0.9.
  const double xSendfile = r.pairedRatio("curl GET of a sendfile(2) server 256 MB", "curl GET /v1/file 256 MB");

  // The users of the share go first, then the share. The inbox is run once more for what they
  // posted while stopping, and the directory is removed after that.
  if (tunnel >= 0) ::close(tunnel);
  usb->stop();
  mux.reset();
  share.reset();
  main.runDelivered();
  std::filesystem::remove_all(dir);

  orvanta::bench::Verdict verdict;
  // A failure counts as 0, below the limit of 0.9, so a fast share that sends wrong bytes does not
  // pass.
  verdict.atLeast("x_sendfile: /v1/file throughput / sendfile(2) server", failed ? 0 : xSendfile, 0.9);
  return verdict.finish();
}
