/*
 * Answers one album's state request, checking the key first, then the path, then the album.
 */
#include "hub_routes.h"

namespace orvanta::test {

void installHubRoutes(MediaDouble& hub, const std::string& album, const std::string& key) {
  hub.setStage(album, Json::object());
  // Captures copies, since the handler runs after this call has returned.
  hub.route("GET", "/api/v1/albums/*", [album, key](const MediaRequest& r, MediaDouble& d) {
    const auto q = r.queryItems();
    const auto k = q.find("k");
    if (r.bearer().value_or("") != key || (k != q.end() && k->second != key))
      return MediaResponse::json(401, {{"error", "unauthorized"}});
    static const std::string prefix = "/api/v1/albums/";
    // For /api/v1/albums/7/lineup/state this leaves 7/lineup/state, split below at the first slash
    // into album and tail.
    const std::string rest = r.path.substr(prefix.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos || rest.substr(slash + 1) != "lineup/state")
      return MediaResponse::json(404, {{"error", "not_found"}});
    if (rest.substr(0, slash) != album) return MediaResponse::json(409, {{"album_id", album}});
    return d.stateAnswer(album, r);
  });
}

}  // namespace orvanta::test
