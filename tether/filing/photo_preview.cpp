/*
 * Loads a photo for display. A RAW path is first tried through LibRaw for its embedded thumbnail;
 * when that gives a null image, or LibRaw is not built in, the path goes on to QImageReader like
 * other formats.
 */
#include "tether/filing/photo_preview.h"

#include <QBuffer>
#include <QImageReader>
#include <QTransform>

#include "base/qt/qt_text.h"
#include "tether/core/photo_formats.h"

#ifdef ORVANTA_HAVE_LIBRAW
#include <libraw/libraw.h>
#endif

namespace {

#ifdef ORVANTA_HAVE_LIBRAW
QImage rawThumbnail(const QString& path) {
  // A LibRaw object is large, so it is kept off the stack.
  auto raw = std::make_unique<LibRaw>();
  const QByteArray file = path.toLocal8Bit();
  if (raw->open_file(file.constData()) != LIBRAW_SUCCESS) return {};
  if (raw->unpack_thumb() != LIBRAW_SUCCESS) return {};
  int err = 0;
  libraw_processed_image_t* thumb = raw->dcraw_make_mem_thumb(&err);
  if (!thumb) return {};
  QImage image;
  if (thumb->type == LIBRAW_IMAGE_JPEG) {
    QByteArray bytes(reinterpret_cast<const char*>(thumb->data), static_cast<int>(thumb->data_size));
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    image = reader.read();
  } else if (thumb->type == LIBRAW_IMAGE_BITMAP && thumb->colors == 3 && thumb->bits == 8) {
    // QImage only borrows this memory, so copy() must come before dcraw_clear_mem frees it. The
    // stride is given because the rows are packed: 161 pixels take 483 bytes, where Qt would
    // assume 484.
    image = QImage(thumb->data, thumb->width, thumb->height, thumb->width * 3, QImage::Format_RGB888).copy();
  }
  LibRaw::dcraw_clear_mem(thumb);
  if (image.isNull()) return {};
  // The camera's orientation, as the raw header gives it.
  switch (raw->imgdata.sizes.flip) {
    case 3: image = image.transformed(QTransform().rotate(180)); break;
    case 5: image = image.transformed(QTransform().rotate(270)); break;
    case 6: image = image.transformed(QTransform().rotate(90)); break;
    default: break;
  }
  // Measured after the turn and applied to larger pictures only: 5120 by 3840 becomes 2560 by
  // 1920.
  if (image.width() > kOrvantaRawPreviewMaxPixels || image.height() > kOrvantaRawPreviewMaxPixels)
    image = image.scaled(kOrvantaRawPreviewMaxPixels, kOrvantaRawPreviewMaxPixels, Qt::KeepAspectRatio,
                         Qt::SmoothTransformation);
  return image;
}
#endif

}  // namespace

QImage previewImageForPath(const QString& path) {
#ifdef ORVANTA_HAVE_LIBRAW
  if (orvanta::tether::isRawPath(ns_to_std(path))) {
    QImage thumb = rawThumbnail(path);
    if (!thumb.isNull()) return thumb;
  }
#endif
  QImageReader reader(path);
  reader.setAutoTransform(true);
  // The bytes decide the format, so a misleading file extension does not stop the decoding.
  reader.setDecideFormatFromContent(true);
  return reader.read();
}
