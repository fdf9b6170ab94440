/*
 * Runs each GET on a detached thread and turns what arrives into handler calls. `onWrite` cuts
 * event lines out of the buffer or gathers a long poll's body, and `run` reports the end. The
 * State is shared by the owner, the thread and the handlers still queued, so it outlives whichever
 * goes first. Cancelling sets a flag that the libcurl callbacks and the queued handlers look at. A
 * process-wide count of running threads lets a caller wait for them to end.
 */
#include "online/account/core/event_stream.h"

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "online/account/core/curl_route.h"
#include "online/account/core/http.h"
#include "online/account/core/json_form.h"

namespace orvanta::online {

namespace {

// The cast matters: `isspace` is undefined for the negative values that a plain char can hold.
std::string trimmed(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

}  // namespace

// What follows the last line feed stays in the buffer for the next call: "data: a", a line feed
// and "data: b" give "a" and leave "data: b".
std::vector<std::string> take_event_data_lines(std::string& buffer) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t lf = buffer.find('\n'); lf != std::string::npos; lf = buffer.find('\n', start)) {
    std::string line = buffer.substr(start, lf - start);
    start = lf + 1;
    // Tested on a whole line, since a network chunk may end in the middle of a character.
    if (!is_valid_utf8(line)) line.clear();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("data:", 0) == 0) out.push_back(trimmed(line.substr(5)));
  }
  buffer.erase(0, start);
  return out;
}

// The buffer, the flags, the status and the handle belong to the stream's thread. `cancelled` and
// `queued` are atomic because handlers or the owner touch them from elsewhere.
struct EventStream::State {
  EventStreamRequest request;
  std::function<void(std::string)> message;
  std::function<void(int, std::string)> done;
  Deliver deliver;
  std::atomic<bool> cancelled{false};
  std::string buffer;
  bool tooLarge = false;
  bool flooded = false;
  // Bytes of the messages handed on and not yet taken by the owner.
  std::atomic<std::size_t> queued{0};
  long status = 0;
  CURL* easy = nullptr;

  // Hands a handler on, to run only while the stream was not cancelled.
  void post(std::function<void()> fn, const std::shared_ptr<State>& self) {
    // The flag is read when the handler runs, not when it is queued, so a cancel in between still
    // silences it. `self` keeps the State alive until then.
    deliver([self, fn = std::move(fn)] {
      if (!self->cancelled.load()) fn();
    });
  }
};

namespace {

std::mutex g_runningMu;
std::condition_variable g_runningCv;
int g_running = 0;

// Lives on the stack of `run`, which is enough: the transfer calls back only while
// `curl_easy_perform` is running.
struct Transfer {
  std::shared_ptr<EventStream::State> state;
};

// Returning fewer bytes than were given makes libcurl end the transfer; that is how a cancel, a
// flood and an oversized answer stop it here.
size_t onWrite(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  auto& s = *t->state;
  if (s.cancelled.load()) return 0;
  s.buffer.append(data, size * count);
  if (s.status == 0) curl_easy_getinfo(s.easy, CURLINFO_RESPONSE_CODE, &s.status);
  // An answer other than 200 is not cut into messages; its body just gathers in the buffer under
  // the size limit.
  if (s.request.sse && s.status == 200)
    for (std::string& line : take_event_data_lines(s.buffer)) {
      // What the owner has not taken yet stays within a few frames: a peer
      // that sends faster than the owner reads ends its stream.
      const std::size_t cost = line.size() + 64;
      // The 64 makes empty messages count as well: with a frame limit of 1 MiB, at most 65536 of
      // them can wait.
      if (s.queued.load() + cost > 4 * s.request.max_frame) {
        s.flooded = true;
        s.buffer.clear();
        return 0;
      }
      // Charged before the hand-over, because `deliver` may run the function at once and the
      // unsigned count would then drop below zero.
      s.queued += cost;
      auto state = t->state;
      s.deliver([state, line = std::move(line), cost] {
        state->queued -= cost;
        if (!state->cancelled.load()) state->message(line);
      });
    }
  // What is kept waiting for its line end (or its end) stays within the
  // limit; past it the write fails, which ends the transfer.
  if (s.buffer.size() > s.request.max_frame) {
    s.tooLarge = true;
    s.buffer.clear();
    return 0;
  }
  return size * count;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->state->cancelled.load() ? 1 : 0;
}

// Calls for `done` once on each way out, except after a cancel, when nothing more is reported. A
// long poll's body is handed on before it.
void run(std::shared_ptr<EventStream::State> s) {
  CURL* e = curl_easy_init();
  if (!e) {
    s->post([s] { s->done(0, "no transfer handle"); }, s);
    return;
  }
  s->easy = e;
  Transfer t{s};
  curl_slist* headers = nullptr;
  curl_slist* connectTo = nullptr;
  char errorText[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(e, CURLOPT_URL, s->request.url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  // Keeps libcurl from using signals for timeouts, which do not work with several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
  const HttpSettings settings = http_settings();
  apply_service_route(e, settings, &connectTo);
  for (const auto& h : s->request.headers) headers = curl_slist_append(headers, h.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  // Without this libcurl would not call `onProgress`, and a cancel would go unseen on a silent
  // stream.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  const double scale = settings.wait_scale > 0 ? settings.wait_scale : 1.0;
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(s->request.low_speed_time * scale * 1000));
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Whole seconds, and at least one, since zero would switch the limit off: 60 s at a scale of
  // 0.01 is 0.6, cut to 0 and raised to 1.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, std::max(1L, long(s->request.low_speed_time * scale)));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(s->request.timeout * scale * 1000));
  const CURLcode rc = curl_easy_perform(e);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(e);
  s->easy = nullptr;
  // libcurl does not copy these lists, so they are freed only after the handle is gone.
  curl_slist_free_all(headers);
  curl_slist_free_all(connectTo);
  if (s->cancelled.load()) return;
  if (s->tooLarge || s->flooded) {
    // The owner's failure line says so.
    const std::string error = s->flooded ? std::string("messages faster than they were taken, cut off")
                                         : "an answer over " + std::to_string(s->request.max_frame) + " bytes, cut off";
    s->post([s, error] { s->done(0, error); }, s);
    return;
  }
  if (!s->request.sse && status == 200 && !s->buffer.empty()) {
    // A body that is not UTF-8 is still handed on, as an empty text.
    std::string body = is_valid_utf8(s->buffer) ? s->buffer : std::string();
    s->post([s, body = std::move(body)] { s->message(body); }, s);
  }
  std::string error;
  // libcurl's own buffer has the finer detail, but it may be empty; the general text for the code
  // stands in then.
  if (rc != CURLE_OK) error = errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(rc));
  s->post([s, status, error] { s->done(int(status), error); }, s);
}

}  // namespace

EventStream::EventStream(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::shared_ptr<EventStream> EventStream::start(EventStreamRequest request, std::function<void(std::string)> message,
                                                std::function<void(int, std::string)> done, Deliver deliver) {
  http_global_init();
  auto s = std::make_shared<State>();
  s->request = std::move(request);
  s->message = std::move(message);
  s->done = std::move(done);
  s->deliver = std::move(deliver);
  {
    std::lock_guard<std::mutex> l(g_runningMu);
    // Counted before the thread exists, so a wait that begins right after `start` already sees
    // this stream.
    ++g_running;
  }
  std::thread([s] {
    run(s);
    std::lock_guard<std::mutex> l(g_runningMu);
    --g_running;
    g_runningCv.notify_all();
  }).detach();
  return std::make_shared<EventStream>(s);
}

// Does not wait for the thread, which keeps the State for itself and ends on its own.
EventStream::~EventStream() { cancel(); }

bool event_streams_idle_within(double seconds) {
  std::unique_lock<std::mutex> l(g_runningMu);
  return g_runningCv.wait_for(l, std::chrono::duration<double>(seconds), [] { return g_running == 0; });
}

void EventStream::cancel() { state_->cancelled.store(true); }

}  // namespace orvanta::online
