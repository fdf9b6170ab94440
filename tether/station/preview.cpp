// The photo preview: the latest capture shortly after it is filed, stepping
// through its folder, and short messages over the photo.
#include <QElapsedTimer>
#include <QFileInfo>

#include "base/qt/qt_text.h"
#include "platform/mainloop/main_queue.h"
#include "tether/core/photo_formats.h"
#include "tether/core/preview_list.h"
#include "tether/station/station.h"

namespace {

QString fileName(const QString& path) { return QFileInfo(path).fileName(); }

// The JPEG of the frame when the path is a RAW file that has one.
QString shownPathFor(const QString& path) {
  // A RAW file without a JPEG beside it falls through and is shown under its own path.
  const std::string p = ns_to_std(path);
  if (orvanta::tether::isRawPath(p))
    if (auto j = orvanta::tether::jpegSiblingForPath(p)) return std_to_ns(*j);
  return path;
}

}  // namespace

// The hook's storage wins when it supplies a pointer, with the station's own member as the
// fallback. The same holds for the index and the current path below, so code must go through these
// accessors rather than the members to read and write the same state.
QStringList& OrvantaTetherStation::previewPaths() {
  QStringList* p = _hooks.previewImagePaths();
  return p ? *p : _ownPreviewPaths;
}
long& OrvantaTetherStation::previewIndexRef() {
  long* p = _hooks.previewIndex();
  return p ? *p : _ownPreviewIndex;
}
QString& OrvantaTetherStation::currentPreview() {
  QString* p = _hooks.currentPreviewPath();
  return p ? *p : _ownCurrentPreview;
}

QStringList OrvantaTetherStation::computePreviewListInFolder(const QString& folder) {
  QStringList out;
  for (const auto& p : orvanta::tether::previewListInFolder(ns_to_std(folder))) out << std_to_ns(p);
  return out;
}

QStringList OrvantaTetherStation::computePreviewListForFolderOf(const QString& path) {
  if (path.isEmpty()) return {};
  return computePreviewListInFolder(QFileInfo(path).absolutePath());
}

void OrvantaTetherStation::refreshPreviewImageListAroundPath(const QString& path) {
  QStringList& list = previewPaths();
  list = computePreviewListForFolderOf(path);
  const long i = static_cast<long>(list.indexOf(path));
  // A path missing from the list selects the last entry. An empty list gives -1, which the
  // stepping methods treat as nowhere to go.
  previewIndexRef() = i >= 0 ? i : static_cast<long>(list.size()) - 1;
}

// Decodes before returning, unlike the latest-capture path, which decodes in the background.
// Stepping passes false for refreshList to keep the list and the index it has just set.
void OrvantaTetherStation::showPreviewPath(const QString& path, bool refreshList) {
  if (path.isEmpty()) return;
  const QString shown = shownPathFor(path);
  // The list is searched for the shown file, so a RAW path with a JPEG is located by that JPEG.
  if (refreshList) refreshPreviewImageListAroundPath(shown);
  applyPreviewImage(_hooks.decodePreview(shown), shown);
}

void OrvantaTetherStation::applyPreviewImage(const QImage& image, const QString& path) {
  if (!image.isNull()) {
    currentPreview() = path;
    const std::string p = ns_to_std(path);
    const bool raw = orvanta::tether::isRawPath(p);
    // The chip is set for a RAW file and also for a shown file with a RAW sibling; the format name
    // is left empty only when the shown file itself is RAW.
    const bool rawChip = raw || orvanta::tether::rawSiblingForPath(p).has_value();
    const QString format = raw ? QString() : std_to_ns(orvanta::tether::formatNameForPath(p));
    // Index 2 in a list of 10 reads "3 / 10". List and index must therefore be set before this
    // method is called.
    const QString counter =
        QString::asprintf("%ld / %ld", previewIndexRef() + 1, static_cast<long>(previewPaths().size()));
    _hooks.applyPreviewToPane(image, path, counter, rawChip, format);
  }
  // Without an image the previous photo stays on screen.
  _hooks.updateControls();
}

void OrvantaTetherStation::scheduleLatestCapturePreviewAtPath(const QString& path) {
  if (path.isEmpty()) return;
  // Each new capture overwrites the pending path, and a decode already under way compares against
  // it to learn that it is out of date.
  _pendingPreviewPath = path;
  _lastCapturedPath = path;
  _pendingPreviewQueuedAt = now();
  // A burst is shown once, as its last photo; never under an open sheet.
  _latestPreview.startOnce(kLatestPreviewDelaySeconds, [this] { showPendingLatestCapturePreview(); });
}

// Listing the folder and decoding happen in the background; the preview state is changed only back
// on the main thread, after checks that the station still exists and the photo is still the
// pending one.
void OrvantaTetherStation::showPendingLatestCapturePreview() {
  const QString q = _pendingPreviewPath;
  if (q.isEmpty()) return;
  const QString s = shownPathFor(q);
  const double queuedAt = _pendingPreviewQueuedAt;
  ++_previewDecodes;
  // Copied here so the background block calls its own copy instead of reading the hooks from
  // another thread.
  auto decode = _hooks.decodePreview;
  std::weak_ptr<int> alive = _alive;
  _hooks.runInBackground([this, alive, q, s, queuedAt, decode] {
    QElapsedTimer clock;
    clock.start();
    QStringList list = computePreviewListForFolderOf(s);
    QImage image = decode(s);
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    orvanta::mainAsync([this, alive, q, s, queuedAt, list = std::move(list), image = std::move(image), ms] {
      if (!alive.lock()) return;
      // The comparison uses the path as queued, not the JPEG chosen for display, because the
      // pending path holds the queued form.
      if (_pendingPreviewPath != q) {
        log(QStringLiteral("[Orvanta][PREVIEW] %1 skipped: a newer photo arrived first").arg(fileName(s)));
        return;
      }
      if (!image.isNull())
        log(QStringLiteral("[Orvanta][PREVIEW] shown %1 (decode %2 ms, %3 s after it was filed)")
                .arg(fileName(s), QString::asprintf("%.0f", ms), QString::asprintf("%.1f", now() - queuedAt)));
      else
        log(QStringLiteral("[Orvanta][PREVIEW] COULD NOT SHOW %1 (the image did not decode after %2 ms; exists=%3)")
                .arg(fileName(s), QString::asprintf("%.0f", ms), QFileInfo::exists(s) ? QStringLiteral("1")
                                                                                       : QStringLiteral("0")));
      // List and index are replaced before the image is applied, because the counter is built from
      // them.
      previewPaths() = list;
      const long i = static_cast<long>(list.indexOf(s));
      previewIndexRef() = i >= 0 ? i : static_cast<long>(list.size()) - 1;
      applyPreviewImage(image, s);
    });
  });
}

void OrvantaTetherStation::previewPreviousImage() {
  // The list may not be built yet while a photo is on screen; it is then made from that photo's
  // folder so stepping has a position to start from.
  if (previewPaths().isEmpty() && !currentPreview().isEmpty()) refreshPreviewImageListAroundPath(currentPreview());
  const long i = previewIndexRef();
  if (i <= 0 || previewPaths().isEmpty()) return;
  // The index moves before the photo is shown, so the counter drawn with it is already the new
  // one.
  previewIndexRef() = i - 1;
  showPreviewPath(previewPaths()[i - 1], false);
  _hooks.updateRangeBarControls();
}

void OrvantaTetherStation::previewNextImage() {
  if (previewPaths().isEmpty() && !currentPreview().isEmpty()) refreshPreviewImageListAroundPath(currentPreview());
  const long i = previewIndexRef();
  // In a list of 5, index 4 is the end and stays put; an index of -1 stops here too.
  if (i < 0 || i >= static_cast<long>(previewPaths().size()) - 1) return;
  previewIndexRef() = i + 1;
  showPreviewPath(previewPaths()[i + 1], false);
  _hooks.updateRangeBarControls();
}

void OrvantaTetherStation::importJumpBy(long step) {
  if (previewPaths().isEmpty() && !currentPreview().isEmpty()) refreshPreviewImageListAroundPath(currentPreview());
  const long count = static_cast<long>(previewPaths().size());
  if (count == 0) return;
  // The target is held inside the list: from index 8 of 10, a step of 5 lands on 9, and from index
  // 2 a step of -5 lands on 0.
  const long target = std::max(0L, std::min(previewIndexRef() + step, count - 1));
  // Already at the end in that direction, so the photo is not decoded again.
  if (target == previewIndexRef()) return;
  previewIndexRef() = target;
  showPreviewPath(previewPaths()[target], false);
  _hooks.updateRangeBarControls();
}

void OrvantaTetherStation::previewJumpBy(long step) {
  // importJumpBy returns nothing, so comparing the index before and after tells whether it moved;
  // a jump that goes nowhere shows no message.
  const long before = previewIndexRef();
  importJumpBy(step);
  if (step != 0 && previewIndexRef() != before) flashJump(step);
}

QString OrvantaTetherStation::jumpTitle(long direction) {
  return QStringLiteral("%1%2").arg(direction < 0 ? QStringLiteral("−") : QStringLiteral("+")).arg(kPreviewJump);
}

void OrvantaTetherStation::flashJump(long step) {
  // The step asked for, also when the move was cut short at an end.
  flashOverlay(QStringLiteral("%1%2").arg(step <= 0 ? QStringLiteral("−") : QStringLiteral("+")).arg(std::labs(step)));
}

void OrvantaTetherStation::flashOverlay(const QString& text) {
  if (text.isEmpty() || !_hooks.showJumpFlash(text)) return;
  // Each message takes a new number. If message 2 appears before the timer of message 1 fires,
  // that timer finds 2 instead of 1 and leaves the label alone.
  const int64_t g = ++_jumpFlashGen;
  std::weak_ptr<int> alive = _alive;
  orvanta::mainAfter(kFlashSeconds, guarded([this, alive, g] {
    if (_jumpFlashGen != g) return;  // a newer message keeps the label up
    // The fade receives the same test as a callback, so it can ask again later whether the station
    // exists and its message is still the newest.
    _hooks.fadeJumpFlash([this, alive, g] { return alive.lock() && _jumpFlashGen == g; });
  }));
}

bool OrvantaTetherStation::handlePreviewKeyCode(long keyCode, const QString& characters,
                                                Qt::KeyboardModifiers modifiers, bool modalUp) {
  // 123 is left and 124 is right, as mapped in handlePreviewKey. Arrows are handled before the
  // modal and range bar checks, so those do not hold them back; true means the key was consumed.
  if (keyCode == 123 || keyCode == 124) {
    const bool left = keyCode == 123;
    if (modifiers & (Qt::ShiftModifier | Qt::AltModifier))
      previewJumpBy(left ? -kPreviewJump : kPreviewJump);
    else if (left)
      previewPreviousImage();
    else
      previewNextImage();
    return true;
  }
  if (modifiers & (Qt::ControlModifier | Qt::MetaModifier)) return false;  // Command, Control
  if (modalUp || !_hooks.rangeBarActive()) return false;
  if (characters != QLatin1String("[") && characters != QLatin1String("]")) return false;
  // While the range bar is busy the bracket key is consumed without setting a mark.
  if (_hooks.rangeBarBusy()) return true;
  if (characters == QLatin1String("[")) {
    _hooks.importMarkFirst();
    flashOverlay(QStringLiteral("⇤ First"));
  } else {
    _hooks.importMarkLast();
    flashOverlay(QStringLiteral("Last ⇥"));
  }
  return true;
}

bool OrvantaTetherStation::handlePreviewKey(int qtKey, const QString& characters, Qt::KeyboardModifiers modifiers,
                                            bool modalUp) {
  // Other keys become -1, which matches neither arrow, so they are judged by their characters
  // alone.
  const long code = qtKey == Qt::Key_Left ? 123 : qtKey == Qt::Key_Right ? 124 : -1;
  return handlePreviewKeyCode(code, characters, modifiers, modalUp);
}
