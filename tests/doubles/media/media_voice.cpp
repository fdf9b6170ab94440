// The voice relay of the double: WebSockets at /voice/v1/relay (443 and
// 8443) with the bearer checked; member ids in connection order; each binary
// message forwarded to the album's other stations with the sender inserted.
#include "media_double.h"

namespace orvanta::test {
namespace {

constexpr const char* kVoicePath = "/voice/v1/relay";

std::string album_of(const MediaSocket& s) {
  const auto q = s.upgrade().queryItems();
  auto it = q.find("album_id");
  return it == q.end() ? std::string() : it->second;
}

}  // namespace

void MediaDouble::installVoiceRoutes() {
  MediaSocketRoute relay;
  relay.path = kVoicePath;
  relay.upgrade = [](const MediaRequest& r, MediaDouble& d) {
    if (d.voice_.refuseCount > 0) {
      --d.voice_.refuseCount;
      return MediaResponse::json(d.voice_.refuseStatus, {{"error", "refused"}});
    }
    if (!d.bearerAccepted(r)) return d.unauthorized();
    MediaResponse ok;
    ok.status = 101;
    return ok;
  };
  relay.opened = [](const MediaSocketPtr& s, MediaDouble& d) {
    s->state["member"] = ++d.voice_.members;
    s->state["album"] = album_of(*s);
  };
  relay.message = [](const MediaSocketPtr& s, const std::string& data, bool binary, MediaDouble& d) {
    if (!binary) {
      const Json j = Json::parse(data, nullptr, false);
      d.logFrame(*s, j.is_discarded() ? Json(data) : j);
      return;
    }
    d.voiceForward(s, data);
  };
  socketRoute(relay);
}

void MediaDouble::voiceForward(const MediaSocketPtr& from, const std::string& data) {
  // The outbound layout: version 1, scope, first packet, then packets.
  if (data.size() < 6 || static_cast<uint8_t>(data[0]) != 1) return;
  const uint32_t member = from->state.value("member", 0u);
  std::string inbound = data.substr(0, 4);
  for (int shift : {24, 16, 8, 0}) inbound.push_back(static_cast<char>((member >> shift) & 0xff));
  inbound += data.substr(4);
  ++voice_.forwarded;
  for (const auto& s : sockets(kVoicePath))
    if (s != from && s->state.value("album", std::string()) == from->state.value("album", std::string()))
      s->sendBinary(inbound);
}

bool MediaDouble::voiceControl(const Json& body) {
  if (!body.is_object()) return false;
  if (body.contains("refuse") && body["refuse"].is_number_integer()) {
    voice_.refuseStatus = body["refuse"].get<int>();
    voice_.refuseCount = body.contains("count") && body["count"].is_number_integer() ? body["count"].get<int>() : 1;
  }
  if (body.value("drop", false))
    for (const auto& s : sockets(kVoicePath)) s->drop();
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

int MediaDouble::voiceForwarded() const {
  std::lock_guard<std::recursive_mutex> l(mu_);
  return voice_.forwarded;
}

}  // namespace orvanta::test
