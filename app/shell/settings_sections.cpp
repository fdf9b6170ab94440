/*
 * Keeps the Settings section titles in one list whose positions are the section indices, and
 * leaves the hidden index out before joining the rest into a phrase.
 */
#include "app/shell/settings_sections.h"

QStringList settingsSectionTitles() {
  return {QStringLiteral("General"),    QStringLiteral("Tether"),     QStringLiteral("Backup"),
          QStringLiteral("Orvanta Media"), QStringLiteral("Veriz Arad"), QStringLiteral("Voda Zozur"),
          QString(),                    QStringLiteral("Shortcuts")};
}

bool settingsSectionHidden(long index) { return index == 6; }

QString orvanta_join_for_running_text(const QStringList& titles) {
  // value(0) gives an empty string for an empty list, so none and one share this line.
  if (titles.size() < 2) return titles.value(0);
  return QStringLiteral("%1 and %2").arg(titles.mid(0, titles.size() - 1).join(QStringLiteral(", ")), titles.last());
}

QString settingsSectionList() {
  QStringList visible;
  const QStringList titles = settingsSectionTitles();
  for (long i = 0; i < titles.size(); ++i)
    if (!settingsSectionHidden(i)) visible << titles[i];
  return orvanta_join_for_running_text(visible);
}
