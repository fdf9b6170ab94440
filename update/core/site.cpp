/*
 * Talks to the update site through libcurl: the feed is read into memory by a blocking call, the
 * image goes to a file from a background job. Both set up their handle with applyRoute and install
 * a write and a progress callback with setHandlers. A callback ends a transfer through its return
 * value and leaves a flag with the reason, which is looked at before libcurl's own code.
 * UpdateDownload makes a new request per redirect so that it can check the address first. Its
 * public fields must be set before start, because the worker reads them without the lock.
 */
#include "update/core/site.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/dispatch/dispatch.h"
#include "update/core/install.h"
#include "update/core/update_build_values.h"

namespace orvanta::update {
namespace {

#if ORVANTA_TEST_OVERRIDES
// Strips blanks and tabs at both ends; a string of nothing else becomes empty.
std::string trimBlanks(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}
#endif

void globalInit() {
  // A local static is initialised once even when threads race, so a feed request and a download
  // starting together cannot both run libcurl's global set-up. It has to come before the first
  // handle is made.
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

// The words the platform's URL loading would use for the common failures.
std::string transferError(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return "The request timed out.";
    case CURLE_COULDNT_RESOLVE_HOST: return "A server with the specified hostname could not be found.";
    case CURLE_COULDNT_CONNECT: return "Could not connect to the server.";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case CURLE_UNSUPPORTED_PROTOCOL: return "unsupported URL";
    case CURLE_TOO_MANY_REDIRECTS: return "too many HTTP redirects";
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      return "The network connection was lost.";
    default: return curl_easy_strerror(code);
  }
}

// libcurl keeps pointers to these lists instead of copying them, so a Route must outlive the
// transfer that uses it. Its destructor frees both lists; freeing a null list does nothing.
struct Route {
  curl_slist* connectTo = nullptr;
  curl_slist* headers = nullptr;
  ~Route() {
    curl_slist_free_all(connectTo);
    curl_slist_free_all(headers);
  }
};

void applyRoute(CURL* e, const UpdateSite& site, Route& r, double idleTimeout) {
  // Transfers run on worker threads, where libcurl's signal-based time-outs could disturb the rest
  // of the process.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!site.caFile.empty()) {
    curl_easy_setopt(e, CURLOPT_CAINFO, site.caFile.c_str());
    // Clears the certificate directory too, so that the given file is the one source of trusted
    // authorities.
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  }
  if (!site.connectTo.empty()) {
    // The append returns the head of the list, which must be stored again each time.
    for (const auto& c : site.connectTo) r.connectTo = curl_slist_append(r.connectTo, c.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECT_TO, r.connectTo);
    curl_easy_setopt(e, CURLOPT_PROXY, "");
  }
  // The floor keeps the value at 50 ms or more, because libcurl takes 0 as "use the default",
  // which is minutes long. A time-out of 15 becomes 15000.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(0.05, idleTimeout) * 1000));
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
}

void setHandlers(CURL* e, curl_write_callback write, curl_xferinfo_callback progress, void* data) {
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, data);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, data);
}

// A transfer that receives nothing for its idle time-out ends; the progress
// callback, which libcurl calls at least once a second, watches for it.
struct IdleWatch {
  // expired() compares the byte count with the last one seen and restarts the clock on a change.
  // With a limit of 15, a count that reaches 4000 at second 3 and is still 4000 at second 19 has
  // been idle for 16 seconds and expires. Time spent connecting counts as well, since the count
  // then stays at 0.
  double limit = 60;
  // Starts below any real count, so the first call, even with 0 bytes, registers as a change and
  // starts the clock.
  curl_off_t seen = -1;
  std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
  bool timedOut = false;
  // True when the transfer has been idle too long.
  bool expired(curl_off_t now) {
    const auto t = std::chrono::steady_clock::now();
    if (now != seen) {
      seen = now;
      since = t;
      return false;
    }
    timedOut = std::chrono::duration<double>(t - since).count() > limit;
    return timedOut;
  }
};

// Shared by the two feed callbacks during the transfer and read by fetchFeed after it.
struct FeedBody {
  std::string body;
  bool tooLarge = false;
  const std::atomic<bool>* cancel = nullptr;
  IdleWatch idle;
};

size_t feedWrite(char* p, size_t size, size_t n, void* u) {
  auto* b = static_cast<FeedBody*>(u);
  // Caps the feed at 1 MiB (1048576 bytes); a body of exactly that size still fits. Returning less
  // than was offered makes libcurl stop with a general write error, so tooLarge records the real
  // cause.
  if (b->body.size() + size * n > (1u << 20)) {
    b->tooLarge = true;
    return 0;
  }
  b->body.append(p, size * n);
  return size * n;
}

int feedProgress(void* u, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
  auto* b = static_cast<FeedBody*>(u);
  // A nonzero return aborts the transfer. Cancellation is tested first so that it is not reported
  // as a time-out.
  if (b->cancel && b->cancel->load()) return 1;
  return b->idle.expired(now) ? 1 : 0;
}

}  // namespace

UpdateSite builtUpdateSite() {
  UpdateSite s;
  s.host = kBuiltUpdateHost;
#if ORVANTA_TEST_OVERRIDES
  if (const char* h = std::getenv("ORVANTA_UPDATE_HOST"); h && *h) s.host = h;
  if (const char* c = std::getenv("ORVANTA_UPDATE_CONNECT_TO"); c && *c) {
    const std::string all = c;
    std::size_t pos = 0;
    // Splits at commas and skips blank pieces: "a, ,b" gives "a" and "b". The last piece has no
    // comma, so its end is the string's size and pos moves past it, which ends the loop.
    while (pos <= all.size()) {
      std::size_t comma = all.find(',', pos);
      if (comma == std::string::npos) comma = all.size();
      const std::string entry = trimBlanks(all.substr(pos, comma - pos));
      if (!entry.empty()) s.connectTo.push_back(entry);
      pos = comma + 1;
    }
  }
  if (const char* ca = std::getenv("ORVANTA_UPDATE_CA_FILE"); ca && *ca) s.caFile = ca;
#endif
  return s;
}

std::optional<PublicKey> makerPublicKey(std::string* note) {
#if ORVANTA_TEST_OVERRIDES
  if (const char* p = std::getenv("ORVANTA_UPDATE_PUBLIC_KEY"); p && *p) {
    // Once the variable is set its result stands, even when it is none. There is no fall-back to
    // the built key, so a wrong path shows up as a missing key instead of a check against a
    // different one.
    auto key = readPublicKeyPem(p);
    if (note)
      *note = key ? "[Orvanta][UPDATE] using the public key of ORVANTA_UPDATE_PUBLIC_KEY (" + std::string(p) +
                        "), fingerprint " + keyFingerprint(*key)
                  : "[Orvanta][UPDATE] ORVANTA_UPDATE_PUBLIC_KEY (" + std::string(p) +
                        ") holds no Ed25519 public key: no update can be verified";
    return key;
  }
#else
  (void)note;
#endif
  // Parsed on the first call and kept, including a failed parse.
  static const std::optional<PublicKey> built = parsePublicKeyPem(kBuiltUpdatePublicKey);
  return built;
}

FeedResponse fetchFeed(const UpdateSite& site, const std::string& url, const std::string& userAgent,
                       const std::atomic<bool>* cancel) {
  globalInit();
  FeedResponse r;
  CURL* e = curl_easy_init();
  if (!e) {
    r.transportError = "unsupported URL";
    return r;
  }
  Route route;
  applyRoute(e, site, route, site.feedTimeout);
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  // Here libcurl follows redirects by itself, up to 10 and over https. Where it ended up is handed
  // back in finalUrl.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  route.headers = curl_slist_append(route.headers, "Accept: application/json");
  route.headers = curl_slist_append(route.headers, ("User-Agent: " + userAgent).c_str());
  route.headers = curl_slist_append(route.headers, "Cache-Control: no-cache");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, route.headers);
  FeedBody body;
  body.cancel = cancel;
  body.idle.limit = site.feedTimeout;
  // Limits the whole request, redirects included. It catches a server that sends a few bytes now
  // and then, which keeps resetting the idle watch.
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max(0.05, site.feedDeadline) * 1000));
  setHandlers(e, &feedWrite, &feedProgress, &body);
  const CURLcode code = curl_easy_perform(e);
  // The flags come before the code because libcurl reports these stops only as a write error or a
  // callback abort, which would hide the reason.
  if (body.tooLarge) {
    r.transportError = "The update server's answer could not be read.";
  } else if (body.idle.timedOut) {
    r.transportError = transferError(CURLE_OPERATION_TIMEDOUT);
  } else if (code != CURLE_OK) {
    r.transportError = code == CURLE_ABORTED_BY_CALLBACK ? std::string("cancelled") : transferError(code);
  } else {
    char* effective = nullptr;
    curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective);
    // The string belongs to the handle, so it is copied before the clean-up.
    r.finalUrl = effective ? effective : url;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &r.status);
    // HTTP errors also arrive here: a 404 with a body is a completed transfer for libcurl, so
    // hasData says nothing about status.
    r.hasData = true;
    r.body = std::move(body.body);
  }
  curl_easy_cleanup(e);
  return r;
}

// ---------------------------------------------------------------- download

namespace {

// State of one request, living on run()'s stack. Each redirect gets a new one, so the byte count,
// the idle clock and the status start afresh.
struct Transfer {
  UpdateDownload* owner = nullptr;
  const std::function<void(double)>* onProgress = nullptr;
  const std::atomic<bool>* cancelled = nullptr;
  CURL* easy = nullptr;
  int fd = -1;
  std::uint64_t max = 0;
  std::uint64_t written = 0;
  bool tooLarge = false;
  bool writeFailed = false;
  bool discard = false;  // a redirect's body
  bool statusKnown = false;
  // Starts at a value no report produces, so that the first report, even the -1 for an unknown
  // size, counts as a change.
  long lastPermille = -2;
  IdleWatch idle;
};

size_t downloadWrite(char* p, size_t size, size_t n, void* u) {
  auto* t = static_cast<Transfer*>(u);
  const size_t bytes = size * n;
  // By the time body bytes arrive the status line has been read, so it can be asked for here, once
  // per request.
  if (!t->statusKnown) {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    t->discard = status >= 300 && status < 400;
    t->statusKnown = true;
  }
  // Claims the bytes as handled; returning less would abort the transfer before run() could look
  // at the redirect.
  if (t->discard) return bytes;
  if (t->written + bytes > t->max) {
    t->tooLarge = true;
    return 0;
  }
  // write may take only part of the buffer, so the rest is offered again until all of it is on
  // file.
  for (size_t done = 0; done < bytes;) {
    const ssize_t w = ::write(t->fd, p + done, bytes - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      t->writeFailed = true;
      return 0;
    }
    done += static_cast<size_t>(w);
  }
  t->written += bytes;
  return bytes;
}

int downloadProgress(void* u, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(u);
  if (t->cancelled->load()) return 1;
  // Tested before the redirect case, so a redirect whose body stalls also runs into the time-out.
  if (t->idle.expired(now)) return 1;
  if (t->discard) return 0;
  // total is the announced size, or 0 when unknown, so an image announced as too large is stopped
  // before its body is fetched. Negative values are raised to 0 first, as the unsigned cast would
  // turn them into huge numbers.
  if (static_cast<std::uint64_t>(std::max<curl_off_t>(0, total)) > t->max ||
      static_cast<std::uint64_t>(std::max<curl_off_t>(0, now)) > t->max) {
    t->tooLarge = true;
    return 1;
  }
  // Reported once bytes are written, once per tenth of a percent at most
  // (the controller redraws once per whole percent).
  if (now <= 0) return 0;
  const double fraction = total > 0 ? static_cast<double>(now) / static_cast<double>(total) : -1;
  // 500 of 2000 bytes is 0.25, so 250; at 501 bytes it is still 250 and nothing is reported. An
  // unknown size stays at -1 and is reported once.
  const long permille = fraction < 0 ? -1 : static_cast<long>(fraction * 1000);
  if (permille != t->lastPermille && *t->onProgress) {
    t->lastPermille = permille;
    (*t->onProgress)(fraction);
  }
  return 0;
}

}  // namespace

void UpdateDownload::start(const std::string& url) {
  // The job holds a shared reference, so the object lives until run() returns even if its creator
  // lets go of it. The object must therefore already be owned by a shared_ptr.
  auto self = shared_from_this();
  orvanta::globalAsync(orvanta::QoS::Utility, [self, url] { self->run(url); });
}

void UpdateDownload::cancel() {
  std::lock_guard<std::mutex> lock(mu_);
  // finished_ makes a later finishWithPath return without calling onDone, while cancelled_ makes
  // the progress callback abort the transfer that is running.
  finished_ = true;
  cancelled_ = true;
}

bool UpdateDownload::finished() const {
  std::lock_guard<std::mutex> lock(mu_);
  return finished_;
}

bool UpdateDownload::allowsRedirectTo(const std::optional<std::string>& url) const {
  // Without an `allowed` function every address is refused.
  if (!url || url->empty() || !allowed) return false;
  return allowed(*url);
}

void UpdateDownload::finishWithPath(const std::optional<std::string>& path, const std::optional<std::string>& error) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The first caller claims the result under the lock and later ones leave. onDone runs after
    // the lock is released, so it can call finished() or cancel() without blocking on the same
    // mutex.
    if (finished_) return;
    finished_ = true;
  }
  if (onDone) onDone(path, error);
}

void UpdateDownload::run(const std::string& firstUrl) {
  globalInit();
  const std::string folder = parentFolder(destination);
  std::string url = firstUrl;
  // One pass per request. Redirects are followed while the counter is 0 to 9, so there are at most
  // ten of them and eleven requests.
  for (int redirects = 0;; ++redirects) {
    if (cancelled_) return;
    // Made in the destination's folder so that the final rename stays on one file system. The 4
    // passed to mkstemps is the length of ".dmg", which follows the X's.
    std::string tmp = folder + "/download-XXXXXX.dmg";
    const int fd = mkstemps(tmp.data(), 4);
    if (fd < 0) {
      finishWithPath(std::nullopt, std::string("The download could not be saved: ") + std::strerror(errno));
      return;
    }
    CURL* e = curl_easy_init();
    Route route;
    applyRoute(e, site_, route, site_.downloadIdleTimeout);
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    // Keeps libcurl from following redirects, so that the next address can go through
    // allowsRedirectTo before anything is requested from it.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // The handle is new for each request, so this limit applies to each one and not to the chain
    // as a whole.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(site_.downloadTimeout * 1000));
    if (!userAgent.empty()) route.headers = curl_slist_append(route.headers, ("User-Agent: " + userAgent).c_str());
    route.headers = curl_slist_append(route.headers, "Cache-Control: no-cache");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, route.headers);
    Transfer t;
    t.owner = this;
    t.onProgress = &onProgress;
    t.cancelled = &cancelled_;
    t.easy = e;
    t.fd = fd;
    t.max = site_.maxDownloadBytes;
    t.idle.limit = site_.downloadIdleTimeout;
    setHandlers(e, &downloadWrite, &downloadProgress, &t);
    const CURLcode code = curl_easy_perform(e);
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    char* ctype = nullptr;
    curl_easy_getinfo(e, CURLINFO_CONTENT_TYPE, &ctype);
    std::string contentType = ctype ? ctype : "";
    char* redirect = nullptr;
    // libcurl gives the address it would go to next, already made absolute when the Location
    // header is relative. Like the other strings here it belongs to the handle and is copied
    // before the clean-up.
    curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &redirect);
    const std::optional<std::string> location = redirect ? std::optional<std::string>(redirect) : std::nullopt;
    char* effective = nullptr;
    curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective);
    const std::string finalUrl = effective ? effective : url;
    curl_easy_cleanup(e);
    // Some file systems report a failed write only on close, so a failed close counts as a failed
    // save.
    const bool closed = ::close(fd) == 0;

    auto fail = [&](const std::string& text) {
      ::unlink(tmp.c_str());
      finishWithPath(std::nullopt, text);
    };
    // A cancelled download removes its temporary and ends without a result.
    if (cancelled_) {
      ::unlink(tmp.c_str());
      return;
    }
    // The recorded reasons go before the general code, since libcurl reports these stops only as
    // aborts or write errors.
    if (t.tooLarge) return fail("The download is far larger than any Orvanta Tether build, so it was stopped.");
    if (t.idle.timedOut) return fail(transferError(CURLE_OPERATION_TIMEDOUT));
    if (t.writeFailed || !closed)
      return fail(std::string("The download could not be saved: ") + std::strerror(errno ? errno : EIO));
    if (code != CURLE_OK) return fail(transferError(code));
    if (status >= 300 && status < 400 && location) {
      if (redirects < 10 && allowsRedirectTo(location)) {
        ::unlink(tmp.c_str());
        url = *location;
        continue;
      }
      // A refused redirect falls through to the end, where a 302 is reported as "answered with
      // status 302".
      if (log) log("[Orvanta][UPDATE] redirect refused: " + *location);
    }
    if (status == 200) {
      // The first address is requested without a check, so this is where it is checked when no
      // redirect took place.
      if (!allowsRedirectTo(finalUrl))
        return fail("The download came from somewhere other than this app's download folder, so it was not used.");
      // Media types ignore case: "Text/HTML; charset=utf-8" has to match "text/" as well. An
      // answer without a type passes.
      for (auto& c : contentType) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (contentType.rfind("text/", 0) == 0) return fail("The download server sent a web page instead of the app.");
      ::unlink(destination.c_str());
      if (::rename(tmp.c_str(), destination.c_str()) != 0)
        return fail(std::string("The download could not be saved: ") + std::strerror(errno));
      finishWithPath(destination, std::nullopt);
      return;
    }
    if (status == 403) return fail("The download server refused the app (status 403).");
    return fail("The download server answered with status " + std::to_string(status) + ".");
  }
}

}  // namespace orvanta::update
