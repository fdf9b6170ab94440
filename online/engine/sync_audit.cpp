// The sync audit: the service's listing of every gallery this station
// uploaded to, compared with the recorded captures. It marks what the
// service no longer has, adopts names changed on the website, sends the
// queued renames and builds the report. Engine queue.
#include <QVariantMap>

#include "online/account/core/http.h"
#include "online/account/online_controller.h"
#include "online/db/db.h"
#include "online/engine/core/sync_rules.h"
#include "online/engine/core/upload_rules.h"
#include "online/engine/upload_engine.h"

bool OrvantaUploadEngine::auditGet(const std::string& url, const std::string& token, int* status, std::string* body) {
  return orvanta::online::authed_get(url, token, status, body);
}

OrvantaUploadEngine::AuditResult OrvantaUploadEngine::auditPass(const std::string& token, int64_t onlySession) {
  AuditResult out;
  const std::string e = env();
  orvanta::online::AuditCounts k;
  std::vector<orvanta::online::Db::AuditCapture> all;
  if (c._dbOk && c._db) c._db->list_captures(e, &all);

  std::map<std::string, std::vector<const orvanta::online::Db::AuditCapture*>> galleries;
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
      ++k.not_sent;
      continue;
    }
    if (!orvanta::online::is_usable_id(cap.gallery_id)) continue;
    galleries[cap.gallery_id].push_back(&cap);
  }

  for (const auto& [gallery, caps] : galleries) {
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
      continue;
    }
    const auto listing = orvanta::online::parse_gallery_listing(body);
    if (!listing) {
      ++k.galleries_unreachable;
      continue;
    }
    std::set<std::string> seen;
    for (const auto* cap : caps) {
      const std::string fileName = orvanta::online::path_basename(cap->final_path);
      const auto listed = listing->find(cap->remote_asset_id);
      if (listed == listing->end()) {
        // A rename or move not sent yet: the capture names its new gallery
        // while the image still lies in the old one. It is not missing.
        if (c._db->has_pending_relocate(e, cap->capture_uuid)) {
          ++k.renames_queued;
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
      const std::string expected = cap->remote_filename.empty() ? fileName : cap->remote_filename;
      const std::string& name = listed->second;
      if (name == expected || expected.empty() || name.empty()) {
        ++k.in_sync;
      } else if (c._db->has_pending_relocate(e, cap->capture_uuid)) {
        ++k.renames_queued;
      } else {
        c._db->set_remote_filename(e, cap->capture_uuid, name);
        ++k.renamed_on_web;
        ++k.in_sync;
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

void OrvantaUploadEngine::runSyncAudit(const std::string& token, int64_t onlySession) {
  const AuditResult r = auditPass(token, onlySession);
  onMain([this, r] { c.syncAuditFinished(QString::fromStdString(r.report), r.missing, r.authDead, r.queued, r.reloc); });
}
