/*
 * Reads a QVariant by its stored type without converting between kinds: the text "1" is neither a
 * number nor a bool here.
 */
#include "base/qt/qt_values.h"

std::optional<bool> orvanta_variant_bool(const QVariant& v) {
  if (v.typeId() == QMetaType::Bool) return v.toBool();
  return std::nullopt;
}

std::optional<qint64> orvanta_variant_integer(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      return v.toLongLong();
    case QMetaType::Double:
      // The cast cuts toward zero: 3.9 gives 3 and -3.9 gives -3.
      return qint64(v.toDouble());
    default:
      return std::nullopt;
  }
}

std::optional<QString> orvanta_variant_text(const QVariant& v) {
  if (v.typeId() == QMetaType::QString) return v.toString();
  return std::nullopt;
}
