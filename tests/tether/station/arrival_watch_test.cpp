/*
 * Drives the station with worker message lines and a test clock to check how it tracks photos the
 * camera has announced but not delivered. While watching, CAPTURE_EVENT raises the number owed and
 * sets up a later check; DOWNLOADED and ERROR lower it, and DISCONNECTED clears it. The check
 * marks the card when the wait has been too long. While not watching, nothing is owed and the user
 * is told instead what became of the photo.
 */
#include <QRegularExpression>

#include "station_fixture.h"

TEST_F(StationTest, OnePhotoAnnouncedAndNotArrivingTurnsTheCardRedAfterTwentySeconds) {
  connectAndWatch();
  feed("CAPTURE_EVENT|id=7");
  EXPECT_EQ(station->_photosOwed, 1);
  clock.advance(20.4);
  EXPECT_FALSE(station->_photosNotArriving);
  clock.advance(0.1);
  EXPECT_TRUE(station->_photosNotArriving);
  // The check runs 20.5 s after the announcement: "about 20 s".
  EXPECT_EQ(logs.filter(QRegularExpression("^\\[Orvanta\\]\\[CAMERA\\] PHOTOS NOT ARRIVING: 1 announced, none arrived for 2[01]s$")).size(), 1);
  // It arrives after all: the mark clears.
  feed("DOWNLOADED|" + target.toStdString() + "/IMG_0001.JPG");
  EXPECT_FALSE(station->_photosNotArriving);
  EXPECT_EQ(station->_photosOwed, 0);
  EXPECT_TRUE(logged("[Orvanta][CAMERA] photos arriving again"));
}

TEST_F(StationTest, EachArrivalRestartsTheClockForThePhotosStillOwed) {
  connectAndWatch();
  feed("CAPTURE_EVENT|id=1");
  clock.advance(10);
  feed("CAPTURE_EVENT|id=2");
  clock.advance(5);  // 15 s: the first arrives
  feed("DOWNLOADED|" + target.toStdString() + "/IMG_0001.JPG");
  // The wait now counts from the arrival: the first announcement came at 1000, and 10 s plus 5 s
  // have passed.
  EXPECT_DOUBLE_EQ(station->_photosOwedSince, 1015);
  clock.advance(5.5);  // the check at 20.5 finds 5.5 s
  EXPECT_FALSE(station->_photosNotArriving);
  clock.advance(10);  // the check at 30.5 finds 15.5 s
  EXPECT_FALSE(station->_photosNotArriving);
  EXPECT_EQ(station->_photosOwed, 1);
  // Checks come from announcements, not from arrivals, and both have run, so the photo still owed
  // brings no mark.
  clock.advance(100);  // no later announcement, no later check
  EXPECT_FALSE(station->_photosNotArriving);
}

TEST_F(StationTest, AnErrorSettlesAnOwedPhotoAndADisconnectResetsEverything) {
  connectAndWatch();
  feed("CAPTURE_EVENT|id=1");
  feed("CAPTURE_EVENT|id=2");
  // One error takes one photo off the two owed; the other is still missing when the check runs at
  // 20.5 s.
  feed("ERROR|Camera download failed");
  EXPECT_EQ(station->_photosOwed, 1);
  clock.advance(21);
  EXPECT_TRUE(station->_photosNotArriving);
  // Set by hand to show that a disconnect clears this count as well.
  t->_cameraHoldingPhotos = 2;
  const int before = cardRefreshes;
  feed("DISCONNECTED|");
  EXPECT_EQ(station->_photosOwed, 0);
  EXPECT_DOUBLE_EQ(station->_photosOwedSince, 0);
  EXPECT_FALSE(station->_photosNotArriving);
  EXPECT_EQ(t->_cameraHoldingPhotos, 0);
  EXPECT_GT(cardRefreshes, before);
}

TEST_F(StationTest, ACheckThatFindsTheStationNotWatchingResets) {
  connectAndWatch();
  feed("CAPTURE_EVENT|id=1");
  // The flag is dropped without any message, so the station learns of it at the check due 20.5 s
  // after the announcement.
  t->_watching = false;
  clock.advance(21);
  EXPECT_EQ(station->_photosOwed, 0);
  EXPECT_FALSE(station->_photosNotArriving);
}

TEST_F(StationTest, APhotoWhileConnectedButNotWatchingWarnsOncePerConnect) {
  connectToReadyWorker();
  feed("CONNECTED|OK");
  t->_watching = false;
  feed("CAPTURE_EVENT|id=1");
  feed("CAPTURE_EVENT|id=2");
  EXPECT_EQ(station->_photosOwed, 0);
  EXPECT_EQ(lastStatus(),
            "Not watching — photos are ignored. Choose a target folder (the Computer Storage card) and a name on the "
            "list before shooting.");
  EXPECT_EQ(lastKind(), "error");
  ASSERT_EQ(alerts.filter("Not Watching Yet|").size(), 1);
  EXPECT_EQ(
      alerts.filter("Not Watching Yet|")[0],
      "Not Watching Yet|The camera took a photo, but watching is not active, so nothing was saved.\n\nChoose a target "
      "folder (the Computer Storage card) and a name on the list before shooting. This reminder won't show again until "
      "you reconnect.");
}

// The notice for a photo taken while not watching says what became of it: a
// paused capture leaves it with the camera until the folder can be written;
// a camera that saves to its card has it there; otherwise nothing has it.
TEST_F(StationTest, TheNotWatchingNoticeSaysWhereThePhotoIs) {
  struct Case {
    const char* name;
    bool paused, card;
    const char* mode;
    const char* status;
    // Null where the alert is left unchecked.
    const char* alert;
  };
  // A pause decides the status before the card is considered, so the first two cases share it. In
  // the last, a card is present but the mode is disk, so the text is the one for a photo saved
  // nowhere.
  const Case cases[] = {
      {"capture paused for the target", true, true, "both",
       "Photo held by the camera: the Target Folder can't be written to yet.",
       "The camera took a photo while the Target Folder can't be written to, so it is not on this computer yet. The "
       "camera holds it and hands it over as soon as the folder can be written again; it is then filed for the name "
       "selected when it was taken.\n\nThis reminder won't show again until you reconnect."},
      {"paused, no card", true, false, "both",
       "Photo held by the camera: the Target Folder can't be written to yet.", nullptr},
      {"the card has it", false, true, "both",
       "Not watching — photos stay on the camera's card only. Choose a target folder (the Computer Storage card) and a "
       "name on the list before shooting.",
       "The camera took a photo, but watching is not active, so it was saved only on the camera's card, not on this "
       "computer.\n\nChoose a target folder (the Computer Storage card) and a name on the list before shooting. This "
       "reminder won't show again until you reconnect."},
      {"saving to the computer only", false, true, "disk",
       "Not watching — photos are ignored. Choose a target folder (the Computer Storage card) and a name on the list "
       "before shooting.",
       "The camera took a photo, but watching is not active, so nothing was saved.\n\nChoose a target folder (the "
       "Computer Storage card) and a name on the list before shooting. This reminder won't show again until you "
       "reconnect."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting over with a new connect lets the once-per-connect reminder appear again in each
    // case.
    make();
    station->attachConnection(*t);
    // The last check compares the whole list, so alerts from setting up must go.
    alerts.clear();
    bool paused = c.paused;
    // The hook reads this pass's local by reference and is set anew for each case.
    t->hooks().capturePausedForTarget = [&] { return paused; };
    saveMode = c.mode;
    connectToReadyWorker();
    // The save mode and the card are in place before CONNECTED, and watching is switched off after
    // it, so that connecting cannot turn it back on.
    feed(c.card ? "CARD|present=1" : "CARD|present=0");
    feed("CONNECTED|OK");
    t->_watching = false;
    feed("CAPTURE_EVENT|id=1");
    EXPECT_EQ(lastStatus(), c.status);
    if (c.alert) EXPECT_EQ(alerts, QStringList{QStringLiteral("Not Watching Yet|") + c.alert});
  }
}
