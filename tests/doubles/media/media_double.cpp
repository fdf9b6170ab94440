#include "media_double.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <type_traits>

#include <boost/asio.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "tls_material.h"

namespace orvanta::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Goes through unsigned char because std::tolower is undefined for negative values, which a plain
// char above 0x7F can have.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Names and values of queries and forms both go through here, with '+' read as a blank; a literal
// plus has to arrive as %2B.
std::string decode_component(const std::string& s) { return media_percent_decode(s, true); }

}  // namespace

// One pass over the text. A '%' counts as an escape when two hex digits follow it and is copied
// unchanged otherwise, so malformed input is kept and no error is reported: "a%20b%4" gives "a
// b%4". A decoded byte is not looked at again, so "%2541" ends as "%41".
std::string media_percent_decode(const std::string& s, bool plusIsBlank) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (plusIsBlank && s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
      // The loop's own ++i steps over the '%'; this covers the two digits.
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The matching rule shared by routes, faults and count(). An empty pattern matches any path, a
// trailing '*' makes the rest a prefix, and anything else has to be equal. A '*' elsewhere in the
// pattern is an ordinary character.
bool media_path_matches(const std::string& pattern, const std::string& path) {
  if (pattern.empty()) return true;
  if (pattern.back() == '*') return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  return pattern == path;
}

namespace {

// Splits at '&' and '=' before decoding, so an encoded %26 or %3D inside a value stays part of it.
std::map<std::string, std::string> decode_pairs(const std::string& text) {
  std::map<std::string, std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t amp = text.find('&', pos);
    if (amp == std::string::npos) amp = text.size();
    const std::string pair = text.substr(pos, amp - pos);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      // The first '=' divides name from value, a name without one gets an empty value, and a
      // repeated name keeps its last value: "a=1&b&a=x=y" gives a="x=y" and b="". With no '=',
      // substr(0, npos) takes the whole pair as the name.
      out[decode_component(pair.substr(0, eq))] = eq == std::string::npos ? "" : decode_component(pair.substr(eq + 1));
    }
    // After the last pair amp is the text's size, so this goes one past the end and stops the
    // loop.
    pos = amp + 1;
  }
  return out;
}

// Header fields of a raw head, names lower-cased, values with their
// leading blanks removed and everything else kept.
std::map<std::string, std::string> raw_fields(const std::string& head) {
  std::map<std::string, std::string> out;
  // The first CRLF ends the request line, which is skipped this way. From then on pos rests on the
  // CRLF before the next field.
  std::size_t pos = head.find("\r\n");
  while (pos != std::string::npos && pos + 2 < head.size()) {
    const std::size_t start = pos + 2;
    const std::size_t end = head.find("\r\n", start);
    // Two CRLFs in a row are the blank line that closes the head.
    if (end == std::string::npos || end == start) break;
    const std::string line = head.substr(start, end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::size_t v = colon + 1;
      while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
      // A field sent twice keeps its last value. serve_connection() lays these values over the
      // parser's, so trailing blanks survive in MediaRequest::headers.
      out[lower(line.substr(0, colon))] = line.substr(v);
    }
    pos = end;
  }
  return out;
}

// The method, path, query and headers of a raw head, for the body faults.
MediaRequest head_request(const std::string& head) {
  // A light parse used before the body is read, when the real parser has not run yet. "PUT /a?b=1
  // HTTP/1.1" gives the method PUT, the path "/a" and the query "b=1", still encoded. Body, form
  // and listener stay at their defaults.
  MediaRequest r;
  const std::size_t lineEnd = head.find("\r\n");
  const std::string line = head.substr(0, lineEnd);
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = line.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
  // A request line without a blank leaves method, path and query empty, and the headers are still
  // read.
  if (sp1 != std::string::npos) {
    r.method = line.substr(0, sp1);
    const std::string target = line.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp1 - 1);
    const std::size_t q = target.find('?');
    r.path = target.substr(0, q);
    r.query = q == std::string::npos ? "" : target.substr(q + 1);
  }
  r.headers = raw_fields(head);
  return r;
}

bool path_matches(const std::string& pattern, const std::string& path) { return media_path_matches(pattern, path); }

// The alphabet must not be empty, since its size is the divisor. A count of zero or less gives an
// empty string.
std::string random_code(std::mt19937_64& rng, int n, const char* alphabet) {
  const std::string a = alphabet;
  std::string s;
  for (int i = 0; i < n; ++i) s += a[rng() % a.size()];
  return s;
}

std::mt19937_64& rng() {
  // One generator for the whole process, seeded at first use. The generator itself has no lock:
  // its callers here run under mu_, either inside handle() or in issueTokens(), and a new caller
  // has to do the same.
  static std::mt19937_64 r(std::random_device{}());
  return r;
}

// Brings ids to one text form so they can be compared with pieces of a URL: the number 7 and the
// string "7" both give "7". Other kinds give their JSON text, so a missing id read as null becomes
// "null".
std::string id_text(const Json& id) {
  if (id.is_string()) return id.get<std::string>();
  if (id.is_number_integer()) return std::to_string(id.get<int64_t>());
  return id.dump();
}

}  // namespace

// ---------------------------------------------------------------- records

std::string MediaRequest::header(const std::string& lowerName) const {
  // Names are stored in lower case, so the argument has to be lower case too. A missing field and
  // an empty one look the same here; code that must tell them apart looks in headers itself, as
  // bearer() does.
  auto it = headers.find(lowerName);
  return it == headers.end() ? std::string() : it->second;
}

// Cuts the Cookie header at ';', drops the blanks before each name and returns the first match
// with its value undecoded. A missing cookie and an empty one both give an empty string.
std::string MediaRequest::cookie(const std::string& name) const {
  const std::string all = header("cookie");
  std::size_t pos = 0;
  while (pos < all.size()) {
    std::size_t end = all.find(';', pos);
    if (end == std::string::npos) end = all.size();
    std::string pair = all.substr(pos, end - pos);
    while (!pair.empty() && pair.front() == ' ') pair.erase(0, 1);
    const std::size_t eq = pair.find('=');
    if (eq != std::string::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
    pos = end + 1;
  }
  return {};
}

// Decoded afresh from the raw query at each call, so callers that need several items should keep
// the map.
std::map<std::string, std::string> MediaRequest::queryItems() const { return decode_pairs(query); }

// Tells three cases apart: no value when there is no Authorization header or it has another
// scheme, an empty string when the scheme came without a token, and the token otherwise. The
// scheme is matched by case.
std::optional<std::string> MediaRequest::bearer() const {
  auto it = headers.find("authorization");
  if (it == headers.end()) return std::nullopt;
  // "Bearer " with no token reaches a server as "Bearer" once its trailing
  // blank is dropped, as HTTP allows (the WebSocket layer's requests).
  if (it->second == "Bearer") return std::string();
  if (it->second.rfind("Bearer ", 0) != 0) return std::nullopt;
  // Seven characters is the length of "Bearer " with its blank. Further blanks would stay in the
  // token.
  return it->second.substr(7);
}

// The form of a request in requests.jsonl and in the control answers. The raw body is not written;
// a JSON body appears parsed under "json", and a form body under "form".
Json MediaRequest::toJson() const {
  Json j = {{"method", method}, {"path", path},     {"query", query},
            {"headers", headers}, {"form", form}, {"status", status}, {"listener", listener}};
  // The prefix test lets a parameter such as "; charset=utf-8" follow the type. A body that does
  // not parse leaves "json" out instead of throwing.
  if (lower(header("content-type")).rfind("application/json", 0) == 0) {
    const Json parsed = Json::parse(body, nullptr, false);
    if (!parsed.is_discarded()) j["json"] = parsed;
  }
  // A frame takes the place of a parsed body, as both use the same key.
  if (frame) j["json"] = *frame;
  // A negative size means no file was described; zero is a real size and is written.
  if (file_size >= 0) {
    j["size"] = file_size;
    j["sha256"] = file_sha256;
  }
  return j;
}

// Sets no Content-Type: serve_connection() adds application/json when an answer's headers name
// none.
MediaResponse MediaResponse::json(int status, const Json& body) {
  MediaResponse r;
  r.status = status;
  r.body = body.dump();
  return r;
}

// With a status set, handle() gives this answer without running the route, so the request changes
// nothing in the double. The count is how many matching requests it serves; zero or less keeps it
// until clearFaults().
MediaFault MediaFault::answer(const std::string& method, const std::string& path, int status,
                              const std::string& body, int count) {
  MediaFault f;
  f.method = method;
  f.path = path;
  f.status = status;
  f.body = body;
  f.count = count;
  return f;
}

// Leaves the status unset, so handle() still runs the route and its effects stay, and the
// connection is then closed without an answer. This is how a test gets work that was done but not
// confirmed.
MediaFault MediaFault::dropped(const std::string& method, const std::string& path, int count) {
  MediaFault f;
  f.method = method;
  f.path = path;
  f.drop = true;
  f.count = count;
  return f;
}

// Reads a fault posted to "/__double/faults". Members that are missing keep the defaults of
// MediaFault, and so do those checked below that have another type.
MediaFault MediaFault::fromJson(const Json& j) {
  MediaFault f;
  // Anything but an object gives a default fault, which has no method or path and so is not tied
  // to a particular request.
  if (!j.is_object()) return f;
  f.method = j.value("method", std::string());
  f.path = j.value("path", std::string());
  f.listener = j.value("listener", std::string());
  if (j.contains("headers") && j["headers"].is_object())
    for (auto it = j["headers"].begin(); it != j["headers"].end(); ++it)
      if (it->is_string()) f.headers[it.key()] = it->get<std::string>();
  if (j.contains("status") && j["status"].is_number_integer()) f.status = j["status"].get<int>();
  // A string is taken as the literal body, which allows broken JSON to be served; any other value
  // is written out as JSON text.
  if (j.contains("body")) f.body = j["body"].is_string() ? j["body"].get<std::string>() : j["body"].dump();
  if (j.contains("retry_after") && j["retry_after"].is_string()) f.retry_after = j["retry_after"].get<std::string>();
  if (j.contains("delay") && j["delay"].is_number()) f.delay = j["delay"].get<double>();
  f.stall = j.value("stall", false);
  f.drop = j.value("drop", false);
  f.endless = j.value("endless", false);
  if (j.contains("drip") && j["drip"].is_number()) f.drip = j["drip"].get<double>();
  if (j.contains("count") && j["count"].is_number_integer()) f.count = j["count"].get<int>();
  f.stop_reading = j.value("stop_reading", false);
  if (j.contains("close_after") && j["close_after"].is_number_integer()) f.close_after = j["close_after"].get<int64_t>();
  if (j.contains("trim") && j["trim"].is_number_integer()) f.trim = j["trim"].get<int>();
  return f;
}

// ---------------------------------------------------------------- server

struct MediaDouble::Server {
  // Declared first so that it is destroyed last: the acceptors below are built on it and need it
  // to exist when they go.
  asio::io_context io;
  asio::ssl::context ctx{asio::ssl::context::tls_server};
  // The service's listener, the sibling login host's and the foreign host's.
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::vector<uint16_t> ports;  // the service, login, foreign and service-8443 listeners
  // The one thread running io. Connection code needs no locks among itself because of that, while
  // state shared with test threads goes through mu_.
  std::thread thread;
  std::string stateDir;
  std::mutex logMu;
};

namespace {

// The server's side of one WebSocket: frames queued from any thread and
// written one after another on the double's I/O thread.
template <class Stream>
class SocketWire : public MediaSocket::Wire, public std::enable_shared_from_this<SocketWire<Stream>> {
 public:
  // The wire has to be owned by a shared_ptr before it is used, since queue(), pump() and drop()
  // call shared_from_this() to stay alive until their handlers have run.
  explicit SocketWire(Stream stream) : ws(std::move(stream)) {}
  websocket::stream<Stream> ws;
  // Called after a text, binary or raw item went out without error, once per item even when it was
  // split into frames. It does not run after a close.
  std::function<void()> written;  // a message written whole

  void send(bool binary, std::string data) override {
    queue({binary ? Out::Binary : Out::Text, std::move(data), 0});
  }
  void sendFragments(bool binary, std::string data, std::size_t frame) override {
    // At least one byte per frame, because zero in Out::frame means an unsplit message and
    // zero-length steps would not advance.
    queue({binary ? Out::Binary : Out::Text, std::move(data), 0, std::max<std::size_t>(frame, 1)});
  }
  void close(uint16_t code, std::string reason) override { queue({Out::Close, std::move(reason), code}); }
  // The bytes bypass the WebSocket layer, so the caller supplies complete frames or deliberately
  // broken ones. They still wait their turn in the queue and do not land inside another message.
  void sendRaw(std::string bytes) override { queue({Out::Raw, std::move(bytes), 0}); }
  // serve_socket() looks at this flag once, right after socketOpened() returns, so it has to be
  // set by then to switch the socket to read_quietly().
  void hush() override { hushed = true; }
  std::atomic<bool> hushed{false};
  // Ends the TCP connection without a closing handshake. It is posted to the I/O thread because
  // the stream may be in use there; queued messages are given up, and done makes later ones
  // vanish.
  void drop() override {
    // Errors go into ec and are ignored, as the peer may have gone already.
    asio::post(ws.get_executor(), [self = this->shared_from_this()] {
      self->done = true;
      beast::error_code ec;
      beast::get_lowest_layer(self->ws).socket().shutdown(tcp::socket::shutdown_both, ec);
      beast::get_lowest_layer(self->ws).socket().close(ec);
    });
  }

 private:
  struct Out {
    enum Kind { Text, Binary, Close, Raw } kind;
    std::string data;
    uint16_t code;
    std::size_t frame = 0;  // 0: the message in one frame
  };
  // Moves the item to the I/O thread, where out, writing and done are touched without a lock.
  // Items posted by one thread keep their order. After a close, a drop or a write error they are
  // discarded silently.
  void queue(Out o) {
    asio::post(ws.get_executor(), [self = this->shared_from_this(), o = std::move(o)]() mutable {
      if (self->done) return;
      self->out.push_back(std::move(o));
      self->pump();
    });
  }
  void pump() {
    // Beast allows one write at a time on a stream, so a new one starts when the previous
    // completion has cleared writing.
    if (writing || out.empty() || done) return;
    writing = true;
    // The item stays at the front until its write completes because the write's buffer points into
    // its data. Adding to the back of a deque does not move it.
    Out& o = out.front();
    auto next = [self = this->shared_from_this()](const beast::error_code& ec) {
      self->writing = false;
      // Read before pop_front(), which destroys the item. A close ends the queue even when it
      // succeeded, since nothing may follow a close frame.
      const bool closed = !self->out.empty() && self->out.front().kind == Out::Close;
      if (!self->out.empty()) self->out.pop_front();
      if (ec || closed) {
        self->done = true;
        self->out.clear();
        return;
      }
      if (self->written) self->written();
      self->pump();
    };
    if (o.kind == Out::Close) {
      // async_close() sends the close frame and then waits for the peer's own, so the completion
      // comes after the closing handshake.
      ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(o.code), o.data), next);
    } else if (o.kind == Out::Raw) {
      // Written to the layer below the WebSocket stream: TLS still applies, framing does not.
      asio::async_write(ws.next_layer(), asio::buffer(o.data), [next](const beast::error_code& ec, std::size_t) { next(ec); });
    } else if (o.frame > 0) {
      // text(false) marks the message as binary. The setting is sticky on the stream, so it is
      // made again for each message.
      ws.text(o.kind == Out::Text);
      writeFrames(0, next);
    } else {
      ws.text(o.kind == Out::Text);
      ws.async_write(asio::buffer(o.data), [next](const beast::error_code& ec, std::size_t) { next(ec); });
    }
  }
  // The front message's frames from `at` on, one after another.
  template <class Next>
  void writeFrames(std::size_t at, Next next) {
    // The front item is valid here for the same reason as in pump(): next, which pops it, runs
    // after the last frame or an error.
    const Out& o = out.front();
    const std::size_t n = std::min(o.frame, o.data.size() - at);
    // With frame 4 and 10 bytes the steps are 4, 4 and 2, and the third is last because 8 + 2
    // reaches 10. Empty data gives a single empty frame that is also the final one.
    const bool last = at + n >= o.data.size();
    ws.async_write_some(last, asio::buffer(o.data.data() + at, n),
                        [self = this->shared_from_this(), at, n, last, next](const beast::error_code& ec, std::size_t) {
                          if (ec || last) return next(ec);
                          self->writeFrames(at + n, next);
                        });
  }
  std::deque<Out> out;
  bool writing = false;
  // Set once and not reset: the wire takes no more messages.
  bool done = false;
};

// A quiet server's side after hush(): the client's bytes read and dropped,
// its pings counted and its close code noted, nothing answered. Returns the
// close code (0: none came).
template <class Stream>
asio::awaitable<int> read_quietly(SocketWire<Stream>& wire, MediaSocket& socket, MediaDouble& dbl) {
  // Bytes that do not yet make a whole frame. Reads can end anywhere, so the inner loop takes
  // complete frames off the front and leaves the rest for the next read.
  std::string held;
  int closeCode = 0;
  char chunk[4096];
  for (;;) {
    beast::error_code ec;
    // Reads below the WebSocket layer on purpose: its own read would answer pings and the close by
    // itself.
    const std::size_t n = co_await wire.ws.next_layer().async_read_some(asio::buffer(chunk),
                                                                         asio::redirect_error(asio::use_awaitable, ec));
    // An end of stream or a reset is the way out of this loop; a close frame alone does not end
    // it, and reading goes on until the client hangs up.
    if (ec) break;
    held.append(chunk, n);
    // Client frames, each masked: two bytes, the longer length, the mask, the payload.
    for (;;) {
      if (held.size() < 2) break;
      const auto b = [&](std::size_t i) { return static_cast<uint8_t>(held[i]); };
      const int opcode = b(0) & 0x0F;
      uint64_t len = b(1) & 0x7F;
      std::size_t at = 2;
      // Lengths to 125 sit in the second byte; 126 announces two more bytes and 127 eight, high
      // byte first. The bytes 0x81 0xFE 0x01 0x00 mean a masked text frame of 256 bytes, with the
      // mask at offset 4 and the payload at offset 8.
      if (len >= 126) {
        const std::size_t extra = len == 126 ? 2 : 8;
        if (held.size() < at + extra) break;
        len = 0;
        for (std::size_t i = 0; i < extra; ++i) len = (len << 8) | b(at + i);
        at += extra;
      }
      const bool masked = (b(1) & 0x80) != 0;
      const std::size_t key = at;
      at += masked ? 4 : 0;
      // Wait for the whole payload before acting, so a frame split over several reads is counted
      // once.
      if (held.size() < at + len) break;
      // In the WebSocket protocol opcode 9 is a ping and opcode 8 a close.
      if (opcode == 9) socket.countPing();
      // A close frame may have no payload, in which case the code stays 0.
      if (opcode == 8 && len >= 2) {
        const auto unmasked = [&](std::size_t i) {
          // The four mask bytes repeat over the payload. The unmasked bytes 0x03 and 0xE8 give (3
          // << 8) | 232, which is 1000.
          return static_cast<uint8_t>(b(at + i) ^ (masked ? b(key + i % 4) : 0));
        };
        closeCode = (unmasked(0) << 8) | unmasked(1);
        socket.notePeerClose(closeCode);
        dbl.logClose(socket, closeCode);
      }
      held.erase(0, at + static_cast<std::size_t>(len));
    }
  }
  co_return closeCode;
}

// Runs one WebSocket from the accepted upgrade to its end: socketOpened() first, then
// socketMessage() for each message in order, then socketClosed() with the peer's close code or 0.
// The stream moves into a shared wire, so other threads can keep sending through the MediaSocket
// while this coroutine waits in a read.
template <class Stream>
asio::awaitable<void> serve_socket(Stream stream, http::request<http::string_body> req, MediaRequest r,
                                   MediaDouble& dbl, const MediaSocketRoute& route) {
  auto wire = std::make_shared<SocketWire<Stream>>(std::move(stream));
  wire->written = dbl.socketMessageWritten();
  websocket::stream_base::timeout t;
  t.handshake_timeout = std::chrono::seconds(30);
  // No idle limit and no pings from this side, so a silent client stays connected and the traffic
  // a test sees is what the script sent.
  t.idle_timeout = websocket::stream_base::none();
  t.keep_alive_pings = false;
  wire->ws.set_option(t);
  // The cap on one incoming message, 64 MiB; a larger one makes the read below fail and ends the
  // socket.
  wire->ws.read_message_max(64ull * 1024 * 1024);
  // The upgrade request has been read already, so it is handed over here instead of being awaited
  // on the stream.
  co_await wire->ws.async_accept(req, asio::use_awaitable);
  MediaSocketPtr socket = dbl.socketOpened(r, wire, route);
  // The read side is picked here for the socket's whole life, after socketOpened() had its chance
  // to hush it.
  if (wire->hushed) {
    const int code = co_await read_quietly(*wire, *socket, dbl);
    dbl.socketClosed(socket, code, route);
    co_return;
  }
  // The callback is stored in the stream, so a strong pointer there would keep the MediaSocket
  // alive as long as the stream.
  std::weak_ptr<MediaSocket> counted = socket;
  wire->ws.control_callback([counted](websocket::frame_type kind, beast::string_view) {
    if (kind != websocket::frame_type::ping) return;
    if (auto s = counted.lock()) s->countPing();
  });
  beast::flat_buffer buffer;
  int peerClose = 0;
  for (;;) {
    beast::error_code ec;
    co_await wire->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    // Beast reports a completed closing handshake as an error of its own; other errors mean that
    // the connection broke, and they leave the code at 0.
    if (ec == websocket::error::closed) peerClose = wire->ws.reason().code;
    if (ec) break;
    const bool binary = !wire->ws.got_text();
    const std::string data = beast::buffers_to_string(buffer.data());
    // async_read() appends to the buffer, so without this the next message would start with the
    // bytes of this one.
    buffer.consume(buffer.size());
    dbl.socketMessage(socket, data, binary, route);
  }
  dbl.socketClosed(socket, peerClose, route);
}

// A body written as it comes, until its stream closes (or stays idle too
// long), then the connection ends.
template <class Stream, class Executor>
asio::awaitable<void> serve_stream(Stream& stream, const MediaResponse& res, Executor executor) {
  // The head names no length and the connection is closed at the end, which is how the client
  // learns where the body stops. It is written at once, before there is a chunk.
  std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " +
                     std::string(http::obsolete_reason(static_cast<http::status>(res.status))) + "\r\n";
  for (const auto& [k, v] : res.headers) head += k + ": " + v + "\r\n";
  head += "Cache-Control: no-cache\r\nConnection: close\r\n\r\n";
  co_await asio::async_write(stream, asio::buffer(head), asio::use_awaitable);
  auto last = std::chrono::steady_clock::now();
  for (;;) {
    std::string chunk;
    // take() can hand over a chunk and report the end in the same call, so the chunk is written
    // before open is looked at; the other order would lose the last bytes.
    const bool open = res.stream->take(&chunk);
    if (!chunk.empty()) {
      co_await asio::async_write(stream, asio::buffer(chunk), asio::use_awaitable);
      last = std::chrono::steady_clock::now();
    }
    if (!open) break;
    // An idleAfter of zero or less turns this off. Otherwise the time counts from the last chunk
    // written, or from the head if none came, and idleBody is sent as a parting message.
    if (res.stream->idleAfter > 0 &&
        std::chrono::steady_clock::now() - last > std::chrono::duration<double>(res.stream->idleAfter)) {
      if (!res.stream->idleBody.empty())
        co_await asio::async_write(stream, asio::buffer(res.stream->idleBody), asio::use_awaitable);
      res.stream->close();
      break;
    }
    // The stream is polled every 10 ms, which leaves the I/O thread free for other connections in
    // between.
    asio::steady_timer t(executor, std::chrono::milliseconds(10));
    co_await t.async_wait(asio::use_awaitable);
  }
  beast::error_code ec;
  // Plain TCP ends by closing the sending half, which the client sees as the end of the body.
  if constexpr (std::is_same_v<Stream, beast::tcp_stream>) stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  else stream.shutdown(ec);  // close_notify: the body ends here, not with an error
}

// A hostile body: the answer's own bytes, then (endless) blanks, with no
// length, as fast as the connection takes them or a byte per drip, until the
// client goes.
template <class Stream, class Executor>
asio::awaitable<void> serve_hostile(Stream& stream, const MediaResponse& res, MediaDouble& dbl, Executor executor) {
  std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " +
                     std::string(http::obsolete_reason(static_cast<http::status>(res.status))) + "\r\n";
  for (const auto& [k, v] : res.headers) head += k + ": " + v + "\r\n";
  head += "Content-Type: application/json\r\nConnection: close\r\n\r\n";
  co_await asio::async_write(stream, asio::buffer(head), asio::use_awaitable);
  // Blanks are legal after a JSON value, so an endless answer with a JSON body gives a parser
  // nothing to reject and tests the client's own size limit.
  const std::string blanks(64 * 1024, ' ');
  std::size_t at = 0;
  for (;;) {
    std::string chunk;
    // at counts what was sent, body and blanks together. A three-byte body with a drip goes out as
    // three single bytes and then, if endless, as single blanks; without a drip it goes out whole
    // and is followed by 64 KiB blocks.
    if (at < res.body.size()) {
      chunk = res.drip > 0 ? res.body.substr(at, 1) : res.body.substr(at);
    } else if (res.endless) {
      chunk = res.drip > 0 ? std::string(" ") : blanks;
    } else {
      break;
    }
    at += chunk.size();
    // For an endless body this is the exit: once the client is gone the write throws, and
    // serve_connection() catches it.
    co_await asio::async_write(stream, asio::buffer(chunk), asio::use_awaitable);
    // Counted after the write and without the head, so a test can see how much body the connection
    // took before the client gave up.
    dbl.noteHostileBytes(static_cast<int64_t>(chunk.size()));
    if (res.drip > 0) {
      asio::steady_timer t(executor, std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                         std::chrono::duration<double>(res.drip)));
      co_await t.async_wait(asio::use_awaitable);
    }
  }
  beast::error_code ec;
  if constexpr (std::is_same_v<Stream, beast::tcp_stream>) stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  else stream.shutdown(ec);
}

// Serves one connection, plain or TLS by its Stream type, request after request while the client
// keeps it alive. The order for each is head, body fault, body, answer. Of the special endings a
// delay comes first, then drop, hostile body, event stream and stall, so a delayed drop waits and
// then closes.
template <class Stream>
asio::awaitable<void> serve_connection(Stream stream, MediaDouble& dbl, std::string listener) {
  dbl.noteConnection(1);
  // The destructor lowers the count on every way out: a return, an exception, or the coroutine
  // being destroyed while suspended when the server is torn down.
  struct Gone {
    MediaDouble& d;
    ~Gone() { d.noteConnection(-1); }
  } gone{dbl};
  try {
    if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
      // The pause falls between the TCP connect and the TLS handshake, so the client is connected
      // but gets no reply to its first TLS message.
      if (const double delay = dbl.handshakeDelay(); delay > 0) {
        asio::steady_timer t(co_await asio::this_coro::executor,
                             std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(delay)));
        co_await t.async_wait(asio::use_awaitable);
      }
      co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
    }
    beast::flat_buffer buffer;
    std::string pending;  // bytes read but not parsed yet
    for (;;) {
      // A Beast parser handles a single message, hence a new one per request.
      http::request_parser<http::string_body> parser;
      // Beast's default limit for request bodies is 1 MiB, too little for uploads; this raises it
      // to 1 GiB.
      parser.body_limit(1024ull * 1024 * 1024);
      // The head as it came: a parser drops trailing blanks of a value, and
      // tests look at exactly what was sent ("Bearer " with nothing after it).
      const std::size_t headEnd =
          co_await asio::async_read_until(stream, asio::dynamic_buffer(pending), "\r\n\r\n", asio::use_awaitable);
      // headEnd is just past the blank line. pending may hold more than that, namely the start of
      // the body or even of a next request.
      const std::string rawHead = pending.substr(0, headEnd);
      // Asked before the body is read, since these faults are about a body that does not arrive in
      // full. handle() does not see the request then, so takeBodyFault() records it.
      if (const auto bodyFault = dbl.takeBodyFault(head_request(rawHead))) {
        auto executor = co_await asio::this_coro::executor;
        if (bodyFault->stop_reading) {
          // The body is never read: the sender's window fills and it waits.
          asio::steady_timer t(executor, std::chrono::hours(24));
          co_await t.async_wait(asio::use_awaitable);
          co_return;
        }
        // Body bytes that came along with the head count toward close_after.
        std::size_t have = pending.size() - headEnd;
        // With close_after at 20000 and 5000 bytes already here, the loop reads at most 15000 more
        // and then closes. At 0 the connection ends right after the head.
        const auto wanted = static_cast<std::size_t>(std::max<int64_t>(0, bodyFault->close_after));
        while (have < wanted) {
          char chunk[16384];
          have += co_await stream.async_read_some(asio::buffer(chunk, std::min(sizeof chunk, wanted - have)),
                                                  asio::use_awaitable);
        }
        beast::get_lowest_layer(stream).socket().close();
        co_return;
      }
      buffer.consume(buffer.size());
      // The parser needs the whole message from its beginning, so the head read above is fed to it
      // again through the buffer.
      buffer.commit(asio::buffer_copy(buffer.prepare(pending.size()), asio::buffer(pending)));
      pending.clear();
      co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
      // What the parser did not use belongs to the client's next request. It goes back to pending,
      // where the next round looks for a head.
      pending.assign(static_cast<const char*>(buffer.data().data()), buffer.size());
      buffer.consume(buffer.size());
      http::request<http::string_body> req = parser.release();

      MediaRequest r;
      r.method = std::string(req.method_string());
      const std::string target(req.target());
      const std::size_t q = target.find('?');
      r.path = target.substr(0, q);
      r.query = q == std::string::npos ? "" : target.substr(q + 1);
      for (const auto& f : req) r.headers[lower(std::string(f.name_string()))] = std::string(f.value());
      // The raw values replace the parsed ones and so bring back trailing blanks.
      for (const auto& [name, value] : raw_fields(rawHead)) r.headers[name] = value;
      r.body = req.body();
      // Empty for the main listener, otherwise the listener's host name; handle() picks the login
      // and foreign hosts by it.
      r.listener = listener;
      if (lower(r.header("content-type")).rfind("application/x-www-form-urlencoded", 0) == 0)
        r.form = decode_pairs(r.body);
      const bool keepAlive = req.keep_alive();

      MediaResponse res;
      // An upgrade to a path without a socket route goes on as an ordinary request, and its answer
      // comes from handle().
      if (const MediaSocketRoute* socketRoute = websocket::is_upgrade(req) ? dbl.socketRouteFor(r.path) : nullptr) {
        res = dbl.handleUpgrade(r, *socketRoute);
        // A status other than 101 refuses the upgrade and is written below as a plain HTTP answer.
        // After a 101 the stream has been moved away, so the function has to return here.
        if (res.status == 101 && !res.drop) {
          co_await serve_socket(std::move(stream), std::move(req), std::move(r), dbl, *socketRoute);
          co_return;
        }
      } else {
        res = dbl.handle(r);
      }
      auto executor = co_await asio::this_coro::executor;
      if (res.delay > 0) {
        asio::steady_timer t(executor, std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                           std::chrono::duration<double>(res.delay)));
        co_await t.async_wait(asio::use_awaitable);
      }
      if (res.drop) {
        beast::get_lowest_layer(stream).socket().close();
        co_return;
      }
      if (res.endless || res.drip > 0) {
        co_await serve_hostile(stream, res, dbl, executor);
        co_return;
      }
      if (res.stream) {
        co_await serve_stream(stream, res, executor);
        co_return;
      }
      // A stall sends the first half of the body, which for fewer than two bytes would be nothing,
      // so a longer body is put in.
      if (res.stall && res.body.size() < 2) res.body = R"({"stalled":true})";
      std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " +
                         std::string(http::obsolete_reason(static_cast<http::status>(res.status))) + "\r\n";
      bool hasType = false;
      for (const auto& [k, v] : res.headers) {
        head += k + ": " + v + "\r\n";
        // Header names are compared in lower case so that a route's own "content-type" in another
        // spelling is not doubled.
        hasType = hasType || lower(k) == "content-type";
      }
      for (const auto& c : res.cookies) head += "Set-Cookie: " + c + "\r\n";
      if (!hasType) head += "Content-Type: application/json\r\n";
      // The full length is announced even for a stall. With the 16 bytes of {"stalled":true} the
      // client is told 16, gets 8 and waits for the rest.
      head += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
      head += std::string("Connection: ") + (keepAlive ? "keep-alive" : "close") + "\r\n\r\n";
      const std::string wire = head + (res.stall ? res.body.substr(0, res.body.size() / 2) : res.body);
      co_await asio::async_write(stream, asio::buffer(wire), asio::use_awaitable);
      if (res.stall) {
        // Nothing more comes until the double stops.
        asio::steady_timer t(executor, std::chrono::hours(24));
        co_await t.async_wait(asio::use_awaitable);
        co_return;
      }
      if (!keepAlive) break;
    }
    beast::error_code ec;
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    else stream.shutdown(ec);
  } catch (const std::exception& e) {
    // A client that hangs up between requests, or in the middle of one, shows as an exception too,
    // so this is an ordinary end and prints nothing unless the variable is set.
    if (std::getenv("ORVANTA_MEDIA_DOUBLE_DEBUG")) std::fprintf(stderr, "media double: %s\n", e.what());
  } catch (...) {
  }
}

// Serves one listener. The acceptor and the TLS context are held by reference and belong to
// Server, which has to outlive the loop; the listener's name is copied into each connection.
asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, MediaDouble& dbl, asio::ssl::context& ctx,
                                  std::string listener, bool plain) {
  for (;;) {
    try {
      tcp::socket s = co_await acceptor.async_accept(asio::use_awaitable);
      // Frames and answers leave at once, not after the peer's delayed ack.
      boost::system::error_code noDelay;
      s.set_option(tcp::no_delay(true), noDelay);
      if (plain)
        asio::co_spawn(acceptor.get_executor(),
                       serve_connection(beast::tcp_stream(std::move(s)), dbl, listener), asio::detached);
      else
        asio::co_spawn(acceptor.get_executor(),
                       serve_connection(beast::ssl_stream<beast::tcp_stream>(std::move(s), ctx), dbl, listener),
                       asio::detached);
    } catch (...) {
      co_return;
    }
  }
}

}  // namespace

// Fills in what the options leave open. The host comes from the options, then from
// ORVANTA_MEDIA_HOST, then from the built-in name, and the certificate names follow from it, so
// the host has to be settled first.
MediaDouble::MediaDouble(Options options) : options_(std::move(options)) {
  // Routes are looked up in order: the upload routes' own paths come first.
  if (options_.host.empty()) {
    const char* h = std::getenv("ORVANTA_MEDIA_HOST");
    // A variable that is set but empty counts as not set.
    options_.host = h && *h ? h : "media.orvanta.test";
  }
  if (options_.certificate_names.empty()) {
    options_.certificate_names.push_back(options_.host);
    if (!loginHost().empty()) options_.certificate_names.push_back(loginHost());
    if (!options_.foreign_host.empty()) options_.certificate_names.push_back(options_.foreign_host);
    // Lets a client connect by bare address and still pass the certificate's name check.
    options_.certificate_names.push_back("127.0.0.1");
  }
  user_ = {{"id", 42}, {"name", "Studio Lumen"}, {"email", "studio@example.com"}};
  albums_ = Json::array();
  installUploadRoutes();
  installSyncRoutes();
  installVoiceRoutes();
  installRelayRoutes();
  installServiceRoutes();
  installWebLoginRoutes();
}

MediaDouble::MediaDouble() : MediaDouble(Options()) {}
MediaDouble::~MediaDouble() {
  // Comes first: it joins the I/O thread, which could otherwise still write requests.jsonl into
  // the folder removed below.
  stop();
  // A state folder of its own goes with the double, so runs leave nothing in /tmp.
  if (ownsStateDir_) {
    std::error_code ec;
    std::filesystem::remove_all(options_.state_dir, ec);
  }
}

// Makes the folder, the certificates and the listeners, and starts the thread last. A failure
// returns false with the reason in error, and server_ stays empty, so port() keeps giving 0. A
// second call while running does nothing and succeeds.
bool MediaDouble::start(std::string* error) {
  if (server_) return true;
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  auto s = std::make_unique<Server>();
  s->stateDir = options_.state_dir;
  if (s->stateDir.empty()) {
    std::string base = "/tmp";
    if (const char* t = std::getenv("TMPDIR"); t && *t) base = t;
    std::string tmpl = base + "/orvanta-media-double-XXXXXX";
    // mkdtemp() replaces the X's in place, so afterwards tmpl holds the real path.
    if (!mkdtemp(tmpl.data())) return fail("cannot make a state folder");
    s->stateDir = tmpl;
    // Kept in the options, so a later start() uses the same folder again and stateDir() and
    // caFile() can name it. ownsStateDir_ marks it for removal, which a folder given by the caller
    // does not get.
    options_.state_dir = tmpl;
    ownsStateDir_ = true;
  }
  const TlsMaterial tls = make_tls_material(options_.certificate_names);
  if (tls.ca_pem.empty()) return fail("cannot make the certificates");
  {
    // Clients get this path through caFile() and need it to accept the server's certificate.
    std::ofstream ca(s->stateDir + "/ca.pem", std::ios::trunc);
    ca << tls.ca_pem;
    if (!ca) return fail("cannot write " + s->stateDir + "/ca.pem");
  }
  boost::system::error_code ec;
  s->ctx.use_certificate_chain(asio::buffer(tls.cert_pem), ec);
  if (!ec) s->ctx.use_private_key(asio::buffer(tls.key_pem), asio::ssl::context::pem, ec);
  if (ec) return fail("TLS setup: " + ec.message());
  // The order is fixed: the port accessors read ports by these indexes. An empty login or foreign
  // name still gets a listener, so the later indexes do not shift.
  const std::vector<std::string> listeners{options_.host, loginHost(), options_.foreign_host,
                                          options_.host + ":8443"};
  for (std::size_t i = 0; i < listeners.size(); ++i) {
    // The first listener uses the wanted port; port 0, used for the others, lets the system choose
    // a free one, which is read back after listen().
    const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), i == 0 ? options_.port : 0);
    auto acceptor = std::make_unique<tcp::acceptor>(s->io);
    acceptor->open(ep.protocol(), ec);
    if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor->bind(ep, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("listen: " + ec.message());
    s->ports.push_back(acceptor->local_endpoint().port());
    // The coroutine keeps a reference to the acceptor. Moving the unique_ptr into the vector moves
    // the pointer and not the object, so the reference stays good. Nothing runs until the thread
    // below calls run().
    asio::co_spawn(s->io, accept_loop(*acceptor, *this, s->ctx, i == 0 ? std::string() : listeners[i], options_.plain),
                   asio::detached);
    s->acceptors.push_back(std::move(acceptor));
  }
  Server* raw = s.get();
  // The pending accepts are the work that keeps run() from returning.
  s->thread = std::thread([raw] { raw->io.run(); });
  server_ = std::move(s);
  return true;
}

// Stops the context, waits for the thread, then destroys the server, in that order, so no handler
// runs while its objects go. Connections that wait on day-long timers are cut off as well. It must
// not be called from a route handler, because the I/O thread would join itself.
void MediaDouble::stop() {
  if (!server_) return;
  server_->io.stop();
  if (server_->thread.joinable()) server_->thread.join();
  server_.reset();
}

// The ports are real between start() and stop(), and 0 outside of that.
uint16_t MediaDouble::port() const { return server_ ? server_->ports[0] : 0; }
uint16_t MediaDouble::loginPort() const { return server_ ? server_->ports[1] : 0; }
uint16_t MediaDouble::foreignPort() const { return server_ ? server_->ports[2] : 0; }
uint16_t MediaDouble::port8443() const { return server_ ? server_->ports[3] : 0; }
const std::string& MediaDouble::host() const { return options_.host; }

// What follows the first dot: "media.orvanta.test" gives "orvanta.test". A host such as
// "localhost", or one whose first dot is its last character, has no parent and gives an empty
// string.
std::string MediaDouble::parentDomain() const {
  const std::size_t dot = options_.host.find('.');
  if (dot == std::string::npos || dot + 1 >= options_.host.size()) return {};
  return options_.host.substr(dot + 1);
}

// A sibling of the service under the same parent, "login.orvanta.test" by default, so that a
// cookie set for the parent domain reaches both. Empty when the host has no parent.
std::string MediaDouble::loginHost() const {
  const std::string parent = parentDomain();
  return parent.empty() ? std::string() : "login." + parent;
}

std::string MediaDouble::stateDir() const { return options_.state_dir; }
std::string MediaDouble::caFile() const { return options_.state_dir + "/ca.pem"; }

// Comma-separated entries of host, port, address and port: a client asking for the first pair
// should connect to the second. It lets URLs keep the public names and ports 443 and 8443 while
// the listeners sit on whatever ports the system gave. Needs a started server, as the ports are 0
// before.
std::string MediaDouble::connectTo() const {
  std::string s = host() + ":443:127.0.0.1:" + std::to_string(port());
  s += "," + host() + ":8443:127.0.0.1:" + std::to_string(port8443());
  if (!loginHost().empty()) s += "," + loginHost() + ":443:127.0.0.1:" + std::to_string(loginPort());
  if (!foreignHost().empty()) s += "," + foreignHost() + ":443:127.0.0.1:" + std::to_string(foreignPort());
  return s;
}

// Call it after start(), since it copies the current ports. It overwrites existing values for the
// whole process, and a MediaDouble built later without a host takes its name from here.
void MediaDouble::exportEnvironment() const {
  setenv("ORVANTA_MEDIA_HOST", host().c_str(), 1);
  setenv("ORVANTA_MEDIA_CONNECT_TO", connectTo().c_str(), 1);
  setenv("ORVANTA_MEDIA_CA_FILE", caFile().c_str(), 1);
}

// ---------------------------------------------------------------- state

void MediaDouble::setUser(const Json& user) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  user_ = user;
}

// A value that is not an array becomes an empty list, so the albums route has an array to send.
void MediaDouble::setAlbums(const Json& albums) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  albums_ = albums.is_array() ? albums : Json::array();
}

void MediaDouble::addAlbum(const Json& id, const std::string& name, const std::string& role) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  albums_.push_back({{"id", id}, {"name", name}, {"role", role}});
}

// Keyed by the id's text form, the way it appears in the URL. The storage route still answers 404
// unless an album with this id is in the list.
void MediaDouble::setStorage(const std::string& albumId, const Json& storage) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  storage_[albumId] = storage;
}

void MediaDouble::acceptToken(const std::string& access, const std::string& refresh) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  tokens_.push_back({access, refresh});
}

// An empty token is refused even if a fixture added a pair without an access token.
bool MediaDouble::tokenAccepted(const std::string& access) const {
  std::lock_guard<std::recursive_mutex> l(mu_);
  for (const auto& t : tokens_)
    if (!access.empty() && t.access_token == access) return true;
  return false;
}

std::vector<MediaTokenPair> MediaDouble::acceptedTokens() const {
  std::lock_guard<std::recursive_mutex> l(mu_);
  return tokens_;
}

// Ends the sign-in and remembers its refresh token, so that the token route can answer "revoked"
// for it instead of the plain "invalid_grant" of an unknown token.
void MediaDouble::revokeSignIn(const std::string& access) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  for (const auto& t : tokens_)
    if (t.access_token == access && !t.refresh_token.empty()) revokedRefresh_.push_back(t.refresh_token);
  // Comes after the loop above, which still needs the pairs to find their refresh tokens.
  std::erase_if(tokens_, [&](const MediaTokenPair& t) { return t.access_token == access; });
}

int MediaDouble::renewals() const {
  std::lock_guard<std::recursive_mutex> l(mu_);
  return renewals_;
}

void MediaDouble::addDeviceCode(const std::string& code) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  deviceCodes_.push_back(code);
}

// Applies a JSON fixture to the current state. The user, albums, version and voice are replaced,
// tokens, codes and accounts are added to those present, and storage, lineups, stage and preorder
// are set key by key. Unknown members and most of those with an unexpected type are passed over.
void MediaDouble::loadFixture(const Json& f) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  if (!f.is_object()) return;
  if (f.contains("user")) user_ = f["user"];
  if (f.contains("albums") && f["albums"].is_array()) albums_ = f["albums"];
  if (f.contains("tokens") && f["tokens"].is_array())
    for (const auto& t : f["tokens"])
      if (t.is_object()) tokens_.push_back({t.value("access_token", ""), t.value("refresh_token", "")});
  if (f.contains("codes") && f["codes"].is_array())
    for (const auto& c : f["codes"])
      if (c.is_string()) deviceCodes_.push_back(c.get<std::string>());
  if (f.contains("storage") && f["storage"].is_object())
    for (auto it = f["storage"].begin(); it != f["storage"].end(); ++it) storage_[it.key()] = it.value();
  if (f.contains("accounts") && f["accounts"].is_array())
    for (const auto& a : f["accounts"])
      if (a.is_object()) accounts_.emplace_back(a.value("email", ""), a.value("password", ""));
  if (f.contains("version")) version_ = f["version"];
  if (f.contains("voice") && f["voice"].is_object()) voice_.fixture = f["voice"];
  if (f.contains("lineups") && f["lineups"].is_object())
    for (auto it = f["lineups"].begin(); it != f["lineups"].end(); ++it) lineups_[it.key()] = it.value();
  if (f.contains("stage") && f["stage"].is_object())
    for (auto it = f["stage"].begin(); it != f["stage"].end(); ++it) setStage(it.key(), it.value());
  if (f.contains("preorder") && f["preorder"].is_object())
    for (auto it = f["preorder"].begin(); it != f["preorder"].end(); ++it) preorder_[it.key()] = it.value();
  if (f.contains("interval") && f["interval"].is_number_integer()) options_.interval = f["interval"].get<int>();
  if (f.contains("expires_in") && f["expires_in"].is_number_integer())
    options_.expires_in = f["expires_in"].get<int64_t>();
}

void MediaDouble::addAccount(const std::string& email, const std::string& password) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  accounts_.emplace_back(email, password);
}

void MediaDouble::setLineups(const std::string& albumId, const Json& lineups) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  lineups_[albumId] = lineups;
}

// The rows given when a client asks for the lineup without naming one; they go before the first
// entry of setLineups().
void MediaDouble::setDefaultLineup(const std::string& albumId, const Json& rows) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  defaultRows_[albumId] = rows;
}

void MediaDouble::setPreorder(const std::string& albumId, const Json& names) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  preorder_[albumId] = names;
}

// Answers the lineup and preorder paths of one album. The albums route calls it with mu_ held by
// handle(). Albums without data get empty lists and not a 404, and the album need not be in
// albums_.
MediaResponse MediaDouble::eventDataAnswer(const std::string& albumId, const std::string& what, const MediaRequest& r) {
  // count() is asked first because operator[] would add an empty entry for an unknown album.
  const Json lineups = lineups_.count(albumId) ? lineups_[albumId] : Json::array();
  if (what == "lineups") {
    Json list = Json::array();
    for (const auto& l : lineups)
      list.push_back({{"id", l.value("id", Json())},
                      {"name", l.value("name", Json())},
                      {"count", l.contains("rows") && l["rows"].is_array() ? l["rows"].size() : 0}});
    return MediaResponse::json(200, {{"lineups", list}});
  }
  if (what == "lineup") {
    const auto q = r.queryItems();
    auto chosen = q.find("lineup");
    if (chosen == q.end()) {
      // With no "lineup" item in the query the order is the default rows, then the first lineup,
      // then an empty list.
      if (defaultRows_.count(albumId)) return MediaResponse::json(200, {{"rows", defaultRows_[albumId]}});
      if (!lineups.empty()) return MediaResponse::json(200, {{"rows", lineups[0].value("rows", Json::array())}});
      return MediaResponse::json(200, {{"rows", Json::array()}});
    }
    // Compared as text, so "?lineup=7" finds the id 7 as well as "7".
    for (const auto& l : lineups)
      if (id_text(l.value("id", Json())) == chosen->second)
        return MediaResponse::json(200, {{"rows", l.value("rows", Json::array())}});
    return MediaResponse::json(404, {{"error", "not_found"}});
  }
  if (what == "preorder-list")
    return MediaResponse::json(200, {{"names", preorder_.count(albumId) ? preorder_[albumId] : Json::array()}});
  return MediaResponse::json(404, {{"error", "not_found"}});
}

void MediaDouble::setVersion(const Json& version) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  version_ = version;
}

std::vector<MediaGrant> MediaDouble::grants() const {
  std::lock_guard<std::recursive_mutex> l(mu_);
  return grants_;
}

// An empty code means the newest grant, which spares a test from reading the code out first. The
// caller holds mu_, and the pointer is good until another grant is added, since that may move the
// vector.
MediaGrant* MediaDouble::findGrant(const std::string& userCode) {
  if (grants_.empty()) return nullptr;
  if (userCode.empty()) return &grants_.back();
  for (auto& g : grants_)
    if (g.user_code == userCode) return &g;
  return nullptr;
}

// Works on a pending grant and returns false for one that was approved, denied, expired or used,
// so a spent device code is not revived. control() calls this while handle() holds mu_, which is
// why the mutex is recursive.
bool MediaDouble::approve(const std::string& userCode) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  MediaGrant* g = findGrant(userCode);
  if (!g || g->state != MediaGrant::State::Pending) return false;
  g->state = MediaGrant::State::Approved;
  return true;
}

// Unlike approve() this applies in whatever state the grant is; false means no such grant.
bool MediaDouble::deny(const std::string& userCode) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  MediaGrant* g = findGrant(userCode);
  if (!g) return false;
  g->state = MediaGrant::State::Denied;
  return true;
}

bool MediaDouble::expire(const std::string& userCode) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  MediaGrant* g = findGrant(userCode);
  if (!g) return false;
  g->state = MediaGrant::State::Expired;
  return true;
}

// The numbers add up over calls. Each poll uses one up and gets "slow_down", before the grant's
// state is looked at.
bool MediaDouble::slowDown(int times, const std::string& userCode) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  MediaGrant* g = findGrant(userCode);
  if (!g) return false;
  g->slow_downs += times;
  return true;
}

// Faults are tried in the order they were added and the first match is taken, so a narrow one has
// to be scripted before a broad one.
void MediaDouble::scriptFault(const MediaFault& fault) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  faults_.push_back(fault);
}

void MediaDouble::clearFaults() {
  std::lock_guard<std::recursive_mutex> l(mu_);
  faults_.clear();
}

std::vector<MediaRequest> MediaDouble::requests() const {
  std::lock_guard<std::recursive_mutex> l(mu_);
  return requests_;
}

// The method has to be equal, while the path follows the pattern rules with a trailing '*'. An
// empty method matches just requests without one, unlike in a fault.
int MediaDouble::count(const std::string& method, const std::string& path) const {
  std::lock_guard<std::recursive_mutex> l(mu_);
  int n = 0;
  for (const auto& r : requests_) n += r.method == method && path_matches(path, r.path) ? 1 : 0;
  return n;
}

// Clears the list in memory; requests.jsonl in the state folder keeps its lines.
void MediaDouble::clearRequests() {
  std::lock_guard<std::recursive_mutex> l(mu_);
  requests_.clear();
}

// Replacing keeps the route's old place in the list, and a new one goes to the end. As handle()
// takes the first match, a specific path added after a wildcard that covers it with the same
// method is not reached.
void MediaDouble::route(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  // A later route for the same method and path replaces the earlier one.
  for (auto& r : routes_)
    if (r.method == method && r.path == path) {
      r.handler = std::move(handler);
      return;
    }
  routes_.push_back({method, path, std::move(handler)});
}

bool MediaDouble::bearerAccepted(const MediaRequest& request) const {
  const auto b = request.bearer();
  // The token may be an empty string here, which tokenAccepted() refuses.
  return b && tokenAccepted(*b);
}

MediaResponse MediaDouble::unauthorized() const {
  return MediaResponse::json(401, {{"error", "unauthorized"}, {"message", "This sign-in is not valid."}});
}

// Makes a pair and accepts it from then on. The serial number keeps pairs distinct and shows their
// order in logs, as in "acc-3-" and "ref-3-". The device flag is what the web-session route asks
// for later.
MediaTokenPair MediaDouble::issueTokens(bool device) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  ++serial_;
  MediaTokenPair t{"acc-" + std::to_string(serial_) + "-" + random_code(rng(), 24, "abcdefghijklmnopqrstuvwxyz0123456789"),
                   "ref-" + std::to_string(serial_) + "-" + random_code(rng(), 24, "abcdefghijklmnopqrstuvwxyz0123456789"),
                   device};
  tokens_.push_back(t);
  return t;
}

Json MediaDouble::tokenAnswer(const MediaTokenPair& pair, const std::string& scope) const {
  return {{"access_token", pair.access_token}, {"refresh_token", pair.refresh_token}, {"token_type", "Bearer"},
          {"expires_in", options_.expires_in}, {"scope", scope}};
}

// Keeps the request in memory for requests() and adds a line to the log file. The callers here
// hold mu_, so lines do not mix.
void MediaDouble::record(const MediaRequest& r) {
  requests_.push_back(r);
  if (!options_.state_dir.empty()) {
    // Opened and closed for each request, so the line is on file when the call returns and another
    // process can read it.
    std::ofstream log(options_.state_dir + "/requests.jsonl", std::ios::app);
    log << r.toJson().dump() << "\n";
  }
}

// ---------------------------------------------------------------- answers

std::optional<MediaFault> MediaDouble::takeBodyFault(const MediaRequest& head) {
  // Takes the lock itself because serve_connection() calls it outside handle().
  std::lock_guard<std::recursive_mutex> l(mu_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    // Only faults about the body pass; the rest are left for takeFault(), which skips these in
    // turn, so neither uses up the other's count.
    if (!it->stop_reading && it->close_after < 0) continue;
    if ((!it->method.empty() && it->method != head.method) || !path_matches(it->path, head.path)) continue;
    MediaFault f = *it;
    if (it->count > 0 && --it->count == 0) faults_.erase(it);
    // Recorded from the head alone, as the connection ends without reaching handle().
    record(head);
    return f;
  }
  return std::nullopt;
}

// Returns a copy of the first matching fault for a whole request and uses up one of its turns. It
// takes no lock, so the caller has to hold mu_, as handle() does.
std::optional<MediaFault> MediaDouble::takeFault(const MediaRequest& r) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->stop_reading || it->close_after >= 0) continue;
    if ((!it->method.empty() && it->method != r.method) || !path_matches(it->path, r.path)) continue;
    // The main listener's requests have an empty name, so it is compared as the host. A fault can
    // thus be tied to one listener, "host:8443" included; one without a listener applies to them
    // all.
    if (!it->listener.empty() && it->listener != (r.listener.empty() ? options_.host : r.listener)) continue;
    MediaFault f = *it;
    // A count of 2 goes to 1 and stays, then to 0 and is removed. A count that starts at zero or
    // below is left alone and goes on matching. The copy above is needed because erase() destroys
    // the entry.
    if (it->count > 0 && --it->count == 0) faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

// Turns one parsed request into its answer: control path, then fault, then the host or route, then
// the fault's changes to that answer, then the log. Handlers run with mu_ held on the I/O thread,
// so a slow one holds up the other connections; waiting belongs in res.delay.
MediaResponse MediaDouble::handle(MediaRequest r) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  // Comes before the faults and the log, so steering the double neither uses up a fault nor shows
  // in requests(). It works on each listener.
  if (r.path.rfind("/__double/", 0) == 0) return control(r);
  // Has to see the body while it is whole; large ones are cleared further down.
  describeFileBody(r);

  const std::optional<MediaFault> fault = takeFault(r);
  MediaResponse res;
  // A scripted status replaces the route altogether. Without a status the route runs, and the
  // fault changes its answer afterwards.
  if (fault && fault->status) {
    res.status = *fault->status;
    res.body = fault->body ? *fault->body : "{}";
  } else if (!r.listener.empty() && r.listener == loginHost()) {
    res = loginHostAnswer(r);
    if (fault && fault->body) res.body = *fault->body;
  } else if (!r.listener.empty() && r.listener == options_.foreign_host) {
    res.body = "<html><body>Somewhere else</body></html>";
    res.headers["Content-Type"] = "text/html";
  } else {
    bool routed = false, otherMethod = false;
    for (const auto& route : routes_) {
      if (!path_matches(route.path, r.path)) continue;
      if (route.method != r.method) {
        // Remembered so that a known path with the wrong method gives 405 and not 404. The search
        // goes on, since a later route may have the right method.
        otherMethod = true;
        continue;
      }
      res = route.handler(r, *this);
      routed = true;
      break;
    }
    if (!routed && otherMethod)
      res = MediaResponse::json(405, {{"error", "method_not_allowed"},
                                      {"message", "The " + r.method + " method is not supported for this route."}});
    else if (!routed)
      res = MediaResponse::json(404, {{"error", "not_found"}, {"message", "The route " + r.path + " could not be found."}});
    if (fault && fault->body) res.body = *fault->body;
    if (fault && fault->trim > 0) {
      // Drops the last entries of "targets" and "results" to make an answer shorter than what was
      // asked for. With trim 2, five entries become three and one entry becomes none. A body that
      // is not JSON is left as it is.
      Json answer = Json::parse(res.body, nullptr, false);
      for (const char* member : {"targets", "results"})
        if (answer.is_object() && answer.contains(member) && answer[member].is_array())
          for (int i = 0; i < fault->trim && !answer[member].empty(); ++i) answer[member].erase(answer[member].size() - 1);
      if (!answer.is_discarded()) res.body = answer.dump();
    }
  }
  if (fault) {
    // These go over the answer's own headers, so a fault can change the Content-Type too;
    // Retry-After comes last and wins over one in the map.
    for (const auto& [k, v] : fault->headers) res.headers[k] = v;
    if (fault->retry_after) res.headers["Retry-After"] = *fault->retry_after;
    // A fault sets all five, so a delay the route chose itself is replaced even when the fault has
    // none.
    res.delay = fault->delay;
    res.stall = fault->stall;
    res.drop = fault->drop;
    res.endless = fault->endless;
    res.drip = fault->drip;
  }
  // 0 in the log stands for a request that got no answer.
  r.status = res.drop ? 0 : res.status;
  // Bodies over 1 MiB (1048576 bytes) are not kept, so upload tests do not pile up memory in
  // requests_.
  if (r.body.size() > (1u << 20)) r.body.clear();
  record(r);
  return res;
}

// The double's own interface for tests that drive it over HTTP from another process. It runs under
// the lock of handle(), and the methods it calls take that lock again.
MediaResponse MediaDouble::control(const MediaRequest& r) {
  // An empty body counts as an empty object. Broken JSON gives a discarded value instead of an
  // exception, and the checks for an object below then fail.
  const Json body = Json::parse(r.body.empty() ? "{}" : r.body, nullptr, false);
  // Looks in the JSON body first and then in the form, so both kinds of request work. A missing
  // field is an empty string, which findGrant() takes as the newest grant.
  auto field = [&](const char* key) {
    if (body.is_object() && body.contains(key) && body[key].is_string()) return body[key].get<std::string>();
    auto it = r.form.find(key);
    return it == r.form.end() ? std::string() : it->second;
  };
  const std::string code = field("user_code");
  if (r.method == "GET" && r.path == "/__double/requests") {
    // One JSON object per line, the same form as requests.jsonl.
    std::string lines;
    for (const auto& q : requests_) lines += q.toJson().dump() + "\n";
    MediaResponse res;
    res.body = lines;
    res.headers["Content-Type"] = "application/x-ndjson";
    return res;
  }
  if (r.method == "GET" && r.path == "/__double/uploads") return MediaResponse::json(200, uploadsJson());
  if (r.method == "GET" && r.path == "/__double/grants") {
    Json list = Json::array();
    for (const auto& g : grants_)
      list.push_back({{"user_code", g.user_code}, {"state", static_cast<int>(g.state)}, {"polls", g.polls},
                      {"device_name", g.device_name}, {"scope", g.scope}});
    return MediaResponse::json(200, list);
  }
  if (r.method == "POST") {
    bool ok = false;
    if (r.path == "/__double/approve") ok = approve(code);
    else if (r.path == "/__double/deny") ok = deny(code);
    else if (r.path == "/__double/expire") ok = expire(code);
    else if (r.path == "/__double/slow_down") {
      // A missing or non-integer "times" asks for one slow_down.
      int times = 1;
      if (body.is_object() && body.contains("times") && body["times"].is_number_integer()) times = body["times"];
      ok = slowDown(times, code);
    } else if (r.path == "/__double/faults") {
      // An array scripts several faults in order, anything else a single one.
      if (body.is_array())
        for (const auto& f : body) faults_.push_back(MediaFault::fromJson(f));
      else
        faults_.push_back(MediaFault::fromJson(body));
      ok = true;
    } else if (r.path == "/__double/presign") {
      // Strategy and lifetime are set independently, so a request may carry either one; a strategy
      // without a gallery uses 0.
      if (body.is_object() && body.contains("strategy") && body["strategy"].is_string()) {
        const int64_t gallery = body.contains("gallery") && body["gallery"].is_number_integer() ? body["gallery"].get<int64_t>() : 0;
        setPresignStrategy(body["strategy"].get<std::string>(), gallery);
      }
      if (body.is_object() && body.contains("expires_in") && body["expires_in"].is_number())
        setPresignExpiresIn(body["expires_in"].get<double>());
      ok = true;
    } else if (r.path == "/__double/listing") {
      // A flag counts as true unless the body has a boolean that says otherwise: {"sizes":false}
      // turns sizes off and leaves digests on.
      const auto flag = [&](const char* key) {
        return !(body.is_object() && body.contains(key) && body[key].is_boolean()) || body[key].get<bool>();
      };
      const int64_t gallery =
          body.is_object() && body.contains("gallery") && body["gallery"].is_number_integer() ? body["gallery"].get<int64_t>() : 0;
      setListing(flag("sizes"), flag("digests"), gallery);
      ok = true;
    } else if (r.path == "/__double/version") {
      ok = body.is_object();
      if (ok) setVersion(body);
    } else if (r.path == "/__double/remove_image") {
      ok = body.is_object() && body.contains("id") && body["id"].is_number_integer() &&
           removeImage(body["id"].get<int64_t>());
    } else if (r.path == "/__double/stage") {
      // Stage and relay build answers of their own and so skip the plain ok reply below.
      return stageControl(body);
    } else if (r.path == "/__double/relay") {
      return relayControl(body);
    } else if (r.path == "/__double/voice") {
      ok = voiceControl(body);
    } else if (r.path == "/__double/clear") {
      // Tokens, grants, albums and other state stay as they are.
      faults_.clear();
      requests_.clear();
      ok = true;
    } else {
      return MediaResponse::json(404, {{"error", "not_found"}});
    }
    // A failed action, such as approving a grant that is not pending, is a 404 with ok set to
    // false.
    return MediaResponse::json(ok ? 200 : 404, {{"ok", ok}});
  }
  return MediaResponse::json(404, {{"error", "not_found"}});
}

// The service's own HTTP interface: device sign-in, tokens, user, albums and version. The handlers
// run inside handle() with mu_ held, so they use the double's members directly.
void MediaDouble::installServiceRoutes() {
  route("POST", "/api/v1/device/authorize", [](const MediaRequest& r, MediaDouble& d) {
    auto get = [&](const char* k) {
      auto it = r.form.find(k);
      return it == r.form.end() ? std::string() : it->second;
    };
    if (get("client_id").empty()) return MediaResponse::json(400, {{"error", "invalid_client"}});
    MediaGrant g;
    // The device code is the long secret the client polls with; the user code is the short one a
    // person types, two groups of four letters without vowels.
    g.device_code = "dev-" + random_code(rng(), 32, "abcdefghijklmnopqrstuvwxyz0123456789");
    g.user_code = random_code(rng(), 4, "BCDFGHJKLMNPQRSTVWXZ") + "-" + random_code(rng(), 4, "BCDFGHJKLMNPQRSTVWXZ");
    g.client_id = get("client_id");
    g.scope = get("scope");
    g.device_name = get("device_name");
    // A copy goes into the list in its initial state; later polls and approvals change that copy
    // and not g.
    d.grants_.push_back(g);
    const std::string verify = d.origin() + "/device/approve";
    // The 900 seconds are told to the client but not counted down here; expire() is what ends a
    // grant.
    return MediaResponse::json(200, {{"device_code", g.device_code},
                                     {"user_code", g.user_code},
                                     {"verification_uri", verify},
                                     {"verification_uri_complete", verify + "?user_code=" + g.user_code},
                                     {"interval", d.options_.interval},
                                     {"expires_in", 900}});
  });

  // Handles both renewals and polls of the device grant. A pair can be renewed once and a device
  // code redeemed once.
  route("POST", "/api/v1/device/token", [](const MediaRequest& r, MediaDouble& d) {
    auto get = [&](const char* k) {
      auto it = r.form.find(k);
      return it == r.form.end() ? std::string() : it->second;
    };
    if (get("grant_type") == "refresh_token") {
      const std::string refresh = get("refresh_token");
      // Asked first, because a revoked token is no longer in tokens_ and would otherwise get
      // "invalid_grant".
      for (const auto& r : d.revokedRefresh_)
        if (!refresh.empty() && r == refresh) return MediaResponse::json(400, {{"reason", "revoked"}});
      auto it = std::find_if(d.tokens_.begin(), d.tokens_.end(),
                             [&](const MediaTokenPair& t) { return !refresh.empty() && t.refresh_token == refresh; });
      if (it == d.tokens_.end()) return MediaResponse::json(400, {{"error", "invalid_grant"}});
      // A renewal replaces the pair: the old access and refresh tokens end.
      const bool device = it->device;
      d.tokens_.erase(it);
      ++d.renewals_;
      return MediaResponse::json(200, d.tokenAnswer(d.issueTokens(device), "tether.upload tether.favorite tether.gallery"));
    }
    if (get("grant_type") != "urn:ietf:params:oauth:grant-type:device_code")
      return MediaResponse::json(400, {{"error", "unsupported_grant_type"}});
    MediaGrant* g = nullptr;
    for (auto& x : d.grants_)
      if (x.device_code == get("device_code")) g = &x;
    // A device code used with another client_id is treated as unknown, and such a request is not
    // counted as a poll.
    if (!g || g->client_id != get("client_id")) return MediaResponse::json(400, {{"error", "invalid_grant"}});
    ++g->polls;
    // Goes before the state, so with slow_downs at 2 an approved grant is refused twice and pays
    // out at the third poll.
    if (g->slow_downs > 0) {
      --g->slow_downs;
      return MediaResponse::json(400, {{"error", "slow_down"}});
    }
    // With auto_approve a pending grant is approved by the poll itself, so the first one not
    // slowed down gets tokens.
    if (g->state == MediaGrant::State::Pending && d.options_.auto_approve) g->state = MediaGrant::State::Approved;
    switch (g->state) {
      case MediaGrant::State::Pending: return MediaResponse::json(400, {{"error", "authorization_pending"}});
      case MediaGrant::State::Denied: return MediaResponse::json(400, {{"error", "access_denied"}});
      case MediaGrant::State::Expired: return MediaResponse::json(400, {{"error", "expired_token"}});
      case MediaGrant::State::Used: return MediaResponse::json(400, {{"error", "invalid_grant"}});
      case MediaGrant::State::Approved: break;
    }
    // Makes the device code single-use: the next poll finds Used and gets "invalid_grant".
    g->state = MediaGrant::State::Used;
    return MediaResponse::json(200, d.tokenAnswer(d.issueTokens(), g->scope));
  });

  // Signs in with a code set up by addDeviceCode(). The code is not used up, so it works again.
  // The pair is marked as a device's, which the web-session route asks for.
  route("POST", "/api/v1/device/code-login", [](const MediaRequest& r, MediaDouble& d) {
    auto it = r.form.find("code");
    const std::string code = it == r.form.end() ? "" : it->second;
    for (const auto& c : d.deviceCodes_)
      if (c == code) {
        Json answer = d.tokenAnswer(d.issueTokens(/*device=*/true), "tether");
        return MediaResponse::json(200, answer);
      }
    return MediaResponse::json(404, {{"message", "This device code is not known to Orvanta Media."}});
  });

  route("POST", "/api/v1/device/revoke", [](const MediaRequest& r, MediaDouble& d) {
    if (!d.bearerAccepted(r)) return d.unauthorized();
    // bearerAccepted() has just shown that there is a token, so reading the optional without a
    // check is fine here and below.
    d.revokeSignIn(*r.bearer());
    return MediaResponse::json(200, Json::object());
  });

  route("POST", "/api/v1/device/web-session", [](const MediaRequest& r, MediaDouble& d) {
    if (!d.bearerAccepted(r)) return d.unauthorized();
    bool device = false;
    // Walks the pairs again because acceptance alone does not tell a device sign-in from an
    // account's.
    for (const auto& t : d.tokens_) device = device || (t.access_token == *r.bearer() && t.device);
    if (!device)
      return MediaResponse::json(403, {{"error", "not_a_device"}, {"message", "Signed in with an account."}});
    // Written as the service writes it, slashes escaped.
    MediaResponse res;
    // Put together by hand because dump() does not escape slashes; a client has to undo the
    // escapes to get a usable URL.
    res.body = "{\"url\":\"https:\\/\\/" + d.host() + "\\/web\\/session?s=" +
               random_code(rng(), 16, "abcdefghijklmnopqrstuvwxyz0123456789") + "\"}";
    return res;
  });

  route("GET", "/api/user", [](const MediaRequest& r, MediaDouble& d) {
    if (!d.bearerAccepted(r)) return d.unauthorized();
    return MediaResponse::json(200, d.user_);
  });

  route("GET", "/api/v1/albums", [](const MediaRequest& r, MediaDouble& d) {
    if (!d.bearerAccepted(r)) return d.unauthorized();
    return MediaResponse::json(200, {{"albums", d.albums_}});
  });

  route("GET", "/api/v1/albums/*", [](const MediaRequest& r, MediaDouble& d) {
    if (!d.bearerAccepted(r)) return d.unauthorized();
    static const std::string prefix = "/api/v1/albums/";
    // What follows the prefix splits at its first slash: "7/lineup/state" gives the id "7" and the
    // rest "lineup/state". An id with nothing after it is a 404.
    const std::string rest = r.path.substr(prefix.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos) return MediaResponse::json(404, {{"error", "not_found"}});
    const std::string id = rest.substr(0, slash);
    const std::string what = rest.substr(slash + 1);
    // These come before the check for a known album, which applies to storage alone.
    if (what == "lineups" || what == "lineup" || what == "preorder-list") return d.eventDataAnswer(id, what, r);
    if (what == "lineup/state") return d.stateAnswer(id, r);
    if (what != "storage") return MediaResponse::json(404, {{"error", "not_found"}});
    bool known = false;
    for (const auto& a : d.albums_) known = known || (a.is_object() && id_text(a.value("id", Json())) == id);
    if (!known) return MediaResponse::json(404, {{"error", "not_found"}});
    auto it = d.storage_.find(id);
    if (it != d.storage_.end()) return MediaResponse::json(200, it->second);
    // The answer for an album without setStorage(): 50 GiB left and not full, so uploads are not
    // held back unless a test asks for it.
    return MediaResponse::json(200, {{"unlimited", false}, {"remaining_bytes", 50LL * 1024 * 1024 * 1024},
                                     {"percent_used", 12}, {"full", false}});
  });

  route("GET", "/api/v1/app/version", [](const MediaRequest&, MediaDouble& d) {
    // Compact, slashes escaped, as the service writes it.
    MediaResponse res;
    // A slash in JSON text occurs inside strings only, where "\/" means the same character, so
    // replacing them all keeps the value.
    for (char c : d.version_.dump()) res.body += c == '/' ? std::string("\\/") : std::string(1, c);
    return res;
  });
}

}  // namespace orvanta::test

// ---------------------------------------------------------------- the web login

namespace orvanta::test {

namespace {

MediaResponse page(const std::string& title) {
  MediaResponse res;
  res.body = "<html><head><title>" + title + "</title></head><body></body></html>";
  res.headers["Content-Type"] = "text/html";
  return res;
}

// The cookies a caller adds to the result go out with the redirect, which is how the sign-in steps
// pass a session on.
MediaResponse redirect(int status, const std::string& location) {
  MediaResponse res;
  res.status = status;
  res.headers["Location"] = location;
  res.headers["Content-Type"] = "text/html";
  return res;
}

}  // namespace

// Finds the session named by the cookie or starts one, adding the Set-Cookie lines to res. They
// reach the client only if the handler returns that same res and not a new answer. The caller
// holds mu_.
MediaDouble::WebSession& MediaDouble::webSession(const MediaRequest& r, const std::string& cookieName,
                                                 MediaResponse& res, const std::string& domain) {
  std::string id = r.cookie(cookieName);
  // An id the double does not know is not adopted; the client gets a fresh one.
  if (id.empty() || !webSessions_.count(id)) {
    id = random_code(rng(), 24, "abcdefghijklmnopqrstuvwxyz0123456789");
    res.cookies.push_back(cookieName + "=" + id + "; Path=/; Secure; HttpOnly");
  }
  WebSession& s = webSessions_[id];
  if (s.xsrf.empty()) {
    // Sent percent-encoded, as a framework's encrypted token would be.
    const std::string token = random_code(rng(), 20, "abcdefghijklmnopqrstuvwxyz0123456789");
    // The session keeps the decoded token while the cookie carries it encoded: for "abc=" the
    // cookie says "abc%3D". A client has to decode the cookie before sending it back as
    // X-XSRF-TOKEN, or formHeadersValid() refuses it.
    s.xsrf = token + "=";
    res.cookies.push_back("XSRF-TOKEN=" + token + "%3D; Path=/; Secure" + (domain.empty() ? "" : "; Domain=" + domain));
  }
  return s;
}

// The three checks a browser's form post would pass: the right Origin, a Referer that is exactly
// the login page, and the session's token in decoded form. The approve route uses the same rule,
// so it expects the login page as Referer too.
bool MediaDouble::formHeadersValid(const MediaRequest& r, const std::string& origin, const WebSession& s) const {
  return r.header("origin") == origin && r.header("referer") == origin + "/login" &&
         r.header("x-xsrf-token") == s.xsrf;
}

// Both fields have to be exactly equal to one account, by case; a missing field counts as empty.
bool MediaDouble::accountKnown(const MediaRequest& r) const {
  auto get = [&](const char* k) {
    auto it = r.form.find(k);
    return it == r.form.end() ? std::string() : it->second;
  };
  for (const auto& [email, password] : accounts_)
    if (email == get("email") && password == get("password")) return true;
  return false;
}

// The browser side of signing in: GET "/login" hands out the session and token, POST "/login"
// marks the session as signed in, and "/device/approve" lets such a session approve a grant that
// the token route then pays out.
void MediaDouble::installWebLoginRoutes() {
  route("GET", "/", [](const MediaRequest&, MediaDouble&) { return page("Orvanta Media"); });

  route("GET", "/login", [](const MediaRequest& r, MediaDouble& d) {
    MediaResponse res = page("Sign in");
    d.webSession(r, "media_session", res, "");
    return res;
  });

  route("POST", "/login", [](const MediaRequest& r, MediaDouble& d) {
    MediaResponse res;
    WebSession& s = d.webSession(r, "media_session", res, "");
    // Checked before the account, so a wrong token gives 419 even with a correct password.
    if (!d.formHeadersValid(r, d.origin(), s)) return MediaResponse::json(419, {{"message", "CSRF token mismatch."}});
    if (!d.accountKnown(r))
      return MediaResponse::json(422, {{"message", "These credentials do not match our records."}});
    // s refers to the stored session, so this is what later requests with the same cookie find.
    s.signedIn = true;
    res.status = 204;
    return res;
  });

  // The sibling login's cookie for the parent domain becomes a session here.
  route("GET", "/sign-in/start", [](const MediaRequest& r, MediaDouble& d) {
    const std::string sso = r.cookie("orvanta_sso");
    // Without a token issued by loginHostAnswer() the visitor is sent to the sibling host to sign
    // in. The token is not used up here.
    if (sso.empty() || std::find(d.ssoTokens_.begin(), d.ssoTokens_.end(), sso) == d.ssoTokens_.end())
      return redirect(302, "https://" + d.loginHost() + "/login");
    MediaResponse res = redirect(302, d.origin() + "/");
    // webSession() gets the redirect itself, so a new session's cookie travels with it.
    d.webSession(r, "media_session", res, "").signedIn = true;
    return res;
  });

  route("POST", "/device/approve", [](const MediaRequest& r, MediaDouble& d) {
    const std::string id = r.cookie("media_session");
    // Looks the session up without creating one, since a visitor without a session has nothing to
    // approve with.
    auto it = d.webSessions_.find(id);
    if (it == d.webSessions_.end() || !it->second.signedIn)
      return MediaResponse::json(401, {{"message", "Unauthenticated."}});
    if (!d.formHeadersValid(r, d.origin(), it->second))
      return MediaResponse::json(419, {{"message", "CSRF token mismatch."}});
    auto code = r.form.find("user_code");
    auto action = r.form.find("action");
    if (code == r.form.end() || action == r.form.end() || action->second != "approve")
      return MediaResponse::json(422, {{"message", "Nothing to approve."}});
    MediaGrant* g = d.findGrant(code->second);
    // The empty code is refused here because findGrant() would take it as the newest grant, and a
    // form without a code must not approve that one.
    if (code->second.empty() || !g || g->state != MediaGrant::State::Pending)
      return MediaResponse::json(404, {{"message", "This code is not pending."}});
    g->state = MediaGrant::State::Approved;
    return MediaResponse::json(200, {{"approved", true}});
  });
}

// The sibling host's part of the sign-in, called by handle() for its listener. A correct login
// issues a token in a cookie for the parent domain and redirects to the service, where
// "/sign-in/start" turns it into a session. This host's sessions use their own cookie name, so the
// two do not get mixed up.
MediaResponse MediaDouble::loginHostAnswer(const MediaRequest& r) {
  const std::string origin = "https://" + loginHost();
  if (r.method == "GET" && r.path == "/login") {
    MediaResponse res = page("Sign in");
    webSession(r, "login_session", res, "");
    return res;
  }
  if (r.method == "POST" && r.path == "/login") {
    MediaResponse res;
    WebSession& s = webSession(r, "login_session", res, "");
    // The origin compared here is the login host's, so headers made for the service's own form are
    // refused.
    if (!formHeadersValid(r, origin, s)) return MediaResponse::json(419, {{"message", "CSRF token mismatch."}});
    if (!accountKnown(r)) return MediaResponse::json(422, {{"message", "These credentials do not match our records."}});
    const std::string sso = random_code(rng(), 24, "abcdefghijklmnopqrstuvwxyz0123456789");
    ssoTokens_.push_back(sso);
    res = redirect(302, this->origin() + "/sign-in/start");
    // The Domain attribute makes the client send this cookie to the service as well; without it
    // the cookie would stay with the login host and the redirect would lead back to the login
    // page.
    res.cookies.push_back("orvanta_sso=" + sso + "; Domain=" + parentDomain() + "; Path=/; Secure; HttpOnly");
    return res;
  }
  return MediaResponse::json(404, {{"error", "not_found"}});
}

}  // namespace orvanta::test
