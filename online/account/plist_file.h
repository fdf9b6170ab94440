#pragma once
// XML property lists as Qt values: dict (QVariantMap), array (QVariantList),
// string, integer (qlonglong), real, true/false and date (QDateTime, UTC).
#include <QString>
#include <QVariant>
#include <optional>

// The root value; none when the file is missing or is no property list.
std::optional<QVariant> orvanta_read_plist(const QString& path);
// Written to a temporary file that then replaces the old one.
bool orvanta_write_plist(const QString& path, const QVariant& root);
