// The Sync view of the names table: the 4-second request for the online
// counts, the backup recount every third tick on the shared pool, and the
// two columns' texts and tooltips.
#include <QVariantMap>

#include "app/mainwindow/main_window.h"
#include "app/mainwindow/names_table_model.h"
#include "app/mainwindow/sync_tab.h"
#include "base/qt/qt_text.h"
#include "base/text.h"
#include "kit/table_view.h"
#include "platform/dispatch/dispatch.h"
#include "platform/mainloop/main_queue.h"
#include "platform/notifications/notification_center.h"

namespace {

constexpr double kSyncTickSeconds = 4;
constexpr double kRecountGuardSeconds = 30;

void requestOnlineSyncStatus() {
  OrvantaNotificationCenter::defaultCenter().post(QStringLiteral("OrvantaOnlineSyncStatusRequest"), {});
}

// A missing key gives an invalid QVariant, which can't convert and so counts as 0.
long integerOf(const QVariant& v) { return v.canConvert<qlonglong>() ? long(v.toLongLong()) : 0; }

}  // namespace

void OrvantaMainWindow::setSyncViewActive(bool on) {
  // Choosing the view that is already active only refreshes its data; the columns and the running
  // timer are left alone.
  if (_syncViewActive == on) {
    if (on) refreshSyncTabData();
    return;
  }
  // Set before the refresh below, because refreshSyncCells does nothing while the flag is false.
  _syncViewActive = on;
  rebuildTableColumns();  // re-fits the widths and reloads
  if (!on) {
    _syncViewTimer.stop();
    return;
  }
  refreshSyncTabData();
  // Starting from zero puts the first periodic recount a full 12 seconds after the one just
  // requested.
  _syncViewTimerTicks = 0;
  // The callback holds a weak reference to the window's life token and checks it before it touches
  // `this`.
  std::weak_ptr<int> alive = _alive;
  _syncViewTimer.startRepeating(kSyncTickSeconds, [this, alive] {
    if (!alive.expired()) syncViewTimerTick();
  });
}

void OrvantaMainWindow::syncViewTimerTick() {
  if (!_syncViewActive) return;
  requestOnlineSyncStatus();
  // Three ticks of 4 seconds make a recount every 12 seconds, while the online counts are asked
  // for on each tick.
  if (++_syncViewTimerTicks % 3 == 0) refreshSyncTabData();
}

void OrvantaMainWindow::refreshSyncTabData() {
  requestOnlineSyncStatus();
  const OrvantaSyncBackupDirs legs = _host.syncBackupDirs();
  // Updated before the early returns below, so the cells learn of a changed backup folder even
  // when no recount starts.
  _backupSyncConfigured = !legs.first.isEmpty();
  const QString target = _host.targetDir();
  if (target.isEmpty()) return;
  // With the view opened at 0 s and a recount that never reports, the ticks at 12 s and 24 s start
  // nothing, and the one at 36 s starts a new recount. A normal recount clears the flag itself, so
  // the next due tick can run.
  const double now = orvanta::mainExecutor().now();
  // A recount that never reported stops blocking after 30 s.
  if (_backupCountsRefreshing && now - _backupCountsRefreshingSince < kRecountGuardSeconds) return;
  _backupCountsRefreshing = true;
  _backupCountsRefreshingSince = now;
  // Copies for the pool: the folder map is made here, on the main thread.
  OrvantaSyncFolderMap map =
      orvantaSyncFolderMap(_host.rows(), [this](const std::string& n) { return foldersForRowName(n); });
  // The paths become std::string values before the work leaves the main thread, so the pool needs
  // nothing from the host.
  const std::string t = ns_to_std(target);
  const std::optional<std::string> b1 = legs.first.isEmpty() ? std::nullopt : std::optional(ns_to_std(legs.first));
  const std::optional<std::string> b2 = legs.second.isEmpty() ? std::nullopt : std::optional(ns_to_std(legs.second));
  std::weak_ptr<int> alive = _alive;
  // `this` is captured only to be passed on to the main-queue callback; the pool part must not use
  // it, since the window may be gone by then.
  auto work = [this, alive, map = std::move(map), t, b1, b2] {
    // Held by a shared pointer so that copying the callback copies a pointer, not the whole map.
    auto counts = std::make_shared<OrvantaBackupSyncCounts>(orvantaBackupSyncCounts(map, t, b1, b2));
    orvanta::mainAsync([this, alive, counts] {
      // The token is checked on the main thread, before the first member is touched.
      if (alive.expired()) return;
      _backupCountsRefreshing = false;
      // Replaces the whole map, so keys that lost their folders disappear. It also ends the life
      // of the old entries: an OrvantaSyncCell made earlier must not be used after this, because
      // its `backup` points into them.
      _backupSyncCounts = std::move(*counts);
      refreshSyncCells();
    });
  };
  // A runner, when set, takes the work in place of the shared pool. The result still comes back
  // through mainAsync.
  if (_syncRecountRunner)
    _syncRecountRunner(std::move(work));
  else
    orvanta::globalAsync(orvanta::QoS::Utility, std::move(work));
}

void OrvantaMainWindow::refreshSyncCells() {
  // Only these cells change: a reload would close a name being typed.
  if (_syncViewActive && _tableModel) _tableModel->refreshColumns({QStringLiteral("backup"), QStringLiteral("online")});
}

OrvantaSyncCell OrvantaMainWindow::syncCellForModelRow(long modelRow) const {
  OrvantaSyncCell cell;
  cell.backupConfigured = _backupSyncConfigured;
  cell.onlineConfigured = _onlineSyncConfigured;
  const auto& rows = const_cast<OrvantaMainWindowHost&>(_host).rows();
  // A bad row still returns the two configured flags, with no counts.
  if (modelRow < 0 || modelRow >= long(rows.size()) || rows[size_t(modelRow)].empty()) return cell;
  const OrvantaDisplayRow& row = rows[size_t(modelRow)];
  // A row too short to have this column counts as 0, and so does text that doesn't start with a
  // number.
  cell.captured = row.size() > 2 ? std::strtol(row[2].c_str(), nullptr, 10) : 0;
  const std::string key = orvantaSyncKey(row[0]);
  // Points into _backupSyncCounts without copying, so the cell is meant to be built, read and
  // dropped at once.
  if (auto it = _backupSyncCounts.find(key); !key.empty() && it != _backupSyncCounts.end()) cell.backup = &it->second;
  // Takes the cleaned name, not the key; the summary lower-cases it itself.
  cell.online = orvantaOnlineSyncSummary(sanitize_filename(row[0]), onlineSyncFolders());
  return cell;
}

const std::vector<OrvantaOnlineSyncFolder>& OrvantaMainWindow::onlineSyncFolders() const {
  // Every Online cell reads these: they are made once per status and again
  // only when the tags (and with them the folders' base names) change.
  auto& host = const_cast<OrvantaMainWindowHost&>(_host);
  std::vector<OrvantaSuffixTag> tags = host.tags();
  // Only the tags are compared here, not the counts. Code that replaces _onlineSyncFolders must
  // also reset _onlineSyncFoldersTags, or the cells keep showing the earlier status.
  if (_onlineSyncFoldersTags && *_onlineSyncFoldersTags == tags) return _onlineSyncFolderKeys;
  std::vector<std::pair<std::string, OrvantaOnlineSyncCounts>> folders;
  for (auto it = _onlineSyncFolders.cbegin(); it != _onlineSyncFolders.cend(); ++it) {
    // An entry that isn't a map is left out and so can't match any name.
    if (it.value().typeId() != QMetaType::QVariantMap) continue;
    const QVariantMap m = it.value().toMap();
    folders.emplace_back(ns_to_std(it.key()),
                         OrvantaOnlineSyncCounts{integerOf(m.value(QStringLiteral("uploaded"))),
                                                 integerOf(m.value(QStringLiteral("pending"))),
                                                 integerOf(m.value(QStringLiteral("stuck"))),
                                                 integerOf(m.value(QStringLiteral("missing")))});
  }
  _onlineSyncFolderKeys =
      orvantaOnlineSyncFolders(folders, [&host](std::string_view n) { return host.orvantaBaseName(n, nullptr); });
  // Stored after the keys are built, so the tags on record belong to the finished list. Callers
  // get a reference to the member, whose contents the next rebuild replaces.
  _onlineSyncFoldersTags = std::move(tags);
  return _onlineSyncFolderKeys;
}

std::string OrvantaMainWindow::syncCellTextForModelRow(long modelRow, std::string_view column) const {
  const auto& rows = const_cast<OrvantaMainWindowHost&>(_host).rows();
  // Checked here as well because syncCellForModelRow would return a cell with flags only, and that
  // could print a dash for a row that doesn't exist.
  if (modelRow < 0 || modelRow >= long(rows.size()) || rows[size_t(modelRow)].empty()) return {};
  return orvantaSyncCellText(syncCellForModelRow(modelRow), column);
}

std::optional<QString> OrvantaMainWindow::syncCellTooltip(const QString& column, long displayRow) const {
  if (!_syncViewActive) return std::nullopt;
  // Tooltips come in by display row, while the cell functions take model rows, so the row is
  // translated before the bounds check.
  const long m = _display.modelRowForDisplayRow(displayRow);
  const auto& rows = const_cast<OrvantaMainWindowHost&>(_host).rows();
  if (m < 0 || m >= long(rows.size()) || rows[size_t(m)].empty()) return std::nullopt;
  const auto tip = orvantaSyncCellTooltip(syncCellForModelRow(m), ns_to_std(column));
  if (!tip) return std::nullopt;
  return std_to_ns(*tip);
}
