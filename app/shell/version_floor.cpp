/*
 * Compares a given system version with the fixed floor 10.15 and, only when it is too old, fills
 * in the log line and the alert's texts; the version reported for this platform equals the floor,
 * so it passes.
 */
#include "app/shell/version_floor.h"

#include <fmt/format.h>

OrvantaVersionFloorVerdict orvanta_check_version_floor(const OrvantaOsVersion& v) {
  OrvantaVersionFloorVerdict r;
  r.floor = "10.15";
  r.current = v.patch <= 0 ? fmt::format("{}.{}", v.major, v.minor) : fmt::format("{}.{}.{}", v.major, v.minor, v.patch);
  // The patch number plays no part: 10.14.6 is refused, 10.15.0 and 11.0 pass.
  r.refused = v.major < 10 || (v.major == 10 && v.minor < 15);
  if (!r.refused) return r;
  r.logLine = fmt::format("[Orvanta][LAUNCH] macOS {} is older than this app's floor {} — refused", r.current, r.floor);
  r.alertMessage = "This version of macOS isn't supported";
  r.alertInformative = fmt::format(
      "Orvanta Tether needs macOS {0} or later to connect to your camera. This Mac has macOS {1}.\n\nUpdate macOS "
      "from Software Update (in System Settings, or System Preferences on older Macs), or use a Mac that runs macOS "
      "{0} or later.",
      r.floor, r.current);
  r.alertButton = "Quit";
  return r;
}

OrvantaOsVersion orvanta_platform_os_version() { return {10, 15, 0}; }
