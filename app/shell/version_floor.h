#pragma once
#include <string>

// The operating-system floor the application refuses to run below.
struct OrvantaOsVersion {
  long major = 0;
  long minor = 0;
  long patch = 0;
};

struct OrvantaVersionFloorVerdict {
  bool refused = false;
  std::string current;  // "10.14" or "10.14.6"
  std::string floor;    // "10.15"
  // Only when refused: the field log line and the alert's texts.
  std::string logLine;
  std::string alertMessage;
  std::string alertInformative;
  std::string alertButton;
};

OrvantaVersionFloorVerdict orvanta_check_version_floor(const OrvantaOsVersion& v);

// The version the check sees on this platform. Linux is a supported
// platform: it reports the floor itself.
OrvantaOsVersion orvanta_platform_os_version();
