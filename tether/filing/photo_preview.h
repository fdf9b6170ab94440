#pragma once
#include <QImage>
#include <QString>

// The picture shown for a photo: for RAW files the embedded preview (at most
// 2560 pixels on the longer side, the camera's orientation applied), else
// the file through the image decoders. A null image when nothing can be read.
QImage previewImageForPath(const QString& path);

inline constexpr int kOrvantaRawPreviewMaxPixels = 2560;
