#include "online/account/plist_file.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QTimeZone>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

QVariant readValue(QXmlStreamReader& x, bool* ok);

// The reader stands on a start element; reads it whole.
QVariant readValue(QXmlStreamReader& x, bool* ok) {
  const QString tag = x.name().toString();
  if (tag == QLatin1String("dict")) {
    QVariantMap m;
    while (x.readNextStartElement()) {
      if (x.name() != QLatin1String("key")) {
        *ok = false;
        return {};
      }
      const QString key = x.readElementText();
      if (!x.readNextStartElement()) {
        *ok = false;
        return {};
      }
      m.insert(key, readValue(x, ok));
      if (!*ok) return {};
    }
    return m;
  }
  if (tag == QLatin1String("array")) {
    QVariantList l;
    while (x.readNextStartElement()) {
      l << readValue(x, ok);
      if (!*ok) return {};
    }
    return l;
  }
  if (tag == QLatin1String("true") || tag == QLatin1String("false")) {
    x.skipCurrentElement();
    return tag == QLatin1String("true");
  }
  const QString text = x.readElementText();
  if (tag == QLatin1String("string")) return text;
  if (tag == QLatin1String("integer")) {
    bool good = false;
    const qlonglong v = text.trimmed().toLongLong(&good);
    if (!good) *ok = false;
    return v;
  }
  if (tag == QLatin1String("real")) {
    bool good = false;
    const double v = text.trimmed().toDouble(&good);
    if (!good) *ok = false;
    return v;
  }
  if (tag == QLatin1String("date")) {
    QDateTime d = QDateTime::fromString(text.trimmed(), Qt::ISODate);
    if (!d.isValid()) *ok = false;
    return d.toUTC();
  }
  *ok = false;
  return {};
}

void writeValue(QXmlStreamWriter& w, const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::QVariantMap: {
      w.writeStartElement(QStringLiteral("dict"));
      const QVariantMap m = v.toMap();
      for (auto it = m.begin(); it != m.end(); ++it) {
        w.writeTextElement(QStringLiteral("key"), it.key());
        writeValue(w, it.value());
      }
      w.writeEndElement();
      return;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      w.writeStartElement(QStringLiteral("array"));
      for (const QVariant& e : v.toList()) writeValue(w, e);
      w.writeEndElement();
      return;
    }
    case QMetaType::Bool: w.writeEmptyElement(v.toBool() ? QStringLiteral("true") : QStringLiteral("false")); return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      w.writeTextElement(QStringLiteral("integer"), QString::number(v.toLongLong()));
      return;
    case QMetaType::Double: w.writeTextElement(QStringLiteral("real"), QString::number(v.toDouble(), 'g', 17)); return;
    case QMetaType::QDateTime:
      w.writeTextElement(QStringLiteral("date"), v.toDateTime().toUTC().toString(Qt::ISODate));
      return;
    default: w.writeTextElement(QStringLiteral("string"), v.toString()); return;
  }
}

}  // namespace

std::optional<QVariant> orvanta_read_plist(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  QXmlStreamReader x(&f);
  if (!x.readNextStartElement() || x.name() != QLatin1String("plist")) return std::nullopt;
  if (!x.readNextStartElement()) return std::nullopt;
  bool ok = true;
  QVariant root = readValue(x, &ok);
  if (!ok || x.hasError()) return std::nullopt;
  if (x.readNextStartElement()) return std::nullopt;  // a second root
  return root;
}

bool orvanta_write_plist(const QString& path, const QVariant& root) {
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  QXmlStreamWriter w(&f);
  w.setAutoFormatting(true);
  w.writeStartDocument();
  w.writeDTD(QStringLiteral(
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"));
  w.writeStartElement(QStringLiteral("plist"));
  w.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
  writeValue(w, root);
  w.writeEndElement();
  w.writeEndDocument();
  return !w.hasError() && f.commit();
}
