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

// The person's folders in the target (the list's rule): the folder named
// as the cleaned name and the folders whose tag-stripped name is it. Without
// a list model no tags are known.
QStringList orvantaFilingFoldersForRowName(const QString& target, const QString& cleanedName,
                                           const OrvantaListModel* list);
