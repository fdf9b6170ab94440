#pragma once
#include <QImage>
#include <QString>

inline constexpr int kOrvantaMarkThumbnailPixels = 384;

// The range bar's thumbnail of a photo, at most 384 pixels on its long side,
// the camera's orientation applied: a RAW file's embedded preview (its image
// decoded only when it holds none), any other file through the image
// decoders. Null for a file that cannot be read; HEIC and HEIF have no
// decoder here and stay empty. Any thread.
QImage orvanta_mark_thumbnail(const QString& path);
