/*
 * Carries TCP connections between USB-attached iPads and a port on this computer, by way of
 * usbmuxd. A listening thread learns of devices and starts a thread for each, which keeps a number
 * of spare tunnels open; two relay threads then copy bytes through each tunnel. The threads share
 * one OrvantaUSBState and hold it alive themselves. Each start or stop raises its generation, and
 * loops begun under an older one wind down.
 */
#include "ipad/core/usb_tunnel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "base/field_log.h"
#include "ipad/core/usbmux.h"

namespace {

namespace mux = orvanta::ipad::mux;
using State = std::shared_ptr<OrvantaUSBState>;
using Device = std::shared_ptr<OrvantaUSBDevice>;

// One connection pair, shared by its two relay threads. used records that it has left the idle
// count, finished how many of the two are through.
struct Tunnel {
  int mux_fd = -1;
  int tcp_fd = -1;
  std::atomic<bool> used{false};
  std::atomic<int> finished{0};
};

// A detached thread that the state counts while it runs.
template <class F>
void detach(const State& s, F body) {
  // Counted before the thread exists, so the count already includes it when detach returns.
  ++s->threads;
  std::thread([s, body = std::move(body)]() mutable {
    body();
    --s->threads;
  }).detach();
}

// Copies one direction until it ends or fails, then shuts both sockets, which wakes the other
// direction's blocked read. Whichever thread finishes second closes them.
void relay(State s, Device device, std::shared_ptr<Tunnel> t, bool fromIPad) {
  const int from = fromIPad ? t->mux_fd : t->tcp_fd;
  const int to = fromIPad ? t->tcp_fd : t->mux_fd;
  std::vector<char> buf(65536);
  for (;;) {
    const ssize_t n = ::read(from, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // From its first byte on, a tunnel is no longer spare.
    if (fromIPad && !t->used.exchange(true)) --device->idle;
    if (!mux::send_all(to, buf.data(), static_cast<std::size_t>(n))) break;
  }
  // A tunnel that ends without a byte from the iPad must leave the idle count too. The exchange
  // lets just one of the two threads subtract it.
  if (!t->used.exchange(true)) --device->idle;
  ::shutdown(t->mux_fd, SHUT_RDWR);
  ::shutdown(t->tcp_fd, SHUT_RDWR);
  if (++t->finished == 2) {
    // Untracked before closing: the system may reuse a closed number, and stop() would then shut
    // down a stranger's socket.
    s->untrack(t->mux_fd);
    s->untrack(t->tcp_fd);
    ::close(t->mux_fd);
    ::close(t->tcp_fd);
    --s->open_count;
  }
}

int connectLocal(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// A message usbmuxd sent that cannot be read ends its connection like a
// broken one; the first of them is logged, so a peer that keeps sending them
// does not fill the log.
void unreadable(const State& s, const std::string& why) {
  // An empty reason means there is nothing to report, and it does not use up the single log line.
  if (why.empty() || s->reported_unreadable.exchange(true)) return;
  orvanta_field_logf("[Orvanta][IPAD] usbmuxd sent a message that cannot be read ({}); its connection is closed", why);
}

std::optional<mux::Dict> read_message(const State& s, int fd) {
  std::string why;
  auto message = mux::mux_read(fd, &why);
  if (!message) unreadable(s, why);
  return message;
}

// Connects to the device first and to the local port second, so an iPad that refuses costs the
// local server no connection. On failure both descriptors are closed here; on success the relays
// own them.
bool open_tunnel(const State& s, const Device& device, uint16_t port, int generation) {
  const int muxFd = mux::mux_open(s->mux_path);
  if (muxFd < 0) return false;
  auto answer = mux::mux_send(muxFd, mux::connect_message(device->id, s->device_port), mux::kConnectTag)
                    ? read_message(s, muxFd)
                    : std::nullopt;
  // Number 0 is usbmuxd's success result. From then on the same socket carries the device's raw
  // bytes instead of messages.
  if (!answer || answer->integer("Number") != 0) {
    ::close(muxFd);
    return false;
  }
  const int tcpFd = connectLocal(port);
  if (tcpFd < 0) {
    ::close(muxFd);
    return false;
  }
  {
    // stop() raises the generation before it takes this lock. So either the change is seen here,
    // or the sockets are tracked in time for its sweep.
    std::lock_guard<std::mutex> l(s->lock);
    // A Connect that completes after a stop is shut at once: stop has already
    // swept the tracked sockets.
    if (s->generation != generation) {
      ::close(muxFd);
      ::close(tcpFd);
      return false;
    }
    s->tracked.insert(muxFd);
    s->tracked.insert(tcpFd);
  }
  ++s->open_count;
  // Counted as spare before the relays start, since either of them may subtract it straight away.
  ++device->idle;
  auto t = std::make_shared<Tunnel>();
  t->mux_fd = muxFd;
  t->tcp_fd = tcpFd;
  detach(s, [s, device, t] { relay(s, device, t, true); });
  detach(s, [s, device, t] { relay(s, device, t, false); });
  return true;
}

// Tops up one device's spare tunnels. With spare at 2 it opens two, then polls every 0.2 s; when
// the iPad uses one, idle falls to 1 and another is opened.
void device_loop(State s, Device device, int generation) {
  while (s->generation == generation && device->active) {
    const uint16_t port = s->local_port;
    if (port == 0 || device->idle >= s->spare) {
      s->time->sleep(0.2);
      continue;
    }
    const bool ok = open_tunnel(s, device, port, generation);
    // Reported only when the outcome flips, so repeated failures do not call on_change every time.
    if (ok != device->linked) {
      device->linked = ok;
      s->on_change();
    }
    if (!ok) s->time->sleep(2);
  }
}

// Keeps one listening connection to usbmuxd, reconnecting after 3 s when it cannot be opened and 2
// s when it ends. Known devices and their threads stay across a reconnect.
void listen_loop(State s, int generation) {
  while (s->generation == generation) {
    const int fd = mux::mux_open(s->mux_path);
    if (fd < 0) {
      s->time->sleep(3);
      continue;
    }
    {
      std::lock_guard<std::mutex> l(s->lock);
      s->listen_fd = fd;
    }
    // The generation is checked after listen_fd is set: a stop before that point is noticed here,
    // a later one finds the descriptor and shuts it.
    if (mux::mux_send(fd, mux::listen_message(), mux::kListenTag) && s->generation == generation) {
      while (s->generation == generation) {
        auto message = read_message(s, fd);
        if (!message) break;
        const auto type = message->text("MessageType");
        // An id outside an int's range is ignored, never cut to another device's.
        const auto id = mux::device_id(*message);
        if (type == "Attached" && id) {
          const mux::Dict* props = message->dict("Properties");
          const auto connection = props ? props->text("ConnectionType") : std::nullopt;
          if (connection && *connection != "USB") continue;  // reached over the network
          std::lock_guard<std::mutex> l(s->lock);
          const int key = *id;
          // A device announced again, as after a reconnect, already has its thread.
          if (s->devices.count(key)) continue;
          auto device = std::make_shared<OrvantaUSBDevice>();
          device->id = key;
          s->devices[key] = device;
          detach(s, [s, device, generation] { device_loop(s, device, generation); });
        } else if (type == "Detached" && id) {
          std::lock_guard<std::mutex> l(s->lock);
          if (auto it = s->devices.find(*id); it != s->devices.end()) {
            // The device's thread holds its own reference and leaves its loop once it sees this
            // flag; erasing the entry does not end it.
            it->second->active = false;
            s->devices.erase(it);
          }
          s->on_change();
        }
      }
    }
    {
      std::lock_guard<std::mutex> l(s->lock);
      s->listen_fd = -1;
    }
    ::close(fd);
    if (s->generation == generation) s->time->sleep(2);
  }
}

}  // namespace

void OrvantaUSBState::track(int fd) {
  std::lock_guard<std::mutex> l(lock);
  tracked.insert(fd);
}

void OrvantaUSBState::untrack(int fd) {
  std::lock_guard<std::mutex> l(lock);
  tracked.erase(fd);
}

std::shared_ptr<OrvantaIPadUSB> OrvantaIPadUSB::create(const std::string& muxSocket, uint16_t devicePort,
                                                       uint64_t spare, Deliver main,
                                                       std::shared_ptr<orvanta::ipad::Time> time) {
  std::shared_ptr<OrvantaIPadUSB> usb(new OrvantaIPadUSB);
  usb->_s = std::make_shared<OrvantaUSBState>();
  usb->_s->mux_path = muxSocket;
  usb->_s->device_port = devicePort;
  // Kept within 1 to 64: 0 becomes 1 and 100 becomes 64. The minimum is taken before the cast, so
  // a huge value cannot overflow the int.
  usb->_s->spare = spare == 0 ? 1 : static_cast<int>(std::min<uint64_t>(spare, 64));
  usb->_s->time = time ? std::move(time) : orvanta::ipad::system_time();
  // The detached threads can outlive this object, so the callback holds it weakly and does nothing
  // once it is gone.
  std::weak_ptr<OrvantaIPadUSB> weak = usb;
  usb->_s->on_change = [weak, main = std::move(main)] {
    main([weak] {
      if (auto self = weak.lock()) self->changed();
    });
  };
  return usb;
}

OrvantaIPadUSB::~OrvantaIPadUSB() { stop(); }

void OrvantaIPadUSB::relayToLocalPort(uint16_t port) {
  if (port == 0) {
    stop();
    return;
  }
  // When a port was already set, the loops are running and read the new one for their next tunnel;
  // open tunnels keep the old one. Only a change from 0 starts a listener.
  if (_s->local_port.exchange(port) != 0) return;
  const int generation = ++_s->generation;
  detach(_s, [s = _s, generation] { listen_loop(s, generation); });
}

void OrvantaIPadUSB::stop() {
  _s->local_port = 0;
  ++_s->generation;
  std::lock_guard<std::mutex> l(_s->lock);
  // Only shut down, not closed: this wakes threads blocked on the sockets, and those threads close
  // them.
  for (int fd : _s->tracked) ::shutdown(fd, SHUT_RDWR);
  if (_s->listen_fd >= 0) ::shutdown(_s->listen_fd, SHUT_RDWR);
  for (auto& [id, device] : _s->devices) device->active = false;
  _s->devices.clear();
  _s->on_change();
}

// Counts devices whose latest tunnel attempt succeeded, not tunnels.
uint64_t OrvantaIPadUSB::linkedCount() const {
  std::lock_guard<std::mutex> l(_s->lock);
  uint64_t n = 0;
  for (auto& [id, device] : _s->devices) n += device->active && device->linked;
  return n;
}

uint64_t OrvantaIPadUSB::openConnections() const {
  const int n = _s->open_count;
  return n < 0 ? 0 : static_cast<uint64_t>(n);
}

// Runs through the main deliverer for each state change, but logs and notifies only when the
// number of linked devices differs from the one last shown.
void OrvantaIPadUSB::changed() {
  const uint64_t n = linkedCount();
  if (n == _linkedShown) return;
  _linkedShown = n;
  orvanta_field_logf("[Orvanta][IPAD] {} iPad device{} linked by USB", n, n == 1 ? "" : "s");
  if (onChange_) onChange_();
}
