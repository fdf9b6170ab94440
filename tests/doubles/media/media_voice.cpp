// The voice side of the double: the session answer at
// <API base>/voice/session and the relay at /voice/v1/relay (443 and 8443),
// which speaks the control protocol: "welcome" with verified true and "me",
// "join", "update", "leave" to the others, "you" to the station itself, a
// second connection of the same station replacing the first ("bye"
// "replaced"), audio routed by album, team and scope.
#include <cctype>

#include "media_double.h"

namespace orvanta::test {
namespace {

constexpr const char* kVoicePath = "/voice/v1/relay";
// Every voice connection of this double, the relay's or a hub's.
constexpr const char* kAnyVoice = "/voice/*";

std::string query_item(const MediaSocket& s, const std::string& name) {
  const auto q = s.upgrade().queryItems();
  auto it = q.find(name);
  return it == q.end() ? std::string() : it->second;
}

std::string lower_ascii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Blanks around and inside made single, as the stations clean team names.
std::string squeeze(const std::string& s) {
  std::string out;
  bool blank = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace

void MediaDouble::setVoice(const Json& voice) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  voice_.fixture = voice;
}

Json MediaDouble::voicePeer(const MediaSocket& s) const {
  const Json& st = s.state;
  // A venue hub verifies nobody (its stations send no token) and carries them
  // on the Wi-Fi.
  const bool viaHub = st.value("hub", false);
  return {{"id", st.value("member", 0u)},
          {"identity", st.value("station", std::string())},
          {"name", voice_.fixture.is_object() && voice_.fixture.contains("account")
                       ? voice_.fixture["account"].value("name", std::string())
                       : std::string()},
          {"label", st.value("label", std::string())},
          {"kind", "station"},
          {"team", {{"key", st.value("team_key", std::string())}, {"name", st.value("team_name", std::string())}}},
          {"muted", st.value("muted", true)},
          {"scope", st.value("scope", std::string("team"))},
          {"hand", st.value("hand", false)},
          {"verified", !viaHub},
          {"via", viaHub ? "hub" : "internet"}};
}

void MediaDouble::voiceTeam(MediaSocket& s, const Json& team) {
  if (!team.is_object()) return;
  if (team.value("kind", std::string()) == "album") {
    const std::string id = team.contains("id") && team["id"].is_string() ? team["id"].get<std::string>()
                           : team.contains("id")                          ? team["id"].dump()
                                                                          : std::string();
    std::string name = "Album " + id;
    for (const auto& a : albums_)
      if (a.is_object() && a.contains("id") && (a["id"].is_string() ? a["id"].get<std::string>() : a["id"].dump()) == id)
        name = a.value("name", name);
    s.state["team_key"] = "album:" + id;
    s.state["team_name"] = name;
  } else {
    std::string name = squeeze(team.value("name", std::string()));
    if (name.empty()) name = "Team A";
    s.state["team_key"] = "name:" + lower_ascii(name);
    s.state["team_name"] = name;
  }
}

// The album's other connections that said "hello".
std::vector<MediaSocketPtr> MediaDouble::voiceAlbumPeers(const MediaSocketPtr& of, bool liveOnly) const {
  std::vector<MediaSocketPtr> out;
  for (const auto& s : sockets(kAnyVoice))
    if (s != of && s->state.value("album", std::string()) == of->state.value("album", std::string()) &&
        (!liveOnly || s->state.value("live", false)))
      out.push_back(s);
  return out;
}

void MediaDouble::installVoiceRoutes() {
  route("GET", "/api/v1/voice/session", [](const MediaRequest& r, MediaDouble& d) {
    if (!d.bearerAccepted(r)) return d.unauthorized();
    if (!d.voice_.fixture.is_object()) return MediaResponse::json(404, {{"error", "not_found"}});
    Json answer = {{"account", d.voice_.fixture.value("account", Json::object())},
                   {"roster", d.voice_.fixture.value("roster", Json::array())},
                   {"relay_url", d.voice_.fixture.value("relay_url", "wss://" + d.host() + kVoicePath)}};
    return MediaResponse::json(200, answer);
  });

  socketRoute(voiceRoute(kVoicePath, std::nullopt));
}

// The control protocol at `path`: the relay's, or with `hub` a venue hub's
// (its env and key checked, "hub" in the welcome, verified false).
MediaSocketRoute MediaDouble::voiceRoute(const std::string& path, std::optional<VoiceHubOptions> hub) {
  MediaSocketRoute relay;
  relay.path = path;
  relay.upgrade = [hub](const MediaRequest& r, MediaDouble& d) {
    if (d.voice_.refuseCount > 0) {
      --d.voice_.refuseCount;
      return MediaResponse::json(d.voice_.refuseStatus, {{"error", "refused"}});
    }
    if (hub) {
      const auto q = r.queryItems();
      auto item = [&](const char* k) {
        auto it = q.find(k);
        return it == q.end() ? std::string() : it->second;
      };
      if (item("env") != hub->env || item("k") != hub->key) return MediaResponse::json(401, {{"error", "unauthorized"}});
    } else if (!d.bearerAccepted(r)) {
      return d.unauthorized();
    }
    MediaResponse ok;
    ok.status = 101;
    return ok;
  };
  relay.opened = [hub](const MediaSocketPtr& s, MediaDouble& d) {
    s->state["member"] = ++d.voice_.members;
    s->state["hub"] = hub.has_value();
    s->state["album"] = query_item(*s, "album_id");
    s->state["station"] = query_item(*s, "station");
    s->state["live"] = false;
    // A second connection of the same station takes the first one's place.
    const std::string station = s->state["station"];
    if (!station.empty())
      for (const auto& other : d.sockets(kAnyVoice))
        if (other != s && other->state.value("station", std::string()) == station) {
          other->sendJson({{"t", "bye"}, {"code", "replaced"}, {"message", "This station connected again."}});
          other->close(1000);
        }
    Json peers = Json::array();
    for (const auto& p : d.voiceAlbumPeers(s, true)) peers.push_back(d.voicePeer(*p));
    const Json account = d.voice_.fixture.is_object() ? d.voice_.fixture.value("account", Json::object()) : Json::object();
    Json welcome = {{"t", "welcome"}, {"id", s->state["member"]}, {"peers", peers}, {"account", account},
                    {"verified", !hub}};
    if (hub) welcome["hub"] = {{"name", hub->name}, {"online", hub->online}};
    else welcome["me"] = {{"identity", station}, {"name", account.value("name", std::string())}, {"kind", "station"}};
    if (d.voice_.refuseWelcome) {
      // Refused before the welcome: the connection goes without one.
      s->close(1000);
      return;
    }
    const std::string silence = hub ? hub->silence : std::string();
    if (silence == "before-welcome") return s->hush();
    s->sendJson(welcome);
    if (silence == "after-welcome") {
      s->hush();
    } else if (silence == "mid-frame") {
      // A binary frame of 1000 bytes, of which 10 come.
      s->sendRaw(std::string("\x82\x7e\x03\xe8", 4) + std::string(10, 'a'));
      s->hush();
    } else if (silence == "huge-frame") {
      // A binary frame announcing 2^62 bytes, and none of them.
      s->sendRaw(std::string("\x82\x7f\x40\x00\x00\x00\x00\x00\x00\x00", 10));
      s->hush();
    }
  };
  relay.message = [hub](const MediaSocketPtr& s, const std::string& data, bool binary, MediaDouble& d) {
    if (binary) return d.voiceForward(s, data);
    Json j = Json::parse(data, nullptr, false);
    if (!j.is_object()) return d.logFrame(*s, j.is_discarded() ? Json(data) : j);
    const std::string t = j.value("t", std::string());
    // A hub issues no tokens: whatever reaches it is logged as it came, so a
    // test sees every credential a device on the Wi-Fi was handed.
    if (t == "auth" && !hub) {
      // Tokens never reach the log.
      const bool accepted = j.contains("token") && j["token"].is_string() && d.tokenAccepted(j["token"].get<std::string>());
      return d.logFrame(*s, {{"t", "auth"}, {"accepted", accepted}});
    }
    d.logFrame(*s, j);
    if (t == "hello" || t == "state") {
      const bool wasLive = s->state.value("live", false);
      d.voiceTeam(*s, j.value("team", Json()));
      s->state["label"] = j.value("label", std::string());
      s->state["muted"] = j.value("muted", true);
      s->state["scope"] = j.value("scope", std::string("team"));
      s->state["hand"] = j.value("hand", false);
      s->state["live"] = true;
      const Json peer = d.voicePeer(*s);
      s->sendJson({{"t", "you"}, {"peer", peer}});
      for (const auto& p : d.voiceAlbumPeers(s, false)) p->sendJson({{"t", wasLive ? "update" : "join"}, {"peer", peer}});
    }
  };
  relay.closed = [](const MediaSocketPtr& s, MediaDouble& d) {
    if (!s->state.value("live", false)) return;
    for (const auto& p : d.voiceAlbumPeers(s, false)) p->sendJson({{"t", "leave"}, {"id", s->state["member"]}});
  };
  return relay;
}

void MediaDouble::serveVoiceHub(const VoiceHubOptions& hub) { socketRoute(voiceRoute(hub.path, hub)); }

void MediaDouble::voiceForward(const MediaSocketPtr& from, const std::string& data) {
  // The outbound layout: version 1, scope, first packet, then packets.
  if (data.size() < 6 || static_cast<uint8_t>(data[0]) != 1) return;
  const uint32_t member = from->state.value("member", 0u);
  std::string inbound = data.substr(0, 4);
  for (int shift : {24, 16, 8, 0}) inbound.push_back(static_cast<char>((member >> shift) & 0xff));
  inbound += data.substr(4);
  ++voice_.forwarded;
  const bool toAll = data[1] == 1;
  const bool protocol = from->state.contains("team_key");
  for (const auto& s : voiceAlbumPeers(from, false)) {
    // Stations that speak the protocol hear their team, or everyone when the
    // sender talks to all; bare audio connections hear the album.
    if (protocol && !s->state.value("live", false)) continue;
    if (protocol && !toAll && s->state.value("team_key", std::string()) != from->state.value("team_key", std::string()))
      continue;
    s->sendBinary(inbound);
  }
}

bool MediaDouble::voiceControl(const Json& body) {
  if (!body.is_object()) return false;
  if (body.contains("refuse") && body["refuse"].is_number_integer()) {
    voice_.refuseStatus = body["refuse"].get<int>();
    voice_.refuseCount = body.contains("count") && body["count"].is_number_integer() ? body["count"].get<int>() : 1;
  }
  if (body.value("drop", false))
    for (const auto& s : sockets(kAnyVoice)) s->drop();
  if (body.value("reauth", false))
    for (const auto& s : sockets(kAnyVoice)) s->sendJson({{"t", "reauth"}});
  if (body.contains("bye") && body["bye"].is_string())
    for (const auto& s : sockets(kAnyVoice)) {
      Json bye = {{"t", "bye"}, {"code", body["bye"]}};
      if (body.contains("message") && body["message"].is_string()) bye["message"] = body["message"];
      s->sendJson(bye);
      s->close(1000);
    }
  if (body.contains("welcome") && body["welcome"].is_boolean()) voice_.refuseWelcome = !body["welcome"].get<bool>();
  if (body.contains("close") && body["close"].is_number_integer()) {
    // The connections go, and the next upgrade is refused with the status.
    voice_.refuseStatus = body["close"].get<int>();
    voice_.refuseCount = 1;
    for (const auto& s : sockets(kAnyVoice)) s->drop();
  }
  return true;
}

void MediaDouble::refuseVoice(int status, int count) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  voiceControl({{"refuse", status}, {"count", count}});
}

void MediaDouble::dropVoice() {
  std::lock_guard<std::recursive_mutex> l(mu_);
  voiceControl({{"drop", true}});
}

bool MediaDouble::voiceCommand(const Json& body) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  return voiceControl(body);
}

int MediaDouble::voiceForwarded() const {
  std::lock_guard<std::recursive_mutex> l(mu_);
  return voice_.forwarded;
}

}  // namespace orvanta::test
