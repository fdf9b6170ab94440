// The per-folder counts the shoot list's Sync view shows: photos on the
// service, on their way, stopped, or missing from the service.
#include <QFileInfo>

#include "online/account/online_controller.h"
#include "online/db/db.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mainloop/main_queue.h"
#include "platform/notifications/notification_center.h"

namespace {

void postSyncStatus(bool configured, const QVariantMap& folders) {
  OrvantaNotificationCenter::defaultCenter().post(
      QStringLiteral("OrvantaOnlineSyncStatus"),
      {{QStringLiteral("configured"), configured}, {QStringLiteral("folders"), folders}});
}

// The name of the folder holding the file at a path; empty for none.
std::string holdingFolderName(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return {};
  return orvanta::online::path_basename(path.substr(0, slash));
}

}  // namespace

void OrvantaOnlineController::publishFolderSyncStatus() {
  if (!_dbOk || !_db) return postSyncStatus(false, {});
  const bool configured = _signedIn && _syncEnabled;
  std::weak_ptr<int> alive = _alive;
  _engineQueue->async([this, alive, configured] {
    struct Counts {
      int uploaded = 0, pending = 0, stuck = 0, missing = 0;
    };
    std::map<std::string, Counts> byFolder;
    std::vector<orvanta::online::Db::AuditCapture> rows;
    _db->list_captures(_env.env_id, &rows);
    for (const auto& row : rows) {
      if (row.state == "left_out" || row.state == "abandoned") continue;
      const std::string folder = holdingFolderName(row.final_path);
      if (folder.empty()) continue;
      Counts& n = byFolder[folder];
      // Stored without an image id is listed as needing attention too.
      if (row.state == "user_action_required" || (row.state == "complete" && row.remote_asset_id.empty()))
        ++n.stuck;
      else if (row.remote_missing)
        ++n.missing;
      else if (!row.remote_asset_id.empty())
        ++n.uploaded;
      else
        ++n.pending;
    }
    QVariantMap folders;
    for (const auto& [name, n] : byFolder)
      folders.insert(QString::fromStdString(name), QVariantMap{{QStringLiteral("uploaded"), n.uploaded},
                                                               {QStringLiteral("pending"), n.pending},
                                                               {QStringLiteral("stuck"), n.stuck},
                                                               {QStringLiteral("missing"), n.missing}});
    orvanta::mainAsync([alive, configured, folders] {
      if (!alive.expired()) postSyncStatus(configured, folders);
    });
  });
}
