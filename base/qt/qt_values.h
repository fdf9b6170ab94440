#pragma once
// Payload and preference values read by type: a value of another type counts
// as absent, as the Parts read them.
#include <QString>
#include <QVariant>
#include <optional>

std::optional<bool> orvanta_variant_bool(const QVariant& v);
// Any number (a double is cut to its integer part).
std::optional<qint64> orvanta_variant_integer(const QVariant& v);
std::optional<QString> orvanta_variant_text(const QVariant& v);
