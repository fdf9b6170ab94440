/*
 * Checks how release metadata is parsed and how the resources folder answers for versions, legal
 * texts and images, above all when something is missing, empty or unreadable. Most tests build a
 * temporary folder holding just the files they need and expect a fallback value, a placeholder or
 * a null result instead of a failure. The last one reads the real folder in the source tree and
 * its copy in the build tree, so it needs a finished build.
 */
#include <gtest/gtest.h>

#include "../kit/qt_print.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include "app/eula/resources.h"
#include "sandbox_home.h"

namespace {

// Creates the parent folders too. It uses EXPECT because ASSERT returns without a value and cannot
// be used in a function that returns one.
QString writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
  return path;
}

QString tempDir() { return QString::fromStdString(orvanta::test::makeTempDir("res")); }

TEST(ReleaseMetadata, Parsing) {
  const auto m = OrvantaReleaseMetadata::parse(
      "# comment line\n"
      "\n"
      "   # indented comment = no\n"
      "EULA_DOC_VERSION = 2024-03 # the March text\n"
      "EULA_DOC_VERSION=2099-01\n"
      "no equals sign here\n"
      "  CANON_SDK_VERSION=13.18.40\r\n"
      "EMPTY=\n"
      "URL=https://a/b=c\n");
  EXPECT_EQ(m.value("EULA_DOC_VERSION"), "2024-03");  // first wins, comment cut, trimmed
  EXPECT_EQ(m.value("CANON_SDK_VERSION"), "13.18.40");
  // A key with nothing after the equals sign is still present. Comparing with "" alone would not
  // show this, since a null QString also equals "".
  EXPECT_TRUE(m.contains("EMPTY"));
  EXPECT_EQ(m.value("EMPTY"), "");
  // Only the first equals sign divides key from value.
  EXPECT_EQ(m.value("URL"), "https://a/b=c");
  // That line holds an equals sign, so it would have become a key if the comment mark were looked
  // for only in the first column.
  EXPECT_FALSE(m.contains("# indented comment"));
  EXPECT_FALSE(m.contains("no equals sign here"));
  EXPECT_TRUE(m.value("ABSENT").isNull());

  const auto commented = OrvantaReleaseMetadata::parse("#EULA_DOC_VERSION = 2024-03\n");
  EXPECT_FALSE(commented.contains("EULA_DOC_VERSION"));
  // A file that cannot be read gives metadata without entries.
  EXPECT_FALSE(OrvantaReleaseMetadata::load("/no/such/file").contains("EULA_DOC_VERSION"));
}

// For the SDK the build's own value wins, then the metadata, then "(not recorded)": the last row
// shows 13.20 although the file says 13.18. An empty value counts as none, so the third row gives
// the same results as no file at all.
TEST(Resources, VersionsFromMetadata) {
  struct Case {
    const char* file;  // null: no metadata file
    QString build;
    QString eula, sdk;
  } cases[] = {
      {nullptr, "", "0", "(not recorded)"},
      {nullptr, "13.1", "0", "13.1"},
      {"EULA_DOC_VERSION=\nCANON_SDK_VERSION=\n", "", "0", "(not recorded)"},
      {"EULA_DOC_VERSION=2026-01\nCANON_SDK_VERSION=13.18\n", "", "2026-01", "13.18"},
      {"EULA_DOC_VERSION=2026-01\nCANON_SDK_VERSION=13.18\n", "13.20", "2026-01", "13.20"},
  };
  for (const auto& c : cases) {
    const QString dir = tempDir();
    if (c.file) writeFile(dir + "/legal/release-metadata.env", c.file);
    OrvantaResources r(dir);
    EXPECT_EQ(r.currentEulaVersion(), c.eula);
    EXPECT_EQ(r.canonSDKVersionForDisplay(c.build), c.sdk);
  }
}

TEST(Resources, LegalTextsOrPlaceholder) {
  const QString dir = tempDir();
  writeFile(dir + "/legal/EULA.md", "Grüße — the text\n");
  writeFile(dir + "/legal/TERMS.md", "");
  // The length is given as 9, two bytes and the seven characters of " broken". The byte 0xff
  // cannot occur in UTF-8, so the text cannot be decoded.
  writeFile(dir + "/legal/PRIVACY.md", QByteArray("\xff\xfe broken", 9));
  OrvantaResources r(dir);
  EXPECT_EQ(r.bundledLegalDir(), dir + "/legal");
  EXPECT_EQ(r.legalDocText("EULA.md"), QString::fromUtf8("Grüße — the text\n"));
  // Empty, undecodable and absent files all give the same placeholder. The last name leads to a
  // file that does exist, so it is refused for its path.
  for (const char* name : {"TERMS.md", "PRIVACY.md", "THIRD_PARTY_NOTICES.md", "../legal/EULA.md"})
    EXPECT_EQ(r.legalDocText(name), QString("(Document not bundled in this build: %1)").arg(name)) << name;
}

TEST(Resources, FilesAndImages) {
  const QString dir = tempDir();
  // Exists under an icon name but does not load as an image, so the icon has to come from the PNG.
  writeFile(dir + "/orvanta_tether_icon.icns", "not an image");
  QImage img(4, 4, QImage::Format_ARGB32);
  img.fill(Qt::red);
  ASSERT_TRUE(img.save(dir + "/orvanta_tether_icon.png"));
  // Really written beside the folder, so the null result for "../outside.png" below comes from the
  // path and not from a missing file.
  writeFile(dir + "/../outside.png", "x");
  OrvantaResources r(dir);
  EXPECT_EQ(r.resourcePath("orvanta_tether_icon.png"), dir + "/orvanta_tether_icon.png");
  EXPECT_TRUE(r.resourcePath("missing.png").isNull());
  EXPECT_TRUE(r.resourcePath("../outside.png").isNull());
  EXPECT_TRUE(r.resourcePath("").isNull());
  // The first name that exists and loads as an image.
  EXPECT_EQ(r.applicationIcon().size(), QSize(4, 4));
  EXPECT_EQ(r.brandTile().size(), QSize(4, 4));  // falls back to the icon
  EXPECT_TRUE(r.splashMark().isNull());
  EXPECT_TRUE(r.imageResourceNamedAny({"missing.png"}).isNull());
}

TEST(Resources, TheShippedFolder) {
  OrvantaResources r(ORVANTA_SOURCE_DIR "/resources");
  // "0" is the fallback, so getting it here would mean that the shipped metadata is missing or
  // names no version.
  EXPECT_NE(r.currentEulaVersion(), "0");
  for (const char* name : {"EULA.md", "PRIVACY.md", "TERMS.md", "THIRD_PARTY_NOTICES.md", "CANON_EDSDK_NOTICE.md"})
    EXPECT_FALSE(r.legalDocText(name).startsWith("(Document not bundled")) << name;
  // The licence window shows the agreement as it is: no Markdown heading
  // marks to read.
  for (const QString& line : r.legalDocText("EULA.md").split('\n')) EXPECT_FALSE(line.startsWith('#')) << line.toStdString();
  // The build copies the same files into the share folder.
  OrvantaResources built(ORVANTA_BUILD_DIR "/share/orvanta-tether");
  // Differs when the build's copy is out of date.
  EXPECT_EQ(built.currentEulaVersion(), r.currentEulaVersion());
  EXPECT_FALSE(built.applicationIcon().isNull());
  EXPECT_FALSE(built.brandTile().isNull());
  EXPECT_FALSE(built.splashMark().isNull());
}

}  // namespace
