#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QStringList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <mutex>

// The user's preferences: typed keys over a registration domain, kept in one
// JSON object that is written whole, atomically, after every change (a value
// set again unchanged is no change), so a person or a test can read and seed
// it. Data values are stored as {"data": "<base64>"}, dates as
// {"date": "<ISO 8601 UTC>"}. Safe to use from any thread (the upload engine
// reads them on its queue).
class OrvantaPreferences {
 public:
  // "$XDG_CONFIG_HOME/Orvanta Tether/preferences.json", read again when the
  // environment names another folder (the registered defaults stay).
  static OrvantaPreferences& standard();

  explicit OrvantaPreferences(QString filePath);

  void registerDefaults(const QVariantMap& defaults);

  // The stored value, else the registered default, else an invalid QVariant.
  QVariant objectForKey(const QString& key) const;
  bool hasStoredValue(const QString& key) const;

  bool boolForKey(const QString& key) const;
  qint64 integerForKey(const QString& key) const;
  double doubleForKey(const QString& key) const;
  // A null QString when absent or not text.
  QString stringForKey(const QString& key) const;
  QVariantList arrayForKey(const QString& key) const;
  QVariantMap dictionaryForKey(const QString& key) const;
  QByteArray dataForKey(const QString& key) const;
  // An invalid date when absent or not a date.
  QDateTime dateForKey(const QString& key) const;
  // The stored keys that begin with the prefix (registered defaults are not
  // stored), in no particular order.
  QStringList keysWithPrefix(const QString& prefix) const;

  // An invalid value removes the key.
  void setObject(const QString& key, const QVariant& value);
  void setBool(const QString& key, bool value) { setObject(key, value); }
  void setInteger(const QString& key, qint64 value) { setObject(key, QVariant::fromValue(value)); }
  void setDouble(const QString& key, double value) { setObject(key, value); }
  void setString(const QString& key, const QString& value) { setObject(key, value); }
  void setArray(const QString& key, const QVariantList& value) { setObject(key, value); }
  void setDictionary(const QString& key, const QVariantMap& value) { setObject(key, value); }
  void setData(const QString& key, const QByteArray& value) { setObject(key, value); }
  void setDate(const QString& key, const QDateTime& value) { setObject(key, value); }
  void removeObjectForKey(const QString& key) { setObject(key, QVariant()); }

  QString filePath() const { return path_; }
  // Reads the file again (after another writer changed it).
  void reload();
  // False when the last write failed.
  bool lastWriteSucceeded() const { return lastWriteOk_; }
  // Where a file that could not be read was kept aside at the last read
  // ("….damaged-<time>"); empty when it read well or was not there.
  QString damagedFileKeptAs() const;

 private:
  void save();
  mutable std::recursive_mutex mu_;
  QString path_;
  QVariantMap stored_;
  QVariantMap defaults_;
  bool lastWriteOk_ = true;
  QString damagedAside_;
  // A damaged file that could not be moved aside is never written over.
  bool writeBlocked_ = false;
};
