/*
 * Checks the settings store, which keeps typed values in a JSON file and falls back to registered
 * defaults. Most tests write through one object and read through a second one on the same path, so
 * a value must really have gone through the file. Others place a file by hand first, to see how
 * existing, damaged or unchanged content is treated.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTimeZone>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>
#include <vector>

#include "platform/preferences/preferences.h"
#include "sandbox_home.h"

TEST(Preferences, StandardFileUnderConfigHome) {
  EXPECT_EQ(OrvantaPreferences::standard().filePath(),
            QString::fromStdString(orvanta::test::sandboxHome()) + "/config/Orvanta Tether/preferences.json");
}

TEST(Preferences, TypedValuesRoundTripThroughTheFile) {
  QString path = QString::fromStdString(orvanta::test::makeTempDir()) + "/p/prefs.json";
  {
    // Gone at the end of the block, before q opens the same file.
    OrvantaPreferences p(path);
    p.setBool("OrvantaEulaAccepted", true);
    p.setInteger("OrvantaLastCounterValue", 42);
    p.setDouble("OrvantaRatio", 0.5);
    p.setString("OrvantaLastTargetDir", "/media/x/Shoot");
    p.setArray("OrvantaSuffixes", QVariantList{QVariantMap{{"label", "B/W"}, {"on", false}}});
    p.setDictionary("OrvantaMap", {{"a", 1}});
    // The length is given because the data starts with a zero byte, which would otherwise end it
    // at once.
    p.setData("OrvantaBlob", QByteArray("\x00\x01\xff", 3));
    // A date inside a dictionary, as a shoot archive keeps it.
    p.setDictionary("OrvantaShootArchive.1", {{"archived_at", QDateTime::fromMSecsSinceEpoch(1'700'000'000'250,
                                                                                           QTimeZone(3600))}});
    // Shares the prefix up to the dot, so that the prefix search below has a key it must leave
    // out.
    p.setString("OrvantaShootArchiveNot", "x");
    EXPECT_TRUE(p.lastWriteSucceeded());
  }
  OrvantaPreferences q(path);
  EXPECT_TRUE(q.boolForKey("OrvantaEulaAccepted"));
  EXPECT_EQ(q.integerForKey("OrvantaLastCounterValue"), 42);
  EXPECT_DOUBLE_EQ(q.doubleForKey("OrvantaRatio"), 0.5);
  EXPECT_EQ(q.stringForKey("OrvantaLastTargetDir"), "/media/x/Shoot");
  ASSERT_EQ(q.arrayForKey("OrvantaSuffixes").size(), 1);
  EXPECT_EQ(q.arrayForKey("OrvantaSuffixes")[0].toMap().value("label").toString(), "B/W");
  EXPECT_FALSE(q.arrayForKey("OrvantaSuffixes")[0].toMap().value("on").toBool());
  EXPECT_EQ(q.dictionaryForKey("OrvantaMap").value("a").toLongLong(), 1);
  EXPECT_EQ(q.dataForKey("OrvantaBlob"), QByteArray("\x00\x01\xff", 3));
  const QVariant at = q.dictionaryForKey("OrvantaShootArchive.1").value("archived_at");
  ASSERT_EQ(at.metaType().id(), QMetaType::QDateTime);
  EXPECT_EQ(at.toDateTime().toMSecsSinceEpoch(), 1'700'000'000'250);
  // Text that is no date gives a null date, not an error.
  EXPECT_TRUE(q.dateForKey("OrvantaLastTargetDir").isNull());
  QStringList keys = q.keysWithPrefix("OrvantaShootArchive.");
  EXPECT_EQ(keys, QStringList({"OrvantaShootArchive.1"}));

  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
  // Binary data is wrapped in an object under "data" as base64: the bytes 00 01 FF become AAH/.
  // The wrapper keeps it apart from plain text when read back.
  EXPECT_EQ(o.value("OrvantaBlob").toObject().value("data").toString(), "AAH/");
  // The time was set in a zone one hour ahead, 23:13:20, but is stored in UTC with its
  // milliseconds.
  EXPECT_EQ(o.value("OrvantaShootArchive.1").toObject().value("archived_at").toObject().value("date").toString(),
            "2023-11-14T22:13:20.250Z");
  EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files).size(), 1);  // no temporary left
}

// Filing sets the saved paths for every photo; only a change rewrites the
// file (each write is a durable replace of the whole file). A mark left in
// the file shows whether a step wrote it.
TEST(Preferences, OnlyAChangeRewritesTheFile) {
  const QString path = QString::fromStdString(orvanta::test::makeTempDir()) + "/prefs.json";
  // Overwrites the file behind the object's back. p still holds its values in memory, and a change
  // is judged against those.
  auto mark = [&] {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{\"mark\": 1}");
  };
  auto marked = [&] {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.readAll().contains("mark");
  };
  OrvantaPreferences p(path);
  struct Step {
    const char* what;
    std::function<void()> set;
    bool rewrites;
  };
  // The steps run in order and build on each other: "the same text" is only the same because of
  // the step before. The type counts too, so 7 and "7" differ.
  const std::vector<Step> steps = {
      {"a new key", [&] { p.setString("OrvantaLastTargetDir", "/T"); }, true},
      {"the same text", [&] { p.setString("OrvantaLastTargetDir", "/T"); }, false},
      {"another text", [&] { p.setString("OrvantaLastTargetDir", "/U"); }, true},
      {"a number", [&] { p.setInteger("OrvantaLastCounterValue", 7); }, true},
      {"the same number", [&] { p.setInteger("OrvantaLastCounterValue", 7); }, false},
      {"the same number as text", [&] { p.setString("OrvantaLastCounterValue", "7"); }, true},
      {"a key removed", [&] { p.removeObjectForKey("OrvantaLastCounterValue"); }, true},
      {"a missing key removed", [&] { p.removeObjectForKey("OrvantaLastCounterValue"); }, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    mark();
    s.set();
    EXPECT_EQ(!marked(), s.rewrites);
    // A step that writes nothing must not turn the last result into a failure.
    EXPECT_TRUE(p.lastWriteSucceeded());
  }
  // The last step wrote nothing, so the file holds just the mark. One more change writes out the
  // complete set of values, which q can then read.
  p.setBool("OrvantaEulaAccepted", true);
  OrvantaPreferences q(path);
  EXPECT_EQ(q.stringForKey("OrvantaLastTargetDir"), "/U");
  EXPECT_FALSE(q.hasStoredValue("OrvantaLastCounterValue"));
}

TEST(Preferences, RegisteredDefaultsAndRemoval) {
  QString path = QString::fromStdString(orvanta::test::makeTempDir()) + "/prefs.json";
  OrvantaPreferences p(path);
  // Defaults answer reads but are not stored, so hasStoredValue stays false until a value is set.
  p.registerDefaults({{"NSInitialToolTipDelay", 250}});
  EXPECT_EQ(p.integerForKey("NSInitialToolTipDelay"), 250);
  EXPECT_FALSE(p.hasStoredValue("NSInitialToolTipDelay"));
  p.setInteger("NSInitialToolTipDelay", 10);
  EXPECT_EQ(p.integerForKey("NSInitialToolTipDelay"), 10);
  p.removeObjectForKey("NSInitialToolTipDelay");
  // Removing the stored 10 uncovers the default of 250 again.
  EXPECT_EQ(p.integerForKey("NSInitialToolTipDelay"), 250);
  EXPECT_TRUE(p.stringForKey("Missing").isNull());
  EXPECT_FALSE(p.boolForKey("Missing"));
  // A number asked for as an array gives an empty array instead of a converted one.
  EXPECT_TRUE(p.arrayForKey("NSInitialToolTipDelay").isEmpty());
}

TEST(Preferences, SeededFileAndUnreadableFile) {
  QString dir = QString::fromStdString(orvanta::test::makeTempDir());
  QFile seed(dir + "/prefs.json");
  ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
  seed.write(R"({"OrvantaEulaAcceptedVersion": "2024-01", "OrvantaLastSelectedRowIndex": 3})");
  seed.close();
  OrvantaPreferences p(dir + "/prefs.json");
  EXPECT_EQ(p.stringForKey("OrvantaEulaAcceptedVersion"), "2024-01");
  EXPECT_EQ(p.integerForKey("OrvantaLastSelectedRowIndex"), 3);

  QFile bad(dir + "/bad.json");
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write("not json");
  bad.close();
  OrvantaPreferences q(dir + "/bad.json");
  EXPECT_FALSE(q.objectForKey("x").isValid());
}

// A file that cannot be read as settings is kept aside, nothing of it is read
// as values, the defaults hold, and the next change writes a new file.
TEST(Preferences, ADamagedFileIsKeptAsideAndTheDefaultsUsed) {
  const QString dir = QString::fromStdString(orvanta::test::makeTempDir());
  // Four kinds of damage: JSON cut off in the middle, an empty file, valid JSON that is not an
  // object, and binary bytes. The last has an explicit length because of its leading zero byte.
  for (const QByteArray& damaged : {QByteArray("{\"OrvantaEulaAccepted\": true, \"OrvantaBackupDir\": \"/media/b"),
                                    QByteArray(), QByteArray("[1, 2]"), QByteArray("\x00\xff{}", 4)}) {
    SCOPED_TRACE(damaged.toStdString());
    // Each round starts with an empty directory, so no kept file from the round before can be
    // mistaken for this one.
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    const QString path = dir + "/preferences.json";
    {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(damaged);
    }
    OrvantaPreferences p(path);
    p.registerDefaults({{"OrvantaAutoConnectV2", true}});
    // The cut-off sample does contain a true for this key; nothing may be rescued from the
    // readable part.
    EXPECT_FALSE(p.boolForKey("OrvantaEulaAccepted"));
    EXPECT_TRUE(p.stringForKey("OrvantaBackupDir").isNull());
    EXPECT_TRUE(p.boolForKey("OrvantaAutoConnectV2"));
    const QString kept = p.damagedFileKeptAs();
    ASSERT_FALSE(kept.isEmpty());
    EXPECT_TRUE(QFileInfo(kept).fileName().startsWith("preferences.json.damaged-")) << kept.toStdString();
    QFile aside(kept);
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), damaged) << "kept byte for byte";
    // The damaged file is moved and not copied, so its old path is free for the next write.
    EXPECT_FALSE(QFile::exists(path));
    p.setString("OrvantaLastTargetDir", "/T");
    EXPECT_TRUE(p.lastWriteSucceeded());
    EXPECT_EQ(OrvantaPreferences(path).stringForKey("OrvantaLastTargetDir"), "/T");
    // The newly written file loads normally, so the damage is reported once and not on later
    // starts.
    EXPECT_TRUE(OrvantaPreferences(path).damagedFileKeptAs().isEmpty());
  }
  // A file that is not there is no damage.
  EXPECT_TRUE(OrvantaPreferences(dir + "/none.json").damagedFileKeptAs().isEmpty());
}
