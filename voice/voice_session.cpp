// The relay session: the session request to Orvanta Media, the relay's
// address and its two ports, the welcome's identity and going live.
#include <QVariantMap>

#include <fmt/format.h>

#include "base/field_log.h"
#include "platform/preferences/preferences.h"
#include "voice/core/voice_socket.h"
#include "voice/voice_controller.h"

using nlohmann::json;
using orvanta_voice::voice_string;

void OrvantaVoiceController::askAboutAccount() {
  dropConnection();
  orvanta_voice::VoiceHub hub;
  // usableHub knows nothing of the block, so it is tested here. A hub blocked for 60 s after a
  // refusal stays in the table but is passed over in favour of the relay.
  if (usableHub(&hub, nullptr) && now() >= _hubBlockedUntil) return connectHub(hub);
  if (_onHub) orvanta_field_log("[Orvanta][VOICE] no usable venue hub: using the internet relay");
  _onHub = false;
  _viaHubName.reset();
  _state = 3;
  refreshPane();
  // The request runs off the main queue, so what it needs is copied from the members first. The
  // worker uses these copies and leaves the members to the closure that goes back through toMain.
  const int64_t gen = _generation;
  const std::string token = _token.value_or(QString()).toStdString();
  const QString album = _albumId;
  std::string url = _apiBase.toStdString() + "/voice/session";
  // The album id goes in as it is: the service reads it that way.
  if (!album.isEmpty()) url += "?album_id=" + album.toStdString();
  auto get = _deps.sessionGet;
  std::weak_ptr<int> alive = _alive;
  auto toMainFn = _deps.toMain;
  orvanta::globalAsync(orvanta::QoS::UserInitiated, [this, alive, gen, url, token, album, get, toMainFn] {
    int status = 0;
    std::string body;
    const bool answered = get(url, token, &status, &body);
    // A request without an answer counts as status 0, whatever get left there, and so ends in the
    // general retry of accountAnswered.
    if (!answered) status = 0;
    toMainFn([this, alive, gen, status, body, album] {
      // The generation rejects an answer to an earlier request. The state test rejects one that
      // arrives after a hub connection has begun, which has moved the state from 3 to 5.
      if (alive.expired() || gen != _generation || _state != 3) return;
      accountAnswered(status, body, album);
    });
  });
}

void OrvantaVoiceController::accountAnswered(int status, const std::string& body, const QString& album) {
  json j;
  if (!body.empty()) {
    // Parsing without exceptions gives a discarded value for bad text. Anything but an object
    // becomes null, so a 200 with an unreadable body takes the retry at the end.
    j = json::parse(body, nullptr, false);
    if (!j.is_object()) j = json();
  }
  if (status == 404)
    return reconnectSoon(60, QStringLiteral("Voice is not available on this Orvanta Media server right now."));
  if (status == 200 && j.is_object()) {
    const auto acc = j.find("account");
    _accountName = acc != j.end() && acc->is_object() && acc->contains("name") && (*acc)["name"].is_string()
                       ? QString::fromStdString((*acc)["name"].get<std::string>())
                       : QString();
    // The roster is replaced as a whole by each good answer; an answer without one leaves it
    // empty. Entries with no id are left out.
    _roster.clear();
    if (auto r = j.find("roster"); r != j.end() && r->is_array())
      for (const auto& e : *r) {
        if (!e.is_object()) continue;
        orvanta_voice::RosterEntry entry{orvanta_voice::roster_text(e.value("id", json())),
                                         orvanta_voice::roster_text(e.value("name", json())),
                                         orvanta_voice::roster_text(e.value("kind", json()))};
        if (!entry.id.empty()) _roster.push_back(std::move(entry));
      }
    const auto relay = j.find("relay_url");
    _relayURL = relay != j.end() && relay->is_string() ? std::optional<std::string>(relay->get<std::string>())
                                                        : std::nullopt;
    if (_relayURL && !_relayURL->empty()) {
      // The album the request was made for, which may differ from _albumId if the album changed
      // while the answer was under way.
      _sessionAlbumId = album;
      return connect();
    }
    return reconnectSoon(backoff(), QStringLiteral("Orvanta Media did not say where voice is. Trying again…"));
  }
  // A 401 waits just as long as any other failure; the two differ in the text shown.
  const double d = backoff();
  reconnectSoon(d, status == 401 ? QStringLiteral("Orvanta Media is renewing this sign-in…")
                                 : QStringLiteral("Orvanta Media did not answer. Trying again…"));
}

void OrvantaVoiceController::connect() {
  orvanta_voice::VoiceUrl url;
  if (!_relayURL || !orvanta_voice::parse_voice_url(*_relayURL, &url))
    return reconnectSoon(backoff(), QStringLiteral("The voice address from Orvanta Media could not be read."));
  if (!_albumId.isEmpty()) url.query.emplace_back("album_id", orvanta_voice::voice_query_escape(_albumId.toStdString()));
  if (!_installId.isEmpty())
    url.query.emplace_back("station", orvanta_voice::voice_query_escape(_installId.toStdString()));
  const int p = orvanta_voice::voice_wss_port(url);
  // The port that last brought a welcome is tried first. If 8443 worked and the address says 443,
  // the connection starts on 8443. An address with any other port is left alone, and 0 means that
  // no port has worked yet.
  if (_relayPortWorked != 0 && p != 0 && p != _relayPortWorked && (p == 443 || p == 8443))
    orvanta_voice::voice_swap_port(url);
  // Allows this attempt one change of port, made by the close handler if the relay closes with
  // status 0 before its welcome.
  _portRetried = false;
  openTransport(url.text(), _token.value_or(QString()));
}

void OrvantaVoiceController::openTransport(const std::string& url, const QString& token) {
  _state = 5;
  // The close handler reads this to tell an address that did not answer from a connection lost
  // after its welcome.
  _welcomed = false;
  _connectURL = url;
  refreshPane();
  if (_deps.makeTransport) {
    _transport = _deps.makeTransport();
  } else {
    _transport = std::make_shared<OrvantaVoiceSocket>(_deps.toMain, executor());
  }
  // Set before connectTo, so that the first event already has a receiver.
  _transport->setDelegate(_delegate);
  _sentToken = token;
  // A hub connection passes an empty token: _sentToken records that, while _lastToken keeps the
  // last real one.
  if (!token.isEmpty()) _lastToken = token;
  _transport->connectTo(url, token.toStdString());
}

void OrvantaVoiceController::welcomed(const json& w) {
  if (auto a = w.find("account"); a != w.end() && a->is_object()) {
    const std::string name = voice_string(a->value("name", json()));
    if (!name.empty()) _accountName = QString::fromStdString(name);
  }
  // Accepts a boolean or a number: true and 1 count as verified; 0, a string or a missing field do
  // not.
  bool verified = false;
  if (auto v = w.find("verified"); v != w.end()) {
    if (v->is_boolean()) verified = v->get<bool>();
    else if (v->is_number()) verified = v->get<double>() != 0;
  }
  if (_onHub) {
    std::string online;
    if (auto h = w.find("hub"); h != w.end() && h->is_object()) {
      const std::string name = voice_string(h->value("name", json()));
      if (!name.empty()) _viaHubName = QString::fromStdString(name);
      if (auto o = h->find("online"); o != h->end() && (o->is_boolean() || o->is_number()))
        online = (o->is_boolean() ? o->get<bool>() : o->get<double>() != 0) ? ", the hub is online" : ", the hub is offline";
    }
    orvanta_field_logf("[Orvanta][VOICE] welcomed by the venue hub {}{}{}", routeHubName().toStdString(),
                       verified ? ", verified by Orvanta Media" : ", not verified by Orvanta Media", online);
  } else if (!_connectURL.empty()) {
    orvanta_voice::VoiceUrl u;
    if (orvanta_voice::parse_voice_url(_connectURL, &u)) {
      // Read from the address really used: after a retry from 443 to 8443 this is 8443. The port
      // is remembered on a welcome, not when the socket opens, so a port that connects but says
      // nothing is not preferred.
      const int p = orvanta_voice::voice_wss_port(u);
      if ((p == 443 || p == 8443) && p != _relayPortWorked) {
        if (_portRetried)
          orvanta_field_logf("[Orvanta][VOICE] the internet relay answers on port {}, not {}: using {} for the rest of this run",
                             p, p == 443 ? 8443 : 443, p);
        _relayPortWorked = p;
      }
    }
  }
  // The identity is kept only from the relay's welcome: a hub's own word
  // that the station is verified cannot be checked here.
  if (!_onHub) {
    // The contains test is required: on a const json, operator[] with a missing key is undefined
    // behaviour.
    const json& account = w.contains("account") ? w["account"] : json();
    const json& me = w.contains("me") ? w["me"] : json();
    const std::string accountId = account.is_object() ? voice_string(account.value("id", json())) : std::string();
    const std::string identity = me.is_object() ? voice_string(me.value("identity", json())) : std::string();
    // Both parts are needed, because connectHub sends the saved identity just when account and
    // identity are both there. A welcome lacking either leaves the saved one as it is.
    if (!accountId.empty() && !identity.empty()) {
      QVariantMap saved{{QStringLiteral("account"), QString::fromStdString(accountId)},
                        {QStringLiteral("identity"), QString::fromStdString(identity)},
                        {QStringLiteral("name"), QString::fromStdString(voice_string(me.value("name", json())))},
                        {QStringLiteral("kind"), QString::fromStdString(voice_string(me.value("kind", json())))}};
      if (saved != savedMe()) prefs().setDictionary(meKey(), saved);
    }
  }
}

void OrvantaVoiceController::goLiveAfterWelcome() {
  _state = 6;
  setLiveTransport(_transport);
  _failures = 0;
  _note.reset();
  // The hello carries the team, so its key is noted as sent, as sendState does for later changes.
  _sentTeamKey = teamKey();
  sendJSON(statePayload("hello"));
  // The count is right here because the welcome handler stores the peers before it goes live.
  orvanta_field_logf("[Orvanta][VOICE] connected — team {}, {} other station(s) online", teamDisplayName().toStdString(),
                     visibleOthers());
  startDevice();
  refreshPane();
}

void OrvantaVoiceController::goLive() {
  // State 9 is a welcomed connection with voice turned off, so going live needs no new session:
  // the hello goes out on the open transport.
  if (_state == 9 && _transport) goLiveAfterWelcome();
  else evaluate();
}

QString OrvantaVoiceController::meKey() const {
  // One entry for each environment, so an identity saved in one is not offered in another.
  return QStringLiteral("OrvantaVoiceMe.") + QString::fromStdString(_deps.envId);
}

QVariantMap OrvantaVoiceController::savedMe() const {
  const QVariant v = prefs().objectForKey(meKey());
  // A missing entry or one of another type reads as an empty map, which callers treat as no saved
  // identity.
  return v.typeId() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}
