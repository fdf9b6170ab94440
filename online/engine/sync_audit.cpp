// The sync audit: the service's listing of every gallery this station
// uploaded to, compared with the recorded captures. It marks what the
// service no longer has, adopts names changed on the website, sends the
// queued renames and builds the report. The same listing tells a claimed
// upload whether an earlier, killed run already stored it. Engine queue.
#include <QVariantMap>
#include <map>
#include <set>

#include <fmt/format.h>

#include "base/field_log.h"

#include "online/account/core/http.h"
#include "online/account/online_controller.h"
#include "online/db/db.h"
#include "online/engine/core/sync_rules.h"
#include "online/engine/core/upload_rules.h"
#include "online/engine/upload_engine.h"

bool OrvantaUploadEngine::auditGet(const std::string& url, const std::string& token, int* status, std::string* body) {
  return orvanta::online::authed_get(url, token, status, body, nullptr, orvanta::online::kListAnswerLimit);
}

OrvantaUploadEngine::AuditResult OrvantaUploadEngine::auditPass(const std::string& token, int64_t onlySession) {
  AuditResult out;
  const std::string e = env();
  orvanta::online::AuditCounts k;
  std::vector<orvanta::online::Db::AuditCapture> all;
  if (c._dbOk && c._db) c._db->list_captures(e, &all);

  using Capture = orvanta::online::Db::AuditCapture;
  struct Listed {
    std::vector<const Capture*> uploaded;
    std::vector<const Capture*> needsId;  // stored without an image id: found by name
  };
  std::map<std::string, Listed> galleries;
  std::map<std::string, std::string> ours;  // image id -> capture uuid
  for (const auto& cap : all) {
    if (!cap.remote_asset_id.empty()) ours[cap.remote_asset_id] = cap.capture_uuid;
    if (onlySession > 0 && cap.session_id != onlySession) continue;
    if (cap.state == "abandoned" || cap.state == "left_out") continue;
    if (cap.state == "user_action_required") {
      ++k.attention;
      continue;
    }
    if (cap.remote_asset_id.empty()) {
      if (cap.state == "complete" && orvanta::online::is_usable_id(cap.gallery_id))
        galleries[cap.gallery_id].needsId.push_back(&cap);
      else
        ++k.not_sent;
      continue;
    }
    if (!orvanta::online::is_usable_id(cap.gallery_id)) continue;
    galleries[cap.gallery_id].uploaded.push_back(&cap);
  }

  // The gallery of the folder a photo lies in now (found or made); empty
  // when it cannot be had now, or when the folder stays on this computer.
  std::map<std::string, std::string> folderGalleries;
  const auto currentGallery = [&](const Capture& cap, bool make) {
    const std::string folder = orvanta::online::gallery_name_for_capture(cap.final_path, "");
    if (folder.empty() || cap.album_id.empty()) return std::string();
    const std::string key = orvanta::online::gallery_key(cap.album_id, folder);
    if (auto it = folderGalleries.find(key); it != folderGalleries.end()) return it->second;
    std::string id = knownGalleryId(folder, cap.album_id);
    if (!orvanta::online::is_usable_id(id) && make) id = galleryIdForName(folder, cap.album_id, token);
    if (orvanta::online::is_usable_id(id) || make) folderGalleries[key] = id;
    return id;
  };
  const auto inLocalOnlyFolder = [&](const Capture& cap) {
    const std::string folder = orvanta::online::gallery_name_for_capture(cap.final_path, "");
    return !folder.empty() && isLocalOnlyFolderName(folder);
  };

  for (const auto& [gallery, listed] : galleries) {
    int status = 0;
    std::string body;
    const bool answered =
        auditGet(orvanta::online::gallery_images_url(c._env.api_base_url, gallery, e), token, &status, &body);
    if (answered && status == 401) {
      out.authDead = true;
      break;
    }
    if (!answered || status != 200) {
      if (answered && status == 403)
        ++k.galleries_elsewhere;
      else if (answered && status == 404)
        ++k.galleries_deleted;
      else
        ++k.galleries_unreachable;
      k.attention += static_cast<int>(listed.needsId.size());
      continue;
    }
    const auto listing = orvanta::online::parse_gallery_listing(body);
    if (!listing) {
      ++k.galleries_unreachable;
      k.attention += static_cast<int>(listed.needsId.size());
      continue;
    }
    std::set<std::string> seen;
    for (const auto* cap : listed.uploaded) {
      const std::string fileName = orvanta::online::path_basename(cap->final_path);
      const auto found = listing->find(cap->remote_asset_id);
      if (found == listing->end()) {
        // A rename or move not sent yet: the capture names its new gallery
        // while the image still lies in the old one. It is not missing.
        if (c._db->has_pending_relocate(e, cap->capture_uuid)) {
          ++k.renames_queued;
          continue;
        }
        // Online under another name while its folder stays here, and now
        // removed on the website: what the photographer was asked to do.
        if (inLocalOnlyFolder(*cap)) {
          c._db->clear_local_only_notices(e, cap->capture_uuid);
          continue;
        }
        if (!cap->remote_missing) c._db->mark_remote_missing(e, cap->capture_uuid, true);
        out.missing << QVariantMap{{QStringLiteral("uuid"), QString::fromStdString(cap->capture_uuid)},
                                   {QStringLiteral("name"), QString::fromStdString(fileName)}};
        ++k.missing;
        continue;
      }
      if (cap->remote_missing) c._db->mark_remote_missing(e, cap->capture_uuid, false);
      seen.insert(cap->remote_asset_id);
      if (inLocalOnlyFolder(*cap)) {
        ++k.attention;  // listed in the uploads needing attention
        continue;
      }
      const std::string expected = cap->remote_filename.empty() ? fileName : cap->remote_filename;
      const std::string& name = found->second.filename;
      const bool namesAgree = name == expected || expected.empty() || name.empty();
      if (c._db->has_pending_relocate(e, cap->capture_uuid)) {
        // Its rename or move is on its way.
        const std::string home = currentGallery(*cap, false);
        if (namesAgree && (home.empty() || home == gallery))
          ++k.in_sync;
        else
          ++k.renames_queued;
        continue;
      }
      const std::string home = currentGallery(*cap, true);
      if (orvanta::online::is_usable_id(home) && home != gallery) {
        // Left in an old gallery with no move on its way: the move is
        // wished again and sent with the queued ones below.
        c._db->relocate_capture(e, "me", cap->final_path, cap->final_path, "");
        ++k.left_behind;
      } else if (namesAgree) {
        ++k.in_sync;
      } else {
        c._db->set_remote_filename(e, cap->capture_uuid, name);
        ++k.renamed_on_web;
        ++k.in_sync;
      }
    }
    // A stored upload without an image id is the one image of its name that
    // no capture of this station claims.
    for (const auto* cap : listed.needsId) {
      const std::string expected =
          cap->remote_filename.empty() ? orvanta::online::path_basename(cap->final_path) : cap->remote_filename;
      const std::string match = orvanta::online::unrecorded_image_id(
          *listing, {expected, cap->size_bytes, cap->checksum},
          [&](const std::string& id) { return ours.count(id) || seen.count(id); });
      if (!match.empty() && c._db->adopt_remote_asset_id(e, cap->capture_uuid, match)) {
        ours[match] = cap->capture_uuid;
        seen.insert(match);
        ++k.in_sync;
      } else {
        ++k.attention;
      }
    }
    // An image whose move out of this gallery is still queued is this
    // station's, already counted as a rename queued.
    for (const auto& [id, name] : *listing)
      if (!seen.count(id) && !(ours.count(id) && c._db->has_pending_relocate(e, ours[id]))) ++k.from_elsewhere;
  }

  if (!out.authDead && !token.empty()) syncRelocates(token, std::string());
  if (c._dbOk && c._db) {
    out.queued = c._db->upload_queue_count(e);
    out.reloc = c._db->pending_relocate_count(e, "me");
  }
  out.report = orvanta::online::audit_report_text(k, onlySession > 0, out.authDead);
  return out;
}

int64_t OrvantaUploadEngine::adoptEarlierAttempt(const orvanta::online::UploadItem& item,
                                                 const orvanta::online::Db::CaptureInfo& cap,
                                                 const std::string& token) {
  using orvanta::online::FailureCategory;
  const std::string e = env();
  const std::string& uuid = item.capture_uuid;
  setEnginePhase(fmt::format("earlier upload of {}", item.sent_filename));
  ctlPace();
  int status = 0;
  std::string body;
  const bool answered =
      auditGet(orvanta::online::gallery_images_url(c._env.api_base_url, item.sent_gallery, e), token, &status, &body);
  if (answered && status == 401) {
    _passAuthDead = true;
    failClaimed(uuid, item.retry_count, FailureCategory::AuthExpired, "auth_expired",
                "session expired — refreshing, retried on the next pass");
    return 3;
  }
  std::optional<orvanta::online::GalleryListing> listing;
  if (answered && status == 200)
    listing = orvanta::online::parse_gallery_listing(body);
  else if (answered && status == 404)
    listing.emplace();  // the gallery is gone, and whatever it held
  if (!listing) {
    // Sending it now could make a second copy: it waits until the service can say.
    failClaimed(uuid, item.retry_count, answered ? FailureCategory::ServerError : FailureCategory::Interrupted,
                answered ? "lookup" : "net", "could not ask Orvanta Media whether an earlier upload arrived — asking again");
    return 2;
  }
  const auto fit = orvanta::online::images_that_can_be(
      *listing, {item.sent_filename, cap.size_bytes, cap.checksum},
      [&](const std::string& image) { return c._db->remote_asset_claimed(e, image); });
  if (fit.size() != 1) {
    // Its finalize made no image, or the listing cannot tell which of
    // several is ours: a second copy, which the sync check shows, rather
    // than another station's photo taken for ours.
    if (fit.empty())
      orvanta_field_logf("[Orvanta][SYNC] upload {}: an earlier run's upload is not in its gallery — sending it again",
                         item.sent_filename);
    else
      orvanta_field_logf("[Orvanta][SYNC] upload {}: {} images in its gallery could be an earlier run's upload — "
                         "sending it again",
                         item.sent_filename, fit.size());
    c._db->forget_finalize_sent(e, uuid);
    return -1;
  }
  const std::string& id = fit.front();
  if (item.sent_gallery != cap.gallery_id) c._db->set_capture_gallery(e, uuid, item.sent_gallery);
  orvanta_field_logf("[Orvanta][SYNC] upload {}: an earlier run's upload is in its gallery (image {}) — not sent again",
                     item.sent_filename, id);
  finishUpload(uuid, true, id, static_cast<FailureCategory>(0), "", "", item.retry_count,
               orvanta::online::path_basename(cap.final_path), -1, false);
  return 4;
}

void OrvantaUploadEngine::runSyncAudit(const std::string& token, int64_t onlySession) {
  const AuditResult r = auditPass(token, onlySession);
  onMain([this, r] { c.syncAuditFinished(QString::fromStdString(r.report), r.missing, r.authDead, r.queued, r.reloc); });
}
