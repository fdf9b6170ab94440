// The photo arrival watch: announced photos that do not arrive turn the
// camera card red.
#include "platform/mainloop/main_queue.h"
#include "tether/connection/tether.h"
#include "tether/station/station.h"
#include "base/qt/qt_text.h"

void OrvantaTetherStation::notePhotoAnnouncedAt(double mediaTime) {
  if (_photosOwed <= 0) _photosOwedSince = mediaTime;
  ++_photosOwed;
  orvanta::mainAfter(kArrivalCheckSeconds, guarded([this] { checkPhotosArrivingAt(now()); }));
}

void OrvantaTetherStation::notePhotoSettledAt(double mediaTime) {
  if (_photosOwed > 0) --_photosOwed;
  // The clock for the photos still owed starts again with each arrival.
  _photosOwedSince = mediaTime;
  if (_photosOwed == 0 && _photosNotArriving) {
    _photosNotArriving = false;
    log(QStringLiteral("[Orvanta][CAMERA] photos arriving again"));
    _hooks.refreshCameraStatus();
  }
}

void OrvantaTetherStation::checkPhotosArrivingAt(double mediaTime) {
  const OrvantaTether* t = _connection;
  if (!t || !t->_cameraConnected || !t->_watching) {
    resetPhotosOwed();
    return;
  }
  if (_photosNotArriving || _photosOwed <= 0 || mediaTime - _photosOwedSince < kArrivalThresholdSeconds) return;
  _photosNotArriving = true;
  log(QString::asprintf("[Orvanta][CAMERA] PHOTOS NOT ARRIVING: %ld announced, none arrived for %.0fs",
                        static_cast<long>(_photosOwed), mediaTime - _photosOwedSince));
  _hooks.refreshCameraStatus();
}

void OrvantaTetherStation::resetPhotosOwed() {
  const bool noted = _photosNotArriving || (_connection && _connection->_cameraHoldingPhotos > 0);
  if (_connection) _connection->_cameraHoldingPhotos = 0;
  _photosOwed = 0;
  _photosOwedSince = 0;
  _photosNotArriving = false;
  if (noted) _hooks.refreshCameraStatus();
}

void OrvantaTetherStation::warnIfPhysicalCaptureIsNotReady() {
  OrvantaTether* t = _connection;
  if (!t || !t->_connectRequested || !t->_cameraConnected) return;
  // No row is picked for the shot: it goes to whoever the window shows
  // selected, and to "untitled" when nobody is.
  if (t->_watching) return;
  // What became of the photo: the camera holds it for a paused capture, its
  // card has it when the camera saves there too, else nothing has it.
  const bool paused = t->hooks().capturePausedForTarget();
  const QString mode = t->hooks().selectedSaveModeLower();
  const bool onCard = t->_cameraHasCard && !t->_cameraNoCardMacOnly && mode != QLatin1String("disk");
  QString shown, told;
  if (paused) {
    shown = QStringLiteral("Photo held by the camera: the Target Folder can't be written to yet.");
    told = orvantaLinuxWords(QStringLiteral(
        "The camera took a photo while the Target Folder can't be written to, so it is not on this Mac yet. The camera "
        "holds it and hands it over as soon as the folder can be written again; it is then filed for the name selected "
        "when it was taken.\n\nThis reminder won't show again until you reconnect."));
  } else if (onCard) {
    shown = orvantaLinuxWords(
        QStringLiteral("Not watching — photos stay on the camera's card only. Click Start before shooting."));
    told = orvantaLinuxWords(QStringLiteral(
        "The camera took a photo, but watching is not active, so it was saved only on the camera's card, not on this "
        "Mac.\n\nClick Start before shooting. This reminder won't show again until you reconnect."));
  } else {
    shown = orvantaLinuxWords(QStringLiteral("Not watching — photos are ignored. Click Start before shooting."));
    told = orvantaLinuxWords(
        QStringLiteral("The camera took a photo, but watching is not active, so nothing was saved.\n\n"
                       "Click Start before shooting. This reminder won't show again until you reconnect."));
  }
  status(shown, "error");
  if (!t->_notWatchingCaptureWarningShown) {
    t->_notWatchingCaptureWarningShown = true;
    _hooks.showAlert(QStringLiteral("Not Watching Yet"), told);
  }
}
