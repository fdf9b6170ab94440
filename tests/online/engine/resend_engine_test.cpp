// The online re-send with the upload engine against the double: a photo
// taken out of its gallery is found missing and uploaded again, and photos
// the database never saw are taken in at once.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "list/core/list_model.h"
#include "media_double.h"
#include "photoops/ops/photo_ops.h"
#include "tests/online/account/resend_requests.h"

namespace {

// Joins the shared re-send requests to the engine fixture, so a check here compares rows written
// by real upload passes with what the double holds at that moment. The tests remove images on the
// double only, and the rows still name them until the check looks.
class ResendEngine : public orvanta::test::ResendRequests<orvanta::test::EngineFixture> {
 protected:
  // Returns a copy of the images. An unknown gallery gives an empty list, the same as a gallery
  // without images.
  std::vector<orvanta::test::MediaDouble::MediaImage> imagesOf(const std::string& gallery) {
    for (const auto& g : media.galleries())
      if (g.name == gallery) return g.images;
    return {};
  }
};

TEST_F(ResendEngine, APhotoGoneFromItsGalleryIsFoundMissingAndUploadedAgain) {
  const std::string a = photo("Anna/a.jpg", std::string(3000, 'a'));
  const std::string b = photo("Anna/b.jpg", std::string(2000, 'b'));
  auto& c = startEngine();
  ASSERT_TRUE(uploadAll()) << queueDump();
  // Read before the second upload, which puts a new id into the same row. The comparison at the
  // end needs the old one.
  const std::string first = row(a).remote;
  ASSERT_TRUE(media.removeImage(std::stoll(first)));

  const QVariantMap found = check({QString::fromStdString(a), QString::fromStdString(b)});
  EXPECT_EQ(found.value("missing").toInt(), 1);
  EXPECT_EQ(found.value("present").toInt(), 1);
  // The two lists carry different keys: requeue holds the uuids of recorded rows, ingest holds the
  // paths of files that have no row yet.
  EXPECT_EQ(found.value("requeue").toStringList(), QStringList({QString::fromStdString(row(a).uuid)}));

  const QVariantMap sent = send(found.value("requeue").toList(), found.value("ingest").toList());
  EXPECT_EQ(sent.value("requeued").toInt(), 1);
  EXPECT_EQ(c._lastUploadNote, "Re-sending 1 photo…");
  ASSERT_TRUE(uploadAll()) << queueDump();
  const auto images = imagesOf("Anna");
  // Two means b stayed as it was and a came back. Three would mean that b went up again as well.
  ASSERT_EQ(images.size(), 2u);
  EXPECT_NE(row(a).remote, first) << "a new image of the same photo";
  EXPECT_EQ(check({QString::fromStdString(a)}).value("missing").toInt(), 0);
}

TEST_F(ResendEngine, PhotosNeverRecordedAreTakenInAtOnce) {
  const std::string gone1 = photo("Anna/g1.jpg", "g1"), gone2 = photo("Anna/g2.jpg", "g2");
  auto& c = startEngine();
  ASSERT_TRUE(uploadAll()) << queueDump();
  ASSERT_TRUE(media.removeImage(std::stoll(row(gone1).remote)));
  ASSERT_TRUE(media.removeImage(std::stoll(row(gone2).remote)));
  // Paused only after both uploads are done. The five photos then stay queued, so the note and the
  // count can be read before a pass sends them.
  c._uploadsPaused = true;
  // Filed this very moment: too young for the tick's ingest.
  QVariantList fresh;
  // The name serves as the content too, which gives the three files different bytes.
  for (const char* n : {"Ben/n1.jpg", "Ben/n2.jpg", "Cy/n3.jpg"}) fresh << QString::fromStdString(photo(n, n, 0));
  const QVariantMap found = check({QString::fromStdString(gone1), QString::fromStdString(gone2), fresh[0], fresh[1], fresh[2]});
  EXPECT_EQ(found.value("ingest").toList(), fresh);
  // Missing counts both kinds: 2 images removed from their gallery plus 3 files without a row make
  // 5. The note and the queue count below show the same 5.
  EXPECT_EQ(found.value("missing").toInt(), 5);
  const QVariantMap sent = send(found.value("requeue").toList(), found.value("ingest").toList());
  EXPECT_EQ(sent, (QVariantMap{{"available", true}, {"requeued", 2}, {"recorded", 3}, {"paused", true}}));
  EXPECT_EQ(c._lastUploadNote, "Re-sending 5 photos…");
  EXPECT_EQ(c._queuedCount, 5);
}

TEST_F(ResendEngine, TheRowMenusReSendFindsAPhotoGoneFromItsGalleryAndSendsItAgain) {
  const std::string a = photo("Anna/a.jpg", std::string(3000, 'a'));
  // Stays online as the control, which is why the sheet must say 1 missing and not 2.
  photo("Anna/b.jpg", std::string(2000, 'b'));
  startEngine();
  ASSERT_TRUE(uploadAll()) << queueDump();
  const std::string first = row(a).remote;
  ASSERT_TRUE(media.removeImage(std::stoll(first)));

  OrvantaListModel list;
  list._rows.push_back({"Anna"});
  OrvantaPhotoOpsHooks h;
  const QString targetText = QString::fromStdString(target);
  h.targetDir = [targetText] { return targetText; };
  h.foldersForRowName = [targetText](const QString& name) { return QStringList{targetText + "/" + name}; };
  // Runs the work at once on the calling thread.
  h.runUtility = [](std::function<void()> fn) { fn(); };
  QStringList sheets;
  // Holds sheets by reference, as setStatus does with statuses. Both are declared before ops and
  // so outlive it.
  h.runSheet = [&](const QString& title, const QString& message, const QStringList&, long, QWidget*) {
    sheets << title + "\n" + message;
    return 1000L;  // Send
  };
  QStringList statuses;
  h.setStatus = [&](const QString& text, const QString&) { statuses << text; };
  OrvantaPhotoOps ops(h, list, OrvantaNotificationCenter::defaultCenter());
  ops.beginResendForModelRow(0);
  // The result is the second status, so waiting for one would read last() too early.
  ASSERT_TRUE(waitUntil([&] { return statuses.size() >= 2; }));
  ASSERT_EQ(sheets.size(), 1);
  EXPECT_TRUE(sheets[0].contains("Orvanta Media: 1 missing")) << sheets[0].toStdString();
  EXPECT_EQ(statuses.last(), "Re-send: Orvanta Media 1 queued.");
  ASSERT_TRUE(uploadAll()) << queueDump();
  EXPECT_EQ(imagesOf("Anna").size(), 2u);
  EXPECT_NE(row(a).remote, first);
}

}  // namespace
