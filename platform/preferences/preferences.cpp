/*
 * Stores preferences as one JSON file and serves typed reads from memory. reload() fills stored_
 * from the file, reads fall back to the registered defaults, and setObject() changes the map and
 * writes the whole file again. A file that cannot be read or parsed is set aside, or, if that
 * fails, writing is blocked so it stays untouched. A recursive mutex guards the state, since
 * locked methods call each other.
 */
#include "platform/preferences/preferences.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <cmath>

#include "base/damaged_file.h"
#include "base/field_log.h"
#include "platform/folders/folders.h"

namespace {

// Declared ahead because mapToJson() and toJson() call each other for nested values.
QJsonValue toJson(const QVariant& v);

QJsonObject mapToJson(const QVariantMap& m) {
  QJsonObject o;
  for (auto it = m.begin(); it != m.end(); ++it) o.insert(it.key(), toJson(it.value()));
  return o;
}

QJsonValue toJson(const QVariant& v) {
  switch (v.metaType().id()) {
    case QMetaType::Bool:
      return v.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
      return QJsonValue(v.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
      return v.toDouble();
    case QMetaType::QByteArray:
      // JSON has no type for bytes, so they are wrapped in an object with one key: the bytes "Hi"
      // become {"data": "SGk="}. fromJson() recognises this shape and the date's below.
      return QJsonObject{{"data", QString::fromLatin1(v.toByteArray().toBase64())}};
    case QMetaType::QDateTime:
      // Written in UTC with milliseconds, so the stored text does not depend on the local time
      // zone.
      return QJsonObject{{"date", v.toDateTime().toUTC().toString(Qt::ISODateWithMs)}};
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      QJsonArray a;
      for (const QVariant& e : v.toList()) a.append(toJson(e));
      return a;
    }
    case QMetaType::QVariantMap:
      return mapToJson(v.toMap());
    default:
      // A type without a case of its own is kept only as its text and comes back as a string.
      return v.toString();
  }
}

QVariant fromJson(const QJsonValue& j) {
  switch (j.type()) {
    case QJsonValue::Bool:
      return j.toBool();
    case QJsonValue::Double: {
      double d = j.toDouble();
      // JSON has a single number type, so whole values come back as integers: a stored 3.0 reads
      // as 3, while 2.5 stays a double. The bound lies just below 2^53, up to which a double holds
      // each integer exactly.
      if (std::floor(d) == d && std::fabs(d) < 9.0e15) return QVariant::fromValue(static_cast<qint64>(d));
      return d;
    }
    case QJsonValue::String:
      return j.toString();
    case QJsonValue::Array: {
      QVariantList l;
      for (const QJsonValue& e : j.toArray()) l.append(fromJson(e));
      return l;
    }
    case QJsonValue::Object: {
      QJsonObject o = j.toObject();
      // Only an object with exactly this one key and a string value is taken as bytes; with a
      // second key it stays a map.
      if (o.size() == 1 && o.contains("data") && o.value("data").isString())
        return QByteArray::fromBase64(o.value("data").toString().toLatin1());
      if (o.size() == 1 && o.contains("date") && o.value("date").isString()) {
        const QDateTime d = QDateTime::fromString(o.value("date").toString(), Qt::ISODateWithMs);
        // Text that is not a valid date falls through, and the object is kept as an ordinary map.
        if (d.isValid()) return d.toUTC();
      }
      QVariantMap m;
      for (auto it = o.begin(); it != o.end(); ++it) m.insert(it.key(), fromJson(it.value()));
      return m;
    }
    default:
      // JSON null becomes an invalid QVariant.
      return {};
  }
}

}  // namespace

namespace {
QString standardPath() {
  return QString::fromStdString(orvanta::folders::config()) + QStringLiteral("/Orvanta Tether/preferences.json");
}
}  // namespace

OrvantaPreferences& OrvantaPreferences::standard() {
  static OrvantaPreferences prefs(standardPath());
  // Where the environment says now: a test process gives each test folders
  // of its own (the registered defaults stay).
  const QString now = standardPath();
  // Held across the switch of path; reload() locks the same mutex again, which is why it has to be
  // recursive.
  std::lock_guard<std::recursive_mutex> l(prefs.mu_);
  if (prefs.path_ != now) {
    prefs.path_ = now;
    // The write state and the set-aside name belong to the old file, so they are reset before the
    // new one is read.
    prefs.lastWriteOk_ = true;
    prefs.damagedAside_.clear();
    prefs.writeBlocked_ = false;
    prefs.reload();
  }
  return prefs;
}

OrvantaPreferences::OrvantaPreferences(QString filePath) : path_(std::move(filePath)) { reload(); }

void OrvantaPreferences::reload() {
  std::lock_guard<std::recursive_mutex> l(mu_);
  // Cleared first, so that each early return below leaves only the defaults in effect.
  stored_.clear();
  QFile f(path_);
  // A missing file is the ordinary first run and is not treated as damage.
  if (!f.exists()) return;
  QString problem;
  QJsonDocument doc;
  if (!f.open(QIODevice::ReadOnly)) {
    problem = QStringLiteral("cannot be opened: ") + f.errorString();
  } else {
    const QByteArray bytes = f.readAll();
    QJsonParseError error{};
    doc = QJsonDocument::fromJson(bytes, &error);
    // The read error is tested before the parse error, because an incomplete read would otherwise
    // be reported as bad JSON.
    if (f.error() != QFileDevice::NoError)
      problem = QStringLiteral("cannot be read: ") + f.errorString();
    else if (error.error != QJsonParseError::NoError)
      problem = QStringLiteral("is not JSON (%1 at byte %2 of %3)").arg(error.errorString()).arg(error.offset).arg(bytes.size());
    else if (!doc.isObject())
      problem = QStringLiteral("holds no settings object");
  }
  f.close();
  if (!problem.isEmpty()) {
    // Nothing of it is read as values; it is kept aside, never written over.
    std::string error;
    const auto aside =
        orvanta_set_damaged_file_aside(path_.toStdString(), static_cast<std::time_t>(QDateTime::currentSecsSinceEpoch()),
                                       &error);
    if (aside) {
      damagedAside_ = QString::fromStdString(*aside);
      orvanta_field_log((QStringLiteral("[Orvanta][PREFS] ") + path_ + QStringLiteral(" ") + problem +
                         QStringLiteral(" — kept as ") + damagedAside_ + QStringLiteral("; starting from the defaults"))
                            .toStdString());
    } else {
      // From here save() refuses to write, so changes live in memory only until the path changes
      // or the process ends.
      writeBlocked_ = true;
      orvanta_field_log((QStringLiteral("[Orvanta][PREFS] ") + path_ + QStringLiteral(" ") + problem +
                         QStringLiteral(" and cannot be set aside (") + QString::fromStdString(error) +
                         QStringLiteral("): the defaults are used and nothing is written over it in this run"))
                            .toStdString());
    }
    return;
  }
  QJsonObject o = doc.object();
  for (auto it = o.begin(); it != o.end(); ++it) stored_.insert(it.key(), fromJson(it.value()));
}

QString OrvantaPreferences::damagedFileKeptAs() const {
  std::lock_guard<std::recursive_mutex> l(mu_);
  return damagedAside_;
}

void OrvantaPreferences::registerDefaults(const QVariantMap& defaults) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  // A later registration replaces an earlier default for the same key. Defaults are kept apart
  // from stored_ and are never written to the file.
  for (auto it = defaults.begin(); it != defaults.end(); ++it) defaults_.insert(it.key(), it.value());
}

QVariant OrvantaPreferences::objectForKey(const QString& key) const {
  std::lock_guard<std::recursive_mutex> l(mu_);
  auto it = stored_.find(key);
  // A stored value wins even when it equals the default or is of another type.
  if (it != stored_.end()) return *it;
  return defaults_.value(key);
}

bool OrvantaPreferences::hasStoredValue(const QString& key) const {
  std::lock_guard<std::recursive_mutex> l(mu_);
  // Ignores the defaults, so it tells a value that was set from one that is only registered.
  return stored_.contains(key);
}

bool OrvantaPreferences::boolForKey(const QString& key) const {
  QVariant v = objectForKey(key);
  if (v.metaType().id() == QMetaType::QString) {
    QString s = v.toString().trimmed().toLower();
    // Strings get their own reading: "YES", " true " and "2" are true, while "no", "0" and "abc"
    // are false, as text that is no number converts to 0.
    return s == "yes" || s == "true" || s.toLongLong() != 0;
  }
  return v.isValid() && v.toBool();
}

qint64 OrvantaPreferences::integerForKey(const QString& key) const {
  QVariant v = objectForKey(key);
  // The cast drops the fraction, so 2.7 gives 2; QVariant's own conversion would round it to 3.
  if (v.metaType().id() == QMetaType::Double) return static_cast<qint64>(v.toDouble());
  return v.isValid() ? v.toLongLong() : 0;
}

double OrvantaPreferences::doubleForKey(const QString& key) const {
  QVariant v = objectForKey(key);
  return v.isValid() ? v.toDouble() : 0.0;
}

QString OrvantaPreferences::stringForKey(const QString& key) const {
  QVariant v = objectForKey(key);
  if (v.metaType().id() == QMetaType::QString) return v.toString();
  // Numbers are given as text, but a bool, a list or a map gives a null string.
  if (v.metaType().id() == QMetaType::LongLong || v.metaType().id() == QMetaType::Double ||
      v.metaType().id() == QMetaType::Int)
    return v.toString();
  return QString();
}

QVariantList OrvantaPreferences::arrayForKey(const QString& key) const {
  QVariant v = objectForKey(key);
  // Both list types are accepted: a QStringList set in this run keeps its type in memory, while
  // the same list read from the file is a QVariantList.
  return (v.metaType().id() == QMetaType::QVariantList || v.metaType().id() == QMetaType::QStringList) ? v.toList()
                                                                                                        : QVariantList();
}

QVariantMap OrvantaPreferences::dictionaryForKey(const QString& key) const {
  QVariant v = objectForKey(key);
  return v.metaType().id() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}

QDateTime OrvantaPreferences::dateForKey(const QString& key) const {
  QVariant v = objectForKey(key);
  // The type must match exactly; a string that happens to hold a date is not parsed and gives an
  // invalid QDateTime.
  return v.metaType().id() == QMetaType::QDateTime ? v.toDateTime() : QDateTime();
}

QStringList OrvantaPreferences::keysWithPrefix(const QString& prefix) const {
  std::lock_guard<std::recursive_mutex> l(mu_);
  QStringList keys;
  // Looks through stored values only, so a key that has just a default is not listed. An empty
  // prefix matches every stored key.
  for (auto it = stored_.begin(); it != stored_.end(); ++it)
    if (it.key().startsWith(prefix)) keys << it.key();
  return keys;
}

QByteArray OrvantaPreferences::dataForKey(const QString& key) const {
  QVariant v = objectForKey(key);
  return v.metaType().id() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}

void OrvantaPreferences::setObject(const QString& key, const QVariant& value) {
  std::lock_guard<std::recursive_mutex> l(mu_);
  // The file already holds a value set again unchanged: no rewrite (and no
  // fsync) for it, unless the last write failed.
  auto it = stored_.find(key);
  // An invalid value means removal, which changes nothing if the key is absent. Types are compared
  // as well as values: setting an int 3 over a 3 read from the file, which is a qint64, counts as
  // a change and is written.
  const bool same = value.isValid() ? it != stored_.end() && it->metaType() == value.metaType() && *it == value
                                    : it == stored_.end();
  if (same && lastWriteOk_) return;
  if (!value.isValid())
    stored_.remove(key);
  else
    stored_.insert(key, value);
  // Memory is updated before the write, so a failed write keeps the new value readable, and the
  // next setObject() tries again even with an unchanged value.
  save();
}

// Runs with mu_ held by setObject() and takes no lock of its own.
void OrvantaPreferences::save() {
  if (writeBlocked_) {
    lastWriteOk_ = false;
    return;
  }
  // The folder may not exist yet on a first run, and QSaveFile does not create it.
  QDir().mkpath(QFileInfo(path_).absolutePath());
  // QSaveFile writes to a temporary file and replaces the real one only in commit(), so a failure
  // on the way leaves the old settings whole.
  QSaveFile f(path_);
  // Assumed failed until the commit succeeds, which covers the early return below.
  lastWriteOk_ = false;
  if (!f.open(QIODevice::WriteOnly)) return;
  f.write(QJsonDocument(mapToJson(stored_)).toJson(QJsonDocument::Indented));
  // commit() also fails when an earlier write failed, so the result of write() needs no check of
  // its own.
  lastWriteOk_ = f.commit();
}
