// Veriz Arad's running state in the double: the state answer and its changes.
#include <cstdlib>

#include "media_double.h"

namespace orvanta::test {

namespace {

// The state as answered: without the double's own members.
Json answered(Json stage) {
  // The stage is a copy taken by value, so the stored one keeps both members; erasing an absent
  // key does nothing.
  stage.erase("ended");
  stage.erase("presence_push");
  return stage;
}

Json unchanged(const Json& stage) {
  // The stage must hold a version, since a const lookup does not create one; setStage makes sure
  // of it.
  Json same{{"changed", false}, {"version", stage["version"]}};
  if (stage.contains("caller")) same["caller"] = stage["caller"];
  return same;
}

}  // namespace


void MediaDouble::setStage(const std::string& albumId, const Json& members) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  // The whole stage is replaced, not merged, and anything but an object counts as empty. Requests
  // already held are not answered from here.
  Json stage = members.is_object() ? members : Json::object();
  if (!stage.contains("version")) stage["version"] = 1;
  stages_[albumId] = stage;
}

int64_t MediaDouble::changeStage(const std::string& albumId, const Json& members) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  auto it = stages_.find(albumId);
  if (it == stages_.end()) {
    // For a new album the members are taken as they are, a given version included.
    setStage(albumId, members);
    return stages_[albumId]["version"].get<int64_t>();
  }
  Json& stage = it->second;
  // The version goes up by exactly one per change, and a version among the members is ignored: a
  // stage at 4 changed with version 9 becomes 5.
  const int64_t version = stage.value("version", int64_t(0)) + 1;
  if (members.is_object())
    for (auto m = members.begin(); m != members.end(); ++m)
      if (m.key() != "version") stage[m.key()] = m.value();
  stage["version"] = version;
  // Requests held at the old version get the new state.
  for (auto& hold : stateHolds_)
    if (auto stream = hold.stream.lock(); stream && hold.album == albumId && !stream->closed()) {
      // The version is stored before this, so a held client gets the number it must send as its
      // next "since".
      stream->write(answered(stage).dump());
      stream->close();
    }
  // Removes the holds just answered and those whose stream is gone; expired() is asked first
  // because lock() then gives null.
  std::erase_if(stateHolds_, [](const StateHold& h) { return h.stream.expired() || h.stream.lock()->closed(); });
  relayChanged(albumId);
  return version;
}

Json MediaDouble::stage(const std::string& albumId) const {
  std::lock_guard<std::recursive_mutex> l(mu_);
  auto it = stages_.find(albumId);
  // An unknown album gives a null Json, not an empty object.
  return it == stages_.end() ? Json() : it->second;
}

MediaResponse MediaDouble::stateAnswer(const std::string& albumId, const MediaRequest& r) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  auto it = stages_.find(albumId);
  if (it == stages_.end()) return MediaResponse::json(404, {{"error", "not_found"}});
  const Json& stage = it->second;
  if (stage.value("ended", false)) return MediaResponse::json(410, {{"error", "gone"}});
  const auto q = r.queryItems();
  const auto since = q.find("since");
  // Compared as text, so any "since" other than the exact current version, older, newer or
  // malformed, gets the full state at once.
  if (since == q.end() || since->second != std::to_string(stage.value("version", int64_t(0))))
    return MediaResponse::json(200, answered(stage));
  double wait = 0;
  // Text that is not a number becomes 0 and so is answered without waiting.
  if (const auto w = q.find("wait"); w != q.end()) wait = std::atof(w->second.c_str());
  if (wait < 1) return MediaResponse::json(200, unchanged(stage));
  MediaResponse res;
  res.headers["Content-Type"] = "application/json";
  res.stream = std::make_shared<MediaStream>();
  res.stream->idleAfter = wait;
  res.stream->idleBody = unchanged(stage).dump();
  // The hold keeps only a weak reference, so the response owns the stream; changeStage answers it
  // if the album changes first.
  stateHolds_.push_back({res.stream, albumId});
  return res;
}

MediaResponse MediaDouble::stageControl(const Json& body) {
  if (!body.is_object() || !body.contains("album")) return MediaResponse::json(400, {{"error", "album"}});
  const Json& album = body["album"];
  // A numeric album is accepted too: 42 becomes "42". Other types become empty and are refused.
  const std::string id = album.is_string() ? album.get<std::string>() : album.is_number() ? album.dump() : "";
  if (id.empty()) return MediaResponse::json(400, {{"error", "album"}});
  Json members = body;
  // Taken out so that the id does not become a member of the stage.
  members.erase("album");
  return MediaResponse::json(200, {{"version", changeStage(id, members)}});
}

}  // namespace orvanta::test
