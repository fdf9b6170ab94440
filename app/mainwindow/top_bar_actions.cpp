// The top bar's card actions: the Computer Storage card (free space, its
// bar, the low-space alert, its title for the target folder, the click that
// chooses the target), the Camera card's reconnect, the counter's reset.
// The online card's own are in online_card.cpp.
#include <QPushButton>

#include "app/mainwindow/main_window.h"
#include "app/mainwindow/storage_text.h"
#include "base/qt/qt_text.h"
#include "kit/button.h"
#include "kit/cells.h"
#include "kit/control_factory.h"
#include "kit/layer.h"
#include "platform/mainloop/main_queue.h"

// Needs the three buttons to exist already, as a null one is skipped and stays dead. Call it once:
// each further call would add a second connection, and one click would then run its action twice.
void OrvantaMainWindow::wireTopBarActions() {
  std::weak_ptr<int> alive = _alive;
  // The window is the connection's context object, so Qt drops the connection when the window is
  // destroyed. The token is tested as well at the moment of the click, before fn touches the host.
  auto onClick = [this, alive](QAbstractButton* b, std::function<void()> fn) {
    if (b) connect(b, &QAbstractButton::clicked, this, [alive, fn] {
        if (!alive.expired()) fn();
      });
  };
  onClick(_storageCardHit, [this] { _host.chooseTargetFolder(); });
  onClick(_cameraRefreshButton, [this] { _host.forceCameraReconnectFromOperator(); });
  onClick(_counterResetButton, [this] { _host.resetImageNumber(); });
}

// Everything the job needs is gathered here and copied into it, so the background part uses no
// member of the window and only carries the pointer along for the last step.
void OrvantaMainWindow::refreshStorageCard() {
  const QString target = _host.targetDir();
  // With no target chosen the card measures the drive that holds the desktop folder.
  const std::string folder = ns_to_std(target.isEmpty() ? _host.desktopFolder() : target);
  auto reader = _host.storageSpaceReader();
  std::weak_ptr<int> alive = _alive;
  // The sizes are read off the main thread: a sleeping drive can take a while.
  _host.runInBackground([this, alive, folder, reader] {
    // No reader, or a reader without an answer, gives 0 and 0. A failed reading still reaches
    // applyStorageSizes and replaces the old figures.
    const auto space = reader ? reader(folder) : std::nullopt;
    const std::uint64_t free = space ? space->freeBytes : 0, total = space ? space->totalBytes : 0;
    // Back through the Qt queue: it takes posts from any thread.
    orvanta::mainAsync([this, alive, free, total] {
      // The token is tested here, after the slow read, because the window may have gone while the
      // drive was answering.
      if (!alive.expired()) applyStorageSizes(free, total);
    });
  });
}

void OrvantaMainWindow::applyStorageSizes(std::uint64_t freeBytes, std::uint64_t totalBytes) {
  // The earlier warned flag goes in and the new one comes out, so the text code can tell a first
  // warning from one already given.
  const OrvantaStorageCardText t = orvantaStorageCardText(freeBytes, totalBytes, _lowLaptopStorageWarningShown);
  // Stored before the alert at the end, so another result landing while the alert is up already
  // sees the new flag.
  _lowLaptopStorageWarningShown = t.warned;
  // Both lengths are kept, so the label can change between them without another disk read.
  _storageValueFull = std_to_ns(t.full);
  _storageValueShort = std_to_ns(t.shortText);
  _storageFreeFraction = t.fraction;
  switch (t.tone) {
    case OrvantaStorageTone::Good: _storageBarColor = OrvantaTheme::greenColor(); break;
    case OrvantaStorageTone::Warning: _storageBarColor = OrvantaTheme::yellowColor(); break;
    case OrvantaStorageTone::Low: _storageBarColor = OrvantaTheme::redColor(); break;
    case OrvantaStorageTone::Unknown: _storageBarColor = OrvantaColor(); break;
  }
  if (_storageValueLabel) {
    _storageValueLabel->setText(_cardsCompact ? _storageValueShort : _storageValueFull);
    _storageValueLabel->setToolTip(std_to_ns(t.tooltip));
    // Only an unknown reading colours the text. For the other tones the value stays in the primary
    // colour and the bar alone shows how serious it is.
    styleStatusValue(_storageValueLabel, t.tone == OrvantaStorageTone::Unknown ? OrvantaTheme::orangeColor()
                                                                               : OrvantaTheme::primaryTextColor());
  }
  updateStorageBar();
  if (t.alertNow)
    _host.showAlert(QStringLiteral("Laptop Storage Critical"),
                    QStringLiteral("Available storage is at or below 10 GB. Free up space immediately or photos may "
                                   "fail to write."));
}

// The fill is worked out from the track's present width, so this has to run again after the track
// is resized.
void OrvantaMainWindow::updateStorageBar() {
  if (!_storageBarTrack || !_storageBarFill) return;
  OrvantaLayer::of(_storageBarTrack)->background = OrvantaTheme::softBorderColor();
  OrvantaLayer::of(_storageBarFill)->background = _storageBarColor;
  // Keeps the fill inside the track: on a track 200 wide, 0.25 gives 50 pixels, and 1.3 counts as
  // 1.0 and gives 200.
  const double f = std::clamp(_storageFreeFraction, 0.0, 1.0);
  _storageBarFill->setGeometry(0, 0, int(_storageBarTrack->width() * f), _storageBarTrack->height());
  _storageBarTrack->update();
}

void OrvantaMainWindow::refreshStorageTitle() {
  if (!_storageTitleLabel) return;
  const QString target = _host.targetDir();
  // The place is looked up only for a chosen folder; an empty target passes on an empty place.
  const OrvantaStorageCardTitle t =
      orvantaStorageCardTitle(ns_to_std(target), ns_to_std(target.isEmpty() ? QString() : _host.placeForFolder(target)));
  _storageTitleLabel->setText(std_to_ns(t.title));
  const QString tip = std_to_ns(t.tooltip);
  if (_storageCard) _storageCard->setToolTip(tip);
  if (_storageCardHit) _storageCardHit->setToolTip(tip);
}
