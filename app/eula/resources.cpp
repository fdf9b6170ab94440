/*
 * Finds and reads the files shipped with the application: images by name, legal texts and a small
 * KEY=VALUE metadata file. Lookups join a plain file name to one folder, and a failed one turns
 * into a null value, a placeholder or a fallback string, not an error. Nothing is cached, so each
 * metadata query opens and parses the file again.
 */
#include "app/eula/resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QStringDecoder>

#include "kit/symbols.h"

OrvantaReleaseMetadata OrvantaReleaseMetadata::parse(const QString& text) {
  OrvantaReleaseMetadata m;
  const QStringList lines = text.split(QLatin1Char('\n'));
  for (QString line : lines) {
    line.remove(QLatin1Char('\r'));
    const QString t = line.trimmed();
    if (t.isEmpty() || t.startsWith(QLatin1Char('#'))) continue;
    // The split is at the first "=", and the value runs to the first "#": "A=b=c # note" gives key
    // A and value "b=c". Lines without "=" are skipped.
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0) continue;
    const QString key = line.left(eq).trimmed();
    QString value = line.mid(eq + 1);
    const qsizetype hash = value.indexOf(QLatin1Char('#'));
    if (hash >= 0) value.truncate(hash);
    value = value.trimmed();
    // An empty first value still wins: after "A=" a later "A=2" is ignored.
    if (!m.values_.contains(key)) m.values_.insert(key, value);
  }
  return m;
}

OrvantaReleaseMetadata OrvantaReleaseMetadata::load(const QString& path) {
  QFile f(path);
  if (path.isEmpty() || !f.open(QIODevice::ReadOnly)) return {};
  return parse(QString::fromUtf8(f.readAll()));
}

OrvantaResources::OrvantaResources(QString dir) : dir_(std::move(dir)) {}

OrvantaResources OrvantaResources::standard() { return OrvantaResources(orvanta_kit_resources_dir()); }

// Only plain names reach the file system: no folders, no "..".
static bool plainName(const QString& n) {
  return !n.isEmpty() && !n.contains(QLatin1Char('/')) && !n.contains(QLatin1Char('\\')) && n != QLatin1String(".") &&
         n != QLatin1String("..") && !n.contains(QChar(0));
}

QString OrvantaResources::resourcePath(const QString& name) const {
  if (!plainName(name) || dir_.isEmpty()) return {};
  const QString p = dir_ + QLatin1Char('/') + name;
  // A folder of that name counts as absent.
  return QFileInfo(p).isFile() ? p : QString();
}

QImage OrvantaResources::imageResourceNamedAny(const QStringList& names) const {
  for (const QString& n : names) {
    const QString p = resourcePath(n);
    if (p.isEmpty()) continue;
    QImageReader r(p);
    r.setAutoTransform(true);
    QImage img = r.read();
    // A file that exists but fails to decode does not end the search, so a format Qt has no plugin
    // for falls through to the next name, such as from .icns to .png.
    if (!img.isNull()) return img;
  }
  return {};
}

QString OrvantaResources::bundledLegalDir() const { return dir_ + QStringLiteral("/legal"); }

QString OrvantaResources::legalDocText(const QString& name) const {
  const QString placeholder = QStringLiteral("(Document not bundled in this build: %1)").arg(name);
  if (!plainName(name)) return placeholder;
  QFile f(bundledLegalDir() + QLatin1Char('/') + name);
  if (!f.open(QIODevice::ReadOnly)) return placeholder;
  const QByteArray bytes = f.readAll();
  QStringDecoder dec(QStringDecoder::Utf8);
  const QString text = dec.decode(bytes);
  // The bytes are decoded as the result is turned into a QString, so hasError can be asked only
  // afterwards. Malformed UTF-8 gives the placeholder, not a text with replacement characters.
  if (dec.hasError() || text.isEmpty()) return placeholder;
  return text;
}

QString OrvantaResources::releaseMetadata(const QString& key) const {
  return OrvantaReleaseMetadata::load(bundledLegalDir() + QStringLiteral("/release-metadata.env")).value(key);
}

QString OrvantaResources::currentEulaVersion() const {
  const QString v = releaseMetadata(QStringLiteral("EULA_DOC_VERSION"));
  // "0" is stored and compared like a real version, so an acceptance given under it stops matching
  // once the metadata names another version.
  return v.isEmpty() ? QStringLiteral("0") : v;
}

QString OrvantaResources::canonSDKVersionForDisplay(const QString& buildValue) const {
  if (!buildValue.isEmpty()) return buildValue;
  const QString v = releaseMetadata(QStringLiteral("CANON_SDK_VERSION"));
  return v.isEmpty() ? QStringLiteral("(not recorded)") : v;
}

QImage OrvantaResources::applicationIcon() const {
  return imageResourceNamedAny({QStringLiteral("orvanta_tether_icon.icns"), QStringLiteral("orvanta_tether_icon.png")});
}

QImage OrvantaResources::splashMark() const {
  return imageResourceNamedAny(
      {QStringLiteral("orvanta_tether_splash_mark.png"), QStringLiteral("orvanta_splash_mark.png")});
}

QImage OrvantaResources::brandTile() const {
  return imageResourceNamedAny({QStringLiteral("orvanta_tether_tile.png"), QStringLiteral("orvanta_tether_icon.png")});
}
