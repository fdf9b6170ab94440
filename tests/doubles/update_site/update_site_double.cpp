/*
 * Runs a small HTTPS server on one background thread, with a coroutine per connection. start()
 * makes the certificates, binds the listener and launches the thread; acceptLoop() hands each
 * socket to serve(), which parses a request, asks answer() what to send and writes the reply.
 * answer() picks a file or an error, lets the first matching rule change it, and records the
 * request. Rules and recorded requests are shared with the test's threads under mu_, while the
 * listener and its thread live in Server, which exists only between start() and stop().
 */
#include "update_site_double.h"

#include <algorithm>
#include <utility>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <nlohmann/json.hpp>

#include "tls_material.h"

namespace orvanta::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Turns "a%2Fb" into "a/b": the two hex digits become one byte, and i moves past them. A '%'
// without two hex digits after it is copied unchanged, and '+' is not turned into a space.
std::string decoded(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool matches(const std::string& pattern, const std::string& path) {
  if (!pattern.empty() && pattern.back() == '*') return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  return pattern == path;
}

// Parks a connection without closing it, so the client sees silence rather than an end of stream.
// stop() does not wait for the timer to run out.
asio::awaitable<void> waitLong() {
  asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::hours(24));
  co_await t.async_wait(asio::use_awaitable);
}

}  // namespace

// Members are destroyed in reverse order, so io, declared first, outlives the acceptor that is
// bound to it.
struct UpdateSiteDouble::Server {
  asio::io_context io;
  asio::ssl::context ctx{asio::ssl::context::tls_server};
  std::unique_ptr<tcp::acceptor> acceptor;
  std::uint16_t port = 0;
  std::thread thread;
};

namespace {

// Serves requests on one connection until the client asks to close, a reply is left incomplete, or
// something throws. A client hanging up arrives as an exception from the read, and the catch keeps
// it from reaching the thread that serves the other connections. site and ctx are held by
// reference and must outlive the coroutine.
asio::awaitable<void> serve(tcp::socket socket, UpdateSiteDouble& site, asio::ssl::context& ctx) {
  try {
    beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), ctx);
    co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> req;
      co_await http::async_read(stream, buffer, req, asio::use_awaitable);
      UpdateSiteRequest r;
      r.method = std::string(req.method_string());
      const std::string target(req.target());
      const std::size_t q = target.find('?');
      r.path = target.substr(0, q);
      r.query = q == std::string::npos ? "" : target.substr(q + 1);
      // A header sent twice keeps its last value.
      for (const auto& f : req) r.headers[lower(std::string(f.name_string()))] = std::string(f.value());
      // "Updates.Orvanta.test:8443" becomes "updates.orvanta.test". Without a Host header this is
      // empty, and the lookup leaves an empty "host" entry in the recorded headers.
      r.host = lower(r.headers["host"].substr(0, r.headers["host"].find(':')));
      const bool keepAlive = req.keep_alive();
      UpdateSiteDouble::Answer a = site.answer(r);

      std::uint64_t size = a.body.size();
      std::ifstream file;
      if (!a.file.empty()) {
        file.open(a.file, std::ios::binary);
        struct stat st {};
        size = ::stat(a.file.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
      }
      const std::uint64_t announced = a.announce.value_or(size);
      // The head is written by hand so that Content-Length can disagree with the body that
      // follows.
      std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " +
                         std::string(http::obsolete_reason(static_cast<http::status>(a.status))) + "\r\n";
      for (const auto& [k, v] : a.headers) head += k + ": " + v + "\r\n";
      head += "Content-Length: " + std::to_string(announced) + "\r\n";
      head += std::string("Connection: ") + (keepAlive ? "keep-alive" : "close") + "\r\n\r\n";
      co_await asio::async_write(stream, asio::buffer(head), asio::use_awaitable);

      // The body: all of it, half of it for a stall, at most what is there
      // for an announced size.
      const std::uint64_t send = a.stall ? size / 2 : std::min(size, announced);
      std::uint64_t sent = 0;
      std::vector<char> chunk(1 << 20);
      while (sent < send) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), send - sent));
        if (file.is_open()) {
          file.read(chunk.data(), static_cast<std::streamsize>(n));
          // The file may have shrunk since its size was taken; the shortfall then counts as an
          // incomplete body.
          if (file.gcount() <= 0) break;
        } else {
          std::copy_n(a.body.data() + sent, n, chunk.data());
        }
        if (a.drip > 0) {
          for (std::size_t i = 0; i < n; ++i) {
            co_await asio::async_write(stream, asio::buffer(chunk.data() + i, 1), asio::use_awaitable);
            asio::steady_timer t(co_await asio::this_coro::executor,
                                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(a.drip)));
            co_await t.async_wait(asio::use_awaitable);
          }
        } else {
          co_await asio::async_write(stream, asio::buffer(chunk.data(), n), asio::use_awaitable);
        }
        sent += n;
      }
      // Closing here would tell the client that the body was cut off. Holding the connection open
      // leaves it waiting for the rest, so its own timeout has to act.
      if (a.stall || sent < announced) {
        co_await waitLong();
        co_return;
      }
      if (!keepAlive) break;
    }
    beast::error_code ec;
    stream.shutdown(ec);
  } catch (...) {
  }
}

// Connections run on the acceptor's executor, so the one thread in io.run() serves them all and a
// parked one does not hold up the others. A failed accept ends the loop.
asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor, UpdateSiteDouble& site, asio::ssl::context& ctx) {
  for (;;) {
    try {
      tcp::socket s = co_await acceptor.async_accept(asio::use_awaitable);
      asio::co_spawn(acceptor.get_executor(), serve(std::move(s), site, ctx), asio::detached);
    } catch (...) {
      co_return;
    }
  }
}

}  // namespace

UpdateSiteDouble::UpdateSiteDouble(Options options) : options_(std::move(options)) {
  // cdnHost() reads options_.host, so the default names can be filled in only after options_ is
  // initialised.
  if (options_.certificateNames.empty()) options_.certificateNames = {options_.host, cdnHost(), "127.0.0.1"};
}

UpdateSiteDouble::~UpdateSiteDouble() { stop(); }

bool UpdateSiteDouble::start(std::string* error) {
  // Starting a running server changes nothing and counts as success.
  if (server_) return true;
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (options_.stateDir.empty()) {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/orvanta-update-double-XXXXXX";
    // mkdtemp replaces the X's in place, so tmpl holds the real folder name afterwards. It is
    // stored in options_ before caFile() is used, and a later start() uses the same folder again.
    if (!mkdtemp(tmpl.data())) return fail("cannot make a state folder");
    options_.stateDir = tmpl;
  }
  const TlsMaterial tls = make_tls_material(options_.certificateNames);
  if (tls.ca_pem.empty()) return fail("cannot make the certificates");
  {
    std::ofstream ca(caFile(), std::ios::trunc);
    ca << tls.ca_pem;
    if (!ca) return fail("cannot write " + caFile());
  }
  auto s = std::make_unique<Server>();
  boost::system::error_code ec;
  s->ctx.use_certificate_chain(asio::buffer(tls.cert_pem), ec);
  if (!ec) s->ctx.use_private_key(asio::buffer(tls.key_pem), asio::ssl::context::pem, ec);
  if (ec) return fail("TLS setup: " + ec.message());
  const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), options_.port);
  s->acceptor = std::make_unique<tcp::acceptor>(s->io);
  // Each step runs only if the one before succeeded, so ec still holds the first error when it is
  // checked.
  s->acceptor->open(ep.protocol(), ec);
  if (!ec) s->acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) s->acceptor->bind(ep, ec);
  if (!ec) s->acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen: " + ec.message());
  // With port 0 the system picks a free one, so the real number has to be read back from the
  // socket.
  s->port = s->acceptor->local_endpoint().port();
  // The accept loop is queued before the thread starts, because io.run() returns at once when it
  // has no work.
  asio::co_spawn(s->io, acceptLoop(*s->acceptor, *this, s->ctx), asio::detached);
  // The thread takes the bare pointer because s is moved into server_ next; the Server itself
  // stays where it is.
  Server* raw = s.get();
  s->thread = std::thread([raw] { raw->io.run(); });
  server_ = std::move(s);
  return true;
}

// The thread has to be joined before Server is destroyed, since it is running inside io. Rules and
// recorded requests stay, and a second call does nothing.
void UpdateSiteDouble::stop() {
  if (!server_) return;
  server_->io.stop();
  if (server_->thread.joinable()) server_->thread.join();
  server_.reset();
}

std::uint16_t UpdateSiteDouble::port() const { return server_ ? server_->port : 0; }

std::string UpdateSiteDouble::connectTo() const {
  const std::string p = std::to_string(port());
  return host() + ":443:127.0.0.1:" + p + "," + cdnHost() + ":443:127.0.0.1:" + p;
}

// Changes the environment of the whole process, and children started later inherit it. Call it
// after start(), when the port and CA path are settled.
void UpdateSiteDouble::exportEnvironment() const {
  setenv("ORVANTA_UPDATE_HOST", host().c_str(), 1);
  setenv("ORVANTA_UPDATE_CONNECT_TO", connectTo().c_str(), 1);
  setenv("ORVANTA_UPDATE_CA_FILE", caFile().c_str(), 1);
}

void UpdateSiteDouble::addRule(const UpdateSiteRule& rule) {
  std::lock_guard<std::mutex> lock(mu_);
  rules_.push_back(rule);
}

void UpdateSiteDouble::clearRules() {
  std::lock_guard<std::mutex> lock(mu_);
  rules_.clear();
}

std::vector<UpdateSiteRequest> UpdateSiteDouble::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

// Builds the plain answer from the folder first, then applies at most one rule. The file is looked
// up by the decoded path, but rules are matched against the path as the client sent it.
UpdateSiteDouble::Answer UpdateSiteDouble::answer(UpdateSiteRequest& r) {
  Answer a;
  const std::string path = decoded(r.path);
  const bool feed = path == "/orvanta-tether/update-feed";
  a.headers["Content-Type"] = feed ? "application/json" : "application/octet-stream";
  const std::string file = options_.root + path;
  struct stat st {};
  // The ".." test runs on the decoded path, so "%2e%2e" is refused as well. Folders are refused
  // too: only regular files are served.
  if (r.method != "GET" || path.find("..") != std::string::npos || options_.root.empty() ||
      ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    a.status = r.method != "GET" ? 405 : 404;
    a.headers["Content-Type"] = "text/plain";
    a.body = "not here\n";
  } else {
    a.file = file;
  }
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if (!matches(it->path, r.path)) continue;
    // Copied because the erase below destroys the original. A count of 2 drops to 1 and the rule
    // stays; the next match takes it to 0 and removes it. A count of 0 is left alone and never
    // expires.
    const UpdateSiteRule rule = *it;
    if (it->count > 0 && --it->count == 0) rules_.erase(it);
    if (rule.location) {
      a.status = rule.status.value_or(302);
      a.headers["Location"] = *rule.location;
      a.file.clear();
      a.body = "moved\n";
      a.headers["Content-Type"] = "text/plain";
    } else if (rule.status) {
      a.status = *rule.status;
      if (a.status != 200) {
        a.file.clear();
        a.body = a.status == 304 || a.status == 204 ? "" : "{}";
      }
    }
    if (rule.body) {
      a.file.clear();
      a.body = *rule.body;
      if (!rule.status) a.status = 200;
    }
    if (rule.contentType) a.headers["Content-Type"] = *rule.contentType;
    a.announce = rule.announce;
    a.stall = rule.stall;
    a.drip = rule.drip;
    break;
  }
  // The final status is stored before the request is recorded. mu_ is still held, so the log has
  // the same order as requests_ and its lines do not mix.
  r.status = a.status;
  requests_.push_back(r);
  nlohmann::json line = {{"method", r.method}, {"path", r.path}, {"query", r.query},
                         {"host", r.host},     {"headers", r.headers}, {"status", r.status}};
  std::ofstream log(options_.stateDir + "/requests.jsonl", std::ios::app);
  log << line.dump() << "\n";
  return a;
}

std::string update_site_other_ca_pem() { return make_tls_material({"127.0.0.1"}).ca_pem; }

}  // namespace orvanta::test
