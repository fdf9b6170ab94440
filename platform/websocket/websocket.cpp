#include "platform/websocket/websocket.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <deque>
#include <limits>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>

#include "platform/websocket/frame_watch.h"

namespace orvanta::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// The layer's I/O threads, shared by every socket; each socket has a strand.
class IoThreads {
 public:
  IoThreads() : guard_(asio::make_work_guard(io_)) {
    // OpenSSL set up first, so its clean-up at exit comes after these
    // threads have ended and released their own state.
    OPENSSL_init_ssl(0, nullptr);
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~IoThreads() {
    guard_.reset();
    io_.stop();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  asio::io_context& io() { return io_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

// The stream under the WebSocket layer, with the frame watch reading every
// byte that reaches the layer: a message announced over the limit is known
// when its header arrives.
template <class Next>
class Watched {
 public:
  using next_layer_type = Next;
  using executor_type = typename Next::executor_type;

  template <class... Args>
  explicit Watched(Args&&... args) : next_(std::forward<Args>(args)...) {}

  Next& next_layer() { return next_; }
  const Next& next_layer() const { return next_; }
  executor_type get_executor() noexcept { return next_.get_executor(); }

  FrameWatch watch{0};
  std::chrono::steady_clock::duration closeTime = std::chrono::seconds(5);  // the most a teardown waits
  std::function<void()> over;  // on the strand, once, inside the layer's read

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    return asio::async_initiate<Handler, void(boost::system::error_code, std::size_t)>(
        [this](auto h, const Buffers& b) { next_.async_read_some(b, Reader<decltype(h), Buffers>{this, b, std::move(h)}); },
        handler, buffers);
  }
  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    return next_.async_write_some(buffers, std::forward<Handler>(handler));
  }

 private:
  template <class Handler, class Buffers>
  struct Reader {
    Watched* self;
    Buffers buffers;
    Handler handler;
    using executor_type = asio::associated_executor_t<Handler, typename Watched::executor_type>;
    executor_type get_executor() const noexcept {
      return asio::get_associated_executor(handler, self->next_.get_executor());
    }
    using allocator_type = asio::associated_allocator_t<Handler>;
    allocator_type get_allocator() const noexcept { return asio::get_associated_allocator(handler); }
    void operator()(boost::system::error_code ec, std::size_t n) {
      const bool was = self->watch.over();
      std::size_t left = n;
      for (auto it = asio::buffer_sequence_begin(buffers); left > 0 && it != asio::buffer_sequence_end(buffers); ++it) {
        const asio::const_buffer b(*it);
        const std::size_t take = std::min(left, b.size());
        self->watch.feed(static_cast<const uint8_t*>(b.data()), take);
        left -= take;
      }
      if (!was && self->watch.over() && self->over) self->over();
      std::move(handler)(ec, n);
    }
  };
  Next next_;
};

template <class Next>
void teardown(beast::role_type role, Watched<Next>& s, boost::system::error_code& ec) {
  using beast::websocket::teardown;
  teardown(role, s.next_layer(), ec);
}

// Beast waits for the peer to end the connection after a close frame (one
// it answered, or one it sent on a frame that breaks the protocol) with no
// time limit of its own: a peer that never ends it is cut after a moment,
// and the close counts as done.

template <class Next, class Handler>
void async_teardown(beast::role_type role, Watched<Next>& s, Handler&& handler) {
  using beast::websocket::async_teardown;
  struct State {
    explicit State(typename Watched<Next>::executor_type ex) : timer(ex) {}
    asio::steady_timer timer;
    bool done = false, cut = false;
  };
  auto state = std::make_shared<State>(s.get_executor());
  state->timer.expires_after(s.closeTime);
  // Both run on the stream's strand; once the teardown is done the stream
  // may be gone, so the timer no longer touches it.
  state->timer.async_wait([&s, state](const boost::system::error_code& ec) {
    if (ec || state->done) return;
    state->cut = true;
    boost::system::error_code ignored;
    beast::get_lowest_layer(s).socket().close(ignored);
  });
  auto ex = asio::get_associated_executor(handler, s.get_executor());
  async_teardown(role, s.next_layer(),
                 asio::bind_executor(ex, [state, h = std::forward<Handler>(handler)](boost::system::error_code ec) mutable {
                   state->done = true;
                   state->timer.cancel();
                   std::move(h)(state->cut ? boost::system::error_code{} : ec);
                 }));
}

IoThreads& io_threads() {
  static IoThreads threads;
  return threads;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool is_ip_literal(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

std::optional<Url> parse_url(const std::string& text) {
  const std::size_t colon = text.find("://");
  if (colon == std::string::npos) return std::nullopt;
  const std::string scheme = lower(text.substr(0, colon));
  Url u;
  if (scheme == "wss") u.tls = true;
  else if (scheme != "ws") return std::nullopt;
  std::string rest = text.substr(colon + 3);
  if (const std::size_t hash = rest.find('#'); hash != std::string::npos) rest.resize(hash);
  const std::size_t end = rest.find_first_of("/?");
  std::string authority = rest.substr(0, end);
  u.target = end == std::string::npos ? "/" : rest.substr(end);
  if (u.target.front() == '?') u.target.insert(0, "/");
  if (authority.find('@') != std::string::npos) return std::nullopt;
  std::string port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    u.host = authority.substr(1, close - 1);
    const std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else {
    const std::size_t c = authority.find(':');
    u.host = authority.substr(0, c);
    if (c != std::string::npos) port = authority.substr(c + 1);
  }
  if (u.host.empty()) return std::nullopt;
  for (char ch : u.host)
    if (std::isspace(static_cast<unsigned char>(ch)) || ch == '/' || ch == '\\') return std::nullopt;
  u.port = u.tls ? 443 : 80;
  if (!port.empty()) {
    if (port.size() > 5) return std::nullopt;
    unsigned long v = 0;
    for (char ch : port) {
      if (ch < '0' || ch > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned long>(ch - '0');
    }
    if (v == 0 || v > 65535) return std::nullopt;
    u.port = static_cast<uint16_t>(v);
  }
  for (char ch : u.target)
    if (static_cast<unsigned char>(ch) <= 0x20 || ch == 0x7f) return std::nullopt;
  return u;
}

struct WebSocket::Core : std::enable_shared_from_this<WebSocket::Core> {
  using Plain = websocket::stream<Watched<beast::tcp_stream>>;
  using Secure = websocket::stream<Watched<beast::ssl_stream<beast::tcp_stream>>>;

  struct Out {
    enum Kind { Text, Binary, Ping, Close } kind;
    std::string data;
    uint16_t code = 0;
  };

  Core(Url u, Options o, Handlers h, Deliver d)
      : strand(asio::make_strand(io_threads().io())),
        resolver(strand),
        deadline(strand),
        url(std::move(u)),
        options(std::move(o)),
        handlers(std::move(h)),
        deliver(std::move(d)) {}

  asio::strand<asio::io_context::executor_type> strand;
  tcp::resolver resolver;
  asio::steady_timer deadline;
  std::unique_ptr<asio::ssl::context> tls;
  std::unique_ptr<Plain> plain;
  std::unique_ptr<Secure> secure;
  Url url;
  Options options;
  const Handlers handlers;
  const Deliver deliver;

  std::atomic<bool> closed{false};  // the owner's close
  std::atomic<bool> ended{false};

  // Strand only.
  bool finishedHere = false;
  bool opened = false;
  bool writing = false;
  bool closing = false;
  bool timedOut = false;
  bool ownerTold = false;
  uint64_t messagesRead = 0;  // whole messages taken
  // Bytes of the messages handed to the owner and not yet taken: a peer that
  // sends faster than the owner takes them ends the connection rather than
  // growing this without bound.
  std::atomic<std::size_t> awaiting{0};
  std::size_t awaitingBound() const {
    if (options.max_message == 0) return std::numeric_limits<std::size_t>::max();
    return std::max<std::size_t>(4 * options.max_message, std::size_t(8) << 20);
  }
  std::deque<Out> outbox;
  std::optional<Ended> tooBigEnd;  // set once a message over the limit is being closed on
  beast::flat_buffer buffer;
  websocket::response_type response;

  std::chrono::steady_clock::duration closeTime() const {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(options.close_time));
  }

  template <class F>
  void with(F&& f) {
    if (plain) f(*plain);
    else if (secure) f(*secure);
  }

  void toOwner(std::function<void()> fn) {
    deliver([self = shared_from_this(), fn = std::move(fn)] {
      if (!self->closed.load()) fn();
    });
  }

  void cutConnection() {
    boost::system::error_code ec;
    resolver.cancel();
    with([&](auto& ws) {
      auto& sock = beast::get_lowest_layer(ws).socket();
      sock.shutdown(tcp::socket::shutdown_both, ec);
      sock.close(ec);
    });
  }

  void finish(Ended e) {
    if (finishedHere) return;
    finishedHere = true;
    e.opened = opened;
    deadline.cancel();
    // A frame being written stays until its write completes.
    while (outbox.size() > (writing ? 1u : 0u)) outbox.pop_back();
    cutConnection();
    tellOwner(e);
  }

  // The owner hears once how the socket ended (nothing after its own close).
  void tellOwner(const Ended& e) {
    ended = true;
    if (ownerTold) return;
    ownerTold = true;
    if (closed.load()) return;
    deliver([self = shared_from_this(), e] {
      if (self->closed.load()) return;
      if (self->handlers.ended) self->handlers.ended(e);
    });
  }

  void fail(const std::string& what, const boost::system::error_code& ec, int status = 0) {
    Ended e;
    e.http_status = status;
    e.error = timedOut ? "timed out after " + std::to_string(static_cast<int>(options.timeout)) + " s" : what + ": " + ec.message();
    finish(std::move(e));
  }

  void start() {
    auto self = shared_from_this();
    asio::post(strand, [self] { self->begin(); });
  }

  void begin() {
    if (closed.load()) {
      finishedHere = true;
      ended = true;
      return;
    }
    const net::ServiceRoute route = options.route ? *options.route : net::service_route();
    if (url.tls) {
      tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
      SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
      tls->set_verify_mode(asio::ssl::verify_peer);
      boost::system::error_code ec;
      if (!route.ca_file.empty()) tls->load_verify_file(route.ca_file, ec);
      else tls->set_default_verify_paths(ec);
      secure = std::make_unique<Secure>(strand, *tls);
      if (ec) return fail("CA " + route.ca_file, ec);
    } else {
      plain = std::make_unique<Plain>(strand);
    }
    std::weak_ptr<Core> weak = shared_from_this();
    with([&](auto& ws) {
      ws.next_layer().watch = FrameWatch(options.max_message);
      ws.next_layer().closeTime = closeTime();
      ws.next_layer().over = [weak] {
        if (auto self = weak.lock()) asio::post(self->strand, [self] { self->announcedTooBig(); });
      };
    });
    const net::Endpoint to = net::route_endpoint(route, url.host, url.port);
    if (options.timeout > 0) {
      deadline.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(options.timeout)));
      deadline.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        if (ec || self->opened || self->finishedHere) return;
        self->timedOut = true;
        self->cutConnection();
      });
    }
    resolver.async_resolve(to.host, std::to_string(to.port),
                           [self = shared_from_this()](const boost::system::error_code& ec, tcp::resolver::results_type r) {
                             self->resolved(ec, std::move(r));
                           });
  }

  bool stopped() const { return finishedHere || closed.load(); }

  void resolved(const boost::system::error_code& ec, tcp::resolver::results_type results) {
    if (stopped()) return finish({});
    if (ec) return fail("name lookup of " + url.host, ec);
    with([&](auto& ws) {
      beast::get_lowest_layer(ws).async_connect(
          results, [self = shared_from_this()](const boost::system::error_code& e, const tcp::endpoint&) {
            self->connected(e);
          });
    });
  }

  void connected(const boost::system::error_code& ec) {
    if (stopped()) return finish({});
    if (ec) return fail("connect", ec);
    with([&](auto& ws) {
      // Small messages (pings, short frames) leave at once.
      boost::system::error_code ignored;
      beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ignored);
    });
    if (!secure) return upgrade();
    auto& tlsStream = secure->next_layer().next_layer();
    // The name the certificate must carry is the URL's, wherever connect-to
    // entries lead the connection.
    if (!is_ip_literal(url.host)) SSL_set_tlsext_host_name(tlsStream.native_handle(), url.host.c_str());
    tlsStream.set_verify_callback(asio::ssl::host_name_verification(url.host));
    tlsStream.async_handshake(asio::ssl::stream_base::client, [self = shared_from_this()](const boost::system::error_code& e) {
      if (self->stopped()) return self->finish({});
      if (e) return self->fail("TLS", e);
      self->upgrade();
    });
  }

  void upgrade() {
    std::weak_ptr<Core> weak = shared_from_this();
    with([&](auto& ws) {
      websocket::stream_base::timeout t;
      t.handshake_timeout = websocket::stream_base::none();
      t.idle_timeout = websocket::stream_base::none();
      t.keep_alive_pings = false;
      ws.set_option(t);
      ws.set_option(websocket::stream_base::decorator([headers = options.headers](websocket::request_type& req) {
        for (const auto& [name, value] : headers) req.set(name, value);
      }));
      // The limit is kept here rather than by Beast, whose own refusal cuts
      // the connection before the peer has read the close frame.
      if (options.max_message > 0) ws.read_message_max(0);
      ws.control_callback([weak](websocket::frame_type kind, beast::string_view) {
        auto self = weak.lock();
        if (!self || kind != websocket::frame_type::pong) return;
        self->toOwner([self] {
          if (self->handlers.pong) self->handlers.pong();
        });
      });
      std::string hostHeader = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
      if (url.port != (url.tls ? 443 : 80)) hostHeader += ":" + std::to_string(url.port);
      ws.async_handshake(response, hostHeader, url.target, [self = shared_from_this()](const boost::system::error_code& e) {
        self->upgraded(e);
      });
    });
  }

  void upgraded(const boost::system::error_code& ec) {
    if (stopped()) return finish({});
    if (ec) {
      const int status = ec == websocket::error::upgrade_declined ? static_cast<int>(response.result_int()) : 0;
      return fail(status ? "upgrade refused with HTTP " + std::to_string(status) : std::string("upgrade"), ec,
                  status == 101 ? 0 : status);
    }
    opened = true;
    deadline.cancel();
    toOwner([self = shared_from_this()] {
      if (self->handlers.opened) self->handlers.opened();
    });
    // A frame over the limit may have come with the upgrade's answer.
    if (overNow()) return tooBig(true);
    readNext();
    pump();
  }

  // The watch read a header announcing a message over the limit, and the
  // messages before that one have been handed on: the message now read is it.
  bool overNow() {
    bool over = false;
    with([&](auto& ws) {
      const FrameWatch& w = ws.next_layer().watch;
      over = w.over() && messagesRead >= w.over_message();
    });
    return over;
  }

  // The close goes out once the header is read, not once the message's bytes
  // have come (a peer may never send them). The layer's read is still waiting
  // meanwhile; messages whole before it are still taken first.
  void announcedTooBig() {
    if (finishedHere || tooBigEnd || !opened || !overNow()) return;
    tooBig(true);
  }

  // Reads on until the message is whole, never more than one byte past the
  // limit.
  void readNext() {
    const std::size_t max = options.max_message;
    const std::size_t room = max > 0 ? max + 1 - std::min(buffer.size(), max) : 65536;
    with([&](auto& ws) {
      ws.async_read_some(buffer, room, [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
        self->received(ec);
      });
    });
  }

  // A message over the limit: the socket has ended for its owner; the close
  // frame with 1009 goes out, and the peer's answer (or a moment) ends the
  // connection.
  void tooBig(bool announced) {
    // The owner's close already under way ends the connection.
    if (closing) return;
    Ended e;
    e.opened = true;
    e.error = std::string(announced ? "a message announced over " : "a message over ") +
              std::to_string(options.max_message) + " bytes: closed with 1009";
    tooBigEnd = e;
    while (outbox.size() > (writing ? 1u : 0u)) outbox.pop_back();
    outbox.push_back({Out::Close, {}, static_cast<uint16_t>(websocket::close_code::too_big)});
    closing = true;
    pump();
    deadline.expires_after(closeTime());
    deadline.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) self->finish(*self->tooBigEnd);
    });
    // The owner is told now; the connection waits on its own for the peer's
    // answer to the close.
    tellOwner(e);
  }

  void received(const boost::system::error_code& ec) {
    if (finishedHere) return;
    // Closing on a message over the limit: what still comes is dropped, and
    // the close (or its time limit) ends the connection.
    if (tooBigEnd) {
      buffer.consume(buffer.size());
      return;
    }
    if (ec) {
      Ended e;
      if (ec == websocket::error::closed) {
        with([&](auto& ws) {
          e.close_code = ws.reason().code;
          e.reason = std::string(ws.reason().reason.data(), ws.reason().reason.size());
        });
        e.error = "closed by the peer (" + std::to_string(e.close_code) + ")";
      } else {
        e.error = "receive: " + ec.message();
      }
      return finish(std::move(e));
    }
    if (overNow()) {
      buffer.consume(buffer.size());
      return tooBig(true);
    }
    if (options.max_message > 0 && buffer.size() > options.max_message) {
      buffer.consume(buffer.size());
      return tooBig(false);
    }
    bool text = false, whole = false;
    with([&](auto& ws) {
      text = ws.got_text();
      whole = ws.is_message_done();
    });
    if (!whole) return readNext();
    std::string data = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    ++messagesRead;
    if (!closed.load()) {
      if (!text && options.binary_on_strand) {
        if (handlers.binary) handlers.binary(std::move(data));
      } else {
        const std::size_t cost = data.size() + 64;
        if (awaiting.load() + cost > awaitingBound()) {
          Ended e;
          e.error = "messages faster than they were taken: the connection was ended";
          return finish(std::move(e));
        }
        awaiting += cost;
        auto self = shared_from_this();
        deliver([self, cost, text, data = std::move(data)]() mutable {
          self->awaiting -= cost;
          if (self->closed.load()) return;
          const auto& h = text ? self->handlers.text : self->handlers.binary;
          if (h) h(std::move(data));
        });
      }
    }
    if (overNow()) return tooBig(true);
    readNext();
  }

  void queue(Out out) {
    if (finishedHere || closing) return;
    outbox.push_back(std::move(out));
    pump();
  }

  void pump() {
    if (writing || !opened || finishedHere || outbox.empty()) return;
    writing = true;
    Out& o = outbox.front();
    auto done = [self = shared_from_this()](const boost::system::error_code& ec, std::size_t = 0) {
      self->written(ec);
    };
    with([&](auto& ws) {
      switch (o.kind) {
        case Out::Text:
        case Out::Binary:
          ws.text(o.kind == Out::Text);
          ws.async_write(asio::buffer(o.data), done);
          break;
        case Out::Ping:
          ws.async_ping({}, [done](const boost::system::error_code& ec) { done(ec); });
          break;
        case Out::Close:
          ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(o.code)), [done](const boost::system::error_code& ec) { done(ec); });
          break;
      }
    });
  }

  void written(const boost::system::error_code& ec) {
    writing = false;
    const bool wasClose = !outbox.empty() && outbox.front().kind == Out::Close;
    if (!outbox.empty()) outbox.pop_front();
    if (finishedHere) return;
    if (wasClose && tooBigEnd) return finish(*tooBigEnd);  // the peer has answered the close
    if (ec) return fail("send", ec);
    if (wasClose) return;  // the read loop ends with the peer's answer, or the teardown timer cuts it
    pump();
  }

  void ownerClose(uint16_t code) {
    if (finishedHere) return;
    if (!opened) return finish({});
    // A close is already on its way (one over the limit): it ends the connection.
    if (closing) return;
    // Queued sends are dropped; a frame being written finishes first.
    while (outbox.size() > (writing ? 1u : 0u)) outbox.pop_back();
    outbox.push_back({Out::Close, {}, code});
    closing = true;
    pump();
    // A peer that never answers the close is cut after a moment.
    deadline.expires_after(closeTime());
    deadline.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) self->finish({});
    });
  }
};

std::shared_ptr<WebSocket> WebSocket::connect(const std::string& url, Options options, Handlers handlers,
                                              Deliver deliver) {
  const auto parsed = parse_url(url);
  auto core = std::make_shared<Core>(parsed.value_or(Url{}), std::move(options), std::move(handlers), std::move(deliver));
  auto socket = std::make_shared<WebSocket>(core);
  if (!parsed) {
    core->finishedHere = true;
    core->ended = true;
    core->deliver([core, url] {
      if (core->closed.load()) return;
      Ended e;
      e.error = "not a WebSocket URL: " + url;
      if (core->handlers.ended) core->handlers.ended(e);
    });
    return socket;
  }
  core->start();
  return socket;
}

WebSocket::WebSocket(std::shared_ptr<Core> core) : core_(std::move(core)) {}

WebSocket::~WebSocket() { close(1001); }

void WebSocket::send_text(std::string text) {
  if (core_->closed.load() || core_->ended.load()) return;
  asio::post(core_->strand, [c = core_, t = std::move(text)]() mutable { c->queue({Core::Out::Text, std::move(t), 0}); });
}

void WebSocket::send_binary(std::string data) {
  if (core_->closed.load() || core_->ended.load()) return;
  asio::post(core_->strand, [c = core_, d = std::move(data)]() mutable { c->queue({Core::Out::Binary, std::move(d), 0}); });
}

void WebSocket::ping() {
  if (core_->closed.load() || core_->ended.load()) return;
  asio::post(core_->strand, [c = core_] { c->queue({Core::Out::Ping, {}, 0}); });
}

void WebSocket::close(uint16_t code) {
  if (core_->closed.exchange(true)) return;
  asio::post(core_->strand, [c = core_, code] { c->ownerClose(code); });
}

bool WebSocket::finished() const { return core_->closed.load() || core_->ended.load(); }

}  // namespace orvanta::ws
