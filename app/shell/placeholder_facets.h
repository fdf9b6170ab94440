#pragma once
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <vector>

#include "list/shoot_list.h"

class OrvantaAppDelegate;

// The least form of the list subsystem's facet: the launch-time state and the
// operations that start-up and quit call. It is replaced by the list's own
// facet; the delegate's accessor keeps its name, so callers do not change.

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
  // Writes the list file; a failure is said on the status line.
  void saveList();

 private:
  OrvantaAppDelegate& _app;
};
