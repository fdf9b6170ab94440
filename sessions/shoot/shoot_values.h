#pragma once
// Reading the values of archives, event infos and album records: a value of
// another type counts as absent.
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QVariant>
#include <optional>

namespace orvanta::shootvalues {

inline QString text(const QVariant& v) { return v.metaType().id() == QMetaType::QString ? v.toString() : QString(); }

inline std::optional<qint64> integer(const QVariant& v) {
  switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      return v.toLongLong();
    case QMetaType::Double: {
      const double d = v.toDouble();
      if (d == static_cast<double>(static_cast<qint64>(d))) return static_cast<qint64>(d);
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

inline bool boolean(const QVariant& v) { return v.metaType().id() == QMetaType::Bool && v.toBool(); }

// An id or name written as text: a string as it is, a number in decimal.
inline QString asText(const QVariant& v) {
  if (v.metaType().id() == QMetaType::QString) return v.toString();
  if (auto n = integer(v)) return QString::number(*n);
  if (v.metaType().id() == QMetaType::Double) return QString::number(v.toDouble());
  return QString();
}

// The locale's medium date (its long date without the weekday, months
// abbreviated) and short time.
inline QString mediumDateShortTime(const QDateTime& when) {
  const QLocale locale;
  QString pattern = locale.dateFormat(QLocale::LongFormat);
  pattern.remove(QStringLiteral("dddd, ")).remove(QStringLiteral("dddd "));
  pattern.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
  const QDateTime local = when.toLocalTime();
  return locale.toString(local.date(), pattern.trimmed()) + QStringLiteral(", ") +
         locale.toString(local.time(), QLocale::ShortFormat);
}

}  // namespace orvanta::shootvalues
