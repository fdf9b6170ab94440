#pragma once
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <vector>

#include "list/shoot_list.h"

class OrvantaAppDelegate;

// Least forms of the facets of the list and backup subsystems: the
// launch-time state and the operations that start-up and quit call. Each is
// replaced by its subsystem's own facet; the delegate's accessors keep their
// names, so callers do not change.

class OrvantaListPlaceholder {
 public:
  explicit OrvantaListPlaceholder(OrvantaAppDelegate& app);

  long _selectedRow = -1;
  long _ctxMenuModelRow = -1;
  long _hoveredChip = -1;
  int _captureFilter = 0;
  int _sortMode = 0;
  std::vector<long> _filteredRows;
  QStringList _sectionTitles;
  std::vector<QString> _suffixButtons;
  // The one list: the rows, tags, list file and grid store that the window,
  // filing and the connection all read.
  OrvantaShootListData _listData;

  void loadSuffixes() { _listData.loadSuffixes(); }

 private:
  OrvantaAppDelegate& _app;
};

struct OrvantaBackupLegPlaceholder {
  int index = 0;
  QString label;
  bool on = true;
  bool enabled = true;
  QString dir;
  bool timer = false;  // a retry timer is armed
};

class OrvantaBackupPlaceholder {
 public:
  explicit OrvantaBackupPlaceholder(OrvantaAppDelegate& app) : _app(app) {}

  std::vector<OrvantaBackupLegPlaceholder> _backupLegs;
  bool _cloudSyncOn = false;
  int _queueFlushes = 0;

  void ensureBackupLegs() {
    if (!_backupLegs.empty()) return;
    for (int i = 1; i <= 2; ++i) {
      OrvantaBackupLegPlaceholder leg;
      leg.index = i;
      leg.label = i == 1 ? QStringLiteral("Backup") : QStringLiteral("Backup 2");
      _backupLegs.push_back(leg);
    }
    _cloudSyncOn = true;
  }
  void flushBackupQueueSave() { ++_queueFlushes; }
  void stopRetryTimers() {
    for (auto& leg : _backupLegs) leg.timer = false;
  }

 private:
  OrvantaAppDelegate& _app;
};
