/*
 * Drives an OrvantaShootListData built on a preferences file in a temporary folder and on the
 * process-wide notification centre. The tests write rows or suffixes straight into the list, call
 * one of its operations, then look at what came out: the stored arrays, the number of posts, the
 * field log or the returned names. The fixture counts each local-only change in `posted`, which is
 * how a test tells a real publication from a repeated call that did nothing. Suffixes travel both
 * ways, from raw stored values to tags and back again.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantList>

#include "base/field_log.h"
#include "list/shoot_list.h"
#include "platform/notifications/notification_center.h"
#include "platform/preferences/preferences.h"
#include "sandbox_home.h"

namespace {

class ShootListData : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so `prefs` and `center` must stay declared above
  // `list`, whose constructor takes both.
  ShootListData()
      : prefs(QString::fromStdString(orvanta::test::makeTempDir() + "/preferences.json")),
        list(prefs, center) {
    token = center.addObserver(QString::fromLatin1(kOrvantaOnlineLocalOnlyChanged), this,
                               [this](const OrvantaNotification&) { ++posted; });
  }
  // The centre outlives the fixture and the observer captures `this`, so it has to be taken out
  // before the members go.
  ~ShootListData() override { center.removeObservers(this); }

  QStringList stored() const {
    QStringList out;
    for (const QVariant& v : prefs.arrayForKey(QStringLiteral("OrvantaLocalOnlyNames"))) out << v.toString();
    return out;
  }

  OrvantaPreferences prefs;
  OrvantaNotificationCenter& center = OrvantaNotificationCenter::defaultCenter();
  OrvantaShootListData list;
  OrvantaNotificationCenter::Token token = 0;
  int posted = 0;
};

TEST_F(ShootListData, LocalOnlyNamesArePublishedOnceEachChange) {
  list.publishLocalOnlyNames();  // the first publication happens even for none
  EXPECT_EQ(posted, 1);
  EXPECT_TRUE(prefs.hasStoredValue(QStringLiteral("OrvantaLocalOnlyNames")));
  EXPECT_TRUE(stored().isEmpty());

  // Of these three rows only the one ending in "skip:om" is published: "skip:b1" does not count,
  // and the third row repeats the name without a mark. The slash turns into a dash on the way out.
  list._rows = {{"Zoë / A", "", "0", "", "skip:om"}, {"Ben", "", "0", "", "skip:b1"}, {"Zoë / A", ""}};
  list.publishLocalOnlyNames();
  // Same names as the call before, so nothing is posted and the count stops at 2.
  list.publishLocalOnlyNames();
  EXPECT_EQ(posted, 2);
  EXPECT_EQ(stored(), QStringList{QString::fromUtf8("Zoë - A")});

  // Replacing the skip set empties the list of names. Going from one name to none is a change too,
  // hence a third post.
  list.setSkipSet({}, 0);
  list.publishLocalOnlyNames();
  EXPECT_EQ(posted, 3);
  EXPECT_TRUE(stored().isEmpty());
}

TEST_F(ShootListData, FieldLogGetsTheCountNeverTheNames) {
  // A last field of "1" counts as local-only just as "skip:om" does, which gives the 2 in the log
  // line.
  list._rows = {{"Mia Private", "", "0", "", "skip:om"}, {"Noah Private", "", "0", "", "1"}};
  list.publishLocalOnlyNames();
  // Without the flush the line might not be in the file yet when it is read.
  orvanta_field_log_flush();
  QFile log(QString::fromStdString(orvanta_field_log_path()));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QByteArray text = log.readAll();
  EXPECT_TRUE(text.contains("[Orvanta][SYNC] local-only names: 2\n")) << text.constData();
  EXPECT_FALSE(text.contains("Private"));
}

TEST_F(ShootListData, SuffixesLoadNormalisedFromStoredPreferences) {
  QVariantList raw = {
      QStringLiteral("not a dictionary"),
      QVariantMap{{"label", ""}, {"suffix", "_e"}, {"on", true}},
      QVariantMap{{"label", "Formal!!"}, {"suffix", "_formal_and_more"}, {"on", true}},
      QVariantMap{{"label", "BW"}, {"suffix", "_B/W"}},
      QVariantMap{{"label", 5}, {"suffix", "_5"}},
      QVariantMap{{"label", "C"}, {"on", false}},
      QVariantMap{{"label", "D"}, {"suffix", "_D"}, {"on", true}},
  };
  prefs.setArray(QStringLiteral("OrvantaSuffixes"), raw);
  list.loadSuffixes();
  // Three of the seven entries survive. The non-dictionary, the empty label and the numeric label
  // are dropped, and "D" comes after three tags were already taken. Labels are cut to 6 units and
  // suffixes to 12; a missing "on" reads as false and a missing suffix as empty.
  const std::vector<OrvantaSuffixTag> expected = {
      {"Formal", "_formal_and_", true}, {"BW", "_B-W", false}, {"C", "", false}};
  EXPECT_EQ(list._suffixes, expected);
}

TEST_F(ShootListData, SavedSuffixesReadBackAndMatchTheirFolders) {
  list._suffixes = {{"BW", "_B/W", true}, {"", "_gone", true}, {"FR", "_FR", false}};
  list.saveSuffixes();
  const QVariantList stored = prefs.arrayForKey(QStringLiteral("OrvantaSuffixes"));
  ASSERT_EQ(stored.size(), 2);
  EXPECT_EQ(stored[0].toMap().value("suffix").toString(), QStringLiteral("_B-W"));
  EXPECT_EQ(stored[0].toMap().value("on").toBool(), true);

  OrvantaShootListData again(prefs, center);
  again.loadSuffixes();
  // Saving also normalises `list._suffixes` in memory: the unlabelled tag is gone and "_B/W" is
  // "_B-W" there as well, otherwise the two would differ.
  EXPECT_EQ(again._suffixes, list._suffixes);

  // A person marked "no upload" whose photos went into a tagged folder.
  again._rows = {{"Ana", "", "0", "", "skip:om"}};
  const std::string folder = again.suffixedFolderNameFor("Ana");
  EXPECT_EQ(folder, "Ana_B-W");
  EXPECT_EQ(again.orvantaBaseNameByStrippingTags(folder), "Ana");
}

TEST_F(ShootListData, DuplicateSetLivesUntilTheMainQueueTurnEnds) {
  list._rows = {{"Ana", ""}, {"ANA", ""}};
  // Names differing only in letter case are one duplicate. The set is kept after the first call,
  // so removing a row goes unnoticed until events are processed.
  EXPECT_EQ(list.duplicateNameSet().size(), 1u);
  list._rows.pop_back();
  EXPECT_EQ(list.duplicateNameSet().size(), 1u);
  QCoreApplication::processEvents();
  EXPECT_TRUE(list.duplicateNameSet().empty());
}

TEST_F(ShootListData, PlainNameOfEditedValues) {
  list._suffixes = {{"FR", "_FR", false}};
  // The trailing "LOCAL" and the tag's label both come off, with the run of blanks before them,
  // even though the tag is switched off.
  EXPECT_EQ(list.orvantaPlainNameFromEditedValue(QVariant(QStringLiteral("Ana   FR   LOCAL"))), QStringLiteral("Ana"));
  EXPECT_EQ(list.orvantaPlainNameFromEditedValue(QVariant()), QString());
  EXPECT_EQ(list.orvantaPlainNameFromEditedValue(QVariant(42)), QStringLiteral("42"));
}

}  // namespace
