/*
 * Turns property list files into Qt values and back through a tree of Elements. A read takes the
 * whole file, checks that it is UTF-8, parses it and converts the first value under the plist
 * root, recursing through dicts and arrays; a fault at any depth gives no value at all, not a
 * partial one. A write builds the Element tree, renders it to text and only then opens the target.
 * The two directions share no state, only the Element type.
 */
#include "online/account/plist_file.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QTimeZone>

#include "base/plist.h"
#include "base/text.h"

namespace {

using orvanta::plist::Element;

// Read as an XML reader takes the kept files: line ends folded, processing
// instructions passed over, nothing after the root value but a second one.
const orvanta::plist::ReadOptions kReading{true, true, orvanta::plist::ReadOptions::After::NoSecondValue};

// Four blanks a level under the document type, the root value indented.
const orvanta::plist::WriteFormat kWriting{true, "    ", 1, true,
                                           orvanta::plist::WriteFormat::Escaping::MarkupDoubleQuote};

QString qtext(const std::string& s) { return QString::fromStdString(s); }

std::optional<QVariant> valueOf(const Element& e) {
  if (e.name == "dict") {
    QVariantMap m;
    // Keys and values alternate, so the walk goes two at a time. With three children the last key
    // sits at index 2 and its value would be index 3, which is past the end, so the dict is
    // refused.
    for (std::size_t i = 0; i < e.children.size(); i += 2) {
      const Element& key = e.children[i];
      if (key.name != "key" || !key.children.empty() || i + 1 >= e.children.size()) return std::nullopt;
      auto v = valueOf(e.children[i + 1]);
      if (!v) return std::nullopt;
      // A key that comes twice keeps its last value. The map sorts by key, so the order in the
      // file is not kept.
      m.insert(qtext(key.text), *v);
    }
    return m;
  }
  if (e.name == "array") {
    QVariantList l;
    for (const Element& c : e.children) {
      auto v = valueOf(c);
      if (!v) return std::nullopt;
      l << *v;
    }
    return l;
  }
  if (e.name == "true" || e.name == "false") return QVariant(e.name == "true");
  if (!e.children.empty()) return std::nullopt;  // text elements hold text only
  const QString text = qtext(e.text);
  if (e.name == "string") return text;
  if (e.name == "integer") {
    bool good = false;
    // Blanks around the digits are allowed; text that is no number, or one too large for 64 bits,
    // fails the whole read.
    const qlonglong v = text.trimmed().toLongLong(&good);
    if (!good) return std::nullopt;
    return v;
  }
  if (e.name == "real") {
    bool good = false;
    const double v = text.trimmed().toDouble(&good);
    if (!good) return std::nullopt;
    return v;
  }
  if (e.name == "date") {
    QDateTime d = QDateTime::fromString(text.trimmed(), Qt::ISODate);
    if (!d.isValid()) return std::nullopt;
    return d.toUTC();
  }
  // An element name not handled above refuses the document, since dropping it would lose data on
  // the next write.
  return std::nullopt;
}

Element textElement(const char* name, const QString& text) { return Element{name, text.toStdString(), {}}; }

Element elementOf(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::QVariantMap: {
      Element dict{"dict", {}, {}};
      const QVariantMap m = v.toMap();
      for (auto it = m.begin(); it != m.end(); ++it) {
        dict.children.push_back(textElement("key", it.key()));
        dict.children.push_back(elementOf(it.value()));
      }
      return dict;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      Element array{"array", {}, {}};
      for (const QVariant& e : v.toList()) array.children.push_back(elementOf(e));
      return array;
    }
    case QMetaType::Bool: return Element{v.toBool() ? "true" : "false", {}, {}};
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: return textElement("integer", QString::number(v.toLongLong()));
    // Seventeen significant digits bring the same double back on reading; 0.1 is written as
    // 0.10000000000000001.
    case QMetaType::Double: return textElement("real", QString::number(v.toDouble(), 'g', 17));
    // This format holds whole seconds, so milliseconds are dropped.
    case QMetaType::QDateTime: return textElement("date", v.toDateTime().toUTC().toString(Qt::ISODate));
    default: return textElement("string", v.toString());
  }
}

}  // namespace

std::optional<QVariant> orvanta_read_plist(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = f.readAll();
  // The view borrows the buffer of bytes, which must stay alive and unchanged until parsing is
  // done.
  const std::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  if (!orvanta_is_valid_utf8(text)) return std::nullopt;
  const auto doc = orvanta::plist::parseDocument(text, kReading);
  if (!doc || doc->name != "plist" || doc->children.empty()) return std::nullopt;
  return valueOf(doc->children.front());
}

bool orvanta_write_plist(const QString& path, const QVariant& root) {
  // The text is made before the file is opened, so a value that can't be rendered leaves the old
  // file alone.
  const auto text = orvanta::plist::documentText(elementOf(root), kWriting);
  if (!text) return false;
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  f.write(text->data(), static_cast<qint64>(text->size()));
  // QSaveFile remembers a failed write, so commit also reports an error from the write above and
  // then keeps the old file.
  return f.commit();
}
