/*
 * Plays the usbmux daemon with one accepting thread and one worker thread per connection. Each
 * worker reads a single message: Listen keeps the connection for device events, Connect is
 * answered and may become a tunnel, and anything else is closed. The test's calls meet the workers
 * through state guarded by mu_, and cv_ announces its changes. Descriptors change owner along the
 * way: a worker owns its socket until a successful Connect puts it in tunnels_, and takeTunnel()
 * passes it to the test.
 */
#include "fake_usbmuxd.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "ipad/core/usbmux.h"

namespace mux = orvanta::ipad::mux;

namespace orvanta::test {

FakeUsbmuxd::FakeUsbmuxd(std::string socketPath) : path_(std::move(socketPath)) {
  ::unlink(path_.c_str());
  server_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The struct starts zeroed and its last byte is never copied over, so the path stays terminated.
  std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
  if (::bind(server_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(server_, 64) != 0) {
    ::close(server_);
    // No thread is started after a failure, and the destructor skips the socket calls when it sees
    // -1.
    server_ = -1;
    return;
  }
  acceptor_ = std::thread([this] { acceptLoop(); });
}

// Wakes everyone first, then joins. The acceptor goes before the workers because it is what adds
// to workers_, and mu_ is released before the joins because the threads need it to finish. Tunnels
// already taken by the test are not closed here.
FakeUsbmuxd::~FakeUsbmuxd() {
  {
    std::lock_guard<std::mutex> l(mu_);
    stopping_ = true;
    cv_.notify_all();
    // Shutdown ends a worker's blocked read but leaves the descriptor valid, so the worker can
    // still close it itself.
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    for (int fd : tunnels_) ::close(fd);
    tunnels_.clear();
  }
  if (server_ >= 0) ::shutdown(server_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& t : workers_) t.join();
  if (server_ >= 0) ::close(server_);
  ::unlink(path_.c_str());
}

void FakeUsbmuxd::acceptLoop() {
  for (;;) {
    // The 100 ms limit makes the loop look at stopping_ regularly even when nobody connects.
    pollfd p{server_, POLLIN, 0};
    if (::poll(&p, 1, 100) < 0) return;
    {
      std::lock_guard<std::mutex> l(mu_);
      if (stopping_) return;
    }
    if (!(p.revents & POLLIN)) continue;
    const int fd = ::accept4(server_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> l(mu_);
    // Checked again because the destructor may have gone through open_ since the first check; it
    // would not have shut this socket down, and its worker could block the join.
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void FakeUsbmuxd::serve(int fd) {
  // Must run before the descriptor is closed: the system can reuse the number, and the destructor
  // would then shut down an unrelated socket. listenFd_ is cleared only if a newer Listen has not
  // replaced it.
  auto forget = [this, fd] {
    std::lock_guard<std::mutex> l(mu_);
    std::erase(open_, fd);
    if (listenFd_ == fd) listenFd_ = -1;
    cv_.notify_all();
  };
  auto first = mux::mux_read(fd);
  const auto type = first ? first->text("MessageType") : std::nullopt;
  if (type == "Listen") {
    {
      std::lock_guard<std::mutex> l(mu_);
      listenFd_ = fd;
      ++listens_;
      cv_.notify_all();
    }
    mux::Dict result;
    result.set("MessageType", std::string("Result")).set("Number", int64_t{0});
    const std::string bytes = mux::frame(result, mux::kListenTag);
    {
      // Writes on the listen connection are made under mu_, here and in sendOnListen(), so two
      // messages cannot interleave.
      std::lock_guard<std::mutex> l(mu_);
      mux::send_all(fd, bytes.data(), bytes.size());
    }
    // The station sends nothing more; a read that ends means it closed.
    char b;
    while (::read(fd, &b, 1) > 0) {
    }
    forget();
    ::close(fd);
    return;
  }
  if (type == "Connect") {
    int64_t answer;
    {
      std::unique_lock<std::mutex> l(mu_);
      connects_.push_back({first->integer("DeviceID").value_or(-1), first->integer("PortNumber").value_or(-1),
                           first->text("ProgName").value_or("")});
      cv_.notify_all();
      // The wait releases mu_, so the test can still change the answer. It is read only after the
      // hold ends, so a held Connect gets the latest number.
      cv_.wait(l, [&] { return !hold_ || stopping_; });
      answer = connectAnswer_;
    }
    mux::Dict result;
    result.set("MessageType", std::string("Result")).set("Number", answer);
    const std::string bytes = mux::frame(result, mux::kConnectTag);
    mux::send_all(fd, bytes.data(), bytes.size());
    std::lock_guard<std::mutex> l(mu_);
    // From here the socket belongs either to tunnels_ or to nobody, so the destructor must not
    // find it in open_.
    std::erase(open_, fd);
    if (answer == 0 && !stopping_) {
      tunnels_.push_back(fd);  // the test plays the iPad on it now
      cv_.notify_all();
    } else {
      ::close(fd);
    }
    return;
  }
  forget();
  ::close(fd);
}

bool FakeUsbmuxd::sendOnListen(const std::string& bytes) {
  std::unique_lock<std::mutex> l(mu_);
  // Lets a test send an event before the client has connected; after ten seconds without a
  // listener it gives up and returns false.
  if (!cv_.wait_for(l, std::chrono::seconds(10), [&] { return listenFd_ >= 0; })) return false;
  return mux::send_all(listenFd_, bytes.data(), bytes.size());
}

bool FakeUsbmuxd::attach(int64_t device, std::optional<std::string> connectionType) {
  mux::Dict m;
  m.set("MessageType", std::string("Attached")).set("DeviceID", device);
  if (connectionType) {
    auto props = std::make_shared<mux::Dict>();
    props->set("ConnectionType", *connectionType).set("DeviceID", device);
    m.set("Properties", props);
  }
  return sendOnListen(mux::frame(m, 0));
}

bool FakeUsbmuxd::detach(int64_t device) {
  mux::Dict m;
  m.set("MessageType", std::string("Detached")).set("DeviceID", device);
  return sendOnListen(mux::frame(m, 0));
}

namespace {
// A message header (version 1, property list) with any length field.
std::string header(uint32_t length) {
  std::string h(16, '\0');
  // Little-endian: a length of 300 (0x12C) is stored as the bytes 2C 01 00 00.
  for (int i = 0; i < 4; ++i) h[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  h[4] = 1;
  h[8] = 8;
  return h;
}
}  // namespace

bool FakeUsbmuxd::sendBrokenLength(uint32_t length) { return sendOnListen(header(length)); }

bool FakeUsbmuxd::sendPayload(const std::string& payload) {
  // The length counts the 16 header bytes too, so a payload of 100 bytes is announced as 116.
  return sendOnListen(header(static_cast<uint32_t>(16 + payload.size())) + payload);
}

void FakeUsbmuxd::holdConnects(bool hold) {
  std::lock_guard<std::mutex> l(mu_);
  hold_ = hold;
  cv_.notify_all();
}

void FakeUsbmuxd::answerConnectsWith(int64_t number) {
  std::lock_guard<std::mutex> l(mu_);
  connectAnswer_ = number;
}

// The count runs from construction and never drops when a connection closes, so to wait for a
// reconnect ask for one more than before.
bool FakeUsbmuxd::waitForListens(int n, double seconds) {
  std::unique_lock<std::mutex> l(mu_);
  return cv_.wait_for(l, std::chrono::duration<double>(seconds), [&] { return listens_ >= n; });
}

bool FakeUsbmuxd::waitForConnects(int n, double seconds) {
  std::unique_lock<std::mutex> l(mu_);
  return cv_.wait_for(l, std::chrono::duration<double>(seconds), [&] { return int(connects_.size()) >= n; });
}

int FakeUsbmuxd::listens() {
  std::lock_guard<std::mutex> l(mu_);
  return listens_;
}

int FakeUsbmuxd::connects() {
  std::lock_guard<std::mutex> l(mu_);
  return static_cast<int>(connects_.size());
}

std::vector<FakeUsbmuxd::Connect> FakeUsbmuxd::connectsSeen() {
  std::lock_guard<std::mutex> l(mu_);
  return connects_;
}

// Hands out tunnels oldest first. The caller owns the returned descriptor and has to close it.
int FakeUsbmuxd::takeTunnel(double seconds) {
  std::unique_lock<std::mutex> l(mu_);
  if (!cv_.wait_for(l, std::chrono::duration<double>(seconds), [&] { return !tunnels_.empty(); })) return -1;
  const int fd = tunnels_.front();
  tunnels_.pop_front();
  return fd;
}

bool FakeUsbmuxd::listening() {
  std::lock_guard<std::mutex> l(mu_);
  return listenFd_ >= 0;
}

}  // namespace orvanta::test
