// The Veriz Arad relay of the double: the socket at /live/v1/ws (443 and
// 8443), the event stream at /live/v1/sse and the long poll at
// /live/v1/poll, all with the bearer checked. Each carries the album's
// hello, then a "version" frame with the state for every change made with
// POST /__double/stage (and a "presence" frame while the album's state says
// "presence_push"). POST /__double/relay provokes the ladder.
#include <chrono>

#include "media_double.h"

namespace orvanta::test {
namespace {

constexpr const char* kSocketPath = "/live/v1/ws";

double nowMs() {
  return double(std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count());
}

std::string albumOf(const MediaRequest& r) {
  const auto q = r.queryItems();
  auto it = q.find("album_id");
  return it == q.end() ? std::string() : it->second;
}

Json albumValue(const std::string& id) {
  // Fewer than 18 digits always fit in 64 bits, so stoll cannot overflow here. "42" becomes the
  // number 42, while "", "-5" and "a1" stay strings.
  bool digits = !id.empty() && id.size() < 18;
  for (char c : id) digits = digits && c >= '0' && c <= '9';
  return digits ? Json(std::stoll(id)) : Json(id);
}

// dump() without an indent gives a single line, so one data field holds the whole frame; the empty
// line ends the event.
std::string sseEvent(const Json& frame) { return "event: message\r\ndata: " + frame.dump() + "\r\n\r\n"; }

}  // namespace

void MediaStream::write(std::string chunk) {
  std::lock_guard<std::mutex> l(mu_);
  // Chunks written after close() are dropped, but those already pending stay for take().
  if (!closed_) pending_ += chunk;
}

void MediaStream::close() {
  std::lock_guard<std::mutex> l(mu_);
  closed_ = true;
}

bool MediaStream::closed() const {
  std::lock_guard<std::mutex> l(mu_);
  return closed_;
}

// Moves the pending bytes out and discards whatever the caller had in `out`. A false result can
// still come with last bytes, so send them before ending: a long poll's answer is written and
// closed in one go.
bool MediaStream::take(std::string* out) {
  std::lock_guard<std::mutex> l(mu_);
  out->swap(pending_);
  pending_.clear();
  return !closed_;
}

// An album with no stage gets only t, album and at. Otherwise version falls back to -1, and the
// lineup id is lifted to the top level only when the staged lineup is an object.
Json MediaDouble::relayHello(const std::string& albumId) const {
  Json hello{{"t", "hello"}, {"album", albumValue(albumId)}, {"at", nowMs()}};
  const auto it = stages_.find(albumId);
  if (it == stages_.end()) return hello;
  // This is a copy, so the erases below leave the stage itself intact.
  Json state = it->second;
  hello["presence_push"] = state.value("presence_push", false);
  state.erase("presence_push");
  state.erase("ended");
  hello["version"] = state.value("version", Json(-1));
  if (state.contains("lineup") && state["lineup"].is_object()) hello["lineup"] = state["lineup"].value("id", Json(-1));
  hello["state"] = state;
  return hello;
}

// Built from the hello so that both carry the same state; only the type, presence_push and relayAt
// differ.
Json MediaDouble::relayVersionFrame(const std::string& albumId) const {
  Json frame = relayHello(albumId);
  frame["t"] = "version";
  frame.erase("presence_push");
  frame["relayAt"] = nowMs();
  return frame;
}

void MediaDouble::relayChanged(const std::string& albumId) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  const Json frame = relayVersionFrame(albumId);
  // The version frame goes first and the presence frame, if there is one, follows it on sockets
  // and event streams alike.
  std::vector<Json> frames{frame};
  const Json& stage = stages_[albumId];
  if (stage.value("presence_push", false))
    frames.push_back({{"t", "presence"},
                      {"album", albumValue(albumId)},
                      {"version", frame.value("version", Json(-1))},
                      {"lineup", frame.value("lineup", Json(-1))},
                      {"caller", stage.value("caller", Json())},
                      {"at", nowMs()}});
  for (const auto& s : sockets(kSocketPath))
    if (s->state.value("album", std::string()) == albumId && !s->state.value("silent", false))
      for (const auto& f : frames) s->sendJson(f);
  // The list holds weak pointers, so entries whose stream is gone or closed are removed during
  // this walk. erase() already returns the next entry, hence the continue past ++it.
  for (auto it = relay_.streams.begin(); it != relay_.streams.end();) {
    auto stream = it->stream.lock();
    if (!stream || stream->closed()) {
      it = relay_.streams.erase(it);
      continue;
    }
    if (it->album == albumId) {
      // A long poll takes one JSON body, so it gets the version frame without the presence frame
      // and is closed at once. Its entry is dropped on the next change.
      if (it->longPoll) {
        stream->write(frame.dump());
        stream->close();
      } else {
        for (const auto& f : frames) stream->write(sseEvent(f));
      }
    }
    ++it;
  }
  // Recorded once per change, however many listeners there were, even none.
  relay_.sent.insert(relay_.sent.end(), frames.begin(), frames.end());
}

std::vector<Json> MediaDouble::relayFrames() const {
  std::lock_guard<std::recursive_mutex> l(mu_);
  return relay_.sent;
}

void MediaDouble::installRelayRoutes() {
  MediaSocketRoute socket;
  socket.path = kSocketPath;
  socket.upgrade = [](const MediaRequest& r, MediaDouble& d) {
    // Refusals come before the bearer check and use up one count per upgrade: with 2, two attempts
    // get refuseStatus and the third is checked normally.
    if (d.relay_.refuseCount > 0) {
      --d.relay_.refuseCount;
      return MediaResponse::json(d.relay_.refuseStatus, {{"error", "refused"}});
    }
    if (!d.bearerAccepted(r)) return d.unauthorized();
    MediaResponse ok;
    ok.status = 101;
    return ok;
  };
  socket.opened = [](const MediaSocketPtr& s, MediaDouble& d) {
    const std::string album = albumOf(s->upgrade());
    s->state["album"] = album;
    // A silent socket is accepted but gets no hello, and the flag makes relayChanged skip it later
    // too.
    if (d.relay_.silent > 0) {
      --d.relay_.silent;
      s->state["silent"] = true;
      return;
    }
    const Json hello = d.relayHello(album);
    d.relay_.sent.push_back(hello);
    s->sendJson(hello);
    if (d.relay_.hugeFrame > 0) {
      // Then a text frame announcing 2^62 bytes, none of which come.
      --d.relay_.hugeFrame;
      // The explicit length is needed because the literal contains zero bytes; without it the
      // string would end after three.
      s->sendRaw(std::string("\x81\x7f\x40\x00\x00\x00\x00\x00\x00\x00", 10));
      s->hush();
    }
  };
  socket.message = [](const MediaSocketPtr& s, const std::string& data, bool, MediaDouble& d) {
    const Json j = Json::parse(data, nullptr, false);
    // Parsing is told not to throw, so text that is not JSON is logged as a plain string.
    d.logFrame(*s, j.is_discarded() ? Json(data) : j);
  };
  socketRoute(socket);

  route("GET", "/live/v1/sse", [](const MediaRequest& r, MediaDouble& d) {
    if (!d.bearerAccepted(r)) return d.unauthorized();
    MediaResponse res;
    res.headers["Content-Type"] = "text/event-stream";
    res.stream = std::make_shared<MediaStream>();
    const std::string album = albumOf(r);
    if (d.relay_.sseNoHello > 0) {
      --d.relay_.sseNoHello;
      // A line starting with a colon is a comment in an event stream, so clients see no event. The
      // stream is still registered below and receives later changes.
      res.stream->write(": no hello today\r\n\r\n");
    } else {
      const Json hello = d.relayHello(album);
      d.relay_.sent.push_back(hello);
      res.stream->write(sseEvent(hello));
    }
    d.relay_.streams.push_back({res.stream, album, false, -1});
    return res;
  });

  route("GET", "/live/v1/poll", [](const MediaRequest& r, MediaDouble& d) {
    if (d.relay_.failPolls > 0) {
      --d.relay_.failPolls;
      return MediaResponse::json(d.relay_.failPollStatus, {{"error", "unavailable"}});
    }
    if (!d.bearerAccepted(r)) return d.unauthorized();
    const std::string album = albumOf(r);
    const auto q = r.queryItems();
    int64_t since = -1;
    if (auto it = q.find("since"); it != q.end() && !it->second.empty()) since = std::stoll(it->second);
    double wait = 25;
    if (auto it = q.find("wait"); it != q.end() && !it->second.empty()) wait = std::stod(it->second);
    const auto stage = d.stages_.find(album);
    const int64_t version = stage == d.stages_.end() ? -1 : stage->second.value("version", int64_t(-1));
    // With since=4 and version 5 the answer is immediate; with 5 and 5 the poll is held. Both
    // default to -1, so an album without a stage also waits.
    if (version > since) return MediaResponse::json(200, d.relayVersionFrame(album));
    MediaResponse res;
    res.headers["Content-Type"] = "application/json";
    res.stream = std::make_shared<MediaStream>();
    res.stream->idleAfter = wait;
    res.stream->idleBody = Json{{"t", "idle"}, {"album", albumValue(album)}, {"at", nowMs()}}.dump();
    // Registered as a long poll so that the next change to this album answers it.
    d.relay_.streams.push_back({res.stream, album, true, since});
    return res;
  });
}

// Keys left out keep their present settings, and a given count replaces the old one instead of
// adding to it. "status" is shared: a body with both refuse and fail_polls sets the same status
// for both.
MediaResponse MediaDouble::relayControl(const Json& body) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  if (!body.is_object()) return MediaResponse::json(400, {{"error", "body"}});
  if (body.contains("refuse")) {
    relay_.refuseCount = body.value("refuse", 0);
    relay_.refuseStatus = body.value("status", 503);
  }
  if (body.contains("silent")) relay_.silent = body.value("silent", 0);
  if (body.contains("huge_frame")) relay_.hugeFrame = body.value("huge_frame", 0);
  if (body.contains("sse_no_hello")) relay_.sseNoHello = body.value("sse_no_hello", 0);
  if (body.contains("fail_polls")) {
    relay_.failPolls = body.value("fail_polls", 0);
    relay_.failPollStatus = body.value("status", 503);
  }
  if (body.value("drop", false)) {
    for (const auto& s : sockets(kSocketPath)) s->drop();
    for (auto& st : relay_.streams)
      if (auto stream = st.stream.lock()) stream->close();
    // Emptying the list keeps later changes from visiting the streams just closed.
    relay_.streams.clear();
  }
  return MediaResponse::json(200, {{"ok", true}});
}

}  // namespace orvanta::test
