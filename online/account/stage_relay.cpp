// Veriz Arad's relay on the online controller: the push connection's ladder
// (socket on 8443, event stream, long poll, polling), the frames it brings
// and the announcer's presence. Main thread; the socket and the streams run
// on threads of their own and hand everything to the main queue.
#include <QString>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fmt/format.h>

#include "base/field_log.h"
#include "online/account/online_controller.h"
#include "platform/mainloop/main_queue.h"
#include "platform/notifications/notification_center.h"
#include "stagecall/core/polling.h"
#include "stagecall/core/relay.h"

namespace stage = orvanta::online::stage;

namespace {

// Ages and waits here are measured in seconds on the main executor's clock. Stamps compared with
// the relay's use wallNow() in milliseconds instead, so the two must not be mixed.
double nowRef() { return orvanta::mainExecutor().now(); }

const char* kRelayAgent = "OrvantaPhotoTether-StageCall/2";
// 1 << 20 is 1,048,576 bytes; the socket and both kinds of stream share this limit.
constexpr std::size_t kRelayMaxMessage = 1 << 20;

}  // namespace

// Arming replaces whatever the timer was waiting for. The callback keeps the generation it was
// armed with: cancelling at 4 moves it to 5 and arming to 6, so a late callback holding 4 returns
// without firing. The timer is held by raw pointer, so it must live as long as the controller that
// _alive stands for.
void OrvantaOnlineController::armStageTimer(StageTimer& timer, double seconds, std::function<void()> fire) {
  cancelStageTimer(timer);
  const uint64_t gen = ++timer.gen;
  timer.armed = true;
  std::weak_ptr<int> alive = _alive;
  StageTimer* t = &timer;
  timer.id = orvanta::mainExecutor().postAfterCancellable(std::max(0.0, seconds), [alive, t, gen, fire] {
    if (alive.expired() || gen != t->gen) return;
    // Cleared before fire() so that the callback can arm the same timer again; clearing afterwards
    // would wipe the new id.
    t->armed = false;
    t->id = 0;
    fire();
  });
}

// Can be called on an idle timer. The generation moves on even without an id, which also stops a
// callback that cancel() comes too late for.
void OrvantaOnlineController::cancelStageTimer(StageTimer& timer) {
  if (timer.id) orvanta::mainExecutor().cancel(timer.id);
  timer.id = 0;
  timer.armed = false;
  ++timer.gen;
}

// ---------------------------------------------------------------- addresses and connecting

std::string OrvantaOnlineController::stageRelayURL(int kind) const {
  // Without an album the result is empty, which both openers take as a reason to open nothing.
  const std::optional<QString> album = stageAlbumId();
  if (!album) return {};
  // The relay is asked for news since the higher of two versions, but the held one counts only
  // when _stageVersionFrom is 1. With 40 from the relay and 42 held, since is 42; with another
  // source it stays 40.
  int64_t since = _stageRelayVersion;
  if (_stageVersionFrom == 1 && _stageVersion > since) since = _stageVersion;
  return stage::relayUrl(kind, stage::hostOf(_env.api_base_url), album->toStdString(), stageLineupId(), since,
                         int64_t(std::floor(wallNow() * 1000)));
}

// These posts cannot be cancelled, so several may be pending at once. The first check in
// stageConnect turns the surplus ones into no-ops once a socket or stream exists.
void OrvantaOnlineController::stageConnectIn(double seconds) {
  std::weak_ptr<int> alive = _alive;
  orvanta::mainExecutor().postAfter(seconds, [this, alive] {
    if (!alive.expired()) stageConnect();
  });
}

void OrvantaOnlineController::stageConnect() {
  // One connection at a time: a caller that wants a new one must have reset the old one first.
  if (_stageSocket || _stageStream || _deps.stageRelayOff) return;
  const std::optional<QString> album = stageAlbumId();
  if (!_signedIn || _tokens.access_token.empty() || !album) {
    // Sign-in, token or album may still be on the way, so this looks again every 5 s until all
    // three are there. An inactive call, below, schedules no such retry.
    stageConnectIn(5);
    return;
  }
  if (!stageCallActive()) return;
  _stageSocketAlbum = *album;
  switch (_stageLadder.channel) {
    case stage::kWebSocket: stageOpenSocket(false); break;
    case stage::kSSE: stageOpenStream(true); break;
    case stage::kLongPoll: stageOpenStream(false); break;
    // On the polling rung nothing is opened; the probe scheduled below is the way back up.
    default: break;
  }
  if (_stageLadder.channel != stage::kWebSocket) stageScheduleProbe();
}

// A probe opens the socket beside the running fallback and leaves the ladder alone until the
// socket proves itself. The same function serves the ordinary connection on the top rung.
void OrvantaOnlineController::stageOpenSocket(bool probe) {
  const std::string url = stageRelayURL(0);
  if (url.empty()) return;
  _stageSocketProbe = probe;
  orvanta::ws::Options options;
  options.headers = {{"Authorization", "Bearer " + _tokens.access_token}, {"User-Agent", kRelayAgent}};
  options.timeout = 20;
  // A frame carries the whole running order: thousands of names are well over
  // the layer's default limit.
  options.max_message = kRelayMaxMessage;
  // Each socket gets its own generation, and its handlers do nothing once the number has moved on.
  // This keeps late events of a closed socket from being charged to its successor.
  const uint64_t gen = ++_stageSocketGen;
  std::weak_ptr<int> alive = _alive;
  auto current = [this, alive, gen] { return !alive.expired() && gen == _stageSocketGen && _stageSocket; };
  orvanta::ws::Handlers h;
  auto heard = [this, current](const std::string* text) {
    if (!current()) return;
    // The first text or binary message is what counts as opening, not the connect call. The
    // opening is handled before the message, so a hello can turn presence on after the reset in
    // stageSocketOpened.
    if (!_stageSocketOpen) stageSocketOpened();
    _stageSocketHeardAt = nowRef();
    if (text && !text->empty()) stageRelayMessage(*text);
  };
  h.text = [heard](std::string text) { heard(&text); };
  // Binary content is not read, but it does prove that the socket is alive.
  h.binary = [heard](std::string) { heard(nullptr); };
  h.pong = [this, current] {
    if (!current()) return;
    // A pong also renews the frame time that the presence health check uses, so a quiet but
    // answering socket does not look stale there.
    _stageFrameAt = _stageSocketHeardAt = nowRef();
  };
  h.ended = [this, current](const orvanta::ws::Ended& e) {
    if (current()) stageSocketFailedWithStatus(e.http_status);
  };
  _stageSocket = orvanta::ws::WebSocket::connect(url, options, std::move(h),
                                                 [](std::function<void()> fn) { orvanta::mainAsync(std::move(fn)); });
  // The watch gives the socket 5 s to deliver something, well inside the 20 s of options.timeout.
  // Status 0 stands for a failure without an HTTP answer.
  armStageTimer(_stageOpenWatch, 5, [this, gen] {
    if (gen == _stageSocketGen && _stageSocket && !_stageSocketOpen) stageSocketFailedWithStatus(0);
  });
}

void OrvantaOnlineController::stageSocketOpened() {
  cancelStageTimer(_stageOpenWatch);
  // Read before the channel is overwritten, since it decides below whether a fallback has to be
  // closed.
  const int was = _stageLadder.channel;
  _stageSocketOpen = true;
  _stageFailures = 0;
  _stageSocketProbe = false;
  _stageLadder.open = true;
  _stageLadder.channel = stage::kWebSocket;
  // One successful opening clears the record of all rungs, so a later fall starts counting from
  // zero on each.
  _stageLadder.socketFails = _stageLadder.sseFails = _stageLadder.longPollFails = 0;
  stagePresenceReset();
  startStagePing();
  if (was != stage::kWebSocket) {
    orvanta_field_log("[Orvanta][STAGE] relay socket on 8443 is back: using it, the fallback closed");
    closeStageStream();
    cancelStageTimer(_stageProbeTimer);
  }
  stagePostStatus();
}

// Shared end for a refused, silent or dropped socket. The flags are copied first because the
// teardown clears them, and the generation is raised so that the close itself cannot report a
// second failure.
void OrvantaOnlineController::stageSocketFailedWithStatus(int status) {
  cancelStageTimer(_stageOpenWatch);
  const bool wasOpen = _stageSocketOpen;
  const bool wasProbe = _stageSocketProbe;
  stopStagePing();
  if (_stageSocket) _stageSocket->close(1001);
  _stageSocket.reset();
  ++_stageSocketGen;
  _stageSocketOpen = _stageSocketProbe = false;
  // A failed probe costs nothing: the fallback stream, its failure counts and its presence state
  // stay as they were.
  if (wasProbe) {
    orvanta_field_logf("[Orvanta][STAGE] socket probe on 8443 failed (HTTP {}): staying on {}", status,
                       stage::rungName(_stageLadder.channel));
    return;
  }
  const int was = _stageLadder.channel;
  if (_stageLadder.channel == stage::kWebSocket) {
    _stageLadder.open = false;
    if (wasOpen) {
      _stageLadder.socketFails = 0;
    } else if (_stageLadder.socketFails++ >= 1) {
      _stageLadder.channel = stage::kSSE;
    }
  }
  stagePresenceReset();
  stagePostStatus();
  // Staying on the same rung means waiting with a growing failure count; a new rung is tried at
  // once with the count back at zero.
  if (_stageLadder.channel == was) {
    stageDropped();
  } else {
    orvanta_field_logf("[Orvanta][STAGE] relay socket did not open on 8443 twice (HTTP {}): SSE on 443", status);
    _stageFailures = 0;
    stageConnect();
  }
}

// ---------------------------------------------------------------- ping and drops

void OrvantaOnlineController::startStagePing() {
  // Starts the silence count at the opening, so the first tick has a valid time to compare with.
  _stageSocketHeardAt = nowRef();
  armStagePingTimer();
}

void OrvantaOnlineController::armStagePingTimer() {
  // Repeating: armed again before the tick, which may stop it.
  armStageTimer(_stagePingTimer, 20, [this] {
    armStagePingTimer();
    stagePingTick(nowRef());
  });
}

void OrvantaOnlineController::stopStagePing() {
  cancelStageTimer(_stagePingTimer);
  _stageSocketHeardAt = 0;
}

void OrvantaOnlineController::stagePingTick(double now) {
  if (!_stageSocket || !_stageSocketOpen) {
    stopStagePing();
    return;
  }
  // Silence is checked at the 20 s ticks, so the drop comes at the first tick past 45 s. If
  // nothing is heard after time 0, the ticks at 20 and 40 still ping and the one at 60 drops the
  // socket.
  if (_stageSocketHeardAt > 0 && now - _stageSocketHeardAt > 45) {
    orvanta_field_logf("[Orvanta][STAGE] relay socket silent for {:.0f} s (no pong, no message): dropped, reconnecting",
                       now - _stageSocketHeardAt);
    // This also cancels the ping timer that was armed again just before the tick.
    stageSocketFailedWithStatus(0);
    return;
  }
  _stageSocket->ping();
}

// Callers must have torn down the old connection already, or the delayed stageConnect returns
// without doing anything.
void OrvantaOnlineController::stageDropped() {
  _stageLadder.open = false;
  // The delay uses the failure count before it is raised. The random part is rounded to steps of
  // 1/999: a fraction of 0.5 gives round(499.5) / 999, which is 500/999.
  const double delay =
      stage::reconnectDelay(_stageFailures, std::round(_deps.randomFraction() * 999) / 999);
  ++_stageFailures;
  stageConnectIn(delay);
}

// ---------------------------------------------------------------- the socket probe from a lower rung

void OrvantaOnlineController::stageScheduleProbe() {
  // The first fall to a lower rung counts as a probe just made, so the first real one comes 180 s
  // later.
  if (_stageLadder.lastProbeAt <= 0) _stageLadder.lastProbeAt = nowRef();
  // Last probe at 1000 and now 1100 leaves 80 s. At 1500 the sum is negative and the floor of 1 s
  // applies.
  const double in = std::max(1.0, _stageLadder.lastProbeAt + 180 - nowRef());
  armStageTimer(_stageProbeTimer, in, [this] { stageProbeSocket(); });
}

void OrvantaOnlineController::stageProbeSocket() {
  // The conditions are tested again when the timer fires, as the call may have ended or the user
  // signed out meanwhile. If they fail on a lower rung, the probe is merely scheduled again.
  if (!_stageSocket && _stageLadder.channel != stage::kWebSocket && nowRef() - _stageLadder.lastProbeAt >= 180 &&
      stageCallActive() && _signedIn) {
    // Stamped before the next scheduling, which then works out a full 180 s.
    _stageLadder.lastProbeAt = nowRef();
    orvanta_field_logf("[Orvanta][STAGE] relay on {}: trying the socket on 8443 again",
                       stage::rungName(_stageLadder.channel));
    stageOpenSocket(true);
    stageScheduleProbe();
  } else if (_stageLadder.channel != stage::kWebSocket) {
    stageScheduleProbe();
  }
}

// ---------------------------------------------------------------- event stream and long poll

void OrvantaOnlineController::stageOpenStream(bool sse) {
  // Both lower rungs share this code. The event stream stays open for up to 900 s and brings many
  // frames, while a long poll is one request of up to 60 s that is repeated after each answer.
  const std::string url = stageRelayURL(sse ? 1 : 2);
  if (url.empty()) return;
  orvanta::online::EventStreamRequest r;
  r.url = url;
  r.sse = sse;
  r.headers = {"Authorization: Bearer " + _tokens.access_token, std::string("User-Agent: ") + kRelayAgent,
               sse ? "Accept: text/event-stream" : "Accept: application/json", "Cache-Control: no-cache",
               "Pragma: no-cache"};
  r.low_speed_time = sse ? 60 : 40;
  r.timeout = sse ? 900 : 60;
  r.max_frame = kRelayMaxMessage;
  // Works like the socket's generation: closeStageStream raises it, and callbacks of the old
  // stream then fall silent.
  const uint64_t gen = ++_stageStreamGen;
  _stageStreamGotMessage = false;
  std::weak_ptr<int> alive = _alive;
  auto current = [this, alive, gen] { return !alive.expired() && gen == _stageStreamGen && _stageStream; };
  _stageStream = orvanta::online::EventStream::start(
      r,
      [this, current](std::string text) {
        if (!current()) return;
        _stageStreamGotMessage = true;
        stageRelayMessage(text);
      },
      [this, current, sse](int status, std::string error) {
        if (current()) stageStreamEnded(sse, status, QString::fromStdString(error), _stageStreamGotMessage);
      },
      [](std::function<void()> fn) { orvanta::mainAsync(std::move(fn)); });
  // Only the event stream gets the 5 s watch, because its hello is what sets the ladder open. A
  // long poll has no such greeting to wait for and relies on its own timeouts.
  if (sse)
    armStageTimer(_stageOpenWatch, 5, [this, gen] {
      if (gen != _stageStreamGen || !_stageStream || _stageLadder.open) return;
      orvanta_field_log("[Orvanta][STAGE] SSE gave no hello within 5 s");
      stageStreamEnded(true, 0, QString(), false);
    });
}

void OrvantaOnlineController::stageStreamEnded(bool sse, int status, const QString& error, bool gotMessage) {
  cancelStageTimer(_stageOpenWatch);
  // A good end needs HTTP 200 and at least one message, and for SSE also a hello, which set open.
  // It is worked out before the branches below clear that flag.
  const bool good = status == 200 && gotMessage && (!sse || _stageLadder.open);
  closeStageStream();
  // For a long poll this is the normal course: the answer has come and the next request goes out
  // at once. The ladder stays open in between, and presence is not reset.
  if (!sse && good) {
    _stageFailures = 0;
    stageConnect();
    return;
  }
  // A healthy event stream that ran its course is not a failure. It keeps its rung and its count
  // and is opened again after 2 s.
  if (sse && good) {
    if (_stageLadder.channel == stage::kSSE) _stageLadder.open = false;
    stagePresenceReset();
    _stageFailures = 0;
    stagePostStatus();
    stageConnectIn(2);
    return;
  }
  const int was = _stageLadder.channel;
  if (sse) {
    if (_stageLadder.channel == stage::kSSE) {
      _stageLadder.open = false;
      // The second failure without a hello in between moves on to the long poll, since a hello
      // sets the count back to zero.
      if (_stageLadder.sseFails++ >= 1) _stageLadder.channel = stage::kLongPoll;
    }
    stagePresenceReset();
  } else if (_stageLadder.channel == stage::kLongPoll) {
    _stageLadder.open = false;
    // Counts 0 and 1 stay here and the third failure, at 2, goes to plain polling. A version or
    // idle frame resets the count.
    if (_stageLadder.longPollFails++ >= 2) _stageLadder.channel = stage::kPolling;
  }
  const bool moved = _stageLadder.channel != was;
  orvanta_field_logf("[Orvanta][STAGE] relay {} failed (HTTP {}{}){}", sse ? "SSE" : "long-poll", status,
                     error.isEmpty() ? std::string() : ", " + error.toStdString(),
                     moved ? std::string(": now ") + stage::rungName(_stageLadder.channel) : std::string());
  stagePostStatus();
  if (!moved) {
    stageDropped();
  } else {
    _stageFailures = 0;
    stageConnect();
  }
}

// Can be called with no stream open. The raised generation matters even then, as the watch
// compares against it.
void OrvantaOnlineController::closeStageStream() {
  if (_stageStream) _stageStream->cancel();
  _stageStream.reset();
  ++_stageStreamGen;
}

// ---------------------------------------------------------------- closing and restarting

void OrvantaOnlineController::closeStageSocket() {
  // Closes every relay connection and its timers, but keeps the rung and the failure counts, so a
  // restart goes on from the rung in use. A reconnect already posted still runs, and stageConnect
  // decides then whether to open anything.
  stopStagePing();
  if (_stageSocket) _stageSocket->close(1001);
  _stageSocket.reset();
  ++_stageSocketGen;
  _stageSocketOpen = _stageSocketProbe = false;
  closeStageStream();
  cancelStageTimer(_stageOpenWatch);
  cancelStageTimer(_stageProbeTimer);
  _stageLadder.open = false;
  _stageSocketAlbum.reset();
  stagePresenceReset();
}

void OrvantaOnlineController::restartStageSocket(const QString& reason) {
  if (_stageSocket || _stageStream)
    orvanta_field_logf("[Orvanta][STAGE] relay reopened: {} (was album {}, now {})", reason.toStdString(),
                       _stageSocketAlbum.value_or(QStringLiteral("-")).toStdString(),
                       stageAlbumId().value_or(QStringLiteral("-")).toStdString());
  closeStageSocket();
  _stageFailures = 0;
  // Version and lineup seen so far may belong to another album; kept, they would go into the next
  // URL and the next comparison.
  _stageRelayVersion = -1;
  _stageSeenLineup = -1;
  stageConnect();
}

// ---------------------------------------------------------------- frames

void OrvantaOnlineController::stageRelayMessage(const std::string& text) {
  nlohmann::json j;
  const std::optional<stage::Frame> f = stage::readFrame(text, &j);
  // Unreadable text is dropped before the frame time is renewed, so it does not count as a sign of
  // health.
  if (!f) return;
  // Renewed before the album check: a frame for another album still shows that the relay is
  // delivering.
  _stageFrameAt = nowRef();
  const std::string& type = f->type;
  bool turnedPresenceOn = false;
  // A hello decides afresh whether the relay pushes presence; a missing field means no. Hellos on
  // the long poll are left out.
  if (type == "hello" && _stageLadder.channel != stage::kLongPoll) {
    _stagePresencePush = f->presencePush.value_or(false);
    if (_stagePresencePush) {
      startStagePresenceTick();
      turnedPresenceOn = true;
    }
  }
  const double nowMs = std::floor(wallNow() * 1000);
  // The offset is relay time minus local time in milliseconds: 10,500 against 10,000 gives +500.
  // Version frames feed the delay sample further down instead.
  if (f->at > 0 && (type == "hello" || type == "ping" || type == "idle")) _stageDelay.addOffset(f->at - nowMs);
  if (type == "hello" && _stageLadder.channel == stage::kSSE) {
    cancelStageTimer(_stageOpenWatch);
    _stageLadder.open = true;
    _stageLadder.sseFails = 0;
    stagePostStatus();
  }
  // A long poll counts as open once it has answered with either of these, even if nothing is new.
  if (_stageLadder.channel == stage::kLongPoll && (type == "version" || type == "idle")) {
    _stageLadder.open = true;
    _stageLadder.longPollFails = 0;
  }
  const QString album = stageAlbumId().value_or(QString());
  // A frame that names no album is taken as meant for the selected one.
  if (f->album && QString::fromStdString(*f->album) != album) return;
  if (type == "presence") {
    stagePresenceMessage(j);
    return;
  }
  if (type != "hello" && type != "version") return;

  const int64_t chosen = stageLineupId();
  // With no lineup chosen, the one named by the hello becomes the reference. The state's own
  // lineup goes first: stateLineup 7 with lineup 3 gives 7, and if neither is positive the old
  // value stays.
  if (type == "hello" && chosen <= 0) {
    const int64_t named = f->push.stateLineup >= 1 ? f->push.stateLineup : f->push.lineup;
    if (named > 0) _stageSeenLineup = named;
  }
  stage::Held held;
  bool numeric = false;
  held.album = album.toLongLong(&numeric);
  if (!numeric) held.album = 0;
  held.viaHub = hubServesSelectedAlbum();
  // -1 means that no comparable version is held, as when the state has another source.
  held.version = _stageVersionFrom == 1 ? _stageVersion : -1;
  held.chosenLineup = std::max<int64_t>(0, chosen);
  held.seenLineup = _stageSeenLineup;
  held.contentVersion = _stageContentVersion;

  if (type == "version" && f->at > 0) {
    const double delay = _stageDelay.sample(f->at, nowMs);
    // The first three samples are logged, then at most one a minute.
    if (nowMs - _stageDelayLoggedAt > 60000 || _stageDelay.count_ <= 3) {
      _stageDelayLoggedAt = nowMs;
      orvanta_field_logf(
          "[Orvanta][STAGE] push v{} over {}: {:.0f} ms from Orvanta Media (relay {:.0f} ms) · p50 {:.0f} ms, p95 {:.0f} "
          "ms over {}",
          f->push.version, stage::rungName(_stageLadder.channel), delay, f->relayAt > 0 ? f->relayAt - f->at : 0.0,
          _stageDelay.percentile(50), _stageDelay.percentile(95), _stageDelay.samples_.size());
    }
  }
  const int64_t effective = chosen > 0 ? chosen : _stageSeenLineup;
  // The version only rises, and a frame naming a different lineup may not raise it. With lineup 7
  // in effect and version 40, a v42 for lineup 9 leaves 40, so the next URL does not skip news for
  // lineup 7.
  if (f->push.version >= 0 && f->push.version > _stageRelayVersion &&
      (f->push.lineup < 0 || f->push.lineup == effective || effective <= 0))
    _stageRelayVersion = f->push.version;

  const stage::Decision d = stage::decide(f->push, held);
  switch (d.action) {
    case stage::kApply: {
      const auto started = std::chrono::steady_clock::now();
      // A state that cannot be applied falls back to reading it by poll, so the push is not lost.
      if (stageApplyState(j["state"], false, true)) {
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        orvanta_field_logf("[Orvanta][STAGE] push v{} applied from the relay's state in {:.0f} ms (no fetch){}",
                           f->push.stateVersion, ms, d.rowsChanged ? "; rows changed, fetching them" : "");
        // The applied push stands in for a successful fetch, so the status fields are set as one
        // would leave them.
        _stageReachable = true;
        _stageHTTP = 200;
        _stageViaHubNow = false;
        stagePostStatus();
      } else {
        stagePushedVersion(f->push.version, QStringLiteral("the relay (state not applied)"));
      }
      break;
    }
    case stage::kFetch:
      stagePushedVersion(f->push.version, QStringLiteral("the relay (%1)").arg(QString::fromUtf8(d.reason)));
      break;
    case stage::kHub: stagePushedVersion(f->push.version, QStringLiteral("the relay (reading the venue hub)")); break;
    default: break;
  }
  // When this hello has just turned presence on, a fresh poll replaces the pending one. The fetch
  // and hub cases are left out because stagePushedVersion has polled already.
  if ((d.action == stage::kIgnore || d.action == stage::kApply) && turnedPresenceOn && !hubServesSelectedAlbum()) {
    cancelStagePoll();
    stagePoll();
  }
}

void OrvantaOnlineController::stagePushedVersion(int64_t version, const QString& from) {
  _stagePushAt = nowRef();
  _stagePushVersion = version;
  orvanta_field_logf("[Orvanta][STAGE] push v{} from {}: reading the state", version, from.toStdString());
  // The pending poll is cancelled first, so the immediate one takes its place instead of adding to
  // it.
  cancelStagePoll();
  stagePoll();
}

// ---------------------------------------------------------------- presence

bool OrvantaOnlineController::stagePresenceHealthyAt(double now) const {
  return stage::presenceHealthy(_stagePresencePush, _stageLadder.open, _stageLadder.channel, _stageFrameAt, now);
}

void OrvantaOnlineController::startStagePresenceTick() {
  // A repeated hello must not arm it again, which would keep pushing the 5 s tick back.
  if (!_stagePresenceTimer.armed) armStagePresenceTimer();
}

void OrvantaOnlineController::armStagePresenceTimer() {
  armStageTimer(_stagePresenceTimer, 5, [this] {
    // Armed before the tick so that the tick can stop the repetition by cancelling.
    armStagePresenceTimer();
    stagePresenceTick(nowRef());
  });
}

void OrvantaOnlineController::stagePresenceTick(double now) {
  const bool viaHub = hubServesSelectedAlbum();
  // The slow safety poll is acceptable only while pushed presence is healthy. Otherwise the normal
  // interval comes back here, without waiting for the connection to report its end.
  if (_stagePollSlow && !stagePresenceHealthyAt(now)) {
    const double interval = stagePollInterval(viaHub);
    orvanta_field_logf("[Orvanta][STAGE] relay no longer healthy for presence ({}{}): safety poll back to {:.1f} s",
                       stage::rungName(_stageLadder.channel),
                       _stageFrameAt > 0 ? fmt::format(", last frame {:.0f} s ago", now - _stageFrameAt) : std::string(),
                       interval);
    stageScheduleIn(interval);
  }
  if (_stagePresencePush) {
    if (_stageCallerNow && !viaHub) {
      // No frame arrives when a caller merely goes quiet, so the held entry is aged locally. It is
      // stored and announced only when the online flag flips, not on every tick.
      const nlohmann::json aged = stageCallerAgedNow(*_stageCallerNow, wallNow());
      auto online = [](const nlohmann::json& c) {
        const auto o = c.find("online");
        // Takes a boolean or a number other than zero as online; a missing field or another type
        // is offline.
        return o != c.end() && (o->is_boolean() ? o->get<bool>() : o->is_number() && o->get<double>() != 0);
      };
      if (online(aged) != online(*_stageCallerNow)) {
        const auto text = [&aged](const char* key, const char* none) {
          const auto v = aged.find(key);
          return v != aged.end() && v->is_string() ? v->get<std::string>() : std::string(none);
        };
        orvanta_field_logf("[Orvanta][STAGE] caller {} now {} (seen_at {})", text("name", "?"),
                           online(aged) ? "online" : "offline", text("seen_at", "-"));
        _stageCallerNow = aged;
        OrvantaNotificationCenter::defaultCenter().post(
            kOrvantaStageCallState, {{QStringLiteral("changed"), false}, {QStringLiteral("caller"), orvanta_json_variant(aged)}});
      }
    }
    if (_stagePresencePush) return;
  }
  if (_stagePollSlow) return;
  // Reached when presence is neither pushed nor needed by a slow poll. stagePresenceReset leaves
  // the timer running, and it ends itself here at a later tick.
  cancelStageTimer(_stagePresenceTimer);
}

void OrvantaOnlineController::stagePresenceReset() {
  _stagePresencePush = false;
  // Zero keeps the last frame of the old connection from vouching for the next one.
  _stageFrameAt = 0;
  if (_stagePollSlow) {
    const double interval = stagePollInterval(hubServesSelectedAlbum());
    orvanta_field_logf("[Orvanta][STAGE] relay connection ended: safety poll back to {:.1f} s", interval);
    stageScheduleIn(interval);
  }
}

nlohmann::json OrvantaOnlineController::stageCallerAgedNow(const nlohmann::json& caller, double wallSeconds) const {
  // Seconds become whole milliseconds, 12.3456 giving 12345, and the measured clock offset goes
  // along because seen times come from another clock.
  return stage::callerAgedNow(caller, std::floor(wallSeconds * 1000), _stageDelay.clockOffset());
}

void OrvantaOnlineController::stagePresenceMessage(const nlohmann::json& frame) {
  const auto callerIt = frame.find("caller");
  // A missing caller field says nothing and is ignored, whereas one that is present but not an
  // object clears the caller below.
  if (callerIt == frame.end()) return;
  if (hubServesSelectedAlbum()) return;
  bool numeric = false;
  int64_t album = stageAlbumId().value_or(QString()).toLongLong(&numeric);
  if (!numeric) album = -1;
  const int64_t frameAlbum = stage::frameInteger(frame, "album");
  const int64_t frameLineup = stage::frameInteger(frame, "lineup");
  const int64_t chosen = stageLineupId();
  const int64_t effective = chosen >= 1 ? chosen : _stageSeenLineup;
  // Negative means unknown on either side, and an unknown album does not block the frame.
  if (!(frameAlbum < 0 || frameAlbum == album || album < 0)) return;
  if (!(frameLineup < 1 || frameLineup == effective)) return;
  const int64_t heldVersion = _stageVersionFrom == 1 ? _stageVersion : -1;
  const int64_t version = stage::frameInteger(frame, "version");
  if (heldVersion >= 0 && version >= 0) {
    // With 42 held, a frame at 41 is stale and dropped, 43 triggers a full read as the state is
    // behind, and 42 is used directly. If either version is unknown, the frame is used as well.
    if (version < heldVersion) return;
    if (version > heldVersion) {
      stagePushedVersion(version, QStringLiteral("the relay (presence from a newer version)"));
      return;
    }
  }
  std::optional<nlohmann::json> caller;
  if (callerIt->is_object()) {
    nlohmann::json c = *callerIt;
    const auto station = c.find("station");
    // An empty station is ruled out first, so it can never match an empty install id.
    c["me"] = station != c.end() && station->is_string() && !station->get<std::string>().empty() &&
              station->get<std::string>() == orvanta_install_id(prefs());
    // Aged before it is stored, so a caller whose frame is already old does not show as online
    // until the next tick.
    caller = stageCallerAgedNow(c, wallNow());
  }
  _stageCallerNow = caller;
  OrvantaNotificationCenter::defaultCenter().post(
      kOrvantaStageCallState,
      {{QStringLiteral("changed"), false}, {QStringLiteral("caller"), caller ? orvanta_json_variant(*caller) : QVariant()}});
}
