// Venue hubs for voice: browsing the Wi-Fi for them, one record per hub, the
// choice for this album and account, and moving between relay and hub.
#include <fmt/format.h>

#include "base/field_log.h"
#include "platform/discovery/discovery.h"
#include "voice/voice_controller.h"

using orvanta_voice::VoiceHub;

namespace {
constexpr const char* kHubType = "_orvanta-production._tcp.";
}

void OrvantaVoiceController::startHubBrowsing() {
  // A second call while browsing returns here, which keeps the services and records gathered so
  // far.
  if (_hubBrowsing) return;
  _hubBrowsing = true;
  _hubServices.clear();
  // Discovery can call back after the controller is gone. Each handler tests this weak token
  // before it touches a member through the captured this.
  std::weak_ptr<int> alive = _alive;
  orvanta::discovery::BrowseHandlers h;
  h.found = [this, alive](const std::shared_ptr<orvanta::discovery::Service>& svc) {
    if (alive.expired() || !_hubBrowsing) return;
    _hubServices.push_back(svc);
    // _hubServices owns the service; the resolve handlers hold it weakly, so they do not keep it
    // alive after it leaves that list.
    std::weak_ptr<orvanta::discovery::Service> weak = svc;
    svc->resolve(
        10,
        [this, alive, weak](const orvanta::discovery::Resolved& r) {
          auto svc = weak.lock();
          if (alive.expired() || !svc || !_hubBrowsing) return;
          std::string host;
          for (const auto& a : r.ipv4)
            if (a.rfind("127.", 0) != 0) {
              host = a;
              break;
            }
          if (host.empty() && !r.ipv4.empty()) host = r.ipv4.front();
          if (host.empty()) return;
          const std::string name = svc->name();
          hubRecord(name, orvanta_voice::voice_txt(r.txt), host);
          // A later TXT change brings no address, so the record's known host is used again. Once
          // stopHubBrowsing has emptied _hubs, the lookup fails and a late change does nothing.
          svc->monitor([this, alive, name](const std::string& txt) {
            if (alive.expired()) return;
            auto it = _hubs.find(name);
            if (it != _hubs.end() && !it->second.hub.host.empty())
              hubRecord(name, orvanta_voice::voice_txt(txt), it->second.hub.host);
          });
        },
        [this, alive, weak](const std::string&) {
          auto svc = weak.lock();
          if (alive.expired() || !svc) return;
          std::erase(_hubServices, svc);
        });
  };
  h.removed = [this, alive](const std::shared_ptr<orvanta::discovery::Service>& svc) {
    if (alive.expired()) return;
    svc->stop();
    std::erase(_hubServices, svc);
    hubLeft(svc->name());
  };
  _hubBrowser = orvanta::discovery::browse(kHubType, std::move(h));
  orvanta_field_log("[Orvanta][VOICE] looking for a venue hub on the Wi-Fi");
}

void OrvantaVoiceController::stopHubBrowsing() {
  if (!_hubBrowsing) return;
  // Cleared before the services are stopped, so that a found or resolved callback arriving late
  // adds nothing to the emptied tables.
  _hubBrowsing = false;
  for (const auto& svc : _hubServices) svc->stop();
  _hubServices.clear();
  _hubBrowser.reset();
  _hubs.clear();
  orvanta_field_log("[Orvanta][VOICE] stopped looking for a venue hub on the Wi-Fi");
}

void OrvantaVoiceController::hubRecord(const std::string& name, const std::map<std::string, std::string>& txt,
                                       const std::string& host) {
  OrvantaVoiceHubSeen& rec = _hubs[name];
  VoiceHub fresh;
  const bool valid = orvanta_voice::hub_from_txt(txt, name, host, &fresh);
  const double t = now();
  // Worked out before present, lastSeen and hub are overwritten below, because it compares the old
  // record with the new one. The same offer back within 10 s keeps its since: last seen at 100 and
  // back at 106, it still counts as steady, while at 112 since starts again and checkRoute waits
  // anew.
  const bool continuing = rec.usable && (rec.present || t - rec.lastSeen < 10) && rec.hub.hub_id == fresh.hub_id &&
                          rec.hub.album == fresh.album && rec.hub.env == fresh.env && rec.hub.account == fresh.account;
  rec.present = true;
  std::string verdict;
  if (valid) {
    if (!continuing) rec.since = t;
    rec.lastSeen = t;
    rec.hub = fresh;
    // Usable means that the TXT record could be read. A hub of another environment is marked
    // usable too; the environment is weighed later, when pickFrom hands _deps.envId to pick_hub.
    rec.usable = true;
    verdict = fresh.env != _deps.envId ? "env:" + fresh.env
                                       : "ok:" + fresh.album + "@" + fresh.host + ":" + std::to_string(fresh.port);
  } else {
    // The host is kept even for a hub that offers no voice: the monitor callback ignores records
    // without one, so a hub that starts voice later would otherwise go unnoticed.
    if (rec.hub.host.empty()) rec.hub.host = host;
    rec.usable = false;
    verdict = "none";
  }
  // Announcements repeat, so a line is logged just when the verdict changes. A new album, host or
  // port changes it; a new primary flag alone does not.
  if (verdict == rec.logged) return;
  rec.logged = verdict;
  if (valid && fresh.env != _deps.envId)
    orvanta_field_logf("[Orvanta][VOICE] venue hub {} is a {} hub; this is a {} build: not used for Voda Zozur", name,
                       fresh.env.empty() ? "(no environment)" : fresh.env, _deps.envId);
  else if (valid)
    orvanta_field_logf("[Orvanta][VOICE] venue hub {} on the Wi-Fi offers Voda Zozur for album {} ({}:{}){}", name,
                       fresh.album.empty() ? "(none)" : fresh.album, fresh.host, fresh.port,
                       fresh.primary ? ", primary" : "");
  else
    orvanta_field_logf("[Orvanta][VOICE] venue hub {} on the Wi-Fi {}", name,
                       txt.count("voice") ? "offers a Voda Zozur this build does not speak: not used"
                                          : "does not run Voda Zozur");
}

void OrvantaVoiceController::hubLeft(const std::string& name) {
  auto it = _hubs.find(name);
  if (it == _hubs.end()) return;
  if (it->second.present && it->second.usable) orvanta_field_logf("[Orvanta][VOICE] venue hub {} left the Wi-Fi", name);
  // The record stays, so a short drop-out keeps its since; usableHub erases it 10 s after
  // lastSeen. Clearing logged lets a returning hub be logged again.
  it->second.present = false;
  it->second.logged.clear();
}

bool OrvantaVoiceController::usableHub(VoiceHub* hub, double* since) {
  const double t = now();
  std::vector<VoiceHub> candidates;
  std::vector<double> sinces;
  // The iterator is advanced by hand in each branch because erase already returns the next one.
  for (auto it = _hubs.begin(); it != _hubs.end();) {
    OrvantaVoiceHubSeen& r = it->second;
    if (r.present && r.usable) {
      // Refreshed at every pass while the hub is present, so the 10 s run from the last check that
      // saw it, not from its last announcement. Last seen at 100, a departed hub is still a
      // candidate at 109 and is erased at 110.
      r.lastSeen = t;
    } else if (r.present) {
      ++it;
      continue;
    } else if (t - r.lastSeen >= 10) {
      it = _hubs.erase(it);
      continue;
    } else if (!r.usable) {
      ++it;
      continue;
    }
    candidates.push_back(r.hub);
    sinces.push_back(r.since);
    ++it;
  }
  const auto chosen = pickFrom(candidates);
  if (!chosen) return false;
  // pickFrom returns a hub without its since, so the matching entry is found by name; candidates
  // and sinces share their indexes.
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (candidates[i].name == chosen->name) {
      if (since) *since = sinces[i];
      break;
    }
  if (hub) *hub = *chosen;
  return true;
}

std::optional<VoiceHub> OrvantaVoiceController::pickFrom(const std::vector<VoiceHub>& hubs) const {
  const QVariantMap me = savedMe();
  const std::string account = me.value(QStringLiteral("account")).toString().toStdString();
  // A typed team passes an empty album. The account is empty too until a relay welcome has saved
  // an identity.
  return orvanta_voice::pick_hub(hubs, _deps.envId, teamIsAlbum() ? _albumId.toStdString() : std::string(), account);
}

void OrvantaVoiceController::checkRoute() {
  if (!_available || !voiceAllowed()) return;
  VoiceHub best;
  double since = 0;
  const bool found = usableHub(&best, &since);
  const double t = now();
  const bool connected = _state == 6 || _state == 9;
  if (connected && !_onHub) {
    // A hub must have made the same offer for 3 s before a working relay connection is given up:
    // with since at 100, the move comes at 103 at the earliest.
    if (found && t - since >= 3 && t >= _hubBlockedUntil) {
      orvanta_field_logf("[Orvanta][VOICE] venue hub {} offers Voda Zozur for album {}: moving to it", best.name,
                         best.album.empty() ? "(none)" : best.album);
      reconnectSoon(0, std::nullopt);
    }
    return;
  }
  if (connected && _onHub) {
    // Being connected does not count as seeing the hub; its record must still be one pickFrom
    // would accept. If the hub turns to an album that does not fit, _routeHubSeenAt stops
    // advancing and, with no other hub to choose, the relay takes over 10 s later.
    for (const auto& [name, r] : _hubs)
      if (r.usable && r.hub.hub_id == _routeHub.hub_id && pickFrom({r.hub}))
        _routeHubSeenAt = std::max(_routeHubSeenAt, r.lastSeen);
    if (!found) {
      if (t - _routeHubSeenAt >= 10) {
        orvanta_field_logf("[Orvanta][VOICE] venue hub {} is gone from the Wi-Fi: moving to the internet relay",
                           routeHubName().toStdString());
        reconnectSoon(0, std::nullopt);
      }
      return;
    }
    if (best.hub_id == _routeHub.hub_id) return;
    orvanta_field_logf("[Orvanta][VOICE] album {} is now on the venue hub {}: moving to it", best.album, best.name);
    reconnectSoon(0, std::nullopt);
    return;
  }
  if (!_onHub && found && (_state == 3 || _state == 7) && t >= _hubBlockedUntil) {
    orvanta_field_logf("[Orvanta][VOICE] venue hub {} offers Voda Zozur for album {} and voice is not connected: connecting to it",
                       best.name, best.album.empty() ? "(none)" : best.album);
    // This replaces a pending account request or reconnect wait. If the hub is taken, the state
    // becomes 5, and an account answer still under way is then ignored.
    askAboutAccount();
  }
}

void OrvantaVoiceController::connectHub(const VoiceHub& hub) {
  _onHub = true;
  _routeHub = hub;
  _routeHubSeenAt = now();
  _viaHubName = QString::fromStdString(hub.name);
  orvanta_voice::VoiceUrl url;
  url.scheme = "ws";
  url.host = hub.host;
  url.port = hub.port;
  // The path must begin with a slash: an empty path becomes "/", "voice" becomes "/voice", and
  // "/voice" stays as it is.
  url.path = hub.path.empty() || hub.path.front() != '/' ? "/" + hub.path : hub.path;
  auto add = [&](const char* k, const std::string& v) { url.query.emplace_back(k, orvanta_voice::voice_query_escape(v)); };
  add("env", _deps.envId);
  add("k", hub.key);
  add("station", _installId.toStdString());
  if (teamIsAlbum()) add("album_id", _albumId.toStdString());
  const QVariantMap me = savedMe();
  const std::string account = me.value(QStringLiteral("account")).toString().toStdString();
  const std::string identity = me.value(QStringLiteral("identity")).toString().toStdString();
  if (!account.empty() && !identity.empty())
    for (const char* k : {"account", "identity", "name", "kind"}) add(k, me.value(QString::fromLatin1(k)).toString().toStdString());
  orvanta_voice::VoiceUrl check;
  if (!orvanta_voice::parse_voice_url(url.text(), &check)) {
    // Blocked before reconnecting, since askAboutAccount would otherwise choose the same
    // unreadable hub again at once.
    _hubBlockedUntil = now() + 60;
    orvanta_field_logf("[Orvanta][VOICE] venue hub {}: its address could not be read; using the internet relay", hub.name);
    return reconnectSoon(0, std::nullopt);
  }
  _sessionAlbumId = _albumId;
  // The station's access token never goes to a hub: a plain ws:// connection
  // would hand it to any device on the Wi-Fi that announces one.
  const QString token;
  orvanta_field_logf("[Orvanta][VOICE] connecting to the venue hub {} at {}:{} for {}", hub.name, hub.host, hub.port,
                     teamIsAlbum() ? "album " + _albumId.toStdString() : std::string("(typed team)"));
  _portRetried = false;
  openTransport(url.text(), token);
}

QString OrvantaVoiceController::routeHubName() const {
  return _routeHub.name.empty() ? QStringLiteral("(unnamed)") : QString::fromStdString(_routeHub.name);
}
