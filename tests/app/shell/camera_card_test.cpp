/*
 * Runs the camera card's state function over a table of connection states and compares the text
 * and kind it returns. Each case writes the tether's fields directly, so no camera is involved.
 * One tether object serves the whole table, which is why every field the cases vary is written
 * again for each row.
 */
#include <gtest/gtest.h>

#include "app/shell/app_delegate.h"
#include "app/shell/camera_card.h"
#include "tether/connection/tether.h"

namespace {

struct Case {
  const char* name;
  bool connected, notDetected, hasError, requested, inFlight, autoInitiated, manualDisconnect, autoConnect;
  long long holding;
  const char* detail;
  const char* text;
  const char* kind;
};

TEST(CameraCard, FollowsTheConnectionState) {
  OrvantaAppDelegate::initialize();
  OrvantaAppDelegate app;
  OrvantaTether& t = app.connection();
  // Several rows also fix which condition wins. With connected true and 3 photos held the text is
  // the holding one, not "Connected", and an error next to not detected lets the detail "Opening…"
  // through instead of "No camera detected".
  const Case cases[] = {
      {"connected", true, false, false, false, false, false, false, true, 0, "", "Connected", "good"},
      {"holding", true, false, false, false, false, false, false, true, 3, "", "Camera holding photos", "warn"},
      {"not detected", false, true, false, true, false, false, false, true, 0, "Opening…", "No camera detected", "neutral"},
      {"not detected but an error", false, true, true, true, false, false, false, true, 0, "Opening…", "Opening…", "neutral"},
      {"detail while wanted", false, false, false, false, true, false, false, true, 0, "Opening camera", "Opening camera", "neutral"},
      {"automatic attempt", false, false, false, true, false, true, false, true, 0, "", "Searching…", "neutral"},
      {"operator's connect", false, false, false, true, false, false, false, true, 0, "", "Connecting…", "neutral"},
      {"auto off", false, false, false, false, false, false, true, false, 0, "", "Auto off", "neutral"},
      {"disconnected", false, false, false, false, false, false, true, true, 0, "", "Disconnected", "neutral"},
      {"nothing", false, false, false, false, false, false, false, true, 0, "", "No camera", "neutral"},
  };
  for (const Case& c : cases) {
    t._cameraConnected = c.connected;
    t._cameraNotDetected = c.notDetected;
    t._cameraError = c.hasError ? QStringLiteral("EdsOpenSession failed") : QString();
    t._connectRequested = c.requested;
    t._connectCommandInFlight = c.inFlight;
    t._autoInitiatedConnect = c.autoInitiated;
    t._manualDisconnect = c.manualDisconnect;
    t._cameraHoldingPhotos = c.holding;
    // An empty detail is stored as a null QString, as a tether with nothing to report would hold.
    t._cameraConnectDetail = *c.detail ? QString::fromUtf8(c.detail) : QString();
    const OrvantaCameraCardState st = orvanta_camera_card_state(t, c.autoConnect);
    EXPECT_EQ(st.text, QString::fromUtf8(c.text)) << c.name;
    EXPECT_EQ(st.kind, c.kind) << c.name;
  }
  // The last row left the other flags false, so these two fields complete the state for the
  // singular "1 photo".
  t._cameraConnected = true;
  t._cameraHoldingPhotos = 1;
  EXPECT_EQ(orvanta_camera_card_state(t, true).tooltip, "The camera is holding 1 photo");
  // Same tether as the line above; only the third argument changes the text.
  EXPECT_EQ(orvanta_camera_card_state(t, true, true).text, "Photos not arriving");
}

}  // namespace
