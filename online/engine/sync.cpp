// Keeping the service in step after an upload: creator favourites, renames
// and moves of uploaded photos, and the deletion of galleries that moves
// emptied. Everything here runs on the engine queue and makes its requests
// there, one after another.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/field_log.h"
#include "online/account/core/http.h"
#include "online/account/online_controller.h"
#include "online/db/db.h"
#include "online/engine/core/batches.h"
#include "online/engine/core/sync_rules.h"
#include "online/engine/core/upload_rules.h"
#include "online/engine/upload_engine.h"

// ---------------------------------------------------------------- favourites

void OrvantaUploadEngine::syncFavorites(const std::string& token) {
  if (!c._dbOk || !c._db) return;
  std::vector<orvanta::online::FavoriteSyncItem> ops;
  if (c._db->claim_pending_favorites(env(), "me", 5, &ops) <= 0) return;
  for (const auto& op : ops) {
    if (!orvanta::online::is_usable_id(op.remote_asset_id)) {
      c._db->fail_favorite_op(op.op_uuid);
      continue;
    }
    const orvanta::online::FormFields fields{
        {"_method", "PUT"}, {"desired", op.desired ? "1" : "0"}, {"env", env()}, {"op_key", op.idem_key}};
    ctlPace();
    int status = 0;
    const bool answered = ctlPostFields(
        orvanta::online::image_call_url(c._env.api_base_url, op.remote_asset_id, "creator-favorite"), token, fields,
        &status, nullptr, nullptr, 60);
    if (answered && status >= 200 && status < 300) {
      c._db->complete_favorite_op(op.op_uuid, op.desired);
      continue;
    }
    c._db->fail_favorite_op(op.op_uuid);
    if (answered && status == 401) onMain([this] { c.handleAuthExpired(); });
  }
}

// ---------------------------------------------------------------- renames and moves

void OrvantaUploadEngine::syncRelocates(const std::string& token, const std::string& albumId) {
  if (!c._dbOk || !c._db) return;
  int budget = 20;
  while (budget > 0) {
    std::vector<orvanta::online::Db::RelocateSyncItem> ops;
    if (c._db->claim_pending_relocates(env(), "me", std::min(5, budget), &ops, 60) <= 0 || ops.empty()) return;
    budget -= static_cast<int>(ops.size());
    for (const auto& op : ops) sendRelocate(op, token, albumId);
  }
}

void OrvantaUploadEngine::sendRelocate(const orvanta::online::Db::RelocateSyncItem& op, const std::string& token,
                                       const std::string& albumId) {
  const std::string e = env();
  orvanta::online::Db::CaptureInfo cap;
  if (!orvanta::online::is_usable_id(op.remote_asset_id) || !c._db->get_capture(e, op.capture_uuid, &cap)) {
    c._db->fail_relocate_op(op.op_uuid);
    return;
  }
  // The move goes to the gallery of the folder the photo lies in now, found
  // (or made) at the send: until that gallery is known the operation waits
  // with its back-off, and a photo in a folder that stays on this computer
  // stays where it is online, its new name sent nowhere.
  const std::string folder = orvanta::online::gallery_name_for_capture(cap.final_path, "");
  if (!folder.empty() && isLocalOnlyFolderName(folder)) {
    c._db->hold_relocate_local_only(op.op_uuid);
    orvanta_field_logf("[Orvanta][SYNC] {} stays online where it is: its folder stays on this computer",
                       orvanta::online::path_basename(cap.final_path));
    return;
  }
  std::string collection;
  if (!folder.empty()) {
    const std::string album = orvanta::online::album_for_capture(cap.album_id, albumId);
    // Without an album (the sync audit's pass) no gallery is made.
    const std::string dest = albumId.empty() ? knownGalleryId(folder, album) : galleryIdForName(folder, album, token);
    if (!orvanta::online::is_usable_id(dest)) {
      c._db->fail_relocate_op(op.op_uuid);
      return;
    }
    // The image lies in the capture's gallery until a move is confirmed; a
    // wish of a gallery still unsent (an earlier move) is a move as well.
    if (dest != cap.gallery_id || !op.desired_gallery_id.empty()) collection = dest;
  }
  c._db->set_relocate_gallery(op.op_uuid, collection);
  orvanta::online::FormFields fields{
      {"_method", "PUT"}, {"env", e}, {"filename", op.desired_filename}, {"op_key", op.idem_key}};
  if (!collection.empty()) fields["collection_id"] = collection;
  ctlPace();
  int status = 0;
  std::string body;
  const bool answered =
      ctlPostFields(orvanta::online::image_call_url(c._env.api_base_url, op.remote_asset_id, "relocate"), token,
                    fields, &status, &body, nullptr, 60);
  if (answered && status == 200) {
    const auto j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_object() && j.contains("filename") && j["filename"].is_string() &&
        !j["filename"].get<std::string>().empty())
      c._db->set_remote_filename(e, op.capture_uuid, j["filename"].get<std::string>());
    c._db->complete_relocate_op(op.op_uuid, op.desired_filename, collection);
    if (!collection.empty() && collection != cap.gallery_id) {
      // The image lies in its new gallery now; the old one may have emptied.
      c._db->set_capture_gallery(e, op.capture_uuid, collection);
      if (c._db->capture_count_for_gallery(e, cap.gallery_id) == 0) noteGalleryForCleanup(cap.gallery_id);
    }
    return;
  }
  if (answered && status == 422 && !collection.empty() && !albumId.empty()) {
    // The service refused the gallery: forget it and wish the move again,
    // so the next claim (in this call) finds the folder's gallery afresh.
    forgetGallery(collection);
    _galleryIds.erase(orvanta::online::gallery_key(orvanta::online::album_for_capture(cap.album_id, albumId), folder));
    c._db->relocate_capture(e, "me", cap.final_path, cap.final_path, "");
    c._db->fail_relocate_op(op.op_uuid);
    return;
  }
  if (answered && status == 404 && orvanta::online::names_missing_record(body)) {
    c._db->abandon_relocate_op(op.op_uuid);
    orvanta_field_logf(
        "[Orvanta][SYNC] rename of {} dropped: Orvanta Media no longer has that photo (image {}, HTTP 404)",
        op.desired_filename, op.remote_asset_id);
    return;
  }
  c._db->fail_relocate_op(op.op_uuid);
  if (answered && status == 401) onMain([this] { c.handleAuthExpired(); });
}

// ---------------------------------------------------------------- emptied galleries

void OrvantaUploadEngine::noteGalleryForCleanup(const std::string& galleryId) {
  if (orvanta::online::is_usable_id(galleryId)) _galleryCleanup[galleryId] = 0;
}

std::string OrvantaUploadEngine::knownGalleryId(const std::string& folderName, const std::string& albumId) {
  if (folderName.empty() || albumId.empty()) return {};
  if (auto it = _galleryIds.find(orvanta::online::gallery_key(albumId, folderName)); it != _galleryIds.end())
    return it->second;
  return c._dbOk && c._db ? c._db->mapping_gallery_id(env(), albumId, folderName) : std::string();
}

std::string OrvantaUploadEngine::knownGalleryName(const std::string& galleryId) const {
  if (galleryId.empty()) return {};
  for (const auto& [key, id] : _galleryIds)
    if (id == galleryId) return key.substr(key.find('\x1f') + 1);
  return {};
}

void OrvantaUploadEngine::cleanupEmptyGalleries(const std::string& token) {
  if (_galleryCleanup.empty() || !c._dbOk || !c._db) return;
  const std::string e = env();
  const std::string api = c._env.api_base_url;
  const auto forget = [this](const std::string& gallery) {
    _galleryCleanup.erase(gallery);
    forgetGallery(gallery);
  };
  const auto failed = [this](const std::string& gallery) {
    auto it = _galleryCleanup.find(gallery);
    if (it == _galleryCleanup.end()) return;
    if (it->second++ >= 50) _galleryCleanup.erase(it);
  };
  const std::map<std::string, int> candidates = _galleryCleanup;
  for (const auto& [gallery, attempts] : candidates) {
    if (!_galleryCleanup.count(gallery)) continue;
    // Deleting a gallery deletes what it still holds: photos whose moves out
    // of it are not sent yet would be lost online. Only a gallery the service
    // lists empty goes.
    ctlPace();
    int status = 0;
    std::string body;
    const bool listed = orvanta::online::authed_get(orvanta::online::gallery_images_url(api, gallery, e), token,
                                                    &status, &body, nullptr, orvanta::online::kListAnswerLimit);
    if (listed && status == 401) {
      onMain([this] { c.handleAuthExpired(); });
      return;
    }
    if (listed && status == 404) {
      forget(gallery);
      continue;
    }
    const auto listing = listed && status == 200 ? orvanta::online::parse_gallery_listing(body) : std::nullopt;
    if (!listing) {
      failed(gallery);
      continue;
    }
    if (!listing->empty()) {
      // Kept while moves still wait to be sent; a gallery that keeps photos
      // of its own (from the website, another device) is never deleted.
      if (c._db->pending_relocate_count(e, "me") <= 0) {
        _galleryCleanup.erase(gallery);
        orvanta_field_logf("[Orvanta][SYNC] gallery {} kept online: it still holds {} photo{}", gallery,
                           listing->size(), listing->size() == 1 ? "" : "s");
      }
      continue;
    }
    ctlPace();
    const bool answered = ctlPostFields(orvanta::online::gallery_url(api, gallery), token,
                                        {{"_method", "DELETE"}, {"env", e}}, &status, nullptr, nullptr, 60);
    if (answered && (status == 200 || status == 404)) {
      forget(gallery);
    } else if (answered && status == 401) {
      onMain([this] { c.handleAuthExpired(); });
      return;
    } else {
      failed(gallery);
    }
  }
}
