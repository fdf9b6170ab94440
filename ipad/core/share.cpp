/*
 * Serves HTTP connections from one thread, the queue, which runs an asio loop. Public methods keep
 * their own copies of the state and post work to the queue, which owns the listener, connections,
 * pairing and keys; mirror() carries results back through _setup.main. A connection passes through
 * accept, receive, pump, answer and done, then pump again for its next request. Output leaves in
 * order through send or sendFile and writeNext. Timer callbacks only post to the queue, and
 * close() with forget() ends a connection and its bookkeeping.
 */
#include "ipad/core/share.h"

#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>

#include <fstream>
#include <future>

#include "base/field_log.h"
#include "base/linux_words.h"
#include "ipad/core/pairings_file.h"
#include "ipad/core/share_conn.h"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace orvanta::ipad {

std::vector<std::pair<std::string, std::string>> share_txt(const std::string& id, const std::string& hostName,
                                                            uint16_t port) {
  // An empty host name gives an empty value rather than a bare ".local".
  return {{"v", "1"}, {"id", id}, {"host", hostName.empty() ? "" : hostName + ".local"}, {"port", std::to_string(port)}};
}

// The first non-empty PRETTY_HOSTNAME wins, without its matching quotes. Failing that, the
// system's host name serves; an empty result means neither could be had.
std::string system_computer_name() {
  std::ifstream info("/etc/machine-info");
  for (std::string line; std::getline(info, line);) {
    if (line.rfind("PRETTY_HOSTNAME=", 0) != 0) continue;
    std::string v = line.substr(16);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    if (!v.empty()) return v;
  }
  char host[256] = {};
  // One byte less than the array, so a name that was cut still ends in a zero byte.
  if (::gethostname(host, sizeof host - 1) != 0) return {};
  return host;
}

}  // namespace orvanta::ipad

namespace ipad = orvanta::ipad;

std::shared_ptr<OrvantaIPadShare> OrvantaIPadShare::create(Root root, std::string keysPath,
                                                           std::shared_ptr<ipad::Preferences> defaults,
                                                           std::optional<std::string> serviceName,
                                                           ipad::ShareSetup setup) {
  std::shared_ptr<OrvantaIPadShare> s(new OrvantaIPadShare);
  s->_root = std::move(root);
  s->_keysPath = std::move(keysPath);
  s->_defaults = std::move(defaults);
  s->_fixedName = std::move(serviceName);
  s->_setup = std::move(setup);
  // Later code calls these four without checking them, so they are filled in before the queue's
  // thread starts.
  if (!s->_setup.time) s->_setup.time = ipad::system_time();
  if (!s->_setup.random) s->_setup.random = ipad::system_random();
  if (!s->_setup.computerName) s->_setup.computerName = ipad::system_computer_name;
  if (!s->_setup.onMainThread) s->_setup.onMainThread = [] { return false; };

  s->_q = std::make_shared<Queue>();
  s->_q->thread = std::thread([q = s->_q.get()] {
    // Linux allows 15 characters in a thread name; this one has 13.
    pthread_setname_np(pthread_self(), "orvanta-ipads");  // "com.orvanta.tether.ipads"
    // sendfile(2) has no MSG_NOSIGNAL: a peer gone mid-body must not raise SIGPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    q->io.run();
  });
  s->_q->id = s->_q->thread.get_id();

  s->_enabled = s->_defaults->boolean(ipad::kShareEnabledKey);
  s->_code = s->_defaults->text(ipad::kShareCodeKey).value_or("");
  s->_pairing = std::make_unique<ipad::Pairing>();
  s->_pairing->code = s->_code;
  s->_keys = ipad::read_pairings(s->_keysPath);
  s->_pairedCount = s->_keys.entries.size();
  // Made once and then kept in the preferences, so the advertised id survives restarts. It must
  // exist before startOnQueue() announces it.
  if (!s->_defaults->text(ipad::kShareIdKey)) s->_defaults->setText(ipad::kShareIdKey, ipad::new_uuid(s->_setup.random));
  if (s->_enabled) s->async([p = s.get()] { p->startOnQueue(); });
  return s;
}

// Handlers and timers hold a bare `this`, and the order here keeps it valid: the stop is posted,
// the work guard goes so that io.run() can return once its handlers are finished, and the join
// waits for that before the members are destroyed.
OrvantaIPadShare::~OrvantaIPadShare() {
  async([this] {
    stopOnQueue();
    _conns.clear();
  });
  _q->work.reset();
  if (_q->thread.joinable()) _q->thread.join();
}

void OrvantaIPadShare::async(std::function<void()> fn) { asio::post(_q->io, std::move(fn)); }

// Waits for fn, so the captures by reference stay valid. Called on the queue's own thread it would
// wait for ever.
void OrvantaIPadShare::syncOnQueueForTesting(std::function<void()> fn) {
  std::promise<void> ran;
  async([&] {
    fn();
    ran.set_value();
  });
  ran.get_future().wait();
}

void OrvantaIPadShare::loseListenerForTesting() {
  syncOnQueueForTesting([this] {
    boost::system::error_code ignored;
    if (_q->listener) _q->listener->close(ignored);
    _q->listener.reset();
    mirror();
  });
}

std::string OrvantaIPadShare::serviceName() const {
  if (_fixedName) return *_fixedName;
  const std::string computer = _setup.computerName();
  if (computer.empty()) return orvanta_linux_words("Orvanta Tether on this Mac");
  return "Orvanta Tether on " + computer;
}

// Runs _onChange at once when already on the main thread, else through _setup.main. The weak
// pointer lets the object go before that call runs. Without _setup.main, a change from another
// thread is not reported.
void OrvantaIPadShare::changed() {
  if (_setup.onMainThread()) {
    if (_onChange) _onChange();
    return;
  }
  if (!_setup.main) return;
  std::weak_ptr<OrvantaIPadShare> weak = weak_from_this();
  _setup.main([weak] {
    if (auto self = weak.lock(); self && self->_onChange) self->_onChange();
  });
}

void OrvantaIPadShare::setEnabled(bool on) {
  _enabled = on;
  _defaults->setBoolean(ipad::kShareEnabledKey, on);
  // newCode() posts its update first and the queue keeps the order, so _pairing has the code
  // before the listener opens.
  if (on && _code.size() != 6) newCode();
  if (on)
    async([this] { startOnQueue(); });
  else
    async([this] { stopOnQueue(); });
  changed();
}

// The code is held twice: _code for callers and _pairing->code for the queue. A new one also lifts
// a running lock and clears the count of wrong tries.
void OrvantaIPadShare::newCode() {
  const std::string code = ipad::new_code(_setup.random);
  _code = code;
  _defaults->setText(ipad::kShareCodeKey, code);
  async([this, code] {
    _pairing->code = code;
    _pairing->wrong_count = 0;
    _pairing->locked_until = 0;
  });
  changed();
}

// The keys are emptied and saved before the connections close. _conns is copied because close()
// erases from it, which would upset the loop. Connections from this computer are closed as well.
void OrvantaIPadShare::unpairAll() {
  async([this] {
    _keys = {};
    saveKeys();
    const auto conns = _conns;
    for (const auto& c : conns) close(c);
    mirror();
  });
}

// For use on the queue, where the listener is set and reset.
bool OrvantaIPadShare::listening() const { return _q->listener != nullptr; }

// Each start gets one fresh fallback to any port. The keep-alive chain runs even when no port
// could be opened, so a second start must not arm another.
void OrvantaIPadShare::startOnQueue() {
  if (listening()) return;
  _triedAnyPort = false;
  listenOn(_setup.port);
  if (!_keepAliveArmed) armKeepAlive();
}

// A chain of single 15-second timers: each firing posts to the queue, broadcasts and arms the
// next, until stopOnQueue() clears _keepAliveArmed. A line that begins with a colon is a comment
// in an event stream, so clients ignore it. The weak pointer drops a firing that comes after the
// queue is gone.
void OrvantaIPadShare::armKeepAlive() {
  _keepAliveArmed = true;
  std::weak_ptr<Queue> weak = _q;
  _keepAlive = _setup.time->after(15, [weak, this] {
    if (auto q = weak.lock())
      asio::post(q->io, [this] {
        if (!_keepAliveArmed) return;
        broadcast(": keepalive\n\n");
        armKeepAlive();
      });
  });
}

// Opens, binds and listens. A bad port or address, or a socket that cannot be opened, ends here
// with a problem to show; a failed bind or listen goes to listenerFailed(), which may call back
// with "0", meaning any free port.
void OrvantaIPadShare::listenOn(const std::string& portText) {
  boost::system::error_code ec;
  int port = -1;
  // At most five digits, so stoi cannot overflow: 70000 passes here and fails the range check
  // below.
  if (!portText.empty() && portText.size() <= 5 && portText.find_first_not_of("0123456789") == std::string::npos)
    port = std::stoi(portText);
  asio::ip::address address = asio::ip::make_address(_setup.bindAddress, ec);
  auto acceptor = std::make_unique<tcp::acceptor>(_q->io);
  if (!ec && port >= 0 && port <= 65535) {
    acceptor->open(address.is_v6() ? tcp::v6() : tcp::v4(), ec);
    if (ec == asio::error::address_family_not_supported && address.is_v6() && address.to_v6().is_unspecified()) {
      address = asio::ip::address_v4::any();  // IPv6 is off on this computer
      acceptor->open(tcp::v4(), ec);
    }
  } else {
    ec = asio::error::invalid_argument;
  }
  if (ec) {
    _qProblem = orvanta_linux_words("Could not open a port on this Mac.");
    mirror();
    return;
  }
  // Both options have to be set before the bind. A failure to set them is tolerated, which is why
  // ec is cleared afterwards. With v6_only off, one IPv6 socket also takes IPv4 peers.
  acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (address.is_v6()) acceptor->set_option(asio::ip::v6_only(false), ec);
  ec.clear();
  acceptor->bind(tcp::endpoint(address, static_cast<uint16_t>(port)), ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    listenerFailed(ec.value());
    return;
  }
  _q->listener = std::move(acceptor);
  // A retry that acceptFailed() scheduled for an earlier listener carries an older serial and does
  // nothing.
  ++_listenerSerial;
  _acceptFailures = 0;
  _addressFullLogged = false;
  _qProblem.reset();
  advertise();
  mirror();
  acceptNext();
}

// The first failure, such as a port in use, tries port 0. _triedAnyPort makes the second one
// final; without it this method and listenOn() could call each other without end.
void OrvantaIPadShare::listenerFailed(int error) {
  _q->listener.reset();
  if (_triedAnyPort) {
    _qProblem = fmt::format(fmt::runtime(orvanta_linux_words("iPads cannot reach this Mac right now (network error {}).")),
                            error);
    mirror();
    return;
  }
  _triedAnyPort = true;
  listenOn("0");
}

void OrvantaIPadShare::advertise() {
  if (!_setup.announcer || !listening()) return;
  // The port comes from the socket, since with port "0" the system picks the number.
  _setup.announcer->announce(serviceName(), _q->listener->local_endpoint().port(),
                             _defaults->text(ipad::kShareIdKey).value_or(""));
}

void OrvantaIPadShare::acceptNext() {
  if (!listening()) return;
  auto conn = std::make_shared<OrvantaIPadConn>(_q->io);
  tcp::acceptor* listener = _q->listener.get();
  listener->async_accept(conn->socket, [this, conn, listener](const boost::system::error_code& ec) {
    // Compares with the listener this accept was started on: a completion that arrives after a
    // stop or restart is dropped and does not start another accept.
    if (ec == asio::error::operation_aborted || _q->listener.get() != listener) {
      boost::system::error_code ignored;
      conn->socket.close(ignored);
      return;
    }
    if (ec) return acceptFailed(ec.message());
    if (_acceptFailures) {
      // Said again once it works: while no descriptor is free the first line may not reach the log.
      orvanta_field_logf("[Orvanta][IPAD] the iPad share takes connections again, after {} failed tries ({})",
                         _acceptFailures, _acceptError);
      _acceptFailures = 0;
    }
    accept(conn);
    acceptNext();
  });
}

void OrvantaIPadShare::acceptFailed(const std::string& error) {
  // Accepting again at once would fail again at once (no descriptor is free,
  // say) and spin; the connections waiting stay in the backlog meanwhile.
  if (_setup.acceptFailed) _setup.acceptFailed();
  // Only the first failure of a run is logged; after three, the line written on recovery in
  // acceptNext() says 3.
  if (_acceptFailures++ == 0) {
    _acceptError = error;
    orvanta_field_logf("[Orvanta][IPAD] the iPad share cannot take a connection now ({}); it tries again every {} s",
                       error, ipad::kAcceptPause);
  }
  std::weak_ptr<Queue> weak = _q;
  _setup.time->after(ipad::kAcceptPause, [weak, this, serial = _listenerSerial] {
    if (auto q = weak.lock())
      asio::post(q->io, [this, serial] {
        // Without the serial, a stop and start within the pause would put a second accept loop on
        // the new listener.
        if (serial == _listenerSerial) acceptNext();
      });
  });
}

// Registers a new connection and starts reading. A remote one takes a place under its address; one
// from this computer keeps an empty peer, which exempts it from the limit here and from the
// deadlines in armDeadline().
void OrvantaIPadShare::accept(Conn conn) {
  boost::system::error_code ec;
  const auto remote = conn->socket.remote_endpoint(ec);
  if (ec) {
    conn->socket.close(ec);
    return;
  }
  asio::ip::address address = remote.address();
  // A dual-stack socket reports IPv4 peers as mapped IPv6. Unwrapped, a device is counted under
  // one spelling and is_loopback() recognises IPv4 loopback.
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  const std::string peer = address.to_string();
  const bool thisComputer = _setup.fromThisComputer ? _setup.fromThisComputer(peer) : address.is_loopback();
  if (!thisComputer) {
    if (_perAddress[peer] >= ipad::kConnectionsPerAddress) {
      if (!_addressFullLogged)
        orvanta_field_logf(
            "[Orvanta][IPAD] the iPad share takes at most {} connections from one address; a new one takes the "
            "place of the one idle longest",
            ipad::kConnectionsPerAddress);
      _addressFullLogged = true;
      // An iPad that left the network and came back holds its old places
      // until they time out; its new connection is the one to serve.
      Conn longestIdle;
      for (const auto& c : _conns)
        if (c->peer == peer && (!longestIdle || c->lastActive < longestIdle->lastActive)) longestIdle = c;
      if (longestIdle) close(longestIdle);
    }
    // Looked up afresh, because close() may have erased the entry when its count fell to zero.
    ++_perAddress[peer];
    conn->peer = peer;
  }
  // A counter, not a clock: the smallest lastActive marks the connection idle longest.
  conn->lastActive = ++_activity;
  _conns.insert(conn);
  armDeadline(conn, false);
  receive(conn);
}

// A connection has at most one deadline, of the idle or the request kind. Asking for the other
// kind replaces it, as when the first bytes of a request end an idle spell.
void OrvantaIPadShare::armDeadline(const Conn& conn, bool idle) {
  if (conn->peer.empty() || conn->closed) return;
  // A request's deadline runs from its first byte: more bytes leave it be.
  if (conn->deadline && conn->deadlineIdle == idle) return;
  disarmDeadline(conn);
  std::weak_ptr<Queue> weak = _q;
  std::weak_ptr<OrvantaIPadConn> weakConn = conn;
  // Ids start at 1, so 0 stays "none"; the id tells a stale firing apart.
  auto id = std::make_shared<uint64_t>(0);
  *id = _setup.time->after(idle ? ipad::kIdleTime : ipad::kRequestTime, [weak, this, weakConn, id] {
    if (auto q = weak.lock())
      asio::post(q->io, [this, weakConn, id] {
        auto c = weakConn.lock();
        // *id is set by now, because this runs on the queue after armDeadline() has returned. If
        // the deadline was cancelled or replaced after the timer fired, the ids differ and the
        // connection stays open.
        if (!c || c->closed || c->deadline != *id) return;
        c->deadline = 0;
        close(c);
      });
  });
  conn->deadline = *id;
  conn->deadlineIdle = idle;
}

void OrvantaIPadShare::disarmDeadline(const Conn& conn) {
  if (!conn->deadline) return;
  _setup.time->cancel(conn->deadline);
  conn->deadline = 0;
}

// The handler holds conn, so the connection lives at least until its read ends. After close() the
// read still completes, and the first check in the handler stops it there.
void OrvantaIPadShare::receive(const Conn& conn) {
  if (conn->closed) return;
  conn->socket.async_read_some(asio::buffer(conn->in), [this, conn](const boost::system::error_code& ec, std::size_t n) {
    if (conn->closed) return;
    conn->buf.append(conn->in.data(), n);
    if (n > 0) conn->lastActive = ++_activity;
    if (ec) {
      close(conn);
      return;
    }
    if (conn->events) {
      // What the iPad sends on an event stream is dropped; the read notices the stream's end.
      conn->buf.clear();
      receive(conn);
      return;
    }
    pump(conn);
  });
}

// Takes one request from buf. While it is being answered, further requests that came in the same
// read wait there until done() calls again. From here only an incomplete buffer leads to another
// read.
void OrvantaIPadShare::pump(const Conn& conn) {
  if (conn->closed || conn->busy) return;
  ipad::Request request;
  std::size_t consumed = 0;
  switch (ipad::parse_request(conn->buf, request, consumed)) {
    case ipad::incomplete:
      // A request begun must come whole in time; between requests an
      // answered connection idles up to its own, longer bound.
      armDeadline(conn, conn->answered && conn->buf.empty());
      receive(conn);
      break;
    case ipad::complete:
      disarmDeadline(conn);
      // Request has its own strings, so its bytes can leave the buffer before answer() uses it.
      conn->buf.erase(0, consumed);
      conn->busy = true;
      conn->answered = true;
      conn->closesAfter = request.closes;
      conn->head = request.method == "HEAD";
      conn->confirmKeepAlive = request.confirmsKeepAlive;
      answer(request, conn);
      break;
    case ipad::bad:
      // After a malformed request there is no telling where the next one starts, so the connection
      // closes once the error is written.
      send(conn, ipad::json_response(400, "{\"error\":\"bad_request\"}"), true, nullptr);
      break;
    case ipad::too_large:
      send(conn, ipad::json_response(413, "{\"error\":\"too_large\"}"), true, nullptr);
      break;
  }
}

// Clears busy before calling pump(), which would otherwise return at once and leave a waiting
// request unanswered.
void OrvantaIPadShare::done(const Conn& conn) {
  conn->busy = false;
  conn->lastActive = ++_activity;
  if (conn->closesAfter) return close(conn);
  pump(conn);
}

// Queues bytes behind what is still going out. `then` gets true once they are written and false if
// the connection fails or closes first; on a closed connection it runs inside this call.
void OrvantaIPadShare::send(const Conn& conn, std::string bytes, bool closeAfter, std::function<void(bool)> then) {
  if (conn->closed) {
    if (then) then(false);
    return;
  }
  conn->out.push_back(OrvantaIPadConn::Out{std::move(bytes), closeAfter, std::move(then)});
  if (!conn->writing) writeNext(conn);
}

// Queues a stretch of a file in the same order as send(). The descriptor must stay open until
// `then` runs, as writeFile() may come back to it several times.
void OrvantaIPadShare::sendFile(const Conn& conn, int fd, int64_t offset, int64_t length,
                                std::function<void(bool)> then) {
  if (conn->closed) {
    if (then) then(false);
    return;
  }
  OrvantaIPadConn::Out o{{}, false, std::move(then)};
  o.fd = fd;
  o.offset = offset;
  o.length = length;
  conn->out.push_back(std::move(o));
  if (!conn->writing) writeNext(conn);
}

void OrvantaIPadShare::writeNext(const Conn& conn) {
  if (conn->closed) {
    // What waits behind a closed connection is never sent.
    conn->writing = false;
    while (!conn->out.empty()) {
      auto then = std::move(conn->out.front().then);
      conn->out.pop_front();
      if (then) then(false);
    }
    return;
  }
  if (conn->out.empty()) {
    conn->writing = false;
    return;
  }
  conn->writing = true;
  if (conn->out.front().fd >= 0) return writeFile(conn);
  // The buffer only refers to the bytes, so the entry stays at the front of the queue until
  // wrote() removes it.
  asio::async_write(conn->socket, asio::buffer(conn->out.front().bytes),
                    [this, conn](const boost::system::error_code& ec, std::size_t) { wrote(conn, !ec); });
}

// The kernel copies the file to the socket; when the socket is full we wait
// for room on the share's loop, so a stalled peer holds only its own answer.
void OrvantaIPadShare::writeFile(const Conn& conn) {
  OrvantaIPadConn::Out& o = conn->out.front();
  boost::system::error_code ec;
  // On a blocking socket sendfile() would hold the queue's only thread, and so the other
  // connections, until this peer reads.
  conn->socket.native_non_blocking(true, ec);
  if (ec) return wrote(conn, false);
  while (o.length > 0) {
    off_t at = static_cast<off_t>(o.offset);
    const ssize_t n = ::sendfile(conn->socket.native_handle(), o.fd, &at, static_cast<std::size_t>(o.length));
    if (n > 0) {
      // A partial copy is normal: 60 of 100 bytes moves offset on by 60 and leaves a length of 40
      // for the next turn.
      o.offset += n;
      o.length -= n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      conn->socket.async_wait(tcp::socket::wait_write, [this, conn](const boost::system::error_code& e) {
        if (e || conn->closed) return wrote(conn, false);
        writeFile(conn);
      });
      return;
    }
    if (n < 0 && errno == EPIPE) {
      // Take back the SIGPIPE held for this thread.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      const timespec none{0, 0};
      while (::sigtimedwait(&pipe, nullptr, &none) == SIGPIPE) {
      }
    }
    // An error, or the file ended before the promised length.
    return wrote(conn, false);
  }
  wrote(conn, true);
}

// Finishes the front entry. It leaves the queue before `then` runs, while writing stays true, so
// an answer sent from inside `then` waits for writeNext() below instead of starting a second write
// alongside. On failure the connection is closed first, and writeNext() then hands false to the
// entries still waiting.
void OrvantaIPadShare::wrote(const Conn& conn, bool ok) {
  OrvantaIPadConn::Out sent = std::move(conn->out.front());
  conn->out.pop_front();
  if (!ok) {
    close(conn);
    if (sent.then) sent.then(false);
  } else {
    // A download going out is not idle; an event stream's keep-alives do
    // not tell whether its iPad is still there.
    if (!conn->events) conn->lastActive = ++_activity;
    if (sent.closeAfter) close(conn);
    if (sent.then) sent.then(true);
  }
  writeNext(conn);
}

ipad::Headers OrvantaIPadShare::answerHeaders(const Conn& conn, ipad::Headers extra) {
  if (conn->confirmKeepAlive) extra.emplace_back("Connection", "keep-alive");
  return extra;
}

// HEAD gets the same head, with the length the body would have had, but no body. A failed send
// needs nothing more here, as the connection is closed by then.
void OrvantaIPadShare::reply(const Conn& conn, int status, const std::string& json) {
  std::string bytes = ipad::response_head(status, "application/json; charset=utf-8",
                                          static_cast<int64_t>(json.size()), answerHeaders(conn, {}));
  if (!conn->head) bytes += json;
  send(conn, std::move(bytes), false, [this, conn](bool sent) {
    if (sent) done(conn);
  });
}

// A second call does nothing. Closing the socket makes a pending read or write complete, and a
// pending write then empties the output queue through wrote().
void OrvantaIPadShare::close(const Conn& conn) {
  if (conn->closed) return;
  conn->closed = true;
  boost::system::error_code ignored;
  conn->socket.shutdown(tcp::socket::shutdown_both, ignored);
  conn->socket.close(ignored);
  forget(conn);
}

void OrvantaIPadShare::forget(const Conn& conn) {
  conn->closed = true;
  disarmDeadline(conn);
  // Only the call that takes the connection out of _conns goes on, so its address is not counted
  // down twice.
  if (!_conns.erase(conn)) return;
  if (!conn->peer.empty())
    if (auto it = _perAddress.find(conn->peer); it != _perAddress.end() && --it->second == 0) _perAddress.erase(it);
  // Only event streams count as connected, so other closings leave mirror() with nothing new to
  // tell.
  if (conn->events) mirror();
}

// Takes a snapshot on the queue and applies it through _setup.main, so the queue does not write
// the public copies itself. A listener problem hides a save problem. During destruction the weak
// pointer is already empty and the snapshot is dropped.
void OrvantaIPadShare::mirror() {
  const uint64_t paired = _keys.entries.size();
  uint64_t connected = 0;
  for (const auto& c : _conns) connected += c->events;
  const uint16_t port = listening() ? _q->listener->local_endpoint().port() : 0;
  const std::optional<std::string> problem = _qProblem ? _qProblem : _saveProblem;
  if (!_setup.main) return;
  std::weak_ptr<OrvantaIPadShare> weak = weak_from_this();
  _setup.main([weak, paired, connected, port, problem] {
    auto self = weak.lock();
    if (!self) return;
    self->_pairedCount = paired;
    self->_connectedCount = connected;
    self->_port = port;
    self->_problem = problem;
    self->changed();
  });
}

// After a failed save the keys in memory still apply, and the problem stays until a later save
// succeeds. Callers follow with mirror() to make it visible.
void OrvantaIPadShare::saveKeys() {
  const std::string error = ipad::write_pairings(_keysPath, _keys);
  if (error.empty()) {
    _saveProblem.reset();
    return;
  }
  orvanta_field_logf("[Orvanta][IPAD] could not save the paired iPad devices: {}", error);
  _saveProblem = "Could not save the paired iPad devices: " + error;
}

// Can run when nothing was started, since each part checks first. The listener goes before the
// connections, which are copied because close() erases from _conns. _saveProblem is kept: stopping
// does not mend the file.
void OrvantaIPadShare::stopOnQueue() {
  if (_q->listener) {
    boost::system::error_code ignored;
    _q->listener->close(ignored);
    _q->listener.reset();
    if (_setup.announcer) _setup.announcer->withdraw();
  }
  if (_keepAliveArmed) {
    _setup.time->cancel(_keepAlive);
    _keepAliveArmed = false;
    _keepAlive = 0;
  }
  const auto conns = _conns;
  for (const auto& c : conns) close(c);
  _qProblem.reset();
  mirror();
}
