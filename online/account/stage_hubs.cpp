// Venue hubs for Veriz Arad on the online controller: browsing the local
// network while Veriz Arad is active, the candidates' TXT records, the
// primary hub followed, and giving it up. Main thread; the discovery layer
// delivers everything there.
#include <QString>
#include <map>

#include "base/field_log.h"
#include "online/account/online_controller.h"
#include "platform/discovery/records.h"
#include "stagecall/core/hubs.h"

namespace stage = orvanta::online::stage;
namespace discovery = orvanta::discovery;

namespace {

constexpr const char* kHubType = "_orvanta-production._tcp.";

std::map<std::string, std::string> txtMap(const std::string& data) {
  std::map<std::string, std::string> out;
  for (auto& [key, value] : discovery::txt_entries(data)) out.emplace(key, value);  // the first of a key holds
  return out;
}

}  // namespace

// Decides between hub and service for each poll. A hub may be known and followed while this is
// false, for example when it runs another album; polls then go to the service. The key is required
// because it is the token for hub requests.
bool OrvantaOnlineController::hubServesSelectedAlbum() const {
  const std::optional<QString> album = stageAlbumId();
  return !_hubBase.isEmpty() && !_hubKey.isEmpty() && album && *album == _hubAlbum && stageCallActive();
}

void OrvantaOnlineController::startHubBrowsing() {
  if (_hubBrowsing) return;
  // Set before browsing starts, because the handlers ignore what they are given while it is false.
  // The same test silences callbacks that arrive after stopHubBrowsing.
  _hubBrowsing = true;
  _hubServices.clear();
  std::weak_ptr<int> alive = _alive;
  discovery::BrowseHandlers h;
  h.found = [this, alive](const std::shared_ptr<discovery::Service>& s) {
    if (!alive.expired() && _hubBrowsing) hubServiceFound(s);
  };
  h.removed = [this, alive](const std::shared_ptr<discovery::Service>& s) {
    if (!alive.expired() && _hubBrowsing) hubServiceRemoved(s);
  };
  _hubBrowser = discovery::browse(kHubType, std::move(h));
  orvanta_field_log("[Orvanta][STAGE] looking for a Veriz Arad hub on the WiFi");
}

// Forgets the hubs but does not restart the poll; stageCallReconsider does that afterwards through
// stageSourceChanged.
void OrvantaOnlineController::stopHubBrowsing() {
  if (!_hubBrowsing) return;
  _hubBrowsing = false;
  for (auto& [name, service] : _hubServices) service->stop();
  _hubServices.clear();
  _hubCandidates.clear();
  // Stopped separately, because the followed service may be an older object than the one now in
  // the map under the same name.
  if (_hubService) _hubService->stop();
  _hubService.reset();
  _hubBrowser.reset();
  _hubBase.clear();
  _hubKey.clear();
  _hubAlbum.clear();
  _hubFailures = _hubWait = 0;
  orvanta_field_log("[Orvanta][STAGE] stopped looking for a Veriz Arad hub on the WiFi");
}

void OrvantaOnlineController::hubServiceFound(const std::shared_ptr<discovery::Service>& service) {
  orvanta_field_logf("[Orvanta][STAGE] Veriz Arad hub seen on the WiFi: {} — resolving", service->name());
  // Keyed by name, so a service seen again replaces its earlier entry.
  _hubServices[service->name()] = service;
  std::weak_ptr<int> alive = _alive;
  // The callbacks are handed to the service itself; holding it weakly keeps them from keeping it
  // alive.
  std::weak_ptr<discovery::Service> weak = service;
  service->resolve(
      10,
      [this, alive, weak](const discovery::Resolved& r) {
        if (auto s = weak.lock(); s && !alive.expired() && _hubBrowsing) hubServiceResolved(s, r);
      },
      [this, alive, weak](const std::string& error) {
        auto s = weak.lock();
        if (!s || alive.expired()) return;
        orvanta_field_logf("[Orvanta][STAGE] Veriz Arad hub {} did not resolve: {}", s->name(), error);
        // The local pointer keeps the service alive while its map entry is erased. If it is found
        // again, it is resolved anew.
        _hubServices.erase(s->name());
      });
}

// The candidate has to go before chooseHub runs, or the hub that has just left could win again. If
// another primary hub is there, it takes over; otherwise the reason ends up in hubGone's log line.
void OrvantaOnlineController::hubServiceRemoved(const std::shared_ptr<discovery::Service>& service) {
  _hubServices.erase(service->name());
  _hubCandidates.erase(service->name());
  if (_hubService && _hubService->name() == service->name()) {
    _hubService->stop();
    _hubService.reset();
  }
  chooseHub(QStringLiteral("gone from the WiFi"));
}

void OrvantaOnlineController::hubServiceResolved(const std::shared_ptr<discovery::Service>& service,
                                                 const discovery::Resolved& r) {
  const std::optional<std::string> address = stage::hubAddress(r.ipv4);
  // Without a usable IPv4 address there is no base to poll, so the service does not become a
  // candidate.
  if (!address) return;
  const std::string base = "http://" + *address + ":" + std::to_string(r.port);
  const stage::HubCandidate c = stage::hubCandidate(txtMap(r.txt), service->name(), base);
  // Hubs that are not followed are stored too: hubTxtChanged ignores names without an entry, so a
  // hub that becomes primary later would otherwise be missed.
  _hubCandidates[service->name()] = c;
  if (c.primary && !c.env.empty() && c.env != _env.env_id)
    orvanta_field_logf("[Orvanta][STAGE] Orvanta Live at {} is a {} hub; this is a {} build — not followed", base, c.env,
                       _env.env_id);
  else if (!c.primary)
    orvanta_field_logf("[Orvanta][STAGE] Orvanta Live at {} is not the primary hub — not followed", base);
  std::weak_ptr<int> alive = _alive;
  std::weak_ptr<discovery::Service> weak = service;
  service->monitor([this, alive, weak](const std::string& txt) {
    if (auto s = weak.lock(); s && !alive.expired() && _hubBrowsing) hubTxtChanged(s, txt);
  });
  chooseHub(QStringLiteral("no longer the primary hub"));
  // Polls at once even if chooseHub kept the same hub, in which case it may not have restarted the
  // poll.
  stageScheduleIn(0);
}

void OrvantaOnlineController::hubTxtChanged(const std::shared_ptr<discovery::Service>& service, const std::string& txt) {
  const auto it = _hubCandidates.find(service->name());
  // A record can change before the service is resolved; there is no base yet then, so it is left
  // for hubServiceResolved. Afterwards the known base is kept, and just the record's values are
  // replaced.
  if (it == _hubCandidates.end()) return;
  it->second = stage::hubCandidate(txtMap(txt), service->name(), it->second.base);
  chooseHub(QStringLiteral("no longer the primary hub"));
}

// Picks the hub to follow from the candidates as they stand now, so it is called after each change
// to them. The reason is used when no winner is left.
void OrvantaOnlineController::chooseHub(const QString& reason) {
  std::vector<stage::HubCandidate> all;
  for (const auto& [name, c] : _hubCandidates) all.push_back(c);
  const std::optional<std::string> winner = stage::primaryHub(all, _env.env_id);
  if (!winner) {
    if (!_hubBase.isEmpty()) hubGone(reason);
    return;
  }
  // The winner has to be a key of _hubCandidates, that is, a service name; at() throws for
  // anything else.
  const stage::HubCandidate& c = _hubCandidates.at(*winner);
  // Same base means the same hub: its album, key and wait are updated, while the failure count
  // stays, and the version too unless the album changed.
  if (QString::fromStdString(c.base) == _hubBase) {
    hubAdvertised(QString::fromStdString(c.album), QString::fromStdString(c.key), stage::hubWait(c.wait));
    return;
  }
  if (_hubService) _hubService->stop();
  const auto service = _hubServices.find(*winner);
  // The service may be missing from the map, for instance after a failed resolve. The hub is still
  // polled then, but its record is not watched and hubResolveAgain does nothing.
  _hubService = service == _hubServices.end() ? nullptr : service->second;
  if (_hubService) {
    // Following a hub keeps watching its record (stopped with the old one).
    std::weak_ptr<int> alive = _alive;
    std::weak_ptr<discovery::Service> weak = _hubService;
    _hubService->monitor([this, alive, weak](const std::string& txt) {
      if (auto s = weak.lock(); s && !alive.expired() && _hubBrowsing) hubTxtChanged(s, txt);
    });
  }
  _hubBase = QString::fromStdString(c.base);
  _hubKey = QString::fromStdString(c.key);
  _hubAlbum = QString::fromStdString(c.album);
  _hubFailures = 0;
  _hubWait = stage::hubWait(c.wait);
  // stagePoll resets the version when the source number changes, but moving from one hub to
  // another is 2 both times, so it is done here.
  _stageVersion = -1;
  stageSourceChanged();
  const QString album = stageAlbumId().value_or(QString());
  if (_hubAlbum == album)
    orvanta_field_logf("[Orvanta][STAGE] following the primary Veriz Arad hub at {} for album {} ({})", c.base, c.album,
                       c.id);
  else
    orvanta_field_logf(
        "[Orvanta][STAGE] primary Veriz Arad hub at {} runs album {}; this Mac shoots album {} — Orvanta Media stays the "
        "source until they match",
        c.base, c.album, album.isEmpty() ? std::string("(none)") : album.toStdString());
}

void OrvantaOnlineController::hubAdvertised(const std::optional<QString>& album, const std::optional<QString>& key,
                                            std::optional<int> wait) {
  // Applies only while a hub is followed. Missing or empty values leave the held ones alone, so a
  // caller can pass on just what it knows.
  if (_hubBase.isEmpty()) return;
  const bool changed = album && !album->isEmpty() && *album != _hubAlbum;
  if (album && !album->isEmpty()) _hubAlbum = *album;
  if (key && !key->isEmpty()) _hubKey = *key;
  // The wait is kept within 0 to 25: 40 becomes 25 and -3 becomes 0. With 0 the hub is polled at
  // intervals.
  if (wait) _hubWait = std::clamp(*wait, 0, 25);
  if (!changed) return;
  const QString mine = stageAlbumId().value_or(QString());
  orvanta_field_logf("[Orvanta][STAGE] Veriz Arad hub at {} now runs album {}; this Mac shoots album {}{}",
                     _hubBase.toStdString(), _hubAlbum.toStdString(),
                     mine.isEmpty() ? std::string("(none)") : mine.toStdString(),
                     hubServesSelectedAlbum() ? " — following the hub"
                                              : " — Orvanta Media stays the source until they match");
  // The version held belongs to the hub's old album. A new key or wait alone needs no restart, as
  // the next poll reads both.
  _stageVersion = -1;
  stageSourceChanged();
}

// Does nothing when no hub is followed. The fields are emptied before stageSourceChanged, so the
// next poll goes to the service. The candidate stays listed, so a later resolve or record change
// can bring the hub back.
void OrvantaOnlineController::hubGone(const QString& reason) {
  if (_hubBase.isEmpty()) return;
  orvanta_field_logf("[Orvanta][STAGE] Veriz Arad hub at {} {} — following Orvanta Media again", _hubBase.toStdString(),
                     reason.toStdString());
  if (_hubService) _hubService->stop();
  _hubService.reset();
  _hubBase.clear();
  _hubKey.clear();
  _hubAlbum.clear();
  _hubFailures = _hubWait = 0;
  _stageVersion = -1;
  stageSourceChanged();
}

// Asks for the followed hub's address and record again; the result goes through hubServiceResolved
// and so through chooseHub. A failure is ignored and leaves the fields as they are.
void OrvantaOnlineController::hubResolveAgain(double timeout) {
  if (!_hubService) return;
  std::weak_ptr<int> alive = _alive;
  std::weak_ptr<discovery::Service> weak = _hubService;
  _hubService->resolve(
      timeout,
      [this, alive, weak](const discovery::Resolved& r) {
        if (auto s = weak.lock(); s && !alive.expired() && _hubBrowsing) hubServiceResolved(s, r);
      },
      [](const std::string&) {});
}
