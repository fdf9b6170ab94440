/*
 * Turns the connection's flags into one short text, a status kind and a tooltip. The checks are
 * ordered and the first match wins: a connected camera is answered in the first block, and the
 * texts for waiting, switched off and idle come after it. The function only reads the tether's
 * state.
 */
#include "app/shell/camera_card.h"

#include "tether/connection/tether.h"

OrvantaCameraCardState orvanta_camera_card_state(const OrvantaTether& t, bool autoConnect, bool photosNotArriving) {
  if (t._cameraConnected) {
    if (photosNotArriving) return {QStringLiteral("Photos not arriving"), QStringLiteral("error"), QString()};
    // A count of 1 gives "photo" in the tooltip, 2 gives "photos".
    if (t._cameraHoldingPhotos > 0) {
      const long long n = static_cast<long long>(t._cameraHoldingPhotos);
      return {QStringLiteral("Camera holding photos"), QStringLiteral("warn"),
              QString::asprintf("The camera is holding %lld photo%s", n, n == 1 ? "" : "s")};
    }
    return {QStringLiteral("Connected"), QStringLiteral("good"),
            t._cameraNoCardMacOnly ? QStringLiteral("Connected — no card in the camera; photos go to this computer only")
                                   : QString()};
  }
  const bool wanted = t._connectRequested || t._connectCommandInFlight;
  // Only a null error text lets this case answer; one that is empty but not null falls through to
  // the cases below.
  if (t._cameraNotDetected && t._cameraError.isNull()) return {QStringLiteral("No camera detected"), QStringLiteral("neutral"), QString()};
  if (wanted && !t._cameraConnectDetail.isEmpty()) return {t._cameraConnectDetail, QStringLiteral("neutral"), QString()};
  if (wanted && t._autoInitiatedConnect) return {QStringLiteral("Searching…"), QStringLiteral("neutral"), QString()};
  if (wanted) return {QStringLiteral("Connecting…"), QStringLiteral("neutral"), QString()};
  if (!autoConnect) return {QStringLiteral("Auto off"), QStringLiteral("neutral"), QString()};
  if (t._manualDisconnect) return {QStringLiteral("Disconnected"), QStringLiteral("neutral"), QString()};
  return {QStringLiteral("No camera"), QStringLiteral("neutral"), QString()};
}
