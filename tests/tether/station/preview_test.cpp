/*
 * Checks how a photo's path becomes the picture on screen: a scheduled path waits briefly, its
 * folder is listed, the image is decoded in the background and the result is applied through the
 * main queue. Tests of that path advance the clock to end the wait and then pump the event loop
 * until the result lands. showPreviewPath() and the navigation calls apply at once and need
 * neither. The list, the position in it and the photo on screen are separate state, and several
 * tests check that they may differ.
 */
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <utime.h>

#include "station_fixture.h"
#include "tether/core/preview_list.h"

namespace {

// A small real JPEG (or any bytes for a RAW stand-in) with a chosen time.
void writePhoto(const QString& path, long long mtime = 0) {
  if (path.endsWith(".JPG") || path.endsWith(".jpg")) {
    QImage img(8, 8, QImage::Format_RGB32);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(path, "JPEG"));
  } else {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("raw stand-in");
  }
  // Zero leaves the file with the time of writing. Otherwise access and modification time are both
  // set, as the list is ordered by file time.
  if (mtime) {
    struct utimbuf t {static_cast<time_t>(mtime), static_cast<time_t>(mtime)};
    ASSERT_EQ(::utime(path.toLocal8Bit().constData(), &t), 0);
  }
}

QStringList names(const QStringList& paths) {
  QStringList out;
  for (const QString& p : paths) out << QFileInfo(p).fileName();
  return out;
}

}  // namespace

class PreviewTest : public StationTest {
 public:
  // The base class goes first because it provides the target folder used here.
  void SetUp() override {
    StationTest::SetUp();
    folder = target + "/Anna";
    QDir().mkpath(folder);
  }
  // Runs what the main queue holds until the predicate holds.
  template <class P>
  bool pump(P done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
  }
  // A folder of n JPEGs, Anna_0001 … oldest first.
  QStringList folderOf(int n) {
    QStringList out;
    for (int i = 1; i <= n; ++i) {
      const QString p = folder + QString::asprintf("/Anna_%04d.JPG", i);
      // Times one second apart fix the order of the list, so photo i stands at index i - 1.
      writePhoto(p, 1'700'000'000 + i);
      out << p;
    }
    return out;
  }
  QString folder;
};

TEST(PreviewList, JpegStandsForItsRawAndNumbersSortByValue) {
  const QString dir = QString::fromStdString(orvanta::test::makeTempDir("plist"));
  writePhoto(dir + "/Name_10.JPG", 1'700'000'100);
  writePhoto(dir + "/Name_9.JPG", 1'700'000'100);
  writePhoto(dir + "/Name_9.CR3", 1'700'000'100);
  writePhoto(dir + "/Old.CR3", 1'600'000'000);  // no JPEG: listed
  writePhoto(dir + "/notes.txt", 1'500'000'000);
  // Old.CR3 leads by its time. The two JPEGs share one time, so the number in the name decides and
  // 9 comes before 10. Name_9.CR3 is covered by its JPEG, and the text file is left out although
  // it is the oldest.
  std::vector<std::string> got = orvanta::tether::previewListInFolder(dir.toStdString());
  QStringList gotNames;
  for (const auto& p : got) gotNames << QFileInfo(QString::fromStdString(p)).fileName();
  EXPECT_EQ(gotNames, (QStringList{"Old.CR3", "Name_9.JPG", "Name_10.JPG"}));
  EXPECT_TRUE(orvanta::tether::previewListInFolder("").empty());
  EXPECT_TRUE(orvanta::tether::previewListInFolder(dir.toStdString() + "/missing").empty());

  using orvanta::tether::compareNumericRuns;
  EXPECT_LT(compareNumericRuns("Name_9", "Name_10"), 0);
  EXPECT_LT(compareNumericRuns("B", "a"), 0);  // letter case counts
  // Runs of digits compare as numbers whatever their leading zeros: 007 is 7 and 08 is 8.
  EXPECT_LT(compareNumericRuns("a_007", "a_08"), 0);
  EXPECT_EQ(compareNumericRuns("x1y", "x1y"), 0);
}

TEST_F(PreviewTest, ABurstIsListedAndDecodedOnceOffTheMainThread) {
  const QStringList photos = folderOf(5);
  // Each path starts the wait afresh. The clock reaches 0.5 s after the first photo with nothing
  // decoded, although a lone photo is taken up within 0.45 s.
  for (const QString& p : photos) {
    station->scheduleLatestCapturePreviewAtPath(p);
    clock.advance(0.1);
  }
  EXPECT_TRUE(decoded.isEmpty());
  clock.advance(0.45);
  ASSERT_TRUE(pump([&] { return !applied.empty(); }));
  EXPECT_EQ(decoded, QStringList{"Anna_0005.JPG"});
  ASSERT_EQ(decodeThreads.size(), 1u);
  EXPECT_NE(decodeThreads[0], std::this_thread::get_id());
  EXPECT_EQ(logs.filter("[Orvanta][PREVIEW] shown Anna_0005.JPG (decode ").size(), 1);
  // One preview line in all: the four photos passed over in the burst are not logged as skipped.
  EXPECT_EQ(logs.filter("[Orvanta][PREVIEW]").size(), 1);
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].counter, "5 / 5");
  EXPECT_EQ(applied[0].format, "JPEG");
  EXPECT_FALSE(applied[0].raw);
  EXPECT_EQ(station->_lastCapturedPath, photos[4]);
  EXPECT_EQ(station->previewIndexRef(), 4);
}

TEST_F(PreviewTest, AResultOvertakenByANewerPhotoIsDropped) {
  // Background jobs are now collected and run when the test calls them, which fixes the order of
  // decode and new arrival without relying on thread timing.
  holdBackground = true;
  make();
  makeStation();
  const QStringList photos = folderOf(2);
  station->scheduleLatestCapturePreviewAtPath(photos[0]);
  clock.advance(0.45);
  ASSERT_EQ(background.size(), 1u);
  station->scheduleLatestCapturePreviewAtPath(photos[1]);  // while the first decodes
  // The decode itself still runs to its end; its result is dropped when it comes back to the main
  // queue.
  background[0]();
  ASSERT_TRUE(pump([&] { return !logs.filter("skipped").isEmpty(); }));
  EXPECT_TRUE(logged("[Orvanta][PREVIEW] Anna_0001.JPG skipped: a newer photo arrived first"));
  EXPECT_TRUE(applied.empty());
  clock.advance(0.45);
  ASSERT_EQ(background.size(), 2u);
  background[1]();
  ASSERT_TRUE(pump([&] { return !applied.empty(); }));
  EXPECT_EQ(QFileInfo(applied[0].path).fileName(), "Anna_0002.JPG");
}

TEST_F(PreviewTest, APhotoThatDoesNotDecodeKeepsThePreviousOneOnScreen) {
  const QStringList photos = folderOf(2);
  station->showPreviewPath(photos[0], true);
  ASSERT_EQ(applied.size(), 1u);
  const QString broken = target + "/Bob/Bob_0001.JPG";
  QDir().mkpath(target + "/Bob");
  {
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a jpeg");
  }
  station->scheduleLatestCapturePreviewAtPath(broken);
  clock.advance(0.45);
  ASSERT_TRUE(pump([&] { return !logs.filter("COULD NOT SHOW").isEmpty(); }));
  EXPECT_TRUE(logs.filter("COULD NOT SHOW")[0].startsWith(
      "[Orvanta][PREVIEW] COULD NOT SHOW Bob_0001.JPG (the image did not decode after "));
  EXPECT_TRUE(logs.filter("COULD NOT SHOW")[0].endsWith("; exists=1)"));
  EXPECT_EQ(applied.size(), 1u);  // nothing new applied
  // The photo on screen and the list part ways here: the picture is still Anna's while the list
  // holds Bob's folder.
  EXPECT_EQ(station->currentPreview(), photos[0]);
  // The list and position already follow the new photo's folder.
  EXPECT_EQ(names(station->previewPaths()), QStringList{"Bob_0001.JPG"});

  // The same path with the file gone fails in the same way, and the log tells the two apart by its
  // exists value.
  QFile::remove(broken);
  station->scheduleLatestCapturePreviewAtPath(broken);
  clock.advance(0.45);
  ASSERT_TRUE(pump([&] { return logs.filter("COULD NOT SHOW").size() == 2; }));
  EXPECT_TRUE(logs.filter("COULD NOT SHOW")[1].endsWith("; exists=0)"));
}

TEST_F(PreviewTest, RawAndJpegChips) {
  writePhoto(folder + "/Anna_0001.CR3", 1'700'000'001);
  writePhoto(folder + "/Anna_0001.JPG", 1'700'000'001);
  writePhoto(folder + "/Anna_0002.CR3", 1'700'000'002);
  // A RAW with its JPEG shows the JPEG, with both chips.
  station->showPreviewPath(folder + "/Anna_0001.CR3", true);
  // Three files make two entries, because Anna_0001.CR3 is represented by its JPEG. Asking for the
  // RAW therefore lands on the JPEG at position 1 of 2.
  EXPECT_EQ(names(station->previewPaths()), (QStringList{"Anna_0001.JPG", "Anna_0002.CR3"}));
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(QFileInfo(applied[0].path).fileName(), "Anna_0001.JPG");
  EXPECT_TRUE(applied[0].raw);
  EXPECT_EQ(applied[0].format, "JPEG");
  EXPECT_EQ(applied[0].counter, "1 / 2");
}

TEST_F(PreviewTest, NavigationStopsAtTheEndsAndJumpsClamp) {
  const QStringList photos = folderOf(30);
  station->showPreviewPath(photos[0], true);
  station->previewPreviousImage();
  EXPECT_EQ(station->previewIndexRef(), 0);
  // A step that does not move leaves the range bar alone as well.
  EXPECT_EQ(rangeBarRefreshes, 0);
  station->previewNextImage();
  EXPECT_EQ(station->previewIndexRef(), 1);
  EXPECT_EQ(rangeBarRefreshes, 1);

  station->previewIndexRef() = 9;  // the tenth photo
  // From index 9 a jump of 50 would reach 59 and is held at 29, the last of 30. The flash names
  // the full jump, not the 20 photos moved.
  station->previewJumpForward();
  EXPECT_EQ(station->previewIndexRef(), 29);
  EXPECT_EQ(applied.back().counter, "30 / 30");
  EXPECT_EQ(flashes, QStringList{"+50"});
  station->previewJumpForward();  // on the last: no move, no flash
  station->previewNextImage();
  EXPECT_EQ(flashes.size(), 1);
  station->previewJumpBack();
  EXPECT_EQ(station->previewIndexRef(), 0);
  EXPECT_EQ(flashes.back(), "−50");
  // The flash hides after 0.45 s and a fade; a newer message keeps it up.
  clock.advance(0.3);
  station->flashOverlay("★ Saved");
  // Now 0.5 s after the first message, whose own time is over. Its timer must not hide the second
  // one, which is 0.2 s old.
  clock.advance(0.2);
  EXPECT_TRUE(flashUp);
  clock.advance(0.3);
  EXPECT_FALSE(flashUp);

  EXPECT_EQ(OrvantaTetherStation::jumpTitle(-1), "−50");
  EXPECT_EQ(OrvantaTetherStation::jumpTitle(1), "+50");
}

TEST_F(PreviewTest, AnEmptiedListIsRebuiltAroundThePhotoOnScreen) {
  const QStringList photos = folderOf(3);
  station->showPreviewPath(photos[1], true);
  station->previewPaths().clear();
  // The list is read again from the folder, the photo on screen is found at index 1, and the step
  // then goes to 2.
  station->previewNextImage();
  EXPECT_EQ(station->previewIndexRef(), 2);
  EXPECT_EQ(station->currentPreview(), photos[2]);
}

TEST_F(PreviewTest, KeyTable) {
  const QStringList photos = folderOf(60);
  station->showPreviewPath(photos[30], true);
  // The cases share one station and run in order, so each index starts from the one before: 31,
  // 30, then 80 held at 59, back 50 to 9, on to 10 and back to 9. A case put in between shifts
  // those after it.
  struct Case {
    const char* name;
    int key;
    const char* chars;
    Qt::KeyboardModifiers mods;
    bool modal, rangeBar, busy;
    bool handled;
    long index;        // after the key
    const char* mark;  // "" for none
  };
  // In Qt on macOS ControlModifier is the Command key and MetaModifier the Control key, which is
  // why the case names and the constants seem to disagree.
  const Qt::KeyboardModifiers none = Qt::NoModifier;
  // Arrows still step under a sheet, while the brackets are left to it. With a busy range bar a
  // bracket is taken but marks nothing, so handled is true and the mark empty.
  const std::vector<Case> cases = {
      {"right", Qt::Key_Right, "", none, false, false, false, true, 31, ""},
      {"left", Qt::Key_Left, "", none, false, false, false, true, 30, ""},
      {"shift right jumps", Qt::Key_Right, "", Qt::ShiftModifier, false, false, false, true, 59, ""},
      {"option left jumps", Qt::Key_Left, "", Qt::AltModifier, false, false, false, true, 9, ""},
      {"command right steps", Qt::Key_Right, "", Qt::ControlModifier, false, false, false, true, 10, ""},
      {"arrow under a sheet", Qt::Key_Left, "", none, true, false, false, true, 9, ""},
      {"[ without a range bar", Qt::Key_BracketLeft, "[", none, false, false, false, false, 9, ""},
      {"[ with command", Qt::Key_BracketLeft, "[", Qt::ControlModifier, false, true, false, false, 9, ""},
      {"[ with control", Qt::Key_BracketLeft, "[", Qt::MetaModifier, false, true, false, false, 9, ""},
      {"[ under a sheet", Qt::Key_BracketLeft, "[", none, true, true, false, false, 9, ""},
      {"[ marks the first", Qt::Key_BracketLeft, "[", none, false, true, false, true, 9, "first"},
      {"] marks the last", Qt::Key_BracketRight, "]", none, false, true, false, true, 9, "last"},
      {"] while busy", Qt::Key_BracketRight, "]", none, false, true, true, true, 9, ""},
      {"another key", Qt::Key_A, "a", none, false, true, false, false, 9, ""},
  };
  for (const auto& c : cases) {
    rangeBar = c.rangeBar;
    rangeBarBusy = c.busy;
    marks.clear();
    EXPECT_EQ(station->handlePreviewKey(c.key, c.chars, c.mods, c.modal), c.handled) << c.name;
    EXPECT_EQ(station->previewIndexRef(), c.index) << c.name;
    // Joining the marks also catches a key that marks twice, as "firstfirst" would not match.
    EXPECT_EQ(marks.join(""), QString::fromLatin1(c.mark)) << c.name;
  }
  EXPECT_TRUE(flashes.contains("⇤ First"));
  EXPECT_TRUE(flashes.contains("Last ⇥"));
}
