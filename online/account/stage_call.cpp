// Veriz Arad on the online controller: whether it is active, the state poll
// of the service (or of a venue hub), taking each state in and the status
// it posts. Main thread; the poll's request runs on the utility pool.
#include <QString>
#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "base/field_log.h"
#include "online/account/core/http.h"
#include "online/account/online_controller.h"
#include "platform/mainloop/main_queue.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "stagecall/core/performer.h"
#include "stagecall/core/polling.h"

namespace stage = orvanta::online::stage;

namespace {

// The executor's clock, for deadlines and elapsed times such as _stageLimitedUntil and
// _stagePushAt. Timestamps sent out or compared with a caller use wallNow() instead, so the two
// must not be mixed in one subtraction.
double nowRef() { return orvanta::mainExecutor().now(); }

QVariantList textList(const std::vector<std::string>& items) {
  QVariantList out;
  for (const auto& i : items) out << QString::fromStdString(i);
  return out;
}

QVariantMap notReviewedMap(const stage::NotReviewed& n) {
  auto q = [](const std::string& s) { return QString::fromStdString(s); };
  return {{QStringLiteral("uid"), q(n.uid)},         {QStringLiteral("number"), q(n.number)},
          {QStringLiteral("name"), q(n.name)},       {QStringLiteral("message"), q(n.message)},
          {QStringLiteral("reason"), q(n.reason)},   {QStringLiteral("reviewed_uid"), q(n.reviewed_uid)}};
}

}  // namespace

// ---------------------------------------------------------------- activation

void OrvantaOnlineController::setStageCallTurnedOn(bool on) {
  // Turning on needs a sign-in, current or lapsed, and an album; turning off needs neither. A
  // refused or repeated request still refreshes, so that the view falls back to the value really
  // held.
  if (on == _stageTurnedOn || (on && ((!_signedIn && !signInLapsed()) || !stageAlbumId()))) {
    refresh();
    return;
  }
  // Set before stageCallReconsider, which works out from this flag whether to start or stop.
  _stageTurnedOn = on;
  prefs().setBool(QStringLiteral("OrvantaStageCallTurnedOn"), on);
  orvanta_field_logf("[Orvanta][STAGE] Veriz Arad {} in Settings", on ? "enabled" : "disabled");
  stageCallReconsider();
  refresh();
}

// The selected album wins. The remembered one stands in while the album list has not been set yet
// and a sign-in is held or lapsed; once the list is there, an empty selection means no album.
std::optional<QString> OrvantaOnlineController::stageAlbumId() const {
  if (!_selectedAlbumId.isEmpty()) return _selectedAlbumId;
  if (!_albums && (_signedIn || signInLapsed())) {
    const QString remembered = prefs().stringForKey(QStringLiteral("OrvantaMediaAlbumId"));
    if (!remembered.isEmpty()) return remembered;
  }
  return std::nullopt;
}

bool OrvantaOnlineController::stageCallActive() const {
  return _stageTurnedOn && (_signedIn || signInLapsed()) && stageAlbumId().has_value();
}

// Compares what should be running with _stageActive and starts or stops the hub search, socket and
// poll on a change. It must be called after a change to the switch, the sign-in or the album;
// repeated calls without a change are harmless.
void OrvantaOnlineController::stageCallReconsider() {
  if (_signedIn) {
    // Remembers that a sign-in was seen, so that being signed out at startup is not taken for a
    // sign-out and does not clear the stored switch.
    _stageSawSignIn = true;
  } else if (signInLapsed()) {
    _stageSawSignIn = true;
    // Compared by prefix, because the poll also notes "kept on: session lapsed, following the
    // venue hub". An exact match would let the two notes replace one another and fill the log.
    if (_stageTurnedOn && !_stageGateNote.value_or(QString()).startsWith(QLatin1String("kept on: session lapsed")))
      noteStageGate(QStringLiteral("kept on: session lapsed, renewing"));
  } else if (_stageSawSignIn) {
    // Cleared so that one sign-out is handled once. The switch goes off in the preferences too, so
    // a later sign-in does not turn it back on by itself.
    _stageSawSignIn = false;
    _stageGateNote.reset();
    if (_stageTurnedOn) {
      orvanta_field_logf("[Orvanta][STAGE] Veriz Arad switched off: {}",
                         _signedOutWhy == QStringLiteral("revoked") ? "Orvanta Media refused it (device code revoked)"
                                                                     : "signed out by user");
      _stageTurnedOn = false;
      prefs().setBool(QStringLiteral("OrvantaStageCallTurnedOn"), false);
    }
  }
  const bool active = stageCallActive();
  if (active == _stageActive) return;
  _stageActive = active;
  std::string state = "on";
  if (!active) {
    std::vector<std::string> needs;
    // A sign-out has already cleared the switch above, so it gives "off (needs a sign-in and
    // Enabled in Settings)". If neither need applies, the album is the one condition of
    // stageCallActive left, which is why two entries are the most there can be.
    if (!_signedIn && !signInLapsed()) needs.push_back("a sign-in");
    if (!_stageTurnedOn) needs.push_back("Enabled in Settings");
    if (needs.empty()) needs.push_back("an album");
    state = "off (needs " + needs[0] + (needs.size() > 1 ? " and " + needs[1] : std::string()) + ")";
  }
  orvanta_field_logf("[Orvanta][STAGE] Veriz Arad {} for album {}", state,
                     stageAlbumId().value_or(QStringLiteral("-")).toStdString());
  if (active) {
    startHubBrowsing();
    restartStageSocket(QStringLiteral("Veriz Arad on"));
    stageScheduleIn(0);
  } else {
    closeStageSocket();
    // Forgetting the version and what was on stage makes the next activation start as if no state
    // had been received, and announce the row on stage again.
    _stageOnNow.reset();
    _stageVersion = -1;
    stopHubBrowsing();
  }
  // Runs for both directions. After switching off it drops an answer still under way, and the poll
  // it schedules then finds the feature inactive and checks again every 30 seconds.
  stageSourceChanged();
}

// Polls repeat the same note every few seconds, so it is logged when its text differs from the
// last one.
void OrvantaOnlineController::noteStageGate(const QString& note) {
  if (note == _stageGateNote.value_or(QString())) return;
  _stageGateNote = note;
  orvanta_field_logf("[Orvanta][STAGE] {}", note.toStdString());
}

// ---------------------------------------------------------------- the state poll

void OrvantaOnlineController::stageScheduleIn(double seconds, bool slow) {
  // There is one poll timer: a new schedule replaces the pending one, whether it is sooner or
  // later. The slow flag is kept so that the change to the slow rhythm is logged once.
  _stagePollSlow = slow;
  if (slow) startStagePresenceTick();
  orvanta::Executor& main = orvanta::mainExecutor();
  if (_stageTimer) main.cancel(_stageTimer);
  // The generation covers a callback that cancel no longer reaches: it finds a newer number and
  // does nothing. The weak token is tested first, because the controller may be gone by then.
  const uint64_t gen = ++_stageTimerGen;
  std::weak_ptr<int> alive = _alive;
  _stageTimer = main.postAfterCancellable(std::max(0.0, seconds), [this, alive, gen] {
    if (alive.expired() || gen != _stageTimerGen) return;
    _stageTimer = 0;
    stagePoll();
  });
}

// Raising the generation also disarms a callback already on its way. A request that is running is
// not affected; stageSourceChanged is what drops its answer.
void OrvantaOnlineController::cancelStagePoll() {
  if (_stageTimer) orvanta::mainExecutor().cancel(_stageTimer);
  _stageTimer = 0;
  ++_stageTimerGen;
}

// Drops the answer under way by raising the poll generation, then polls at once. The busy flag has
// to be cleared here, since the dropped answer's handler returns before it would clear it, and
// polling would stay blocked.
void OrvantaOnlineController::stageSourceChanged() {
  ++_stagePollGen;
  _stageBusy = false;
  _stagePollAgain = false;
  stageScheduleIn(0);
}

double OrvantaOnlineController::stagePollInterval(bool viaHub) const {
  return stage::pollInterval(viaHub, _stageLadder.open, _stageLadder.channel);
}

// Presence counts as healthy for the service alone, not for a hub. The random fraction is rounded
// to thousandths, so 0.73468 goes in as 0.735.
double OrvantaOnlineController::stageSafetyPollInterval(bool viaHub, bool* slow) {
  const bool healthy = !viaHub && stagePresenceHealthyAt(nowRef());
  return stage::safetyPollInterval(viaHub, healthy, std::round(_deps.randomFraction() * 1000) / 1000,
                                   stagePollInterval(viaHub), slow);
}

// One request runs at a time: a call made meanwhile sets _stagePollAgain, and the answer's handler
// polls again. The early returns taken before a request starts schedule the next try themselves,
// otherwise polling would end there.
void OrvantaOnlineController::stagePoll() {
  if (_stageBusy) {
    _stagePollAgain = true;
    return;
  }
  // A lapsed sign-in passes this first gate because a hub is asked with its own key. Without a hub
  // it is stopped further down, where the service's token is needed.
  const bool serviceUsable = _signedIn && !_tokens.access_token.empty();
  if (!serviceUsable && !signInLapsed()) {
    stageScheduleIn(5);
    return;
  }
  const std::optional<QString> album = stageAlbumId();
  if (!album) {
    stageScheduleIn(5);
    return;
  }
  if (!stageCallActive()) {
    stageScheduleIn(30);
    return;
  }
  const bool viaHub = hubServesSelectedAlbum();
  if (!viaHub && !serviceUsable) {
    noteStageGate(QStringLiteral("kept on: session lapsed, renewing"));
    stageScheduleIn(5);
    return;
  }
  // The socket is tied to one album, so it is restarted here when the selection has moved on since
  // it was opened.
  if (_stageSocketAlbum && *_stageSocketAlbum != *album) restartStageSocket(QStringLiteral("album changed"));
  const int source = viaHub ? 2 : 1;
  // The limit was set by the service, so polls to a hub are not held back by it. The timer is set
  // for the rest of the wait: 12 seconds left means the next try comes in 12.
  if (!viaHub && nowRef() < _stageLimitedUntil) {
    stageScheduleIn(_stageLimitedUntil - nowRef());
    return;
  }
  _stageBusy = true;
  _stagePollAgain = false;
  // Versions of the service (1) and of a hub (2) are not comparable. With v42 held from the
  // service, a first hub poll sends -1. _stageSourceNew is set when there was an earlier source;
  // the very first poll comes from 0 and is not a change.
  if (source != _stageVersionFrom) {
    _stageVersion = -1;
    if (_stageVersionFrom != 0) _stageSourceNew = true;
    _stageVersionFrom = source;
  }

  const std::string station = orvanta_install_id(prefs());
  const int64_t nowMs = int64_t(std::floor(wallNow() * 1000));
  // True when the request carries both a wait and a known version. It serves the push timing line
  // in the log, not the request itself.
  const bool waitSent = viaHub && _hubWait >= 1 && _stageVersion >= 0;
  const std::string url =
      viaHub ? stage::hubStateUrl(_hubBase.toStdString(), album->toStdString(), _env.env_id, _stageVersion, station,
                                  nowMs, _hubWait, _hubKey.toStdString())
             : stage::serviceStateUrl(_env.api_base_url, album->toStdString(), _env.env_id, _stageVersion, station,
                                      nowMs, stageLineupQuery().toStdString());
  const std::string token = viaHub ? _hubKey.toStdString() : _tokens.access_token;
  // What the pool thread needs is copied into locals here, so the request itself reads no members.
  // They are used again back on the main thread, after the alive check.
  const int64_t gen = _stagePollGen;
  const double startedWall = wallNow();
  orvanta::Clock* wall = _deps.wallClock;
  std::weak_ptr<int> alive = _alive;
  const QString requestAlbum = *album;
  runInBackground(orvanta::QoS::Utility, [=, this] {
    int status = 0;
    std::string body, retryAfter;
    const bool answered =
        orvanta::online::authed_get(url, token, &status, &body, &retryAfter, stage::kStateAnswerLimit);
    // Taken on the pool thread, before the hop to the main queue, so that time spent queued counts
    // as applying and not as being held at the hub.
    const double arrivedWall = wall->wallNow();
    // -1 stands for no Retry-After, either because there was no answer or because the header was
    // empty.
    const long long retrySeconds =
        answered && !retryAfter.empty() ? orvanta::online::retry_after_seconds(retryAfter, int64_t(arrivedWall)) : -1;
    // Status 0 means no answer came, so none of the HTTP cases below match it.
    if (!answered) status = 0;
    orvanta::mainAsync([=, this] {
      // A stale answer leaves _stageBusy alone, because a newer poll may have set it.
      if (alive.expired() || gen != _stagePollGen) return;
      _stageBusy = false;
      // The album changed during the request: the body belongs to the old one, so it is dropped
      // and the new album is polled at once.
      if (stageAlbumId() != requestAlbum) {
        stageScheduleIn(0);
        return;
      }
      bool apply = false;
      if (viaHub) {
        if (status == 200) {
          noteStageGate(_signedIn ? QStringLiteral("following the venue hub")
                                  : QStringLiteral("kept on: session lapsed, following the venue hub"));
          _hubFailures = 0;
          apply = true;
        } else if (status == 409) {
          // On a 409 the hub's album is taken from the body. If it names none, "?" is used, which
          // makes hubServesSelectedAlbum false and moves polling to the service until the hub's
          // record is read again.
          const auto o = orvanta::online::parse_object(body);
          const auto albumId = o ? orvanta::online::dict_string(*o, "album_id") : std::nullopt;
          hubAdvertised(albumId ? QString::fromStdString(*albumId) : QStringLiteral("?"), std::nullopt, std::nullopt);
          hubResolveAgain(10);
          // Needed for the case where hubAdvertised saw no change of album and so did not restart
          // the poll itself.
          stageSourceChanged();
          return;
        } else if (_hubFailures++ >= 2) {
          // The counter is tested before it is raised, so failures one and two pass with 0 and 1,
          // and the third gives the hub up. A 200 sets it back to zero.
          hubGone(QStringLiteral("not answering"));
        }
      } else if (status == 200) {
        apply = true;
      } else if (status == 401) {
        noteStageGate(QStringLiteral("kept on: session lapsed, renewing"));
      }
      if (apply) {
        // Parsing without exceptions: a broken body gives a discarded value, which is not an
        // object, and the state held stays as it is.
        const auto state = nlohmann::json::parse(body, nullptr, false);
        if (state.is_object()) stageApplyState(state, viaHub, false);
      } else if (_stageSourceNew && (status == 404 || status == 410)) {
        // The new source has nothing for this album, so what the old one showed is cleared and
        // does not linger.
        stageNewSourceHasNoState();
      }
      _stageReachable = status == 200;
      _stageHTTP = status;
      _stageViaHubNow = viaHub;
      stagePostStatus();
      if (viaHub && status == 200 && waitSent && !stage::hubAnswerUnchanged(body))
        orvanta_field_logf("[Orvanta][STAGE] hub push v{} → applied {:.0f} ms after it arrived (held {:.0f} ms at the hub)",
                           _stageVersion, (wallNow() - arrivedWall) * 1000, (arrivedWall - startedWall) * 1000);
      // A service answer older than the push leaves the clock running: after a push of v57, an
      // answer that leaves v56 held is not the one waited for, and a later poll ends the
      // measurement.
      if (_stagePushAt > 0 && (viaHub || _stageVersion >= _stagePushVersion)) {
        orvanta_field_logf("[Orvanta][STAGE] push v{} → fetched and applied in {:.0f} ms ({})", _stagePushVersion,
                           (nowRef() - _stagePushAt) * 1000, viaHub ? "venue hub" : "Orvanta Media");
        _stagePushAt = 0;
      }

      auto safetySchedule = [this, viaHub] {
        bool slow = false;
        const double interval = stageSafetyPollInterval(viaHub, &slow);
        if (slow && !_stagePollSlow)
          orvanta_field_logf("[Orvanta][STAGE] presence pushed over {}: safety poll every ~{:.0f} s (was {:.1f} s)",
                             stage::rungName(_stageLadder.channel), interval, stagePollInterval(viaHub));
        stageScheduleIn(interval, slow);
      };
      // A hub given a wait is asked again at once, since it does the waiting. After a failure the
      // normal interval applies, which keeps a failing hub from being asked in a tight loop.
      if (viaHub) {
        if (_stagePollAgain) {
          _stagePollAgain = false;
          stagePoll();
        } else if (_hubWait >= 1 && status == 200) {
          stageScheduleIn(0);
        } else {
          safetySchedule();
        }
        return;
      }
      if (const auto wait = stage::rateLimitWait(status, retrySeconds, stagePollInterval(false))) {
        // Kept as a deadline and not just a timer, so that a poll started from elsewhere before
        // then is put off as well. A queued repeat is dropped for the same reason.
        _stageLimitedUntil = nowRef() + *wait;
        orvanta_field_logf("[Orvanta][STAGE] Orvanta Media is limiting requests (HTTP {}{}): next poll in {:.1f} s",
                           status, retrySeconds >= 0 ? fmt::format(", Retry-After {} s", retrySeconds) : std::string(),
                           *wait);
        _stagePollAgain = false;
        stageScheduleIn(*wait);
      } else if (_stagePollAgain) {
        _stagePollAgain = false;
        stagePoll();
      } else {
        safetySchedule();
      }
    });
  });
}

// ---------------------------------------------------------------- taking a state in

bool OrvantaOnlineController::stageApplyState(const nlohmann::json& state, bool viaHub, bool pushed) {
  // Returns false for a state that cannot be read and for a push without a version. True means it
  // was taken in, even if nothing in it had changed.
  const std::optional<stage::StateReading> read = stage::readState(state);
  if (!read) return false;
  bool changed = read->changed;
  const int64_t version = read->version;
  if (pushed && version < 0) return false;
  // The service again, by a push, after a venue hub.
  if (!viaHub && _stageVersionFrom == 2) _stageSourceNew = true;
  // A poll can be overtaken by a push. If the push brought v58 and the poll then answers v57, the
  // lists are kept as they are, but a caller in the answer is still passed on.
  if (!pushed && !viaHub && changed && _stageVersionFrom == 1 && version >= 0 && _stageVersion >= 0 &&
      version < _stageVersion) {
    orvanta_field_logf("[Orvanta][STAGE] poll answered v{} after a push applied v{}: kept the newer", version,
                       _stageVersion);
    changed = false;
  }

  // Without a "caller" key the payload says nothing about the caller; with a null value it says
  // that nobody is calling.
  QVariantMap payload{{QStringLiteral("changed"), changed}};
  if (read->hasCaller) {
    nlohmann::json caller = state["caller"];
    if (caller.is_object()) {
      // In a push, "me" is worked out here by comparing the caller's station with this install's
      // id. A missing or empty station gives false.
      if (pushed) {
        const auto station = caller.find("station");
        caller["me"] = station != caller.end() && station->is_string() && !station->get<std::string>().empty() &&
                       station->get<std::string>() == orvanta_install_id(prefs());
      }
      if (!viaHub && _stagePresencePush) caller = stageCallerAgedNow(caller, wallNow());
      payload.insert(QStringLiteral("caller"), orvanta_json_variant(caller));
      // The caller is kept for the service alone; under a hub the held one is cleared.
      if (viaHub) _stageCallerNow.reset();
      else _stageCallerNow = caller;
    } else {
      payload.insert(QStringLiteral("caller"), QVariant());
      _stageCallerNow.reset();
    }
  }
  // What the old source had on stage and who called there are not the new one's.
  const bool fromNewSource = changed && _stageSourceNew;
  if (fromNewSource && !read->hasCaller) {
    payload.insert(QStringLiteral("caller"), QVariant());
    _stageCallerNow.reset();
  }
  if (changed) {
    payload.insert(QStringLiteral("scratched"), textList(read->scratched));
    payload.insert(QStringLiteral("order"), textList(read->order));
    payload.insert(QStringLiteral("onNow"), QString::fromStdString(read->onNow));
    payload.insert(QStringLiteral("started"), read->started);
    payload.insert(QStringLiteral("waiting"), textList(read->waiting));
    payload.insert(QStringLiteral("paused"), read->paused);
    // A missing or wrongly typed field becomes an empty list or map, so both keys are present
    // whenever "changed" is true.
    const auto fields = state.find("cueFields");
    payload.insert(QStringLiteral("cueFields"),
                   fields != state.end() && fields->is_array() ? orvanta_json_variant(*fields) : QVariantList());
    const auto cues = state.find("cues");
    payload.insert(QStringLiteral("cues"),
                   cues != state.end() && cues->is_object() ? orvanta_json_variant(*cues) : QVariantMap());
  }

  if (viaHub) {
    auto confirmedLine = [&] {
      orvanta_field_logf("[Orvanta][STAGE] venue hub v{}: confirmed by Orvanta Media (v{})", version,
                         read->hubConfirmed);
    };
    // Logs changes of the count: 0 to 2 reports two waiting calls, 2 to 2 is silent, 2 to 0
    // reports them confirmed. A state without the field counts as 0.
    if (read->hubPending) {
      const int64_t n = *read->hubPending;
      if (n != _stageHubPending) {
        if (n > 0)
          orvanta_field_logf("[Orvanta][STAGE] venue hub v{}: {} call(s) applied at the venue, waiting for Orvanta Media",
                             version, n);
        else
          confirmedLine();
        _stageHubPending = n;
      }
    } else if (_stageHubPending != 0) {
      confirmedLine();
      _stageHubPending = 0;
    }
  }

  // Posted before the early return, so observers also get caller updates that come without a
  // change of state.
  OrvantaNotificationCenter::defaultCenter().post(kOrvantaStageCallState, payload);
  if (!changed) return true;

  if (version >= 0) _stageVersion = version;
  if (!viaHub) {
    // A push gets here without stagePoll, so the source has to be recorded here as well.
    _stageVersionFrom = 1;
    if (read->lineupId) _stageSeenLineup = *read->lineupId;
    _stageRelayVersion = std::max(_stageRelayVersion, _stageVersion);
    if (read->contentVersion) {
      const int64_t cv = *read->contentVersion;
      // The rows are also refreshed when no content version was held yet, since there is nothing
      // to compare with.
      if (!(_stageContentVersion >= 0 && _stageContentVersion == cv)) refreshLineupRowsQuietly();
      _stageContentVersion = cv;
    }
  }

  const std::optional<stage::NotReviewed>& nr = read->onNowNotReviewed;
  const std::string key = stage::onStageKey(read->onNow, nr.value_or(stage::NotReviewed{}));
  // An empty key means nothing is on stage, held as no value, so that it compares equal to the
  // reset state of _stageOnNow.
  const std::optional<QString> held = key.empty() ? std::nullopt : std::optional<QString>(QString::fromStdString(key));
  _stageSourceNew = false;
  // A new source is announced even if it has the same row on stage, because observers need
  // sourceChanged to let go of the old one.
  if (held != _stageOnNow || fromNewSource) {
    _stageOnNow = held;
    QVariantMap onNow{{QStringLiteral("uid"), QString::fromStdString(read->onNow)},
                      {QStringLiteral("version"), QVariant::fromValue<qlonglong>(_stageVersion)}};
    if (fromNewSource) {
      onNow.insert(QStringLiteral("sourceChanged"), true);
      onNow.insert(QStringLiteral("hub"), viaHub);
    }
    if (nr) {
      orvanta_field_logf("[Orvanta][STAGE] v{} on stage: {} ({}), filed under {}", _stageVersion, nr->uid, nr->reason,
                         read->onNow.empty() ? std::string("no reviewed row") : read->onNow);
      onNow.insert(QStringLiteral("notReviewed"), notReviewedMap(*nr));
    }
    OrvantaNotificationCenter::defaultCenter().post(kOrvantaStageCallOnNow, onNow);
  }
  return true;
}

// Empties the caller and the row on stage with two posts, in the same order as stageApplyState.
// The flag is cleared first, so that a further 404 does not post them again.
void OrvantaOnlineController::stageNewSourceHasNoState() {
  _stageSourceNew = false;
  _stageCallerNow.reset();
  OrvantaNotificationCenter::defaultCenter().post(kOrvantaStageCallState,
                                                  {{QStringLiteral("changed"), false}, {QStringLiteral("caller"), QVariant()}});
  _stageOnNow.reset();
  OrvantaNotificationCenter::defaultCenter().post(
      kOrvantaStageCallOnNow, {{QStringLiteral("uid"), QString()},
                               {QStringLiteral("version"), QVariant::fromValue<qlonglong>(_stageVersion)},
                               {QStringLiteral("sourceChanged"), true},
                               {QStringLiteral("hub"), _stageVersionFrom == 2}});
}

// The diagnosis is rebuilt from the current fields before posting, so reachability, HTTP status
// and source must be set before the call.
void OrvantaOnlineController::stagePostStatus() {
  _stageDiag = QString::fromStdString(stage::diagnosisLine(_stageViaHubNow, _stageHubPending, _stageLadder.channel,
                                                           _stageLadder.open, _stageDelay));
  OrvantaNotificationCenter::defaultCenter().post(
      kOrvantaStageCallStatus,
      {{QStringLiteral("reachable"), _stageReachable},
       {QStringLiteral("live"), _stageLadder.open},
       {QStringLiteral("status"), _stageHTTP},
       {QStringLiteral("hub"), _stageViaHubNow},
       {QStringLiteral("hubPending"), QVariant::fromValue<qlonglong>(_stageHubPending)},
       {QStringLiteral("diag"), _stageDiag}});
}

