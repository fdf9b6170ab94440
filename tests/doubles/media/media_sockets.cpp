// The double's WebSocket routes: upgrades decided and logged like requests,
// and the open sockets with their handlers.
#include "media_double.h"

namespace orvanta::test {

// A route with a path already registered is replaced in place and keeps its position, which
// matters because socketRouteFor takes the first match. The new value is moved into the existing
// object, so a pointer handed out by socketRouteFor stays valid and shows the new handlers.
void MediaDouble::socketRoute(MediaSocketRoute route) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  for (auto& r : socketRoutes_)
    if (r->path == route.path) {
      *r = std::move(route);
      return;
    }
  socketRoutes_.push_back(std::make_unique<MediaSocketRoute>(std::move(route)));
}

// Routes are tried in the order they were added, so a specific path must be registered before a
// pattern that also covers it.
const MediaSocketRoute* MediaDouble::socketRouteFor(const std::string& path) const {
  std::lock_guard<std::recursive_mutex> l(mu_);
  for (const auto& r : socketRoutes_)
    if (media_path_matches(r->path, path)) return r.get();
  return nullptr;
}

// Here the argument is the pattern and the socket's upgrade path is matched against it.
std::vector<MediaSocketPtr> MediaDouble::sockets(const std::string& path) const {
  std::lock_guard<std::recursive_mutex> l(mu_);
  std::vector<MediaSocketPtr> out;
  for (const auto& s : sockets_)
    if (s->isOpen() && media_path_matches(path, s->upgrade().path)) out.push_back(s);
  return out;
}

MediaResponse MediaDouble::handleUpgrade(MediaRequest r, const MediaSocketRoute& route) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  const std::optional<MediaFault> fault = takeFault(r);
  MediaResponse res;
  res.status = 101;
  // A fault's status wins over its drop, and either one keeps the route's own handler from
  // running. A fault with headers alone still lets the route decide.
  if (fault && fault->status) {
    res.status = *fault->status;
    res.body = fault->body ? *fault->body : "{}";
  } else if (fault && fault->drop) {
    res.drop = true;
  } else if (route.upgrade) {
    res = route.upgrade(r, *this);
  }
  // Headers go on last because route.upgrade replaces the whole response.
  if (fault)
    for (const auto& [k, v] : fault->headers) res.headers[k] = v;
  // A dropped upgrade is logged with status 0.
  r.status = res.drop ? 0 : res.status;
  record(r);
  return res;
}

MediaSocketPtr MediaDouble::socketOpened(const MediaRequest& upgrade, std::shared_ptr<MediaSocket::Wire> wire,
                                         const MediaSocketRoute& route) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  auto socket = std::make_shared<MediaSocket>(nextSocket_++, upgrade, std::move(wire));
  // Listed before the opened handler runs, so the handler can already find the socket through the
  // double.
  sockets_.push_back(socket);
  if (route.opened) route.opened(socket, *this);
  return socket;
}

void MediaDouble::socketMessage(const MediaSocketPtr& socket, const std::string& data, bool binary,
                                const MediaSocketRoute& route) {
  // The handler runs with the lock held; the mutex is recursive, so it may call back into the
  // double.
  std::lock_guard<std::recursive_mutex> l(mu_);
  if (route.message) route.message(socket, data, binary, *this);
}

void MediaDouble::socketClosed(const MediaSocketPtr& socket, int peerCloseCode, const MediaSocketRoute& route) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  // Marked closed and unlisted first, so the closed handler no longer finds this socket in
  // sockets().
  socket->markClosed(peerCloseCode);
  std::erase(sockets_, socket);
  if (route.closed) route.closed(socket, *this);
}

void MediaDouble::logFrame(const MediaSocket& socket, const Json& json) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  MediaRequest r;
  r.method = "WS-TEXT";
  r.path = socket.upgrade().path;
  r.listener = socket.upgrade().listener;
  r.frame = json;
  record(r);
}

}  // namespace orvanta::test

namespace orvanta::test {

void MediaDouble::logClose(const MediaSocket& socket, int code) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  MediaRequest r;
  r.method = "WS-CLOSE";
  r.path = socket.upgrade().path;
  r.listener = socket.upgrade().listener;
  r.frame = Json{{"code", code}};
  record(r);
}

}  // namespace orvanta::test
