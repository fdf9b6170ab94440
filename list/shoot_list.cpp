/*
 * Carries list state between the model and the preferences: the local-only names go out, the tags
 * go both ways. The rules for what is kept lie in the functions called here, so this code only
 * converts between Qt values and standard strings and stores the result. saveSuffixes writes
 * whatever _suffixes holds, so stored tags survive only if loadSuffixes ran first.
 */
#include "list/shoot_list.h"

#include <QVariantList>
#include <QVariantMap>

#include "base/qt/qt_text.h"
#include "base/field_log.h"
#include "platform/mainloop/main_queue.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"

namespace {

QString toQt(const std::string& s) { return std_to_ns(s); }
std::string toStd(const QString& s) { return ns_to_std(s); }

// A value of another type counts as absent; it is not converted to text.
std::optional<std::string> textOf(const QVariant& v) {
  if (v.typeId() != QMetaType::QString) return std::nullopt;
  return toStd(v.toString());
}

}  // namespace

OrvantaShootListData::OrvantaShootListData()
    : OrvantaShootListData(OrvantaPreferences::standard(), OrvantaNotificationCenter::defaultCenter()) {}

OrvantaShootListData::OrvantaShootListData(OrvantaPreferences& preferences,
                                           OrvantaNotificationCenter& center)
    : _preferences(preferences), _center(center) {
  setTurnPoster([](std::function<void()> task) { orvanta::mainAsync(std::move(task)); });
}

void OrvantaShootListData::publishLocalOnlyNames() {
  auto names = localOnlyNamesToPublish();
  if (!names) return;
  QVariantList stored;
  stored.reserve(static_cast<qsizetype>(names->size()));
  for (const auto& n : *names) stored.push_back(toQt(n));
  // Stored before the post, so an observer that reads the preferences on the notification finds
  // the new names.
  _preferences.setArray(QString::fromLatin1(kOrvantaLocalOnlyNamesKey), stored);
  _center.post(QString::fromLatin1(kOrvantaOnlineLocalOnlyChanged));
  orvanta_field_logf("[Orvanta][SYNC] local-only names: {}", names->size());
}

void OrvantaShootListData::loadSuffixes() {
  std::vector<OrvantaStoredTag> stored;
  const QVariant value = _preferences.objectForKey(QString::fromLatin1(kOrvantaSuffixesKey));
  // With nothing stored, or something other than a list, `stored` stays empty and still replaces
  // the tags in memory.
  if (value.typeId() == QMetaType::QVariantList) {
    for (const QVariant& entry : value.toList()) {
      OrvantaStoredTag tag;
      tag.isDictionary = entry.typeId() == QMetaType::QVariantMap;
      if (tag.isDictionary) {
        const QVariantMap map = entry.toMap();
        tag.label = textOf(map.value(QStringLiteral("label")));
        tag.suffix = textOf(map.value(QStringLiteral("suffix")));
        tag.on = map.value(QStringLiteral("on")).toBool();
      }
      // An entry that is no map is passed on too, marked by isDictionary, so the choice to drop it
      // is left to orvantaTagsFromStored.
      stored.push_back(std::move(tag));
    }
  }
  _suffixes = orvantaTagsFromStored(stored);
}

void OrvantaShootListData::saveSuffixes() {
  // The normalised tags also replace those in memory, so both copies agree after a save.
  _suffixes = orvantaNormalizedTags(_suffixes);
  QVariantList stored;
  for (const auto& t : _suffixes) {
    stored.push_back(QVariantMap{{QStringLiteral("label"), toQt(t.label)},
                                 {QStringLiteral("suffix"), toQt(t.suffix)},
                                 {QStringLiteral("on"), t.on}});
  }
  _preferences.setArray(QString::fromLatin1(kOrvantaSuffixesKey), stored);
}

QString OrvantaShootListData::orvantaPlainNameFromEditedValue(const QVariant& value) const {
  const QString text = value.isValid() ? value.toString() : QString();
  return toQt(OrvantaListModel::orvantaPlainNameFromEditedValue(toStd(text)));
}
