/*
 * Keeps one connection alive with two timers, the ping and the silence watch, and ends it through
 * one gate. Text, binary messages and pongs each move heardAt_ forward, and a pong also clears the
 * outstanding ping and books the next one. The watch compares both times with the scheduler's
 * clock and either ends the connection or books itself again. closed_ decides every ending:
 * whoever turns it true first, the far end, the watch or the owner, settles whether the delegate
 * is told.
 */
#include "voice/core/voice_socket.h"

#include <algorithm>

#include "base/field_log.h"

OrvantaVoiceSocket::OrvantaVoiceSocket(orvanta::ws::Deliver main, orvanta::Executor& scheduler)
    : main_(std::move(main)), scheduler_(scheduler) {}

OrvantaVoiceSocket::~OrvantaVoiceSocket() {
  if (task_) task_->close(1001);
}

std::weak_ptr<OrvantaVoiceTransportDelegate> OrvantaVoiceSocket::delegate() const {
  std::lock_guard<std::mutex> l(mu_);
  return delegate_;
}

void OrvantaVoiceSocket::setDelegate(std::weak_ptr<OrvantaVoiceTransportDelegate> delegate) {
  std::lock_guard<std::mutex> l(mu_);
  delegate_ = std::move(delegate);
}

void OrvantaVoiceSocket::connectTo(const std::string& url, const std::string& token) {
  orvanta::ws::Options o;
  o.headers = {{"Authorization", "Bearer " + token}, {"User-Agent", kUserAgent}};
  o.timeout = 20;
  o.max_message = 16384;
  o.binary_on_strand = true;
  // The handlers hold the socket weakly, so the task never keeps it alive. The socket must already
  // be owned by a shared pointer, or this is empty and the handlers do nothing.
  std::weak_ptr<OrvantaVoiceSocket> weak = weak_from_this();
  orvanta::ws::Handlers h;
  h.opened = [weak] {
    if (auto self = weak.lock()) self->opened_ = true;
  };
  h.text = [weak](std::string text) {
    auto self = weak.lock();
    if (!self || self->closed_.load()) return;
    // Noted before the empty test: an empty message is not passed on but still proves the far end
    // alive.
    self->heard();
    if (text.empty()) return;
    if (auto d = self->delegate().lock()) d->voiceTransportDidReceiveText(text, self.get());
  };
  h.binary = [weak](std::string data) {
    auto self = weak.lock();
    if (!self || self->closed_.load()) return;
    self->heard();
    if (data.empty()) return;
    if (auto d = self->delegate().lock()) d->voiceTransportDidReceiveData(data, self.get());
  };
  h.pong = [weak] {
    auto self = weak.lock();
    if (!self || self->closed_.load()) return;
    self->heard();
    self->pingSentAt_ = 0;
    self->pingLater();
  };
  h.ended = [weak](const orvanta::ws::Ended& e) {
    // A refusal before opening, say 403, goes through as 403; a loss after opening becomes 0.
    if (auto self = weak.lock()) self->finishWithStatus(e.opened ? 0 : e.http_status);
  };
  // Set before connecting, because the handlers drop whatever arrives while closed_ is true.
  closed_ = false;
  opened_ = false;
  heardAt_ = scheduler_.now();
  pingSentAt_ = 0;
  task_ = orvanta::ws::WebSocket::connect(url, std::move(o), std::move(h), main_);
  pingLater();
  watchLater(heardAt_.load() + kSilenceLimit);
}

void OrvantaVoiceSocket::pingLater() {
  std::weak_ptr<OrvantaVoiceSocket> weak = weak_from_this();
  scheduler_.postAfter(kPingInterval, [weak] {
    auto self = weak.lock();
    if (!self || self->closed_.load() || !self->task_) return;
    self->task_->ping();
    // Keeps the time of the oldest unanswered ping, so a further ping cannot restart its limit.
    if (self->pingSentAt_ == 0) self->pingSentAt_ = self->scheduler_.now();
  });
}

void OrvantaVoiceSocket::heard() { heardAt_ = scheduler_.now(); }

void OrvantaVoiceSocket::watchLater(double at) {
  std::weak_ptr<OrvantaVoiceSocket> weak = weak_from_this();
  // Outdates a watch booked earlier, leaving one live timer.
  const uint64_t generation = ++watchGeneration_;
  scheduler_.postAfter(std::max(0.0, at - scheduler_.now()), [weak, generation] {
    auto self = weak.lock();
    if (self && generation == self->watchGeneration_) self->watchSilence();
  });
}

void OrvantaVoiceSocket::watchSilence() {
  if (closed_.load()) return;
  const double now = scheduler_.now();
  const double quietSince = heardAt_.load();
  // A hair under the limit counts: the timer falls due at it, give or take
  // the rounding of the times.
  const double limit = kSilenceLimit - 1e-6;
  const bool unanswered = pingSentAt_ > 0 && now - pingSentAt_ >= limit;
  if (unanswered || now - quietSince >= limit) {
    orvanta_field_logf("[Orvanta][VOICE] the connection went silent ({} for {:.0f} s): ending it as lost",
                       unanswered ? "a ping unanswered" : "nothing heard", kSilenceLimit);
    finishWithStatus(0);
    return;
  }
  // Ping at 25, last message at 40, no pong: the watch at 50 books min(90, 75) = 75, and there the
  // ping is 50 s old and ends the connection despite the message.
  double next = quietSince + kSilenceLimit;
  if (pingSentAt_ > 0) next = std::min(next, pingSentAt_ + kSilenceLimit);
  watchLater(next);
}

void OrvantaVoiceSocket::finishWithStatus(int status) {
  if (closed_.exchange(true)) return;
  if (task_) task_->close(1000);
  if (status == 101) status = 0;
  // Called on the main queue (the layer's `ended`).
  if (auto d = delegate().lock()) d->voiceTransportDidCloseWithHTTPStatus(status, this);
}

void OrvantaVoiceSocket::sendText(const std::string& text) {
  if (closed_.load() || text.empty() || !task_) return;
  task_->send_text(text);
}

void OrvantaVoiceSocket::sendData(const std::string& data) {
  if (closed_.load() || data.empty() || !task_) return;
  task_->send_binary(data);
}

void OrvantaVoiceSocket::close() {
  // Raised before the task closes, so the `ended` that follows stops at the same flag and the
  // delegate hears nothing.
  if (closed_.exchange(true)) return;
  if (task_) task_->close(1001);
}
