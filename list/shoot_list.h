#pragma once
// The data-holding part of the application controller's list facet: the list
// model plus what reaches the preferences and the notification centre (the
// published local-only names, the stored tags). The facet with its table,
// menus and sheets builds on this; it holds no window code.
#include <QString>
#include <QVariant>

#include "list/core/list_model.h"

class OrvantaPreferences;
class OrvantaNotificationCenter;

inline constexpr const char* kOrvantaLocalOnlyNamesKey = "OrvantaLocalOnlyNames";
inline constexpr const char* kOrvantaSuffixesKey = "OrvantaSuffixes";
inline constexpr const char* kOrvantaOnlineLocalOnlyChanged = "OrvantaOnlineLocalOnlyChanged";

class OrvantaShootListData : public OrvantaListModel {
 public:
  // Uses the standard preferences and the default centre unless given others.
  OrvantaShootListData();
  OrvantaShootListData(OrvantaPreferences& preferences, OrvantaNotificationCenter& center);

  // Stores the local-only names under OrvantaLocalOnlyNames and posts
  // OrvantaOnlineLocalOnlyChanged when they changed since the last call (the
  // first call always publishes). The field log gets their count only: the
  // names are people's names and stay out of the log.
  void publishLocalOnlyNames();

  // Reads `_suffixes` from OrvantaSuffixes (dropping unlabelled entries,
  // cutting labels to 6 and suffixes to 12 units, cleaning suffixes to their
  // folder form, keeping the first three).
  void loadSuffixes();
  // Writes `_suffixes`, normalised the same way, to OrvantaSuffixes.
  void saveSuffixes();

  // The plain name of an edited name cell's value (text, or any value's text
  // form; none gives empty text).
  QString orvantaPlainNameFromEditedValue(const QVariant& value) const;
  using OrvantaListModel::orvantaPlainNameFromEditedValue;

  OrvantaPreferences& preferences() const { return _preferences; }

 private:
  OrvantaPreferences& _preferences;
  OrvantaNotificationCenter& _center;
};
