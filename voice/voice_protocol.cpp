// The control protocol on the voice connection: what the station says, what
// the server tells it, and what a "bye" or a close means.
#include <fmt/format.h>

#include "base/field_log.h"
#include "voice/voice_controller.h"

using nlohmann::json;

void OrvantaVoiceController::sendJSON(const json& message) {
  if (!_transport) return;
  std::string text;
  try {
    text = message.dump();
  } catch (const json::exception&) {
    return;  // text that is not UTF-8 makes no message
  }
  _transport->sendText(text);
}

json OrvantaVoiceController::statePayload(const std::string& t) const {
  return {{"t", t},
          {"team", teamPayload()},
          {"label", stationLabel().toStdString()},
          {"muted", _muted},
          {"scope", _toAll ? "all" : "team"},
          {"hand", _handUp}};
}

void OrvantaVoiceController::sendState() {
  if (_state != 6) return;
  _sentTeamKey = teamKey();
  sendJSON(statePayload("state"));
}

void OrvantaVoiceController::voiceTransportDidReceiveText(const std::string& text, OrvantaVoiceTransport* from) {
  if (!_transport || from != _transport.get()) return;
  const json m = json::parse(text, nullptr, false);
  if (!m.is_object()) return;
  const std::string t = m.contains("t") && m["t"].is_string() ? m["t"].get<std::string>() : std::string();
  if (t == "welcome") {
    _welcomed = true;
    welcomed(m);
    _myId = orvanta_voice::member_from(json{{"id", m.value("id", json())}}).id;
    _members.clear();
    _members.set_own(_myId);
    if (auto peers = m.find("peers"); peers != m.end() && peers->is_array())
      for (const auto& p : *peers) {
        orvanta_voice::Member member = orvanta_voice::member_from(p);
        if (member.id != 0 && member.id != _myId) storeMember(std::move(member));
      }
    _failures = 0;
    if (_enabled) {
      goLiveAfterWelcome();
    } else {
      _state = 9;
      _note.reset();
      refreshPane();
    }
  } else if (t == "you" || t == "join" || t == "update") {
    orvanta_voice::Member member = orvanta_voice::member_from(m.value("peer", json()));
    if (member.id == 0) return;
    if (t == "you") {
      member.me = true;
      _myId = member.id;
      _members.set_own(_myId);
    }
    storeMember(std::move(member));
    refreshPaneSoon();
  } else if (t == "leave") {
    const uint32_t id = orvanta_voice::member_from(json{{"id", m.value("id", json())}}).id;
    _members.erase(id);
    _pipeline->forget(id);
    refreshPaneSoon();
  } else if (t == "reauth") {
    // A hub issued no token and is handed none (it may be any device on the
    // Wi-Fi): one that asks is not used for a while.
    if (_onHub) {
      _hubBlockedUntil = now() + 60;
      orvanta_field_logf("[Orvanta][VOICE] venue hub {} asked for this station's token: using the internet relay, "
                         "the hub is tried again in {} s",
                         routeHubName().toStdString(), 60);
      return reconnectSoon(0, std::nullopt);
    }
    readContext();
    _sentToken = _token;
    if (_token && !_token->isEmpty()) sendJSON({{"t", "auth"}, {"token", _token->toStdString()}});
  } else if (t == "bye") {
    const std::string code = m.contains("code") && m["code"].is_string() ? m["code"].get<std::string>() : std::string();
    const std::optional<QString> message = m.contains("message") && m["message"].is_string()
                                               ? std::optional<QString>(QString::fromStdString(m["message"].get<std::string>()))
                                               : std::nullopt;
    orvanta_field_logf("[Orvanta][VOICE] the relay closed the connection: {}", code);
    if (code == "replaced") {
      dropConnection();
      _state = 8;
      refreshPane();
      return;
    }
    if (_onHub && (code == "hub_closed" || code == "wrong_account" || code == "album_changed")) {
      const auto v = orvanta_voice::voice_hub_after_close(0, code, _welcomed);
      if (v.block) _hubBlockedUntil = now() + 60;
      orvanta_field_logf("[Orvanta][VOICE] venue hub {} closed voice ({}): {}", routeHubName().toStdString(), code,
                         v.block ? fmt::format("using the internet relay, the hub is tried again in {} s", 60)
                                 : std::string("choosing again"));
      return reconnectSoon(0, std::nullopt);
    }
    const double d = backoff();
    reconnectSoon(d, code == "restarting" ? std::optional<QString>(QStringLiteral("Voice is restarting…")) : message);
  } else if (t == "error") {
    if (m.contains("message") && m["message"].is_string() && !m["message"].get<std::string>().empty()) {
      _note = QString::fromStdString(m["message"].get<std::string>());
      refreshPane();
    }
  }
}

// Members come and go in bursts (a server may name hundreds at once): the
// pane follows once the burst is in, on the next turn of the main queue,
// rather than once for every message of it.
void OrvantaVoiceController::refreshPaneSoon() {
  if (_paneRefreshPending) return;
  _paneRefreshPending = true;
  std::weak_ptr<int> alive = _alive;
  _deps.toMain([this, alive] {
    if (alive.expired()) return;
    _paneRefreshPending = false;
    refreshPane();
  });
}

// A server may name any number of stations; the table keeps a bounded number
// of them, and the first time one gives way the field log says so.
void OrvantaVoiceController::storeMember(orvanta_voice::Member member) {
  const bool first = !_members.replaced_any();
  if (_members.put(std::move(member)) && first)
    orvanta_field_logf("[Orvanta][VOICE] {} named more than {} stations on voice: each new one takes the place of the "
                       "one silent longest",
                       _onHub ? "venue hub " + routeHubName().toStdString() : std::string("the internet relay"),
                       orvanta_voice::MemberTable::kMaxMembers);
}

void OrvantaVoiceController::voiceTransportDidReceiveData(const std::string& data, OrvantaVoiceTransport*) {
  ++*_audioReceived;
  _pipeline->receive(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

void OrvantaVoiceController::voiceTransportDidCloseWithHTTPStatus(int status, OrvantaVoiceTransport* from) {
  if (!_transport || from != _transport.get()) return;
  if (!_enabled && !(_signedIn && _offered)) return settle(0);
  // Every seat in use is not a lost connection: the service has just said no
  // seat is free, so the station waits a minute and counts no failure.
  if (status == 409)
    return reconnectSoon(60, QStringLiteral("Every voice seat on this Orvanta Media account is in use. Trying again in a minute…"));
  if (_onHub) {
    if (status == 401) {
      const double d = backoff();
      return reconnectSoon(d, QStringLiteral("Orvanta Media is renewing this sign-in…"));
    }
    const auto v = orvanta_voice::voice_hub_after_close(status, "", _welcomed);
    if (v.block) {
      _hubBlockedUntil = now() + 60;
      orvanta_field_logf("[Orvanta][VOICE] venue hub {} {}: using the internet relay, the hub is tried again in {} s",
                         routeHubName().toStdString(),
                         status == 0 ? std::string("did not answer") : fmt::format("refused ({})", status), 60);
      return reconnectSoon(0, std::nullopt);
    }
  } else if (status == 401) {
    const double d = backoff();
    return reconnectSoon(d, QStringLiteral("Orvanta Media is renewing this sign-in…"));
  } else if (status == 0 && !_welcomed && !_connectURL.empty() && !_portRetried) {
    orvanta_voice::VoiceUrl u;
    if (orvanta_voice::parse_voice_url(_connectURL, &u)) {
      const int old = orvanta_voice::voice_wss_port(u);
      if (orvanta_voice::voice_swap_port(u)) {
        _portRetried = true;
        if (old == _relayPortWorked) _relayPortWorked = 0;
        orvanta_field_logf("[Orvanta][VOICE] the internet relay did not answer on port {}: trying port {}", old,
                           orvanta_voice::voice_wss_port(u));
        const QString kept = _sentToken.value_or(QString());
        dropConnection();
        return openTransport(u.text(), kept);
      }
    }
  }
  if (_state == 6) orvanta_field_log("[Orvanta][VOICE] connection lost — reconnecting");
  const double d = backoff();
  reconnectSoon(d, QStringLiteral("Voice lost its connection. Reconnecting…"));
}
