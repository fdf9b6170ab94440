/*
 * Turns a photo file into a small image: RAW paths use the embedded preview or, in builds with
 * LibRaw, a half-size decode, and other files go through Qt's reader. Both routes end in fitted,
 * which enforces the size limit, and a failure on either comes out as a null image.
 */
#include "photoops/ops/thumbnails.h"

#include <QImageReader>
#include <memory>

#include "base/qt/qt_text.h"
#include "tether/core/photo_formats.h"
#include "tether/filing/photo_preview.h"

#ifdef ORVANTA_HAVE_LIBRAW
#include <libraw/libraw.h>
#endif

namespace {

QImage fitted(QImage image) {
  if (image.isNull()) return image;
  if (image.width() > kOrvantaMarkThumbnailPixels || image.height() > kOrvantaMarkThumbnailPixels)
    image = image.scaled(kOrvantaMarkThumbnailPixels, kOrvantaMarkThumbnailPixels, Qt::KeepAspectRatio,
                         Qt::SmoothTransformation);
  return image;
}

#ifdef ORVANTA_HAVE_LIBRAW
// A RAW file without an embedded preview: its own image at half size.
QImage decodedRaw(const QString& path) {
  auto raw = std::make_unique<LibRaw>();
  const QByteArray file = path.toLocal8Bit();
  if (raw->open_file(file.constData()) != LIBRAW_SUCCESS) return {};
  raw->imgdata.params.half_size = 1;
  if (raw->unpack() != LIBRAW_SUCCESS || raw->dcraw_process() != LIBRAW_SUCCESS) return {};
  int err = 0;
  libraw_processed_image_t* img = raw->dcraw_make_mem_image(&err);
  if (!img) return {};
  QImage image;
  // The rows are packed without padding, hence the explicit row length of width * 3. The QImage
  // only borrows LibRaw's buffer, so copy() must detach it before dcraw_clear_mem frees it.
  if (img->type == LIBRAW_IMAGE_BITMAP && img->colors == 3 && img->bits == 8)
    image = QImage(img->data, img->width, img->height, img->width * 3, QImage::Format_RGB888).copy();
  LibRaw::dcraw_clear_mem(img);
  return image;
}
#endif

}  // namespace

QImage orvanta_mark_thumbnail(const QString& path) {
  if (path.isEmpty()) return {};
  if (orvanta::tether::isRawPath(ns_to_std(path))) {
    QImage preview = previewImageForPath(path);
#ifdef ORVANTA_HAVE_LIBRAW
    if (preview.isNull()) preview = decodedRaw(path);
#endif
    return fitted(preview);
  }
  QImageReader reader(path);
  reader.setAutoTransform(true);
  reader.setDecideFormatFromContent(true);
  if (!reader.canRead()) return {};
  const QSize size = reader.size();
  // Scaling inside the decoder turns 6000x4000 into 384x256, and the square bound still holds
  // after a quarter turn. When the format gives no size, fitted shrinks the decoded image instead.
  if (size.isValid() && (size.width() > kOrvantaMarkThumbnailPixels || size.height() > kOrvantaMarkThumbnailPixels))
    reader.setScaledSize(size.scaled(kOrvantaMarkThumbnailPixels, kOrvantaMarkThumbnailPixels, Qt::KeepAspectRatio));
  return fitted(reader.read());
}
