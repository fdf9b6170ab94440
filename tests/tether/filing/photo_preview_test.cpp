/*
 * Checks that a preview comes back at the picture's full size from JPEG and PNG data, and null
 * where nothing can be decoded.
 */
#include "tether/filing/photo_preview.h"

#include <QImage>

#include <gtest/gtest.h>

#include "filing_test_util.h"

TEST(PhotoPreview, DecodersAndFallbacks) {
  QString dir = QString::fromStdString(orvanta::test::makeTempDir());
  QImage picture(64, 32, QImage::Format_RGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(dir + "/a.jpg", "JPEG"));
  ASSERT_TRUE(picture.save(dir + "/b.png", "PNG"));
  // A RAW name whose bytes the RAW reader cannot use falls back to the decoders.
  ASSERT_TRUE(picture.save(dir + "/c.cr3", "JPEG"));
  // No decoder accepts these bytes, so a RAW name alone yields a null image, the same answer as
  // for a missing file.
  filing_test::writeFile((dir + "/d.cr2").toStdString(), "not an image");

  EXPECT_EQ(previewImageForPath(dir + "/a.jpg").size(), QSize(64, 32));
  EXPECT_EQ(previewImageForPath(dir + "/b.png").size(), QSize(64, 32));
  EXPECT_EQ(previewImageForPath(dir + "/c.cr3").size(), QSize(64, 32));
  EXPECT_TRUE(previewImageForPath(dir + "/d.cr2").isNull());
  EXPECT_TRUE(previewImageForPath(dir + "/missing.jpg").isNull());
}
