#pragma once
// Files shipped with the application: the legal texts, the release metadata
// and the images of the icon, splash mark and brand tile.

#include <QHash>
#include <QImage>
#include <QString>
#include <QStringList>

// "release-metadata.env": KEY=VALUE lines; "#" starts a comment (a whole
// line, or the rest of a value); the first line of a key wins.
class OrvantaReleaseMetadata {
 public:
  static OrvantaReleaseMetadata parse(const QString& text);
  // An empty set when the file is missing or unreadable.
  static OrvantaReleaseMetadata load(const QString& path);
  // The value, or a null QString when the key is absent.
  QString value(const QString& key) const { return values_.value(key); }
  bool contains(const QString& key) const { return values_.contains(key); }

 private:
  QHash<QString, QString> values_;
};

class OrvantaResources {
 public:
  // resourcesDir is <prefix>/share/orvanta-tether.
  explicit OrvantaResources(QString resourcesDir);
  // The default: the folder beside the running program's bin/ folder.
  static OrvantaResources standard();

  const QString& resourcesDir() const { return dir_; }
  // A plain file name in the resources, or null when absent.
  QString resourcePath(const QString& fileName) const;
  // The first of the names that exists and loads as an image, else a null image.
  QImage imageResourceNamedAny(const QStringList& names) const;
  QString bundledLegalDir() const;
  // The document's text, or the placeholder naming it when it is missing,
  // unreadable or empty.
  QString legalDocText(const QString& fileName) const;
  QString releaseMetadata(const QString& key) const;
  // "EULA_DOC_VERSION", or "0" when missing or empty.
  QString currentEulaVersion() const;
  // The build's recorded SDK version, else the metadata's, else "(not recorded)".
  QString canonSDKVersionForDisplay(const QString& buildValue = {}) const;

  QImage applicationIcon() const;
  QImage splashMark() const;
  QImage brandTile() const;

 private:
  QString dir_;
};
