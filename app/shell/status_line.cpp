/*
 * Turns plain state into the words, colours and tones of the status line and the Camera card. The
 * functions are independent ladders of tests in which the first match returns or sets the result,
 * so the order of the tests is the order of importance, and moving one changes what the user sees.
 * The card's function uses the connect detail function for its word, and the tooltip is built from
 * the card's result. Nothing is stored between calls.
 */
#include "app/shell/status_line.h"
#include "base/qt/qt_text.h"

OrvantaStatusKindLook orvantaStatusKindLook(const QString& kind) {
  // Only a null kind counts as absent. An empty string that is not null passes all the tests and
  // ends with the warning look.
  if (kind.isNull() || kind == QLatin1String("neutral")) return {OrvantaStatusColor::Help, 0};
  if (kind == QLatin1String("good") || kind == QLatin1String("watching")) return {OrvantaStatusColor::Good, 1};
  if (kind == QLatin1String("error")) return {OrvantaStatusColor::Problem, 3};
  return {OrvantaStatusColor::Warning, 2};
}

OrvantaReadinessVerdict orvantaReadinessVerdict(const OrvantaReadinessInputs& in) {
  // A connected camera that is being watched settles the verdict before any folder state is looked
  // at, and no writability check is asked for.
  if (in.cameraConnected && in.watching) return {QStringLiteral("Ready"), QStringLiteral("watching"), false};
  OrvantaReadinessVerdict v;
  const QString busy = QStringLiteral("busy"), error = QStringLiteral("error");
  // "No folder" can come out in two ways: as busy when no target is set but the list has rows, and
  // as an error when a target is set and its state is 3.
  if (!in.targetSet) v = {in.listHasRows ? QStringLiteral("No folder") : QStringLiteral("Setup needed"), busy};
  else if (in.targetDirState == 2) v = {QStringLiteral("Drive offline"), error};
  else if (in.targetDirState == 5) v = {QStringLiteral("Drive full"), error};
  else if (in.targetDirState == 3) v = {QStringLiteral("No folder"), error};
  else if (in.targetWritableState == 2) v = {QStringLiteral("Folder not writable"), error};
  else if (!in.listHasRows) v = {QStringLiteral("No names"), busy};
  else v = {QString::fromUtf8("Waiting on camera…"), busy};
  // Applies to whichever branch was taken above, so a verdict such as "Drive offline" also asks
  // for the check while the writable state is still 0.
  v.verifyWritability = in.targetWritableState == 0;
  return v;
}

QString OrvantaCameraCardState::tooltip() const {
  return QStringLiteral("Camera: ") + (explanation.isEmpty() ? word : explanation);
}

QString orvantaConnectDetailWord(const QString& detail) {
  // Lower case makes the match independent of capitals: "Loading Canon SDK" gives "Starting camera
  // link…". A text that fits none of the tests gets the general word.
  const QString d = detail.toLower();
  if (d.contains(QLatin1String("waiting for it to respond")) || d.contains(QLatin1String("opening camera session")))
    return QString::fromUtf8("Camera found — waiting…");
  if (d.contains(QLatin1String("loading canon"))) return QString::fromUtf8("Starting camera link…");
  if (d.contains(QLatin1String("looking for camera"))) return QString::fromUtf8("Looking for camera…");
  return QString::fromUtf8("Connecting…");
}

OrvantaCameraCardState orvantaCameraCardState(const OrvantaCameraCardInputs& in) {
  using C = OrvantaStatusColor;
  const bool error = !in.cameraError.isEmpty();
  const QString plugIn = QString::fromUtf8("Plug in and power on the camera, then press ⟳ to retry");
  if (in.connected) {
    // Tested before the held photos, so when both apply the red problem hides the yellow warning.
    if (in.photosNotArriving)
      return {QStringLiteral("Photos not arriving"), C::Problem, 3,
              orvantaLinuxWords(QStringLiteral(
                  "The camera took a photo that has not reached this Mac in 20 seconds. Check the cable; "
                  "if this stays red, switch the camera off and on."))};
    if (in.holdingPhotos >= 1) {
      // Chooses singular or plural: 1 gives "1 photo it has not sent" and "If it does not arrive",
      // 3 gives "3 photos it has not sent" and "If they do not arrive".
      const bool one = in.holdingPhotos == 1;
      return {QStringLiteral("Camera holding photos"), C::Warning, 2,
              orvantaLinuxWords(QString::asprintf(
                  "The camera took %lld photo%s it has not sent to this Mac. If %s not arrive in a few "
                  "seconds, unplug the camera's cable and plug it back in: Tether saves what the camera "
                  "was holding.",
                  static_cast<long long>(in.holdingPhotos), one ? "" : "s", one ? "it does" : "they do"))};
    }
    // A missing card does not change the word or the colour; it only adds an explanation.
    return {QStringLiteral("Connected"), C::Good, 1,
            in.noCardMacOnly
                ? orvantaLinuxWords(QStringLiteral(
                      "No card in the camera: photos save to this Mac only. Both comes back when a card goes in."))
                : QString()};
  }
  // A missing USB device means something only while the watch is armed; otherwise the flag is
  // ignored. An error skips this test and the next, so that its own text can show further down.
  if (in.usbWatchArmed && !in.canonUsbPresent && !error)
    return {QStringLiteral("No camera detected"), C::Warning, 2, plugIn};
  if (in.cameraNotDetected && !error) return {QStringLiteral("No camera detected"), C::Warning, 2, plugIn};
  const bool wanted = in.pendingConnect || in.connectRequested;
  if (wanted && !error && !in.connectDetail.isEmpty())
    return {orvantaConnectDetailWord(in.connectDetail), C::Warning, 2, in.connectDetail};
  if (wanted && in.autoInitiatedConnect && !error) return {QString::fromUtf8("Searching…"), C::Warning, 2, {}};
  // Also reached with an error set, since the tests above exclude it: during a wanted connection
  // the card says "Connecting…", and the error appears once neither flag asks for one.
  if (wanted) return {QString::fromUtf8("Connecting…"), C::Warning, 2, {}};
  if (error) return {QStringLiteral("Error"), C::Problem, 3, in.cameraError};
  // From here on nothing is wanted and there is no error, so the remaining tests explain why no
  // connection is being tried, starting with the missing folder.
  if (!in.targetSet) return {QStringLiteral("No folder"), C::Help, 0, QStringLiteral("Set a Target Folder to connect")};
  if (!in.autoConnect)
    return {QStringLiteral("Auto off"), C::Help, 0, QString::fromUtf8("Auto-connect off — use the Camera menu")};
  if (in.autoConnectSuppressed)
    return {QStringLiteral("Disconnected"), C::Help, 0, QStringLiteral("Unplug and replug to reconnect")};
  if (in.detectRunning) return {QString::fromUtf8("Searching…"), C::Warning, 2, {}};
  return {QStringLiteral("No camera"), C::Warning, 2, QStringLiteral("Waiting for a camera")};
}
