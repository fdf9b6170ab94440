#pragma once
#include <QString>
#include <QStringList>
#include <functional>

#include "tether/filing/filing_hooks.h"

class OrvantaListModel;

// The list facet's side of filing, taken from the list model: rows, counts,
// tags and the list file. The selection and the target folder belong to the
// facet and come in as functions.
struct OrvantaFilingListSide {
  std::function<QString()> targetDir;
  std::function<long()> selectedRow;
  std::function<void(long)> setSelectedRow;
  // Model row of the names table's selection; negative or empty: none.
  std::function<long()> tableSelectedModelRow;
};

// Pass the filing's own hooks (filing.hooks()): the entries refer back to them.
void orvantaConnectFilingToList(OrvantaFilingHooks& hooks, OrvantaListModel& list, OrvantaFilingListSide side);

// The folders directly inside the target whose name is the cleaned name
// (compared in NFC; such a folder first) or whose tag-stripped name is it.
QStringList orvantaFoldersForRowName(const QString& target, const QString& cleanedName,
                                     const std::function<std::string(const std::string&)>& stripTags);
