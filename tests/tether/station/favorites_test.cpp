/*
 * Checks how the station stars and unstars the photo on screen and which key does it.
 * saveFavoriteImage toggles: an unstarred photo is copied to the Favorites folder in the wanted
 * format and its star and copies are stored, while a starred one loses its star and its copies in
 * that folder. Both ways post a notification with the path and the new state. The tests set the
 * path on screen, the folder and the prefs directly, then read the status, alerts, files and
 * posted entries. The last ones cover how a stored key is read and when a key press counts.
 */
#include <QDir>
#include <QFile>
#include <QKeyEvent>

#include "base/qt/favorite_key.h"
#include "platform/notifications/notification_center.h"
#include "station_fixture.h"

class FavoritesTest : public StationTest {
 public:
  void SetUp() override {
    // The base must come first, since target, root and station are used right after it.
    StationTest::SetUp();
    photos = target + "/Anna";
    favorites = root + "/Favorites";
    QDir().mkpath(photos);
    QDir().mkpath(favorites);
    station->hooks().favoriteFormat = [this] { return format; };
    // An empty chosenFolder, the default, stands for a cancelled folder choice.
    station->hooks().chooseFolder = [this](const QString&, const QString& prompt, const QString&, const QString&, bool) {
      prompts << prompt;
      return chosenFolder;
    };
    token = OrvantaNotificationCenter::defaultCenter().addObserver(
        "OrvantaOnlineFavorite", this, [this](const OrvantaNotification& n) {
          posted << n.userInfo.value("path").toString() + (n.userInfo.value("desired").toBool() ? "|yes" : "|no");
        });
    station->_favoritesDir = favorites;
  }
  void TearDown() override {
    // The observer captures this, so it goes before the rest is torn down.
    OrvantaNotificationCenter::defaultCenter().removeObserver(token);
    StationTest::TearDown();
  }
  void onScreen(const QString& path) { station->currentPreview() = path; }
  QStringList inFavorites() const { return QDir(favorites).entryList(QDir::Files, QDir::Name); }

  QString photos, favorites, format = "both", chosenFolder;
  QStringList prompts, posted;
  quint64 token = 0;
};

TEST_F(FavoritesTest, TheCopyListFollowsTheFavouriteFormat) {
  touch(photos + "/Anna_0001.JPG");
  touch(photos + "/Anna_0001.CR3");
  touch(photos + "/Anna_0002.JPG");  // no RAW
  struct Case {
    const char* format;
    const char* shown;
    QStringList copies;
  };
  // The shown file does not decide what is copied: with jpeg, showing the CR3 still copies the
  // JPG. The format gives way where its file is missing, as for Anna_0002.
  const std::vector<Case> cases = {
      {"both", "Anna_0001.JPG", {"Anna_0001.CR3", "Anna_0001.JPG"}},
      {"raw", "Anna_0001.JPG", {"Anna_0001.CR3"}},
      {"jpeg", "Anna_0001.CR3", {"Anna_0001.JPG"}},
      {"raw", "Anna_0002.JPG", {"Anna_0002.JPG"}},  // nothing else to copy
  };
  for (const auto& c : cases) {
    QDir(favorites).removeRecursively();
    QDir().mkpath(favorites);
    // Without this the next call would find the photo starred and take the removal path.
    station->_favoritedPaths.clear();
    format = c.format;
    onScreen(photos + "/" + c.shown);
    station->saveFavoriteImage();
    EXPECT_EQ(inFavorites(), c.copies) << c.format << " " << c.shown;
  }
  // Both formats: two copies, and the service hears of the JPEG.
  format = "both";
  QDir(favorites).removeRecursively();
  QDir().mkpath(favorites);
  station->_favoritedPaths.clear();
  posted.clear();
  onScreen(photos + "/Anna_0001.CR3");
  station->saveFavoriteImage();
  EXPECT_EQ(lastStatus(), "Saved 2 files to Favorites");
  // The notification names the JPEG although the CR3 is on screen, while the star and the list of
  // copies are kept under the path on screen.
  EXPECT_EQ(posted, QStringList{photos + "/Anna_0001.JPG|yes"});
  EXPECT_TRUE(station->_favoritedPaths.contains(photos + "/Anna_0001.CR3"));
  EXPECT_EQ(flashes.back(), "★ Saved");
  // Stored at once.
  EXPECT_EQ(prefs->arrayForKey("OrvantaFavoritedPaths").size(), 1);
  EXPECT_EQ(prefs->dictionaryForKey("OrvantaFavoriteCopies").value(photos + "/Anna_0001.CR3").toStringList().size(), 2);
}

TEST_F(FavoritesTest, ATakenNameGetsANumberAndNothingIsReplaced) {
  format = "jpeg";
  touch(photos + "/Anna_0001.JPG", "mine");
  touch(favorites + "/Anna_0001.JPG", "someone else's");
  onScreen(photos + "/Anna_0001.JPG");
  station->saveFavoriteImage();
  EXPECT_EQ(lastStatus(), "Saved to Favorites: Anna_0001_2.JPG");
  // With the star cleared the call copies again; the plain name and _2 are taken by now, so it
  // gets _3.
  station->_favoritedPaths.clear();
  station->saveFavoriteImage();
  EXPECT_EQ(lastStatus(), "Saved to Favorites: Anna_0001_3.JPG");
  QFile f(favorites + "/Anna_0001.JPG");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "someone else's");
  // All 999 names taken: the copy fails and says so.
  for (int n = 2; n <= 999; ++n) touch(favorites + QString::asprintf("/Anna_0001_%d.JPG", n), "x");
  station->_favoritedPaths.clear();
  station->saveFavoriteImage();
  ASSERT_FALSE(alerts.isEmpty());
  EXPECT_TRUE(alerts.back().startsWith("Favorite Failed|"));
  // A failed copy leaves the photo without a star, so the next call tries to copy again.
  EXPECT_FALSE(station->_favoritedPaths.contains(photos + "/Anna_0001.JPG"));
}

TEST_F(FavoritesTest, UnstarringDeletesOnlyCopiesInsideTheFavoritesFolder) {
  touch(photos + "/Anna_0001.JPG");
  const QString photo = photos + "/Anna_0001.JPG";
  onScreen(photo);
  // Recorded copies in an earlier Favorites folder: neither listed nor deleted.
  const QString earlier = root + "/OldFavorites";
  QDir().mkpath(earlier);
  touch(earlier + "/Anna_0001.JPG");
  station->_favoritedPaths.insert(photo);
  // The recorded copy lies outside the present folder, so there is nothing to delete: the star
  // goes without a question and the old file stays.
  station->_favoriteCopies.insert(photo, QStringList{earlier + "/Anna_0001.JPG"});
  station->saveFavoriteImage();
  EXPECT_TRUE(sheetRequests.empty());
  EXPECT_EQ(lastStatus(), "Removed from Favorites");
  EXPECT_TRUE(QFile::exists(earlier + "/Anna_0001.JPG"));
  EXPECT_FALSE(station->_favoritedPaths.contains(photo));
  EXPECT_EQ(posted.back(), photo + "|no");

  // No recorded copies: found by name, offered, deleted on "Delete".
  touch(favorites + "/Anna_0001.CR3");
  // Matching takes the stem with an optional _number and accepts another extension, so two files
  // are found. Anna_00012 merely begins with the same characters and must survive.
  touch(favorites + "/Anna_0001_2.jpg");
  touch(favorites + "/Anna_00012.jpg");  // another photo's name
  station->_favoritedPaths.insert(photo);
  answerSheet = [] { return 1001L; };  // Cancel
  station->saveFavoriteImage();
  ASSERT_EQ(sheetRequests.size(), 1u);
  EXPECT_EQ(sheetRequests[0].title, "Remove this photo from Favorites?");
  EXPECT_EQ(sheetRequests[0].message,
            "This will delete 2 files from your Favorites folder and cannot be undone:\n\n  • Anna_0001.CR3\n  • "
            "Anna_0001_2.jpg\n\nYour original photo is not affected.");
  // Index 0 is the first button, Delete, which the sheet answers with 1000; Cancel answers 1001
  // and must leave the star in place.
  EXPECT_EQ(sheetRequests[0].destructive, 0);
  EXPECT_TRUE(station->_favoritedPaths.contains(photo));
  answerSheet = [] { return 1000L; };
  station->saveFavoriteImage();
  EXPECT_EQ(lastStatus(), "Removed from Favorites (deleted 2 files)");
  EXPECT_EQ(inFavorites(), QStringList{"Anna_00012.jpg"});
  EXPECT_TRUE(QFile::exists(photo));
}

TEST_F(FavoritesTest, NoPhotoNoFolderOrAnOfflineDrive) {
  onScreen(QString());
  station->saveFavoriteImage();
  EXPECT_EQ(lastStatus(), "No photo to favorite");

  touch(photos + "/Anna_0001.JPG");
  onScreen(photos + "/Anna_0001.JPG");
  station->_favoritesDir.clear();
  station->saveFavoriteImage();  // asks for a folder; cancelled: nothing more
  EXPECT_EQ(prompts, QStringList{"Use for Favorites"});
  // The earlier message still stands, which shows that a cancelled choice reports nothing.
  EXPECT_EQ(lastStatus(), "No photo to favorite");

  station->_favoritesDir = favorites;
  station->hooks().stateOfDirectory = [](const QString&) { return 2; };
  station->saveFavoriteImage();
  EXPECT_EQ(lastStatus(), "Favorites drive is offline — favorite not saved. Reconnect the drive.");

  // A missing folder on a drive that is there is made again.
  QDir(favorites).removeRecursively();
  int calls = 0;
  // The first answer is forced to 3, missing; later ones look at the disk and give 1 if the folder
  // exists. The 1 read at the end thus shows that the folder was really made.
  station->hooks().stateOfDirectory = [&](const QString& f) { return ++calls == 1 ? 3 : (QDir(f).exists() ? 1 : 3); };
  EXPECT_TRUE(station->favoritesAvailableOrWarn());
  EXPECT_EQ(lastStatus(), "Favorites folder was missing — recreated it and continued.");
  EXPECT_EQ(station->_favDirState, 1);
}

TEST_F(FavoritesTest, FavouritesAreRestoredAtLaunch) {
  prefs->setString("OrvantaFavoritesDir", favorites);
  // The 7 is not a path and must be dropped on reading.
  prefs->setArray("OrvantaFavoritedPaths", {photos + "/a.JPG", 7});
  prefs->setDictionary("OrvantaFavoriteCopies", {{photos + "/a.JPG", QStringList{favorites + "/a.JPG"}}});
  // SetUp filled this in, so it is emptied to make sure that the value comes from the prefs.
  station->_favoritesDir.clear();
  station->restoreSavedState();
  EXPECT_EQ(station->_favoritesDir, favorites);
  EXPECT_EQ(station->_favoritedPaths, QSet<QString>{photos + "/a.JPG"});
  EXPECT_EQ(station->_favoriteCopies.value(photos + "/a.JPG").toStringList(), QStringList{favorites + "/a.JPG"});
}

TEST(FavoriteKeyForms, NormalisedAndDisplayed) {
  struct Case {
    const char* stored;
    const char* display;  // "" for none
  };
  // A character key is trimmed and must then be a single character; display puts it in capitals.
  // Of the mod: numbers tried, 60, 54 and 63 have a name and the others give none.
  const std::vector<Case> cases = {
      {"a", "A"}, {" a\n", "A"}, {"A", "A"}, {"ab", ""}, {" ", ""}, {"", ""}, {"7", "7"}, {"[", "["},
      {"mod:60", "Right Shift"}, {"mod:54", "Right Command"}, {"mod:63", "Fn"}, {"mod:57", ""}, {"mod:70", ""},
      {"mod:x", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(orvanta_favorite_key_display(QString::fromUtf8(c.stored)), QString::fromUtf8(c.display)) << c.stored;
  EXPECT_EQ(orvanta_normalized_favorite_key(" Q "), "q");
  EXPECT_TRUE(orvanta_normalized_favorite_key("\t").isNull());
}

TEST_F(FavoritesTest, StoredKeysThatAreNotKeysGiveNone) {
  for (const char* bad : {"mod:57", "mod:70", "ab", "mod:", ""}) {
    prefs->setString("OrvantaFavoriteKey", bad);
    EXPECT_TRUE(station->favoriteKey().isEmpty()) << bad;
    station->applyFavoriteKeyToUI();
  }
  QString title, tip;
  station->hooks().setStarFavoriteTitle = [&](const QString& t) { title = t; };
  station->hooks().setFavoriteButtonTooltip = [&](const QString& t) { tip = t; };
  // The loop left an empty key stored, so this pass shows the texts used when there is no key.
  station->applyFavoriteKeyToUI();
  EXPECT_EQ(title, "Star Favorite");
  EXPECT_EQ(tip, "Save this photo to the Favorites folder  (Edit ▸ Set Favorite Key… to give it a key)");
  prefs->setString("OrvantaFavoriteKey", "mod:60");
  station->applyFavoriteKeyToUI();
  EXPECT_EQ(title, "Star Favorite  (press Right Shift)");
  EXPECT_EQ(tip, "Save this photo to the Favorites folder  (press Right Shift)");
}

TEST_F(FavoritesTest, ACharacterKeyFiresOnlyWithoutCommandOptionOrControl) {
  prefs->setString("OrvantaFavoriteKey", "a");
  struct Case {
    const char* name;
    const char* chars;
    // On macOS Qt reports Command as ControlModifier and Control as MetaModifier, which is why the
    // names below look swapped.
    Qt::KeyboardModifiers mods;
    bool editing, modal, fires;
  };
  const std::vector<Case> cases = {
      {"a", "a", Qt::NoModifier, false, false, true},
      {"shift+A", "A", Qt::ShiftModifier, false, false, true},
      {"command+A", "a", Qt::ControlModifier, false, false, false},
      {"option+A", "a", Qt::AltModifier, false, false, false},
      {"control+A", "a", Qt::MetaModifier, false, false, false},
      {"typing in the search field", "a", Qt::NoModifier, true, false, false},
      {"under a sheet", "a", Qt::NoModifier, false, true, false},
      {"another key", "b", Qt::NoModifier, false, false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(station->favoriteKeyFiresForCharacters(c.chars, c.mods, c.editing, c.modal), c.fires) << c.name;
  // With a modifier stored as the key, a typed character must not fire; noteFavoriteModifierKey
  // handles that kind.
  prefs->setString("OrvantaFavoriteKey", "mod:60");
  EXPECT_FALSE(station->favoriteKeyFiresForCharacters("a", Qt::NoModifier, false, false));
}

TEST_F(FavoritesTest, ARightShiftTapUnderASecondStars) {
  prefs->setString("OrvantaFavoriteKey", "mod:60");
  touch(photos + "/Anna_0001.JPG");
  onScreen(photos + "/Anna_0001.JPG");
  const quint32 shiftR = 0xffe2, shiftL = 0xffe1;
  // Modifiers are given as they were before the event: none at the press, Shift at the release.
  // The hold is up minus down, so 10.0 to 10.4 is 0.4 s and stars, while 20.0 to 21.0 is 1 s and
  // does not.
  auto tap = [&](quint32 sym, double down, double up, bool editing = false, bool modal = false) {
    station->noteFavoriteModifierKey(sym, true, Qt::NoModifier, down, editing, modal);
    station->noteFavoriteModifierKey(sym, false, Qt::ShiftModifier, up, editing, modal);
  };
  tap(shiftR, 10.0, 10.4);
  EXPECT_TRUE(station->_favoritedPaths.contains(photos + "/Anna_0001.JPG"));
  // Star and copies are cleared so that the checks at the end speak for the refused taps alone.
  station->_favoritedPaths.clear();
  QDir(favorites).removeRecursively();
  QDir().mkpath(favorites);

  tap(shiftR, 20.0, 21.0);  // held a full second
  tap(shiftL, 30.0, 30.1);  // the other Shift
  tap(shiftR, 40.0, 40.1, true);  // while a field is edited
  tap(shiftR, 50.0, 50.1, false, true);  // under a sheet
  // Right Shift held while typing a capital letter.
  station->noteFavoriteModifierKey(shiftR, true, Qt::NoModifier, 60.0, false, false);
  // Another key during the hold cancels the tap, though 0.2 s would be short enough.
  station->noteKeyPressForFavoriteModifier();
  station->noteFavoriteModifierKey(shiftR, false, Qt::ShiftModifier, 60.2, false, false);
  EXPECT_TRUE(station->_favoritedPaths.isEmpty());
  EXPECT_TRUE(inFavorites().isEmpty());
}
