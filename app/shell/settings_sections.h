#pragma once
#include <QString>
#include <QStringList>

// The Settings window's sections by index. Index 6 belongs to a component the
// application does not start: it is hidden and has no title.
QStringList settingsSectionTitles();
bool settingsSectionHidden(long index);

// Titles joined for running text: "A, B and C"; one title alone; none "".
QString orvanta_join_for_running_text(const QStringList& titles);

// The visible sections' titles in order, joined for running text.
QString settingsSectionList();
