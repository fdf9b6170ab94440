// What the re-send asks of the engine: the image ids a gallery's listing
// holds, and photos the upload database never recorded taken in at once,
// without waiting for their files to settle.
#include "online/account/online_controller.h"
#include "online/engine/core/sync_rules.h"
#include "online/engine/upload_engine.h"

std::optional<std::set<std::string>> OrvantaUploadEngine::galleryImageIds(const std::string& galleryId,
                                                                          const std::string& token) {
  int status = 0;
  std::string body;
  const bool answered =
      auditGet(orvanta::online::gallery_images_url(c._env.api_base_url, galleryId, env()), token, &status, &body);
  if (answered && status == 401) onMain([this] { c.handleAuthExpired(); });
  if (!answered || status != 200) return std::nullopt;
  const auto listing = orvanta::online::parse_gallery_listing(body);
  if (!listing) return std::nullopt;
  std::set<std::string> ids;
  for (const auto& [id, name] : *listing) ids.insert(id);
  return ids;
}

void OrvantaUploadEngine::ingestNowIfTargetStillIs(const std::string& target, const std::string& albumId,
                                                   const std::string& token) {
  const QString text = QString::fromStdString(target);
  if (targetStillIs(text)) ingestSubfoldersOf(orvanta_disk_path(QVariant(text)), albumId, token, 0);
}
