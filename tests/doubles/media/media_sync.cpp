// The double's calls that follow photos after their upload: creator
// favourites, relocations (new name, optionally another gallery), gallery
// deletes and gallery listings, and the test-side changes of what the
// service holds (an image removed, renamed or added elsewhere).
#include "media_double.h"

namespace orvanta::test {
namespace {

// "<id>/<call>" after a prefix, the id all digits; false otherwise.
bool id_and_call(const std::string& path, const std::string& prefix, std::string* id, std::string* call) {
  // For "/api/v1/images/12/relocate" and the prefix "/api/v1/images/" the id is "12" and the call
  // "relocate". Without a slash the call is empty; further slashes stay part of the call.
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string rest = path.substr(prefix.size());
  const std::size_t slash = rest.find('/');
  *id = rest.substr(0, slash);
  *call = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
  // Eighteen digits fit in an int64_t. Callers compare ids as text, so "012" passes here but finds
  // no image 12.
  if (id->empty() || id->size() > 18) return false;
  for (char c : *id)
    if (c < '0' || c > '9') return false;
  return true;
}

MediaResponse no_record(const std::string& model, const std::string& id) {
  return MediaResponse::json(404, {{"error", "not_found"}, {"message", "No query results for model [" + model + "] " + id}});
}

MediaResponse no_route(const std::string& path) {
  return MediaResponse::json(404, {{"error", "not_found"}, {"message", "The route " + path + " could not be found."}});
}

std::string field(const MediaRequest& r, const char* key) {
  // A missing field and an empty one look the same to the caller; where the difference counts, the
  // form itself has to be asked.
  auto it = r.form.find(key);
  return it == r.form.end() ? std::string() : it->second;
}

}  // namespace

int64_t MediaDouble::addImage(int64_t gallery, const std::string& filename) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  for (auto& g : galleries_)
    if (g.id == gallery) {
      const int64_t id = nextImage_++;
      // Size 0 and an empty digest mark an image that was not made from uploaded bytes; the
      // gallery listing then leaves out both fields whatever setListing chose.
      g.images.push_back({id, filename, 0, {}});
      writeUploads();
      return id;
    }
  // 0 tells the caller that no such gallery exists, and no id is used up.
  return 0;
}

int64_t MediaDouble::addUploadedImage(int64_t gallery, const std::string& filename, const std::string& bytes) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  for (auto& g : galleries_)
    if (g.id == gallery) {
      const int64_t id = nextImage_++;
      // Even empty bytes have a digest, so such an image counts as uploaded and can be listed with
      // size 0.
      g.images.push_back({id, filename, static_cast<int64_t>(bytes.size()), sha256_hex(bytes)});
      writeUploads();
      return id;
    }
  return 0;
}

void MediaDouble::setListing(bool sizes, bool digests, int64_t gallery) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  // Gallery 0 holds the default for galleries without an entry of their own. An own entry replaces
  // the default as a whole, not field by field.
  listing_[gallery] = {sizes, digests};
}

bool MediaDouble::removeImage(int64_t image) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  for (auto& g : galleries_)
    for (auto it = g.images.begin(); it != g.images.end(); ++it)
      if (it->id == image) {
        // The erase invalidates the iterators of this gallery, so the method must return without
        // going on with the loop. An upload that was finalized into this image keeps its id:
        // finalizing its key again answers that id and does not bring the image back.
        g.images.erase(it);
        writeUploads();
        return true;
      }
  return false;
}

bool MediaDouble::renameImage(int64_t image, const std::string& filename) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  for (auto& g : galleries_)
    for (auto& im : g.images)
      if (im.id == image) {
        // Id, size, digest and favourite stay as they were.
        im.filename = filename;
        writeUploads();
        return true;
      }
  return false;
}

// No value means that no gallery holds the image, which is different from an image that is not a
// favourite.
std::optional<bool> MediaDouble::favoriteOf(int64_t image) const {
  std::lock_guard<std::recursive_mutex> l(mu_);
  for (const auto& g : galleries_)
    for (const auto& im : g.images)
      if (im.id == image) return im.favorite;
  return std::nullopt;
}

void MediaDouble::refuseGallery(int64_t gallery) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  // Looked at by relocate when it picks a target. Images already in the gallery stay there and can
  // still be moved out.
  refusedGalleries_.push_back(gallery);
}

int64_t MediaDouble::galleryOf(int64_t image) const {
  std::lock_guard<std::recursive_mutex> l(mu_);
  for (const auto& g : galleries_)
    for (const auto& im : g.images)
      if (im.id == image) return g.id;
  return 0;
}

MediaResponse MediaDouble::deleteGallery(const MediaRequest& r, const std::string& id) {
  // The bearer is checked here because the POST route hands deletes over before its own check.
  if (!bearerAccepted(r)) return unauthorized();
  for (auto it = galleries_.begin(); it != galleries_.end(); ++it)
    if (std::to_string(it->id) == id) {
      // Like the service, the gallery goes with whatever it still holds.
      galleries_.erase(it);
      // Written after the erase, so uploads.json no longer shows the gallery or its images.
      writeUploads();
      return MediaResponse::json(200, {{"deleted", true}});
    }
  return no_record("Gallery", id);
}

void MediaDouble::installSyncRoutes() {
  // A gallery's whole listing, without paging.
  route("GET", "/api/v1/galleries/*", [](const MediaRequest& r, MediaDouble& d) {
    std::string id, call;
    // The gallery's other calls take POST only.
    if (!id_and_call(r.path, "/api/v1/galleries/", &id, &call) || call != "images")
      return MediaResponse::json(405, {{"error", "method_not_allowed"},
                                       {"message", "The GET method is not supported for this route."}});
    if (!d.bearerAccepted(r)) return d.unauthorized();
    for (const auto& g : d.galleries_) {
      if (std::to_string(g.id) != id) continue;
      const auto own = d.listing_.find(g.id);
      // With no default set, listing_[0] creates an entry with the type's initial values.
      const ListingFields fields = own != d.listing_.end() ? own->second : d.listing_[0];
      Json images = Json::array();
      for (const auto& im : g.images) {
        Json entry = {{"id", im.id}, {"filename", im.filename}};
        // An image made from uploaded bytes.
        if (!im.sha256.empty() && fields.sizes) entry["size"] = im.size;
        if (!im.sha256.empty() && fields.digests) entry["sha256"] = im.sha256;
        images.push_back(entry);
      }
      // Images come in stored order, so one moved here by relocate is listed after those already
      // present.
      return MediaResponse::json(200, {{"images", images}});
    }
    return no_record("Gallery", id);
  });

  route("POST", "/api/v1/images/*", [](const MediaRequest& r, MediaDouble& d) {
    std::string id, call;
    // The path is judged before the bearer, so an unknown call gets the route's 404 even without a
    // token.
    if (!id_and_call(r.path, "/api/v1/images/", &id, &call) || (call != "creator-favorite" && call != "relocate"))
      return no_route(r.path);
    if (!d.bearerAccepted(r)) return d.unauthorized();
    // Both point into galleries_ and hold only until the vectors change, so everything needed from
    // them is read before the erase below.
    MediaGallery* from = nullptr;
    std::vector<MediaImage>::iterator image;
    for (auto& g : d.galleries_)
      for (auto it = g.images.begin(); it != g.images.end(); ++it)
        if (std::to_string(it->id) == id) {
          from = &g;
          image = it;
        }
    if (!from) return no_record("Image", id);

    if (call == "creator-favorite") {
      const std::string desired = field(r, "desired");
      // A missing field arrives as an empty string and is refused too, before anything is changed.
      if (desired != "1" && desired != "0")
        return MediaResponse::json(422, {{"error", "invalid"}, {"message", "desired must be 1 or 0."}});
      // A key used again applies the wish it carries now: the first answer is
      // never replayed for a changed wish.
      image->favorite = desired == "1";
      const std::string key = field(r, "op_key");
      // A call without op_key still sets the favourite, but no key is remembered.
      if (!key.empty()) d.favoriteKeys_[key] = image->favorite;
      d.writeUploads();
      return MediaResponse::json(200, {{"id", image->id}, {"favorite", image->favorite}, {"op_key", key}});
    }

    const std::string filename = field(r, "filename");
    // The name is needed even when only the gallery is to change.
    if (filename.empty())
      return MediaResponse::json(422, {{"error", "invalid"}, {"message", "The filename field is required."}});
    MediaGallery* to = from;
    // Without the field the image stays where it is. A field sent empty is a target that matches
    // no gallery and gets the 422.
    if (r.form.count("collection_id")) {
      const std::string target = field(r, "collection_id");
      // Stays null unless a gallery of the same album has this id, so an image cannot leave its
      // album.
      to = nullptr;
      for (auto& g : d.galleries_)
        if (std::to_string(g.id) == target && g.album_id == from->album_id) to = &g;
      for (int64_t refused : d.refusedGalleries_)
        if (to && to->id == refused) to = nullptr;
      if (!to)
        return MediaResponse::json(422, {{"error", "invalid_collection"}, {"message", "That gallery cannot take the image."}});
    }
    // Copied first, because the erase below makes the iterator invalid. The copy carries id, size,
    // digest and favourite along.
    MediaImage moved = *image;
    moved.filename = filename;
    if (to == from) {
      *image = moved;
    } else {
      // Only a real move changes the order, as the image goes to the end of its new gallery; a
      // rename alone overwrites it in place.
      from->images.erase(image);
      to->images.push_back(moved);
    }
    d.writeUploads();
    return MediaResponse::json(200, {{"id", moved.id}, {"filename", moved.filename}, {"collection_id", to->id}});
  });
}

}  // namespace orvanta::test
